// The one-shot zlib calls through which packages are compressed and
// restored. Their results are zlib's own codes; the reader's recognition of a
// stored payload rests on the mapping below.
#include "package/zlib_oneshot.h"

#include <uipack/package.h>

#include <zlib.h>

#include <cstring>

namespace {

// The whole source as input, *capacity bytes of room, zlib's allocator.
void prepare(z_stream &s, void *destination, uint32_t capacity, const void *source,
             uint32_t source_length) {
    std::memset(&s, 0, sizeof s);
    s.next_in = static_cast<Bytef *>(const_cast<void *>(source));
    s.avail_in = source_length;
    s.next_out = static_cast<Bytef *>(destination);
    s.avail_out = capacity;
}

} // namespace

namespace uipack::package {

int32_t deflate_once(void *destination, uint32_t *capacity, const void *source,
                     uint32_t source_length, int32_t level) {
    if (!destination || !capacity || (!source && source_length > 0))
        return Z_STREAM_ERROR;
    z_stream s;
    prepare(s, destination, *capacity, source, source_length);
    int rc = deflateInit(&s, level);
    if (rc != Z_OK)
        return rc;
    rc = deflate(&s, Z_FINISH);
    if (rc != Z_STREAM_END) {
        deflateEnd(&s);
        return rc == Z_OK ? Z_BUF_ERROR : rc;
    }
    *capacity = uint32_t(s.total_out);
    return deflateEnd(&s);
}

int32_t inflate_once(void *destination, uint32_t *capacity, const void *source,
                     uint32_t source_length) {
    if (!destination || !capacity || (!source && source_length > 0))
        return Z_STREAM_ERROR;
    z_stream s;
    prepare(s, destination, *capacity, source, source_length);
    int rc = inflateInit(&s);
    if (rc != Z_OK)
        return rc;
    rc = inflate(&s, Z_FINISH);
    if (rc != Z_STREAM_END) {
        inflateEnd(&s);
        // Z_DATA_ERROR: no valid zlib stream; Z_NEED_DICT: it asks for a
        // preset dictionary; Z_BUF_ERROR: room or input ran out.
        return rc == Z_OK ? Z_BUF_ERROR : rc;
    }
    *capacity = uint32_t(s.total_out);
    return inflateEnd(&s);
}

} // namespace uipack::package

using namespace uipack::package;

extern "C" {

int32_t QZCompressExLZ77(void *destination, uint32_t *capacity, const void *source,
                         uint32_t source_length, int32_t level) {
    return deflate_once(destination, capacity, source, source_length, level);
}

int32_t QZCompressLZ77(void *destination, uint32_t *capacity, const void *source,
                       uint32_t source_length) {
    return deflate_once(destination, capacity, source, source_length, Z_DEFAULT_COMPRESSION);
}

const char *QZLZ77Version(void) {
    return ZLIB_VERSION;
}

int32_t QZUnCompressLZ77(void *destination, uint32_t *capacity, const void *source,
                         uint32_t source_length) {
    return inflate_once(destination, capacity, source, source_length);
}

} // extern "C"
