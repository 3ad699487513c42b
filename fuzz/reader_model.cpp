// Differential: the streaming package reader against the in-memory model of
// the reader in the test tree. On every input (as it comes, and sealed past
// the image checksum with each choice of content checksum, so that both
// restore routes and the second pass are reached) they must agree on the
// result and, when a file is restored, on its bytes.
#include "reader_checks.h"
#include "seal.h"

#include "tests/package/reader_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

std::vector<uint8_t> read_back(const std::string &path) {
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    uint8_t chunk[1 << 16];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
    return bytes;
}

void compare(const std::vector<uint8_t> &file, int32_t signature_size) {
    using uipack_fuzz::Scratch;
    Scratch &scratch = Scratch::get();
    const char *package = scratch.write_input(file.data(), file.size());
    const std::string out = scratch.output_dir() + "/restored";
    const int16_t ours = uipack::package::read_package(package, out.c_str(), signature_size);
    const pkgmodel::Restored want =
        signature_size < 0 ? pkgmodel::Restored() : pkgmodel::read(file, uint64_t(signature_size));
    if (ours != want.result)
        Scratch::die("the streaming reader and the in-memory model disagree on the result");
    if (ours == 1 && read_back(out) != want.content)
        Scratch::die("the streaming reader restored other bytes than the in-memory model");
    scratch.clean_output();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    compare(file, 0);
    if (size >= 4) {
        const uint32_t length = uint32_t(data[size - 4]) | uint32_t(data[size - 3]) << 8 |
                                uint32_t(data[size - 2]) << 16 | uint32_t(data[size - 1]) << 24;
        compare(file, int32_t(length + 4));
    }
    using uipack_fuzz::Content;
    for (Content c : {Content::kAsGiven, Content::kStored, Content::kInflated}) {
        std::vector<uint8_t> sealed(data, data + size);
        uipack_fuzz::seal(sealed, c);
        compare(sealed, 0);
    }
    return 0;
}
