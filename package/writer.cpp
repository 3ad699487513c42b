// The package writer: one file in, one UI package out.
#include "package/writer.h"

#include "package/deflate_blocks.h"
#include "package/format.h"
#include "system/descriptor.h"
#include "system/replace.h"

#include <uipack/package.h>
#include <uipack/system.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

extern "C" {
// Statically initialised, so it exists before the first conversion.
pthread_mutex_t mTimeLock = PTHREAD_MUTEX_INITIALIZER;
}

namespace uipack::package {

using sys::Block;
using sys::InputFile;
using sys::read_exactly_at;
using sys::write_exactly_at;

namespace {

constexpr uint32_t kNameBuffer = 300; // room for QzkGetFileName

// Fills the 96-byte header: banner, version tag, reserved words, the packing
// time, and for "UI.1" the name. stored_flag starts at 0. false when the
// time cannot be had.
bool build_header(uint8_t *h, Kind kind, const char *name, uint32_t name_length) {
    time_t now = time(nullptr);
    if (now == time_t(-1))
        return false;
    struct tm local;
    pthread_mutex_lock(&mTimeLock);
    bool converted = localtime_r(&now, &local) != nullptr;
    uint32_t when = converted ? packing_time(local.tm_min, local.tm_hour, local.tm_mday,
                                             local.tm_mon, local.tm_year, local.tm_wday)
                              : 0;
    pthread_mutex_unlock(&mTimeLock);
    if (!converted)
        return false;

    std::memset(h, 0, kHeaderSize);
    std::memcpy(h, kBanner, kBannerLength); // zero bytes follow up to 79
    std::memcpy(h + kVersionAt, kind == kUI1 ? "UI.1" : "UI.2", 4);
    store16(h + kReservedAAt, 3);
    store16(h + kStoredFlagAt, 0);
    store16(h + kReservedBAt, 1);
    store32(h + kPackingTimeAt, when);
    store16(h + kReservedCAt, 1);
    if (kind == kUI1)
        std::memcpy(h + kShortNameAt, name, name_length); // <= 23, so byte 79 stays 0
    return true;
}

// Where the parts of a package go, from the source's name.
struct Layout {
    char name[kNameBuffer];
    uint32_t name_length = 0;
    Kind kind = kUI1;
    uint32_t region_at = 0;  // start of the scrambled region (the entry record)
    uint32_t payload_at = 0; // start of the payload
};

// The name's checks of the writer; false for an unusable name.
bool plan_layout(const char *source_path, Layout &l) {
    const int32_t n = QzkGetFileName(source_path, l.name, kNameBuffer);
    if (n <= 0 || uint32_t(n) > kMaxName) // 0: the path ends with '/'
        return false;
    l.name_length = uint32_t(n);
    l.kind = l.name_length <= kMaxShortName ? kUI1 : kUI2;
    const uint32_t long_block = l.kind == kUI2 ? l.name_length + kLongNamePrefix : 0;
    l.region_at = kHeaderSize + long_block;
    l.payload_at = l.region_at + kEntrySize + l.name_length;
    return true;
}

// The writer's checks of an open source, in their order: opened, not too
// large, a usable name, not empty. The content size, or 0 when the source
// cannot be packed.
int32_t check_source(const InputFile &source, const char *source_path, Layout &l) {
    if (!source)
        return 0;
    const int64_t size = sys::file_size(source.fd());
    if (size > int64_t(kMaxContent) || !plan_layout(source_path, l) || size <= 0)
        return 0;
    return int32_t(size);
}

// What the payload turned out to be.
struct PayloadFacts {
    bool stored = false;
    uint32_t size = 0;      // P
    uint32_t data_size = 0; // the content size
    uint32_t data_checksum = 0;
    Fold fold;            // the payload under its image positions
    uint8_t head[4] = {}; // its first min(4, P) bytes
};

// Completes the payload_at bytes in front of the payload (header already
// built by build_header) and the trailer; the image checksum, which keys
// the scrambling.
uint32_t finish_fields(uint8_t *prefix, const Layout &l, const PayloadFacts &p,
                       uint8_t trailer[kTrailerSize]) {
    store16(prefix + kStoredFlagAt, p.stored ? 1 : 0);
    const uint32_t T = l.payload_at + p.size;
    const uint32_t payload_checksum = checksum_of_fold(p.fold, p.head, l.payload_at, T);
    if (l.kind == kUI2) {
        store16(prefix + kHeaderSize, l.name_length);
        std::memcpy(prefix + kHeaderSize + kLongNamePrefix, l.name, l.name_length);
    }
    uint8_t *entry = prefix + l.region_at;
    std::memset(entry, 0, kEntrySize);
    std::memcpy(entry, "QZC", 3);
    store16(entry + kEntryNameLength, l.name_length);
    store32(entry + kEntryPayloadChecksum, payload_checksum);
    store32(entry + kEntryDataChecksum, p.stored ? payload_checksum : p.data_checksum);
    store32(entry + kEntryPayloadSize, p.size);
    store32(entry + kEntryDataSize, p.data_size);
    std::memcpy(entry + kEntrySize, l.name, l.name_length);

    // The image checksum covers everything before T; the payload is folded
    // already.
    Fold image_fold;
    fold(image_fold, prefix, l.payload_at, 0);
    image_fold.merge(p.fold);
    const uint32_t image_checksum = checksum_of_fold(image_fold, prefix, 0, T);
    store32(trailer + kTrailerImageSize, T);
    store32(trailer + kTrailerImageChecksum, image_checksum);
    return image_checksum;
}

} // namespace

bool build_package(const char *source_path, Block &image_out, uint64_t *size_out,
                   sys::FileId *input) {
    if (!source_path)
        return false;
    InputFile source(source_path);
    Layout l;
    const int32_t size = check_source(source, source_path, l);
    if (size == 0)
        return false;
    Block content{uint32_t(size)};
    if (!content || !source.read_exactly(content.get(), int32_t(size)))
        return false;
    // The package path may be the source itself: replaced, the source has
    // been read whole already; written in place or through, it is refused.
    *input = sys::file_id(source.fd());
    source.close();

    uint32_t capacity = uint32_t(size) + kPayloadRoom;
    // At most 96 + 257 + 21 + 255 + 0x3FFFFFFF + 1024 + 8 bytes: fits in 32 bits.
    Block image(uint64_t(l.payload_at) + capacity + kTrailerSize);
    if (!image)
        return false;
    uint8_t *im = image.get();
    if (!build_header(im, l.kind, l.name, l.name_length))
        return false;

    PayloadFacts p;
    p.size = capacity;
    p.data_size = uint32_t(size);
    int rc = QZCompressLZ77(im + l.payload_at, &p.size, content.get(), uint32_t(size));
    if (rc == Z_BUF_ERROR) { // the stream does not fit: store the content unchanged
        std::memcpy(im + l.payload_at, content.get(), uint32_t(size));
        p.size = uint32_t(size);
        p.stored = true;
    } else if (rc != Z_OK) {
        return false;
    }
    fold(p.fold, im + l.payload_at, p.size, l.payload_at);
    std::memcpy(p.head, im + l.payload_at, p.size < 4 ? p.size : 4);
    if (!p.stored)
        p.data_checksum = checksum(content.get(), uint32_t(size));
    content.release();

    const uint32_t T = l.payload_at + p.size;
    const uint32_t image_checksum = finish_fields(im, l, p, im + T);
    scramble(im + l.region_at, T - l.region_at, scramble_key(image_checksum),
             scramble_step(image_checksum));
    *size_out = uint64_t(T) + kTrailerSize;
    image_out = static_cast<Block &&>(image);
    return true;
}

namespace {

constexpr uint32_t kPiece = 1u << 20; // the unit of the writer's own reads and writes

// The payload as it goes into the new file behind the space left for the
// header: counted, folded and refused once it outgrows its room.
class PayloadSink final : public StreamSink {
  public:
    PayloadSink(sys::FileReplacer &out, uint32_t at, uint64_t room, PayloadFacts &p)
        : out_(out), at_(at), room_(room), p_(p) {
        p_.fold = Fold();
        p_.size = 0;
    }
    bool put(const uint8_t *data, uint32_t n) override {
        if (p_.size + uint64_t(n) > room_) {
            too_large_ = true;
            return false;
        }
        for (uint32_t i = 0; p_.size + i < 4 && i < n; ++i)
            p_.head[p_.size + i] = data[i];
        fold(p_.fold, data, n, uint64_t(at_) + p_.size);
        if (!out_.write_all(data, n))
            return false;
        p_.size += n;
        return true;
    }
    bool too_large() const { return too_large_; }

