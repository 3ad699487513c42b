#include "keyfile.h"

#include "cli.h"
#include "json.h"

#include "signature/keys.h"
#include "signature/verify.h"

#include <uipack/bignum.h>
#include <uipack/kcdsa.h>
#include <uipack/keypair.h>
#include <uipack/signature.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace uipack_cli {
namespace {

constexpr int64_t kDay = 24 * 60 * 60;

// Skips leading zero words, then shifts the top word out to count its bits. The words {0, 1},
// lowest first, give 32 * 1 + 1 = 33; a number with no nonzero word gives 0.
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
            out.q_words = key.get()->q->Length;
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
    // Falls back to plain seconds when time_t is too narrow for the value or the year does not fit
    // struct tm.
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
    return uipack::keys::expiry_answer(expiry, now()) != 1;
}

// Rounds down on both sides of zero: left = 86399 gives 0, left = -1 gives -(86400 / 86400) = -1,
// and left = -86401 gives -(172800 / 86400) = -2.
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

std::string kind_problem(const std::string &path, const KeyFile &key, KeyFile::Kind wanted) {
    if (key.kind == wanted)
        return "";
    const bool signing = wanted == KeyFile::kPrivate;
    return quoted(path) + " holds " +
           (key.kind == KeyFile::kParameters ? "domain parameters only"
                                             : std::string("a ") + kind_name(key.kind)) +
           "; " +
           (signing ? "signing needs a private key (privkey.dat)"
                    : "verifying needs a public key (pubkey.dat)");
}

std::string expiry_problem(const std::string &path, const KeyFile &key, bool allow_expired) {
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

std::string usable_key(const std::string &path, KeyFile::Kind wanted, bool allow_expired) {
    KeyFile key;
    std::string reason;
    if (!read_key_file(path, key, &reason))
        return reason;
    reason = kind_problem(path, key, wanted);
    return reason.empty() ? expiry_problem(path, key, allow_expired) : reason;
}

std::string load_signing_key(const std::string &path, KeyObject &key) {
    if (key.get() == nullptr)
        return "out of memory";
    if (KCDSA_GetKeyData(path.c_str(), KCDSA_PRIVATE_KEY, key.get()) != 0)
        return "cannot load the private key from " + quoted(path);
    if (KCDSA_DerivePublicKey(key.get()) != 0)
        return "the private key in " + quoted(path) +
               " does not hold together: its x does not give the public value its z belongs to";
    return "";
}

std::string same_public_key(const KeyObject &signing, const std::string &private_path,
                            const std::string &public_path) {
    KeyFile found;
    std::string reason;
    if (!read_key_file(public_path, found, &reason))
        return reason;
    if (found.kind != KeyFile::kPublic)
        return quoted(public_path) + " is not a public-key file";
    KeyObject pub;
    KCDSA_KeyObject *a = signing.get(), *b = pub.get();
    if (b == nullptr || KCDSA_GetKeyData(public_path.c_str(), KCDSA_PUBLIC_KEY, b) != 0)
        return "cannot read " + quoted(public_path);
    auto same = [](const BigNum *x, const BigNum *y) { return BN_Cmp(x, y) == 0; };
    if (!same(a->p, b->p) || !same(a->q, b->q) || !same(a->g, b->g) || !same(a->y, b->y))
        return quoted(public_path) + " is not the public key of " + quoted(private_path);
    return "";
}

bool signed_by(const std::string &file, const KeyObject &key) {
    return uipack::signature::file_signed_by(file.c_str(), key.get(), nullptr);
}

} // namespace uipack_cli
