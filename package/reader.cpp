// The package reader: one UI package in, the file it carries out.
#include "package/reader.h"

#include "package/format.h"
#include "package/io.h"
#include "system/replace.h"

#include <uipack/package.h>
#include <uipack/system.h>

#include <zlib.h>

namespace uipack::package {
namespace {

constexpr uint32_t kWindow = 1u << 20; // inflated per step of the streaming restore

bool is_dot_name(const char *s, uint64_t n) {
    return (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.');
}

// The output path rule. The stored name is used as the last component when
// the output path is empty, ends with '/', or ends in "." or ".."; it must
// then be a plain file name. The bytes up to its first zero byte are what
// becomes the path, so that is the part that is checked. Returns the path in
// a new block, or an empty block on failure.
Block output_path_for(const char *output, const uint8_t *name, uint32_t name_length,
                      bool short_name) {
    const uint64_t olen = QzkStrlen(output);
    bool use_name = olen == 0 || output[olen - 1] == '/';
    bool add_slash = false;
    if (!use_name) {
        uint64_t last = olen; // the text after the last '/'
        while (last > 0 && output[last - 1] != '/')
            --last;
        add_slash = use_name = is_dot_name(output + last, olen - last);
    }
    if (!use_name) {
        Block path(olen + 1);
        if (path)
            std::memcpy(path.get(), output, olen + 1);
        return path;
    }
    if (short_name && name_length > kShortNameSize)
        return Block();
    uint64_t n = 0;
    while (n < name_length && name[n] != 0)
        ++n;
    const char *plain = reinterpret_cast<const char *>(name);
    if (n == 0 || is_dot_name(plain, n) || std::memchr(name, '/', n) != nullptr)
        return Block();
    const uint64_t name_at = olen + (add_slash ? 1 : 0);
    Block path(name_at + n + 1);
    if (!path)
        return path;
    char *p = reinterpret_cast<char *>(path.get());
    std::memcpy(p, output, olen);
    p[olen] = '/'; // overwritten by the name unless add_slash
    std::memcpy(p + name_at, name, n);
    p[name_at + n] = 0;
    return path;
}

enum class Restore { kDone, kNotThisWay, kWriteFailed };

// The fast path for a payload that is a zlib stream: inflate it window by
// window straight into the new file, folding the content checksum on the way
// and handing each window to the disk while the next one is inflated, so
// that the final flush has little left to wait for. The content is never
// held whole. kDone when the stream yields exactly data_size bytes whose
// checksum is data_checksum (exactly the payloads that a one-shot inflate
// into data_size bytes accepts); kNotThisWay otherwise, with out aborted.
Restore inflate_into(sys::FileReplacer &out, const uint8_t *payload, uint64_t payload_length,
                     uint32_t data_size, uint32_t data_checksum) {
    Block window(kWindow);
    if (!window)
        return Restore::kNotThisWay;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    s.next_in = const_cast<Bytef *>(payload);
    s.avail_in = uInt(payload_length);
    if (inflateInit(&s) != Z_OK)
        return Restore::kNotThisWay;
    Fold content;
    uint8_t head[4] = {0, 0, 0, 0};
    uint64_t produced = 0;
    int rc = Z_OK;
    Restore result = Restore::kNotThisWay;
    for (;;) {
        // Past data_size one byte of room remains, to see whether the
        // stream ends there or goes on.
        const uint64_t room = data_size - produced;
        const uInt give = room == 0 ? 1 : room < kWindow ? uInt(room) : uInt(kWindow);
        s.next_out = window.get();
        s.avail_out = give;
        rc = inflate(&s, Z_NO_FLUSH);
        const uint64_t got = give - s.avail_out;
        if (got > room)
            break; // longer than data_size
        fold(content, window.get(), got, produced);
        for (uint64_t q = produced; q < 4 && q < produced + got; ++q)
            head[q] = window.get()[q - produced];
        if (got > 0) {
            if (!out.write_all(window.get(), got)) {
                result = Restore::kWriteFailed;
                break;
            }
            out.start_writeback(produced, got);
        }
        produced += got;
        if (rc != Z_OK) // Z_STREAM_END, or an error: Z_BUF_ERROR when nothing moves
            break;
    }
    inflateEnd(&s);
    if (result == Restore::kNotThisWay && rc == Z_STREAM_END && produced == data_size &&
        checksum_of_fold(content, head, 0, produced) == data_checksum)
        result = Restore::kDone;
    if (result != Restore::kDone)
        out.abort();
    return result;
}

} // namespace

int16_t read_package(const char *package_path, const char *output_path, int32_t signature_size) {
    if (!package_path || !output_path || signature_size < 0)
        return 0;
    InputFile in(package_path);
    if (!in)
        return 0;
    const int32_t file_size = in.length();
    if (file_size <= 0)
        return 0;
    Block file{uint32_t(file_size)};
    if (!file || !in.read_exactly(file.get(), file_size))
        return 0;
    in.close();

    uint8_t *f = file.get();
    const uint64_t F = uint64_t(file_size), S = uint64_t(signature_size);
    if (F < kMinPackage + S)
        return 0;
    const Kind kind = identify(f);
    if (kind == kNotPackage)
        return 0;
    uint64_t long_block = 0;
    const uint8_t *name = f + kShortNameAt;
    uint32_t name_length = 0; // for "UI.1" the entry record's name_length, below
    if (kind == kUI2) {
        const uint32_t L = load16(f + kHeaderSize);
        if (L == 0 || L > kMaxLongNameField || kMinPackage + L + kLongNamePrefix + S > F)
            return 0;
        long_block = L + kLongNamePrefix;
        name = f + kHeaderSize + kLongNamePrefix;
        name_length = L;
    }

    // F >= 125 + B + S, so the region holds at least the entry record.
    const uint64_t t = F - S - kTrailerSize;
    const uint64_t region_at = kHeaderSize + long_block;
    const uint16_t key = load16(f + t + 6), step = load16(f + t + 4);
    uint8_t entry[kEntrySize];
    scramble_range(entry, f + region_at, t - region_at, key, step, 0, kEntrySize);
    const uint64_t payload_at = region_at + kEntrySize + load16(entry + kEntryNameLength);
    if (kind == kUI1)
        name_length = load16(entry + kEntryNameLength);
    const uint64_t split = payload_at < t ? payload_at : t;
    const ImageSums sums = unscramble_and_sum(f, region_at, split, t, key, step);
    if (sums.image != load32(f + t + 4))
        return 0;
    // The payload runs from payload_at to t and must be as long as recorded.
    const uint64_t payload_length = payload_at < t ? t - payload_at : 0;
    if (payload_length == 0 || payload_length != load32(entry + kEntryPayloadSize))
        return 0;
    if (sums.tail != load32(entry + kEntryPayloadChecksum))
        return 0;
    const uint32_t data_size = load32(entry + kEntryDataSize);
    const uint32_t data_checksum = load32(entry + kEntryDataChecksum);
    if (data_size == 0)
        return 0;
    const uint8_t *payload = f + payload_at;

    if (name_length == 0)
        return 0;
    Block path = output_path_for(output_path, name, name_length, kind == kUI1);
    if (!path)
        return 0;
    const char *target = reinterpret_cast<const char *>(path.get());
    sys::FileReplacer out;
    if (!out.open(target))
        return 0;
    const Restore streamed = inflate_into(out, payload, payload_length, data_size, data_checksum);
    if (streamed == Restore::kDone)
        return out.commit() ? 1 : 0;
    if (streamed == Restore::kWriteFailed)
        return 0;

    // Not a stream of the content. As the one-shot inflate classifies it: a
    // payload that is no zlib stream is the content stored as it stands. A
    // payload marked as stored whose bytes happen to form a zlib stream (a
    // compressed image, say) is stored content too: it was stored because
    // deflating it did not pay, and its checksums decide.
    if (payload_length != data_size || sums.tail != data_checksum)
        return 0; // not stored content either
    int rc = Z_DATA_ERROR;
    if (load16(f + kStoredFlagAt) != 1) {
        Block content(data_size);
        if (!content)
            return 0;
        uint32_t produced = data_size;
        rc = QZUnCompressLZ77(content.get(), &produced, payload, uint32_t(payload_length));
    }
    if (rc != Z_DATA_ERROR && load16(f + kStoredFlagAt) != 1)
        return 0;
    return sys::replace_file(target, payload, data_size);
}

} // namespace uipack::package

extern "C" {

int16_t QzUncompress(const char *package_path, const char *output_path) {
    return uipack::package::read_package(package_path, output_path, 0);
}

int16_t QzUnpackUI(const char *package_path, const char *output_path) {
    return uipack::package::read_package(package_path, output_path, 0);
}

} // extern "C"
