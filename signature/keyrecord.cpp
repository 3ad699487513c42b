// Reading the in-memory key record that a host builds.
#include "signature/keys.h"

#include <stddef.h>

// The record crosses the boundary with natural alignment: pointers first,
// then the 32-bit Count, the 64-bit ED on its own 8-byte boundary, and the
// seven 32-bit lengths and kind.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(KCDSA_KeyData, q) == 4 && offsetof(KCDSA_KeyData, g) == 8 &&
                  offsetof(KCDSA_KeyData, Seed) == 12 && offsetof(KCDSA_KeyData, keyWords) == 16 &&
                  offsetof(KCDSA_KeyData, z) == 20 && offsetof(KCDSA_KeyData, Count) == 24 &&
                  offsetof(KCDSA_KeyData, ED) == 32 && offsetof(KCDSA_KeyData, pLength) == 40 &&
                  offsetof(KCDSA_KeyData, keyKind) == 64 && sizeof(KCDSA_KeyData) == 72,
              "KCDSA_KeyData on 32-bit hosts: 72 bytes, ED at 32");
#else
static_assert(offsetof(KCDSA_KeyData, z) == 40 && offsetof(KCDSA_KeyData, Count) == 48 &&
                  offsetof(KCDSA_KeyData, ED) == 56 && offsetof(KCDSA_KeyData, pLength) == 64 &&
                  offsetof(KCDSA_KeyData, keyKind) == 88 && sizeof(KCDSA_KeyData) == 96,
              "KCDSA_KeyData on 64-bit hosts: 96 bytes, ED at 56");
#endif

namespace uipack::keys {
namespace {

// The record's words, most significant first, into n (word 0 least
// significant).
void copy_words(BigNum *n, const uint32_t *words, uint32_t count) {
    n->Length = count;
    for (uint32_t i = 0; i < count; ++i)
        n->pData[count - 1 - i] = words[i];
}

// The record's bytes, last first, into out.
void copy_reversed(uint8_t *out, const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        out[count - 1 - i] = bytes[i];
}

} // namespace

int32_t read_key_record(const KCDSA_KeyData *data, uint32_t kind, KCDSA_KeyObject *key) {
    if (data == nullptr || key == nullptr || data->g == nullptr || data->p == nullptr ||
        data->q == nullptr || data->Seed == nullptr || data->keyWords == nullptr ||
        data->z == nullptr)
        return kError;
    // Everything is checked before the first copy, so a refused record
    // leaves the key object exactly as it was. No record holds domain
    // parameters alone: kind 1 is never matched.
    const bool private_key = data->keyKind == 0 && kind == KCDSA_PRIVATE_KEY;
    if (!private_key && !(data->keyKind == 1 && kind == KCDSA_PUBLIC_KEY))
        return kError;
    // Lengths beyond what the key object holds are refused too: the record's
    // arrays are the host's, and the key object's are fixed.
    BigNum *target = private_key ? key->x : key->y;
    if (!number_fits(key->p, data->pLength, kMaxWideWords) ||
        !number_fits(key->q, data->qLength, kMaxNarrowWords) ||
        !number_fits(key->g, data->gLength, kMaxWideWords) ||
        !number_fits(target, data->keyLength, private_key ? kMaxNarrowWords : kMaxWideWords) ||
        key->Seed == nullptr || data->SeedLength > kMaxSeedBytes || key->z == nullptr ||
        data->zLength > kZBytes)
        return kError;

    copy_words(key->p, data->p, data->pLength);
    copy_words(key->q, data->q, data->qLength);
    copy_words(key->g, data->g, data->gLength);
    key->SeedLength = data->SeedLength;
    copy_reversed(key->Seed, data->Seed, data->SeedLength);
    copy_words(target, data->keyWords, data->keyLength);
    key->Count = int32_t(data->Count);
    copy_reversed(key->z, data->z, data->zLength);
    key->ED = data->ED;
    return kOk;
}

} // namespace uipack::keys

extern "C" int32_t KCDSA_GetKeyDataFromMemory(const KCDSA_KeyData *data, uint32_t kind,
                                              KCDSA_KeyObject *key) {
    return uipack::keys::read_key_record(data, kind, key);
}
