#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace uipack_cli {

int fail(const std::string &text) {
    fprintf(stderr, "uipack: %s\n", text.c_str());
    return kFailed;
}

int usage(const char *command, const std::string &text) {
    fprintf(stderr, "uipack: %s: %s\nTry 'uipack %s --help'.\n", command, text.c_str(), command);
    return kUsage;
}

std::string error_text(int e) {
    return strerror(e);
}

std::string quoted(const std::string &text) {
    std::string out = "'";
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "'";
}

PathProbe probe(const std::string &path) {
    PathProbe result;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) {
        result.error = errno;
        return result;
    }
    result.size = uint64_t(st.st_size);
    if (S_ISREG(st.st_mode))
        result.kind = PathProbe::kFile;
    else if (S_ISDIR(st.st_mode))
        result.kind = PathProbe::kDirectory;
    else
        result.kind = PathProbe::kOther;
    return result;
}

std::string parent_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string why_not_writable(const std::string &path) {
    PathProbe target = probe(path);
    if (target.kind == PathProbe::kDirectory)
        return quoted(path) + " is a directory";
    std::string dir = parent_of(path);
    PathProbe parent = probe(dir);
    if (parent.kind == PathProbe::kMissing) {
        if (parent.error == ENOENT)
            return "directory " + quoted(dir) + " does not exist";
        return "cannot reach directory " + quoted(dir) + ": " + error_text(parent.error);
    }
    if (parent.kind != PathProbe::kDirectory)
        return quoted(dir) + " is not a directory";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "cannot create files in " + quoted(dir) + ": " + error_text(errno);
    return "";
}

std::string why_not_readable(const std::string &path) {
    PathProbe source = probe(path);
    if (source.kind == PathProbe::kMissing)
        return "cannot open " + quoted(path) + ": " + error_text(source.error);
    if (source.kind == PathProbe::kDirectory)
        return quoted(path) + " is a directory";
    if (access(path.c_str(), R_OK) != 0)
        return "cannot open " + quoted(path) + ": " + error_text(errno);
    if (source.kind == PathProbe::kOther)
        return quoted(path) + " is not a regular file";
    return "";
}

} // namespace uipack_cli
