// Questions asked of a package without unpacking it, and the module version.
#include "package/format.h"
#include "package/io.h"

#include <uipack/package.h>
#include <uipack/system.h>

namespace uipack::package {
namespace {

constexpr char kModuleVersion[] = "1.2.2.5";
constexpr int32_t kModuleVersionLength = sizeof kModuleVersion - 1;

// Attached-signature trailers are R (20 bytes), S (qbytes, 20 to 32 in steps
// of 4) and the 4-byte length 20 + qbytes.
constexpr uint32_t kSignatureR = 20, kSignatureLengthField = 4;

// Reads the file whole (or its first limit bytes) into a new block; its full
// length goes to *length. An empty block on failure.
Block load(const char *path, int32_t *length, int64_t limit = INT32_MAX) {
    InputFile in(path);
    if (!in)
        return Block();
    *length = in.length();
    if (*length < 0)
        return Block();
    const int32_t n = *length < limit ? *length : int32_t(limit);
    Block block{uint32_t(n)};
    if (!block || !in.read_exactly(block.get(), n))
        return Block();
    return block;
}

// The content size recorded by a package image that ends at t, and whether
// the image checksum holds there. The image itself is left scrambled.
struct Reading {
    bool holds;
    uint32_t data_size;
};
Reading read_entry(const uint8_t *f, uint64_t region_at, uint64_t t, bool check) {
    const uint16_t key = load16(f + t + 6), step = load16(f + t + 4);
    uint8_t entry[kEntrySize];
    scramble_range(entry, f + region_at, t - region_at, key, step, 0, kEntrySize);
    Reading r{false, load32(entry + kEntryDataSize)};
    if (check) {
        r.holds = unscrambled_checksum(f, region_at, t, key, step) == load32(f + t + 4);
    }
    return r;
}

int32_t content_size(const char *path) {
    if (!path)
        return 0;
    int32_t length = 0;
    Block file = load(path, &length);
    if (!file)
        return 0;
    const uint8_t *f = file.get();
    const uint64_t F = uint64_t(length);
    if (F < kMinPackage)
        return 0;
    const Kind kind = identify(f);
    if (kind == kNotPackage)
        return 0;
    uint64_t long_block = 0;
    if (kind == kUI2) {
        const uint32_t L = load16(f + kHeaderSize);
        long_block = L + kLongNamePrefix;
        if (L > kMaxLongNameField || kMinPackage + long_block > F)
            return 0;
    }
    const uint64_t region_at = kHeaderSize + long_block;
    // The trailer at the end of the file: the answer for an unsigned package
    // and, unchecked, the answer when nothing better is found.
    const Reading plain = read_entry(f, region_at, F - kTrailerSize, true);
    if (plain.holds)
        return int32_t(plain.data_size);
    // A signed package: the package trailer sits in front of an attached
    // signature whose length field closes the file.
    const uint32_t L = load32(f + F - kSignatureLengthField);
    const uint32_t qbytes = L - kSignatureR;
    if (L >= kSignatureR && qbytes >= 20 && qbytes <= 32 && qbytes % 4 == 0) {
        const uint64_t S = uint64_t(L) + kSignatureLengthField;
        if (kMinPackage + long_block + S <= F) {
            const Reading signed_ = read_entry(f, region_at, F - S - kTrailerSize, true);
            if (signed_.holds)
                return int32_t(signed_.data_size);
        }
    }
    return int32_t(plain.data_size);
}

int16_t stored_name(const char *path, char *buffer, int32_t bound) {
    if (!path || !buffer)
        return 0;
    int32_t length = 0;
    // The name lives in the header or the long-name block, never further in.
    Block file = load(path, &length, kHeaderSize + kLongNamePrefix + kMaxLongNameField);
    if (!file || length < int32_t(kHeaderSize))
        return 0;
    const uint8_t *f = file.get();
    const Kind kind = identify(f);
    if (kind == kNotPackage)
        return 0;
    const uint8_t *name;
    uint32_t n;
    if (kind == kUI1) {
        name = f + kShortNameAt;
        n = 0;
        while (n < kShortNameSize && name[n] != 0)
            ++n;
    } else {
        // The two bytes of long_name_length must be in the file too.
        if (uint32_t(length) < kHeaderSize + kLongNamePrefix)
            return 0;
        name = f + kHeaderSize + kLongNamePrefix;
        n = load16(f + kHeaderSize);
        if (n > kMaxLongNameField || kHeaderSize + kLongNamePrefix + uint64_t(n) > uint64_t(length))
            return 0;
    }
    if (int64_t(n) > int64_t(bound))
        return 0;
    std::memcpy(buffer, name, n);
    buffer[n] = 0;
    return 1;
}

int16_t module_version(char *buffer, int32_t bound) {
    if (!buffer || bound < kModuleVersionLength)
        return 0;
    std::memcpy(buffer, kModuleVersion, sizeof kModuleVersion);
    return 1;
}

int16_t is_package(const char *path) {
    if (!path)
        return 0;
    InputFile in(path);
    if (!in)
        return 0;
    uint8_t header[kHeaderSize];
    if (!in.read_exactly(header, kHeaderSize))
        return 0;
    return identify(header) != kNotPackage ? 1 : 0;
}

} // namespace
} // namespace uipack::package

using namespace uipack::package;

extern "C" {

int16_t QzIsQzcFile(const char *path) {
    return is_package(path);
}
int16_t QzIsPackUI(const char *path) {
    return is_package(path);
}

int16_t QzGetUncompressedFileName(const char *package_path, char *buffer, int32_t bound) {
    return stored_name(package_path, buffer, bound);
}
int16_t QzUnpackUI_FileName(const char *package_path, char *buffer, int32_t bound) {
    return stored_name(package_path, buffer, bound);
}

int32_t QzGetUncompressedFileSize(const char *package_path) {
    return content_size(package_path);
}
int32_t QzUnpackUI_FileSize(const char *package_path) {
    return content_size(package_path);
}

int16_t QzGetQzcModuleVersion(char *buffer, int32_t bound) {
    return module_version(buffer, bound);
}
int16_t QzGetVersion(char *buffer, int32_t bound) {
    return module_version(buffer, bound);
}

} // extern "C"
