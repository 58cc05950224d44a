// The sender's transports: DDE on the bus, the command pipe, the TCP
// command server and the server's automation class.
#include "clients/quembly/quembly_transports.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "base/socket_client.h"
#include "platform/com_moltrane.h"
#include "platform/message_pipe.h"
#include "platform/tick_count.h"
#include "script/dde/dde_conversation.h"

namespace {

void Say(const QuemblyOutputFunction& output, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void Say(const QuemblyOutputFunction& output, const char* format, ...) {
    if (!output) {
        return;
    }
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    output(text);
}

void Pause(long milliseconds) {
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

int RemainingMs(std::uint32_t deadline) {
    const auto left = static_cast<std::int32_t>(deadline - platform::GetTickCount());
    return left > 0 ? left : 0;
}

// One line up to its CR LF into `line` (without it); what came after stays
// in `pending`. 0, else the error (ETIMEDOUT at the deadline, ECONNRESET
// when the server closed first).
int ReadLine(CSocketClient& client, std::string& pending, std::string& line,
             std::uint32_t deadline) {
    for (;;) {
        if (const std::size_t end = pending.find("\r\n"); end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 2);
            return 0;
        }
        if (pending.size() > kMaxSocketReplyBytes) {
            return EMSGSIZE;
        }
        const int left = RemainingMs(deadline);
        if (left == 0) {
            return ETIMEDOUT;
        }
        if (!client.WaitReadable(static_cast<std::uint32_t>(left))) {
            return client.GetLastError();
        }
        char buffer[4096];
        const std::size_t got = client.Receive(buffer, sizeof buffer);
        if (got == 0) {
            return ECONNRESET;
        }
        pending.append(buffer, got);
    }
}

// A line the server sends to every client on its own ("[CallStart(...)]",
// "[SystemState(...)]"): never the reply to a command.
bool IsNotificationLine(const std::string& line) {
    const std::size_t open = line.find('(');
    if (line.size() < 4 || line.front() != '[' || !line.ends_with(")]") ||
        open == std::string::npos || open < 2) {
        return false;
    }
    for (std::size_t i = 1; i < open; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (std::isalnum(c) == 0 && c != '_') {
            return false;
        }
    }
    return true;
}

// The next line that is no notification.
int ReadReplyLine(CSocketClient& client, std::string& pending, std::string& line,
                  std::uint32_t deadline) {
    for (;;) {
        if (const int error = ReadLine(client, pending, line, deadline); error != 0) {
            return error;
        }
        if (!IsNotificationLine(line)) {
            return 0;
        }
    }
}

// Drops what the server has sent so far: every whole line (an unended
// last line stays, or its rest would later pass for a line of its own).
// True when one of them was a reply, the answer to the check the server
// queues for every new connection.
bool DropArrivedLines(CSocketClient& client, std::string& pending) {
    char buffer[4096];
    for (std::size_t ready = client.GetPendingBytes();
         ready > 0 && pending.size() <= kMaxSocketReplyBytes; ready = client.GetPendingBytes()) {
        const std::size_t got = client.Receive(buffer, std::min(ready, sizeof buffer));
        if (got == 0) {
            break;
        }
        pending.append(buffer, got);
    }
    bool replied = false;
    for (std::size_t end = pending.find("\r\n"); end != std::string::npos;
         end = pending.find("\r\n")) {
        replied = replied || !IsNotificationLine(pending.substr(0, end));
        pending.erase(0, end + 2);
    }
    return replied;
}

// Whether the server completes the text at its closing bracket; any other
// text only ends with a line end.
bool IsBracketForm(const std::string& command) {
    return command.starts_with("[") && command.ends_with("]");
}

} // namespace

QuemblyReply SendByDde(const platform::BusLocation& bus, const std::string& command,
                       const QuemblyOutputFunction& output) {
    CDDEClientInstance instance;
    if (!instance.Create(bus)) {
        return {};
    }
    QuemblyReply result;
    const auto conversation = std::make_shared<CDDEConv>(&instance);
    if (!conversation->Connect("moltrane", "System")) {
        Say(output, "failed to connect to moltrane|System (error %04X) !",
            static_cast<unsigned>(instance.GetLastError()));
    } else if (!conversation->Execute(command)) {
        Say(output, "Command failed (error %04X) !",
            static_cast<unsigned>(instance.GetLastError()));
    } else if (!conversation->RequestText("Result", result.reply)) {
        Say(output, "Request Result failed (error %04X) !",
            static_cast<unsigned>(instance.GetLastError()));
        result.reply.clear();
    } else {
        result.delivered = true;
    }
    (void)conversation->Disconnect();
    instance.Shutdown();
    return result;
}

QuemblyReply SendByPipe(const std::string& serverPrefix, const std::string& command,
                        int pipeTcpPort, int timeoutMs, const QuemblyOutputFunction& output) {
    constexpr std::chrono::milliseconds kOpenWait{1000};
    const std::chrono::milliseconds bound{timeoutMs > 0 ? timeoutMs : 0};
    const platform::Result<platform::PipeAddress> address = platform::PipeAddress::Parse(
        serverPrefix + "\\pipe\\" + "MoltraneCommands",
        static_cast<std::uint16_t>(pipeTcpPort > 0 && pipeTcpPort <= 65535 ? pipeTcpPort : 0));
    if (!address) {
        Say(output, "Could not connect to Pipe.");
        return {};
    }
    platform::Result<platform::PipeConnection> connection =
        platform::PipeConnection::Connect(address.value(), platform::PipeMode::Message, kOpenWait);
    if (!connection) {
        // A full backlog: every instance stayed busy for the whole wait.
        if (connection.error().ends_with(std::strerror(EAGAIN))) {
            Say(output,
                "An instance of the pipe is not available before the time-out interval elapsed.");
        } else {
            Say(output, "Could not connect to Pipe.");
        }
        return {};
    }
    platform::PipeConnection& pipe = connection.value();
    if (!pipe.Send(command + std::string(1, '\0'), bound)) {
        Say(output, "Could not write to pipe");
        return {};
    }
    std::string message;
    const platform::PipeStatus received = pipe.Receive(message, kMaxPipeReplyBytes, bound);
    if (received.result() == platform::PipeResult::TimedOut ||
        received.result() == platform::PipeResult::Closed) {
        Say(output, "No response from pipe");
        return {};
    }
    if (!received) {
        Say(output, "Could not read from pipe");
        return {};
    }
    QuemblyReply result;
    result.delivered = true;
    result.reply = message.substr(0, message.find('\0'));
    return result;
}

QuemblyReply SendBySocket(const std::string& host, int port, const std::string& command,
                          int timeoutMs, const QuemblyOutputFunction& output) {
    if (port <= 0 || port > 65535) {
        Say(output, "connect(%d) failed (error %d)", port, EINVAL);
        return {};
    }
    const auto deadlineFromNow = [timeoutMs] {
        return platform::GetTickCount() + static_cast<std::uint32_t>(timeoutMs > 0 ? timeoutMs : 0);
    };
    // A refused connection is tried again within the budget, with longer
    // pauses: the server may start listening a little later.
    const std::uint32_t connectDeadline = deadlineFromNow();
    CSocketClient client;
    long pause = 20;
    while (!client.Connect(host, static_cast<std::uint16_t>(port),
                           static_cast<std::uint32_t>(RemainingMs(connectDeadline)))) {
        const int error = client.GetLastError();
        if (client.GetLastErrorText().starts_with("cannot resolve")) {
            Say(output, "Server '%s' not found (error %d)", host.c_str(), error);
            return {};
        }
        if (error != ECONNREFUSED && error != ETIMEDOUT) {
            Say(output, "connect(%d) failed (error %d)", port, error);
            return {};
        }
        if (error == ETIMEDOUT || RemainingMs(connectDeadline) <= pause) {
            Say(output, "connect(%d) failed (timeout %ld msec)", port,
                static_cast<long>(timeoutMs));
            return {};
        }
        Pause(pause);
        pause += 100;
    }
    // A pause, then what arrived is dropped: the answer to the check the
    // server queues for every new connection, and notifications of other
    // clients' jobs. A server that has not answered the check yet is
    // waited for, so that its answer is not taken for the reply.
    Pause(100);
    std::string pending;
    if (!DropArrivedLines(client, pending)) {
        std::string line;
        if (const int error = ReadReplyLine(client, pending, line, deadlineFromNow()); error != 0) {
            Say(output, "recv() failed (error %d)", error);
            return {};
        }
        (void)DropArrivedLines(client, pending);
    }
    const std::string wire = IsBracketForm(command) ? command : command + "\r\n";
    if (!client.SendText(wire)) {
        Say(output, "send() failed (error %d)", client.GetLastError());
        return {};
    }
    QuemblyReply result;
    if (const int error = ReadReplyLine(client, pending, result.reply, deadlineFromNow());
        error != 0) {
        Say(output, "recv() failed (error %d)", error);
        return {};
    }
    result.delivered = true;
    return result;
}

std::string ComErrorText(HRESULT hr) {
    struct Known {
        std::uint32_t code;
        const char* text;
    };
    static constexpr Known kKnown[] = {
        {0x80004001, "Not implemented"},
        {0x80004002, "No such interface supported"},
        {0x80004003, "Invalid pointer"},
        {0x80004005, "Unspecified error"},
        {0x80070005, "Access is denied."},
        {0x8007000E, "Not enough storage is available to complete this operation."},
        {0x80070057, "The parameter is incorrect."},
        {0x80040154, "Class not registered"},
        {0x80080005, "Server execution failed"},
    };
    const auto code = static_cast<std::uint32_t>(hr);
    for (const Known& known : kKnown) {
        if (known.code == code) {
            return known.text;
        }
    }
    char text[64];
    if (code > 0x80040200 && code <= 0x8004FFFF) {
        std::snprintf(text, sizeof text, "IDispatch error #%d",
                      static_cast<int>(code - 0x80040200));
    } else {
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
    }
    return text;
}

QuemblyReply SendByCom(const platform::BusLocation& bus, const std::string& command) {
    // The server cannot be started or reached on the bus.
    constexpr HRESULT kServerExecutionFailed = static_cast<HRESULT>(0x80080005);
    HRESULT hr = S_OK;
    QuemblyReply result;
    platform::Result<platform::CMoltraneProxy*> proxy = platform::CMoltraneProxy::Create(bus);
    if (!proxy) {
        hr = kServerExecutionFailed;
    } else {
        IMoltrane* moltrane = nullptr;
        if (FAILED(proxy.value()->QueryInterface(IID_IMoltrane,
                                                 reinterpret_cast<void**>(&moltrane))) ||
            moltrane == nullptr) {
            hr = E_POINTER;
        } else {
            hr = moltrane->RunCommand(command, &result.reply);
            moltrane->Release();
        }
        proxy.value()->Release();
    }
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "%08lX",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
        result.reply = std::string(code) + ": " + ComErrorText(hr);
        return result;
    }
    result.delivered = true;
    return result;
}
