/* uipack: umbrella header. Includes every family of the library. */
#ifndef UIPACK_UIPACK_H
#define UIPACK_UIPACK_H

#include <uipack/bignum.h>
#include <uipack/digest.h>
#include <uipack/kcdsa.h>
#include <uipack/keypair.h>
#include <uipack/keyring.h>
#include <uipack/package.h>
#include <uipack/signature.h>
#include <uipack/stream.h>
#include <uipack/system.h>

#endif
