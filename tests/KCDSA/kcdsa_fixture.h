// Shared support of the KCDSA tests: the validation vector, key objects
// filled from hexadecimal, and GMP views of their numbers.
#pragma once

#include "common/hex.h"

#include <uipack/digest.h>
#include <uipack/kcdsa.h>

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kcdsatest {

using uipack_test::Bytes;
using uipack_test::from_hex;

// A vector file (the validation vector by default): name -> hexadecimal
// value, "M" -> the message.
inline std::map<std::string, std::string> vector_file(const char *name = "kcdsa.txt") {
    std::map<std::string, std::string> v;
    FILE *f = std::fopen((std::string(UIPACK_VECTORS_DIR "/") + name).c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return v;
    char line[2048];
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        if (s.empty() || s[0] == '#')
            continue;
        size_t sp = s.find(' ');
        std::string key = s.substr(0, sp), val = s.substr(sp + 1);
        if (val.size() >= 2 && val.front() == '"')
            val = val.substr(1, val.size() - 2);
        v[key] = val;
    }
    std::fclose(f);
    return v;
}

// A key object that destroys itself.
struct Key {
    KCDSA_KeyObject *k = nullptr;
    Key() { EXPECT_EQ(KCDSA_CreateKeyObject(&k), 0); }
    ~Key() { KCDSA_DestroyKeyObject(&k); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    KCDSA_KeyObject *operator->() { return k; }
    operator KCDSA_KeyObject *() { return k; }
};

inline void set_hex(BigNum *b, const std::string &hex) {
    Bytes v = from_hex(hex);
    ASSERT_EQ(OS2BN(v.data(), uint32_t(v.size()), b), 0);
}

// The vector's p, q, g, x and y in a key object.
inline void load_vector_key(KCDSA_KeyObject *key, std::map<std::string, std::string> &v) {
    set_hex(key->p, v["P"]);
    set_hex(key->q, v["Q"]);
    set_hex(key->g, v["G"]);
    set_hex(key->x, v["X"]);
    set_hex(key->y, v["Y"]);
}

struct Z {
    mpz_t z;
    Z() { mpz_init(z); }
    explicit Z(const BigNum *b) : Z() { mpz_import(z, b->Length, -1, 4, 0, 0, b->pData); }
    ~Z() { mpz_clear(z); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
    operator mpz_ptr() { return z; }
    mpz_ptr operator->() { return z; } // for the macros of gmp.h
};

inline Bytes has160(const Bytes &m) {
    HAS160_Context c;
    HAS160_Init(&c);
    HAS160_Update(&c, m.data(), uint32_t(m.size()));
    Bytes d(20);
    HAS160_Final(&c, d.data());
    return d;
}

} // namespace kcdsatest
