/*
 * Splits a command line into words and starts the program with them through the platform's child
 * runner. ExecuteProcess uses SplitCommandLine for the arguments, chooses the standard streams by
 * the show mode and returns without waiting.
 */
#include "script/process_start.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/child_process.h"

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from `word` being empty, so that "" still counts as a word.
    bool inWord = false;
    bool quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            // A quote only switches the state, so ab"c d"e is the one word abc de. An unclosed
            // quote runs to the end of the line.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

std::int32_t ExecuteProcess(const std::string& commandLine, std::int32_t showMode) {
    platform::ChildSetup setup;
    setup.arguments = SplitCommandLine(commandLine);
    setup.searchPath = true;
    if (showMode != kShowHidden) {
        // The server's own streams; one it has closed becomes /dev/null.
        int* const standard[3] = {&setup.standardInput, &setup.standardOutput,
                                  &setup.standardError};
        for (int fd = 0; fd < 3; ++fd) {
            *standard[fd] = ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
        }
    }
    int error = 0;
    auto child = platform::ChildProcess::Start(setup, error);
    if (!child.ok()) {
        // Zero means started, so a failure that brings no code is reported as EINVAL.
        return error != 0 ? error : EINVAL;
    }
    // Not waited for: left to the runner, which reaps it when it ends.
    child->LeaveRunning();
    return 0;
}
