/* uipack: update-information (UI) packages.
 *
 * A UI package holds one file: a 96-byte header (banner, version tag "UI.1"
 * or "UI.2", stored name, packing time), for "UI.2" a long-name block, then a
 * scrambled region (entry record, name copy, zlib or stored payload) and an
 * 8-byte trailer with the image size and checksum. Every multi-byte field is
 * little-endian.
 *
 * Results: the package functions return int16_t 1 for success or yes and 0
 * for failure or no, with no reason attached; the zlib one-shots return
 * zlib's result codes. Paths are NUL-terminated.
 *
 * Files: a file the library writes replaces an earlier file of that name only
 * once it is complete; a new file gets mode 0600 less the umask, a replaced
 * one keeps its permission bits. The one exception: an existing file that
 * may be written, in a directory that takes no new file, is written in
 * place. Its room is reserved before the first byte is written over, so a
 * full disk or the file-size limit (errno ENOSPC, EFBIG) leaves it as it
 * was; a kill or an I/O error part way leaves it partly rewritten.
 *
 * Concurrency: every function may run on several threads at once as long as
 * no file is shared; the signed-package functions use the signature
 * functions' process-wide arithmetic and must not overlap in time with them
 * or with each other (signature.h). */
#ifndef UIPACK_PACKAGE_H
#define UIPACK_PACKAGE_H

#include <pthread.h>
#include <stdint.h>
#include <uipack/export.h>
#include <uipack/signature.h>

UIPACK_BEGIN_DECLS

/* ---- Byte order, checksum and scrambler -------------------------------- */

/* Byte-order code of the host: 1 little-endian, 2 big-endian, 3 PDP order,
 * 0 none of these. */
UIPACK_API int32_t QzCheckEndian(void);
/* p[0] + 256 * p[1] as a signed 16-bit number. */
UIPACK_API int16_t QzGetLPINT16(const void *p);
/* p[0] + 2^8 p[1] + 2^16 p[2] + 2^24 p[3]. */
UIPACK_API uint32_t QzGetLPINT32(const void *p);
/* The little-endian storage value of the host-order integer at p, or 0 when
 * p is null or code is not 1, 2 or 3. */
UIPACK_API int16_t QzSetLPINT16(const void *p, int32_t code);
UIPACK_API uint32_t QzSetLPINT32(const void *p, int32_t code);
/* The package checksum (not a CRC): 0 for length 0, the little-endian value
 * of 1 to 4 bytes, then h ^= 0x515A4353 and h = h ^ (h << 1) ^ b for every
 * further byte. length must not be negative. */
UIPACK_API uint32_t QzMakeCRC32Internal(const void *data, int32_t length);
/* XORs each overlapping byte pair with key, key += step after each pair; its
 * own inverse. 1 done, 0 null buffer. */
UIPACK_API int16_t QzCryptImage(void *buffer, uint32_t length, uint16_t key, uint16_t step);

/* ---- Writer ------------------------------------------------------------- */

/* Held while the packing time is converted to local time. */
UIPACK_API extern pthread_mutex_t mTimeLock;

/* Packs source into a new package at package_path (which may be the source
 * itself). 1 written, 0 failure: null path, unreadable, empty or directory
 * source, content of 0x40000000 bytes or more, name over 255 characters,
 * package not writable, package_path the source itself (same device and
 * inode) where it would be written in place or through (errno EINVAL;
 * replaced by rename, the source keeps its bytes while it is read and that
 * is allowed), a source that changed while it was read (errno EAGAIN). On
 * failure package_path is untouched.
 *
 * Threads: a source of more than 512 KiB is compressed in blocks of 512 KiB
 * (128 KiB for its first MiB and its last 4 MiB) on as many threads as the process may run on (its CPU affinity), or on N
 * when the environment variable UIPACK_THREADS holds a number N from 1 up
 * (1: on the calling thread alone; at most 64). The threads start and end
 * within the call. The package's bytes are the same for every thread count:
 * up to 512 KiB they are those of one-call compression, beyond that each
 * block is primed with the 32 KiB before it and ends with a sync flush, one
 * zlib stream that any inflate reads. The source is read in pieces and the
 * package written as the blocks complete, so memory does not grow with the
 * source: about 3 MiB plus 2.5 MiB per thread. (A package written in place
 * or through a fifo or device is built whole in memory instead.) Content
 * that does not compress is stored, from a second read of the source that
 * must give the same bytes. */
