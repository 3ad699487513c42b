// Small owners for the package code: a heap block from QzkMalloc and a
// descriptor from QzkOpenFile, each released on every path; positioned
// reads.
#pragma once

#include <uipack/system.h>

#include <errno.h>
#include <unistd.h>

#include <cstdint>

namespace uipack::package {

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

// All n bytes to offset of descriptor fd (pwrite, looping over short writes
// and EINTR); the descriptor's position does not move. false on failure.
inline bool write_exactly_at(int fd, const uint8_t *data, uint64_t n, uint64_t offset) {
    for (uint64_t done = 0; done < n;) {
        const ssize_t put = pwrite(fd, data + done, size_t(n - done), off_t(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += uint64_t(put);
    }
    return true;
}

class Block {
  public:
    explicit Block(uint64_t size)
        : p_(size <= UINT32_MAX ? static_cast<uint8_t *>(QzkMalloc(uint32_t(size))) : nullptr) {}
    Block() : p_(nullptr) {}
    Block(Block &&o) : p_(o.p_) { o.p_ = nullptr; }
    Block &operator=(Block &&o) {
        if (this != &o) {
            release();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { release(); }
    uint8_t *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void release() { p_ = static_cast<uint8_t *>(QzkMallocFree(p_)); }

  private:
    uint8_t *p_;
};

// A descriptor from QzkOpenFile, closed on every path.
class OpenFile {
  public:
    OpenFile(const char *path, int32_t access) : fd_(QzkOpenFile(path, access, 0)) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() { close(); }
    explicit operator bool() const { return fd_ >= 0; }
    int32_t fd() const { return fd_; }
    void close() {
        if (fd_ >= 0)
            QzkCloseFile(fd_);
        fd_ = -1;
    }

  private:
    int32_t fd_;
};

// A file open for reading, with the reads the package code makes of it.
class InputFile : public OpenFile {
  public:
    explicit InputFile(const char *path) : OpenFile(path, QZK_OPEN_READ) {}
    // The file's length, or -1.
    int32_t length() const { return QzkGetFileLength(fd()); }
    // One read of exactly n bytes; a short read is a failure.
    bool read_exactly(uint8_t *out, int32_t n) const {
        return n >= 0 && QzkReadFile(fd(), out, 1, uint32_t(n)) == n;
    }
    // Exactly n bytes from offset, looping over short reads; false on a read
    // error or an early end of the file.
    bool read_at(uint8_t *out, uint64_t n, uint64_t offset) const {
        return read_exactly_at(fd(), out, n, offset);
    }
};

} // namespace uipack::package
