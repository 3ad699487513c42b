// Driver for restore_count.sh: the parts of a signed restore on the device,
// one per run, so that the instructions of each can be counted under an
// emulator. Usage:
//   restore_count prepare DIR PRIVKEY   the 256 KiB mixed content and a one-byte
//                                       one, both packed and signed, and the
//                                       payload stream of the large package
//   restore_count none                  nothing: the start-up to subtract
//   restore_count restore PKG OUT PUBKEY   QzUncompressEX
//   restore_count floor STREAM PKG SIZE    inflate STREAM into SIZE bytes in one
//                                          call, then HAS-160 of PKG's bytes
//   restore_count scramble N | checksum N | pass N | pass-portable N
//                                       QzCryptImage, QzMakeCRC32Internal, or the
//                                       reader's one pass (unscramble and fold;
//                                       on the route this CPU takes, or on the
//                                       portable one that a core without NEON
//                                       takes), over N bytes of a fixed buffer
// Prints a check value to standard output where there is one.
#include "common/harness.h"
#include "package/blocks.h"
#include "package/format.h"

#include <uipack/digest.h>
#include <uipack/package.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

namespace pk = uipack::package;

constexpr size_t kContent = 256u << 10;
uint8_t g_buffer[kContent];

uint8_t *read_all(const char *path, size_t *n) {
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    uint8_t *p = static_cast<uint8_t *>(std::malloc(size_t(size) + 1));
    const bool ok = p && std::fread(p, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(p);
        return nullptr;
    }
    *n = size_t(size);
    return p;
}

// The payload of an unsigned UI.1 package: the region unscrambled, the
// bytes between the name copy and the trailer.
bool write_payload(const std::string &pkg, const std::string &out) {
    size_t n = 0;
    uint8_t *p = read_all(pkg.c_str(), &n);
    if (!p || n < pk::kMinPackage)
        return false;
    const size_t t = n - pk::kTrailerSize;
    const uint32_t sum = pk::load32(p + t + 4);
    pk::scramble(p + pk::kHeaderSize, t - pk::kHeaderSize, pk::scramble_key(sum),
                 pk::scramble_step(sum));
    const size_t at =
        pk::kHeaderSize + pk::kEntrySize + pk::load16(p + pk::kHeaderSize + pk::kEntryNameLength);
    const bool ok = bench::write_file(out, p + at, t - at);
    std::free(p);
    return ok;
}

int prepare(const std::string &dir, const char *key) {
    const std::vector<uint8_t> content = bench::mixed_corpus(kContent);
    const uint8_t one = 'x';
    const std::string big = dir + "/content", tiny = dir + "/c";
    if (!bench::write_file(big, content.data(), content.size()) ||
        !bench::write_file(tiny, &one, 1))
        return 1;
    // The stream is taken before signing, so that the payload is found at
    // the end of the file.
    if (QzCompress(big.c_str(), (dir + "/big.uip").c_str()) != 1 ||
        !write_payload(dir + "/big.uip", dir + "/big.z") ||
        QzCompressEX(big.c_str(), (dir + "/big.uip").c_str(), key) != 1 ||
        QzCompressEX(tiny.c_str(), (dir + "/tiny.uip").c_str(), key) != 1)
        return 1;
    return 0;
}

int floor_parts(const char *stream, const char *pkg, size_t size) {
    size_t zn = 0, pn = 0;
    uint8_t *z = read_all(stream, &zn), *p = read_all(pkg, &pn);
    uint8_t *out = static_cast<uint8_t *>(std::malloc(size));
    uLongf got = uLongf(size);
    if (!z || !p || !out || uncompress(out, &got, z, uLong(zn)) != Z_OK || got != size)
        return 1;
    HAS160_Context c;
    uint8_t digest[20];
    HAS160_Init(&c);
    HAS160_Update(&c, p, uint32_t(pn));
    HAS160_Final(&c, digest);
    std::printf("%02x%02x%02x%02x\n", digest[0], digest[1], digest[2], digest[3]);
    std::free(z);
    std::free(p);
    std::free(out);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc == 4)
        return prepare(argv[2], argv[3]);
    if (mode == "none")
        return 0;
    if (mode == "restore" && argc == 5)
        return QzUncompressEX(argv[2], argv[3], argv[4]) == 1 ? 0 : 1;
    if (mode == "floor" && argc == 5)
        return floor_parts(argv[2], argv[3], size_t(std::strtoul(argv[4], nullptr, 10)));
    if (argc != 3)
        return 2;
    const size_t n = std::strtoul(argv[2], nullptr, 10);
    if (n > kContent)
        return 2;
    for (size_t i = 0; i < kContent; ++i)
        g_buffer[i] = uint8_t(i * 131 + 7);
    if (mode == "scramble") {
        QzCryptImage(g_buffer, uint32_t(n), 0x1234, 0x0101);
        std::printf("%02x\n", g_buffer[n / 2]);
    } else if (mode == "checksum") {
        std::printf("%08x\n", QzMakeCRC32Internal(g_buffer, int32_t(n)));
    } else if (mode == "pass") {
        pk::Fold f;
        pk::scramble_fold(g_buffer, g_buffer, n, 0x1234, 0x0101, 0, n, f, 0);
        std::printf("%08x\n", pk::checksum_of_fold(f, g_buffer, 0, n));
    } else if (mode == "pass-portable") {
        pk::Fold f;
        pk::scramble_on(pk::kPortableBlocks, g_buffer, g_buffer, n, 0x1234, 0x0101, 0, n, &f, 0);
        std::printf("%08x\n", pk::checksum_of_fold(f, g_buffer, 0, n));
    } else {
        return 2;
    }
    return 0;
}
