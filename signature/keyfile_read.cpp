// Reading key files.
//
// The text is read as the writer formats it, with the freedom a scanf-style
// reader gives: records in any order, a record's values over several lines,
// whitespace between the head's tokens, values with or without "0x" in
// either case, and any text outside records. What such a reader would let
// through unchecked is refused instead: a head or a value that does not
// scan, a negative or oversized count, a key name over 15 characters, a
// word over 32 bits, and a file that ends inside a record.
#include "signature/keys.h"
#include "system/descriptor.h"

#include <stdio.h>
#include <string.h>

#include <uipack/system.h>

namespace uipack::keys {
namespace {

constexpr size_t kMaxName = 15;

// Bits for the fields seen.
enum Seen : unsigned { kP = 1, kQ = 2, kG = 4, kX = 8, kY = 16, kZ = 32 };

unsigned needed_by(uint32_t kind) {
    switch (kind) {
    case KCDSA_DOMAIN_PARAMETERS:
        return kP | kQ | kG;
    case KCDSA_PRIVATE_KEY:
        return kP | kQ | kG | kX | kZ;
    case KCDSA_PUBLIC_KEY:
        return kP | kQ | kG | kY | kZ;
    default:
        return 0;
    }
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 1 when a < b, for small ints; no branch.
uint32_t below(int a, int b) {
    return uint32_t(a - b) >> 31;
}

// The value of hexadecimal digit c, and whether c is one, computed without a
// branch or a table, so that a private key's digits do not steer either.
struct Digit {
    uint32_t valid, value;
};
Digit hex_digit(int c) {
    const int lower = c | 0x20;
    const uint32_t dec = (1 - below(c, '0')) & below(c, '9' + 1);
    const uint32_t alpha = (1 - below(lower, 'a')) & below(lower, 'f' + 1);
    const uint32_t value =
        (uint32_t(c - '0') & (0 - dec)) | (uint32_t(lower - 'a' + 10) & (0 - alpha));
    return {dec | alpha, value};
}

// A key-file text on a stdio stream, read with one character of push-back.
class Reader {
  public:
    explicit Reader(FILE *f) : f_(f) {}

    int get() { return getc_unlocked(f_); }
    // The first character after any whitespace.
    int skip_space() {
        int c;
        do
            c = get();
        while (is_space(c));
        return c;
    }
    void unget(int c) {
        if (c != EOF)
            ungetc(c, f_);
    }

    // A record head after its '#': name, "(", count, ")", "=", whitespace
    // allowed where the format has a space or a conversion. name takes at
    // most kMaxName characters (never a NUL) and a terminating NUL.
    bool head(char *name, int64_t *count) {
        int c = skip_space();
        size_t n = 0;
        for (; c != EOF && !is_space(c); c = get()) {
            if (n == kMaxName || c == '\0')
                return false;
            name[n++] = char(c);
        }
        name[n] = '\0';
        unget(c);
        return n > 0 && skip_space() == '(' && decimal(count, INT32_MAX, true) && *count >= 0 &&
               get() == ')' && skip_space() == '=';
    }

    // A decimal value after optional whitespace and sign, at most max in
    // magnitude (a '-' only where negative is allowed).
    bool decimal(int64_t *out, uint64_t max, bool negative_ok) {
        int c = skip_space();
        const bool negative = c == '-';
        if (c == '+' || c == '-')
            c = get();
        uint64_t v;
        if ((negative && !negative_ok) || !digits(c, max, &v))
            return false;
        *out = negative ? -int64_t(v) : int64_t(v);
        return true;
    }
    bool unsigned64(uint64_t *out) {
        int c = skip_space();
        if (c == '+')
            c = get();
        return digits(c, UINT64_MAX, out);
    }
    // Decimal digits from c on, at least one, of a value at most max.
    bool digits(int c, uint64_t max, uint64_t *out) {
        uint64_t v = 0;
        int n = 0;
        for (; c >= '0' && c <= '9'; c = get(), ++n) {
            if (v > (max - uint64_t(c - '0')) / 10)
                return false;
            v = v * 10 + uint64_t(c - '0');
        }
        unget(c);
        *out = v;
        return n > 0;
    }

    // A hexadecimal value of at most 32 bits after optional whitespace, '+'
    // and "0x" or "0X".
    bool word(uint32_t *out) {
        int c = skip_space();
        if (c == '+')
            c = get();
        if (c == '0') {
            const int next = get();
            if (next == 'x' || next == 'X') {
                c = get();
            } else {
                unget(next);
            }
        }
        // Past eight significant digits only zeros may lead; the accumulator
        // has room for one digit more, so overflow shows in its top nibble.
        uint64_t v = 0;
        uint64_t over = 0;
        int digits = 0;
        for (Digit d = hex_digit(c); d.valid; d = hex_digit(c = get()), ++digits) {
            v = (v << 4) | d.value;
            over |= v >> 32;
            v &= 0xFFFFFFFFu;
        }
        unget(c);
        *out = uint32_t(v);
        return digits > 0 && over == 0;
    }

  private:
    FILE *f_;
};

bool named(const char *name, const char *key_name) {
    return strcmp(name, key_name) == 0;
}

// One record after its head; false refuses the file.
bool record(Reader &in, const char *name, int64_t count, KCDSA_KeyObject *key, unsigned *seen) {
    struct Number {
        const char *name;
        BigNum *n;
        uint32_t limit;
        unsigned bit;
    };
    const Number numbers[] = {{"KCDSA_p", key->p, kMaxWideWords, kP},
                              {"KCDSA_q", key->q, kMaxNarrowWords, kQ},
                              {"KCDSA_g", key->g, kMaxWideWords, kG},
                              {"KCDSA_x", key->x, kMaxNarrowWords, kX},
                              {"KCDSA_y", key->y, kMaxWideWords, kY}};
    for (const Number &f : numbers) {
        if (!named(name, f.name))
            continue;
        if (!number_fits(f.n, uint64_t(count), f.limit))
            return false;
        f.n->Length = uint32_t(count);
        for (uint32_t i = f.n->Length; i > 0; --i)
            if (!in.word(&f.n->pData[i - 1]))
                return false;
        *seen |= f.bit;
        return true;
    }
    const bool z = named(name, "KCDSA_z");
    if (z || named(name, "KCDSA_Seed")) {
        uint8_t *bytes = z ? key->z : key->Seed;
        if (bytes == nullptr || uint64_t(count) > (z ? kZBytes : kMaxSeedBytes))
            return false;
        if (!z)
            key->SeedLength = uint32_t(count);
        for (int64_t i = 0; i < count; ++i) {
            uint32_t v;
            if (!in.word(&v))
                return false;
            bytes[i] = uint8_t(v);
        }
        if (z)
            *seen |= kZ;
        return true;
    }
    if (named(name, "KCDSA_Count")) {
        int64_t v;
        if (!in.decimal(&v, uint64_t(INT32_MAX) + 1, true) || v > INT32_MAX)
            return false;
        key->Count = int32_t(v);
        return true;
    }
    if (named(name, "KCDSA_ED"))
        return in.unsigned64(&key->ED);
    return false;
}

int32_t read_text(Reader &in, uint32_t kind, KCDSA_KeyObject *key) {
    unsigned seen = 0;
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (c != '#')
            continue;
        char name[kMaxName + 1];
        int64_t count;
        if (!in.head(name, &count) || !record(in, name, count, key, &seen))
            return kError;
    }
    const unsigned needed = needed_by(kind);
    return needed != 0 && (seen & needed) == needed ? kOk : kError;
}

} // namespace

int32_t read_key_file(const char *path, uint32_t kind, KCDSA_KeyObject *key) {
    if (path == nullptr || key == nullptr)
        return kError;
    // The descriptor comes from the system layer's open, which never blocks
    // on a named pipe and never leaks into an exec'd program.
    sys::OpenFile file(path, QZK_OPEN_READ);
    FILE *f = file ? fdopen(file.fd(), "r") : nullptr;
    if (f == nullptr) {
        report_not_opened(path);
        return kError;
    }
    file.release(); // the stream closes it
    // The stream's buffer holds a private key's text: keep it here, where
    // it can be wiped once the stream is closed.
    char buffer[4096];
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    Reader in(f);
    int32_t rc = read_text(in, kind, key);
    if (ferror(f))
        rc = kError;
    fclose(f);
    wipe(buffer, sizeof buffer);
    return rc;
}

} // namespace uipack::keys

extern "C" int32_t KCDSA_GetKeyData(const char *path, uint32_t kind, KCDSA_KeyObject *key) {
    return uipack::keys::read_key_file(path, kind, key);
}
