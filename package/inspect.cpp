// Questions asked of a package without unpacking it, and the module version.
#include "package/format.h"
#include "package/io.h"

#include <uipack/package.h>
#include <uipack/system.h>

#include <sys/stat.h>

#include <cstdint>

namespace uipack::package {
namespace {

constexpr char kModuleVersion[] = UIPACK_MODULE_VERSION;
constexpr int32_t kModuleVersionLength = sizeof kModuleVersion - 1;

// A package is a regular file. Anything else (a fifo, a device, a
// directory) is no package, told before a byte of it is read: a read could
// block on a fifo that has a silent writer, and would take bytes meant for
// another reader. The path is looked at before the open, so that opening a
// device has no effect of its own, and the descriptor after it.
bool names_regular_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The size of the regular file open at fd, or -1 for anything else.
int64_t regular_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

// Where the trailer of the package open in in is, and what its frame says;
// kind kNotPackage for anything that is no regular file, and for a file
// larger than the reader takes (it counts a file's length in 32 bits).
TrailerPlace place_of(const InputFile &in) {
    const int64_t F = in ? regular_size(in.fd()) : -1;
    if (F < 0 || F > INT32_MAX)
        return TrailerPlace();
    return locate_trailer(in.fd(), uint64_t(F));
}

// The content size of a sound package: never negative, never above the
// largest content a package can carry, since hosts allocate by it.
int32_t content_size(const char *path) {
    if (!path || !names_regular_file(path))
        return 0;
    InputFile in(path);
    const TrailerPlace p = place_of(in);
    return p.sound() ? int32_t(p.data_size) : 0;
}

// The stored name, as the reader takes it: only from a sound package, so
// that the name answered is the name of the file the reader writes.
int16_t stored_name(const char *path, char *buffer, int32_t bound) {
    if (!path || !buffer || !names_regular_file(path))
        return 0;
    InputFile in(path);
    const TrailerPlace p = place_of(in);
    if (!p.sound() || int64_t(p.name.length) > int64_t(bound))
        return 0;
    Block name(p.name.length + 1u);
    if (!name || !in.read_at(name.get(), p.name.length, p.name.at))
        return 0;
    std::memcpy(buffer, name.get(), p.name.length);
    buffer[p.name.length] = 0;
    return 1;
}

int16_t module_version(char *buffer, int32_t bound) {
    if (!buffer || bound < kModuleVersionLength)
        return 0;
    std::memcpy(buffer, kModuleVersion, sizeof kModuleVersion);
    return 1;
}

int16_t is_package(const char *path) {
    if (!path || !names_regular_file(path))
        return 0;
    InputFile in(path);
    if (!in || regular_size(in.fd()) < 0)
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
