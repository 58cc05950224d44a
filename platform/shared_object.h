// Checks made before this process loads code that a file names: a shared
// library (an in-process COM server, an I/O service plug-in) or a class file
// that names one.
//
// dlopen on a path that is not a regular file could block (a FIFO), and on a
// truncated shared object the loader touches pages beyond the end of the
// file and dies of SIGBUS; so only regular files whose ELF headers and
// loadable segments lie wholly inside the file are passed to it. And since
// whoever can change such a file decides what code runs here, it is used
// only while the file and its folder belong to this user or root and no
// group or other user can write them.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

// The file (symbolic links followed) and the folder it lies in belong to
// the effective user or root and are writable by neither group nor others.
[[nodiscard]] Status CheckTrustedFile(const std::string& path);

// A complete shared object of this machine's word size.
[[nodiscard]] Status CheckSharedObjectFile(const std::string& path);

// Both checks, as every loader of libraries makes them.
[[nodiscard]] Status CheckLoadableLibrary(const std::string& path);

} // namespace platform
