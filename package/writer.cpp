// The package writer: one file in, one UI package out.
#include "package/writer.h"

#include "package/format.h"
#include "system/descriptor.h"
#include "system/replace.h"

#include <uipack/package.h>
#include <uipack/system.h>

#include <pthread.h>
#include <time.h>
#include <zlib.h>

extern "C" {
// Statically initialised, so it exists before the first conversion.
pthread_mutex_t mTimeLock = PTHREAD_MUTEX_INITIALIZER;
}

namespace uipack::package {

using sys::Block;
using sys::InputFile;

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

} // namespace

bool build_package(const char *source_path, Block &image_out, uint64_t *size_out,
                   sys::FileId *input) {
    if (!source_path)
        return false;
    InputFile source(source_path);
    if (!source)
        return false;
    const int64_t size = sys::file_size(source.fd());
    if (size > int64_t(kMaxContent))
        return false;
    char name[kNameBuffer];
    const int32_t n = QzkGetFileName(source_path, name, kNameBuffer);
    if (n <= 0 || uint32_t(n) > kMaxName) // 0: the path ends with '/'
        return false;
    if (size <= 0)
        return false;
    Block content{uint32_t(size)};
    if (!content || !source.read_exactly(content.get(), int32_t(size)))
        return false;
    // The package path may be the source itself: replaced, the source has
    // been read whole already; written in place or through, it is refused.
    *input = sys::file_id(source.fd());
    source.close();

    const Kind kind = uint32_t(n) <= kMaxShortName ? kUI1 : kUI2;
    const uint32_t name_length = uint32_t(n);
    const uint32_t long_block = kind == kUI2 ? name_length + kLongNamePrefix : 0;
    const uint32_t region_at = kHeaderSize + long_block;
    const uint32_t payload_at = region_at + kEntrySize + name_length;
    uint32_t capacity = uint32_t(size) + kPayloadRoom;
    // At most 96 + 257 + 21 + 255 + 0x3FFFFFFF + 1024 + 8 bytes: fits in 32 bits.
    Block image(uint64_t(payload_at) + capacity + kTrailerSize);
    if (!image)
        return false;
    uint8_t *im = image.get();
    if (!build_header(im, kind, name, name_length))
        return false;

    uint32_t payload_size = capacity;
    bool stored = false;
    int rc = QZCompressLZ77(im + payload_at, &payload_size, content.get(), uint32_t(size));
    if (rc == Z_BUF_ERROR) { // the stream does not fit: store the content unchanged
        std::memcpy(im + payload_at, content.get(), uint32_t(size));
        payload_size = uint32_t(size);
        stored = true;
    } else if (rc != Z_OK) {
        return false;
    }
    store16(im + kStoredFlagAt, stored ? 1 : 0);

    const uint32_t T = payload_at + payload_size;
    Fold payload_fold;
    fold(payload_fold, im + payload_at, payload_size, payload_at);
    const uint32_t payload_checksum =
        checksum_of_fold(payload_fold, im + payload_at, payload_at, T);
    const uint32_t data_checksum =
        stored ? payload_checksum : checksum(content.get(), uint32_t(size));
    content.release();

    if (kind == kUI2) {
        store16(im + kHeaderSize, name_length);
        std::memcpy(im + kHeaderSize + kLongNamePrefix, name, name_length);
    }
    uint8_t *entry = im + region_at;
    std::memcpy(entry, "QZC", 3);
    store16(entry + kEntryNameLength, name_length);
    store32(entry + kEntryPayloadChecksum, payload_checksum);
    store32(entry + kEntryDataChecksum, data_checksum);
    store32(entry + kEntryPayloadSize, payload_size);
    store32(entry + kEntryDataSize, uint32_t(size));
    std::memcpy(entry + kEntrySize, name, name_length);

    // The image checksum covers everything before T; the payload is folded
    // already.
    Fold image_fold;
    fold(image_fold, im, payload_at, 0);
    image_fold.merge(payload_fold);
    const uint32_t image_checksum = checksum_of_fold(image_fold, im, 0, T);
    store32(im + T + kTrailerImageSize, T);
    store32(im + T + kTrailerImageChecksum, image_checksum);

    scramble(im + region_at, T - region_at, scramble_key(image_checksum),
             scramble_step(image_checksum));
    *size_out = uint64_t(T) + kTrailerSize;
    image_out = static_cast<Block &&>(image);
    return true;
}

int16_t pack_file(const char *source_path, const char *package_path) {
    if (!source_path || !package_path)
        return 0;
    Block image;
    uint64_t size = 0;
    sys::FileId input;
    if (!build_package(source_path, image, &size, &input))
        return 0;
    return sys::replace_file(package_path, image.get(), size, sys::Permissions::kKeep, &input);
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
