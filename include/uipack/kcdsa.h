/* uipack: kcdsa family. */
#ifndef UIPACK_KCDSA_H
#define UIPACK_KCDSA_H

#include <stdint.h>
#include <uipack/export.h>

UIPACK_BEGIN_DECLS

UIPACK_END_DECLS

#endif
