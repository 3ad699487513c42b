// A heap block from the system layer's allocator, released on every path.
#pragma once

#include "system/inner.h"

#include <cstdint>

namespace uipack::sys {

// A block of size bytes, or none (false) when size is not a 32-bit size or
// the allocation fails.
class Block {
  public:
    explicit Block(uint64_t size)
        : p_(size <= UINT32_MAX ? static_cast<uint8_t *>(allocate(uint32_t(size))) : nullptr) {}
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
    void release() { p_ = static_cast<uint8_t *>(sys::release(p_)); }

  private:
    uint8_t *p_;
};

} // namespace uipack::sys
