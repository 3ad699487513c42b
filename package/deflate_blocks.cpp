// Block-parallel deflate: see deflate_blocks.h for the stream it makes.
#include "package/deflate_blocks.h"

#include "package/adler.h"
#include "system/block.h"
#include "system/descriptor.h"

#include <pthread.h>
#include <sched.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace uipack::package {

using sys::Block;
using sys::read_exactly_at;

namespace {

// Room for one block's deflate output: deflateBound() of a block is below
// kDeflateBlock + kDeflateBlock / 4096 + kDeflateBlock / 16384 + 13, and a
// sync flush adds at most 10 bytes more.
constexpr uint32_t kOutRoom = kDeflateBlock + (kDeflateBlock >> 10) + 1024;
// Blocks in flight beyond two per thread: while the writer waits for the
// oldest block, the workers that finished the ones after it find more
// blocks read ahead.
constexpr unsigned kSpareSlots = 3;

// The zlib header that deflateInit() writes for a level (RFC 1950: CM 8,
// CINFO 7, FLEVEL from the level as zlib sets it, FCHECK).
void zlib_header(int level, uint8_t out[2]) {
    if (level == Z_DEFAULT_COMPRESSION)
        level = 6;
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned h = (Z_DEFLATED + (7u << 4)) << 8 | flags << 6;
    h += 31 - h % 31;
    out[0] = uint8_t(h >> 8);
    out[1] = uint8_t(h);
}

struct Slot {
    uint8_t *in = nullptr;  // kDeflateDictionary bytes of priming, then the block
    uint8_t *out = nullptr; // kOutRoom
    uint64_t pos = 0;       // offset of the block in the source
    uint32_t length = 0;    // block bytes
    uint32_t dictionary = 0;
    uint32_t produced = 0;
    uint32_t adler = 1;
    Fold fold;
    bool last = false;
    bool ok = false;
    bool compress = true; // false once the sink has refused: sums only
    bool done = false;
};

// A raw deflate stream that a thread reuses for its blocks.
class Deflater {
  public:
    // The largest memLevel: its longer hash (and literal buffer) makes
    // deflate faster and the stream smaller than the one-call default's.
    bool init(int level) {
        std::memset(&s_, 0, sizeof s_);
        ready_ = deflateInit2(&s_, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready_;
    }
    ~Deflater() {
        if (ready_)
            deflateEnd(&s_);
    }
    // Compresses the slot's block, primed with its dictionary; sync flush
    // unless it is the last block.
    bool run(Slot &b) {
        if (deflateReset(&s_) != Z_OK)
            return false;
        if (b.dictionary > 0 && deflateSetDictionary(&s_, b.in + kDeflateDictionary - b.dictionary,
                                                     b.dictionary) != Z_OK)
            return false;
        s_.next_in = b.in + kDeflateDictionary;
        s_.avail_in = b.length;
        s_.next_out = b.out;
        s_.avail_out = kOutRoom;
        const int rc = deflate(&s_, b.last ? Z_FINISH : Z_SYNC_FLUSH);
        b.produced = kOutRoom - s_.avail_out;
        if (b.last)
            return rc == Z_STREAM_END;
        return rc == Z_OK && s_.avail_in == 0 && s_.avail_out > 0;
    }

  private:
    z_stream s_;
    bool ready_ = false;
};

// Everything but the I/O: sums and, while compressing, the deflate.
void work(Deflater *d, Slot &b) {
    const uint8_t *data = b.in + kDeflateDictionary;
    b.adler = adler32_of(1, data, b.length);
    b.fold = Fold();
    fold(b.fold, data, b.length, b.pos);
    b.ok = !b.compress || (d != nullptr && d->run(b));
}

class Ring {
  public:
    Ring(int level, unsigned threads) : level_(level), threads_(threads) {}
    ~Ring() { stop(); }

