// Octet strings to numbers and back. OS2BN takes any string into a record
// of any room, and refuses (22) exactly the strings whose value needs more
// words than the room; what it takes, BN2OS gives back byte for byte at the
// string's own length, without the leading zeros at the value's length, and
// refuses (6) one byte less. The other way round, a record's words (top
// zero words and all) give octets at a length from the input, refused
// exactly when the value needs more, that OS2BN reads back to the value.
#include "scratch.h"

#include <uipack/bignum.h>

#include <cstring>
#include <vector>

using uipack_fuzz::Scratch;

namespace {

// A record over a heap array of exactly space words, so that a write past
// the room is caught.
struct Record {
    explicit Record(uint32_t space) : w(space) { b = {0, space, w.empty() ? nullptr : w.data()}; }
    std::vector<uint32_t> w;
    BigNum b;
};

// Words of the value without its top zero words.
std::vector<uint32_t> value(const BigNum &b) {
    uint32_t n = b.Length;
    while (n > 0 && b.pData[n - 1] == 0)
        --n;
    return std::vector<uint32_t>(b.pData, b.pData + n);
}

// Octets the value of words needs (0 for zero).
uint32_t octets_needed(const std::vector<uint32_t> &w) {
    if (w.empty())
        return 0;
    uint32_t top = w.back(), bytes = 0;
    while (top != 0) {
        ++bytes;
        top >>= 8;
    }
    return 4 * uint32_t(w.size() - 1) + bytes;
}

void octets_to_number(const uint8_t *s, uint32_t L, uint32_t space) {
    uint32_t zeros = 0;
    while (zeros < L && s[zeros] == 0)
        ++zeros;
    const uint32_t sig = L - zeros;
    const uint32_t words = sig == 0 ? (L > 0 ? 1 : 0) : (sig + 3) / 4;

    Record r(space);
    const int32_t rc = OS2BN(s, L, &r.b);
    if (rc != (words > space ? 22 : 0))
        Scratch::die("OS2BN refused a string that fits or took one that does not");
    if (rc != 0)
        return;
    if (r.b.Length != words)
        Scratch::die("OS2BN gave a word count other than the string's");

    std::vector<uint8_t> out(L + 1, 0xA5);
    if (BN2OS(&r.b, L, out.data()) != 0 || std::memcmp(out.data(), s, L) != 0 || out[L] != 0xA5)
        Scratch::die("BN2OS does not give back the string OS2BN took");
    if (r.b.Length != (sig + 3) / 4)
        Scratch::die("BN2OS did not lower the word count over top zero words");
    if (BN2OS(&r.b, sig, out.data()) != 0 || std::memcmp(out.data(), s + zeros, sig) != 0)
        Scratch::die("BN2OS at the value's own length does not give its octets");
    if (sig > 0 && BN2OS(&r.b, sig - 1, out.data()) != 6)
        Scratch::die("BN2OS fitted a value into one octet less than it needs");
}

void number_to_octets(const uint8_t *data, uint32_t n, uint32_t L) {
    // n words straight from the input, least significant first; the top
    // ones may be zero.
    Record a(n);
    for (uint32_t i = 0; i < n; ++i)
        std::memcpy(&a.w[i], data + 4 * i, 4);
    a.b.Length = n;
    const std::vector<uint32_t> v = value(a.b);

    std::vector<uint8_t> out(L);
    const int32_t rc = BN2OS(&a.b, L, out.empty() ? nullptr : out.data());
    if (rc != (octets_needed(v) > L ? 6 : 0))
        Scratch::die("BN2OS refused a value that fits or fitted one that does not");
    if (value(a.b) != v)
        Scratch::die("BN2OS changed the value");
    if (rc != 0)
        return;
    Record back(uint32_t(v.size()) + 1);
    if (OS2BN(out.empty() ? nullptr : out.data(), L, &back.b) != 0 || value(back.b) != v)
        Scratch::die("OS2BN does not read back the octets BN2OS gave");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1 << 16))
        return 0;
    // Byte 0: the room of OS2BN's record (0 to 71 words, around the key
    // object's 65); byte 1: how many octets BN2OS is given beyond or short of
    // the words' 4 each.
    const uint32_t space = data[0] % 72;
    const uint32_t n = uint32_t(size - 2);
    octets_to_number(data + 2, n, space);
    const uint32_t words = n / 4;
    const int32_t delta = int32_t(data[1] % 16) - 8;
    const int64_t L = int64_t(4) * words + delta;
    number_to_octets(data + 2, words, L < 0 ? 0 : uint32_t(L));
    return 0;
}
