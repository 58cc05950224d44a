// Runs the built program quembly as a user does and collects what it wrote.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/tests/support/temp_folder.h"

struct QuemblyRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline QuemblyRun RunQuembly(const std::vector<std::string>& arguments,
                             std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    TempFolder folder;
    const std::string outPath = folder.Path("out");
    const std::string errPath = folder.Path("err");
    const platform::UniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const platform::UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    platform::ChildSetup setup;
    setup.arguments = {QUEMBLY_PROGRAM};
    setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
    setup.standardOutput = out.Get();
    setup.standardError = err.Get();
    QuemblyRun run;
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        run.err = child.error();
        return run;
    }
    if (const auto exit = child.value().Wait(bound)) {
        run.exitCode = exit->exitCode;
    }
    run.out = ReadFile(outPath);
    run.err += ReadFile(errPath);
    return run;
}
