// One pass over a package file through a buffer of bounded size: the bytes
// are read from start to end, unscrambled as they go by (the keystream
// depends only on the position), folded into the image, payload and content
// checksums, and the payload is run through both restore routes at once:
// inflated as a zlib stream and taken as stored. What the reader restores,
// what `uipack info` reports and what a signature sees all come from here.
//
// The verdict is the one that a reader holding the whole package and the
// whole content in memory gives:
//   - the inflated route holds when a one-shot inflate of the payload into
//     data_size bytes of room ends the stream exactly there and the content
//     checksum holds;
//   - otherwise the stored route holds when the payload is data_size bytes
//     long, its checksum is data_checksum, and either the one-shot inflate
//     called it no zlib stream (Z_DATA_ERROR) or stored_flag is 1 (a stored
//     payload that happens to look like a zlib stream, a compressed image
//     say, is still stored content).
// Inflating window by window with the total room capped at data_size gives
// the same zlib result as the one-shot call: inflate's decoding does not
// depend on how its output is cut, and with a 15-bit window it keeps every
// distance the one-shot call can reach.
#pragma once

#include "package/format.h"

#include <cstdint>

namespace uipack::package {

// The file is read in pieces of this many bytes (the last one shorter),
// from offset 0 and always cut at the same offsets.
constexpr uint64_t kPiece = 1u << 20;

// Sees every byte of the signed content (the first F - S bytes of the
// file, as they are on disk) in order, once per pass, and has the last word
// before the restored file is committed. All hooks are optional.
class PackageObserver {
  public:
    // Called before the first byte of every pass; a second pass, when there
    // is one, shows the same bytes again from the start.
    virtual void begin_pass() {}
    // The length of the signed content (F - S), once it is known: before the
    // first byte for a file, after the start of a stream.
    virtual void sized(uint64_t bytes) { (void)bytes; }
    // The next piece of the file, as soon as it is read and before any of
    // its bytes is used. false stops the pass (ScanFailure::kChanged).
    virtual bool content(const uint8_t *data, uint64_t n) {
        (void)data;
        (void)n;
        return true;
    }
    // false for an observer whose content() never refuses: beside a payload
    // thread it is shown each piece once the scan has handed it on (in
    // order, before the next read, the bytes still as read), so that the
    // thread need not wait for it; it may miss pieces of a pass that fails.
    virtual bool may_refuse() const { return true; }
    // true for an observer that goes on reading a piece after content()
    // returns (on a thread of its own), until settle(). The scan then reads
    // the file into a buffer that it only reads itself, works on a copy,
    // and calls settle() before the buffer is read into again or released.
    virtual bool holds_pieces() const { return false; }
    // Returns once the observer is done with every piece it was given.
    virtual void settle() {}
    // Called on a pass whose payload is restored on a thread of its own,
    // once its last byte has been shown and while that thread still works
    // on the last pieces: the observer may do the work of its verdict now,
    // in that time, instead of in approve(). Every check of the pass is still
    // to come, and approve() still has the last word.
    virtual void all_shown() {}
    // Called once every check of the last pass holds, before the commit.
    // false refuses the package.
    virtual bool approve() { return true; }

  protected:
    ~PackageObserver() = default;
};

enum class Route { kNone, kInflated, kStored };

// The fields of a package as they are read, and where it stands in them.
struct PackageLayout {
    Kind kind = kNotPackage;
    uint64_t file_size = 0;      // F
    uint64_t signature_size = 0; // S
    uint64_t trailer_at = 0;     // t = F - S - 8, the end of the image
    uint64_t region_at = 0;      // 96 + B
    uint64_t payload_at = 0;     // 117 + B + name_length
    uint64_t payload_length = 0; // t - payload_at, 0 when the payload is missing
    uint16_t stored_flag = 0;
    uint32_t packing_time = 0;
    uint32_t long_name_length = 0; // L for "UI.2"
    // Entry record.
    uint16_t name_length = 0;
    uint32_t payload_checksum = 0, data_checksum = 0, payload_size = 0, data_size = 0;
    // Package trailer.
    uint32_t image_size = 0, image_checksum = 0;
    // The stored name (stored_name_place): the text of short_name ("UI.1")
    // or the long name (L bytes). Valid only during RestoreSink::start.
    const uint8_t *name = nullptr;
    uint32_t name_bytes = 0;
};

// Takes the restored content. All hooks are optional.
class RestoreSink {
  public:
    // Called once the entry record is read (when restoring, only if its
    // sizes are consistent), before any content byte; false stops the scan.
    virtual bool start(const PackageLayout &layout) {
        (void)layout;
        return true;
    }
    // The next n bytes of the content of the route being written.
    virtual bool write(const uint8_t *data, uint64_t n) {
        (void)data;
        (void)n;
        return true;
    }
    // The content is written again from its first byte (second pass).
    virtual bool restart() { return true; }