    bool start() {
        slot_count_ = threads_ > 1 ? 2 * threads_ + kSpareSlots : 1;
        constexpr uint64_t kSlotBytes = kDeflateDictionary + kDeflateBlock + kOutRoom;
        buffers_ = Block(slot_count_ * kSlotBytes);
        if (!buffers_)
            return false;
        for (unsigned i = 0; i < slot_count_; ++i) {
            slots_[i].in = buffers_.get() + i * kSlotBytes;
            slots_[i].out = slots_[i].in + kDeflateDictionary + kDeflateBlock;
        }
        if (threads_ <= 1)
            return own_ready_ = own_.init(level_);
        pthread_mutex_init(&lock_, nullptr);
        pthread_cond_init(&wake_workers_, nullptr);
        pthread_cond_init(&wake_writer_, nullptr);
        synced_ = true;
        spawning_ = true; // the workers start with the first blocks (submit)
        return true;
    }

    Slot &slot(uint64_t block) { return slots_[block % slot_count_]; }
    unsigned size() const { return slot_count_; }

    // Hands the filled slot of block to a worker, or works on it here.
    void submit(uint64_t block) {
        Slot &b = slot(block);
        if (spawning_)
            spawn();
        if (started_ == 0) {
            work(own_ready_ ? &own_ : nullptr, b);
            b.done = true;
            return;
        }
        pthread_mutex_lock(&lock_);
        b.done = false;
        submitted_ = block + 1;
        pthread_cond_signal(&wake_workers_);
        pthread_mutex_unlock(&lock_);
    }

    // Waits until block is worked on.
    Slot &wait(uint64_t block) {
        Slot &b = slot(block);
        if (started_ == 0)
            return b;
        pthread_mutex_lock(&lock_);
        while (!b.done)
            pthread_cond_wait(&wake_writer_, &lock_);
        pthread_mutex_unlock(&lock_);
        return b;
    }

  private:
    // One worker more, so that each starts when there is a block for it;
    // when none can be started, the caller's thread does the work.
    void spawn() {
        if (pthread_create(&ids_[started_], nullptr, &Ring::worker, this) == 0) {
            spawning_ = ++started_ < threads_;
            return;
        }
        spawning_ = false;
        if (started_ == 0)
            own_ready_ = own_.init(level_);
    }

    static void *worker(void *arg) {
        Ring &r = *static_cast<Ring *>(arg);
        Deflater d;
        const bool ready = d.init(r.level_);
        pthread_mutex_lock(&r.lock_);
        for (;;) {
            while (!r.stopping_ && r.taken_ == r.submitted_)
                pthread_cond_wait(&r.wake_workers_, &r.lock_);
            if (r.taken_ == r.submitted_)
                break;
            Slot &b = r.slot(r.taken_++);
            pthread_mutex_unlock(&r.lock_);
            work(ready ? &d : nullptr, b);
            pthread_mutex_lock(&r.lock_);
            b.done = true;
            pthread_cond_broadcast(&r.wake_writer_);
        }
        pthread_mutex_unlock(&r.lock_);
        return nullptr;
    }

    void stop() {
        if (synced_) {
            pthread_mutex_lock(&lock_);
            stopping_ = true;
            pthread_cond_broadcast(&wake_workers_);
            pthread_mutex_unlock(&lock_);
            for (unsigned i = 0; i < started_; ++i)
                pthread_join(ids_[i], nullptr);
            pthread_cond_destroy(&wake_writer_);
            pthread_cond_destroy(&wake_workers_);
            pthread_mutex_destroy(&lock_);
            synced_ = false;
        }
        started_ = 0;
    }

