// The package writer's compressor: one zlib stream from a file, in fixed
// blocks compressed on several threads.
//
// A source of up to kDeflateBlock bytes is compressed in one call, exactly
// as QZCompressExLZ77 does it. A larger one is cut into blocks of
// kDeflateBlock bytes and, for its first and last few MiB, smaller ones
// (BlockPlan); each block is raw deflate of its own, primed with the last
// 32 KiB of the block before as a preset dictionary and closed with a sync
// flush (the last one with the finishing flush), so that every block ends
// on a byte boundary. The blocks follow one
// zlib header, and the Adler-32 of the whole source, combined from those of
// the blocks, closes the stream. Any inflate reads it as one ordinary zlib
// stream. The bytes depend only on the source and the level: never on the
// thread count, the scheduling or the machine.
//
// Working memory is a ring of blocks in flight (two per thread and three
// more, each with its priming and its output): about 3.2 MiB plus 2.5 MiB
// per thread with zlib's own state, whatever the source size.
#pragma once

#include "package/format.h"

#include <cstdint>

namespace uipack::package {

constexpr uint32_t kDeflateBlock = 512u << 10;
constexpr uint32_t kDeflateDictionary = 32u << 10;
// The first kDeflateHead and the last kDeflateTail bytes or so of a larger
// source go in blocks of kDeflateSmallBlock: the threads get their first
// block soon after the start and run out of work at nearly the same time.
constexpr uint32_t kDeflateSmallBlock = 128u << 10;
constexpr uint32_t kDeflateHead = 1u << 20;
constexpr uint32_t kDeflateTail = 4u << 20;

// Where the blocks of a source larger than kDeflateBlock lie, a function of
// its size alone: blocks of kDeflateSmallBlock up to kDeflateHead, then as
// many whole blocks of kDeflateBlock as leave at least kDeflateTail bytes,
// then blocks of kDeflateSmallBlock again (the last may be shorter).
class BlockPlan {
  public:
    explicit BlockPlan(uint64_t size)
        : size_(size), big_(size > uint64_t(kDeflateHead) + kDeflateTail
                                ? (size - kDeflateHead - kDeflateTail) / kDeflateBlock
                                : 0),
          count_(big_ +
                 (size - big_ * kDeflateBlock + kDeflateSmallBlock - 1) / kDeflateSmallBlock) {}
    uint64_t count() const { return count_; }
    uint64_t at(uint64_t block) const {
        constexpr uint64_t kHeadBlocks = kDeflateHead / kDeflateSmallBlock;
        if (block < kHeadBlocks)
            return block * kDeflateSmallBlock;
        if (block < kHeadBlocks + big_)
            return kDeflateHead + (block - kHeadBlocks) * kDeflateBlock;
        return (block - big_) * kDeflateSmallBlock + big_ * kDeflateBlock;
    }
    uint32_t length(uint64_t block) const {
        const uint64_t pos = at(block), next = block + 1 < count_ ? at(block + 1) : size_;
        return uint32_t(next - pos);
    }

  private:
    uint64_t size_, big_, count_;
};
constexpr unsigned kMaxDeflateThreads = 64;

// Receives the stream in order as the blocks complete. put() returning
// false stops the compression (the engine still reads the rest of the
// source for its sums).
class StreamSink {
  public:
    virtual bool put(const uint8_t *data, uint32_t n) = 0;

  protected:
    ~StreamSink() = default;
};

// What one read of the source gave, for the package's data checksum and for
// telling whether a second read gives the same bytes.
struct SourceSums {
    Fold fold;            // every byte under its position from 0
    uint8_t head[4] = {}; // the first min(4, size) bytes
    uint32_t adler = 1;   // Adler-32 of the whole source
    bool operator==(const SourceSums &o) const {
        return adler == o.adler && std::memcmp(head, o.head, 4) == 0 &&
               std::memcmp(fold.acc, o.fold.acc, sizeof fold.acc) == 0;
    }
};

// The threads a call of the package code may keep busy: UIPACK_THREADS
// when the environment gives a number from 1 up (at most
// kMaxDeflateThreads), else the number of CPUs the process may run on.
unsigned thread_budget();

// The threads that compressing a source of size bytes uses: 1 for a source
// of one block or less, else thread_budget(), never more than the source
// has blocks.
unsigned deflate_threads(uint64_t size);

enum class DeflateResult {
    kDone,      // the whole stream went to the sink
    kStopped,   // the sink refused a piece; sums are complete
    kReadError, // the source could not be read in full
    kFailed,    // no memory, or zlib failed
};

// Compresses bytes [0, size) of the file open at fd (read with pread, in
// pieces) at the zlib level given (-1 or 0-9) on threads threads (1: on
// the caller's thread alone) and hands the stream to sink. sums describes
// the bytes read (for kDone and kStopped). Threads start and end within the
// call.
DeflateResult deflate_file(int fd, uint64_t size, int level, unsigned threads, StreamSink &sink,
                           SourceSums &sums);

// Adds n bytes at position pos of a source to sums, as deflate_file does.
void add_to_sums(SourceSums &sums, const uint8_t *data, uint32_t n, uint64_t pos);

} // namespace uipack::package
