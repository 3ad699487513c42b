/* uipack: keys, key files, expiry, and attached signatures.
 *
 * Key material (KCDSA domain parameters, private and public keys) lives in
 * text key files or in an in-memory key record (KCDSA_KeyData) that a host
 * builds; both load into a key object (kcdsa.h). Any file can be signed by
 * appending its signature: R, S and the 4-byte little-endian length
 * L = 20 + qbytes, a trailer of L + 4 bytes over the HAS-160 digest of every
 * byte before it.
 *
 * Results (int32_t):
 *  - key-data functions: 0 or 8194 (KCDSA_KEYDATA_ERROR), nothing else;
 *  - generation, expiry, signing and verification: the answer (0 or 1) or a
 *    distinct negative code per failing step, listed at each function;
 *  - QzSign, QzSignM, QzVerify, QzVerifyM: int16_t short forms.
 * A bad signature is an answer (0), not an error.
 *
 * Output: "The file '%s' was not opened\n" on standard output when a key file
 * cannot be opened; nothing else is printed.
 *
 * Files: key files and signed files are replaced or extended only once the
 * new bytes are complete; a failure leaves the earlier file as it was. A
 * private-key file has mode 0600.
 *
 * Concurrency: these functions use the arithmetic's process-wide state
 * (bignum.h) and must not overlap in time. GenParams and GenKeyPair use the
 * fixed names params.dat, privkey.dat and pubkey.dat in the working
 * directory. */
#ifndef UIPACK_SIGNATURE_H
#define UIPACK_SIGNATURE_H

#include <stdint.h>
#include <uipack/export.h>
#include <uipack/kcdsa.h>

UIPACK_BEGIN_DECLS

/* ---- Key files and the in-memory key record ------------------------------ */

/* Kinds of key material. */
enum {
    KCDSA_DOMAIN_PARAMETERS = 1, /* p, q, g */
    KCDSA_PRIVATE_KEY = 2,       /* p, q, g, x, z */
    KCDSA_PUBLIC_KEY = 3         /* p, q, g, y, z */
};

/* The one failure result of the key-data functions. */
#define KCDSA_KEYDATA_ERROR 8194

/* In-memory key record, built by the host; 32-bit values in host byte order,
 * natural alignment. Read only: the library keeps none of the pointers. */
typedef struct KCDSA_KeyData {
    const uint32_t *p;        /* most significant word first */
    const uint32_t *q;        /* most significant word first */
    const uint32_t *g;        /* most significant word first */
    const uint8_t *Seed;      /* last byte first */
    const uint32_t *keyWords; /* x (keyKind 0) or y (keyKind 1), most significant word first */
    const uint8_t *z;         /* last byte first */
    uint32_t Count;
    uint64_t ED;
    uint32_t pLength;    /* words */
    uint32_t qLength;    /* words */
    uint32_t gLength;    /* words */
    uint32_t SeedLength; /* bytes */
    uint32_t keyLength;  /* words */
    uint32_t zLength;    /* bytes, 64 in a complete record */
    uint32_t keyKind;    /* 0 private key, 1 public key */
} KCDSA_KeyData;

/* Writes the key material of the given kind to a text key file at path. The
 * file is written beside path and replaces it only when complete: on 8194
 * (an unknown kind, a key object without the kind's fields or with numbers
 * beyond its limits, a file that cannot be written) the old file is as it
 * was. A private key's file is 0600 from its first byte; the other kinds
 * are created 0666 less the umask, or keep the permission bits of the file
 * they replace. 0 or 8194. */
UIPACK_API int32_t KCDSA_SaveKeyData(const char *path, uint32_t kind, KCDSA_KeyObject *key);

/* Reads a text key file into key and checks that the kind's fields were all
 * there. Records may come in any order and spread over lines; text outside
 * records is skipped. Refused: an unknown key name, a head or value that
 * does not scan, a count beyond the key object's limits (p, g, y 64 words;
 * q, x 8 words; Seed, z 64 bytes), a word over 32 bits, a file that ends
 * inside a record. After 8194 key may hold part of the file. 0 or 8194. */
UIPACK_API int32_t KCDSA_GetKeyData(const char *path, uint32_t kind, KCDSA_KeyObject *key);

/* Reads an in-memory key record (kind 2 with keyKind 0, or kind 3 with
 * keyKind 1) into key. Any other pairing of kind and keyKind, a null pointer
 * in the record, or a length beyond the key object's limits is refused
 * before anything is copied: after 8194 key is exactly as it was. 0 or
 * 8194. */
