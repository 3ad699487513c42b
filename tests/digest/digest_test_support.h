// Shared by the digest tests: the published vector files, hexadecimal text
// and the list of SHA-256 block functions that this CPU can run.
#pragma once

#include "common/tempdir.h"
#include "digest/inner.h"
#include "digest_hex.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace digest_test {

using uipack_test::Bytes;

struct KnownAnswer {
    std::string message;
    std::string digest; // lower-case hexadecimal
};

// Reads a vector file of UIPACK_VECTORS_DIR: lines `"message" digest` or
// `"text" x count digest` (text repeated count times); '#' starts a comment.
inline std::vector<KnownAnswer> known_answers(const std::string &name) {
    std::vector<KnownAnswer> out;
    std::ifstream in(std::string(UIPACK_VECTORS_DIR) + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t close = line.find('"', 1);
        KnownAnswer k;
        std::string text = line.substr(1, close - 1);
        std::istringstream rest(line.substr(close + 1));
        std::string word;
        rest >> word;
        if (word == "x") {
            size_t count;
            rest >> count >> word;
            for (size_t i = 0; i < count; ++i)
                k.message += text;
        } else {
            k.message = text;
        }
        k.digest = word;
        out.push_back(k);
    }
    return out;
}

struct RandomCase {
    size_t length;
    uint64_t seed;
    std::string digest;
};

// The hashlib digests of tests/digest/sha256_random.txt (short messages).
inline std::vector<RandomCase> random_cases() {
    std::vector<RandomCase> out;
    std::ifstream in(std::string(UIPACK_SOURCE_DIR) + "/tests/digest/sha256_random.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.compare(0, 4, "long") == 0)
            continue;
        std::istringstream fields(line);
        RandomCase c;
        fields >> c.length >> c.seed >> c.digest;
        out.push_back(c);
    }
    return out;
}

struct Sha256Impl {
    const char *name;
    uipack::digest::BlockFn blocks;
};

// The portable block function always, then every other one that the CPU can
// run in the order that sha256_blocks_best() prefers them, so that all of
// them are checked on a machine that has them.
inline std::vector<Sha256Impl> sha256_impls() {
    std::vector<Sha256Impl> out = {{"portable", uipack::digest::sha256_blocks_portable}};
    if (auto f = uipack::digest::sha256_blocks_x86_get())
        out.push_back({"x86-sha", f});
    if (auto f = uipack::digest::sha256_blocks_avx2_get())
        out.push_back({"x86-avx2", f});
    if (auto f = uipack::digest::sha256_blocks_ssse3_get())
        out.push_back({"x86-ssse3", f});
    if (auto f = uipack::digest::sha256_blocks_arm_get())
        out.push_back({"armv8-crypto", f});
    if (auto f = uipack::digest::sha256_blocks_neon_get())
        out.push_back({"arm-neon", f});
    if (auto f = uipack::digest::sha256_blocks_armv7_get())
        out.push_back({"armv7-integer", f});
    return out;
}

inline const uint8_t *bytes_of(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

} // namespace digest_test
