/* uipack: digest family. */
#ifndef UIPACK_DIGEST_H
#define UIPACK_DIGEST_H

#include <stdint.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

UIPACK_END_DECLS

#endif
