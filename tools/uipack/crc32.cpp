#include "cli.h"

#include <uipack/package.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace uipack_cli {
namespace {

// The library answers 0xFFFFFFFF for a file it cannot open or read, which is
// also a genuine CRC (of four 0xFF bytes, say); any other answer is the
// file's CRC. Only for that answer the file is read here once more, with
// zlib's CRC-32 as the witness: the same value means the answer is true.
constexpr uint32_t kCannotRead = 0xFFFFFFFFu;
constexpr size_t kPiece = 256 * 1024;

struct Reading {
    int error = 0;      // errno of a failed open or read, else 0
    uint64_t bytes = 0; // what the file held
    uint32_t crc = 0;
};

Reading read_through(const std::string &path) {
    Reading r;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void *piece = malloc(kPiece);
    if (fd < 0 || piece == nullptr) {
        r.error = fd < 0 ? errno : ENOMEM;
    } else {
        uLong crc = crc32(0, Z_NULL, 0);
        for (;;) {
            ssize_t got = read(fd, piece, kPiece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                r.error = errno;
                break;
            }
            if (got == 0)
                break;
            crc = crc32(crc, static_cast<const Bytef *>(piece), uInt(got));
            r.bytes += uint64_t(got);
        }
        r.crc = uint32_t(crc);
    }
    free(piece);
    if (fd >= 0)
        close(fd);
    return r;
}

// "" when crc is the file's CRC; else why the library could not give it.
std::string why_crc_failed(const std::string &path, uint32_t crc, int library_error) {
    if (crc != kCannotRead)
        return "";
    std::string reason = why_not_readable(path);
    if (!reason.empty())
        return reason;
    const Reading witness = read_through(path);
    if (witness.error != 0)
        return "cannot read " + quoted(path) + ": " + error_text(witness.error);
    if (witness.crc == crc)
        return "";
    const std::string cannot = "cannot compute the CRC of " + quoted(path);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) != witness.bytes)
        return cannot + ": it reports a size of " + std::to_string(uint64_t(st.st_size)) +
               " bytes but holds " + std::to_string(witness.bytes) +
               (st.st_size == 0 ? " (as files in /proc do)" : " (it changed while it was read)");
    if (library_error == ENOMEM)
        return cannot + ": not enough memory";
    return cannot + (library_error != 0 ? ": " + error_text(library_error) : "");
}

int run_crc32(const Args &args) {
    int status = kOk;
    for (const std::string &path : args) {
        if (path == "-") {
            // Standard input is read once, as it comes; the witness cannot
            // read it again, so an unreadable one is told by errno.
            errno = 0;
            const uint32_t crc = QzMakeCRC32External("/dev/stdin");
            const int e = errno;
            if (crc == kCannotRead && e != 0)
                status = fail("cannot read standard input: " + error_text(e));
            else
                printf("%08x  -\n", unsigned(crc));
            continue;
        }
        errno = 0;
        uint32_t crc = QzMakeCRC32External(path.c_str());
        const int e = errno;
        std::string reason = why_crc_failed(path, crc, e);
        if (!reason.empty()) {
            status = fail(reason);
            continue;
        }
        printf("%08x  %s\n", unsigned(crc), path.c_str());
    }
    return status;
}

} // namespace

const Command kCrc32Command = {
    "crc32",
    "FILE...",
    "print the CRC-32 of files",
    "Prints the CRC-32 (ISO 3309, as zlib's crc32) of each whole FILE in\n"
    "hexadecimal, followed by the file's path; a FILE of - is standard input,\n"
    "read once to its end. A file whose CRC cannot be\n"
    "computed is reported as an error, and the exit status is then 1.",
    1,
    SIZE_MAX,
    run_crc32,
};

} // namespace uipack_cli
