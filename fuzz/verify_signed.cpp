// Verification of mutated signed files against one fixed public key (the
// published 1024/160 vector's): a file verifies only when it is one of the
// two originals, and the signed-package reader restores a file only from
// the original package, with the original content, writing nothing
// otherwise.
#include "scratch.h"
#include "signed_originals.h"

#include <uipack/package.h>
#include <uipack/signature.h>

#include <cstring>

using namespace uipack_fuzz;

namespace {

// The size test comes first, so memcmp reads N bytes of data only when data holds exactly that
// many.
template <size_t N> bool equals(const uint8_t (&original)[N], const uint8_t *data, size_t size) {
    return size == N && std::memcmp(original, data, N) == 0;
}

bool file_holds(const std::string &path, const char *text) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    // Larger than the sizeof - 1 bytes expected, so a longer file gives a bigger n and fails the
    // length test instead of matching by its prefix.
    char buf[sizeof kPackagedContent + 1];
    const size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return n == sizeof kPackagedContent - 1 && std::memcmp(buf, text, n) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const KCDSA_KeyData key = vector_key(kY, sizeof kY / 4, 1);
    Scratch &scratch = Scratch::get();
    const char *path = scratch.write_input(data, size);
    const bool original = equals(kVectorSigned, data, size) || equals(kSignedPackage, data, size);
    int32_t sig_size = -100;
    const int32_t verdict = QZVerifySignatureM(path, &key, &sig_size);
    if (verdict != 0 && verdict != 1)
        Scratch::die("verification gave an error for a good key");
    if ((verdict == 1) != original)
        Scratch::die(original ? "an original does not verify" : "a mutated file verifies");

    const std::string out = scratch.output_dir() + "/";
    const int16_t restored = QzUncompressEXM(path, out.c_str(), &key);
    const std::vector<std::string> written = entries(scratch.output_dir());
    if (restored == 1) {
        if (!equals(kSignedPackage, data, size))
            Scratch::die("a package restored that is not the signed original");
        if (written.size() != 1 || !file_holds(out + written[0], kPackagedContent))
            Scratch::die("the restored file is not the signed content");
    } else {
        if (equals(kSignedPackage, data, size))
            Scratch::die("the signed original is refused");
        if (!written.empty())
            Scratch::die("a refused package left a file behind");
    }
    scratch.clean_output();
    return 0;
}
