#include "cli.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace uipack_cli {
namespace {

bool utf8_locale = false; // set once by use_locale_charset(), before any output

void append_escaped(std::string &out, unsigned char c) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

} // namespace

// Length of the well-formed UTF-8 sequence of two to four bytes at p (RFC
// 3629: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8_sequence(const unsigned char *p, size_t n) {
    const unsigned c = p[0];
    // Leads 0x80-0xC1 are continuation bytes or could only start overlong forms, and 0xF5 and up
    // would pass U+10FFFF. ASCII gives 0 too, so the caller must handle it first; n must be at
    // least 1.
    const size_t len = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    if (len == 0 || len > n)
        return 0;
    // The second byte's range is narrower after the lead bytes where the
    // plain range would admit overlong forms, surrogates or too large values.
    const unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    // ED A0 80 would decode to the surrogate U+D800 and fails here because A0 is above 9F; F4 90
    // 80 80 would be U+110000 and fails because 90 is above 8F.
    const unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return len;
}

int fail(const std::string &text) {
    fprintf(stderr, "uipack: %s\n", text.c_str());
    return kFailed;
}

int usage(const char *command, const std::string &text) {
    fprintf(stderr, "uipack: %s: %s\nTry 'uipack %s --help'.\n", command, text.c_str(), command);
    return kUsage;
}

std::string error_text(int e) {
    // Copied into a string at once, since strerror may reuse its buffer on the next call.
    return strerror(e);
}

void use_locale_charset() {
    if (setlocale(LC_CTYPE, "") == nullptr)
        return;
    const char *set = nl_langinfo(CODESET);
    utf8_locale = set != nullptr && (strcmp(set, "UTF-8") == 0 || strcmp(set, "utf8") == 0);
}

std::string quoted(const std::string &text) {
    std::string out = "'";
    // Unsigned, because a signed char above 0x7F would be negative and pass for a control byte
    // below.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // Escaping the backslash keeps the output unambiguous: a name that holds the four
        // characters \x1B shows as \x5Cx1B, not like a real escape byte.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            append_escaped(out, c);
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else if (size_t len = utf8_locale ? utf8_sequence(p + i, n - i) : 0;
                   len != 0 && !(c == 0xC2 && p[i + 1] < 0xA0)) { // U+0080-U+009F: C1 controls
            out.append(text, i, len);
            i += len;
        } else {
            // Only one byte is consumed, so the next one is judged on its own: C3 28 becomes \xC3(
            // and the C1 control C2 9B becomes \xC2\x9B.
            append_escaped(out, c);
            ++i;
        }
    }
    return out + "'";
}

std::string write_error(const std::string &path, int e) {
    switch (e) {
    // Opening a fifo for writing without blocking gives ENXIO when it has no reader; stat tells
    // that case from other devices.
    case ENXIO: {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            return "nobody reads the fifo " + quoted(path);
        return "cannot write " + quoted(path) + ": " + error_text(e);
    }
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENAMETOOLONG:
    case ETXTBSY:
    case EIO:
    case ELOOP:
        return "cannot write " + quoted(path) + ": " + error_text(e);
    default:
        return "";
    }
}

PathProbe probe(const std::string &path) {
    PathProbe result;
    struct stat st;
    // stat follows links. When it fails but lstat succeeds, as for a dangling link, the link
    // itself is described and comes out as kOther with error 0.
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
    // The root needs its own case: for "/x" the substr below would give an empty string.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string why_not_writable(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return quoted(path) + " is a directory";
        // An existing file needs no room in its directory: it can be
        // replaced, or written in place.
        if (access(path.c_str(), W_OK) != 0)
            return "cannot write " + quoted(path) + ": " + error_text(errno);
        return "";
    }
    // Saved now, because the lstat below may overwrite errno.
    const int e = errno;
    if (e == ENOENT && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return quoted(path) + " is a symbolic link to a file that does not exist";
    // ENOENT and ENOTDIR go on to the parent, which can name the culprit: for "file/x" the answer
    // is that 'file' is not a directory.
    if (e != ENOENT && e != ENOTDIR)
        return "cannot write " + quoted(path) + ": " + error_text(e);
    std::string dir = parent_of(path);
    PathProbe parent = probe(dir);
    if (parent.kind == PathProbe::kMissing) {
        if (parent.error == ENOENT)
            return "directory " + quoted(dir) + " does not exist";
        return "cannot reach directory " + quoted(dir) + ": " + error_text(parent.error);
    }
    if (parent.kind != PathProbe::kDirectory)
        return quoted(dir) + " is not a directory";
    // Creating an entry takes both write and search permission on the directory.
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
    // Comes before the kOther test so that a dangling link is reported with its errno text, not as
    // an irregular file.
    if (access(path.c_str(), R_OK) != 0)
        return "cannot open " + quoted(path) + ": " + error_text(errno);
    if (source.kind == PathProbe::kOther)
        return quoted(path) + " is not a regular file";
    return "";
}

bool has_content(const std::string &path) {
    // O_NONBLOCK keeps the open from hanging on a fifo that has no writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char c;
    ssize_t got = read(fd, &c, 1);
    close(fd);
    return got == 1;
}

} // namespace uipack_cli
