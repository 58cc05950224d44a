// What a shell command printed on its standard output (a test adds "2>&1"
// for its errors), for tests that check our output with outside tools.
#pragma once

#include <cstdio>
#include <string>

// Empty with `status` unset when the shell cannot be started.
inline std::string ShellOutput(const std::string& command, int* status = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    const int exit = ::pclose(pipe);
    if (status != nullptr) {
        *status = exit;
    }
    return output;
}
