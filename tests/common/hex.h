// Hexadecimal text as bytes, for the tests' known answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uipack_test {

using Bytes = std::vector<uint8_t>;

// The bytes of hex, most significant first; an odd length reads as if a
// leading 0 were there.
inline Bytes from_hex(const std::string &hex) {
    const std::string h = hex.size() % 2 ? "0" + hex : hex;
    Bytes b;
    for (size_t i = 0; i < h.size(); i += 2)
        b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

} // namespace uipack_test