UIPACK_API int16_t QzCompress(const char *source_path, const char *package_path);
UIPACK_API int16_t QzPackUI(const char *source_path, const char *package_path);

/* One-shot zlib compression into destination (*capacity bytes of room,
 * updated to the produced length on success). Z_OK, Z_BUF_ERROR (-5) when
 * the stream does not fit (capacity unchanged), or another zlib code. */
UIPACK_API int32_t QZCompressLZ77(void *destination, uint32_t *capacity, const void *source,
                                  uint32_t source_length);
/* As QZCompressLZ77 with a level of -1 or 0 to 9 (Z_STREAM_ERROR otherwise). */
UIPACK_API int32_t QZCompressExLZ77(void *destination, uint32_t *capacity, const void *source,
                                    uint32_t source_length, int32_t level);
/* The version text of the zlib the library was built against. */
UIPACK_API const char *QZLZ77Version(void);

/* ---- Reader ------------------------------------------------------------- */

/* Restores the file in an unsigned package. output_path names the file to
 * write, or a directory to write into under the stored name when it is empty,
 * ends with '/' or its last component is "." or ".."; the stored name must
 * then be a plain file name (no '/', not "." or ".."). 1 restored, 0 failure:
 * no package (a file of 2 GiB or more is none, signed or not), damaged
 * package (any checksum, a trailer not at the end of the file, an entry
 * record whose name_length is not the stored name's, a content size above
 * 0x3FFFFFFF), unusable name or output path, no room on the output's file
 * system for the content size (errno ENOSPC), write failure.
 * On failure nothing is written and an existing output is untouched. An
 * existing output keeps its permission bits; a symbolic link at the output
 * is followed and the file it leads to replaced; a fifo or device is written
 * through. An output that is written directly (a fifo or device, or a file
 * written in place, above) gets content only once the whole package has
 * passed every check on a pass that writes nothing, and then only bytes
 * that pass read: each 1 MiB piece of the package is checked against the
 * SHA-256 kept from it before any of it is used. A package that changes
 * between the passes (removable media, a network share, another writer)
 * leaves such an output with the content of the pieces before the change,
 * every byte of it checked, and gives 0 with errno EAGAIN. An output that
 * is the package itself (same device and inode, by any path) is refused,
 * with errno EINVAL and nothing changed, when it would be written in place
 * or through. The package is read as a stream: memory use does not grow
 * with its size.
 * Threads: a package of more than 1 MiB is inflated and written on one
 * thread of its own, started and ended within the call, beside the reading,
 * unscrambling and checksums on the calling thread (3 MiB more memory for
 * the pieces in flight), unless the process may run on one CPU only or
 * UIPACK_THREADS is 1 (see QzCompress). Every result and errno is the one
 * a single thread gives. */
UIPACK_API int16_t QzUncompress(const char *package_path, const char *output_path);
UIPACK_API int16_t QzUnpackUI(const char *package_path, const char *output_path);

/* One-shot zlib decompression: Z_OK with *capacity set to the produced
 * length; Z_DATA_ERROR (-3) for data that is no zlib stream, Z_NEED_DICT (2),
 * Z_BUF_ERROR (-5) when room or input ran out. */
UIPACK_API int32_t QZUnCompressLZ77(void *destination, uint32_t *capacity, const void *source,
                                    uint32_t source_length);

/* ---- Inspection, file CRC and module version ---------------------------- */

/* Where a package's trailer is: at the end of the file, or in front of an
 * attached signature, or of two when a signed package was signed again; it
 * is where the entry record, unscrambled with that trailer, gives the
 * payload size that the position leaves. image_size takes no part. The
 * queries below and the readers all take the trailer found so, and the
 * queries answer only for a package that is unsigned or signed once, whose
 * entry record gives the stored name's length, with a content size of 1 to
 * 0x3FFFFFFF bytes, in a file of less than 2 GiB. No checksum is tested.
 * Anything that is not a regular file (a fifo, a device, a directory) gives
 * 0 before any byte of it is read. */

