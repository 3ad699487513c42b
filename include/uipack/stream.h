/* uipack: packages read from a stream, and progress (version node
 * UIPACK_1.1).
 *
 * An update fetched over the network reaches a device as a stream
 * ("curl URL | installer"), and the device often has room for the content
 * but not for the package beside it. QzUnpackStream reads a package, signed
 * or unsigned, from a descriptor the caller owns, once, in order and with no
 * seek, through buffers of a few MiB whatever the package's size (inflating
 * and writing on a thread of its own as QzUncompress does). The
 * restored file is written beside its target and takes the target's name
 * only when the whole stream has passed every check and, for a signed
 * package, the signature; on every failure the target is untouched and
 * nothing is left behind.
 *
 * How a stream is read. The package trailer, which holds the scramble key,
 * comes last, so the key is found from the bytes the writer puts at the start
 * of the scrambled region (the entry record's magic "QZC", its name length
 * and the copy of the stored name after it); the entry record then gives the
 * package's length, the trailer must carry the same key, and an attached
 * signature may follow it. A package without those bytes (never one the
 * writer made) can be read from a file only, and so can the rare package
 * whose start fits two keys (up to about one in 2,500 with a one-letter
 * name; each further letter makes it 256 times rarer): QZ_STREAM_UNREADABLE.
 *
 * Progress. Every function here takes an optional callback, called on the
 * caller's thread as the work goes on (about once per MiB, and once at the
 * end of each pass over the input) with the bytes done and the total; total
 * is 0 while it is not known (a stream, until its entry record is read).
 * When an output written directly makes the reader check a package on a
 * pass that writes nothing first, done starts again from 0 on the pass that
 * writes. The callback must not call back into the library.
 *
 * Results: the codes of the package and signature functions where one fits
 * (1 done, 0 failure or not valid, the signature codes -1, -2, -3, -6), and
 * for what only a stream can meet the codes QZ_STREAM_* below, each
 * documented where it is declared. errno tells the reason after a read or
 * write failure.
 *
 * Concurrency: as the signed-package functions (package.h): calls that check
 * or make a signature must not overlap with other signature or key calls. */
#ifndef UIPACK_STREAM_H
#define UIPACK_STREAM_H

#include <stdint.h>
#include <uipack/export.h>
#include <uipack/kcdsa.h>
#include <uipack/keyring.h>
#include <uipack/signature.h>

UIPACK_BEGIN_DECLS

/* Told done and total bytes; total 0 while unknown. context is the pointer
 * given with the callback. */
typedef void (*QzProgressCallback)(uint64_t done, uint64_t total, void *context);

/* Flags of QzUnpackStream. */
#define QZ_STREAM_KEEP_EXISTING 1u /* refuse an existing target (QZ_STREAM_EXISTS) */

/* Results of QzUnpackStream besides 1 (restored, and the signature valid
 * when a key was given), 0 (the signature does not verify with the key) and
 * -1 (null output path, a negative descriptor, or flags unknown), -2 (no key
 * object), -3 (the public key could not be loaded), -6 (releasing the key
 * object failed). Nothing is written for any of them. */
#define QZ_STREAM_ENDED_EARLY (-20)    /* the stream ended before the package did */
#define QZ_STREAM_TRAILING_BYTES (-21) /* bytes follow the package and its signature */
#define QZ_STREAM_NOT_PACKAGE (-22)    /* no banner or version tag */
#define QZ_STREAM_DAMAGED (-23)        /* a check of the package failed */
#define QZ_STREAM_NOT_SIGNED (-24)     /* a key was given; no signature follows */
#define QZ_STREAM_SIGNED (-25)         /* no key was given; a signature follows */
#define QZ_STREAM_READ_FAILED (-26)    /* a read of the descriptor failed (errno) */
#define QZ_STREAM_WRITE_FAILED                                                                     \
    (-27)                             /* the output could not be written (errno;                   \
                                       * ENOSPC: no room for the content) */