  private:
    sys::FileReplacer &out_;
    const uint32_t at_;
    const uint64_t room_;
    PayloadFacts &p_;
    bool too_large_ = false;
};

// What tells a source that changed from one that did not.
bool same_source(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The stored payload: the source read a second time, which must give the
// bytes of the first read.
bool write_stored(const InputFile &source, uint32_t size, const SourceSums &first,
                  sys::FileReplacer &out, uint32_t payload_at, PayloadFacts &p) {
    if (ftruncate(out.fd(), off_t(payload_at)) != 0 ||
        lseek(out.fd(), off_t(payload_at), SEEK_SET) != off_t(payload_at))
        return false;
    Block piece(kPiece);
    if (!piece)
        return false;
    PayloadSink sink(out, payload_at, size, p);
    SourceSums again;
    for (uint32_t at = 0; at < size;) {
        const uint32_t n = size - at < kPiece ? size - at : kPiece;
        if (!source.read_at(piece.get(), n, at))
            return false;
        add_to_sums(again, piece.get(), n, at);
        if (!sink.put(piece.get(), n))
            return false;
        at += n;
    }
    p.stored = true;
    if (again == first)
        return true;
    errno = EAGAIN; // the source changed between the reads
    return false;
}

// Settles the observer of the written bytes when it goes out of scope:
// declared after the buffers it may be reading, it is done with them before
// they are released, on every path.
class Settled {
  public:
    explicit Settled(PackageBytes *seen) : seen_(seen) {}
    Settled(const Settled &) = delete;
    Settled &operator=(const Settled &) = delete;
    ~Settled() {
        if (seen_)
            seen_->settle();
    }

  private:
    PackageBytes *seen_;
};

// The payload's bytes [at, at + n) of the new file, read into piece,
// scrambled and written back; the keystream at any position follows from
// the key, the step and the region's length alone.
bool scramble_piece(int fd, uint8_t *piece, uint32_t at, uint32_t n, const Layout &l,
                    uint64_t region, uint16_t key, uint16_t step) {
    const uint64_t from = uint64_t(l.payload_at - l.region_at) + at;
    if (!read_exactly_at(fd, piece, n, l.payload_at + at))
        return false;
    scramble_range(piece, piece, region, key, step, from, from + n);
    return write_exactly_at(fd, piece, n, l.payload_at + at);
}

// Scrambles the payload's pieces in the new file on several threads at
// once: each worker takes the next piece not yet taken.
class PieceScrambler {
  public:
    static constexpr uint32_t kUnit = 256u << 10; // small enough to share out evenly

    PieceScrambler(int fd, const Layout &l, uint32_t payload_size, uint64_t region, uint16_t key,
                   uint16_t step)
        : fd_(fd), l_(l), payload_size_(payload_size), region_(region), key_(key), step_(step) {}

    // Scrambles the whole payload on threads threads (1: on the caller's
    // thread alone); false when a piece could not be read or written back.
    bool run(unsigned threads) {
        const uint32_t units = (payload_size_ + kUnit - 1) / kUnit;
        threads = threads > units ? units : threads;
        threads = threads > kMaxDeflateThreads ? kMaxDeflateThreads : threads < 1 ? 1 : threads;
        Block buffers(uint64_t(threads) * kUnit);
        if (!buffers)
            return false;
        Worker workers[kMaxDeflateThreads];
        pthread_t ids[kMaxDeflateThreads];
        unsigned started = 0;
        for (unsigned i = 0; i < threads; ++i)
            workers[i] = Worker{this, buffers.get() + uint64_t(i) * kUnit};
        for (; started + 1 < threads; ++started)
            if (pthread_create(&ids[started], nullptr, &PieceScrambler::work,
                               &workers[started + 1]) != 0)
                break;
        work(&workers[0]);
        for (unsigned i = 0; i < started; ++i)
            pthread_join(ids[i], nullptr);
        if (failed_ == 0)
            return true;
        errno = failed_; // the first failure, from whichever thread had it
        return false;
    }

  private:
    struct Worker {
        PieceScrambler *job;
        uint8_t *piece;
    };

    static void *work(void *arg) {
        const Worker &w = *static_cast<Worker *>(arg);
        PieceScrambler &j = *w.job;
        for (;;) {
            const uint64_t at = uint64_t(__atomic_fetch_add(&j.next_, 1, __ATOMIC_RELAXED)) * kUnit;
            if (at >= j.payload_size_ || __atomic_load_n(&j.failed_, __ATOMIC_RELAXED) != 0)
                return nullptr;
            const uint32_t n =
                j.payload_size_ - at < kUnit ? uint32_t(j.payload_size_ - at) : kUnit;
            if (!scramble_piece(j.fd_, w.piece, uint32_t(at), n, j.l_, j.region_, j.key_,
                                j.step_)) {
                int expected = 0;
                __atomic_compare_exchange_n(&j.failed_, &expected, errno != 0 ? errno : EIO, false,
                                            __ATOMIC_RELAXED, __ATOMIC_RELAXED);
                return nullptr;
            }
        }
    }

    const int fd_;
    const Layout &l_;
    const uint32_t payload_size_;
    const uint64_t region_;
    const uint16_t key_, step_;
    uint32_t next_ = 0; // the next unit to take
    int failed_ = 0;    // errno of the first piece that failed
};

// Scrambles the payload in file order for seen: two piece buffers take
// turns, so that seen may read one while the next is worked on.
bool scramble_in_order(int fd, const Layout &l, uint32_t payload_size, uint64_t region,
                       uint16_t key, uint16_t step, PackageBytes *seen) {
    Block pieces(2 * kPiece);
    Settled settled(seen);
    if (!pieces)
        return false;
    for (uint32_t at = 0, turn = 0; at < payload_size; turn ^= 1) {
        uint8_t *const piece = pieces.get() + turn * kPiece;
        const uint32_t n = payload_size - at < kPiece ? payload_size - at : kPiece;
        if (!scramble_piece(fd, piece, at, n, l, region, key, step))
            return false;
        seen->bytes(piece, n);
        at += n;
    }
    return true;
}

// Scrambles the image in the new file in place, now that its checksum is
// known, and writes the trailer; seen gets every byte as it is written.
// Without an observer the payload is shared out among threads threads; an
// observer takes the bytes in file order.
bool scramble_in_place(sys::FileReplacer &out, uint8_t *prefix, const Layout &l,
                       uint32_t payload_size, uint32_t image_checksum,
                       const uint8_t trailer[kTrailerSize], PackageBytes *seen, unsigned threads) {
    const uint16_t key = scramble_key(image_checksum), step = scramble_step(image_checksum);
    const uint32_t T = l.payload_at + payload_size;
    const uint64_t region = T - l.region_at;
    scramble_range(prefix + l.region_at, prefix + l.region_at, region, key, step, 0,
                   l.payload_at - l.region_at);
    if (!write_exactly_at(out.fd(), prefix, l.payload_at, 0))
        return false;
    Settled settled(seen); // seen is done with prefix and trailer before they go
    if (seen)
        seen->bytes(prefix, l.payload_at);
    if (!(seen ? scramble_in_order(out.fd(), l, payload_size, region, key, step, seen)
               : PieceScrambler(out.fd(), l, payload_size, region, key, step).run(threads)))
        return false;
    if (lseek(out.fd(), off_t(T), SEEK_SET) != off_t(T) || !out.write_all(trailer, kTrailerSize))
        return false;
    if (seen)
        seen->bytes(trailer, kTrailerSize);
    return true;
}

// The whole package built in memory and written in one go, for a target
// that is written in place or through (a fifo, a device): such a target
// cannot be read back for the fields that come last, and where it is the
// source itself it is refused.
bool write_from_memory(const char *source_path, const char *package_path, sys::FileReplacer &out,
                       PackageBytes *seen, uint64_t appended) {
    Block image;
    Settled settled(seen);
    uint64_t size = 0;
    sys::FileId input;
    if (!build_package(source_path, image, &size, &input) ||
        !out.open(package_path, sys::Permissions::kKeep, 0, &input) ||
        !out.reserve(size + appended))
        return false;
    for (uint64_t at = 0; at < size;) {
        const uint64_t n = size - at < kPiece ? size - at : kPiece;
        if (seen)
            seen->bytes(image.get() + at, n);
        if (!out.write_all(image.get() + at, n))
            return false;
        at += n;
    }
    return true;
}

} // namespace

bool write_package(const char *source_path, const char *package_path, sys::FileReplacer &out,
                   PackageBytes *seen, uint64_t appended) {
    if (!source_path || !package_path)
        return false;
    InputFile source(source_path);
    Layout l;
    const int32_t size = check_source(source, source_path, l);
    struct stat before;
    if (size == 0 || fstat(source.fd(), &before) != 0)
        return false;
    // A replaced target is a new file, so the source (even the target
    // itself) keeps its bytes while it is read.
    const sys::FileId input = sys::file_id(source.fd());
    const sys::Method method = sys::FileReplacer::plan(package_path, &input);
    if (method == sys::Method::kNone)
        return false;
    if (method != sys::Method::kReplace) {
        source.close();
        return write_from_memory(source_path, package_path, out, seen, appended);
    }
    if (!out.open(package_path, sys::Permissions::kKeep, 0, &input, sys::Method::kReplace))
        return false;

    uint8_t prefix[kHeaderSize + kLongNamePrefix + kMaxName + kEntrySize + kMaxName];
    if (!build_header(prefix, l.kind, l.name, l.name_length))
        return false;
    std::memset(prefix + kHeaderSize, 0, l.payload_at - kHeaderSize);
    if (!out.write_all(prefix, l.payload_at)) // the real bytes come at the end
        return false;

    PayloadFacts p;
    p.data_size = uint32_t(size);
    SourceSums sums;
    PayloadSink sink(out, l.payload_at, uint64_t(size) + kPayloadRoom, p);
    const unsigned threads = deflate_threads(uint64_t(size));
    const DeflateResult r =
        deflate_file(source.fd(), uint64_t(size), Z_DEFAULT_COMPRESSION, threads, sink, sums);
    if (r == DeflateResult::kStopped && sink.too_large()) {
        if (!write_stored(source, uint32_t(size), sums, out, l.payload_at, p))
            return false;
    } else if (r != DeflateResult::kDone) {
        return false;
    }
    p.data_checksum = checksum_of_fold(sums.fold, sums.head, 0, uint64_t(size));
    struct stat after;
    if (fstat(source.fd(), &after) != 0)
        return false;
    if (!same_source(before, after)) {
        errno = EAGAIN;
        return false;
    }
    source.close();

    uint8_t trailer[kTrailerSize];
    const uint32_t image_checksum = finish_fields(prefix, l, p, trailer);
    return scramble_in_place(out, prefix, l, p.size, image_checksum, trailer, seen, threads);
}

int16_t pack_file(const char *source_path, const char *package_path) {
    sys::FileReplacer out;
    return write_package(source_path, package_path, out, nullptr) && out.commit() ? 1 : 0;
}

} // namespace uipack::package

extern "C" {

int16_t QzCompress(const char *source_path, const char *package_path) {
    return uipack::package::pack_file(source_path, package_path);
}

int16_t QzPackUI(const char *source_path, const char *package_path) {
    return uipack::package::pack_file(source_path, package_path);
}

} // extern "C"
