// A harness's input read from the front as bytes and little-endian words,
// with zeros once it runs out, so that every input drives a whole run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uipack_fuzz {

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    bool empty() const { return n == 0; }
};

} // namespace uipack_fuzz
