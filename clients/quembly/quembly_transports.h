// The sender's four roads to the server. Each takes the command text and
// gives back the reply, or an empty reply with delivered false when the
// transport failed; each failure is told to `output` in the system's own
// error texts (the COM road returns its failure as the reply instead).
//
// Every wait is bounded: the DDE transactions by their 5000 ms, the pipe's
// open by 1000 ms and its reply by the time-out, the TCP connection by its
// budget and each of its two replies by the time-out. Replies are read
// whole: the pipe's one message, and on TCP a line to its CR LF (first the
// server's answer to the check it queues for a new connection, then the
// command's own).
#pragma once

#include <functional>
#include <string>

#include "platform/bus_connection.h"
#include "platform/com_error.h"

using QuemblyOutputFunction = std::function<void(const std::string&)>;

struct QuemblyReply {
    bool delivered = false;
    std::string reply;
};

// The largest pipe reply taken; a longer message is a failed read.
inline constexpr std::size_t kMaxPipeReplyBytes = 1 << 20;
// The largest TCP reply line taken.
inline constexpr std::size_t kMaxSocketReplyBytes = 1 << 20;

// The server's service "moltrane", topic "System": Execute, then Request
// "Result".
[[nodiscard]] QuemblyReply SendByDde(const platform::BusLocation& bus, const std::string& command,
                                     const QuemblyOutputFunction& output);

// The command pipe "MoltraneCommands" of the server prefix "\\." (this
// computer) or "\\HOST" (over TCP on `pipeTcpPort`).
[[nodiscard]] QuemblyReply SendByPipe(const std::string& serverPrefix, const std::string& command,
                                      int pipeTcpPort, int timeoutMs,
                                      const QuemblyOutputFunction& output);

// The TCP command server of `host` on `port`: after a pause what the server
// sent is dropped (it waits for the answer to the server's own check of a
// new connection), then the command goes out and the reply is the first
// line that is no notification ("[CallStart(...)]" and the like).
[[nodiscard]] QuemblyReply SendBySocket(const std::string& host, int port,
                                        const std::string& command, int timeoutMs,
                                        const QuemblyOutputFunction& output);

// IMoltrane::RunCommand of the server's automation class; a failure is the
// reply "%08lX: TEXT".
[[nodiscard]] QuemblyReply SendByCom(const platform::BusLocation& bus, const std::string& command);

// The message text of a COM result code as the error text shows it.
[[nodiscard]] std::string ComErrorText(HRESULT hr);
