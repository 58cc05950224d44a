// The TCP command server: a listener on "SocketPort" that runs one
// CMoltraneSocketHandler per connected client. A handler cuts the received
// text into commands (bracket commands complete at their balancing bracket
// or a line end, bare lines wrapped in brackets, "PageCmd" documents, which
// switch the client to XML replies) and puts each into the engine's command
// queue, retrying every 100 ms while the queue is closed; the engine turn
// routes exactly one reply per command back through RouteReply. Notifications
// reach every client whose notify flag is on through Broadcast.
//
// Connections that have sent nothing never lock a client out: beyond
// "SocketClientLimit" connections in all, or three quarters of it from one
// address, the oldest that has sent nothing is closed for the newcomer.
// A connection's greeting waits for the queue to open (a start-up with a
// large status file) and is taken back unanswered when the connection
// closes first.
//
// Handlers reach the server's state through a link block that each of them
// holds, so a handler that outlives the server finds the engine detached and
// drops what it receives instead of touching freed memory.
//
// Thread contract: the listener and one thread per connection read and
// cut commands; they reach the engine only through the command queue (and
// its client ids). RouteReply and Broadcast run on the engine's thread and
// never wait for a socket: a reply is put into its handler's reply queue,
// under the server's list lock so that no handler goes meanwhile, and the
// handler's own thread writes it. Inside a turn (BeginWakeBatch) the
// connections reached are woken at its end by the server's waker thread,
// which touches only the link block's wake lists under the list lock. Start
// and Stop run on the application's thread; Stop ends and joins every
// thread before it returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/socket_listener.h"
#include "base/socket_server.h"
#include "base/xml_scanner.h"

#include "server/engine/command_queue.h"
#include "server/engine/engine_services.h"
#include "server/engine/moltrane_message.h"

class CProfile;
class CMoltraneSocketHandler;

struct SocketServerSettings {
    static constexpr std::uint16_t kDefaultPort = 20000;
    static constexpr int kDefaultClientLimit = 1024;
    std::uint16_t port = kDefaultPort;
    int clientLimit = kDefaultClientLimit;
};
// "SocketPort" and "SocketClientLimit" of the section "Settings".
[[nodiscard]] SocketServerSettings ReadSocketServerSettings(const CProfile& profile);

namespace engine_detail {
struct SocketServerLink;
} // namespace engine_detail

class CMoltraneSocketServer : public CSocketListener, public ICommandReplyRouter {
    DECLARE_RUNTIME_CLASS(CMoltraneSocketServer)

public:
    // Text received without a line end or balancing bracket is kept up to
    // this many bytes; more is refused with an empty reply line up to the
    // end of that command (its balancing bracket or line end). In XML mode
    // the text beside the elements is dropped silently beyond it.
    static constexpr std::size_t kMaxPendingInput = CXmlElementScanner::kDefaultLimit;
    // Partial input older than this is dropped when the next block comes.
    static constexpr std::uint32_t kPartialInputMs = 10000;
    static constexpr int kRetryMs = 100;
    static constexpr int kConnectedClientsState = 6;
    // The command queued on a new client's behalf.
    static constexpr const char* kGreeting = "[check()]";

    // The queue, the engine and the states outlive the server (or its Stop).
    CMoltraneSocketServer(CEngineCommandQueue& queue, IEngineCommandServices& engine,
                          ISystemStates& states);
    ~CMoltraneSocketServer() override;

    // The millisecond tick source of the 10-second rule (tests move it).
    void SetTickSource(std::function<std::uint32_t()> ticks);
    // Connections in all; one address may hold three quarters of them.
    void SetClientLimit(int limit);

    [[nodiscard]] bool Start(std::uint16_t port);
    // Ends the listener; connected clients are detached from the engine.
    void Stop();

    [[nodiscard]] int GetHandlerCount();
    void Broadcast(const std::string& text, const std::string& xml);
    // On the engine's thread around a turn (nested pairs count once): the
    // connections reached meanwhile are woken once, at the end.
    void BeginWakeBatch();
    void EndWakeBatch();
    // Whether a connected client takes notifications in XML form, so that
    // the XML form is made only when someone reads it.
    [[nodiscard]] bool HasXmlListener();
    void RouteReply(const CMoltraneMessage& reply) override;
    void SetRefuseConnections(bool refuse) override;
    void SetClientNotify(std::uint32_t clientId, bool notify);
    [[nodiscard]] std::string GetClientNotice(std::uint32_t clientId);
    void SetClientNotice(std::uint32_t clientId, const std::string& notice);

