#include "package_view.h"

#include <uipack/package.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace uipack_cli {
namespace {

// The banner and its terminating zero byte: header bytes 0-51.
constexpr char kBanner[] = "UPDATE INFORMATION PACKAGE - COMPRESSED FILE IMAGE.";
static_assert(sizeof kBanner == 52, "the banner is 51 characters and a zero byte");

constexpr uint64_t kHeaderSize = 96;
constexpr uint64_t kEntrySize = 21;
constexpr uint64_t kTrailerSize = 8;
constexpr uint64_t kSmallestPackage = kHeaderSize + kEntrySize + kTrailerSize;
constexpr uint64_t kShortNameOffset = 56;
constexpr uint64_t kShortNameField = 24;
constexpr uint64_t kLongNameLimit = 32767;
// The checksum and scrambler take 32-bit lengths; no package is larger.
constexpr uint64_t kLargestImage = 0x7FFFFFFF;
// An image, its trailer and the largest attached signature.
constexpr uint64_t kLargestFile = kLargestImage + kTrailerSize + 56;

// zlib results that the reader tells apart.
constexpr int32_t kZlibOk = 0;
constexpr int32_t kZlibDataError = -3;

uint32_t u16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t u32(const uint8_t *p) {
    return u16(p) | u16(p + 2) << 16;
}

// Reads the file whole, or only its header when it is larger than any
// package can be. *file_size is the size of the whole file.
bool read_file(const std::string &path, std::vector<uint8_t> &out, uint64_t *file_size,
               int *error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        return false;
    }
    *file_size = uint64_t(st.st_size);
    const bool whole = *file_size <= kLargestFile;
    const uint64_t want = whole ? *file_size : kHeaderSize;
    bool ok = true;
    try {
        out.clear();
        out.reserve(size_t(want));
        uint8_t chunk[1 << 16];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = errno;
                ok = false;
                break;
            }
            if (n == 0)
                break;
            out.insert(out.end(), chunk, chunk + n);
            if (!whole && out.size() >= want) {
                out.resize(size_t(want));
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        *error = ENOMEM;
        ok = false;
    }
    close(fd);
    return ok;
}

// Unscrambles [begin, t) and tests the image checksum of the trailer at t.
// On a mismatch the region is scrambled back so that another trailer
// position can be tried on the same bytes.
bool image_checksum_holds(uint8_t *file, uint64_t begin, uint64_t t) {
    if (t > kLargestImage)
        return false;
    uint16_t key = uint16_t(u16(file + t + 6));
    uint16_t step = uint16_t(u16(file + t + 4));
    QzCryptImage(file + begin, uint32_t(t - begin), key, step);
    if (QzMakeCRC32Internal(file, int32_t(t)) == u32(file + t + 4))
        return true;
    QzCryptImage(file + begin, uint32_t(t - begin), key, step);
    return false;
}

// Attached-signature trailers are R (20 bytes), S (20 to 32 bytes in steps
// of 4) and their 4-byte length L.
bool plausible_signature_length(uint32_t length) {
    return length >= 40 && length <= 52 && length % 4 == 0;
}

// Restores the payload into content the way the reader does; false when it
// does not give data_size bytes.
bool restore(const PackageView &view, const uint8_t *payload, uint64_t length, uint8_t *content) {
    uint32_t produced = view.data_size;
    int32_t r = QZUnCompressLZ77(content, &produced, payload, uint32_t(length));
    if (r == kZlibOk && produced == view.data_size)
        return true;
    // A payload that is no zlib stream was stored; so was one that the
    // header marks as stored, even when it happens to look like a stream.
    bool stored = r == kZlibDataError || view.stored_flag == 1;
    if (stored && length == view.data_size) {
        memcpy(content, payload, size_t(length));
        return true;
    }
    return false;
}

} // namespace

