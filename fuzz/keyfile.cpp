// The key-file reader on arbitrary text, read as every kind. A success
// leaves numbers within the limits, and the key it read writes back out and
// reads in again to the same fields.
#include "key_limits.h"

#include <cstring>

using uipack_fuzz::check_limits;
using uipack_fuzz::Scratch;

namespace {

bool same_number(const BigNum *a, const BigNum *b) {
    return a->Length == b->Length && memcmp(a->pData, b->pData, 4 * size_t(a->Length)) == 0;
}

// The fields a file of this kind writes are equal in a and b.
bool same(const KCDSA_KeyObject *a, const KCDSA_KeyObject *b, uint32_t kind) {
    bool ok = same_number(a->p, b->p) && same_number(a->q, b->q) && same_number(a->g, b->g) &&
              a->Count == b->Count && a->SeedLength == b->SeedLength &&
              memcmp(a->Seed, b->Seed, a->SeedLength) == 0 && a->ED == b->ED;
    if (kind == KCDSA_PRIVATE_KEY)
        ok = ok && same_number(a->x, b->x);
    if (kind == KCDSA_PUBLIC_KEY)
        ok = ok && same_number(a->y, b->y);
    if (kind != KCDSA_DOMAIN_PARAMETERS)
        ok = ok && memcmp(a->z, b->z, 64) == 0;
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scratch &scratch = Scratch::get();
    const char *path = scratch.write_input(data, size);
    const std::string copy = scratch.output_dir() + "/copy.dat";
    for (uint32_t kind = 0; kind <= 4; ++kind) {
        KCDSA_KeyObject *key = nullptr, *back = nullptr;
        if (KCDSA_CreateKeyObject(&key) != 0 || KCDSA_CreateKeyObject(&back) != 0)
            Scratch::die("no key object");
        const int32_t rc = KCDSA_GetKeyData(path, kind, key);
        if (rc != 0 && rc != KCDSA_KEYDATA_ERROR)
            Scratch::die("the key-file reader gave a result other than 0 or 8194");
        if (rc == 0) {
            if (kind < 1 || kind > 3)
                Scratch::die("the key-file reader accepted an unknown kind");
            check_limits(key);
            if (KCDSA_SaveKeyData(copy.c_str(), kind, key) != 0 ||
                KCDSA_GetKeyData(copy.c_str(), kind, back) != 0 || !same(key, back, kind))
                Scratch::die("a key that was read does not survive writing and reading");
            scratch.clean_output();
        }
        KCDSA_DestroyKeyObject(&key);
        KCDSA_DestroyKeyObject(&back);
    }
    return 0;
}
