// What every successful key read must leave: numbers within the key
// object's limits (p, g, y 64 words; q, x 8 words; Seed 64 bytes), and never
// more words than a number's record has room for.
#pragma once

#include "scratch.h"

#include <uipack/signature.h>

namespace uipack_fuzz {

inline void check_limits(const KCDSA_KeyObject *k) {
    struct Number {
        const BigNum *n;
        uint32_t limit;
    } numbers[] = {{k->p, 64}, {k->q, 8}, {k->g, 64}, {k->x, 8}, {k->y, 64}};
    for (const Number &n : numbers)
        if (n.n->Length > n.limit || n.n->Length > n.n->Space)
            Scratch::die("a key read left a number beyond its limit");
    if (k->SeedLength > 64)
        Scratch::die("a key read left a seed longer than 64 bytes");
}

} // namespace uipack_fuzz
