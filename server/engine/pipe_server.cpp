// The command pipe's thread, its peer check, and the hand-over of each
// command to the engine's thread.
#include "server/engine/pipe_server.h"

#include <grp.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/caught_exception.h"
#include "base/charset.h"
#include "base/profile.h"
#include "base/trace.h"
#include "server/engine/page_engine.h"

namespace {

// How often the pipe thread looks for a stop while no client comes.
constexpr std::chrono::milliseconds kAcceptSlice{500};

} // namespace

// One command in flight, shared by the pipe thread and the engine's thread. The id, name and text
// are set before it is queued and only read afterwards, so they need no lock; reply, done and
// abandoned change under m_lock. At most one of the two flags is ever set: done once a reply is
// stored, abandoned once nobody waits for it.
struct CPipeServer::Request {
    std::uint32_t clientId = 0;
    std::string clientName;
    std::string text;
    std::string reply;
    bool done = false;
    bool abandoned = false;
};

PipeServerSettings ReadPipeServerSettings(const CProfile& settings) {
    PipeServerSettings result;
    // A missing port reads as 0 and leaves tcpPort empty. The upper bound keeps the cast from
    // wrapping: 65536 would become port 0.
    const int port = settings.GetInt("Settings", "CommandPipeTcpPort", 0);
    if (port > 0 && port <= 65535) {
        result.tcpPort = static_cast<std::uint16_t>(port);
    }
    const std::string address = settings.GetString("Settings", "CommandPipeTcpAddress", "");
    if (!address.empty()) {
        result.tcpAddress = address;
    }
    return result;
}

CPipeServer::CPipeServer(CPageEngine& engine)
    : m_engine(engine), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// Stop joins the pipe thread here because destroying a joinable std::thread ends the process, and
// the thread uses the members until it is joined.
CPipeServer::~CPipeServer() {
    Stop();
}

