// The built server, started as an operator starts it (its own home, a
// private bus, its command log on), for the clients' tests against it; a
// test can also freeze it, stop it and start it again on the same bus.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/com_class_registry.h"
#include "platform/com_moltrane.h"
#include "platform/odbc.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

namespace running_server {

inline int FreePort() {
    const platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    (void)::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline bool Accepts(int port) {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Whether the server's automation class is on `bus` within `bound`: the
// server takes its bus name after it listens on TCP.
inline bool WaitForMoltraneClass(const platform::BusLocation& bus,
                                 std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    auto connection = platform::BusConnection::Open(bus);
    if (!connection) {
        return false;
    }
    const std::string name = platform::ComLocalServerBusName(kMoltraneProgId);
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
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

class RunningServer {
public:
    RunningServer()
        : m_home("MOLTRANE_HOME", m_folder.Path("home")),
          m_runtime("MOLTRANE_RUNTIME_DIR", m_folder.Path("run")),
          m_data("XDG_DATA_HOME", m_folder.Path("data")),
          m_tambrel("TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")),
          m_invocation("INVOCATION_ID"), m_notify("NOTIFY_SOCKET") {
        m_invocation.Unset();
        m_notify.Unset();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    ~RunningServer() { (void)Stop(); }
    // `targets` is more of the settings file, after its [Settings] section.
    bool Start(const std::string& targets = {}) {
        if (!m_bus.Start()) {
            return false;
        }
        m_busChoice = std::make_unique<ScopedEnvironmentVariable>("MOLTRANE_BUS", m_bus.Address());
        std::filesystem::create_directories(m_folder.Path("home"));
        std::filesystem::create_directories(m_folder.Path("run"));
        m_port = FreePort();
        std::ofstream(m_folder.Path("home/moltrane.cfg"))
            << "[Settings]\nSocketPort=" << m_port << "\nMessageBus=" << m_bus.Address()
            << "\nLogCommands=1\nCallLogConnection=Driver=SQLite3;Database="
            << m_folder.Path("home/PageCalls.db") << "\n"
            << targets;
        return StartAgain();
    }
    // The server alone, on the bus that Start made; true once it listens on
    // TCP and its automation class is on the bus.
    bool StartAgain() {
        platform::ChildSetup setup;
        setup.arguments = {MOLTRANE_PROGRAM};
        auto started = platform::ChildProcess::Start(setup);
        if (!started) {
            return false;
        }
        m_server = std::move(started.value());
        for (int i = 0; i < 600 && !Accepts(m_port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return Accepts(m_port) && WaitForMoltraneClass(m_bus.Location());
    }
    bool Stop() {
        if (!m_server.IsStarted()) {
            return true;
        }
        Resume();
        (void)::kill(m_server.Pid(), SIGTERM);
        const auto ended = m_server.Wait(std::chrono::seconds(30));
        m_server = platform::ChildProcess();
        return ended.has_value() && ended->exitCode == 0;
    }
    // A server that hangs: it takes no call until Resume.
    void Freeze() { (void)::kill(m_server.Pid(), SIGSTOP); }
    void Resume() { (void)::kill(m_server.Pid(), SIGCONT); }

    // What the command log holds: client kind and command, oldest first.
    std::vector<std::pair<std::string, std::string>> CommandLog() {
        platform::OdbcConnection database;
        std::vector<std::pair<std::string, std::string>> entries;
        if (!database.Connect("Driver=SQLite3;Database=" + m_folder.Path("home/PageCalls.db"))) {
            ADD_FAILURE() << "no call-log database";
            return entries;
        }
        auto rows = database.Query("SELECT GroupName, TextMessage FROM PageCallBase WHERE "
                                   "Source = '<<Command>>' ORDER BY BaseIndex");
        if (!rows) {
            ADD_FAILURE() << rows.error();
            return entries;
        }
        for (const auto& row : rows.value()) {
            const std::string client = row.size() > 0 ? row[0].value_or("") : "";
            entries.emplace_back(client.substr(0, client.find(':')),
                                 row.size() > 1 ? row[1].value_or("") : "");
        }
        return entries;
    }
    // The commands the server logged of one client kind ("COM").
    std::vector<std::string> CommandLog(const std::string& kind) {
        std::vector<std::string> commands;
        for (auto& [client, command] : CommandLog()) {
            if (client == kind) {
                commands.push_back(std::move(command));
            }
        }
        return commands;
    }
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] platform::BusLocation Bus() const { return m_bus.Location(); }
    [[nodiscard]] std::string Path(const std::string& name) const { return m_folder.Path(name); }

private:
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

} // namespace running_server
