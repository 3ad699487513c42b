// Every byte a key object holds, for the checks (tests and the key-record
// fuzz harness) that a refused read leaves it exactly as it was.
#pragma once

#include <uipack/kcdsa.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keycontents {

// Each number's Length and all its Space words, z and Seed whole, Count,
// SeedLength and ED.
inline std::vector<uint8_t> contents(const KCDSA_KeyObject *k) {
    std::vector<uint8_t> out;
    auto add = [&out](const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        out.insert(out.end(), b, b + n);
    };
    for (const BigNum *n : {k->p, k->q, k->g, k->x, k->y}) {
        add(&n->Length, sizeof n->Length);
        add(n->pData, n->Space * sizeof(uint32_t));
    }
    add(k->z, 64);
    add(k->Seed, 64);
    add(&k->Count, sizeof k->Count);
    add(&k->SeedLength, sizeof k->SeedLength);
    add(&k->ED, sizeof k->ED);
    return out;
}

} // namespace keycontents