  protected:
    ~RestoreSink() = default;
};

// Where a scan stopped, in the order of the checks.
enum class ScanFailure {
    kNone,
    kRead,            // the file could not be read to its end
    kTooShort,        // shorter than header, entry record, trailer and S
    kNotPackage,      // no banner or version tag
    kLongName,        // long-name length 0, above 32767 or beyond the file
    kImageChecksum,   // image checksum mismatch
    kStoredName,      // the entry record's name_length is not the stored name's
    kPayloadSize,     // payload missing or not payload_size bytes
    kPayloadChecksum, // payload checksum mismatch
    kDataSize,        // data_size 0 or above the largest content
    kContent,         // the payload restores to no content of data_size bytes
    kContentChecksum, // inflated to data_size bytes, content checksum mismatch
    kSink,            // the sink refused or failed to write
    kObserver,        // the observer refused
    kChanged,         // the file changed between the passes, or under the reading
    kNoMemory,
    // A stream only: its entry record unscrambles to no layout, or to more
    // than one (stream_frame); the route that holds was known only at its
    // end, and a stream cannot be read a second time.
    kStreamLayout,
    kStreamAmbiguous,
    kOnePass,
};

struct ScanResult {
    ScanFailure failure = ScanFailure::kNone;
    Route route = Route::kNone;
    PackageLayout layout;
    bool image_ok = false;   // the image checksum holds
    bool payload_ok = false; // payload length and checksum hold
};

enum class ScanMode {
    // Content goes to the sink. The scan stops at the first failure that no
    // later byte can mend, and writes only what may turn out to be the
    // content.
    kRestore,
    // Nothing is written (the sink sees only start) and every check runs to
    // the end of the file, for a report of each.
    kInspect,
};

// Whether two scans found the same fields (everything but the name bytes).
bool same_layout(const PackageLayout &a, const PackageLayout &b);

// Where a scan reads a package from: a file read with pread, or a stream
// read once from its start.
class ByteSource {
  public:
    // Exactly n bytes of the package from offset pos into out; false on a
    // read error or an early end.
    virtual bool read(uint8_t *out, uint64_t n, uint64_t pos) = 0;

  protected:
    ~ByteSource() = default;
};

// A descriptor read once, in order, with read(): a pipe, a socket, a
// terminal or a file at its current position. Knows whether it ended early
// or failed.
class StreamSource final : public ByteSource {
  public:
    explicit StreamSource(int fd) : fd_(fd) {}
    // pos must be where the last read ended.
    bool read(uint8_t *out, uint64_t n, uint64_t pos) override;
    // Up to n bytes, fewer only at the end of the stream; -1 on a read error.
    int64_t read_some(uint8_t *out, uint64_t n);
    uint64_t position() const { return pos_; }
    bool ended() const { return ended_; }
    bool failed() const { return failed_; }
    int fd() const { return fd_; }
    int error() const { return error_; }

  private:
    int fd_;
    uint64_t pos_ = 0;
    bool ended_ = false, failed_ = false;
    int error_ = 0;
};

// Scans the package on descriptor fd, file_size bytes long, whose last
// signature_size bytes are an attached signature; it reads with pread from
// offset 0 up to the signature and leaves the file position alone. sink and
// observer may be null. When restoring and the route that holds is decided
// only at the end of the file and was not the route written, a second pass
// reads the file again from the start and rewrites the content after
// sink->restart(); it must come to the same route. route, when not kNone,
// is the route an earlier scan of the same file found: it is written from
// the first byte, and no second pass is made.
ScanResult scan_package(int fd, uint64_t file_size, uint64_t signature_size, ScanMode mode,
                        RestoreSink *sink, PackageObserver *observer, Route route = Route::kNone);

// Scans the package that source yields from its first byte, read once and in
// order: a stream, whose length is not known beforehand. The scramble key
// and the package's length come from the start of the scrambled region
// (stream_frame), and the package trailer, when it arrives, must carry that
// key; nothing behind the trailer is read. layout.file_size is then the
// package's length. The checks and the verdict are scan_package's; a
// package that would need a second pass fails with kOnePass.
ScanResult scan_stream(ByteSource &source, ScanMode mode, RestoreSink *sink,
                       PackageObserver *observer);

} // namespace uipack::package
