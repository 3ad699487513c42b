#include "keyfile.h"

#include "cli.h"
#include "json.h"

#include <uipack/bignum.h>
#include <uipack/kcdsa.h>
#include <uipack/signature.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace uipack_cli {
namespace {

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
    // The library's rule (CheckExpirationDate): valid while the current time
    // is before the expiry; an expiry of 2^63 or more is a negative time
    // widened, never a real date, and has passed.
    return (expiry >> 63) != 0 || !(expiry > uint64_t(now()));
}

int64_t days_left(uint64_t expiry) {
    const int64_t left = int64_t(expiry) - now();
    return left >= 0 ? left / kDay : -((-left + kDay - 1) / kDay);
}

void add_key_expiry(JsonObject &json, const KeyFile &key) {
    if (key.expiry >> 63)
        json.null("expires").null("expires_utc").null("expires_seconds").null("days_left");
    else
        json.text("expires", local_date(key.expiry))
            .moment("expires_utc", "expires_seconds", int64_t(key.expiry))
            .number("days_left", days_left(key.expiry));
    json.boolean("expires_soon", !expired(key.expiry) && days_left(key.expiry) < kWarnDays);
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

std::string matching_public_key(const std::string &private_path, const std::string &given,
                                std::string *reason) {
    std::string candidate = given;
    if (candidate.empty()) {
        const std::string dir = parent_of(private_path);
        candidate = (dir == "." ? std::string() : dir + "/") + "pubkey.dat";
    }
    KeyFile found;
    if (!read_key_file(candidate, found, reason) || found.kind != KeyFile::kPublic) {
        if (reason->empty())
            *reason = quoted(candidate) + " is not a public-key file";
        if (given.empty())
            *reason = "no public key to check the signature with beside " + quoted(private_path) +
                      " (" + *reason + "); give it with --pubkey PUBKEY";
        return "";
    }
    // The pair belongs together when the domain parameters agree and the
    // private key's z (the low 512 bits of y) is the public key's.
    KeyObject priv, pub;
    KCDSA_KeyObject *a = priv.get(), *b = pub.get();
    if (a == nullptr || b == nullptr ||
        KCDSA_GetKeyData(private_path.c_str(), KCDSA_PRIVATE_KEY, a) != 0 ||
        KCDSA_GetKeyData(candidate.c_str(), KCDSA_PUBLIC_KEY, b) != 0) {
        *reason = "cannot read " + quoted(private_path) + " and " + quoted(candidate);
        return "";
    }
    auto same = [](const BigNum *x, const BigNum *y) { return BN_Cmp(x, y) == 0; };
    if (!same(a->p, b->p) || !same(a->q, b->q) || !same(a->g, b->g) ||
        std::memcmp(a->z, b->z, 64) != 0) {
        *reason = quoted(candidate) + " is not the public key of " + quoted(private_path);
        return "";
    }
    return candidate;
}

} // namespace uipack_cli
