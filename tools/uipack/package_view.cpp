/*
 * Fills a PackageView either from a file that can be read at offsets or from a stream that is read
 * once, front to back. Both ways reset the view, let the library scan the package while a
 * NameKeeper writes the stored name straight into the view, copy the scan's result with take_scan
 * and then settle on one damage text. A false return is for input that cannot be read; a damaged
 * package gives true and is described in the view. For a file the signatures are located before
 * the scan, which needs their size; for a stream they are looked for in the bytes left after it.
 */
#include "package_view.h"

#include "package/format.h"
#include "package/reader.h"
#include "package/scan.h"
#include "system/descriptor.h"

#include <sys/stat.h>

#include <cerrno>

namespace uipack_cli {
namespace {

namespace pk = uipack::package;

// Keeps the stored name; writes nothing.
class NameKeeper : public pk::RestoreSink {
  public:
    // Holds a reference, so the string must outlive the keeper; both callers pass the view's own
    // stored_name.
    explicit NameKeeper(std::string &name) : name_(name) {}
    bool start(const pk::PackageLayout &l) override {
        // The length decides, not a terminating NUL, so a NUL inside the name is kept.
        name_.assign(reinterpret_cast<const char *>(l.name), size_t(l.name_bytes));
        return true;
    }

  private:
    std::string &name_;
};

const char *damage_text(pk::ScanFailure f) {
    switch (f) {
    case pk::ScanFailure::kTooShort:
        return "it is too short to hold an entry record and a trailer";
    case pk::ScanFailure::kLongName:
        return "its long-name block is damaged";
    case pk::ScanFailure::kImageChecksum:
        return "its image checksum does not match";
    case pk::ScanFailure::kStoredName:
        return "the name in its header and the name length in its entry record disagree";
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
    // Failures without words of their own. kRead does not get this far from either caller, and
    // inspect_stream words kStreamLayout and kStreamAmbiguous itself.
    default:
        return "it cannot be read as a package";
    }
}

// The entry record's fields and the checks' verdicts, as the scan found them.
void take_scan(PackageView &view, const pk::ScanResult &r) {
    const pk::PackageLayout &l = r.layout;
    // The prefix counts as part of the block: a long name of length 300 gives 302. A UI.1 package
    // has no such block and gives 0.
    view.long_name_block = l.kind == pk::kUI2 ? l.long_name_length + pk::kLongNamePrefix : 0;
    view.image_ok = r.image_ok;
    view.name_length = l.name_length;
    view.payload_checksum = l.payload_checksum;
    view.data_checksum = l.data_checksum;
    view.payload_size = l.payload_size;
    view.data_size = l.data_size;
    view.payload_ok = r.payload_ok;
    // True only when the scan reports no failure at all. Running out of memory makes it false too,
    // and out_of_memory then tells that case from real damage.
    view.content_ok = r.failure == pk::ScanFailure::kNone;
    view.out_of_memory = r.failure == pk::ScanFailure::kNoMemory;
}

} // namespace

// Goes from cheap steps to costly ones: open, size, header, size limit, trailer, full scan. An
// early return leaves the later fields at their defaults, so look at is_package before relying on
// them.
bool inspect_package(const std::string &path, PackageView &view, int *error) {
    view = PackageView();
    const uipack::sys::InputFile in(path.c_str());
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
    // A directory can be opened for reading, so opening it proves nothing; it is turned away here
    // with a clear errno.
    if (S_ISDIR(st.st_mode)) {
        *error = EISDIR;
        return false;
    }
    // The size as the reader takes it: a device's by seeking to its end.
    const int64_t size = uipack::sys::file_size(fd);
    if (size < 0) {
        *error = errno;
        return false;
    }
    view.file_size = uint64_t(size);
    // The header first: a file that is no package is not read any further.
    uint8_t header[pk::kHeaderSize];
    // A file of 95 bytes or fewer cannot hold the header. Its view keeps file_size, and is_package
    // stays false.
    if (view.file_size < pk::kHeaderSize ||
        !uipack::sys::read_exactly_at(fd, header, sizeof header, 0))
        return true;
    const pk::Kind kind = pk::identify(header);
    view.is_package = kind != pk::kNotPackage;
    view.version = kind;
    // Taken before is_package is tested, so for a file that is no package these two hold whatever
    // bytes lie there.
    view.stored_flag = pk::load16(header + pk::kStoredFlagAt);
    view.packing_time = pk::load32(header + pk::kPackingTimeAt);
    if (!view.is_package)
        return true;
    // is_package is already true here, so the file is reported as a damaged package. No check has
    // run, and trailer_found, image_ok and content_ok stay false.
    if (view.file_size > pk::kMaxPackageFile) {
        view.damage = "it is larger than any package can be";
        return true;
    }

    const pk::TrailerPlace place = pk::locate_trailer(fd, view.file_size);
    view.trailer_found = place.located;
    view.signatures = place.signatures;
    view.signature_size = place.signature_size;
    NameKeeper keeper(view.stored_name);
    // Cleared so that an errno left by an earlier call is not taken for the scan's.
    errno = 0;
    const pk::ScanResult r = pk::scan_package(fd, view.file_size, view.signature_size,
                                              pk::ScanMode::kInspect, &keeper, nullptr);
    // EIO stands in when the scan failed to read but left no errno, as a read that merely comes up
    // short does not set one.
    const int read_error = errno != 0 ? errno : EIO;
    if (r.failure == pk::ScanFailure::kRead) {
        *error = read_error;
        return false;
    }
    take_scan(view, r);
    // The first reason that applies wins. A second signature counts as damage even when the
    // content restores, so damage can be set while content_ok is true.
    if (!view.trailer_found)
        view.damage = "no package trailer is where its entry record says (the file was cut "
                      "short, or damaged)";
    else if (view.signatures > 1)
        view.damage = "it carries a second signature over a signed package";
    else if (!view.content_ok)
        view.damage = damage_text(r.failure);
    return true;
}

// The stream cannot be rewound, so the order is fixed: the scan consumes the package, the tail is
// read from where it stopped, and file_size is the position after both.
bool inspect_stream(int fd, PackageView &view, int *error) {
    view = PackageView();
    pk::StreamSource in(fd);
    NameKeeper keeper(view.stored_name);
    const pk::ScanResult r = pk::scan_stream(in, pk::ScanMode::kInspect, &keeper, nullptr);
    // Must come before the result is used: once a real read error is ruled out, kRead below can
    // only mean that the stream ended too soon.
    if (in.failed()) {
        *error = in.error();
        return false;
    }
    const pk::PackageLayout &l = r.layout;
    // An empty stream is no package, whatever failure the scan gives for it.
    view.is_package = r.failure != pk::ScanFailure::kNotPackage && in.position() > 0;
    view.version = l.kind;
    view.stored_flag = l.stored_flag;
    view.packing_time = l.packing_time;
    take_scan(view, r);
    // Nothing can be located by seeking here, so this is worked out from the failure. A wrong
    // checksum still leaves the trailer found; an unsettled layout or an early end does not.
    view.trailer_found = l.kind != pk::kNotPackage && r.failure != pk::ScanFailure::kStreamLayout &&
                         r.failure != pk::ScanFailure::kStreamAmbiguous &&
                         r.failure != pk::ScanFailure::kRead;
    if (r.failure == pk::ScanFailure::kRead) {
        view.file_size = in.position();
        view.ended_early = true;
        view.damage = "the stream ended before the end of the package";
        return true;
    }
    uint8_t tail[pk::kMaxStreamTail];
    // Without a trailer the stream does not stand at the end of a package, so the bytes there
    // would mean nothing; got is then 0 and the signature test is skipped.
    const int64_t got = view.trailer_found ? in.read_some(tail, sizeof tail) : 0;
    if (got < 0) {
        *error = in.error();
        return false;
    }
    view.file_size = in.position();
    // The tail as a whole has to be one signature. Otherwise signatures stays 0, and the last
    // branch below calls the bytes damage.
    if (got > 0 && pk::one_attached_signature(tail, uint64_t(got))) {
        view.signatures = 1;
        view.signature_size = uint64_t(got);
    }
    if (!view.trailer_found)
        view.damage = r.failure == pk::ScanFailure::kStreamAmbiguous
                          ? "its start does not tell where it ends; save it to a file and look "
                            "at that"
                          : "its entry record is damaged (or not as the writer makes it)";
    else if (!view.content_ok)
        view.damage = damage_text(r.failure);
    else if (got > 0 && view.signatures == 0)
        view.damage = "bytes that belong to no package follow it";
    return true;
}

std::string stored_name_problem(const PackageView &view) {
    const std::string &name = view.stored_name;
    switch (pk::stored_name_problem(reinterpret_cast<const uint8_t *>(name.data()),
                                    uint32_t(name.size()), view.version == pk::kUI1)) {
    case pk::NameProblem::kNone:
        return "";
    case pk::NameProblem::kEmpty:
        return "it is empty";
    case pk::NameProblem::kDotName:
        return "it is a directory reference";
    case pk::NameProblem::kSlash:
        return "it contains '/'";
    case pk::NameProblem::kTooLong:
        break;
    }
    // Reached by kTooLong and by any value that has no case above.
    return "it is longer than the header's name field";
}

} // namespace uipack_cli