/* 1 when the file's first 96 bytes carry the banner and "UI.1" or "UI.2". */
UIPACK_API int16_t QzIsQzcFile(const char *path);
UIPACK_API int16_t QzIsPackUI(const char *path);
/* Stores the stored name and a NUL in buffer (bound + 1 bytes): the text of
 * the header's short name ("UI.1") or the long name ("UI.2"), the name the
 * reader writes under. 1, or 0 when the file is no package the reader takes
 * (above) or the name is longer than bound. */
UIPACK_API int16_t QzGetUncompressedFileName(const char *package_path, char *buffer, int32_t bound);
UIPACK_API int16_t QzUnpackUI_FileName(const char *package_path, char *buffer, int32_t bound);
/* The content size of a package, signed or not: 1 to 0x3FFFFFFF, or 0 when
 * the file is no package the reader takes (above). Never negative. */
UIPACK_API int32_t QzGetUncompressedFileSize(const char *package_path);
UIPACK_API int32_t QzUnpackUI_FileSize(const char *package_path);
/* CRC-32 (ISO 3309, as zlib's crc32) of the whole file, read to its end in
 * pieces (files of 2 GiB and more too); 0xFFFFFFFF when it cannot be opened
 * or a read fails. */
UIPACK_API uint32_t QzMakeCRC32External(const char *path);
UIPACK_API uint32_t QzMakeCRC32(const char *path);
/* Stores "1.2.2.5" and a NUL (8 bytes) in buffer: 1, or 0 when bound < 7. */
UIPACK_API int16_t QzGetQzcModuleVersion(char *buffer, int32_t bound);
UIPACK_API int16_t QzGetVersion(char *buffer, int32_t bound);

/* ---- Signed packages ------------------------------------------------------ */

/* Packs source into package_path with its attached signature, made with
 * the private key in keyFile (or the record). 1 written and signed, 0
 * failure. The key is loaded and its public value worked out from x (and
 * checked against its z) before anything is read or written; the signed
 * package is written to a new file, its signature checked with that public
 * value, and only then put in place. On 0 the file at package_path (which
 * may be source_path) is as it was, and where there was none, none is
 * left: an unsigned package never takes its place. (An existing writable
 * file in a directory that takes no new file is rewritten in place: it
 * survives a bad key, a full disk and the file-size limit, not a kill.)
 * Compressed on threads as QzCompress; the digest is
 * taken over the bytes as they are written, on a thread of its own beside
 * the writing where QzCompress would use more than one. */
UIPACK_API int16_t QzCompressEX(const char *source_path, const char *package_path,
                                const char *keyFile);
UIPACK_API int16_t QzCompressEXM(const char *source_path, const char *package_path,
                                 const KCDSA_KeyData *data);
UIPACK_API int16_t QzPackUIEX(const char *source_path, const char *package_path,
                              const char *keyFile);
UIPACK_API int16_t QzPackUIEXM(const char *source_path, const char *package_path,
                               const KCDSA_KeyData *data);
/* Restores the file in a signed package, as QzUncompress, once its signature
 * holds for the public key in keyFile (or the record). 1 valid and restored,
 * 0 failure; on any failure nothing is written (but for the cases named at
 * QzUncompress). The digest runs on one thread of its own, started and
 * ended within the call, beside the reading (and the inflating, see
 * QzUncompress), unless the process may run on one CPU only or
 * UIPACK_THREADS is 1 (see QzCompress); beside the inflating thread the
 * signature is checked while the last pieces are still being inflated, and
 * its verdict counts after every other check. */
UIPACK_API int16_t QzUncompressEX(const char *package_path, const char *output_path,
                                  const char *keyFile);
UIPACK_API int16_t QzUncompressEXM(const char *package_path, const char *output_path,
                                   const KCDSA_KeyData *data);
UIPACK_API int16_t QzUnpackUIEX(const char *package_path, const char *output_path,
                                const char *keyFile);
UIPACK_API int16_t QzUnpackUIEXM(const char *package_path, const char *output_path,
                                 const KCDSA_KeyData *data);

UIPACK_END_DECLS

#endif
