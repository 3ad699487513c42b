// Names of temporary files beside a given file: directory of the file, then
// time, process id, a per-process counter and the caller's number.
#include <uipack/system.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The counter makes two names built in the same second, by the same
// process, with the same number differ. Lock-free on every target; constant
// initialisation needs no guard.
std::atomic<uint32_t> temp_counter{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "no libatomic call");

constexpr uint32_t NonNegative = 0x7FFFFFFF;

} // namespace

extern "C" {

UIPACK_API int16_t QzkGetPathTempFile(const char *path, int32_t number, char *out, int32_t outlen) {
    if (!path || !out || outlen <= 0)
        return 0;
    const size_t room = size_t(outlen) - 1; // characters, besides the NUL
    const size_t len = strnlen(path, room + 1);
    if (len > room)
        return 0;
    // Directory part: the text before the last '/'. A path whose only '/'
    // is its first character lies in "/", which keeps that one '/'.
    const char *slash = static_cast<const char *>(::memrchr(path, '/', len));
    const size_t dir_len = slash ? size_t(slash - path) : 0;
    const bool has_dir = slash != nullptr;

    const time_t now = time(nullptr);
    if (now == time_t(-1))
        return 0;
    char name[64];
    const uint32_t counter = temp_counter.fetch_add(1, std::memory_order_relaxed);
    const int n = std::snprintf(name, 63, "%d%d%d%d.%s", int(uint32_t(now) & NonNegative),
                                int(uint32_t(getpid()) & NonNegative), int(counter & NonNegative),
                                int(uint32_t(number) & NonNegative), "tmp");
    name[63] = '\0';
    if (n < 0)
        return 0;
    const size_t name_len = std::strlen(name);
    const size_t need = has_dir ? dir_len + 1 + name_len : name_len;
    if (need > room)
        return 0;

    size_t at = 0;
    if (has_dir) {
        std::memmove(out, path, dir_len); // out may be path itself
        out[dir_len] = '/';
        at = dir_len + 1;
    }
    std::memcpy(out + at, name, name_len + 1);
    return 1;
}

} // extern "C"
