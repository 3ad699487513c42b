/* uipack: bignum family. */
#ifndef UIPACK_BIGNUM_H
#define UIPACK_BIGNUM_H

#include <stdint.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

UIPACK_END_DECLS

#endif
