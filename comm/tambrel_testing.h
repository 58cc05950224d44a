/*
 * Test hooks of libtambrel.so. Not part of the public interface: only the
 * tests of Tambrel and of the libraries that link it include this header.
 * The hooks are exported (under a Tambrel-internal name) because a program
 * that links libtambrel.so, such as Pivdex's tests, has to move the clock
 * of the library instance it actually calls.
 */
#ifndef TAMBREL_TESTING_H
#define TAMBREL_TESTING_H

#include "comm/tambrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A replacement for the millisecond tick count. */
typedef uint32_t (*TambrelTickSource)(void);

/* Every timer function reads the tick count from `source` from now on;
 * null gives back the live tick count of the platform. */
TAMBREL_API void TambrelTestingSetTickSource(TambrelTickSource source) TAMBREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAMBREL_TESTING_H */
