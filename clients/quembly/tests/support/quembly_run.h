// Runs the built program quembly as a user does and collects what it wrote.
#pragma once

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/child_process.h"
#include "platform/com_class_registry.h"
#include "platform/com_moltrane.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

// Whether the server's automation class is on `bus` within `bound`: the
// server takes its bus name after it listens on TCP.
inline bool WaitForMoltraneClass(const platform::BusLocation& bus,
                                 std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    auto connection = platform::BusConnection::Open(bus);
    if (!connection) {
        return false;
    }
    // The bus name is derived from the class's program id, so this has to be the same derivation
    // the server uses.
    const std::string name = platform::ComLocalServerBusName(kMoltraneProgId);
    const auto end = std::chrono::steady_clock::now() + bound;
    // The bound is checked between rounds, so a call under way can run past it, and a bound of
    // zero asks nothing and gives false.
    while (std::chrono::steady_clock::now() < end) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        // A negative result leaves owned at 0: a failed call counts as "not yet" and is tried
        // again 20 ms later.
        if (sd_bus_call_method(connection.value().Native(), "org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               &error, &reply, "s", name.c_str()) >= 0) {
            (void)sd_bus_message_read(reply, "b", &owned);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (owned != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct QuemblyRun {
    // Stays -1 when the program could not be started or Wait gave no exit within the bound.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Without a display unless `onDisplay`: the program's windows would wait
// for a user.
inline QuemblyRun RunQuembly(const std::vector<std::string>& arguments,
                             std::chrono::milliseconds bound = std::chrono::seconds(30),
                             bool onDisplay = false) {
    ScopedEnvironmentVariable display("DISPLAY");
    ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY");
    // Both go, because QuemblyDisplayPresent accepts a non-empty value of either.
    if (!onDisplay) {
        display.Unset();
        wayland.Unset();
    }
    // Declared before the descriptors, so these are closed before the folder goes.
    TempFolder folder;
    const std::string outPath = folder.Path("out");
    const std::string errPath = folder.Path("err");
    // Files instead of pipes: nobody reads while Wait runs, and a full pipe would block the
    // program, whereas a file takes output of any length.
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
        // A failed start is told by its text in err together with the exit code -1.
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
