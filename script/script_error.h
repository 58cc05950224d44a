// The failure that ends an evaluation from inside (no memory for the
// scanner, a text too long to scan, no scanner for the parser). The
// evaluation entry points turn it into "Internal" with its message; nothing
// of the script engine ends the process.
#pragma once

#include <stdexcept>
#include <string>

class ScriptInternalError : public std::runtime_error {
public:
    explicit ScriptInternalError(const std::string& message) : std::runtime_error(message) {}
};
