// Writing key files: the text is formatted in memory and written through the
// crash-safe file replacement, so a failure never leaves a partial key file
// and never destroys the previous one.
#include "signature/keys.h"

#include <stdio.h>

namespace uipack::keys {
namespace {

// Longest text of any kind, a public key's: a title, p, g and y of 64 words
// (" 0x%.8X" each), q of 8, Seed and z of 64 bytes (" 0x%.2X" each), and
// the two decimal records, each line under 40 characters besides its
// values. A private key's x is q's size, so its file is shorter. writable()
// holds every number to these sizes before anything is formatted.
constexpr size_t kMaxText = 32 + 3 * (40 + 64 * 11) + (40 + 8 * 11) + 2 * (40 + 64 * 5) + 2 * 40;

// The formatted file. It holds the private key of a private-key file, so it
// is wiped on every path out.
class KeyText {
  public:
    KeyText() = default;
    KeyText(const KeyText &) = delete;
    KeyText &operator=(const KeyText &) = delete;
    ~KeyText() { wipe(text_, sizeof text_); }

    const char *data() const { return text_; }
    size_t size() const { return n_; }

    void put(const char *s) {
        while (*s != '\0')
            text_[n_++] = *s++;
    }
    // Record head "#%s (%d) =".
    void head(const char *name, uint32_t count) {
        char digits[16];
        snprintf(digits, sizeof digits, " (%u) =", count);
        put("#");
        put(name);
        put(digits);
    }
    // " 0x" and the low `digits` nibbles of v in upper-case hexadecimal. The
    // digits are computed, not looked up, so that a private key's nibbles
    // never become a memory index.
    void hex(uint32_t v, int digits) {
        put(" 0x");
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            const uint32_t nibble = (v >> shift) & 15;
            const uint32_t above9 = (9 - nibble) >> 31; // 1 for A..F
            text_[n_++] = char('0' + nibble + 7 * above9);
        }
    }
    // A number's record: its words most significant first, or "0" when it
    // has none.
    void number(const char *name, const BigNum *n) {
        head(name, n->Length);
        for (uint32_t i = n->Length; i > 0; --i)
            hex(n->pData[i - 1], 8);
        if (n->Length == 0)
            put("0");
        put("\n");
    }
    void bytes(const char *name, const uint8_t *b, uint32_t count) {
        head(name, count);
        for (uint32_t i = 0; i < count; ++i)
            hex(b[i], 2);
        put("\n");
    }

  private:
    char text_[kMaxText];
    size_t n_ = 0;
};

const char *title_of(uint32_t kind) {
    switch (kind) {
    case KCDSA_DOMAIN_PARAMETERS:
        return "KCDSA Domain Parameters\n\n";
    case KCDSA_PRIVATE_KEY:
        return "KCDSA Private Key\n\n";
    case KCDSA_PUBLIC_KEY:
        return "KCDSA Public Key\n\n";
    default:
        return nullptr;
    }
}

// A number the key object holds within limit words, so that the bound of
// the text above holds.
bool holds(const BigNum *n, uint32_t limit) {
    return n != nullptr && number_fits(n, n->Length, limit);
}

// Whether every field that a file of this kind writes is there and within
// the key object's limits.
bool writable(const KCDSA_KeyObject *key, uint32_t kind) {
    if (key == nullptr || !holds(key->p, kMaxWideWords) || !holds(key->q, kMaxNarrowWords) ||
        !holds(key->g, kMaxWideWords) || key->Seed == nullptr || key->SeedLength > kMaxSeedBytes)
        return false;
    if (kind == KCDSA_PRIVATE_KEY)
        return holds(key->x, kMaxNarrowWords) && key->z != nullptr;
    if (kind == KCDSA_PUBLIC_KEY)
        return holds(key->y, kMaxWideWords) && key->z != nullptr;
    return true;
}

void format(KeyText &t, uint32_t kind, const KCDSA_KeyObject *key) {
    char line[48];
    t.put(title_of(kind));
    t.number("KCDSA_p", key->p);
    t.number("KCDSA_q", key->q);
    t.number("KCDSA_g", key->g);
    snprintf(line, sizeof line, "#KCDSA_Count (1) = %d\n", int(key->Count));
    t.put(line);
    t.bytes("KCDSA_Seed", key->Seed, key->SeedLength);
    if (kind == KCDSA_PRIVATE_KEY)
        t.number("KCDSA_x", key->x);
    if (kind == KCDSA_PUBLIC_KEY)
        t.number("KCDSA_y", key->y);
    if (kind != KCDSA_DOMAIN_PARAMETERS)
        t.bytes("KCDSA_z", key->z, kZBytes);
    snprintf(line, sizeof line, "#KCDSA_ED (1) = %llu\n", (unsigned long long)key->ED);
    t.put(line);
}

} // namespace

void report_not_opened(const char *path) {
    printf("The file '%s' was not opened\n", path);
    fflush(stdout);
}

bool stage_key_file(sys::FileReplacer &out, const char *path, uint32_t kind,
                    const KCDSA_KeyObject *key) {
    if (path == nullptr || title_of(kind) == nullptr || !writable(key, kind))
        return false;
    KeyText text;
    format(text, kind, key);
    // A private key's file is 0600 from its first byte to its last, whatever
    // an old one had; the others keep the bits of the file they replace.
    const sys::Permissions bits =
        kind == KCDSA_PRIVATE_KEY ? sys::Permissions::kPrivate : sys::Permissions::kShared;
    if (!out.open(path, bits)) {
        report_not_opened(path);
        return false;
    }
    return out.reserve(text.size()) && out.write_all(text.data(), text.size());
}

int32_t save_key_file(const char *path, uint32_t kind, const KCDSA_KeyObject *key) {
    sys::FileReplacer out;
    return stage_key_file(out, path, kind, key) && out.commit() ? kOk : kError;
}

} // namespace uipack::keys

using namespace uipack::keys;

extern "C" int32_t KCDSA_SaveKeyData(const char *path, uint32_t kind, KCDSA_KeyObject *key) {
    return save_key_file(path, kind, key);
}
