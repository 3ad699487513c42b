/* uipack: digest family.
 *
 * HAS-160 (TTAS.KO-12.0011/R2), the digest that signatures are made over, and
 * SHA-256 (FIPS 180-2) with utilities that digest files and memory for host
 * programs.
 *
 * Contexts are caller-owned records with no pointers inside: they may live on
 * the stack, need no release and may be copied to fork a digest. Calling
 * order: Init once, Update any number of times (a length of 0 is allowed),
 * Final once. Final neither wipes nor resets the context; a new digest needs
 * a new Init. The number of bytes waiting in a context's buffer is
 * (bits_low / 8) mod 64. A null context or null data with a length above 0
 * makes a call do nothing.
 *
 * The SHA-256 functions pick the CPU's SHA instructions at run time where
 * they exist (x86 SHA extensions, the ARMv8 crypto extension on 32-bit ARM),
 * else code for its vector units (AVX2, SSSE3, NEON) or plain integer code;
 * the digests are the same.
 *
 * The utilities return 1 for success and 0 for failure (int16_t), with no
 * reason attached and nothing printed. A failed digest leaves the output as
 * it was; a failed text conversion leaves the text as it was. Files are read
 * through the system layer to their end in pieces of up to 256 KiB; memory
 * use does not grow with the file.
 *
 * Concurrency: no state is shared between calls; distinct contexts, and the
 * utilities, may be used on several threads at once. */
#ifndef UIPACK_DIGEST_H
#define UIPACK_DIGEST_H

#include <stdint.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

/* ---- HAS-160 ---------------------------------------------------------- */

/* 100 bytes, fields in this order. */
typedef struct HAS160_Context {
    uint32_t state[5];   /* chaining values H0..H4 */
    uint32_t bits_low;   /* message bits hashed so far, low 32 bits */
    uint32_t bits_high;  /* high 32 bits of that count */
    uint8_t reserved[8]; /* neither set nor read */
    uint8_t buffer[64];  /* bytes of the block in progress */
} HAS160_Context;

/* Sets the initial chaining values and a bit count of 0. */
UIPACK_API void HAS160_Init(HAS160_Context *context);
/* Hashes length bytes of data. */
UIPACK_API void HAS160_Update(HAS160_Context *context, const void *data, uint32_t length);
/* Pads, and writes H0..H4 to digest, each little-endian. */
UIPACK_API void HAS160_Final(HAS160_Context *context, uint8_t digest[20]);

/* ---- SHA-256 ---------------------------------------------------------- */

/* 112 bytes, fields in this order. */
typedef struct SHA256_Context {
    uint32_t state[8];   /* chaining values H0..H7 */
    uint32_t bits_low;   /* message bits hashed so far, low 32 bits */
    uint32_t bits_high;  /* high 32 bits of that count */
    uint8_t reserved[8]; /* neither set nor read */
    uint8_t buffer[64];  /* bytes of the block in progress */
} SHA256_Context;

/* Sets the initial hash values and a bit count of 0. */
UIPACK_API void SHA256_Init(SHA256_Context *context);
/* Hashes length bytes of data. */
UIPACK_API void SHA256_Update(SHA256_Context *context, const void *data, uint32_t length);
/* Pads, and writes H0..H7 to digest, each big-endian. */
UIPACK_API void SHA256_Final(SHA256_Context *context, uint8_t digest[32]);

/* ---- SHA-256 utilities ------------------------------------------------ */

/* SHA-256 of the whole file at path into output (exactly 32 bytes written).
 * 0 when path or output is null, capacity is below 32, the file cannot be
 * opened or a read fails. An empty file has the digest of the empty
 * message. */
UIPACK_API int16_t QzGetSHA256FromFile(const char *path, uint8_t *output, int32_t capacity);
/* SHA-256 of length bytes of data into output. 0 when data or output is
 * null, length is 0 or less, or capacity is below 32. */
UIPACK_API int16_t QzGetSHA256FromMemory(const void *data, int32_t length, uint8_t *output,
                                         int32_t capacity);
/* QzGetSHA256FromFile with a capacity of 32. */
UIPACK_API int16_t QzMakeSHA256File(const char *path, uint8_t output[32]);
/* The same as QzMakeSHA256File. */
UIPACK_API int16_t QzMakeSHA2(const char *path, uint8_t output[32]);
/* Text of a digest: 64 upper-case hexadecimal digits, high four bits of each
 * byte first, then a NUL (65 bytes). 0 when digest or text is null or
 * capacity is 64 or less. */
UIPACK_API int16_t QzSHA256BinToStr(const uint8_t digest[32], char *text, int32_t capacity);
/* The same as QzSHA256BinToStr. */
UIPACK_API int16_t QzSHA2BinToStr(const uint8_t digest[32], char *text, int32_t capacity);
/* Digest of the file at path as text. 0, text untouched, when the file
 * digest fails; the file is hashed before capacity is checked, so a capacity
 * of 64 or less reads the whole file and then gives 0. */
UIPACK_API int16_t QzMakeSHA2Str(const char *path, char *text, int32_t capacity);

UIPACK_END_DECLS

#endif
