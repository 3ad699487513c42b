/* uipack: the one export macro of the library.
 *
 * Every exported function and object is declared once, in its family's
 * header, with UIPACK_API. Everything else in the shared object is hidden.
 * The functions use the platform's standard C calling convention and plain,
 * undecorated names. */
#ifndef UIPACK_EXPORT_H
#define UIPACK_EXPORT_H

#if defined(UIPACK_BUILDING)
#define UIPACK_API __attribute__((visibility("default")))
#else
#define UIPACK_API
#endif

#ifdef __cplusplus
#define UIPACK_BEGIN_DECLS extern "C" {
#define UIPACK_END_DECLS }
#else
#define UIPACK_BEGIN_DECLS
#define UIPACK_END_DECLS
#endif

#endif
