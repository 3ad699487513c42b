// The in-memory key-record reader, and the expiry check on it, with lengths,
// kinds and null pointers taken from the input. The record's arrays are
// exactly as long as the key object's limits, so a read past a limit is a
// read past an array. A success leaves numbers within the limits and the
// record's values in the key object, in the documented order.
#include "input.h"
#include "key_limits.h"
#include "tests/signature/key_contents.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using keycontents::contents;
using uipack_fuzz::check_limits;
using uipack_fuzz::Input;
using uipack_fuzz::Scratch;

namespace {

// A heap array of exactly n elements filled from the input.
template <class T> T *array(Input &in, size_t n) {
    T *a = static_cast<T *>(malloc(n * sizeof(T)));
    for (size_t i = 0; i < n; ++i)
        a[i] = sizeof(T) == 4 ? T(in.u32()) : T(in.byte());
    return a;
}

void check_copied(const KCDSA_KeyData &d, const KCDSA_KeyObject *k) {
    struct Number {
        const BigNum *n;
        const uint32_t *words;
        uint32_t length;
    } numbers[] = {{k->p, d.p, d.pLength},
                   {k->q, d.q, d.qLength},
                   {k->g, d.g, d.gLength},
                   {d.keyKind == 0 ? k->x : k->y, d.keyWords, d.keyLength}};
    for (const Number &n : numbers) {
        if (n.n->Length != n.length)
            Scratch::die("a record's length was not taken");
        for (uint32_t i = 0; i < n.length; ++i)
            if (n.n->pData[n.length - 1 - i] != n.words[i])
                Scratch::die("a record's words were not taken most significant first");
    }
    if (k->SeedLength != d.SeedLength || k->Count != int32_t(d.Count) || k->ED != d.ED)
        Scratch::die("a record's seed length, Count or ED was not taken");
    for (uint32_t i = 0; i < d.SeedLength; ++i)
        if (k->Seed[d.SeedLength - 1 - i] != d.Seed[i])
            Scratch::die("a record's seed was not taken last byte first");
    for (uint32_t i = 0; i < d.zLength; ++i)
        if (k->z[d.zLength - 1 - i] != d.z[i])
            Scratch::die("a record's z was not taken last byte first");
}

// Known values in every field of a fresh key object, so that a stray copy
// shows.
void fill(KCDSA_KeyObject *k) {
    uint32_t v = 0x01234567;
    for (BigNum *n : {k->p, k->q, k->g, k->x, k->y}) {
        for (uint32_t i = 0; i < n->Space; ++i)
            n->pData[i] = v += 0x9E3779B9;
        n->Length = n->Space / 2;
    }
    for (int i = 0; i < 64; ++i)
        k->z[i] = k->Seed[i] = uint8_t(i * 7 + 1);
    k->Count = 77;
    k->SeedLength = 20;
    k->ED = 123456789;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    KCDSA_KeyData d;
    d.pLength = in.u32();
    d.qLength = in.u32();
    d.gLength = in.u32();
    d.SeedLength = in.u32();
    d.keyLength = in.u32();
    d.zLength = in.u32();
    d.keyKind = in.u32();
    d.Count = in.u32();
    d.ED = in.u32();
    d.ED |= uint64_t(in.u32()) << 32;
    const uint32_t kind = in.byte();
    const uint8_t nulls = in.byte(); // bit i: the i-th pointer is null
    uint32_t *p = array<uint32_t>(in, 64), *q = array<uint32_t>(in, 8);
    uint32_t *g = array<uint32_t>(in, 64);
    uint32_t *key = array<uint32_t>(in, d.keyKind == 0 ? 8 : 64);
    uint8_t *seed = array<uint8_t>(in, 64), *z = array<uint8_t>(in, 64);
    d.p = nulls & 1 ? nullptr : p;
    d.q = nulls & 2 ? nullptr : q;
    d.g = nulls & 4 ? nullptr : g;
    d.Seed = nulls & 8 ? nullptr : seed;
    d.keyWords = nulls & 16 ? nullptr : key;
    d.z = nulls & 32 ? nullptr : z;

    KCDSA_KeyObject *k = nullptr;
    if (KCDSA_CreateKeyObject(&k) != 0)
        Scratch::die("no key object");
    fill(k);
    const std::vector<uint8_t> before = contents(k);
    const int32_t rc = KCDSA_GetKeyDataFromMemory(&d, kind, k);
    if (rc != 0 && rc != KCDSA_KEYDATA_ERROR)
        Scratch::die("the record reader gave a result other than 0 or 8194");
    if (rc != 0 && contents(k) != before)
        Scratch::die("a refused record changed the key object");
    if (rc == 0) {
        if (!((d.keyKind == 0 && kind == KCDSA_PRIVATE_KEY) ||
              (d.keyKind == 1 && kind == KCDSA_PUBLIC_KEY)))
            Scratch::die("the record reader accepted a kind that does not match keyKind");
        check_limits(k);
        check_copied(d, k);
    }

    // The expiry check reads the record as the kind its keyKind names.
    const bool readable =
        d.keyKind <= 1 && KCDSA_GetKeyDataFromMemory(&d, d.keyKind == 0 ? 2 : 3, k) == 0;
    KCDSA_DestroyKeyObject(&k);
    const int32_t expiry = CheckExpirationDateM(&d);
    if (d.keyKind > 1 ? expiry != -4 : readable ? expiry != 0 && expiry != 1 : expiry != -3)
        Scratch::die("the expiry check on a record disagrees with the record reader");
    free(p);
    free(q);
    free(g);
    free(key);
    free(seed);
    free(z);
    return 0;
}
