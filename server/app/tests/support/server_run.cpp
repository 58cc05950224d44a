#include "server/app/tests/support/server_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "server/model/call_text_log.h"

namespace server_run {

std::uint16_t FreePort() {
    platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    (void)::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool WaitUntil(const std::function<bool()>& done, const std::vector<TerminalChild*>& children,
               std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) {
            return true;
        }
        for (TerminalChild* child : children) {
            (void)child->Output();
            if (child->Wait(0)) {
                return done();
            }
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        (void)::poll(nullptr, 0, 50);
    }
}

platform::UniqueFd ConnectTcp(std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    // The first line that is no notification ("[SystemState(...)]" may come
    // first to a client that connects while the server starts) is the reply
    // to the "[check()]" queued for the client.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string greeting;
    while (!greeting.ends_with("\r\n")) {
        pollfd p{fd.Get(), POLLIN, 0};
        char c = 0;
        if (std::chrono::steady_clock::now() >= end || ::poll(&p, 1, 100) < 0 ||
            ((p.revents & POLLIN) != 0 && ::recv(fd.Get(), &c, 1, 0) != 1)) {
            return {};
        }
        if ((p.revents & POLLIN) != 0) {
            greeting += c;
        }
        if (greeting.ends_with("\r\n") && greeting.starts_with("[")) {
            greeting.clear();
        }
    }
    return fd;
}

std::vector<std::string> SendAndCollect(int fd, const std::vector<std::string>& commands,
                                        std::size_t window, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::vector<std::string> replies;
    std::string outgoing;
    std::size_t queued = 0; // commands moved into `outgoing`
    std::string incoming;
    while (replies.size() < commands.size() && std::chrono::steady_clock::now() < end) {
        while (queued < commands.size() && queued - replies.size() < window) {
            outgoing += commands[queued++];
            outgoing += "\r\n";
        }
        pollfd p{fd, static_cast<short>(POLLIN | (outgoing.empty() ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, 100) < 0) {
            break;
        }
        if ((p.revents & POLLOUT) != 0) {
            const ssize_t sent =
                ::send(fd, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                outgoing.erase(0, static_cast<std::size_t>(sent));
            }
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[65536];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) {
                break;
            }
            incoming.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t at = incoming.find("\r\n"); at != std::string::npos;
                 at = incoming.find("\r\n")) {
                // Notifications ("[SystemState(...)]") are no replies.
                if (incoming[0] != '[') {
                    replies.push_back(incoming.substr(0, at));
                }
                incoming.erase(0, at + 2);
            }
        }
    }
    return replies;
}

std::int64_t LongestTracedTurnUs(const std::vector<std::string>& traceTexts) {
    constexpr std::string_view kMark = "CPagerDoc::EngineTurn: longest turn ";
    std::int64_t longest = -1;
    for (const std::string& text : traceTexts) {
        if (const std::size_t at = text.find(kMark); at != std::string::npos) {
            longest = std::max<std::int64_t>(
                longest, std::strtoll(text.c_str() + at + kMark.size(), nullptr, 10));
        }
    }
    return longest;
}

bool IsJobId(const std::string& reply) {
    return !reply.empty() && std::all_of(reply.begin(), reply.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::vector<SimulatedSms> ReadSmsLog(const std::string& path) {
    std::vector<SimulatedSms> messages;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() >= 5 && fields[0] == "SMS") {
            messages.push_back({fields[2], fields[3], fields[4]});
        }
    }
    return messages;
}

std::vector<LogRow> ReadCallLogRows(const std::string& path) {
    std::vector<LogRow> rows;
    std::ifstream in(path);
    const std::vector<std::string> header = Split(kCallLogHeader, '\t');
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields == header) {
            continue;
        }
        LogRow row;
        for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) {
            row[header[i]] = fields[i];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

ServerRun::ServerRun(std::string folder)
    : home(folder + "/home"), smsLog(folder + "/sms.log"), database(home + "/PageCalls.db"),
      callLog(home + "/log/moltrane.tsv") {
    std::filesystem::create_directories(home);
}

std::vector<TerminalChild*> ServerRun::Children() {
    std::vector<TerminalChild*> children;
    if (server) {
        children.push_back(&*server);
    }
    if (modem) {
        children.push_back(&*modem);
    }
    return children;
}

bool ServerRun::StartModem(const std::vector<std::string>& options, const std::string& program) {
    std::vector<std::string> arguments;
    if (program.empty()) {
        arguments = {"--text-mode", "--log", smsLog};
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    modem.emplace(program.empty() ? std::string(GSM_MODEM_SIMULATOR) : program, arguments);
    return WaitUntil(
        [&] {
            const std::string output = modem->Output();
            const std::size_t at = output.find("PTY ");
            const std::size_t end = output.find_first_of("\r\n", at);
            if (at != std::string::npos && end != std::string::npos) {
                pty = output.substr(at + 4, end - at - 4);
            }
            return !pty.empty();
        },
        {&*modem});
}

void ServerRun::WriteSettings(const std::string& settings, const std::string& sections) {
    m_port = FreePort();
    std::ofstream file(home + "/moltrane.cfg");
    file << "[Settings]\nSocketPort=" << m_port << settings << "\nCallLogConnection="
         << (callLogConnection.empty() ? "Driver=SQLite3;Database=" + database : callLogConnection)
         << "\n"
         << sections;
    std::ofstream(home + "/SYSTEM.INI") << "[Ports]\nCOM1=" << pty << "\n";
}

bool ServerRun::StartServer(const std::vector<std::pair<std::string, std::string>>& environment,
                            const std::string& program) {
    std::vector<std::pair<std::string, std::string>> variables = {
        {"MOLTRANE_HOME", home},
        {"TAMBREL_SYSTEM_INI", home + "/SYSTEM.INI"},
        {"MOLTRANE_SYSTEM_LOG", home + "/no-system-log"},
        {"NOTIFY_SOCKET", ""},
        {"WATCHDOG_USEC", ""},
        {"WATCHDOG_PID", ""},
        {"INVOCATION_ID", ""}};
    variables.insert(variables.end(), environment.begin(), environment.end());
    server.emplace(program.empty() ? std::string(MOLTRANE_PROGRAM) : program,
                   std::vector<std::string>{}, std::move(variables));
    return WaitUntil(
        [&] {
            client = Connect();
            return static_cast<bool>(client);
        },
        Children());
}

std::optional<int> ServerRun::WaitForServerEnd(std::chrono::milliseconds bound) {
    std::optional<int> status;
    (void)WaitUntil(
        [&] {
            status = server->Wait(0);
            return status.has_value();
        },
        Children(), bound);
    return status;
}

void ServerRun::StopModem() {
    if (modem && modem->Signal(SIGTERM)) {
        (void)modem->Wait(10000);
    }
}

} // namespace server_run
