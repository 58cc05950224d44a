// The sender's transports: DDE on the bus, the command pipe, the TCP
// command server and the server's automation class.
#include "clients/quembly/quembly_transports.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/com_moltrane.h"
#include "platform/message_pipe.h"
#include "platform/tick_count.h"
#include "platform/unique_fd.h"
#include "script/dde_conversation.h"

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

// The host's first address, IPv4 first as the server listens there by
// default; 0 or the resolver's error.
int Resolve(const std::string& host, int port, sockaddr_storage& address, socklen_t& length,
            int& family) {
    const std::string service = std::to_string(port);
    int rc = EAI_NONAME;
    for (const int wanted : {AF_INET, AF_INET6}) {
        addrinfo hints{};
        hints.ai_family = wanted;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (rc == 0 && found != nullptr) {
            std::memcpy(&address, found->ai_addr, found->ai_addrlen);
            length = found->ai_addrlen;
            family = found->ai_family;
            ::freeaddrinfo(found);
            return 0;
        }
    }
    return rc == EAI_SYSTEM ? errno : rc;
}

// One line up to its CR LF into `line` (without it); what came after stays
// in `pending`. 0, else the error (ETIMEDOUT at the deadline, ECONNRESET
// when the server closed first).
int ReadLine(int fd, std::string& pending, std::string& line, std::uint32_t deadline) {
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
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return ECONNRESET;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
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
int ReadReplyLine(int fd, std::string& pending, std::string& line, std::uint32_t deadline) {
    for (;;) {
        if (const int error = ReadLine(fd, pending, line, deadline); error != 0) {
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
bool DropArrivedLines(int fd, std::string& pending) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0 || pending.size() > kMaxSocketReplyBytes) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    bool replied = false;
    for (std::size_t end = pending.find("\r\n"); end != std::string::npos;
         end = pending.find("\r\n")) {
        replied = replied || !IsNotificationLine(pending.substr(0, end));
        pending.erase(0, end + 2);
    }
    return replied;
}

int SendAll(int fd, const std::string& bytes, std::uint32_t deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EINTR) {
            return errno;
        }
        const int left = RemainingMs(deadline);
        if (left == 0) {
            return ETIMEDOUT;
        }
        pollfd entry{fd, POLLOUT, 0};
        (void)::poll(&entry, 1, left);
    }
    return 0;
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
    constexpr int kAttempts = 11;
    long budget = timeoutMs;
    long pause = 20;
    platform::UniqueFd socket;
    bool connected = false;
    for (int attempt = 0; attempt < kAttempts && !connected; ++attempt) {
        sockaddr_storage address{};
        socklen_t length = 0;
        int family = AF_INET;
        if (port <= 0 || port > 65535) {
            Say(output, "connect(%d) failed (error %d)", port, EINVAL);
            return {};
        }
        if (const int error = Resolve(host, port, address, length, family); error != 0) {
            Say(output, "Server '%s' not found (error %d)", host.c_str(), error);
            return {};
        }
        socket = platform::UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket) {
            Say(output, "socket() failed (error %d)", errno);
            return {};
        }
        const int flags = ::fcntl(socket.Get(), F_GETFL);
        if (flags < 0 || ::fcntl(socket.Get(), F_SETFL, flags | O_NONBLOCK) < 0) {
            Say(output, "ioctlsocket() failed (error %d)", errno);
            return {};
        }
        if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) < 0 &&
            errno != EINPROGRESS) {
            Say(output, "connect(%d) failed (error %d)", port, errno);
            return {};
        }
        Pause(pause);
        if (budget < 0) {
            Say(output, "connect(%d) failed (timeout %ld msec)", port,
                static_cast<long>(timeoutMs));
            return {};
        }
        const std::uint32_t started = platform::GetTickCount();
        pollfd entry{socket.Get(), POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&entry, 1, 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            Say(output, "select() failed (error %d)", errno);
            return {};
        }
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            (void)::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
            // A refused connection counts as one that did not come up in
            // this attempt: the server may start listening a little later.
            connected = error == 0;
        }
        if (connected) {
            break;
        }
        Pause(10);
        budget -= static_cast<long>(platform::GetTickCount() - started);
        if (budget < 0) {
            Say(output, "connect(%d) failed (timeout %ld msec)", port,
                static_cast<long>(timeoutMs));
            return {};
        }
        if (attempt == kAttempts - 1) {
            Say(output, "select() failed (error %d)", EINVAL);
            return {};
        }
        socket.Reset();
        Pause(10);
        pause += 100;
    }
    const auto deadlineFromNow = [timeoutMs] {
        return platform::GetTickCount() + static_cast<std::uint32_t>(timeoutMs > 0 ? timeoutMs : 0);
    };
    // A pause, then what arrived is dropped: the answer to the check the
    // server queues for every new connection, and notifications of other
    // clients' jobs. A server that has not answered the check yet is
    // waited for, so that its answer is not taken for the reply.
    Pause(100);
    std::string pending;
    if (!DropArrivedLines(socket.Get(), pending)) {
        std::string line;
        if (const int error = ReadReplyLine(socket.Get(), pending, line, deadlineFromNow());
            error != 0) {
            Say(output, "recv() failed (error %d)", error);
            return {};
        }
        (void)DropArrivedLines(socket.Get(), pending);
    }
    const std::string wire = IsBracketForm(command) ? command : command + "\r\n";
    if (const int error = SendAll(socket.Get(), wire, deadlineFromNow()); error != 0) {
        Say(output, "send() failed (error %d)", error);
        return {};
    }
    QuemblyReply result;
    if (const int error = ReadReplyLine(socket.Get(), pending, result.reply, deadlineFromNow());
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
