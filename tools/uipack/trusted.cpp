#include "trusted.h"

#include <dirent.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>

namespace uipack_cli {
namespace {

// A public key that may join the list: read, of the right kind, with an
// id. "" or the reason.
std::string read_trusted(const std::string &path, TrustedKey &key) {
    key.path = path;
    std::string reason;
    if (!read_key_file(path, key.file, &reason))
        return reason;
    reason = kind_problem(path, key.file, KeyFile::kPublic);
    if (!reason.empty())
        return reason;
    key.id = key_id_of(path);
    return key.id.empty() ? quoted(path) + " holds no usable public key" : "";
}

} // namespace

std::string key_id_of(const std::string &path) {
    char id[QZ_KEY_ID_SIZE] = {};
    return QZGetKeyId(path.c_str(), id) == 0 ? id : "";
}

bool directory_entries(const std::string &dir, std::vector<std::string> &paths, int *error) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        *error = errno;
        return false;
    }
    std::vector<std::string> names;
    while (const struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        paths.push_back(dir + (dir.back() == '/' ? "" : "/") + name);
    return true;
}

int collect_keys(const char *command, const Args &args, const char *option,
                 std::vector<TrustedKey> &keys) {
    const bool verbose = args.has("--verbose");
    for (const std::string &value : args.all(option)) {
        if (probe(value).kind != PathProbe::kDirectory) {
            TrustedKey key;
            const std::string reason = read_trusted(value, key);
            if (!reason.empty())
                return fail(reason);
            keys.push_back(key);
            continue;
        }
        std::vector<std::string> paths;
        int error = 0;
        if (!directory_entries(value, paths, &error))
            return fail("cannot list " + quoted(value) + ": " + error_text(error));
        size_t found = 0;
        for (const std::string &path : paths) {
            TrustedKey key;
            const std::string reason = probe(path).kind == PathProbe::kFile
                                           ? read_trusted(path, key)
                                           : quoted(path) + " is not a regular file";
            if (reason.empty()) {
                keys.push_back(key);
                ++found;
            } else if (verbose) {
                fprintf(stderr, "uipack: passed over %s: %s\n", quoted(path).c_str(),
                        reason.c_str());
            }
        }
        if (found == 0)
            return fail("no public-key file in " + quoted(value));
    }
    if (keys.size() > QZ_MAX_KEYS)
        return usage(command, std::string(option) + " names " + std::to_string(keys.size()) +
                                  " keys; at most " + std::to_string(QZ_MAX_KEYS) +
                                  " can be checked at once");
    return kOk;
}

std::string key_name(const TrustedKey &key) {
    return quoted(key.path) + " (key id " + key.id + ")";
}

KeyOrder::KeyOrder(const std::vector<TrustedKey> &all, bool allow_expired) {
    for (const TrustedKey &k : all)
        if (allow_expired || !expired(k.file.expiry))
            keys.push_back(&k);
    usable = keys.size();
    for (const TrustedKey &k : all)
        if (!allow_expired && expired(k.file.expiry))
            keys.push_back(&k);
}

std::vector<const char *> KeyOrder::paths(size_t from, size_t to) const {
    std::vector<const char *> out;
    for (size_t i = from; i < to; ++i)
        out.push_back(keys[i]->path.c_str());
    return out;
}

KeyVerdict check_with_keys(const std::string &file, const KeyOrder &order,
                           QzProgressCallback progress, void *context) {
    KeyVerdict v;
    const std::vector<const char *> paths = order.paths(0, order.keys.size());
    int32_t which = -1;
    if (paths.size() == 1 && progress != nullptr) {
        v.result = QzVerifyProgress(file.c_str(), paths[0], &v.size, progress, context);
        which = v.result == 1 ? 0 : -1;
    } else {
        v.result = QZVerifySignatureList(file.c_str(), paths.data(), uint32_t(paths.size()),
                                         nullptr, &which, &v.size);
    }
    if (v.result == 1 && which >= 0) {
        v.key = order.keys[size_t(which)];
        v.usable = size_t(which) < order.usable;
    }
    return v;
}

std::string why_not_accepted(const KeyVerdict &verdict, const std::string &file,
                             const KeyOrder &order) {
    if (verdict.key != nullptr && !verdict.usable)
        return "the signature of " + quoted(file) + " verifies only with the expired key " +
               key_name(*verdict.key) + ", which expired on " +
               local_date(verdict.key->file.expiry) +
               " (local time); give --allow-expired to accept it";
    if (order.keys.size() == 1)
        return why_not_verified(verdict, file, *order.keys[0]);
    std::string reason = why_not_readable(file);
    if (!reason.empty())
        return reason;
    return "the signature of " + quoted(file) + " does not verify with any of the " +
           std::to_string(order.keys.size()) +
           " keys tried: the file was changed after signing, or signed with another key";
}

void warn_about_expiry(const TrustedKey &key) {
    expiry_problem(key.path, key.file, true);
}

void add_key(JsonObject &json, const TrustedKey &key) {
    json.bytes("key", key.path).text("key_id", key.id);
    add_key_expiry(json, key.file);
}

} // namespace uipack_cli
