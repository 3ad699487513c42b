#include "keyfile.h"

#include "cli.h"

#include <uipack/bignum.h>
#include <uipack/kcdsa.h>
#include <uipack/signature.h>

#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

namespace uipack_cli {
namespace {

constexpr int64_t kWarnDays = 30;
constexpr int64_t kDay = 24 * 60 * 60;

// A key object for the length of one command step.
class KeyObject {
  public:
    KeyObject() {
        if (KCDSA_CreateKeyObject(&key_) != 0)
            key_ = nullptr;
    }
    ~KeyObject() { KCDSA_DestroyKeyObject(&key_); }
    KeyObject(const KeyObject &) = delete;
    KeyObject &operator=(const KeyObject &) = delete;
    KCDSA_KeyObject *get() const { return key_; }

  private:
    KCDSA_KeyObject *key_ = nullptr;
};

uint32_t bits_of(const BigNum *n) {
    uint32_t length = n->Length;
    while (length > 0 && n->pData[length - 1] == 0)
        --length;
    if (length == 0)
        return 0;
    uint32_t top = n->pData[length - 1], bits = 0;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return 32 * (length - 1) + bits;
}

// Record words are most significant first; number words least significant
// first.
std::vector<uint32_t> record_words(const BigNum *n) {
    std::vector<uint32_t> w(n->Length);
    for (uint32_t i = 0; i < n->Length; ++i)
        w[i] = n->pData[n->Length - 1 - i];
    return w;
}

std::vector<uint8_t> reversed(const uint8_t *b, uint32_t n) {
    return std::vector<uint8_t>(std::reverse_iterator<const uint8_t *>(b + n),
                                std::reverse_iterator<const uint8_t *>(b));
}

int64_t now() {
    return int64_t(time(nullptr));
}

} // namespace

bool read_key_file(const std::string &path, KeyFile &out, std::string *reason) {
    // The library names a file it cannot open on standard output; say it
    // here, on stderr, instead.
    *reason = why_not_readable(path);
    if (!reason->empty())
        return false;
    KeyObject key;
    if (key.get() == nullptr) {
        *reason = "out of memory";
        return false;
    }
    for (KeyFile::Kind kind : {KeyFile::kPrivate, KeyFile::kPublic, KeyFile::kParameters}) {
        if (KCDSA_GetKeyData(path.c_str(), uint32_t(kind), key.get()) == 0) {
            out.kind = kind;
            out.p_bits = bits_of(key.get()->p);
            out.q_bits = bits_of(key.get()->q);
            out.expiry = key.get()->ED;
            return true;
        }
    }
    *reason = quoted(path) + " is not a KCDSA key file";
    return false;
}

const char *kind_name(KeyFile::Kind kind) {
    switch (kind) {
    case KeyFile::kPrivate:
        return "private key";
    case KeyFile::kPublic:
        return "public key";
    default:
        return "parameters";
    }
}

std::string local_date(uint64_t expiry) {
    const time_t t = time_t(int64_t(expiry));
    struct tm local;
    if (int64_t(t) != int64_t(expiry) || localtime_r(&t, &local) == nullptr)
        return std::to_string(int64_t(expiry)) + " seconds after 1970";
    char text[64];
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0)
        strftime(text, sizeof text, "%Y-%m-%d", &local);
    else
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool expired(uint64_t expiry) {
    // The library's rule: valid while the current time is before the expiry.
    return !(expiry > uint64_t(now()));
}

int64_t days_left(uint64_t expiry) {
    const int64_t left = int64_t(expiry) - now();
    return left >= 0 ? left / kDay : -((-left + kDay - 1) / kDay);
}

std::string usable_key(const std::string &path, KeyFile::Kind wanted, bool allow_expired) {
    KeyFile key;
    std::string reason;
    if (!read_key_file(path, key, &reason))
        return reason;
    if (key.kind != wanted) {
        const bool signing = wanted == KeyFile::kPrivate;
        return quoted(path) + " holds " +
               (key.kind == KeyFile::kParameters ? "domain parameters only"
                                                 : std::string("a ") + kind_name(key.kind)) +
               "; " +
               (signing ? "signing needs a private key (privkey.dat)"
                        : "verifying needs a public key (pubkey.dat)");
    }
    const std::string what = std::string("the ") + kind_name(key.kind) + " in " + quoted(path);
    if (expired(key.expiry)) {
        if (!allow_expired)
            return what + " expired on " + local_date(key.expiry) +
                   " (local time); give --allow-expired to use it anyway";
        fprintf(stderr, "uipack: warning: %s expired on %s; used because of --allow-expired\n",
                what.c_str(), local_date(key.expiry).c_str());
    } else if (days_left(key.expiry) < kWarnDays) {
        const int64_t days = days_left(key.expiry);
        fprintf(stderr, "uipack: warning: %s expires on %s, %s\n", what.c_str(),
                local_date(key.expiry).c_str(),
                days == 0   ? "within a day"
                : days == 1 ? "in 1 day"
                            : ("in " + std::to_string(days) + " days").c_str());
    }
    return "";
}

int verify_with_private_key(const std::string &path, const std::string &private_path) {
    KeyObject key;
    KCDSA_KeyObject *k = key.get();
    if (k == nullptr || KCDSA_GetKeyData(private_path.c_str(), KCDSA_PRIVATE_KEY, k) != 0)
        return -1;
    // y = g^(x^-1 mod q) mod p, as key generation made it.
    BigNum *reduced = CreateBigNum(k->q->Length + 1);
    BigNum *inverse = CreateBigNum(k->q->Length + 1);
    bool ok = reduced != nullptr && inverse != nullptr && BN_ModRed(reduced, k->x, k->q) == 0 &&
              BN_ModInv(inverse, reduced, k->q) == 0 && BN_ModExp(k->y, k->g, inverse, k->p) == 0;
    DestroyBigNum(reduced);
    DestroyBigNum(inverse);
    if (!ok)
        return -1;
    const std::vector<uint32_t> p = record_words(k->p), q = record_words(k->q),
                                g = record_words(k->g), y = record_words(k->y);
    const std::vector<uint8_t> seed = reversed(k->Seed, k->SeedLength), z = reversed(k->z, 64);
    KCDSA_KeyData record = {};
    record.p = p.data();
    record.q = q.data();
    record.g = g.data();
    record.Seed = seed.data();
    record.keyWords = y.data();
    record.z = z.data();
    record.Count = uint32_t(k->Count);
    record.ED = k->ED;
    record.pLength = uint32_t(p.size());
    record.qLength = uint32_t(q.size());
    record.gLength = uint32_t(g.size());
    record.SeedLength = uint32_t(seed.size());
    record.keyLength = uint32_t(y.size());
    record.zLength = uint32_t(z.size());
    record.keyKind = 1;
    const int32_t rc = QZVerifySignatureM(path.c_str(), &record, nullptr);
    return rc == 1 ? 1 : rc == 0 ? 0 : -1;
}

} // namespace uipack_cli
