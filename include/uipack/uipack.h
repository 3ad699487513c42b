/* uipack: umbrella header. Includes every family of the library. */
#ifndef UIPACK_UIPACK_H
#define UIPACK_UIPACK_H

#include <uipack/system.h>
#include <uipack/package.h>
#include <uipack/digest.h>
#include <uipack/bignum.h>
#include <uipack/kcdsa.h>
#include <uipack/keypair.h>
#include <uipack/keyring.h>
#include <uipack/signature.h>

#endif
