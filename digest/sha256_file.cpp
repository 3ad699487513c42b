// SHA-256 of files and memory, and the text form of a digest.
#include "digest/inner.h"
#include "system/descriptor.h"
#include "system/file_pieces.h"

#include <uipack/digest.h>
#include <uipack/system.h>

namespace uipack::digest {

namespace {

// Computes SHA-256 digests of files and memory buffers and turns a 32-byte digest into uppercase
// hex text. The exported functions pass their arguments to checked helpers, or check them
// directly, and return 1 or 0. Each hash picks its block function once and hands it to every
// update and to the final step, with the running state in a context on the stack.
constexpr int32_t kDigestBytes = 32;
constexpr int32_t kTextBytes = 65; // 64 digits and a NUL

// The underlying type matches the int16_t that the exported functions return, so a Result converts
// to it unchanged.
enum Result : int16_t { kFailure = 0, kSuccess = 1 };

// Digest of the file at path into output (32 bytes), which is written only
// on success.
Result file_digest(const char *path, uint8_t *output) {
    const sys::InputFile file(path);
    if (!file)
        return kFailure;
    const BlockFn blocks = sha256_blocks_best();
    SHA256_Context context;
    sha256_init(&context);
    if (!sys::read_pieces(file.fd(), [&](const uint8_t *p, uint32_t n) {
            sha256_update(&context, p, n, blocks);
        }))
        return kFailure;
    sha256_final(&context, output, blocks);
    return kSuccess;
}

Result digest_text(const uint8_t *digest, char *text, int32_t capacity) {
    if (digest == nullptr || text == nullptr || capacity < kTextBytes)
        return kFailure;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < kDigestBytes; ++i) {
        // High nibble first: byte 0x3C gives 3 and 12, so "3C"; byte i fills characters 2i and
        // 2i+1.
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[2 * kDigestBytes] = '\0';
    return kSuccess;
}

Result file_digest_checked(const char *path, uint8_t *output, int32_t capacity) {
    if (path == nullptr || output == nullptr || capacity < kDigestBytes)
        return kFailure;
    return file_digest(path, output);
}

} // namespace

} // namespace uipack::digest

using namespace uipack::digest;

extern "C" {

UIPACK_API int16_t QzGetSHA256FromFile(const char *path, uint8_t *output, int32_t capacity) {
    return file_digest_checked(path, output, capacity);
}

UIPACK_API int16_t QzGetSHA256FromMemory(const void *data, int32_t length, uint8_t *output,
                                         int32_t capacity) {
    // A length of zero is refused, not hashed as an empty message; with negatives refused too, the
    // cast to uint32_t below keeps the value.
    if (data == nullptr || length <= 0 || output == nullptr || capacity < kDigestBytes)
        return kFailure;
    const BlockFn blocks = sha256_blocks_best();
    SHA256_Context context;
    sha256_init(&context);
    sha256_update(&context, data, uint32_t(length), blocks);
    sha256_final(&context, output, blocks);
    return kSuccess;
}

// No capacity is passed in, so the caller must provide 32 writable bytes; the array bound in the
// parameter is not enforced.
UIPACK_API int16_t QzMakeSHA256File(const char *path, uint8_t output[32]) {
    return file_digest_checked(path, output, kDigestBytes);
}

UIPACK_API int16_t QzMakeSHA2(const char *path, uint8_t output[32]) {
    return file_digest_checked(path, output, kDigestBytes);
}

UIPACK_API int16_t QzSHA256BinToStr(const uint8_t digest[32], char *text, int32_t capacity) {
    return digest_text(digest, text, capacity);
}

UIPACK_API int16_t QzSHA2BinToStr(const uint8_t digest[32], char *text, int32_t capacity) {
    return digest_text(digest, text, capacity);
}

// The text buffer and its capacity are checked only after the file is hashed; on either failure
// text is left unwritten.
UIPACK_API int16_t QzMakeSHA2Str(const char *path, char *text, int32_t capacity) {
    uint8_t digest[kDigestBytes];
    if (file_digest_checked(path, digest, kDigestBytes) != kSuccess)
        return kFailure;
    return digest_text(digest, text, capacity);
}

} // extern "C"
