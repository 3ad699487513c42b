/* uipack: signature family. */
#ifndef UIPACK_SIGNATURE_H
#define UIPACK_SIGNATURE_H

#include <stdint.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

UIPACK_END_DECLS

#endif
