// The one-shot zlib calls on arbitrary bytes. As compressed data, the
// input inflates exactly when zlib's own uncompress2 says it does, to the
// same bytes, within the room given and no further; what inflates deflates
// again at the level the input names and comes back unchanged. As plain
// data, the input compresses into the room zlib's bound promises, fails
// with Z_BUF_ERROR and its room unchanged when one byte less than the
// stream is given, and inflates back to itself.
#include "scratch.h"

#include <uipack/package.h>

#include <zlib.h>

#include <cstring>
#include <vector>

using uipack_fuzz::Scratch;

namespace {

// Compresses data at level, checks the room rules, inflates the stream
// back and checks that it is data again.
void round_trip(const uint8_t *data, uint32_t size, int32_t level) {
    std::vector<uint8_t> packed(compressBound(size) + 1);
    uint32_t room = uint32_t(packed.size() - 1);
    if (QZCompressExLZ77(packed.data(), &room, data, size, level) != Z_OK)
        Scratch::die("compression into zlib's bound failed");
    if (room == 0 || room > packed.size() - 1)
        Scratch::die("compression reported a length outside its room");
    const uint32_t stream = room;

    // Exactly one byte too few, on the heap, so that a write past it is
    // caught.
    uint32_t short_room = stream - 1;
    std::vector<uint8_t> too_small(short_room);
    if (QZCompressExLZ77(too_small.data(), &short_room, data, size, level) != Z_BUF_ERROR ||
        short_room != stream - 1)
        Scratch::die("compression into too little room did not fail with its room unchanged");

    std::vector<uint8_t> back(size_t(size) + 1);
    uint32_t back_room = uint32_t(back.size());
    if (QZUnCompressLZ77(back.data(), &back_room, packed.data(), stream) != Z_OK ||
        back_room != size || std::memcmp(back.data(), data, size) != 0)
        Scratch::die("a compressed stream does not inflate back to its data");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > (1 << 16))
        return 0;
    // Byte 0: the room for inflating (in steps of 97 bytes, so small rooms
    // that cut a stream short come up); byte 1: the level of the round trip
    // (-1 to 9, other values must be refused).
    const uint32_t room = uint32_t(data[0]) * 97;
    const int32_t level = int32_t(data[1] % 13) - 1;
    const uint8_t *in = data + 2;
    const uint32_t n = uint32_t(size - 2);

    if (level > 9) {
        uint8_t out[64];
        uint32_t cap = sizeof out;
        if (QZCompressExLZ77(out, &cap, in, n, level) != Z_STREAM_ERROR || cap != sizeof out)
            Scratch::die("a level beyond 9 was not refused");
    }
    const int32_t good_level = level > 9 ? Z_DEFAULT_COMPRESSION : level;

    // As compressed data, against zlib's own one-shot call. A guard byte
    // after the room must survive.
    std::vector<uint8_t> out(room + 1, 0xA5), ref(room + 1);
    uint32_t got = room;
    const int32_t rc = QZUnCompressLZ77(out.data(), &got, in, n);
    uLongf ref_len = room;
    uLong ref_in = n;
    const int ref_rc = uncompress2(ref.data(), &ref_len, in, &ref_in);
    if (out[room] != 0xA5)
        Scratch::die("inflating wrote past its room");
    if (rc != Z_OK && rc != Z_DATA_ERROR && rc != Z_NEED_DICT && rc != Z_BUF_ERROR)
        Scratch::die("inflating gave a code outside its list");
    if ((rc == Z_OK) != (ref_rc == Z_OK))
        Scratch::die("inflating and zlib's uncompress2 disagree on success");
    if (rc != Z_OK) {
        if (got != room)
            Scratch::die("a failed inflate changed its room");
    } else {
        if (got != ref_len || std::memcmp(out.data(), ref.data(), got) != 0)
            Scratch::die("inflating and zlib's uncompress2 disagree on the bytes");
        if (got > room)
            Scratch::die("inflating reported more than its room");
        round_trip(out.data(), got, good_level);
    }

    // As plain data.
    round_trip(in, n, good_level);
    return 0;
}
