// A private D-Bus daemon for one test: dbus-daemon with a session-like
// configuration of our own, listening on a socket in a temporary folder, so
// that a test never touches the machine's or the user's bus. Stopped with
// the object.
//
//     PrivateBus bus;
//     ASSERT_TRUE(bus.Start()) << bus.LastError();
//     server.Open(bus.Location(), "Moltrane");
//
// A test that needs the rules of a system bus passes a configuration body
// of its own (policies, an <include> of a policy file).
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/bus_connection.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "platform/tests/support/temp_folder.h"

class PrivateBus {
public:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    // Anyone of the daemon's user may connect, own and send: a session bus.
    static constexpr const char* kSessionPolicy = R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
)";

    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() { Stop(); }

    [[nodiscard]] static bool DaemonFound() { return ::access(kDaemon, X_OK) == 0; }

    // `type` "session" or "system"; `body` the policies and includes.
    [[nodiscard]] bool Start(const std::string& type = "session",
                             const std::string& body = kSessionPolicy) {
        if (!DaemonFound()) {
            m_error = std::string(kDaemon) + " not found: install the Debian package dbus-daemon";
            return false;
        }
        const std::string config = m_folder.Path("bus.conf");
        {
            std::ofstream out(config);
            out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                   "busconfig.dtd\">\n<busconfig>\n  <type>"
                << type << "</type>\n  <listen>unix:path=" << SocketPath()
                << "</listen>\n  <auth>EXTERNAL</auth>\n"
                << body << "</busconfig>\n";
        }
        const std::string log = m_folder.Path("bus.log");
        m_log = platform::UniqueFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        platform::ChildSetup setup;
        setup.arguments = {kDaemon, "--config-file=" + config, "--nofork", "--nopidfile",
                           "--nosyslog"};
        setup.standardOutput = m_log.Get();
        setup.standardError = m_log.Get();
        platform::Result<platform::ChildProcess> child = platform::ChildProcess::Start(setup);
        if (!child) {
            m_error = child.error();
            return false;
        }
        m_daemon = std::move(child.value());
        // The daemon is ready once its socket takes connections (the file
        // appears when it binds, a moment before it listens).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts()) {
            if (m_daemon.Poll().has_value() || std::chrono::steady_clock::now() > deadline) {
                m_error = "dbus-daemon did not start: " + ReadFile(log);
                Stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    [[nodiscard]] bool Accepts() const {
        platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath();
        if (!probe || path.size() >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return ::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    void Stop() {
        if (m_daemon.IsStarted()) {
            m_daemon.Signal(SIGTERM);
            if (!m_daemon.Wait(std::chrono::seconds(5)).has_value()) {
                (void)m_daemon.Kill();
            }
        }
    }

    [[nodiscard]] std::string SocketPath() const { return m_folder.Path("bus"); }
    [[nodiscard]] std::string Address() const { return "unix:path=" + SocketPath(); }
    [[nodiscard]] platform::BusLocation Location() const {
        return {platform::BusKind::Address, Address()};
    }
    [[nodiscard]] const std::string& Folder() const { return m_folder.Root(); }
    [[nodiscard]] const std::string& LastError() const { return m_error; }

private:
    TempFolder m_folder;
    platform::UniqueFd m_log;
    platform::ChildProcess m_daemon;
    std::string m_error;
};