    [[nodiscard]] std::shared_ptr<engine_detail::SocketServerLink> Link() const { return m_link; }

private:
    [[nodiscard]] bool EngineActivated();
    void StopWaker();

    std::shared_ptr<engine_detail::SocketServerLink> m_link;
    CEngineCommandQueue* m_pQueue;
    IEngineCommandServices* m_pEngine;
    ISystemStates* m_pStates;
    bool m_bStopped = true;
    // Makes the wake-ups of the engine's batches (see BeginWakeBatch).
    std::thread m_waker;
};

class CMoltraneSocketHandler : public CSocketServer {
    DECLARE_CREATABLE_CLASS(CMoltraneSocketHandler)

public:
    CMoltraneSocketHandler() = default;
    ~CMoltraneSocketHandler() override;

    void OnConnect() override;
    void OnDisconnect() override;
    bool OnReceive(const char* data, std::size_t length) override;
    bool OnReceiveText(const std::string& text) override;

    [[nodiscard]] bool IsConnected() const { return m_bConnected.load(); }
    [[nodiscard]] std::uint32_t GetClientId() const { return m_nClientId; }
    [[nodiscard]] bool IsXmlMode() const { return m_bXmlMode.load(); }

    // From the engine turn (through the server, under its list lock), with
    // the engine's activated state read before that lock.
    void PostReply(const CMoltraneMessage& reply, bool activated);
    // Whether the reply now due answers an XML command: replies come back in
    // the order of the commands, so each goes out in its command's form.
    [[nodiscard]] bool TakeReplyForm();
    void Notify(const std::string& text, const std::string& xml, bool activated);

private:
    friend class CMoltraneSocketServer;
    friend struct engine_detail::SocketServerLink;

    void QueueCommand(const std::string& text);
    bool InsertCommand(const CMoltraneMessage& command);
    void SendReplies();
    // From other threads: the connection's own thread sends what is queued,
    // so that the engine never waits for a peer's socket.
    void RequestSend();
    void OnWake() override;
    void QueueGreeting();
    void ReceiveXml(char c);
    void ReceiveText(char c);
    // The pending input grew beyond its bound: refuse it once and skip the
    // rest of that command.
    void RefuseOversizeInput();
    // A character of the refused command.
    void SkipRefused(char c);
    void ClearPartialInput();
    void StopConnection();

    std::shared_ptr<engine_detail::SocketServerLink> m_link;
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bStopping{false};
    std::uint32_t m_nClientId = 0;
    std::string m_strClientName;
    std::string m_strPeerAddress;
    std::string m_strPartialInput;
    std::atomic<bool> m_bPartialEmpty{true};
    // Skipping the rest of a refused command: to its line end, or to the
    // bracket that balances it.
    bool m_bRefusing = false;
    bool m_bRefusedToLineEnd = false;
    int m_nRefusedBalance = 0;
    // XML mode: the current line outgrew the bound and was dropped.
    bool m_bLineOverlong = false;
    CXmlElementScanner m_scanner;
    // The greeting is in the command queue and not yet answered.
    bool m_bGreetingQueued = false;
    std::atomic<bool> m_bAnswered{false};
    // A password prefix in front of the element being collected.
    std::string m_strXmlPrefix;
    bool m_bTimerRunning = false;
    std::uint32_t m_nLastBlockTick = 0;
    CMoltraneMessageQueue m_replies;
    std::mutex m_formLock;
    std::deque<bool> m_commandForms; // one per queued command, oldest first
    std::mutex m_sendLock;
    std::atomic<bool> m_bSendRequested{false};
    std::atomic<bool> m_bXmlMode{false};
    std::atomic<bool> m_bNotify{true};
    std::string m_strVersionNotice; // under the server's list lock
};

// A text ends with a complete XML element; `rootName` is the first
// element's name. A `PageCmd` document is one such element named "PageCmd".
[[nodiscard]] bool IsCompleteXmlElement(const std::string& text, std::string& rootName,
                                        int* elementCount = nullptr);
[[nodiscard]] bool IsPageCmdDocument(const std::string& text);
[[nodiscard]] bool IsBracketCommand(const std::string& text);