#define QZ_STREAM_DIRECT_OUTPUT (-28) /* the target would be written directly */
#define QZ_STREAM_EXISTS (-29)        /* QZ_STREAM_KEEP_EXISTING and a target exists */
#define QZ_STREAM_BAD_NAME (-30)      /* the stored name cannot be used as a file name */
#define QZ_STREAM_UNREADABLE (-31)    /* no single layout fits the stream's start */
#define QZ_STREAM_NO_MEMORY (-32)

/* Restores the file carried by the package read from fd, to output_path by
 * the reader's output path rule (the file itself; a directory ending in '/',
 * or the empty string for the working directory, to write into under the
 * stored name). key_file is the public-key file of a signed package, or
 * null for an unsigned one; a signed package needs its key, and a key needs
 * a signed package. fd is read up to the end of the stream and not closed;
 * nothing after the package and its signature is accepted, and nothing
 * beyond the first bytes that break that rule is read.
 *
 * The target must be one that is replaced by rename: a fifo, a device, a
 * descriptor link (/dev/stdout) or a file written in place (in a directory
 * that takes no new file) would get the content before the stream has been
 * checked, and the stream cannot be read again; such a target gives
 * QZ_STREAM_DIRECT_OUTPUT before any content is read. The room for the
 * content is checked before any is written (the file system needs room for
 * the content only).
 *
 * written_path, when not null, receives the target's path, NUL-terminated
 * and cut to path_capacity bytes, once it is known (also on failure after
 * that point); otherwise its first byte is set to 0. progress may be null.
 * Results: above. */
UIPACK_API int32_t QzUnpackStream(int32_t fd, const char *output_path, const char *key_file,
                                  uint32_t flags, char *written_path, uint32_t path_capacity,
                                  QzProgressCallback progress, void *context);
/* As QzUnpackStream with the public key from an in-memory key record (null
 * for an unsigned package). */
UIPACK_API int32_t QzUnpackStreamM(int32_t fd, const char *output_path, const KCDSA_KeyData *key,
                                   uint32_t flags, char *written_path, uint32_t path_capacity,
                                   QzProgressCallback progress, void *context);

/* Checks the attached signature of the file read from fd, once and in order,
 * with the public key in key_file: the codes of QZVerifySignature (1 valid,
 * 0 not valid, -1, -2, -3, -6), and QZ_STREAM_READ_FAILED. *size (when not
 * null) receives L + 4 and *signed_bytes (when not null) the length of the
 * signed content once the stream has ended. */
UIPACK_API int32_t QzVerifyStream(int32_t fd, const char *key_file, int32_t *size,
                                  uint64_t *signed_bytes, QzProgressCallback progress,
                                  void *context);

/* QzUncompress (key_file null) or QzUncompressEX, with progress over the
 * package's bytes. Results as theirs: 1 restored, 0 failure. */
UIPACK_API int16_t QzUnpackProgress(const char *package_path, const char *output_path,
                                    const char *key_file, QzProgressCallback progress,
                                    void *context);
/* QzCompress (key_file null) or QzCompressEX, with progress told twice: 0
 * of the source's size at the start, and all of it once the package is in
 * place. Results as theirs: 1 written, 0 failure. */
UIPACK_API int16_t QzPackProgress(const char *source_path, const char *package_path,
                                  const char *key_file, QzProgressCallback progress, void *context);
/* QZWriteSignature and QZVerifySignature with progress over the bytes
 * hashed; their results. */
UIPACK_API int32_t QzSignProgress(const char *path, const char *key_file,
                                  QzProgressCallback progress, void *context);
UIPACK_API int32_t QzVerifyProgress(const char *path, const char *key_file, int32_t *size,
                                    QzProgressCallback progress, void *context);

/* QZResignFile (uipack/keyring.h) with progress over the bytes copied and
 * hashed; its results. */
UIPACK_API int32_t QzResignProgress(const char *path, const char *new_key_file,
                                    const char *const *old_key_files, uint32_t count,
                                    QZKeyReport *reports, int32_t *which,
                                    QzProgressCallback progress, void *context);

UIPACK_END_DECLS

#endif
