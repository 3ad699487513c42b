// Private contracts of the KCDSA scheme.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <uipack/digest.h>
#include <uipack/kcdsa.h>

#include "KCDSA/bignum/inner.h"

namespace uipack::kcdsa {

using bn::wipe;
using bn::word;

// Result codes of the scheme; the arithmetic's codes pass through.
enum Code : int32_t {
    kOk = 0,
    kInvalidSignature = 1,
    kNullArgument = 3,
    kBadSize = 4,
    kNoMemory = 5,
    kBufferTooSmall = 6,
    kDigestTooLong = 7,
    kBadSignatureLength = 8,
    kKeyTooLarge = bn::kInvalid, // p over 64 words or q over 8
};

constexpr uint32_t kMaxPWords = 64;  // 2048 bits
constexpr uint32_t kMaxQWords = 8;   // 256 bits
constexpr uint32_t kBlockBytes = 64; // z: one HAS-160 block
constexpr uint32_t kSeedBytes = 64;
constexpr uint32_t kDigestBytes = 20; // R: one HAS-160 digest

} // namespace uipack::kcdsa
