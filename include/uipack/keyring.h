/* uipack: key ids, several trusted keys, re-signing (version node
 * UIPACK_1.1).
 *
 * A device that trusts one public key refuses every update once that key
 * expires or must be replaced, including the update that would bring it a
 * new key. The functions here check a signature against a list of trusted
 * public keys (key files or in-memory key records, signature.h), restore a
 * signed package when any of them verifies it, and replace the signature of
 * a signed file with one by a new key.
 *
 * Key id: 16 lower-case hexadecimal digits, the first 8 bytes of the
 * SHA-256 digest of the public value y written big-endian in as many bytes
 * as p has. A private key's id is that of the y its x gives, so both halves
 * of a pair share one id.
 *
 * Lists: 1 to QZ_MAX_KEYS keys. The file's digest is computed once, however
 * many keys there are (the scheme hashes the message alone); the keys are
 * then tried in the order given, and the first that verifies is the one
 * reported. A key that cannot be loaded is reported as such and passed
 * over. The library does not refuse an expired key: it reports, per key,
 * whether the key has expired (by the rule of CheckExpirationDate), and the
 * caller decides, for instance by leaving expired keys out of the list.
 *
 * Reports: when the caller passes an array of count QZKeyReport records,
 * record i describes key i of the list; null passes on the reports.
 *
 * Output: "The file '%s' was not opened\n" on standard output for each key
 * file that cannot be opened; nothing else is printed.
 *
 * Concurrency: like every signature call, these use the arithmetic's
 * process-wide state and must not overlap in time with one another or with
 * other signature or key calls. */
#ifndef UIPACK_KEYRING_H
#define UIPACK_KEYRING_H

#include <stdint.h>
#include <uipack/export.h>
#include <uipack/signature.h>

UIPACK_BEGIN_DECLS

/* The most keys one list call takes. */
#define QZ_MAX_KEYS 64
/* A key id's text: 16 hexadecimal digits and the terminating NUL. */
#define QZ_KEY_ID_SIZE 17

/* What one call found out about one key of its list. Fields in this order,
 * natural alignment (40 bytes). */
typedef struct QZKeyReport {
    /* 1 the signature verifies with this key; 0 it does not (also when the
     * file carries no signature of this key's length or cannot be read); -1
     * not tried (an earlier key verified, or the call failed before the
     * keys were tried); -3 the key could not be loaded as a public key. */
    int32_t verdict;
    /* 1 the key has expired, 0 it has not, -1 unknown (not loaded, or no
     * current time). */
    int32_t expired;
    /* The key's expiry, seconds since 1970-01-01 00:00:00 UTC; 0 when it
     * was not loaded. */
    uint64_t ED;
    /* The key id, or "" when the key was not loaded. */
    char keyId[QZ_KEY_ID_SIZE];
} QZKeyReport;

/* The id of the key in keyFile, a public-key or a private-key file, into
 * keyId. 0; -1 a null argument; -2 no key object; -3 the file holds neither
 * a public nor a private key, or its y is not below p; -4 a private key
 * whose x does not give the public value its z belongs to. keyId is "" on
 * failure. */
UIPACK_API int32_t QZGetKeyId(const char *keyFile, char keyId[QZ_KEY_ID_SIZE]);
/* As QZGetKeyId for an in-memory key record (keyKind 0 private, 1 public);
 * -3 the record is incomplete, beyond the limits or of another keyKind. */
UIPACK_API int32_t QZGetKeyIdM(const KCDSA_KeyData *data, char keyId[QZ_KEY_ID_SIZE]);

/* Checks the attached signature of the file at path with each public key
 * of the list in turn: count key-file paths at keyFiles, or count key
 * records at records (the M form). Results:
 *    1  a key verifies the signature; *which (when not null) receives its
 *       index in the list
 *    0  none does: no key verifies, the file carries no readable trailer,
 *       or it cannot be read
 *   -1  path or the list is null
 *   -2  no key object could be created
 *   -3  none of the keys could be loaded
 *   -4  count is 0 or above QZ_MAX_KEYS
 *   -6  releasing a key object failed
 * *which is -1 unless the result is 1. Once the trailer was read, *sigSize
 * (when not null) receives its size L + 4. The file is never changed. */
UIPACK_API int32_t QZVerifySignatureList(const char *path, const char *const *keyFiles,
                                         uint32_t count, QZKeyReport *reports, int32_t *which,
                                         int32_t *sigSize);
UIPACK_API int32_t QZVerifySignatureListM(const char *path, const KCDSA_KeyData *records,
                                          uint32_t count, QZKeyReport *reports, int32_t *which,
                                          int32_t *sigSize);

/* Restores the file carried by the signed package at package_path, as
 * QzUncompressEX does, when one of the keys of the list verifies its
 * signature: the restored bytes are the bytes whose signature was checked.
 * 1 restored, *which (when not null) the index of the key that verified;
 * 0 failure (null argument, a count of 0 or above QZ_MAX_KEYS, no key
 * loaded, no key verifies, or any failure of the package reading), with
 * *which -1 and nothing written. */
UIPACK_API int16_t QzUncompressListEX(const char *package_path, const char *output_path,
                                      const char *const *keyFiles, uint32_t count,
                                      QZKeyReport *reports, int32_t *which);
UIPACK_API int16_t QzUncompressListEXM(const char *package_path, const char *output_path,
                                       const KCDSA_KeyData *records, uint32_t count,
                                       QZKeyReport *reports, int32_t *which);

/* Replaces the attached signature of the signed file at path by one made
 * with the private key in privKeyFile, when one of the public keys of the
 * old list verifies the signature it carries now. The new file, the same
 * content and the new trailer, is written beside path and takes its name in
 * one rename, keeping its permission bits: at every moment path holds the
 * old signed file or the new one. Results:
 *    0  re-signed
 *   -1  a null argument
 *   -2  no key object could be created
 *   -3  the private key cannot be loaded, or its x does not give the
 *       public value its z belongs to
 *   -4  count is 0 or above QZ_MAX_KEYS
 *   -5  none of the old keys could be loaded
 *   -6  no old key verifies the signature (or the file carries none)
 *   -7  the file carries two signatures: the content before the one
 *       checked ends in a signature that verifies with an old key or the
 *       new one
 *   -8  the file cannot be replaced in one rename: it is no regular file
 *       (or one reached through a descriptor), its directory takes no new
 *       file, or it may not be written at all (errno tells why)
 *   -9  reading the file or writing the new one failed (errno tells why)
 *   -10 signing failed
 *   -11 releasing a key object failed
 * *which (when not null) receives the index of the old key that verified
 * the old signature, or -1 while none did. On every failure path is as it
 * was. */
UIPACK_API int32_t QZResignFile(const char *path, const char *privKeyFile,
                                const char *const *oldKeyFiles, uint32_t count,
                                QZKeyReport *reports, int32_t *which);

UIPACK_END_DECLS

#endif
