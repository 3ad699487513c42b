// A descriptor of the system layer owned for one call, and the file
// operations the signature code needs on it in 64-bit offsets (the system
// layer's own are 32-bit).
#pragma once

#include <uipack/system.h>

#include <cstddef>
#include <cstdint>

namespace uipack::signature {

class Descriptor {
  public:
    explicit Descriptor(int32_t fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            QzkCloseFile(fd_);
    }
    int32_t get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int32_t fd_;
};

// The size of the file open at fd (a device's by seeking to its end), or -1.
int64_t file_size(int fd);

// Reads n bytes at offset, fewer only at the end of the file; the
// descriptor's position does not move. The count read, or -1 on error.
int64_t read_at(int fd, uint8_t *out, size_t n, uint64_t offset);

} // namespace uipack::signature
