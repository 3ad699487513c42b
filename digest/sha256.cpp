// SHA-256 (FIPS 180-2): the context functions and the choice of block
// function for this CPU.
#include "digest/md.h"
#include "digest/sha256_constants.h"

#include <uipack/digest.h>

#include <cstddef>

namespace uipack::digest {

// Hashes through a caller-owned context that holds the running state, the bit count and a partly
// filled block, and that must see init, then updates, then final. Buffering and padding come from
// the md.h templates, to which this code supplies the initial state, the big-endian order and a
// block function. The exported functions ignore null contexts and take the block function from one
// process-wide pointer; the internal ones check nothing and are handed it.
static_assert(sizeof(SHA256_Context) == 112, "SHA-256 context is 112 bytes");
static_assert(offsetof(SHA256_Context, bits_low) == 32 &&
                  offsetof(SHA256_Context, bits_high) == 36 &&
                  offsetof(SHA256_Context, reserved) == 40 &&
                  offsetof(SHA256_Context, buffer) == 48,
              "SHA-256 context fields in their fixed order");

namespace {

// The block function a test or benchmark forced, else null.
BlockFn g_forced = nullptr;

} // namespace

BlockFn sha256_blocks_best() {
    // Decided on every call from the CPU probe's answer (one load), so that
    // a feature turned off takes effect at once.
    BlockFn f = __atomic_load_n(&g_forced, __ATOMIC_RELAXED);
    if (f == nullptr) {
        f = sha256_blocks_x86_get();
        if (f == nullptr)
            f = sha256_blocks_avx2_get();
        if (f == nullptr)
            f = sha256_blocks_ssse3_get();
        if (f == nullptr)
            f = sha256_blocks_arm_get();
        if (f == nullptr)
            f = sha256_blocks_neon_get();
        if (f == nullptr)
            f = sha256_blocks_armv7_get();
        if (f == nullptr)
            f = sha256_blocks_portable;
    }
    return f;
}

void sha256_blocks_force(BlockFn blocks) {
    __atomic_store_n(&g_forced, blocks, __ATOMIC_RELAXED);
}

void sha256_init(SHA256_Context *context) {
    for (int i = 0; i < 8; ++i)
        context->state[i] = kSha256Initial[i];
    // A zero count also marks the buffer as empty, since md_update takes the fill from it: 70
    // bytes give 560 bits, and (560 >> 3) & 63 is 6.
    context->bits_low = 0;
    context->bits_high = 0;
}

void sha256_update(SHA256_Context *context, const void *data, uint32_t length, BlockFn blocks) {
    md_update(context, data, length, blocks);
}

void sha256_final(SHA256_Context *context, uint8_t digest[32], BlockFn blocks) {
    md_final<ByteOrder::big, 8>(context, digest, blocks);
}

} // namespace uipack::digest

using namespace uipack::digest;

extern "C" {

UIPACK_API void SHA256_Init(SHA256_Context *context) {
    if (context == nullptr)
        return;
    sha256_init(context);
}

UIPACK_API void SHA256_Update(SHA256_Context *context, const void *data, uint32_t length) {
    if (context == nullptr || (data == nullptr && length != 0))
        return;
    // Looked up on each call, so one digest may change block functions between updates; the state
    // words mean the same to all of them.
    sha256_update(context, data, length, sha256_blocks_best());
}

UIPACK_API void SHA256_Final(SHA256_Context *context, uint8_t digest[32]) {
    if (context == nullptr || digest == nullptr)
        return;
    // The state now includes the padding, so the context needs SHA256_Init before it can hash
    // another message.
    sha256_final(context, digest, sha256_blocks_best());
}

} // extern "C"
