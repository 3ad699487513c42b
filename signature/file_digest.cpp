#include "signature/file_digest.h"

#include "digest/inner.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace uipack::signature {
namespace {

// Large enough that a read costs little next to hashing the bytes it
// brings, small enough to stay in the second-level cache. A stack piece
// stands in when the heap has nothing to give.
constexpr size_t kPiece = 256 * 1024;
constexpr size_t kFallbackPiece = 16 * 1024;

class Piece {
  public:
    Piece() : heap_(static_cast<uint8_t *>(malloc(kPiece))) {}
    ~Piece() { free(heap_); }
    Piece(const Piece &) = delete;
    Piece &operator=(const Piece &) = delete;
    uint8_t *data() { return heap_ != nullptr ? heap_ : fallback_; }
    size_t size() const { return heap_ != nullptr ? kPiece : kFallbackPiece; }

  private:
    uint8_t *heap_;
    alignas(64) uint8_t fallback_[kFallbackPiece];
};

} // namespace

bool digest_file(int fd, uint64_t limit, uint8_t digest[20]) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Piece piece;
    HAS160_Context context;
    digest::has160_init(&context);
    uint64_t left = limit;
    while (left > 0) {
        const size_t want = left < piece.size() ? size_t(left) : piece.size();
        const ssize_t got = read(fd, piece.data(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        digest::has160_update(&context, piece.data(), uint32_t(got));
        left -= uint64_t(got);
    }
    if (limit != kToEnd && left != 0)
        return false; // the file is shorter than it said
    digest::has160_final(&context, digest);
    return true;
}

} // namespace uipack::signature
