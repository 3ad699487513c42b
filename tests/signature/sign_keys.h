// Keys for the signing tests: the published 1024/160 KCDSA vector as
// in-memory key records, and generated key files for each size of q whose
// trailers the tests cover (44, 52 and 56 bytes).
#pragma once

#include "common/hex.h"
#include "common/tempdir.h"

#include <uipack/digest.h>
#include <uipack/signature.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace signtest {

using uipack_test::Bytes;

using uipack_test::from_hex;

// Big-endian bytes as record words, most significant first.
inline std::vector<uint32_t> words(const Bytes &be) {
    Bytes b(size_t((4 - be.size() % 4) % 4), 0);
    b.insert(b.end(), be.begin(), be.end());
    std::vector<uint32_t> w;
    for (size_t i = 0; i < b.size(); i += 4)
        w.push_back(uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 |
                    b[i + 3]);
    return w;
}

// The validation vector of tests/vectors/kcdsa.txt.
struct Vector {
    std::map<std::string, std::string> hex;
    std::string message;
    Bytes get(const std::string &name) const { return from_hex(hex.at(name)); }
};

inline Vector load_vector() {
    Vector v;
    std::ifstream in(std::string(UIPACK_VECTORS_DIR) + "/kcdsa.txt");
    EXPECT_TRUE(in.good()) << "tests/vectors/kcdsa.txt";
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.find(' ');
        const std::string name = line.substr(0, space), value = line.substr(space + 1);
        if (name == "M")
            v.message = value.substr(1, value.size() - 2);
        else
            v.hex[name] = value;
    }
    return v;
}

// A key record with its own storage.
struct Record {
    std::vector<uint32_t> p, q, g, key;
    Bytes seed, z;
    KCDSA_KeyData data = {};

    Record(const Vector &v, bool private_key, uint64_t expiry) {
        p = words(v.get("P"));
        q = words(v.get("Q"));
        g = words(v.get("G"));
        key = words(v.get(private_key ? "X" : "Y"));
        // The record holds z and the seed last byte first.
        const Bytes zb = v.get("Z");
        z.assign(zb.rbegin(), zb.rend());
        seed = Bytes(20, 0x5A);
        data.p = p.data();
        data.q = q.data();
        data.g = g.data();
        data.Seed = seed.data();
        data.keyWords = key.data();
        data.z = z.data();
        data.Count = 1;
        data.ED = expiry;
        data.pLength = uint32_t(p.size());
        data.qLength = uint32_t(q.size());
        data.gLength = uint32_t(g.size());
        data.SeedLength = uint32_t(seed.size());
        data.keyLength = uint32_t(key.size());
        data.zLength = uint32_t(z.size());
        data.keyKind = private_key ? 0 : 1;
    }
    Record(const Record &) = delete;
};

// 2099-01-01, far enough ahead for the test keys.
constexpr uint64_t kFarFuture = 4070908800ull;

// A file that the vector's signature signs: HAS-160(Z || M) is the vector's
// digest H, so Z || M followed by the trailer R || S || 40 verifies with the
// vector's public key.
inline Bytes vector_signed_file(const Vector &v) {
    Bytes file = v.get("Z");
    file.insert(file.end(), v.message.begin(), v.message.end());
    const Bytes r = v.get("R"), s = v.get("S");
    file.insert(file.end(), r.begin(), r.end());
    file.insert(file.end(), Bytes(20 - s.size(), 0).begin(), Bytes(20 - s.size(), 0).end());
    file.insert(file.end(), s.begin(), s.end());
    file.insert(file.end(), {40, 0, 0, 0});
    return file;
}

// Generated key files, by bits of q: tests/vectors/keys/q<bits>/.
struct KeyFiles {
    uint32_t q_bits;
    uint32_t trailer; // 20 + qbytes + 4
    std::string private_key, public_key;
};

inline std::vector<KeyFiles> key_files() {
    std::vector<KeyFiles> all;
    for (uint32_t bits : {160u, 224u, 256u}) {
        const std::string dir = std::string(UIPACK_VECTORS_DIR) + "/keys/q" + std::to_string(bits);
        all.push_back({bits, 20 + bits / 8 + 4, dir + "/privkey.dat", dir + "/pubkey.dat"});
    }
    return all;
}

} // namespace signtest
