// A private SNMP agent for one test: the system's snmpd on 127.0.0.1 and a
// free high port, with a configuration of ours and a pass script serving
// typed values below .1.3.6.1.4.1.99999; stopped with the object. Also runs
// the command-line tools against it, to compare our reading with theirs.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

// A UDP port nobody listens on now (bound to find it, then released).
inline int FreeUdpPort() {
    platform::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Runs a program with its output read whole; the exit code in `code`.
inline std::string RunForOutput(const std::vector<std::string>& arguments, int* code = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    platform::UniqueFd readEnd(fds[0]);
    platform::UniqueFd writeEnd(fds[1]);
    platform::ChildSetup setup;
    setup.arguments = arguments;
    setup.standardOutput = writeEnd.Get();
    auto child = platform::ChildProcess::Start(setup);
    writeEnd.Reset();
    if (!child) {
        return {};
    }
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(readEnd.Get(), buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = child->Wait(std::chrono::seconds(10));
    if (code != nullptr) {
        *code = end ? end->exitCode : -1;
    }
    return output;
}

class SnmpAgent {
public:
    static constexpr const char* kDaemon = "/usr/sbin/snmpd";
    static constexpr const char* kGet = "/usr/bin/snmpget";
    static constexpr const char* kWalk = "/usr/bin/snmpwalk";

    // The communities the agent answers; the tools read with the first.
    explicit SnmpAgent(std::vector<std::string> communities = {"public", "plant"})
        : m_persistent("SNMP_PERSISTENT_DIR", m_folder.Root()), m_mibs("MIBS", ""),
          m_communities(std::move(communities)) {}
    ~SnmpAgent() {
        if (m_child.IsStarted()) {
            (void)m_child.Kill();
        }
    }
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;

    // Empty when the agent and the tools are installed.
    [[nodiscard]] static std::string MissingReason() {
        for (const char* tool : {kDaemon, kGet, kWalk}) {
            if (!std::filesystem::exists(tool)) {
                return std::string(tool) + " not found: install the Debian packages snmpd and snmp";
            }
        }
        return {};
    }

    // Starts the agent; it answers once a read of sysDescr through the tool
    // succeeds (up to 10 s while the agent starts).
    [[nodiscard]] bool Start() {
        m_port = FreeUdpPort();
        const std::string pass = m_folder.Path("pass.sh");
        {
            std::ofstream script(pass);
            script << "#!/bin/sh\n"
                      "[ \"$1\" = \"-g\" ] || exit 0\n"
                      "case \"$2\" in\n"
                      ".1.3.6.1.4.1.99999.1) printf '%s\\nstring\\nHalle 3\\n' \"$2\";;\n"
                      ".1.3.6.1.4.1.99999.2) printf '%s\\noctet\\n0A 1B\\n' \"$2\";;\n"
                      ".1.3.6.1.4.1.99999.3) printf '%s\\nipaddress\\n192.168.0.1\\n' \"$2\";;\n"
                      ".1.3.6.1.4.1.99999.4) printf '%s\\ntimeticks\\n150\\n' \"$2\";;\n"
                      ".1.3.6.1.4.1.99999.5) printf '%s\\ntimeticks\\n8640000\\n' \"$2\";;\n"
                      ".1.3.6.1.4.1.99999.6) printf '%s\\ncounter\\n4000000000\\n' \"$2\";;\n"
                      ".1.3.6.1.4.1.99999.7) printf '%s\\ngauge\\n42\\n' \"$2\";;\n"
                      ".1.3.6.1.4.1.99999.8) printf '%s\\nobjectid\\n.1.3.6.1.4.1.99999.1\\n' "
                      "\"$2\";;\n"
                      ".1.3.6.1.4.1.99999.9) printf '%s\\ninteger\\n-5\\n' \"$2\";;\n"
                      "esac\n";
        }
        std::filesystem::permissions(pass, std::filesystem::perms::owner_all);
        const std::string config = m_folder.Path("snmpd.conf");
        {
            std::ofstream file(config);
            file << "agentaddress udp:127.0.0.1:" << m_port << "\n"
                 << Communities() << "sysDescr Moltrane test agent\n"
                 << "sysContact plant@example.invalid\n"
                 << "sysLocation Halle 3\n"
                 << "sysName testagent\n"
                 << "pass .1.3.6.1.4.1.99999 " << pass << "\n";
        }
        platform::ChildSetup setup;
        setup.arguments = {kDaemon, "-f",           "-C", "-c", config, "-Lf", m_folder.Path("log"),
                           "-M",    m_folder.Root()};
        auto child = platform::ChildProcess::Start(setup);
        if (!child) {
            return false;
        }
        m_child = std::move(*child);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int code = -1;
            (void)RunForOutput({kGet, "-v1", "-c", m_communities.front(), "-t", "0.2", "-r", "0",
                                Agent(), ".1.3.6.1.2.1.1.1.0"},
                               &code);
            if (code == 0) {
                return true;
            }
        }
        return false;
    }

    // "127.0.0.1:<port>"
    [[nodiscard]] std::string Agent() const { return "127.0.0.1:" + std::to_string(m_port); }

    // The tool's line for one object, numeric names: ".1.3... = TYPE: value".
    [[nodiscard]] std::string Get(const std::string& oid) const {
        std::string line =
            RunForOutput({kGet, "-v1", "-c", m_communities.front(), "-On", Agent(), oid});
        while (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }
    [[nodiscard]] std::string Walk(const std::string& oid) const {
        return RunForOutput({kWalk, "-v1", "-c", m_communities.front(), "-On", Agent(), oid});
    }

private:
    [[nodiscard]] std::string Communities() const {
        std::string lines;
        for (const std::string& community : m_communities) {
            lines += "rocommunity " + community + " 127.0.0.1\n";
        }
        return lines;
    }

    TempFolder m_folder;
    ScopedEnvironmentVariable m_persistent;
    ScopedEnvironmentVariable m_mibs;
    std::vector<std::string> m_communities;
    platform::ChildProcess m_child;
    int m_port = 0;
};
