/* Test hooks of libpivdex.so. Not part of the public interface: beside the
 * library, only the tests of Pivdex include this header. The library carries
 * its own copy of the platform's system-log writer, so a test reaches it
 * only through an export. */
#ifndef PIVDEX_TESTING_H
#define PIVDEX_TESTING_H

#include "iomanager/pivdex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The socket the library's system-log entries go to from now on; null
 * gives back the system's log socket. */
PIVDEX_API void PivdexTestingSetSystemLogPath(const char* path) PIVDEX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* PIVDEX_TESTING_H */