UIPACK_API int32_t KCDSA_GetKeyDataFromMemory(const KCDSA_KeyData *data, uint32_t kind,
                                              KCDSA_KeyObject *key);

/* ---- Key generation and expiry ------------------------------------------- */

/* Generates domain parameters of PrimeBits/SubPrimeBits that expire at local
 * midnight (standard time) of date ("YYYY-MM-DD"; months and days out of
 * range roll over as mktime does) and writes them to params.dat. 0; -1 null
 * date; -3 not a valid date, or one not after 1970-01-01; -4 no key object;
 * -5 generation failed (sizes included); -6 writing params.dat failed; -7
 * releasing the key object failed. */
UIPACK_API int32_t GenParams(uint32_t PrimeBits, uint32_t SubPrimeBits, const char *date);

/* Generates a key pair under params.dat into privkey.dat and pubkey.dat. Both
 * are written completely before either replaces its predecessor, so a
 * failure leaves the old pair as it was. 0; -1 no key object; -2 params.dat
 * missing or incomplete; -3 generation failed; -4 writing privkey.dat
 * failed; -5 writing pubkey.dat failed; -6 releasing the key object
 * failed. */
UIPACK_API int32_t GenKeyPair(void);

/* 1 the public key at path has not expired (the current time is before its
 * ED); 0 expired, also without an ED record and for an ED of 2^63 or more;
 * -1 null path; -2 no key object; -3 not readable as a public key; -4 no
 * current time; -5 releasing the key object failed. */
UIPACK_API int32_t CheckExpirationDate(const char *path);
/* As CheckExpirationDate for a key record; -3 a pointer of the record is
 * null or a length beyond the limits; -4 keyKind is not 0 or 1, or no
 * current time. */
UIPACK_API int32_t CheckExpirationDateM(const KCDSA_KeyData *data);
UIPACK_API int32_t QzCheckExpirationDate(const char *path);
UIPACK_API int32_t QzCheckExpirationDateM(const KCDSA_KeyData *data);

/* ---- Signing -------------------------------------------------------------- */

/* Appends the attached signature of the file at path, made with the private
 * key in keyFile (or the record). 0; -1 null argument; -2 no key object; -3
 * the private key could not be loaded; -4 the file could not be hashed (it
 * cannot be opened or read, or is no regular file); -5
 * signing failed; -6 the trailer could not be appended (the file is then as
 * it was); -7 releasing the key object failed. */
UIPACK_API int32_t QZWriteSignature(const char *path, const char *keyFile);
UIPACK_API int32_t QZWriteSignatureM(const char *path, const KCDSA_KeyData *data);
/* 1 when the long form gave 0, else 0. */
UIPACK_API int16_t QzSign(const char *path, const char *keyFile);
UIPACK_API int16_t QzSignM(const char *path, const KCDSA_KeyData *data);

/* ---- Verification --------------------------------------------------------- */

/* Checks the attached signature of the file at path with the public key in
 * keyFile (or the record). 1 valid; 0 not valid (no trailer, a length that
 * does not fit, an unreadable file, a wrong signature); -1 null argument; -2
 * no key object; -3 the public key could not be loaded; -6 releasing the
 * key object failed. Once the trailer was read, *sigSize (when not null)
 * receives its size L + 4. */
UIPACK_API int32_t QZVerifySignature(const char *path, const char *keyFile, int32_t *sigSize);
UIPACK_API int32_t QZVerifySignatureM(const char *path, const KCDSA_KeyData *data,
                                      int32_t *sigSize);
/* The long forms' results, without the size. */
UIPACK_API int16_t QzVerify(const char *path, const char *keyFile);
UIPACK_API int16_t QzVerifyM(const char *path, const KCDSA_KeyData *data);

/* L + 4 read from the last 4 bytes of the file; -1 null path; -3 cannot
 * open; -4 shorter than 4 bytes; -5 read failure; -6 L negative. No check
 * that a trailer is really there. -2 stands for an unknown host byte order,
 * which no host the library builds for has: it is never returned. */
UIPACK_API int32_t QZGetSizeAttachedSigFile(const char *path);
/* L + 4 from the last 4 of the length bytes at buffer; -1 null buffer or
 * length below 4; -2 L negative. */
UIPACK_API int32_t QZGetSizeAttachedSigMem(const void *buffer, uint32_t length);

UIPACK_END_DECLS

#endif
