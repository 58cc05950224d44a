// The users' passwords in the group tool's settings file: crypt(3) hashes
// (yescrypt "$y$" by default; every form libxcrypt reads is accepted).
#pragma once

#include <string>

namespace harbick {

// True when `hash` is not empty and crypt(password, hash) gives `hash`,
// compared in constant time.
[[nodiscard]] bool CheckPasswordHash(const std::string& password, const std::string& hash);
// A new yescrypt hash (for tests and administrators' tools).
[[nodiscard]] std::string MakePasswordHash(const std::string& password);

} // namespace harbick
