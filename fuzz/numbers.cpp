// The number parsers against a model of their documented rules: digit
// strings of any base (QZStr2NumA), the two digit classifiers every byte
// and base is run through, and the little-endian field readers and writers
// of the package format at every offset of the input.
#include "scratch.h"

#include <uipack/package.h>
#include <uipack/system.h>

#include <cstring>
#include <vector>

using uipack_fuzz::Scratch;

namespace {

// The digit value of c, or -1 for a character that is no digit of any base.
int digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

double model_str2num(const char *s, int32_t base) {
    if (s == nullptr || base < 2 || base > 16)
        return 0.0;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    double v = 0.0;
    for (; *s != '\0' && digit(*s) >= 0 && digit(*s) < base; ++s)
        v = v * double(base) + double(digit(*s));
    return negative ? -v : v;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every character in every base from -1 to 18, once per process.
void check_classifiers() {
    for (int i = 0; i < 256; ++i) {
        const char c = char(i);
        const int d = digit(c);
        if (QZHexChar2Num(c) != (d < 0 ? 0 : d))
            Scratch::die("QZHexChar2Num disagrees with its rule");
        for (int32_t base = -1; base <= 18; ++base) {
            const int32_t want = base >= 2 && base <= 16 && d >= 0 && d < base;
            if (QZIsNumeralChar(c, base) != want)
                Scratch::die("QZIsNumeralChar disagrees with its rule");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool checked = (check_classifiers(), true);
    (void)checked;
    if (size == 0)
        return 0;

    // Byte 0, as a signed number, is the base; the rest is the text, cut
    // at its first NUL, in an array of exactly its length.
    const int32_t base = int8_t(data[0]);
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const char *s = text.data();
    if (!same_bits(QZStr2NumA(s, base), model_str2num(s, base)))
        Scratch::die("QZStr2NumA disagrees with its rule");
    for (int32_t b = 2; b <= 16; b += 7)
        if (!same_bits(QZStr2NumA(s, b), model_str2num(s, b)))
            Scratch::die("QZStr2NumA disagrees with its rule");
    if (QZStr2NumA(nullptr, 10) != 0.0)
        Scratch::die("QZStr2NumA of a null string is not 0");

    // The field readers at every offset, on copies of exactly the field's
    // length, and the writers back.
    for (size_t i = 0; i + 2 <= size; ++i) {
        uint8_t f2[2], f4[4];
        std::memcpy(f2, data + i, 2);
        const int16_t v16 = QzGetLPINT16(f2);
        if (v16 != int16_t(uint16_t(f2[0] | f2[1] << 8)))
            Scratch::die("QzGetLPINT16 disagrees with its rule");
        if (i + 4 > size)
            continue;
        std::memcpy(f4, data + i, 4);
        const uint32_t v32 = QzGetLPINT32(f4);
        if (v32 != (uint32_t(f4[0]) | uint32_t(f4[1]) << 8 | uint32_t(f4[2]) << 16 |
                    uint32_t(f4[3]) << 24))
            Scratch::die("QzGetLPINT32 disagrees with its rule");
        // The storage value of a host-order integer, read back as a field,
        // is the integer again.
        const uint32_t stored32 = QzSetLPINT32(&v32, QzCheckEndian());
        const int16_t stored16 = QzSetLPINT16(&v16, QzCheckEndian());
        if (QzGetLPINT32(&stored32) != v32 || QzGetLPINT16(&stored16) != v16)
            Scratch::die("a field written in storage order does not read back");
    }
    return 0;
}
