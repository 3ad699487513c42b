// Questions asked of a package without unpacking it, and the module version.
#include "package/format.h"
#include "package/io.h"

#include <uipack/package.h>
#include <uipack/system.h>

namespace uipack::package {
namespace {

constexpr char kModuleVersion[] = UIPACK_MODULE_VERSION;
constexpr int32_t kModuleVersionLength = sizeof kModuleVersion - 1;

// Reads the first limit bytes of the file (all of it when it is shorter)
// into a new block; its full length goes to *length. An empty block on
// failure.
Block load(const char *path, int32_t *length, int32_t limit) {
    InputFile in(path);
    if (!in)
        return Block();
    *length = in.length();
    if (*length < 0)
        return Block();
    const int32_t n = *length < limit ? *length : limit;
    Block block{uint32_t(n)};
    if (!block || !in.read_exactly(block.get(), n))
        return Block();
    return block;
}

// Image checksums of up to two trailer positions in one pass over the
// file: for each, whether the checksum in the trailer at t holds over the
// image unscrambled with that trailer's key and step. The file is read in
// pieces; the candidates share every read.
struct Candidate {
    uint64_t t;
    uint8_t trailer[kTrailerSize];
    Fold image;
    bool holds;
};
bool check_images(const InputFile &in, uint64_t region_at, Candidate *c, int count) {
    constexpr uint64_t kPiece = 1u << 16;
    Block raw(kPiece), plain(kPiece);
    if (!raw || !plain)
        return false;
    uint64_t end = 0;
    for (int k = 0; k < count; ++k) {
        if (!in.read_at(c[k].trailer, kTrailerSize, c[k].t))
            return false;
        end = c[k].t > end ? c[k].t : end;
    }
    uint8_t head[4];
    for (uint64_t pos = 0; pos < end;) {
        const uint64_t len = end - pos < kPiece ? end - pos : kPiece;
        if (!in.read_at(raw.get(), len, pos))
            return false;
        if (pos == 0)
            std::memcpy(head, raw.get(), 4);
        for (int k = 0; k < count; ++k) {
            if (pos >= c[k].t)
                continue;
            const uint64_t b = pos + len < c[k].t ? pos + len : c[k].t;
            const uint64_t a = pos > region_at ? pos : region_at;
            std::memcpy(plain.get(), raw.get(), b - pos);
            if (a < b)
                scramble_range(plain.get() + (a - pos), raw.get() + (a - pos), c[k].t - region_at,
                               load16(c[k].trailer + 6), load16(c[k].trailer + 4), a - region_at,
                               b - region_at);
            fold(c[k].image, plain.get(), b - pos, pos);
        }
        pos += len;
    }
    for (int k = 0; k < count; ++k)
        c[k].holds = checksum_of_fold(c[k].image, head, 0, c[k].t) == load32(c[k].trailer + 4);
    return true;
}

// data_size from the entry record at region_at of the image that ends at t,
// unscrambled with the key and step of that trailer.
uint32_t recorded_size(const uint8_t *entry_scrambled, uint64_t region_length,
                       const uint8_t *trailer) {
    uint8_t entry[kEntrySize];
    scramble_range(entry, entry_scrambled, region_length, load16(trailer + 6), load16(trailer + 4),
                   0, kEntrySize);
    return load32(entry + kEntryDataSize);
}

int32_t content_size(const char *path) {
    if (!path)
        return 0;
    InputFile in(path);
    if (!in)
        return 0;
    const int32_t length = in.length();
    if (length < int32_t(kMinPackage))
        return 0;
    const uint64_t F = uint64_t(length);
    uint8_t head[kHeaderSize + kLongNamePrefix];
    if (!in.read_at(head, sizeof head, 0))
        return 0;
    const Kind kind = identify(head);
    if (kind == kNotPackage)
        return 0;
    uint64_t long_block = 0;
    if (kind == kUI2) {
        const uint32_t L = load16(head + kHeaderSize);
        long_block = L + kLongNamePrefix;
        if (L > kMaxLongNameField || kMinPackage + long_block > F)
            return 0;
    }
    const uint64_t region_at = kHeaderSize + long_block;
    uint8_t entry[kEntrySize], tail[kTrailerSize];
    if (!in.read_at(entry, kEntrySize, region_at) ||
        !in.read_at(tail, kTrailerSize, F - kTrailerSize))
        return 0;
    // The trailer at the end of the file gives the answer for an unsigned
    // package and, unchecked, the answer when nothing better is found.
    const int32_t plain = int32_t(recorded_size(entry, F - kTrailerSize - region_at, tail));
    // A signed package: the package trailer sits in front of an attached
    // signature whose length field closes the file. Only a length that fits
    // makes the checksums worth reading the file for.
    const uint32_t L = load32(tail + kTrailerSize - kSignatureLengthField);
    if (!plausible_signature_length(L))
        return plain;
    const uint64_t S = uint64_t(L) + kSignatureLengthField;
    if (kMinPackage + long_block + S > F)
        return plain;
    Candidate c[2];
    c[0].t = F - kTrailerSize;
    c[1].t = F - S - kTrailerSize;
    if (!check_images(in, region_at, c, 2) || c[0].holds || !c[1].holds)
        return plain;
    return int32_t(recorded_size(entry, c[1].t - region_at, c[1].trailer));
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
