// Test support for the key tests: key objects that release themselves,
// numbers given most significant word first, and sample key material.
#pragma once

#include <uipack/signature.h>

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace uipack_test {

using Words = std::vector<uint32_t>; // most significant first

class Key {
  public:
    Key() { EXPECT_EQ(KCDSA_CreateKeyObject(&key_), 0); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key() { KCDSA_DestroyKeyObject(&key_); }
    KCDSA_KeyObject *get() const { return key_; }
    KCDSA_KeyObject *operator->() const { return key_; }

  private:
    KCDSA_KeyObject *key_ = nullptr;
};

inline void set_words(BigNum *n, const Words &w) {
    ASSERT_LE(w.size(), n->Space);
    n->Length = uint32_t(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        n->pData[w.size() - 1 - i] = w[i];
}

inline Words words_of(const BigNum *n) {
    Words w;
    for (uint32_t i = n->Length; i > 0; --i)
        w.push_back(n->pData[i - 1]);
    return w;
}

// Sample material of the given sizes (not a valid key: the files and
// records do not care), every field set.
inline void fill_sample(KCDSA_KeyObject *k, uint32_t p_words, uint32_t q_words, uint64_t seed) {
    Bytes r = pseudo_random(4 * (3 * p_words + 2 * q_words) + 128, seed);
    size_t at = 0;
    auto take = [&](uint32_t n) {
        Words w(n);
        for (uint32_t &v : w) {
            v = uint32_t(r[at]) << 24 | uint32_t(r[at + 1]) << 16 | uint32_t(r[at + 2]) << 8 |
                r[at + 3];
            at += 4;
        }
        return w;
    };
    set_words(k->p, take(p_words));
    set_words(k->q, take(q_words));
    set_words(k->g, take(p_words));
    set_words(k->x, take(q_words));
    set_words(k->y, take(p_words));
    for (int i = 0; i < 64; ++i)
        k->z[i] = r[at++];
    k->SeedLength = 4 * q_words;
    for (uint32_t i = 0; i < k->SeedLength; ++i)
        k->Seed[i] = r[at++];
    k->Count = int32_t(seed * 977 % 100000);
    k->ED = 1924992000 + seed;
}

// The fields that a file of the kind carries are equal in a and b.
inline void expect_same(const KCDSA_KeyObject *a, const KCDSA_KeyObject *b, uint32_t kind) {
    EXPECT_EQ(words_of(a->p), words_of(b->p));
    EXPECT_EQ(words_of(a->q), words_of(b->q));
    EXPECT_EQ(words_of(a->g), words_of(b->g));
    EXPECT_EQ(a->Count, b->Count);
    ASSERT_EQ(a->SeedLength, b->SeedLength);
    EXPECT_EQ(Bytes(a->Seed, a->Seed + a->SeedLength), Bytes(b->Seed, b->Seed + b->SeedLength));
    EXPECT_EQ(a->ED, b->ED);
    if (kind == KCDSA_PRIVATE_KEY)
        EXPECT_EQ(words_of(a->x), words_of(b->x));
    if (kind == KCDSA_PUBLIC_KEY)
        EXPECT_EQ(words_of(a->y), words_of(b->y));
    if (kind != KCDSA_DOMAIN_PARAMETERS)
        EXPECT_EQ(Bytes(a->z, a->z + 64), Bytes(b->z, b->z + 64));
}

// The process in the given time zone for the guard's life.
class Zone {
  public:
    explicit Zone(const char *tz) {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_;
    std::string old_;
};

// The permission bits of the file at path.
inline mode_t mode_of(const std::string &path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

inline std::string text_of(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

} // namespace uipack_test
