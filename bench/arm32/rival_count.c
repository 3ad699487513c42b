/* Driver for count.sh: the rivals' digest of the first N bytes of the same
 * buffer as digest_count. Usage: rival_count WHICH N, WHICH one of
 * openssl-sha256 (EVP, OPENSSL_armcap chooses its code) and rhash-has160. */
#include <openssl/evp.h>
#include <rhash.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char buffer[65536];

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    size_t n = strtoul(argv[2], NULL, 10), size;
    if (n > sizeof buffer)
        return 2;
    for (size_t i = 0; i < sizeof buffer; ++i)
        buffer[i] = (unsigned char)(i * 131 + 7);
    unsigned char digest[32];
    if (strcmp(argv[1], "openssl-sha256") == 0) {
        unsigned len = 0;
        EVP_Digest(buffer, n, digest, &len, EVP_sha256(), NULL);
        size = 32;
    } else if (strcmp(argv[1], "rhash-has160") == 0) {
        rhash_library_init();
        rhash_msg(RHASH_HAS160, buffer, n, digest);
        size = 20;
    } else {
        return 2;
    }
    for (size_t i = 0; i < size; ++i)
        fprintf(stderr, "%02x", digest[i]);
    fprintf(stderr, "\n");
    return 0;
}
