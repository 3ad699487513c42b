// The key object: creation and wiping release.
#include "KCDSA/inner.h"

#include <stdlib.h>

using namespace uipack::kcdsa;
using namespace uipack::bn;

// Allocates a key object with its numbers and byte buffers at the largest supported sizes, and
// wipes and frees them again. Creation hands out the pointer only once every allocation has
// succeeded; a partial failure goes through the same release path as destruction. The numbers
// start with Length 0, so check_domain refuses the object until parameters are filled in.
static_assert(offsetof(KCDSA_KeyObject, p) == 0, "key object fields in order");
static_assert(offsetof(KCDSA_KeyObject, q) == sizeof(void *) &&
                  offsetof(KCDSA_KeyObject, g) == 2 * sizeof(void *) &&
                  offsetof(KCDSA_KeyObject, x) == 3 * sizeof(void *) &&
                  offsetof(KCDSA_KeyObject, y) == 4 * sizeof(void *) &&
                  offsetof(KCDSA_KeyObject, z) == 5 * sizeof(void *) &&
                  offsetof(KCDSA_KeyObject, Count) == 6 * sizeof(void *),
              "key object fields in order, natural alignment");
// With 8-byte pointers, Count is at 48, SeedLength at 52 and Seed at 56.
static_assert(offsetof(KCDSA_KeyObject, SeedLength) == offsetof(KCDSA_KeyObject, Count) + 4 &&
                  offsetof(KCDSA_KeyObject, Seed) == offsetof(KCDSA_KeyObject, Count) + 8 &&
                  offsetof(KCDSA_KeyObject, ED) % 8 == 0,
              "key object fields in order, natural alignment");

namespace {

// Releases whatever parts of a key object exist, wiping each first.
void release(KCDSA_KeyObject *key) {
    // record_destroy ignores null but sizes its wipe from Space, which must still hold the value
    // set at creation.
    record_destroy(key->p);
    record_destroy(key->q);
    record_destroy(key->g);
    record_destroy(key->x);
    record_destroy(key->y);
    if (key->z != nullptr) {
        wipe(key->z, kBlockBytes);
        free(key->z);
    }
    if (key->Seed != nullptr) {
        wipe(key->Seed, kSeedBytes);
        free(key->Seed);
    }
    wipe(key, sizeof *key);
    free(key);
}

} // namespace

namespace uipack::kcdsa {

int32_t create_key_object(KCDSA_KeyObject **kpp) {
    if (kpp == nullptr)
        return kNullArgument;
    *kpp = nullptr;
    // Zeroed memory makes every pointer null, so release can run after any of the allocations
    // below fails.
    KCDSA_KeyObject *key = static_cast<KCDSA_KeyObject *>(calloc(1, sizeof(KCDSA_KeyObject)));
    if (key == nullptr)
        return kNoMemory;
    // record_create adds a spare word of its own, so Space is 66 here; generating a 2048-bit p
    // needs 65.
    key->p = record_create(kMaxPWords + 1);
    key->q = record_create(kMaxQWords + 1);
    key->g = record_create(kMaxPWords + 1);
    key->x = record_create(kMaxQWords + 1);
    key->y = record_create(kMaxPWords + 1);
    key->z = static_cast<uint8_t *>(malloc(kBlockBytes));
    key->Seed = static_cast<uint8_t *>(malloc(kSeedBytes));
    if (key->p == nullptr || key->q == nullptr || key->g == nullptr || key->x == nullptr ||
        key->y == nullptr || key->z == nullptr || key->Seed == nullptr) {
        release(key);
        return kNoMemory;
    }
    // Zeroed, so that a short z or seed read from a record or file leaves no
    // bytes that nobody wrote (the derivation compares all 64 of z).
    memset(key->z, 0, kBlockBytes);
    memset(key->Seed, 0, kSeedBytes);
    key->Count = 0;
    // The buffer's full size for now; parameter generation replaces it with q's byte count, 20 for
    // 160 bits.
    key->SeedLength = kSeedBytes;
    key->ED = 0;
    *kpp = key;
    return kOk;
}

// The caller's pointer is cleared, so a second call through it does nothing and returns kOk.
int32_t destroy_key_object(KCDSA_KeyObject **kpp) {
    if (kpp == nullptr)
        return kNullArgument;
    if (*kpp != nullptr)
        release(*kpp);
    *kpp = nullptr;
    return kOk;
}

} // namespace uipack::kcdsa

extern "C" int32_t KCDSA_CreateKeyObject(KCDSA_KeyObject **kpp) {
    return create_key_object(kpp);
}
extern "C" int32_t KCDSA_DestroyKeyObject(KCDSA_KeyObject **kpp) {
    return destroy_key_object(kpp);
}
