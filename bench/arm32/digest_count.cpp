// Driver for count.sh: one digest of the first N bytes of a fixed 64 KiB
// buffer on the chosen path, run under qemu-arm so that the executed
// instructions can be counted. Usage: digest_count PATH N, PATH one of
// sha256-portable, sha256-armv7, sha256-neon, has160, or qzcryptimage (the
// package scrambler over the N bytes; its first bytes stand for the
// digest). Prints the digest to standard error, so that count.sh can check
// it against the rivals'.
#include "digest/inner.h"

#include <uipack/digest.h>
#include <uipack/package.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static uint8_t buffer[65536];

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    const size_t n = std::strtoul(argv[2], nullptr, 10);
    if (n > sizeof buffer)
        return 2;
    for (size_t i = 0; i < sizeof buffer; ++i)
        buffer[i] = uint8_t(i * 131 + 7);
    uint8_t digest[32];
    size_t size = 32;
    if (std::strcmp(argv[1], "qzcryptimage") == 0) {
        if (QzCryptImage(buffer, uint32_t(n), 0x1234, 0x0101) != 1)
            return 1;
        std::memcpy(digest, buffer, 20);
        size = 20;
    } else if (std::strcmp(argv[1], "has160") == 0) {
        HAS160_Context c;
        HAS160_Init(&c);
        HAS160_Update(&c, buffer, uint32_t(n));
        HAS160_Final(&c, digest);
        size = 20;
    } else {
        uipack::digest::BlockFn blocks = nullptr;
        if (std::strcmp(argv[1], "sha256-portable") == 0)
            blocks = uipack::digest::sha256_blocks_portable;
        else if (std::strcmp(argv[1], "sha256-armv7") == 0)
            blocks = uipack::digest::sha256_blocks_armv7_get();
        else if (std::strcmp(argv[1], "sha256-neon") == 0)
            blocks = uipack::digest::sha256_blocks_neon_get();
        if (blocks == nullptr)
            return 2;
        SHA256_Context c;
        uipack::digest::sha256_init(&c);
        uipack::digest::sha256_update(&c, buffer, uint32_t(n), blocks);
        uipack::digest::sha256_final(&c, digest, blocks);
    }
    for (size_t i = 0; i < size; ++i)
        std::fprintf(stderr, "%02x", digest[i]);
    std::fprintf(stderr, "\n");
    return 0;
}
