// A descriptor of the system layer owned for one call, and the file
// operations the signature code needs on it in 64-bit offsets (the system
// layer's own are 32-bit).
#pragma once

#include "package/io.h"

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

// Reads at a 64-bit offset, the same as the package code makes them.
using package::read_at;

} // namespace uipack::signature
