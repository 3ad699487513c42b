// The one owner of file descriptors inside the library: opening, closing
// and reading one (the exported QzkOpenFile, QzkCloseFile and QzkReadFile
// are these), a descriptor closed on every path, positioned reads at 64-bit offsets that
// loop over short reads, the one write loop, and a file's size in 64 bits
// (the system layer's exported calls count in 32).
#pragma once

#include "system/inner.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

namespace uipack::sys {

// The descriptor primitives, inline so that code built outside the library
// (the tool's package scanner) shares them; results as at their exports.

// Byte count of size * count for one transfer, or -1 when the product cannot
// be reported as a 32-bit count.
inline int64_t transfer_length(uint32_t size, uint32_t count) {
    uint64_t n = uint64_t(size) * count;
    return n > uint64_t(INT32_MAX) ? -1 : int64_t(n);
}

inline int access_flags(int32_t access) {
    switch (access) {
    case QZK_OPEN_READ:
        return O_RDONLY;
    case QZK_OPEN_WRITE:
        return O_WRONLY;
    case QZK_OPEN_READWRITE:
        return O_RDWR;
    default:
        return -1;
    }
}

inline int32_t open_file(const char *path, int32_t access, int32_t flag) {
    if (path == nullptr)
        return -1;
    int flags;
    if (flag == QZK_OPEN_CREATE)
        flags = O_WRONLY | O_CREAT | O_TRUNC; // whatever the access code says
    else if (flag == 0)
        flags = access_flags(access);
    else
        return -1;
    if (flags < 0)
        return -1;
    // Descriptors a library opens must not leak into programs the host execs.
    // O_NONBLOCK only for the open itself: a named pipe with nobody at the
    // other end would otherwise block the caller forever. Regular files are
    // not affected; the descriptor is blocking again before it is returned.
    int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int16_t close_file(int32_t fd) {
    return close(fd) == 0 ? 1 : 0;
}

inline int32_t read_file(int32_t fd, void *buffer, uint32_t size, uint32_t count) {
    int64_t n = transfer_length(size, count);
    if (n < 0)
        return -1;
    ssize_t got = read(fd, buffer, size_t(n));
    return got < 0 ? -1 : int32_t(got);
}

// Up to n bytes from offset of descriptor fd (pread, looping over short
// reads and EINTR), fewer only at the end of the file; the descriptor's
// position does not move. The count read, or -1 on a read error.
inline int64_t read_at(int fd, uint8_t *out, uint64_t n, uint64_t offset) {
    uint64_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, out + done, size_t(n - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += uint64_t(got);
    }
    return int64_t(done);
}

// Exactly n bytes from offset of descriptor fd; false on a read error or an
// early end of the file.
inline bool read_exactly_at(int fd, uint8_t *out, uint64_t n, uint64_t offset) {
    return read_at(fd, out, n, offset) == int64_t(n);
}

// Up to n bytes read from fd at its position (a pipe, a socket: a stream),
// looping over short reads and EINTR, fewer only at the end of the stream,
// which sets *ended. The count read, or -1 on a read error (errno).
inline int64_t read_stream(int fd, uint8_t *out, uint64_t n, bool *ended) {
    uint64_t done = 0;
    while (done < n) {
        const uint64_t want = n - done < (1u << 30) ? n - done : (1u << 30);
        const ssize_t got = ::read(fd, out + done, size_t(want));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0) {
            *ended = true;
            break;
        }
        done += uint64_t(got);
    }
    return int64_t(done);
}

// Writes all n bytes at data to fd, looping over short writes and EINTR.
// false on a write error, errno telling why (ENOSPC for a write that takes
// nothing); bytes before the failure may be on the file.
bool write_all(int fd, const void *data, uint64_t n);

// All n bytes to offset of descriptor fd (pwrite), with write_all's loop
// and errno; the descriptor's position does not move.
bool write_exactly_at(int fd, const uint8_t *data, uint64_t n, uint64_t offset);

// The size of the file open at fd: a regular file's from fstat, anything
// else's (a device) by seeking to its end and back. -1 when it cannot be
// told (a fifo, a socket).
int64_t file_size(int fd);

// A descriptor from open_file, closed on every path.
class OpenFile {
  public:
    OpenFile(const char *path, int32_t access) : fd_(open_file(path, access, 0)) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() { close(); }
    explicit operator bool() const { return fd_ >= 0; }
    int32_t fd() const { return fd_; }
    // Hands the descriptor to the caller (a stdio stream, say), which then
    // closes it.
    int32_t release() {
        const int32_t fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close() {
        if (fd_ >= 0)
            close_file(fd_);
        fd_ = -1;
    }

  private:
    int32_t fd_;
};

// A file open for reading, with the reads made of it.
class InputFile : public OpenFile {
  public:
    explicit InputFile(const char *path) : OpenFile(path, QZK_OPEN_READ) {}
    // One read of exactly n bytes; a short read is a failure.
    bool read_exactly(uint8_t *out, int32_t n) const {
        return n >= 0 && read_file(fd(), out, 1, uint32_t(n)) == n;
    }
    // Exactly n bytes from offset, looping over short reads; false on a read
    // error or an early end of the file.
    bool read_at(uint8_t *out, uint64_t n, uint64_t offset) const {
        return read_exactly_at(fd(), out, n, offset);
    }
};

} // namespace uipack::sys
