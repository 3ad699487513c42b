// One pass over a package file, both restore routes side by side.
#include "package/scan.h"

#include "package/adler.h"
#include "package/deflate_blocks.h"
#include "system/block.h"
#include "system/descriptor.h"
#include "system/worker.h"

#include <zlib.h>

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace uipack::package {

using sys::Block;
using sys::read_exactly_at;

namespace {

constexpr uint64_t kBuffer = kPiece;   // bytes of the file per read
constexpr uint32_t kWindow = 1u << 20; // inflated bytes per step
constexpr uint64_t kMaxNameCopy = 0xFFFF;
// Header, long-name block, entry record and name copy all come in the first
// read, so they are parsed from one buffer.
static_assert(kBuffer >=
                  kHeaderSize + kLongNamePrefix + kMaxLongNameField + kEntrySize + kMaxNameCopy,
              "everything before the payload fits in the first read");
constexpr int kPending = 1000; // the inflated route has not ended yet

// The Adler-32 of the inflated bytes is made here rather than by zlib where
// the vector Adler-32 runs (it takes a small part of zlib's time, which is
// a tenth of a whole inflate otherwise) and zlib can be told to leave it
// out (inflateValidate, zlib 1.2.9 on).
#if ZLIB_VERNUM >= 0x1290
#define UIPACK_OWN_ADLER 1
#else
#define UIPACK_OWN_ADLER 0
#endif

// Keeps the first four bytes of a stream whose bytes come piece by piece.
void keep_head(uint8_t head[4], const uint8_t *data, uint64_t n, uint64_t pos) {
    for (uint64_t q = pos; q < 4 && q < pos + n; ++q)
        head[q] = data[q - pos];
}

// The inflated route: the payload as one zlib stream with data_size bytes of
// room in all, handed out window by window. result() is kPending while the
// stream is open, then what the one-shot call would answer: Z_OK when the
// stream ended (produced() bytes), else Z_DATA_ERROR, Z_NEED_DICT,
// Z_BUF_ERROR (room or input ran out) or another zlib error.
class Inflater {
  public:
    explicit Inflater(uint32_t data_size)
        : data_size_(data_size), window_size_(data_size < kWindow ? data_size : kWindow),
          window_(window_size_) {
        std::memset(&s_, 0, sizeof s_);
        if (data_size == 0)
            result_ = Z_BUF_ERROR; // no room: nothing to inflate into
        else if (!window_ || inflateInit(&s_) != Z_OK)
            result_ = Z_MEM_ERROR;
        else
            open_ = true;
        if (own_adler_ && open_ && skip_adler(&s_) != Z_OK)
            close(Z_MEM_ERROR);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    ~Inflater() { close(result_); }

    bool pending() const { return result_ == kPending; }
    int result() const { return result_; }
    uint64_t produced() const { return produced_; }
    uint32_t content_checksum() const { return checksum_of_fold(fold_, head_, 0, produced_); }

    // The next n payload bytes. Inflated bytes are folded and, with sink not
    // null, written. false when the sink fails.
    bool feed(const uint8_t *in, uint64_t n, RestoreSink *sink) {
        uint8_t *window = window_.get();
        if (n == 0)
            return true;
        s_.next_in = const_cast<Bytef *>(in);
        s_.avail_in = uInt(n);
        while (pending()) {
            const uint64_t room = data_size_ - produced_;
            const uInt give = room < window_size_ ? uInt(room) : uInt(window_size_);
            s_.next_out = window;
            s_.avail_out = give;
            const uInt had = s_.avail_in;
            const int rc = inflate(&s_, Z_NO_FLUSH);
            const uint64_t got = give - s_.avail_out;
            if (own_adler_)
                keep_tail(s_.next_in, had - s_.avail_in);
            if (got > 0) {
                if (own_adler_)
                    adler_ = adler32_of(adler_, window, got);
                fold(fold_, window, got, produced_);
                keep_head(head_, window, got, produced_);
                produced_ += got;
                if (sink && !sink->write(window, got))
                    return false;
            }
            if (rc == Z_STREAM_END) {
                // The stream's last four bytes, its Adler-32 of what it
                // inflates to, decide as zlib's own check would have.
                close(!own_adler_ || adler_ == tail_ ? Z_OK : Z_DATA_ERROR);
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                close(rc);
            } else if (s_.avail_out == 0 && give > 0) {
                continue; // the window is full; more may follow
            } else if (s_.avail_in == 0) {
                break; // wants the next payload bytes
            } else {
                // Input left but no room: the one-shot call stops here too.
                close(Z_BUF_ERROR);
            }
        }
        return true;
    }
    // The whole payload has been fed.
    void finish() {
        if (pending())
            close(Z_BUF_ERROR);
    }

  private:
    void close(int result) {
        if (open_)
            inflateEnd(&s_);
        open_ = false;
        result_ = result;
    }
    static int skip_adler(z_stream *s) {
#if UIPACK_OWN_ADLER
        return inflateValidate(s, 0);
#else
        (void)s;
        return Z_OK;
#endif
    }
    // The last four input bytes inflate has taken, as a big-endian word, from
    // the n it took last, which end at end.
    void keep_tail(const Bytef *end, uint64_t n) {
        for (const Bytef *q = end - (n < 4 ? n : 4); q < end; ++q)
            tail_ = tail_ << 8 | *q;
    }

    z_stream s_;
    bool open_ = false;
    int result_ = kPending;
    uint32_t data_size_;
    uint32_t window_size_;
    Block window_;
    uint64_t produced_ = 0;
    Fold fold_;
    uint8_t head_[4] = {0, 0, 0, 0};
    const bool own_adler_ = UIPACK_OWN_ADLER && adler32_is_vector();
    uint32_t adler_ = 1, tail_ = 0; // with own_adler_
};

// What becomes of the payload, taken piece by piece and in order: both
// restore routes, and the content of the route being written going to the
// sink. It runs on the scan's thread, or on a thread of its own beside it
// (PayloadThread); either way its pieces come in the same order and it
// answers the same.
class PayloadStage {
  public:
    // writing is the route to write (kNone: none); sink may be null.
    PayloadStage(const PackageLayout &l, bool sizes_hold, bool restoring, RestoreSink *sink,
                 Route writing)
        : inflater_(sizes_hold ? l.data_size : 0), data_size_(l.data_size),
          stored_fits_(l.payload_length == l.data_size), stored_flag_(l.stored_flag),
          restoring_(restoring), sink_(sink), writing_(writing) {}
    bool ready() const { return inflater_.result() != Z_MEM_ERROR; }

    // The next n payload bytes; first when they start the payload, last
    // when they end it. kNone, kSink (the sink failed) or, when restoring,
    // kContent (no route can hold any more). It is given nothing more after
    // a failure.
    ScanFailure take(const uint8_t *p, uint64_t n, bool first, bool last) {
        if (inflater_.pending()) {
            const bool write_inflated = writing_ == Route::kInflated;
            if (!inflater_.feed(p, n, write_inflated ? sink_ : nullptr))
                return ScanFailure::kSink;
            if (write_inflated)
                written_ = inflater_.produced();
            if (last)
                inflater_.finish();
            if (write_inflated && !inflated_may()) {
                // No stream of the content. When nothing is written yet
                // and these are the payload's first bytes, the stored route
                // takes over at once; otherwise a second pass.
                writing_ = stored_may() && written_ == 0 && first ? Route::kStored : Route::kNone;
            }
        }
        if (writing_ == Route::kStored) {
            if (!sink_->write(p, n))
                return ScanFailure::kSink;
            written_ += n;
        }
        // Nothing left that could restore: the reader reads no further.
        if (restoring_ && !inflated_may() && !stored_may())
            return ScanFailure::kContent;
        return ScanFailure::kNone;
    }
    // The whole payload has been taken.
    void finish() { inflater_.finish(); }

    // Whether each route may still hold, from what the inflater knows so far.
    bool inflated_may() const {
        return inflater_.pending() ||
               (inflater_.result() == Z_OK && inflater_.produced() == data_size_);
    }
    bool stored_may() const {
        return stored_fits_ && (stored_flag_ == 1 || inflater_.result() == Z_DATA_ERROR);
    }
    uint32_t content_checksum() const { return inflater_.content_checksum(); }
    Route writing() const { return writing_; }

  private:
    Inflater inflater_;
    uint32_t data_size_;
    bool stored_fits_;
    uint16_t stored_flag_;
    bool restoring_;
    RestoreSink *sink_;
    Route writing_;
    uint64_t written_ = 0; // content bytes handed to the sink
};

// Runs a PayloadStage on a thread of its own, fed through a ring of piece
// buffers: the scan fills the buffer that slot() gives (kBuffer bytes) and
// hands it on; the thread takes the pieces in order and frees each buffer
// once the stage is done with it. So inflating and writing the content
// overlap reading, unscrambling and folding the next pieces. The stage is
// the thread's alone from start() to drain(); drain() and the destructor
// wait for every piece handed.
class PayloadThread {
  public:
    // Pieces in flight: enough that neither side waits for the other in the
    // steady state, at 1 MiB each.
    static constexpr unsigned kSlots = 3;

    explicit PayloadThread(PayloadStage &stage) : stage_(stage) {}
    PayloadThread(const PayloadThread &) = delete;
    PayloadThread &operator=(const PayloadThread &) = delete;
    ~PayloadThread() { worker_.stop(); }

    // false when the ring or the thread cannot be had: the caller's thread
    // then runs the stage itself.
    bool start() {
        for (Block &b : ring_) {
            b = Block(kBuffer);
            if (!b)
                return false;
        }
        return worker_.start(&PayloadThread::run, this);
    }
    // The buffer for the next hand(), once the thread has freed it. The same
    // buffer comes back until it is handed.
    uint8_t *slot() {
        worker_.lock();
        while (count_ == kSlots)
            worker_.wait();
        const unsigned tail = (head_ + count_) % kSlots;
        worker_.unlock();
        // Only this side adds pieces, so the tail stays where it is.
        return ring_[tail].get();
    }
    // Hands the slot's n bytes from at on, as PayloadStage::take's p, n,
    // first and last.
    void hand(uint64_t at, uint64_t n, bool first, bool last) {
        worker_.lock();
        pieces_[(head_ + count_) % kSlots] = Piece{at, n, first, last};
        ++count_;
        worker_.wake();
        worker_.unlock();
    }
    // The stage's first failure so far, without waiting: the scan need not
    // read on after one.
    ScanFailure failure() const {
        return ScanFailure(__atomic_load_n(&failure_, __ATOMIC_ACQUIRE));
    }
    // Returns once every piece handed is taken: the stage's first failure,
    // with errno as the stage left it then. The stage is the caller's again.
    ScanFailure drain() {
        worker_.lock();
        while (count_ != 0)
            worker_.wait();
        worker_.unlock();
        const ScanFailure f = failure();
        if (f != ScanFailure::kNone)
            errno = error_;
        return f;
    }

  private:
    struct Piece {
        uint64_t at, n;
        bool first, last;
    };

    static void *run(void *arg) {
        PayloadThread &t = *static_cast<PayloadThread *>(arg);
        t.worker_.lock();
        for (;;) {
            while (!t.worker_.stopping() && t.count_ == 0)
                t.worker_.wait();
            if (t.count_ == 0)
                break;
            const unsigned at = t.head_;
            const Piece piece = t.pieces_[at];
            t.worker_.unlock();
            if (t.failure() == ScanFailure::kNone) {
                const ScanFailure f =
                    t.stage_.take(t.ring_[at].get() + piece.at, piece.n, piece.first, piece.last);
                if (f != ScanFailure::kNone) {
                    t.error_ = errno;
                    __atomic_store_n(&t.failure_, int(f), __ATOMIC_RELEASE);
                }
            }
            t.worker_.lock();
            t.head_ = (t.head_ + 1) % kSlots;
            --t.count_;
            t.worker_.wake();
        }
        t.worker_.unlock();
        return nullptr;
    }

    PayloadStage &stage_;
    Block ring_[kSlots];
    Piece pieces_[kSlots];
    unsigned head_ = 0, count_ = 0;         // the oldest piece handed, and how many are
    int failure_ = int(ScanFailure::kNone); // a ScanFailure; set once, by the thread
    int error_ = 0;
    sys::Worker worker_;
};

// A file read with pread; the descriptor's position does not move.
class FileSource final : public ByteSource {
  public:
    explicit FileSource(int fd) : fd_(fd) {}
    bool read(uint8_t *out, uint64_t n, uint64_t pos) override {
        return read_exactly_at(fd_, out, n, pos);
    }

  private:
    int fd_;
};

// The start of a package on a stream, up to the end of the name copy, into
// buf; *F receives the package's length and key, step and trailer what the
// frame gives (the trailer's image_size is not known yet). *have is how
// many bytes buf holds.
ScanFailure stream_start(ByteSource &src, uint8_t *buf, uint64_t *have, uint64_t *F,
                         uint8_t trailer[kTrailerSize]) {
    const uint64_t head = kHeaderSize + kLongNamePrefix; // within the smallest package
    if (!src.read(buf, head, 0))
        return ScanFailure::kRead;
    *have = head;
    const Kind kind = identify(buf);
    if (kind == kNotPackage)
        return ScanFailure::kNotPackage;
    uint64_t region_at = kHeaderSize;
    if (kind == kUI2) {
        const uint32_t L = load16(buf + kHeaderSize);
        if (L == 0 || L > kMaxLongNameField)
            return ScanFailure::kLongName;
        region_at += kLongNamePrefix + L;
    }
    const NamePlace name = stored_name_place(kind, buf);
    if (name.length == 0)
        return ScanFailure::kStreamLayout;
    const uint64_t need = region_at + kEntrySize + name.length + 2;
    if (!src.read(buf + head, need - head, head))
        return ScanFailure::kRead;
    *have = need;
    const StreamFrame frame = stream_frame(buf, region_at, name);
    if (frame.candidates != 1)
        return frame.candidates == 0 ? ScanFailure::kStreamLayout : ScanFailure::kStreamAmbiguous;
    *F = frame.image_end + kTrailerSize;
    store32(trailer + kTrailerImageSize, 0);
    store32(trailer + kTrailerImageChecksum, uint32_t(frame.key) << 16 | frame.step);
    return ScanFailure::kNone;
}

// One pass. writing is the route whose bytes go to the sink (kNone: choose
// from the header); *chosen receives the route that was written in the end.
// The sink is started on the first pass only. A stream (F 0 on entry) is
// read once, from its start, and S is 0.
// buf receives what is read; the bytes are unscrambled into work, which
// may be buf itself (not when the observer holds pieces).
ScanResult run_pass(ByteSource &src, uint64_t F, uint64_t S, ScanMode mode, RestoreSink *sink,
                    PackageObserver *observer, bool first_pass, Route writing, uint8_t *buf,
                    uint8_t *work, Route *chosen) {
    const bool restoring = mode == ScanMode::kRestore && sink;
    const bool stream = F == 0;
    ScanResult r;
    PackageLayout &l = r.layout;
    *chosen = Route::kNone;
    if (observer)
        observer->begin_pass();
    auto fail = [&](ScanFailure f) {
        r.failure = f;
        r.route = Route::kNone;
        return r;
    };
    uint8_t trailer[kTrailerSize];
    uint64_t have = 0; // bytes of the first piece already in buf
    if (stream) {
        const ScanFailure f = stream_start(src, buf, &have, &F, trailer);
        l.file_size = F;
        if (f != ScanFailure::kNone)
            return fail(f);
    }
    l.file_size = F;
    l.signature_size = S;
    if (F < kMinPackage + S)
        return fail(ScanFailure::kTooShort);
    const uint64_t end = F - S, t = end - kTrailerSize;
    l.trailer_at = t;
    // With a CPU to spare and more than one piece to read, the payload's
    // stage runs on a thread of its own (when the sizes let it restore).
    const bool pipe = end > kBuffer && thread_budget() >= 2;
    if (observer)
        observer->sized(end);
    uint64_t len = end < kBuffer ? end : kBuffer;
    if (!src.read(buf + have, len - have, have))
        return fail(ScanFailure::kRead);
    // An observer that cannot refuse is shown the first piece once it is
    // known whether the payload thread runs (nothing has changed buf yet).
    const bool quiet = observer && !observer->may_refuse();
    if (observer && !quiet && !observer->content(buf, len))
        return fail(ScanFailure::kChanged);

    l.kind = identify(buf);
    if (l.kind == kNotPackage)
        return fail(ScanFailure::kNotPackage);
    uint64_t long_block = 0;
    if (l.kind == kUI2) {
        l.long_name_length = load16(buf + kHeaderSize);
        if (l.long_name_length == 0 || l.long_name_length > kMaxLongNameField ||
            kMinPackage + l.long_name_length + kLongNamePrefix + S > F)
            return fail(ScanFailure::kLongName);
        long_block = l.long_name_length + kLongNamePrefix;
    }
    l.stored_flag = load16(buf + kStoredFlagAt);
    l.packing_time = load32(buf + kPackingTimeAt);
    // F >= 125 + B + S: the region holds at least the entry record, and the
    // first read holds the record and everything before it.
    l.region_at = kHeaderSize + long_block;
    // A stream's frame gave the key and step; its trailer is checked on
    // arrival.
    if (!stream) {
        if (end <= len)
            std::memcpy(trailer, buf + t, kTrailerSize);
        else if (!src.read(trailer, kTrailerSize, t))
            return fail(ScanFailure::kRead);
    }
    l.image_size = load32(trailer + kTrailerImageSize);
    l.image_checksum = load32(trailer + kTrailerImageChecksum);
    const uint16_t key = scramble_key(l.image_checksum), step = scramble_step(l.image_checksum);
    const uint64_t region_length = t - l.region_at;
    uint8_t entry[kEntrySize];
    scramble_range(entry, buf + l.region_at, region_length, key, step, 0, kEntrySize);
    l.name_length = load16(entry + kEntryNameLength);
    l.payload_checksum = load32(entry + kEntryPayloadChecksum);
    l.data_checksum = load32(entry + kEntryDataChecksum);
    l.payload_size = load32(entry + kEntryPayloadSize);
    l.data_size = load32(entry + kEntryDataSize);
    l.payload_at = l.region_at + kEntrySize + l.name_length;
    l.payload_length = l.payload_at < t ? t - l.payload_at : 0;
    const NamePlace name = stored_name_place(l.kind, buf);
    l.name = buf + name.at;
    l.name_bytes = name.length;
    const bool names_agree = name.length == l.name_length;

    // Names and sizes that no route can mend. The reader stops here; an
    // inspection goes on to tell whether the image checksum holds.
    const bool payload_fits = l.payload_length > 0 && l.payload_length == l.payload_size;
    const bool size_fits = l.data_size != 0 && l.data_size <= kMaxContent;
    const bool sizes_hold = payload_fits && size_fits;
    if (restoring && !names_agree)
        return fail(ScanFailure::kStoredName);
    if (restoring && !sizes_hold)
        return fail(payload_fits ? ScanFailure::kDataSize : ScanFailure::kPayloadSize);
    const bool stored_fits = l.payload_length == l.data_size;
    if (!restoring || !sizes_hold)
        writing = Route::kNone;
    else if (writing == Route::kNone)
        writing = l.stored_flag == 1 && stored_fits ? Route::kStored : Route::kInflated;
    if (sink && first_pass && !sink->start(l))
        return fail(ScanFailure::kSink);
    l.name = nullptr;

    PayloadStage stage(l, sizes_hold, restoring, sink, writing);
    if (!stage.ready())
        return fail(ScanFailure::kNoMemory);
    // On its own thread the stage takes the pieces unscrambled into its
    // ring; here, on buf or work. No thread to be had: here.
    PayloadThread thread(stage);
    const bool piped = pipe && sizes_hold && thread.start();
    // Beside the payload thread such an observer sees each piece once it is
    // handed on (it was read into buf and stays there), so that the thread
    // does not wait for it.
    const bool after = quiet && piped;
    if (quiet && !after)
        observer->content(buf, len);
    // A failure of this side after pieces were handed: the stage's own
    // failure comes first, as it would have on one thread, since it was
    // met on an earlier piece.
    auto stop = [&](ScanFailure f) {
        if (piped) {
            const ScanFailure earlier = thread.drain();
            if (earlier != ScanFailure::kNone)
                return fail(earlier);
        }
        return fail(f);
    };
    Fold image, payload;
    uint8_t image_head[4], payload_head[4] = {0, 0, 0, 0}, seen_trailer[kTrailerSize];
    std::memcpy(image_head, buf, 4);
    for (uint64_t pos = 0;;) {
        const uint64_t stop_at = pos + len;
        uint8_t *const out = piped ? thread.slot() : work;
        // One pass over the image bytes: the region is unscrambled into out
        // (buf itself, or a copy where buf must stay as read) and folded as
        // it goes, into the image fold up to the payload and into the payload
        // fold from there (the image checksum takes both). The rest is copied
        // where out is not buf; the trailer is kept to compare.
        const uint64_t a = pos > l.region_at ? pos : l.region_at, b = stop_at < t ? stop_at : t;
        const uint64_t pa = pos > l.payload_at ? pos : l.payload_at;
        if (out != buf) {
            if (a < b) {
                std::memcpy(out, buf, a - pos);
                std::memcpy(out + (b - pos), buf + (b - pos), stop_at - b);
            } else {
                std::memcpy(out, buf, len);
            }
        }
        if (pos < l.region_at)
            fold(image, out, (b < l.region_at ? b : l.region_at) - pos, pos);
        if (const uint64_t ib = b < l.payload_at ? b : l.payload_at; a < ib)
            scramble_fold(out + (a - pos), buf + (a - pos), region_length, key, step,
                          a - l.region_at, ib - l.region_at, image, a);
        if (pa < b)
            scramble_fold(out + (pa - pos), buf + (pa - pos), region_length, key, step,
                          pa - l.region_at, b - l.region_at, payload, pa);
        for (uint64_t q = pos > t ? pos : t; q < stop_at; ++q)
            seen_trailer[q - t] = out[q - pos];
        if (pa < b) {
            keep_head(payload_head, out + (pa - pos), b - pa, pa - l.payload_at);
            if (piped) {
                thread.hand(pa - pos, b - pa, pa == l.payload_at, b == t);
            } else if (const ScanFailure f =
                           stage.take(out + (pa - pos), b - pa, pa == l.payload_at, b == t);
                       f != ScanFailure::kNone) {
                return fail(f);
            }
        }
        if (after)
            observer->content(buf, len);
        pos = stop_at;
        if (pos == end)
            break;
        if (piped && thread.failure() != ScanFailure::kNone)
            return stop(ScanFailure::kNone);
        len = end - pos < kBuffer ? end - pos : kBuffer;
        if (observer)
            observer->settle();
        if (!src.read(buf, len, pos))
            return stop(ScanFailure::kRead);
        if (observer && !after && !observer->content(buf, len))
            return stop(ScanFailure::kChanged);
    }
    if (piped) {
        if (observer)
            observer->all_shown();
        if (const ScanFailure f = thread.drain(); f != ScanFailure::kNone)
            return fail(f);
    }
    stage.finish();
    if (stream) {
        // The image checksum, whose halves are the key and step, is what
        // the frame found; image_size is covered by no check.
        if (std::memcmp(seen_trailer + kTrailerImageChecksum, trailer + kTrailerImageChecksum, 4) !=
            0)
            return fail(ScanFailure::kImageChecksum);
        l.image_size = load32(seen_trailer + kTrailerImageSize);
    } else if (std::memcmp(seen_trailer, trailer, kTrailerSize) != 0) {
        return fail(ScanFailure::kChanged);
    }

    image.merge(payload);
    r.image_ok = checksum_of_fold(image, image_head, 0, t) == l.image_checksum;
    const uint32_t payload_sum =
        l.payload_length > 0 ? checksum_of_fold(payload, payload_head, l.payload_at, t) : 0;
    r.payload_ok = payload_fits && payload_sum == l.payload_checksum;
    if (!r.image_ok)
        return fail(ScanFailure::kImageChecksum);
    if (!names_agree)
        return fail(ScanFailure::kStoredName);
    if (!payload_fits)
        return fail(ScanFailure::kPayloadSize);
    if (!r.payload_ok)
        return fail(ScanFailure::kPayloadChecksum);
    if (!size_fits)
        return fail(ScanFailure::kDataSize);
    if (stage.inflated_may() && stage.content_checksum() == l.data_checksum)
        r.route = Route::kInflated;
    else if (stage.stored_may() && payload_sum == l.data_checksum)
        r.route = Route::kStored;
    else
        return fail(stage.inflated_may() ? ScanFailure::kContentChecksum : ScanFailure::kContent);
    *chosen = stage.writing();
    return r;
}

} // namespace

bool same_layout(const PackageLayout &a, const PackageLayout &b) {
    return a.kind == b.kind && a.file_size == b.file_size && a.signature_size == b.signature_size &&
           a.trailer_at == b.trailer_at && a.region_at == b.region_at &&
           a.payload_at == b.payload_at && a.payload_length == b.payload_length &&
           a.stored_flag == b.stored_flag && a.packing_time == b.packing_time &&
           a.long_name_length == b.long_name_length && a.name_length == b.name_length &&
           a.payload_checksum == b.payload_checksum && a.data_checksum == b.data_checksum &&
           a.payload_size == b.payload_size && a.data_size == b.data_size &&
           a.image_size == b.image_size && a.image_checksum == b.image_checksum &&
           a.name_bytes == b.name_bytes;
}

namespace {

ScanResult scan(ByteSource &src, uint64_t file_size, uint64_t signature_size, ScanMode mode,
                RestoreSink *sink, PackageObserver *observer, Route route) {
    ScanResult r;
    const bool stream = file_size == 0;
    const uint64_t end = file_size - (signature_size < file_size ? signature_size : file_size);
    // As much of the file as one read takes, and never less than the
    // smallest package; a stream's length is known only after its start.
    const uint64_t buffer = stream              ? kBuffer
                            : end < kMinPackage ? kMinPackage
                            : end < kBuffer     ? end
                                                : kBuffer;
    Block buf(buffer);
    // An observer that holds pieces reads buf while the scan works on a
    // copy; it is settled before buf is used again or released.
    const bool held = observer && observer->holds_pieces();
    Block copy = held ? Block(buffer) : Block();
    if (!buf || (held && !copy)) {
        r.failure = ScanFailure::kNoMemory;
        return r;
    }
    uint8_t *const work = held ? copy.get() : buf.get();
    Route written = Route::kNone;
    r = run_pass(src, file_size, signature_size, mode, sink, observer, true, route, buf.get(), work,
                 &written);
    if (observer)
        observer->settle();
    if (r.failure == ScanFailure::kNone && mode == ScanMode::kRestore && sink &&
        written != r.route) {
        // The route that holds is not the one written: write it from the
        // start. Every check runs again on what this pass reads, and it must
        // find the same package and come to the same route (the sink keeps
        // the output that the first pass chose by the stored name).
        const ScanResult first = r;
        const Route want = r.route;
        if (stream || !sink->restart()) {
            r.failure = stream ? ScanFailure::kOnePass : ScanFailure::kSink;
            r.route = Route::kNone;
            return r;
        }
        r = run_pass(src, file_size, signature_size, mode, sink, observer, false, want, buf.get(),
                     work, &written);
        if (observer)
            observer->settle();
        const bool same = same_layout(first.layout, r.layout);
        if (r.failure == ScanFailure::kNone && (!same || r.route != want || written != want)) {
            r.failure = ScanFailure::kChanged;
            r.route = Route::kNone;
        }
    }
    if (r.failure == ScanFailure::kNone && observer && !observer->approve()) {
        r.failure = ScanFailure::kObserver;
        r.route = Route::kNone;
    }
    return r;
}

} // namespace

bool StreamSource::read(uint8_t *out, uint64_t n, uint64_t pos) {
    if (pos != pos_ || failed_)
        return false;
    const int64_t got = read_some(out, n);
    return got == int64_t(n);
}

int64_t StreamSource::read_some(uint8_t *out, uint64_t n) {
    if (ended_ || n == 0)
        return 0;
    const int64_t got = sys::read_stream(fd_, out, n, &ended_);
    if (got < 0) {
        failed_ = true;
        error_ = errno;
        return -1;
    }
    pos_ += uint64_t(got);
    return got;
}

ScanResult scan_package(int fd, uint64_t file_size, uint64_t signature_size, ScanMode mode,
                        RestoreSink *sink, PackageObserver *observer, Route route) {
    if (file_size == 0) {
        ScanResult r;
        r.failure = ScanFailure::kTooShort;
        return r;
    }
    FileSource src(fd);
    return scan(src, file_size, signature_size, mode, sink, observer, route);
}

ScanResult scan_stream(ByteSource &source, ScanMode mode, RestoreSink *sink,
                       PackageObserver *observer) {
    return scan(source, 0, 0, mode, sink, observer, Route::kNone);
}

} // namespace uipack::package
