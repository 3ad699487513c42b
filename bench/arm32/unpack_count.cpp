// The signed unpack on 32-bit ARM, for unpack_count.sh:
//   unpack_count prepare DIR KEYDIR   writes small.bin and big.bin (the same
//                                     text and noise, big 64 KiB longer),
//                                     their signed packages and one-call
//                                     zlib streams
//   unpack_count ours NAME DIR KEYDIR QzUncompressEX of DIR/NAME.uip
//   unpack_count floor NAME DIR       what it must do at the least: read the
//                                     package, HAS-160 over it (librhash),
//                                     inflate the stream in one call, write
// ours and floor print the HAS-160 of the file they restored, so that the
// script can tell that both restored the same bytes.
#include <uipack/package.h>

#include <fcntl.h>
#include <rhash.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kSmall = 4096, kExtra = 65536;

bool read_all(const std::string &path, unsigned char **p, size_t *n) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    *n = size_t(st.st_size);
    *p = static_cast<unsigned char *>(std::malloc(*n ? *n : 1));
    const bool ok = *p && read(fd, *p, *n) == ssize_t(*n);
    close(fd);
    return ok;
}

bool write_all(const std::string &path, const unsigned char *p, size_t n) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool ok = fd >= 0 && write(fd, p, n) == ssize_t(n);
    return fd >= 0 && close(fd) == 0 && ok;
}

void content(unsigned char *p, size_t n) {
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = (i / 1024) % 4 == 3 ? (unsigned char)(x >> 24) : (unsigned char)('a' + i % 23);
    }
}

// The digest of the restored file, printed for the script's comparison.
int report(const std::string &path) {
    unsigned char *p = nullptr, digest[20];
    size_t n = 0;
    if (!read_all(path, &p, &n))
        return 1;
    rhash_library_init();
    rhash_msg(RHASH_HAS160, p, n, digest);
    for (unsigned char d : digest)
        std::printf("%02x", d);
    std::printf("\n");
    std::free(p);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    if (mode == "prepare" && argc == 4) {
        const std::string dir = argv[2], key = std::string(argv[3]) + "/privkey.dat";
        unsigned char *data = static_cast<unsigned char *>(std::malloc(kSmall + kExtra));
        content(data, kSmall + kExtra);
        for (const char *name : {"small", "big"}) {
            const size_t n = std::strcmp(name, "small") == 0 ? kSmall : kSmall + kExtra;
            const std::string base = dir + "/" + name;
            uLongf zn = compressBound(uLong(n));
            unsigned char *z = static_cast<unsigned char *>(std::malloc(zn));
            if (!write_all(base + ".bin", data, n) ||
                compress2(z, &zn, data, uLong(n), Z_DEFAULT_COMPRESSION) != Z_OK ||
                !write_all(base + ".z", z, zn) ||
                QzCompressEX((base + ".bin").c_str(), (base + ".uip").c_str(), key.c_str()) != 1)
                return 1;
            std::free(z);
        }
        std::free(data);
        return 0;
    }
    const std::string name = argv[2], dir = argc > 3 ? argv[3] : "", base = dir + "/" + name;
    const std::string out = base + ".out";
    unlink(out.c_str());
    if (mode == "ours" && argc == 5) {
        const std::string pub = std::string(argv[4]) + "/pubkey.dat";
        if (QzUncompressEX((base + ".uip").c_str(), out.c_str(), pub.c_str()) != 1)
            return 1;
        return report(out);
    }
    if (mode == "floor" && argc == 4) {
        unsigned char *pkg = nullptr, *z = nullptr, digest[20];
        size_t pn = 0, zn = 0;
        if (!read_all(base + ".uip", &pkg, &pn) || !read_all(base + ".z", &z, &zn))
            return 1;
        rhash_library_init();
        rhash_msg(RHASH_HAS160, pkg, pn, digest);
        uLongf n = name == "small" ? kSmall : kSmall + kExtra;
        unsigned char *restored = static_cast<unsigned char *>(std::malloc(n));
        if (uncompress(restored, &n, z, uLong(zn)) != Z_OK || !write_all(out, restored, n))
            return 1;
        std::free(pkg);
        std::free(z);
        std::free(restored);
        return report(out);
    }
    return 2;
}