// Cheap comparisons come first; the user database is asked only when neither the user nor the
// primary group matches. A failed lookup counts as a refusal.
bool CPipeServer::IsTrustedPeer(const platform::PeerCredentials& peer) {
    if (peer.uid == ::geteuid() || peer.gid == ::getegid()) {
        return true;
    }
    // The peer's supplementary groups, as the user database lists them.
    passwd entry{};
    passwd* found = nullptr;
    // Backs the strings that entry points to, pw_name among them, so it must live until the last
    // getgrouplist call.
    std::vector<char> buffer(16384);
    // An unknown user is reported as success with a null result, hence both tests.
    if (::getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the array is too small, getgrouplist returns -1 and puts the needed size into count. A
    // user in 80 groups fails with 64, then passes on the second call with 80.
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    // Cuts off the unused slots. With 3 groups, 61 zeros would stay behind and match a server
    // whose group is 0.
    groups.resize(static_cast<std::size_t>(count));
    for (const gid_t group : groups) {
        if (group == ::getegid()) {
            return true;
        }
    }
    return false;
}

// Listens before the thread exists, so that a failure reaches the caller as a return value. A
// second call while running changes nothing and gives 0.
int CPipeServer::Start(const std::string& engineName) {
    if (IsRunning()) {
        return 0;
    }
    m_engineName = engineName;
    platform::Result<platform::PipeAddress> address =
        m_address ? platform::Result<platform::PipeAddress>(*m_address)
                  : platform::PipeAddress::Local(kPipeName);
    if (!address) {
        m_lastError = address.error();
        return EINVAL;
    }
    platform::PipeServerOptions options;
    options.mode = platform::PipeMode::Message;
    options.tcpPort = m_settings.tcpPort;
    options.tcpBindAddress = m_settings.tcpAddress;
    platform::Result<platform::MessagePipeServer> server =
        platform::MessagePipeServer::Listen(address.value(), options);
    if (!server) {
        // Taken before the calls below can change errno. EIO stands in for 0, which would tell the
        // caller that the start succeeded.
        const int error = errno != 0 ? errno : EIO;
        m_lastError = server.error();
        TracePrintf("CPipeServer::Start: %s\n", m_lastError.c_str());
        return error;
    }
    m_server = std::move(server.value());
    {
        // Undoes an earlier Stop. It must precede the thread, or Execute would turn away the first
        // commands.
        std::lock_guard lock(m_lock);
        m_stopping = false;
    }
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error& error) {
        m_lastError = error.what();
        // Without a thread nobody would accept, so the listener is not left open.
        m_server.Close();
        return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
    return 0;
}

// Wakes a waiting Execute, then the accepting thread, then joins. The server is closed only after
// the join because ThreadProc uses it until then. May be called again, or without a Start.
void CPipeServer::Stop() {
    {
        // Under the lock, Execute either sees m_stopping before it queues or is already waiting
        // and gets the notification; no wake-up falls in between.
        std::lock_guard lock(m_lock);
        m_stopping = true;
        for (const std::shared_ptr<Request>& request : m_pending) {
            request->abandoned = true;
        }
        m_pending.clear();
    }
    m_done.notify_all();
    // ThreadProc does not look at m_stopping and returns only when Accept reports Closed, so the
    // join depends on this call.
    m_server.Interrupt();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_server.Close();
}

// Serves one client at a time; the next waits until Serve returns. A slice that ends without a
// client just starts the next round.
void CPipeServer::ThreadProc() {
    for (;;) {
        platform::PipeConnection connection;
        const platform::PipeStatus accepted = m_server.Accept(connection, kAcceptSlice);
        if (accepted.result() == platform::PipeResult::Closed) {
            return;
        }
        if (!accepted.ok()) {
            continue;
        }
        // An exception that left the thread function would end the whole process.
        try {
            Serve(connection);
        } catch (...) {
            // The client loses its reply; the next one is served.
            TraceCaughtException("CPipeServer::ThreadProc", "a client lost its reply");
        }
        connection.Close();
    }
}

void CPipeServer::Serve(platform::PipeConnection& connection) {
    // A local peer must be one of us before anything of it is read; TCP
    // is on only where the setting allowed it.
    if (const std::optional<platform::PeerCredentials> peer = connection.GetPeerCredentials()) {
        // A check set by SetPeerCheck replaces the built-in one entirely; it is not an addition to
        // it.
        const bool trusted = m_peerCheck ? m_peerCheck(*peer) : IsTrustedPeer(*peer);
        if (!trusted) {
            TracePrintf("CPipeServer: a client of user %u refused\n",
                        static_cast<unsigned>(peer->uid));
            return;
        }
    }
    // Drawn only after the peer check, so a refused client uses up neither an id nor a connection
    // number. Both returns below release it.
    const std::uint32_t clientId = m_engine.NewClientId(ClientKind::Pipe);
    const std::string clientName =
        CClientIds::GetClientName(clientId, std::to_string(++m_connectionNumber));
    std::string request;
    const platform::PipeStatus received =
        connection.Receive(request, kMaxRequestBytes, m_ioTimeout);
    std::string reply;
    if (received.ok()) {
        // The text ends at its first zero byte.
        if (const std::size_t zero = request.find('\0'); zero != std::string::npos) {
            request.resize(zero);
        }
        const std::string text = ConvertCharsetToUtf8(CHARSET_ANSI, request);
        // No reply becomes an empty string. The client then still gets a message, the same one as
        // for a request that is too long.
        reply = Execute(clientId, clientName, text).value_or(std::string());
    } else if (received.result() != platform::PipeResult::TooLong) {
        // Silent or gone: nothing to answer.
        m_engine.ReleaseClientId(clientId);
        return;
    }
    // A request above the limit gets the negative reply and runs nothing.
    std::string message = ConvertUtf8ToCharset(CHARSET_ANSI, reply);
    // The terminator is part of the message sent: a reply "OK" goes out as 5 bytes, an empty one
    // as 3.
    message += "\r\n";
    message.push_back('\0');
    (void)connection.Send(message, m_ioTimeout);
    m_engine.ReleaseClientId(clientId);
}

// Runs on the pipe thread: queues the request, wakes the engine's loop and sleeps until a reply, a
// stop or the time-out. The lock is held from the stop test to the wait, which releases it while
// sleeping.
std::optional<std::string> CPipeServer::Execute(std::uint32_t clientId,
                                                const std::string& clientName,
                                                const std::string& text) {
    // Shared ownership, because the reply callback may still hold the request after this method
    // gave up on it.
    auto request = std::make_shared<Request>();
    request->clientId = clientId;
    request->clientName = clientName;
    request->text = text;
    std::unique_lock lock(m_lock);
    if (m_stopping) {
        return std::nullopt;
    }
    m_pending.push_back(request);
    const std::uint64_t one = 1;
    (void)!::write(m_wake.Get(), &one, sizeof one);
    // The predicate is tested under the lock, so spurious wake-ups do not end the wait. A reply
    // that is there counts even if the server is stopping.
    if (!m_done.wait_for(lock, m_executeTimeout,
                         [&] { return request->done || request->abandoned || m_stopping; }) ||
        !request->done) {
        // Not taken in time: it is not run later.
        request->abandoned = true;
        // Finds nothing if the engine's thread has already taken the request. That command still
        // runs, and the flag makes its reply be dropped.
        std::erase(m_pending, request);
        TracePrintf("CPipeServer: %s: the command was not run in time\n", clientName.c_str());
        return std::nullopt;
    }
    return std::move(request->reply);
}

// Takes requests in the order they came until the queue is empty. A true result means a command
// ran, not that its reply has been handed over yet.
bool CPipeServer::RunPendingCommands() {
    // The counter is reset before the queue is drained. A request queued later writes again and
    // wakes the loop; a read after the drain could swallow that wake-up.
    std::uint64_t count = 0;
    (void)!::read(m_wake.Get(), &count, sizeof count);
    bool ran = false;
    for (;;) {
        std::shared_ptr<Request> request;
        {
            // Held only to take one request. Execute and Stop can get the lock while the command
            // runs, and the reply callback can take this non-recursive mutex even if it is called
            // at once.
            std::lock_guard lock(m_lock);
            if (m_pending.empty()) {
                break;
            }
            request = m_pending.front();
            m_pending.pop_front();
        }
        CDurableReplies& replies = m_engine.GetDurableReplies();
        // Marks taken before and after the command enclose the records it adds, which tells Needed
        // what the reply has to wait for.
        const CDurableReplies::Sequence before = replies.Mark();
        std::string reply;
        std::shared_ptr<CAwaitedReply> awaited;
        {
            CRemoteLink::Awaiting scope(m_engine.GetRemoteLink());
            reply = m_engine.ExecuteCommand(request->clientId, request->clientName, request->text);
            awaited = scope.Finish(reply);
        }
        ran = true;
        // The pipe thread waits for the reply: it is handed over only once
        // the records it answers for are on disk and a forwarded command's
        // answer came.
        replies.Reply(CDurableReplies::ClientKey(CDurableReplies::Road::Pipe, request->clientId),
                      CDurableReplies::Needed(before, replies.Mark()), awaited,
                      [this, request, awaited, reply = std::move(reply)]() mutable {
                          {
                              // Tested and stored under one lock, so Execute cannot give up
                              // between the look at abandoned and the setting of done.
                              std::lock_guard lock(m_lock);
                              if (!request->abandoned) {
                                  request->reply =
                                      awaited != nullptr ? awaited->Text() : std::move(reply);
                                  request->done = true;
                              } else {
                                  TracePrintf("CPipeServer::RunPendingCommands: %s: the reply "
                                              "came after the time-out and is dropped\n",
                                              request->clientName.c_str());
                              }
                          }
                          m_done.notify_all();
                      });
    }
    return ran;
}
