/*
 * Examines a package file without unpacking it and explains what is wrong with it. inspect_package
 * reads the header, decides whether a signature follows the package, then has scan_package check
 * the contents while a NameKeeper collects the stored name. The findings go into a PackageView,
 * where damage is a result and not an error. stored_name_problem works on a filled view and tells
 * why its name is unfit as a file name.
 */
#include "package_view.h"

#include "package/format.h"
#include "package/io.h"
#include "package/scan.h"

#include <sys/stat.h>

#include <cerrno>

namespace uipack_cli {
namespace {

namespace pk = uipack::package;

// The reader takes a file's length as a 32-bit count: no package is larger.
constexpr uint64_t kLargestFile = 0x7FFFFFFF;

// Where the package trailer is, told before the one pass over the file: in
// front of an attached signature when the file's last 4 bytes announce a
// trailer that fits and the image_size there points at itself while the one
// at the very end does not. image_size takes no part in the checks, so this
// only chooses which trailer the checks run on.
uint64_t signature_size_of(int fd, uint64_t F) {
    // A result of 0 means that no signature is assumed, which is also the answer when a read
    // fails; the scan then uses the trailer at the very end.
    uint8_t b[4];
    if (F < pk::kMinPackage || !pk::read_exactly_at(fd, b, 4, F - pk::kSignatureLengthField))
        return 0;
    const uint32_t L = pk::load32(b);
    // Added in 64 bits so that a huge L cannot wrap to a small S. The size test after it keeps the
    // offsets below from going under zero.
    const uint64_t S = uint64_t(L) + pk::kSignatureLengthField;
    if (!pk::plausible_signature_length(L) || F < pk::kMinPackage + S)
        return 0;
    uint8_t at_end[4], in_front[4];
    if (!pk::read_exactly_at(fd, at_end, 4, F - pk::kTrailerSize) ||
        !pk::read_exactly_at(fd, in_front, 4, F - S - pk::kTrailerSize))
        return 0;
    // With F = 1000 and S = 100, the trailer in front would start at 900 - kTrailerSize, and the
    // image_size stored there must equal that offset.
    const bool end_points_home = pk::load32(at_end) == F - pk::kTrailerSize;
    const bool front_points_home = pk::load32(in_front) == F - S - pk::kTrailerSize;
    // When both trailers point at themselves, or neither does, the one at the end is chosen.
    return front_points_home && !end_points_home ? S : 0;
}

// Keeps the stored name; writes nothing.
class NameKeeper : public pk::RestoreSink {
  public:
    // Holds a reference, so the string has to outlive the sink.
    explicit NameKeeper(std::string &name) : name_(name) {}
    bool start(const pk::PackageLayout &l) override {
        // Caps a UI1 name at the header's field, so an oversized length cannot make the copy run
        // past it. Copying by length keeps zero bytes, which stored_name_problem looks for.
        uint64_t n = l.name_bytes;
        if (l.kind == pk::kUI1 && n > pk::kShortNameSize)
            n = pk::kShortNameSize;
        name_.assign(reinterpret_cast<const char *>(l.name), size_t(n));
        return true;
    }

