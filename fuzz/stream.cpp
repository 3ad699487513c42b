// A package read as a stream against the same bytes read as a file. The
// input is sealed as the writer would seal it, so that mutations reach the
// entry record, the payload and the stored name. Whenever the stream finds
// the trailer's own key and ends where the file does, both readings give
// the same verdict and the same fields; the stream never reads past the
// package's end.
#include "scratch.h"
#include "seal.h"

#include "package/scan.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using namespace uipack::package;

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    bool read(uint8_t *out, uint64_t n, uint64_t pos) override {
        if (pos != next_ || pos + n > bytes_.size())
            return false;
        std::memcpy(out, bytes_.data() + pos, n);
        next_ = pos + n;
        return true;
    }
    uint64_t next() const { return next_; }

  private:
    const std::vector<uint8_t> &bytes_;
    uint64_t next_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    uipack_fuzz::seal(file);
    MemorySource source(file);
    const ScanResult s = scan_stream(source, ScanMode::kInspect, nullptr, nullptr);
    if (s.failure != ScanFailure::kRead && source.next() > s.layout.file_size &&
        s.layout.file_size != 0)
        uipack_fuzz::Scratch::die("the stream was read past the package's end");
    // Compared: a stream that found its frame, ended where the file ends,
    // and whose key is the one in the trailer.
    if (s.failure == ScanFailure::kRead || s.failure == ScanFailure::kStreamLayout ||
        s.failure == ScanFailure::kStreamAmbiguous || s.failure == ScanFailure::kNotPackage ||
        s.failure == ScanFailure::kLongName || s.layout.file_size != file.size() ||
        s.layout.image_checksum != load32(file.data() + file.size() - kTrailerSize + 4))
        return 0;
    uipack_fuzz::Scratch &scratch = uipack_fuzz::Scratch::get();
    const char *path = scratch.write_input(file.data(), file.size());
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ScanResult f = scan_package(fd, file.size(), 0, ScanMode::kInspect, nullptr, nullptr);
    ::close(fd);
    if (f.failure != s.failure || f.route != s.route || !same_layout(f.layout, s.layout))
        uipack_fuzz::Scratch::die("the stream and the file judge the same bytes differently");
    return 0;
}