    const int level_;
    const unsigned threads_;
    unsigned slot_count_ = 0;
    Block buffers_;
    Slot slots_[2 * kMaxDeflateThreads + kSpareSlots];
    Deflater own_;
    bool own_ready_ = false;
    bool spawning_ = false;
    pthread_t ids_[kMaxDeflateThreads];
    unsigned started_ = 0;
    bool synced_ = false;
    pthread_mutex_t lock_;
    pthread_cond_t wake_workers_, wake_writer_;
    uint64_t submitted_ = 0, taken_ = 0; // blocks handed out, blocks taken
    bool stopping_ = false;
};

// A source of one block: one call, as QZCompressExLZ77 makes it.
DeflateResult deflate_one(int fd, uint32_t size, int level, StreamSink &sink, SourceSums &sums) {
    Block in(size > 0 ? size : 1), out(uint64_t(size) + (size >> 10) + 1024);
    if (!in || !out)
        return DeflateResult::kFailed;
    if (!read_exactly_at(fd, in.get(), size, 0))
        return DeflateResult::kReadError;
    add_to_sums(sums, in.get(), size, 0);
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit(&s, level) != Z_OK)
        return DeflateResult::kFailed;
    s.next_in = in.get();
    s.avail_in = size;
    s.next_out = out.get();
    s.avail_out = size + (size >> 10) + 1024;
    const int rc = deflate(&s, Z_FINISH);
    const uint32_t produced = uint32_t(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        return DeflateResult::kFailed;
    return sink.put(out.get(), produced) ? DeflateResult::kDone : DeflateResult::kStopped;
}

} // namespace

void add_to_sums(SourceSums &sums, const uint8_t *data, uint32_t n, uint64_t pos) {
    for (uint32_t i = 0; pos + i < 4 && i < n; ++i)
        sums.head[pos + i] = data[i];
    sums.adler = adler32_of(sums.adler, data, n);
    fold(sums.fold, data, n, pos);
}

unsigned thread_budget() {
    unsigned n = 0;
    const char *given = std::getenv("UIPACK_THREADS");
    if (given != nullptr && *given >= '1' && *given <= '9') {
        char *end = nullptr;
        const unsigned long v = std::strtoul(given, &end, 10);
        if (*end == '\0')
            n = v > kMaxDeflateThreads ? kMaxDeflateThreads : unsigned(v);
    }
    if (n == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        n = sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set)) : 1;
        n = n < 1 ? 1 : n > kMaxDeflateThreads ? kMaxDeflateThreads : n;
    }
    return n;
}

unsigned deflate_threads(uint64_t size) {
    if (size <= kDeflateBlock)
        return 1;
    const uint64_t blocks = BlockPlan(size).count();
    const unsigned n = thread_budget();
    return blocks < n ? unsigned(blocks) : n;
}

DeflateResult deflate_file(int fd, uint64_t size, int level, unsigned threads, StreamSink &sink,
                           SourceSums &sums) {
    sums = SourceSums();
    if (size <= kDeflateBlock)
        return deflate_one(fd, uint32_t(size), level, sink, sums);
    Ring ring(level, threads < 1 ? 1 : threads > kMaxDeflateThreads ? kMaxDeflateThreads : threads);
    if (!ring.start())
        return DeflateResult::kFailed;
    uint8_t header[2];
    zlib_header(level, header);
    bool compressing = sink.put(header, 2);
    const BlockPlan plan(size);
    const uint64_t blocks = plan.count();
    uint64_t read = 0;
    DeflateResult result = DeflateResult::kDone;
    for (uint64_t written = 0; written < blocks;) {
        if (read < blocks && read - written < ring.size()) {
            Slot &b = ring.slot(read);
            if (read > 0) { // the block before is still in its slot (or in this one)
                const Slot &before = ring.slot(read - 1);
                std::memmove(b.in, before.in + before.length, kDeflateDictionary);
            }
            b.pos = plan.at(read);
            b.length = plan.length(read);
            b.last = read + 1 == blocks;
            b.compress = compressing;
            b.dictionary = read > 0 ? kDeflateDictionary : 0;
            if (!read_exactly_at(fd, b.in + kDeflateDictionary, b.length, b.pos))
                return DeflateResult::kReadError;
            ring.submit(read++);
            continue;
        }
        Slot &b = ring.wait(written++);
        if (!b.ok)
            return DeflateResult::kFailed;
        if (b.pos < 4)
            std::memcpy(sums.head, b.in + kDeflateDictionary, 4);
        sums.adler = uint32_t(adler32_combine(sums.adler, b.adler, z_off_t(b.length)));
        sums.fold.merge(b.fold);
        if (compressing && b.compress && !sink.put(b.out, b.produced))
            compressing = false;
    }
    if (compressing) {
        const uint8_t trailer[4] = {uint8_t(sums.adler >> 24), uint8_t(sums.adler >> 16),
                                    uint8_t(sums.adler >> 8), uint8_t(sums.adler)};
        compressing = sink.put(trailer, 4);
    }
    return compressing ? result : DeflateResult::kStopped;
}

} // namespace uipack::package