bool inspect_package(const std::string &path, bool check_content, PackageView &view, int *error) {
    view = PackageView();
    std::vector<uint8_t> file;
    if (!read_file(path, file, &view.file_size, error))
        return false;
    uint8_t *p = file.data();
    const uint64_t size = file.size();

    if (size < kHeaderSize || memcmp(p, kBanner, sizeof kBanner) != 0)
        return true;
    if (memcmp(p + 80, "UI.1", 4) == 0)
        view.version = 1;
    else if (memcmp(p + 80, "UI.2", 4) == 0)
        view.version = 2;
    else
        return true;
    view.is_package = true;
    view.stored_flag = uint16_t(u16(p + 86));
    view.packing_time = u32(p + 90);
    if (view.file_size > kLargestFile) {
        view.damage = "it is larger than any package can be";
        return true;
    }

    uint64_t long_name = 0;
    if (view.version == 2) {
        if (size < kHeaderSize + 2) {
            view.damage = "it ends inside its long-name block";
            return true;
        }
        long_name = u16(p + kHeaderSize);
        if (long_name == 0 || long_name > kLongNameLimit ||
            kSmallestPackage + long_name + 2 > size) {
            view.damage = "its long-name block is damaged";
            return true;
        }
        view.long_name_block = long_name + 2;
    }
    const uint64_t entry = kHeaderSize + view.long_name_block;
    if (size < entry + kEntrySize + kTrailerSize) {
        view.damage = "it is too short to hold an entry record and a trailer";
        return true;
    }

    uint64_t t = size - kTrailerSize;
    view.image_ok = image_checksum_holds(p, entry, t);
    if (!view.image_ok) {
        uint32_t length = u32(p + size - 4);
        uint64_t signature = uint64_t(length) + 4;
        if (plausible_signature_length(length) &&
            size >= entry + kEntrySize + kTrailerSize + signature &&
            image_checksum_holds(p, entry, size - signature - kTrailerSize)) {
            view.image_ok = true;
            view.signature_size = signature;
            t = size - signature - kTrailerSize;
        }
    }
    if (!view.image_ok) {
        view.damage = "its image checksum does not match";
        return true;
    }

    const uint8_t *e = p + entry;
    view.name_length = uint16_t(u16(e + 3));
    view.payload_checksum = u32(e + 5);
    view.data_checksum = u32(e + 9);
    view.payload_size = u32(e + 13);
    view.data_size = u32(e + 17);
    if (view.version == 1) {
        uint64_t n = view.name_length < kShortNameField ? view.name_length : kShortNameField;
        view.stored_name.assign(reinterpret_cast<const char *>(p + kShortNameOffset), size_t(n));
    } else {
        view.stored_name.assign(reinterpret_cast<const char *>(p + kHeaderSize + 2),
                                size_t(long_name));
    }

    const uint64_t payload = entry + kEntrySize + view.name_length;
    if (payload >= t || t - payload != view.payload_size) {
        view.damage = "its payload size does not match the entry record";
        return true;
    }
    const uint64_t length = t - payload;
    if (QzMakeCRC32Internal(p + payload, int32_t(length)) != view.payload_checksum) {
        view.damage = "its payload checksum does not match";
        return true;
    }
    view.payload_ok = true;
    if (!check_content)
        return true;

    if (view.data_size == 0 || view.data_size > kLargestImage) {
        view.damage = "its content size is out of range";
        return true;
    }
    std::unique_ptr<uint8_t, decltype(&free)> content(
        static_cast<uint8_t *>(malloc(view.data_size)), &free);
    if (!content) {
        view.out_of_memory = true;
        view.damage = "there is not enough memory to restore its content";
        return true;
    }
    if (!restore(view, p + payload, length, content.get())) {
        view.damage = "its payload does not restore to the content size";
        return true;
    }
    if (QzMakeCRC32Internal(content.get(), int32_t(view.data_size)) != view.data_checksum) {
        view.damage = "its content checksum does not match";
        return true;
    }
    view.content_ok = true;
    return true;
}

std::string stored_name_problem(const PackageView &view) {
    const std::string &name = view.stored_name;
    if (view.version == 1 && view.name_length > kShortNameField)
        return "its length field exceeds the header's name field";
    if (name.empty())
        return "it is empty";
    if (name == "." || name == "..")
        return "it is a directory reference";
    if (name.find('/') != std::string::npos)
        return "it contains '/'";
    if (name.find('\0') != std::string::npos)
        return "it contains a zero byte";
    return "";
}

} // namespace uipack_cli
