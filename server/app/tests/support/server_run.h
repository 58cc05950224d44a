// The built server run as an operator runs it, for the end-to-end tests and
// the benchmarks: its own folder, line 1 on the GSM modem simulator's pty,
// clients on the TCP command port, and the readers of what it leaves (the
// simulator's message log, the text call log).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "server/app/tests/support/terminal_child.h"

namespace server_run {

// One bound for every wait: a sanitizer build on two busy cores.
inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(120);

std::uint16_t FreePort();
std::vector<std::string> Split(const std::string& text, char separator);
// Polls `done` until it holds, the bound passes, or a child ended; each
// round also drains the children's output so no pipe fills.
bool WaitUntil(const std::function<bool()>& done, const std::vector<TerminalChild*>& children,
               std::chrono::milliseconds bound = kWait);
// A connected TCP client of the loopback port that has had its greeting,
// or an empty descriptor.
platform::UniqueFd ConnectTcp(std::uint16_t port);

// Sends the commands over the connection, at most `window` of them
// unanswered, while it reads the replies ("\r\n" each); the replies in
// order (notifications left out), fewer when the connection ended or the
// bound passed.
std::vector<std::string> SendAndCollect(int fd, const std::vector<std::string>& commands,
                                        std::size_t window,
                                        std::chrono::milliseconds bound = kWait);

// The longest engine turn among the server's traces (category 0x40000), in
// microseconds; -1 when none came.
std::int64_t LongestTracedTurnUs(const std::vector<std::string>& traceTexts);
// True for a reply that is a job id (hexadecimal digits).
bool IsJobId(const std::string& reply);

struct SimulatedSms {
    std::string destination;
    std::string form;
    std::string text;
};
// The simulator's message lines: "SMS <n> <destination> <form> <text> ...".
std::vector<SimulatedSms> ReadSmsLog(const std::string& path);

using LogRow = std::map<std::string, std::string>;
// The text call log's rows, each by the header's column names.
std::vector<LogRow> ReadCallLogRows(const std::string& path);

// One server and its modem in a folder of the caller's.
class ServerRun {
public:
    explicit ServerRun(std::string folder);

    // The modem: "PTY <path>" on its output, one line per message in its log.
    // Another simulator program (the fax modem's) takes only `options`.
    bool StartModem(const std::vector<std::string>& options, const std::string& program = {});
    // The own folder as an operator writes it: the port, `settings` and the
    // call-log database in [Settings], then `sections` and the modem's port.
    void WriteSettings(const std::string& settings, const std::string& sections);
    // The server as `make run` starts it, from a shell with no service
    // manager around; true once its TCP port takes a client.
    // `program`: another build of the server (the window program).
    bool StartServer(const std::vector<std::pair<std::string, std::string>>& environment = {},
                     const std::string& program = {});
    // A further client, or an empty descriptor.
    [[nodiscard]] platform::UniqueFd Connect() const { return ConnectTcp(m_port); }
    // The server's exit status within the bound.
    std::optional<int> WaitForServerEnd(std::chrono::milliseconds bound = kWait);
    void StopModem();

    [[nodiscard]] std::vector<TerminalChild*> Children();
    [[nodiscard]] std::uint16_t Port() const { return m_port; }

    const std::string home;
    const std::string smsLog;
    const std::string database;
    const std::string callLog;
    // The call-log database's connection; empty: the SQLite file `database`.
    std::string callLogConnection;
    std::string pty;
    std::optional<TerminalChild> modem;
    std::optional<TerminalChild> server;
    platform::UniqueFd client;

private:
    std::uint16_t m_port = 0;
};

} // namespace server_run
