// The checks that both reader harnesses run on one package file: restoring
// under the stored name, to a named file, and with the attached-signature
// size that the file's last 4 bytes announce. Whatever the input, a failure
// leaves nothing behind, a success leaves exactly the restored file, and the
// forms agree.
#pragma once

#include "scratch.h"

#include "package/reader.h"
#include <uipack/package.h>

#include <sys/stat.h>

namespace uipack_fuzz {

inline void check_reader(const uint8_t *data, size_t size) {
    Scratch &scratch = Scratch::get();
    const char *package = scratch.write_input(data, size);
    const std::string out = scratch.output_dir();

    const int16_t by_name = QzUncompress(package, (out + "/").c_str());
    const size_t by_name_files = uipack_fuzz::entries(out).size();
    if (by_name_files != (by_name == 1 ? 1u : 0u))
        Scratch::die("restoring under the stored name left the wrong number of files");
    // The name query names the file the reader wrote, and no other.
    char name[32768];
    if (by_name == 1 && (QzGetUncompressedFileName(package, name, 32767) != 1 ||
                         uipack_fuzz::entries(out).front() != name))
        Scratch::die("the name query names another file than the reader wrote");
    scratch.clean_output();

    const std::string named = out + "/named";
    const int16_t to_file = QzUnpackUI(package, named.c_str());
    const size_t to_file_files = uipack_fuzz::entries(out).size();
    if (to_file_files != (to_file == 1 ? 1u : 0u))
        Scratch::die("restoring to a named file left the wrong number of files");
    if (by_name == 1 && to_file != 1)
        Scratch::die("a package restored under its name failed with an output file");
    if (to_file == 1) {
        struct stat st;
        if (stat(named.c_str(), &st) != 0 ||
            uint64_t(st.st_size) != uint32_t(QzGetUncompressedFileSize(package)))
            Scratch::die("the restored size differs from the size query");
    }
    scratch.clean_output();

    // A signed package's trailer ends in its length L; the trailer is L + 4
    // bytes. Any value is tried, negative and oversized ones included.
    if (size >= 4) {
        const uint32_t length = uint32_t(data[size - 4]) | uint32_t(data[size - 3]) << 8 |
                                uint32_t(data[size - 2]) << 16 | uint32_t(data[size - 1]) << 24;
        const int16_t with_signature =
            uipack::package::read_package(package, named.c_str(), int32_t(length + 4));
        if (uipack_fuzz::entries(out).size() != (with_signature == 1 ? 1u : 0u))
            Scratch::die("reading with a signature size left the wrong number of files");
        scratch.clean_output();
    }
    if (uipack_fuzz::entries(scratch.dir()).size() != 2)
        Scratch::die("the reader wrote outside its output directory");
}

} // namespace uipack_fuzz
