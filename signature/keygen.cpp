// Generating domain parameters and key pairs into the fixed key files of the
// working directory.
#include "signature/keys.h"

namespace {

constexpr char kParamsFile[] = "params.dat";
constexpr char kPrivateFile[] = "privkey.dat";
constexpr char kPublicFile[] = "pubkey.dat";

} // namespace

using namespace uipack::keys;

extern "C" {

int32_t GenParams(uint32_t PrimeBits, uint32_t SubPrimeBits, const char *date) {
    if (date == nullptr)
        return -1;
    const uint64_t expiry = expiry_from_date(date);
    if (expiry == 0)
        return -3;
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return -4;
    if (KCDSA_GenerateParameters(PrimeBits, SubPrimeBits, expiry, key.get()) != 0)
        return -5;
    if (save_key_file(kParamsFile, KCDSA_DOMAIN_PARAMETERS, key.get()) != kOk)
        return -6;
    return key.release() ? 0 : -7;
}

// Both files are written completely and flushed, the private key first,
// before either replaces its predecessor: a failure while writing (the disk
// refusing the data, most likely) leaves the old pair as it was, and a new
// private key never stands beside an old public key because one of the two
// could not be written.
int32_t GenKeyPair(void) {
    KeyObjectGuard key;
    if (key.get() == nullptr)
        return -1;
    if (read_key_file(kParamsFile, KCDSA_DOMAIN_PARAMETERS, key.get()) != kOk)
        return -2;
    if (uipack::kcdsa::generate_key_pair(key.get()) != 0)
        return -3;
    uipack::sys::FileReplacer private_file, public_file;
    if (!stage_key_file(private_file, kPrivateFile, KCDSA_PRIVATE_KEY, key.get()))
        return -4;
    if (!stage_key_file(public_file, kPublicFile, KCDSA_PUBLIC_KEY, key.get()))
        return -5;
    if (!private_file.flush())
        return -4;
    if (!public_file.flush())
        return -5;
    if (!private_file.commit())
        return -4;
    if (!public_file.commit())
        return -5;
    return key.release() ? 0 : -6;
}

} // extern "C"
