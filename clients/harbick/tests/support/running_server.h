// The built server, started as an operator starts it (its own home, a
// private bus, its command log on), for the group tool's tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/odbc.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

namespace harbick_test {

// Binding with port 0 lets the kernel choose an unused port, which getsockname then reads back.
// The probe socket closes on return because the started server has to bind the same port itself.
inline int FreePort() {
    const platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // In and out for getsockname: it must hold the size of the buffer before the call.
    socklen_t length = sizeof address;
    (void)::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// True as soon as something listens on the loopback port. The connection closes again on return
// without a command being sent, so the server sees a client that comes and goes.
inline bool Accepts(int port) {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Owns everything one server run needs: folder, environment, bus and process. Construct it, call
// Start once, use Port or CommandLog, then call Stop if the exit code matters. Members are
// destroyed in reverse order after the destructor has ended the process, so the folder and the
// environment outlast the server.
class RunningServer {
public:
    RunningServer()
        : m_home("MOLTRANE_HOME", m_folder.Path("home")),
          m_runtime("MOLTRANE_RUNTIME_DIR", m_folder.Path("run")),
          m_data("XDG_DATA_HOME", m_folder.Path("data")),
          m_tambrel("TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")),
          m_invocation("INVOCATION_ID"), m_notify("NOTIFY_SOCKET") {
        // systemd sets these two variables for the services it starts. When the tests themselves
        // run under systemd, the server would inherit them and could take itself for a service.
        m_invocation.Unset();
        m_notify.Unset();
    }
    // Covers tests that never call Stop or end early, so that no server outlives its folder. How
    // it ended is not looked at here; only Stop reports that.
    ~RunningServer() {
        if (m_server.IsStarted()) {
            (void)::kill(m_server.Pid(), SIGTERM);
            (void)m_server.Wait(std::chrono::seconds(30));
        }
    }
    // The order matters: the bus comes first because its address goes into both the environment
    // and the settings file, and both must be in place before the process starts. False means that
    // the bus or the program did not start, or that the port never accepted.
    bool Start(const std::string& targets) {
        if (!m_bus.Start()) {
            return false;
        }
        // The address is known only once the bus runs, so this variable can't be set in the
        // constructor like the others. The pointer keeps it set until this object is destroyed.
        m_busChoice = std::make_unique<ScopedEnvironmentVariable>("MOLTRANE_BUS", m_bus.Address());
        std::filesystem::create_directories(m_folder.Path("home"));
        std::filesystem::create_directories(m_folder.Path("run"));
        m_port = FreePort();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the server reads it. The targets text is appended as it stands and must bring its
        // own section headings.
        std::ofstream(m_folder.Path("home/moltrane.cfg"))
            << "[Settings]\nSocketPort=" << m_port << "\nMessageBus=" << m_bus.Address()
            << "\nLogCommands=1\nCallLogConnection=Driver=SQLite3;Database="
            << m_folder.Path("home/PageCalls.db") << "\n"
            << targets;
        platform::ChildSetup setup;
        setup.arguments = {MOLTRANE_PROGRAM};
        auto started = platform::ChildProcess::Start(setup);
        if (!started) {
            return false;
        }
        m_server = std::move(started.value());
        // Polls until the port accepts, at most 600 times with 100 ms between, so about a minute.
        // A quick start ends the loop early, and the check after it tells success from running out
        // of tries.
        for (int i = 0; i < 600 && !Accepts(m_port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return Accepts(m_port);
    }
    // True only when the server ends within 30 seconds and with exit code 0. A time-out leaves the
    // result empty, which counts as a failure.
    bool Stop() {
        (void)::kill(m_server.Pid(), SIGTERM);
        const auto ended = m_server.Wait(std::chrono::seconds(30));
        return ended.has_value() && ended->exitCode == 0;
    }
    // What the command log holds: client kind and command, oldest first.
    std::vector<std::pair<std::string, std::string>> CommandLog() {
        platform::OdbcConnection database;
        std::vector<std::pair<std::string, std::string>> entries;
        // ADD_FAILURE marks the test as failed without leaving it, so the caller goes on with an
        // empty list. The path must stay the one Start writes into CallLogConnection.
        if (!database.Connect("Driver=SQLite3;Database=" + m_folder.Path("home/PageCalls.db"))) {
            ADD_FAILURE() << "no call-log database";
            return entries;
        }
        // The table holds other entries besides commands, so the Source filter picks out the
        // command rows, and BaseIndex puts them in the order of their numbers.
        auto rows = database.Query("SELECT GroupName, TextMessage FROM PageCallBase WHERE "
                                   "Source = '<<Command>>' ORDER BY BaseIndex");
        if (!rows) {
            ADD_FAILURE() << rows.error();
            return entries;
        }
        for (const auto& row : rows.value()) {
            // Keeps the part before the first colon, so "Tool:17" becomes "Tool". Without a colon,
            // find returns npos and substr keeps the whole text. A NULL column becomes an empty
            // string.
            const std::string client = row.size() > 0 ? row[0].value_or("") : "";
            entries.emplace_back(client.substr(0, client.find(':')),
                                 row.size() > 1 ? row[1].value_or("") : "");
        }
        return entries;
    }
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] std::string Path(const std::string& name) const { return m_folder.Path(name); }

private:
    // Declared first because the variables below are built from its paths, and so that it is
    // destroyed last.
    TempFolder m_folder;
    ScopedEnvironmentVariable m_home;
    ScopedEnvironmentVariable m_runtime;
    ScopedEnvironmentVariable m_data;
    ScopedEnvironmentVariable m_tambrel;
    ScopedEnvironmentVariable m_invocation;
    ScopedEnvironmentVariable m_notify;
    PrivateBus m_bus;
    std::unique_ptr<ScopedEnvironmentVariable> m_busChoice;
    platform::ChildProcess m_server;
    int m_port = 0;
};

} // namespace harbick_test