  private:
    std::string &name_;
};

// The phrases begin with "it" or "its" to fit after a mention of the file. inspect_package handles
// kNone and kRead itself, so neither reaches the default text from there.
const char *damage_text(pk::ScanFailure f) {
    switch (f) {
    case pk::ScanFailure::kTooShort:
        return "it is too short to hold an entry record and a trailer";
    case pk::ScanFailure::kLongName:
        return "its long-name block is damaged";
    case pk::ScanFailure::kImageChecksum:
        return "its image checksum does not match";
    case pk::ScanFailure::kPayloadSize:
        return "its payload size does not match the entry record";
    case pk::ScanFailure::kPayloadChecksum:
        return "its payload checksum does not match";
    case pk::ScanFailure::kDataSize:
        return "its content size is out of range";
    case pk::ScanFailure::kContent:
        return "its payload does not restore to the content size";
    case pk::ScanFailure::kContentChecksum:
        return "its content checksum does not match";
    case pk::ScanFailure::kChanged:
        return "it changed while it was read";
    case pk::ScanFailure::kNoMemory:
        return "there is not enough memory to check it";
    default:
        return "it cannot be read as a package";
    }
}

} // namespace

// Returns false with *error set when the file cannot be read. A file that is no package or a
// damaged one still gives true, so callers must look at is_package and damage.
bool inspect_package(const std::string &path, PackageView &view, int *error) {
    // Clears old results, since the early returns below leave many fields unset.
    view = PackageView();
    const pk::InputFile in(path.c_str());
    if (!in) {
        *error = errno;
        return false;
    }
    const int fd = in.fd();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = errno;
        return false;
    }
    // Opening a directory for reading can succeed, so it is ruled out here.
    if (S_ISDIR(st.st_mode)) {
        *error = EISDIR;
        return false;
    }
    view.file_size = uint64_t(st.st_size);
    // The header first: a file that is no package is not read any further.
    uint8_t header[pk::kHeaderSize];
    if (view.file_size < pk::kHeaderSize || !pk::read_exactly_at(fd, header, sizeof header, 0))
        return true;
    const pk::Kind kind = pk::identify(header);
    view.is_package = kind != pk::kNotPackage;
    view.version = kind;
    // Filled in before the kind is tested; these two fields mean something only when is_package is
    // true.
    view.stored_flag = pk::load16(header + pk::kStoredFlagAt);
    view.packing_time = pk::load32(header + pk::kPackingTimeAt);
    if (!view.is_package)
        return true;
    if (view.file_size > kLargestFile) {
        view.damage = "it is larger than any package can be";
        return true;
    }

    view.signature_size = signature_size_of(fd, view.file_size);
    NameKeeper keeper(view.stored_name);
    // Cleared so that a nonzero value afterwards comes from the scan. EIO stands in when a read
    // failed without setting errno.
    errno = 0;
    const pk::ScanResult r = pk::scan_package(fd, view.file_size, view.signature_size,
                                              pk::ScanMode::kInspect, &keeper, nullptr);
    const int read_error = errno != 0 ? errno : EIO;
    if (r.failure == pk::ScanFailure::kRead) {
        *error = read_error;
        return false;
    }
    // The layout is copied even after a failed check, so a damaged package can still be described.
    const pk::PackageLayout &l = r.layout;
    view.long_name_block = l.kind == pk::kUI2 ? l.long_name_length + pk::kLongNamePrefix : 0;
    view.image_ok = r.image_ok;
    view.name_length = l.name_length;
    view.payload_checksum = l.payload_checksum;
    view.data_checksum = l.data_checksum;
    view.payload_size = l.payload_size;
    view.data_size = l.data_size;
    view.payload_ok = r.payload_ok;
    // Needs every check to pass, while image_ok and payload_ok come separately from the scan.
    view.content_ok = r.failure == pk::ScanFailure::kNone;
    // Tells a check that could not be finished from real damage, although the damage text is set
    // in both cases.
    view.out_of_memory = r.failure == pk::ScanFailure::kNoMemory;
    if (!view.content_ok)
        view.damage = damage_text(r.failure);
    return true;
}

std::string stored_name_problem(const PackageView &view) {
    const std::string &name = view.stored_name;
    // Tested first because the name kept from such a package was cut to the field and may look
    // fine.
    if (view.version == 1 && view.name_length > pk::kShortNameSize)
        return "its length field exceeds the header's name field";
    if (name.empty())
        return "it is empty";
    if (name == "." || name == "..")
        return "it is a directory reference";
    if (name.find('/') != std::string::npos)
        return "it contains '/'";
    // A C string ends at its first zero byte, so "a", zero, "b" would name the file "a".
    if (name.find('\0') != std::string::npos)
        return "it contains a zero byte";
    return "";
}

} // namespace uipack_cli
