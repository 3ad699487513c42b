// A read-only look at a package file: the header fields decoded and every
// check of the reader run in one pass over the file, by the library's own
// package-reading code (package/scan.cpp, from the internal archive), so
// that the verdict here is the reader's. The package file is never changed.
#pragma once

#include <cstdint>
#include <string>

namespace uipack_cli {

struct PackageView {
    uint64_t file_size = 0;
    bool is_package = false; // banner and version tag present
    int version = 0;         // 1 for "UI.1", 2 for "UI.2"
    uint16_t stored_flag = 0;
    uint32_t packing_time = 0;
    uint64_t long_name_block = 0; // B: 0, or the long name's length + 2

    // The name in the header: the text of short_name ("UI.1"), or the
    // long-name block ("UI.2"). The reader's name when content_ok.
    std::string stored_name;

    // Where the package trailer is, as the reader finds it
    // (locate_trailer): whether it was found, and how many attached
    // signatures of how many bytes in all follow it.
    bool trailer_found = false;
    uint32_t signatures = 0;
    uint64_t signature_size = 0;

    bool image_ok = false; // the image checksum holds
    // Entry record, meaningful when image_ok.
    uint16_t name_length = 0;
    uint32_t payload_checksum = 0;
    uint32_t data_checksum = 0;
    uint32_t payload_size = 0;
    uint32_t data_size = 0;

    bool payload_ok = false; // payload length and checksum hold
    bool content_ok = false; // the reader would restore the content
    bool out_of_memory = false;
    bool ended_early = false; // a stream that ended before the package did

    // The first check that fails, in words ("" when the package is intact).
    std::string damage;
};

// Looks at the file at path. Returns false with errno in *error when it
// cannot be read; a file that is no package is a successful look with
// is_package false. Only the 96-byte header is read of a file that is no
// package.
bool inspect_package(const std::string &path, PackageView &view, int *error);

// As inspect_package, on the package read once from the stream fd, and what
// follows its trailer (an attached signature, or trailing bytes: damage).
// file_size is the count of bytes read. false with errno in *error when
// the stream cannot be read.
bool inspect_stream(int fd, PackageView &view, int *error);

// Why the stored name cannot be used as a file name in a directory, in
// words, or "" when it can.
std::string stored_name_problem(const PackageView &view);

} // namespace uipack_cli
