#include "server/engine/socket_server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "base/caught_exception.h"
#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/text_encoding.h"
#include "platform/tick_count.h"

namespace engine_detail {

struct SocketServerLink {
    // Guards the engine side, which the server detaches when it stops.
    std::shared_mutex engineLock;
    CEngineCommandQueue* queue = nullptr;
    IEngineCommandServices* engine = nullptr;
    ISystemStates* states = nullptr;

    std::function<std::uint32_t()> ticks = [] { return platform::GetTickCount(); };

    std::mutex listLock;
    std::vector<CMoltraneSocketHandler*> handlers;
    // While the engine's thread holds a batch (its turn), the connections
    // its replies and notifications reach are woken once at the batch's
    // end, not once a record: a turn's notifications cost one wake-up per
    // connection. Under the list lock; a handler leaving the list leaves
    // this one too.
    std::thread::id batchThread;
    int batchDepth = 0;
    std::vector<CMoltraneSocketHandler*> pendingWakes;
    // A batch's wake-ups are made by the waker thread, so that the engine
    // pays one signal a turn, not one system call per connection. A
    // handler leaving the list waits out a round in progress (`waking`).
    std::vector<CMoltraneSocketHandler*> wakeQueue;
    std::condition_variable wakeReady;
    std::condition_variable wakeDone;
    bool wakerRunning = false;
    bool wakerIdle = false;
    bool wakerStop = false;
    bool waking = false;

    void RunWaker();

    // Wakes connection threads that wait for the queue to open.
    std::mutex retryMutex;
    std::condition_variable retry;

    // Handlers that took their reference to this block and have not yet
    // finished their disconnect.
    std::atomic<int> linkedHandlers{0};

    [[nodiscard]] int HandlerCount() {
        std::lock_guard lock(listLock);
        return static_cast<int>(handlers.size());
    }
};

} // namespace engine_detail

using engine_detail::SocketServerLink;

void SocketServerLink::RunWaker() {
    std::unique_lock lock(listLock);
    for (;;) {
        wakerIdle = true;
        wakeReady.wait(lock, [this] { return wakerStop || !wakeQueue.empty(); });
        wakerIdle = false;
        if (wakeQueue.empty() && wakerStop) {
            return;
        }
        std::vector<CMoltraneSocketHandler*> round;
        round.swap(wakeQueue);
        waking = true;
        lock.unlock();
        for (CMoltraneSocketHandler* handler : round) {
            handler->WakeHandlerThread();
        }
        lock.lock();
        waking = false;
        wakeDone.notify_all();
    }
}

namespace {

constexpr std::uint32_t kTraceCategory = CCommandHandler::kTraceCategory;

bool EndsWithLineEnd(const std::string& text) {
    return !text.empty() && (text.back() == '\r' || text.back() == '\n');
}

int BracketBalance(const std::string& text) {
    int balance = 0;
    for (const char c : text) {
        balance += c == '[' ? 1 : (c == ']' ? -1 : 0);
    }
    return balance;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The XML part of a text: behind a password prefix, when there is one.
bool IsXmlText(const std::string& text, std::string& body) {
    body = WithoutCommandPassword(text);
    return !body.empty() && body.front() == '<' && body.back() == '>';
}

} // namespace

bool IsCompleteXmlElement(const std::string& text, std::string& rootName, int* elementCount) {
    CXmlElementScanner scanner;
    int count = 0;
    bool endsWithElement = false;
    for (const char c : text) {
        endsWithElement = scanner.PutChar(c);
        if (endsWithElement) {
            const std::string element = scanner.TakeElement();
            if (count++ == 0) {
                const std::size_t end = element.find_first_of(" \t\r\n/>", 1);
                rootName =
                    element.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            }
        }
    }
    if (elementCount != nullptr) {
        *elementCount = count;
    }
    return endsWithElement;
}

bool IsPageCmdDocument(const std::string& text) {
    std::string root;
    int count = 0;
    return IsCompleteXmlElement(text, root, &count) && count == 1 && root == "PageCmd";
}

bool IsBracketCommand(const std::string& text) {
    return !text.empty() && text.front() == '[' && text.back() == ']';
}

SocketServerSettings ReadSocketServerSettings(const CProfile& profile) {
    SocketServerSettings settings;
    const int port = profile.GetInt("Settings", "SocketPort", SocketServerSettings::kDefaultPort);
    if (port > 0 && port <= 0xFFFF) {
        settings.port = static_cast<std::uint16_t>(port);
    }
    settings.clientLimit = std::max(1, profile.GetInt("Settings", "SocketClientLimit",
                                                      SocketServerSettings::kDefaultClientLimit));
    return settings;
}

// The server.

IMPLEMENT_RUNTIME_CLASS(CMoltraneSocketServer, CSocketListener)

CMoltraneSocketServer::CMoltraneSocketServer(CEngineCommandQueue& queue,
                                             IEngineCommandServices& engine, ISystemStates& states)
    : m_link(std::make_shared<SocketServerLink>()), m_pQueue(&queue), m_pEngine(&engine),
      m_pStates(&states) {
    m_bCloseUnusedFirst.store(true);
    SetClientLimit(SocketServerSettings::kDefaultClientLimit);
    queue.SetReplyRouter(this);
}

void CMoltraneSocketServer::SetClientLimit(int limit) {
    limit = std::max(limit, 1);
    m_nConnectionLimit.store(limit);
    m_nAddressShare.store(limit - limit / 4);
}

CMoltraneSocketServer::~CMoltraneSocketServer() {
    Stop();
    m_pQueue->SetReplyRouter(nullptr);
}

void CMoltraneSocketServer::SetTickSource(std::function<std::uint32_t()> ticks) {
    m_link->ticks = std::move(ticks);
}

bool CMoltraneSocketServer::Start(std::uint16_t port) {
    {
        std::unique_lock lock(m_link->engineLock);
        m_link->queue = m_pQueue;
        m_link->engine = m_pEngine;
        m_link->states = m_pStates;
    }
    m_bStopped = false;
    if (!m_waker.joinable()) {
        {
            std::lock_guard lock(m_link->listLock);
            m_link->wakerStop = false;
            m_link->wakerRunning = true;
        }
        m_waker = std::thread([link = m_link] { link->RunWaker(); });
    }
    return CSocketListener::Start(port, RUNTIME_CLASS(CMoltraneSocketHandler), this);
}

void CMoltraneSocketServer::StopWaker() {
    if (!m_waker.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_link->listLock);
        m_link->wakerStop = true;
        m_link->wakerRunning = false; // later batches wake at once
        m_link->wakeReady.notify_one();
    }
    m_waker.join();
}

void CMoltraneSocketServer::Stop() {
    if (m_link) {
        StopWaker();
    }
    // What the connections' threads have not sent yet goes out before they
    // end (a stop shuts the sockets down for sending at once).
    if (m_link) {
        std::lock_guard lock(m_link->listLock);
        for (CMoltraneSocketHandler* handler : m_link->handlers) {
            handler->OnWake();
        }
    }
    CSocketListener::Stop();
    if (m_bStopped || !m_link) {
        return;
    }
    m_bStopped = true;
    // Every handler the listener attached reads this object once, when it
    // connects; wait until each has its own reference to the link.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (GetActiveConnections() > m_link->linkedHandlers.load() &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::unique_lock lock(m_link->engineLock);
        m_link->queue = nullptr;
        m_link->engine = nullptr;
        m_link->states = nullptr;
    }
    m_link->retry.notify_all();
}

int CMoltraneSocketServer::GetHandlerCount() {
    return m_link->HandlerCount();
}

// The engine's state is read before the list lock: a connection thread
// holds the engine side while it reaches the list (a queue overload's
// notification), so the list lock never waits for the engine side.
void CMoltraneSocketServer::BeginWakeBatch() {
    std::lock_guard lock(m_link->listLock);
    if (m_link->batchDepth++ == 0) {
        m_link->batchThread = std::this_thread::get_id();
    }
}

void CMoltraneSocketServer::EndWakeBatch() {
    std::lock_guard lock(m_link->listLock);
    if (m_link->batchDepth == 0 || --m_link->batchDepth > 0) {
        return;
    }
    m_link->batchThread = std::thread::id();
    if (m_link->pendingWakes.empty()) {
        return;
    }
    if (m_link->wakerRunning) {
        m_link->wakeQueue.insert(m_link->wakeQueue.end(), m_link->pendingWakes.begin(),
                                 m_link->pendingWakes.end());
        if (m_link->wakerIdle) {
            m_link->wakeReady.notify_one();
        }
    } else {
        for (CMoltraneSocketHandler* handler : m_link->pendingWakes) {
            handler->WakeHandlerThread();
        }
    }
    m_link->pendingWakes.clear();
}

bool CMoltraneSocketServer::HasXmlListener() {
    std::lock_guard lock(m_link->listLock);
    return std::any_of(m_link->handlers.begin(), m_link->handlers.end(),
                       [](const CMoltraneSocketHandler* handler) {
                           return handler->IsConnected() && handler->m_bNotify.load() &&
                                  handler->IsXmlMode();
                       });
}

void CMoltraneSocketServer::Broadcast(const std::string& text, const std::string& xml) {
    const bool activated = EngineActivated();
    std::lock_guard lock(m_link->listLock);
    for (CMoltraneSocketHandler* handler : m_link->handlers) {
        handler->Notify(text, xml, activated);
    }
}

bool CMoltraneSocketServer::EngineActivated() {
    std::shared_lock lock(m_link->engineLock);
    return m_link->engine != nullptr && m_link->engine->IsActivated();
}

void CMoltraneSocketServer::RouteReply(const CMoltraneMessage& reply) {
    const bool activated = EngineActivated();
    // The list lock is held while posting: a handler leaves the list before
    // it is deleted, so it cannot go away in between.
    std::lock_guard lock(m_link->listLock);
    for (CMoltraneSocketHandler* handler : m_link->handlers) {
        if (handler->GetClientId() == reply.ClientId) {
            CMoltraneMessage copy = reply;
            copy.IsXml = handler->TakeReplyForm();
            handler->PostReply(copy, activated);
            return;
        }
    }
}

void CMoltraneSocketServer::SetRefuseConnections(bool refuse) {
    m_bRefuse.store(refuse);
    if (!refuse) {
        m_link->retry.notify_all();
    }
}

void CMoltraneSocketServer::SetClientNotify(std::uint32_t clientId, bool notify) {
    if (clientId == 0) {
        return;
    }
    std::lock_guard lock(m_link->listLock);
    for (CMoltraneSocketHandler* handler : m_link->handlers) {
        if (handler->GetClientId() == clientId) {
            handler->m_bNotify.store(notify);
            return;
        }
    }
}

std::string CMoltraneSocketServer::GetClientNotice(std::uint32_t clientId) {
    if (clientId == 0) {
        return std::string();
    }
    std::lock_guard lock(m_link->listLock);
    for (CMoltraneSocketHandler* handler : m_link->handlers) {
        if (handler->GetClientId() == clientId) {
            return handler->m_strVersionNotice;
        }
    }
    return std::string();
}

void CMoltraneSocketServer::SetClientNotice(std::uint32_t clientId, const std::string& notice) {
    if (clientId == 0) {
        return;
    }
    std::lock_guard lock(m_link->listLock);
    for (CMoltraneSocketHandler* handler : m_link->handlers) {
        if (handler->GetClientId() == clientId) {
            handler->m_strVersionNotice = notice;
            return;
        }
    }
}

// One connection.

IMPLEMENT_CREATABLE_CLASS(CMoltraneSocketHandler, CSocketServer)

CMoltraneSocketHandler::~CMoltraneSocketHandler() = default;

void CMoltraneSocketHandler::OnConnect() {
    auto* server = static_cast<CMoltraneSocketServer*>(m_pContext);
    m_link = server->Link();
    ++m_link->linkedHandlers;
    std::uint16_t port = 0;
    std::string address;
    if (GetPeerAddress(address, port) && address.find(':') == std::string::npos) {
        m_strPeerAddress = address;
    }
    std::string traceName;
    {
        std::shared_lock lock(m_link->engineLock);
        if (m_link->queue == nullptr) {
            StopConnection();
            return;
        }
        m_nClientId =
            m_link->queue->ClientIds().NewClientId(static_cast<std::uint32_t>(ClientKind::Net));
        traceName = m_link->engine->GetTraceName();
    }
    m_strClientName = CClientIds::GetClientName(m_nClientId, m_strPeerAddress);
    m_bConnected.store(true);
    m_bXmlMode.store(false);
    int count = 0;
    {
        std::lock_guard lock(m_link->listLock);
        m_link->handlers.push_back(this);
        count = static_cast<int>(m_link->handlers.size());
    }
    TraceCategoryPrintf(kTraceCategory, "%s: Client[%s/%ld] connected: %s\n", traceName.c_str(),
                        m_strClientName.c_str(), static_cast<long>(count),
                        m_strPeerAddress.c_str());
    std::shared_lock lock(m_link->engineLock);
    if (m_link->queue != nullptr) {
        m_link->states->SetSystemState(CMoltraneSocketServer::kConnectedClientsState, count);
    }
    lock.unlock();
    QueueGreeting();
}

// Before the start-up has finished the queue takes nothing: the greeting
// waits for it as long as the client stays, reading nothing meanwhile.
void CMoltraneSocketHandler::QueueGreeting() {
    CMoltraneMessage greeting(m_nClientId, m_strClientName);
    greeting.Text = CMoltraneSocketServer::kGreeting;
    while (!InsertCommand(greeting)) {
        {
            std::shared_lock lock(m_link->engineLock);
            if (m_link->queue == nullptr) {
                return;
            }
        }
        if (m_bStopping.load() || IsEnding()) {
            return;
        }
        std::unique_lock wait(m_link->retryMutex);
        m_link->retry.wait_for(wait, std::chrono::milliseconds(CMoltraneSocketServer::kRetryMs));
    }
    m_bGreetingQueued = true;
}

void CMoltraneSocketHandler::OnDisconnect() {
    if (!m_link) {
        return;
    }
    int count = 0;
    {
        std::unique_lock lock(m_link->listLock);
        auto& handlers = m_link->handlers;
        if (auto at = std::find(handlers.begin(), handlers.end(), this); at != handlers.end()) {
            handlers.erase(at);
        }
        std::erase(m_link->pendingWakes, this);
        std::erase(m_link->wakeQueue, this);
        m_link->wakeDone.wait(lock, [this] { return !m_link->waking; });
        count = static_cast<int>(handlers.size());
    }
    m_strClientName += ".disconnected";
    m_bConnected.store(false);
    m_replies.RemoveAll();
    {
        std::shared_lock lock(m_link->engineLock);
        if (m_link->queue != nullptr) {
            if (m_bGreetingQueued && !m_bAnswered.load()) {
                m_link->queue->DropGreeting(m_nClientId, CMoltraneSocketServer::kGreeting);
            }
            m_link->queue->ClientIds().ReleaseClientId(m_nClientId);
            m_link->states->SetSystemState(CMoltraneSocketServer::kConnectedClientsState, count);
            TraceCategoryPrintf(kTraceCategory, "%s: Client[%s/%ld] disconnected: %s\n",
                                m_link->engine->GetTraceName().c_str(), m_strClientName.c_str(),
                                static_cast<long>(count), m_strPeerAddress.c_str());
        }
    }
    --m_link->linkedHandlers;
}

void CMoltraneSocketHandler::StopConnection() {
    m_bStopping.store(true);
    (void)Stop(); // on the own thread: the connection ends when we return
}

void CMoltraneSocketHandler::ClearPartialInput() {
    m_strPartialInput.clear();
    m_bPartialEmpty.store(true);
}

bool CMoltraneSocketHandler::OnReceive(const char* data, std::size_t length) {
    if (data == nullptr) {
        return false;
    }
    return OnReceiveText(platform::Windows1252ToUtf8(
        std::string_view(data, std::find(data, data + length, '\0') - data)));
}

bool CMoltraneSocketHandler::OnReceiveText(const std::string& text) {
    const std::uint32_t now = m_link->ticks();
    if (m_bTimerRunning && now - m_nLastBlockTick >= CMoltraneSocketServer::kPartialInputMs) {
        m_scanner.Reset();
        m_strXmlPrefix.clear();
        m_bRefusing = false;
        m_bLineOverlong = false;
        ClearPartialInput();
    }
    m_bTimerRunning = true;
    m_nLastBlockTick = now;

    // Back to text only with a block that begins with "[" while the scanner
    // has cut nothing since the connect or the last reset.
    if (m_bXmlMode.load() && m_scanner.IsInitial() && !text.empty() && text.front() == '[') {
        m_bXmlMode.store(false);
        m_bLineOverlong = false;
    }
    // The whole block is read the way its start chose.
    const bool xml = m_bXmlMode.load();
    for (const char c : text) {
        if (!IsConnected() || m_bStopping.load()) {
            break;
        }
        if (xml) {
            ReceiveXml(c);
        } else {
            ReceiveText(c);
        }
    }
    return true;
}

void CMoltraneSocketHandler::RefuseOversizeInput() {
    m_bRefusing = true;
    m_bRefusedToLineEnd = m_strPartialInput.front() == '<';
    m_nRefusedBalance = BracketBalance(m_strPartialInput);
    ClearPartialInput();
    // An empty command: its empty reply comes in order with the others.
    QueueCommand(std::string());
}

// The refused command ends where it would have been complete: at a line
// end, or, unless it is XML, at the bracket that balances it.
void CMoltraneSocketHandler::SkipRefused(char c) {
    if (c == '\r' || c == '\n') {
        m_bRefusing = false;
    } else if (!m_bRefusedToLineEnd && (c == '[' || c == ']')) {
        m_nRefusedBalance += c == '[' ? 1 : -1;
        m_bRefusing = !(c == ']' && m_nRefusedBalance == 0);
    }
}

void CMoltraneSocketHandler::ReceiveXml(char c) {
    if (m_scanner.IsOutside() && c == '<') {
        std::string before = m_strPartialInput;
        TrimText(before);
        m_strXmlPrefix = !before.empty() && before.back() == '@' ? before : std::string();
    }
    if (m_scanner.PutChar(c)) {
        const std::string element = m_strXmlPrefix + m_scanner.TakeElement();
        m_strXmlPrefix.clear();
        ClearPartialInput();
        m_bLineOverlong = false;
        m_bXmlMode.store(true);
        QueueCommand(element);
        return;
    }
    if (c == '\r' || c == '\n') {
        std::string line = m_strPartialInput;
        TrimText(line);
        const bool overlong = m_bLineOverlong;
        ClearPartialInput();
        m_bLineOverlong = false;
        if (!overlong && line == "exit") {
            StopConnection();
        }
        return;
    }
    // The scanner bounds the elements and drops a longer one silently; the
    // line kept beside it for "exit" and a password prefix is bounded too.
    if (m_strPartialInput.size() >= CMoltraneSocketServer::kMaxPendingInput) {
        m_strPartialInput.clear();
        m_bLineOverlong = true;
    }
    m_strPartialInput += c;
    m_bPartialEmpty.store(false);
}

void CMoltraneSocketHandler::ReceiveText(char c) {
    if (m_bRefusing) {
        SkipRefused(c); // the character belongs to the refused command
        return;
    }
    m_strPartialInput += c;
    m_bPartialEmpty.store(false);
    bool complete = false;
    if (EndsWithLineEnd(m_strPartialInput)) {
        TrimText(m_strPartialInput);
        std::string body;
        if (m_strPartialInput == "exit") {
            ClearPartialInput();
            StopConnection();
            return;
        }
        if (m_strPartialInput.empty()) {
            m_bPartialEmpty.store(true);
        } else if (IsXmlText(m_strPartialInput, body)) {
            // A document spread over lines waits until it is whole; one of
            // another root never completes and waits for the 10-second rule.
            complete = IsPageCmdDocument(body);
        } else {
            complete = true;
            if (m_strPartialInput.front() != '[' && m_strPartialInput.back() != ']') {
                m_strPartialInput = "[" + m_strPartialInput + "]";
            }
        }
    } else if (m_strPartialInput.front() != '<' && m_strPartialInput.back() == ']') {
        complete = BracketBalance(m_strPartialInput) == 0;
    }
    if (complete && !m_strPartialInput.empty()) {
        std::string command = m_strPartialInput;
        TrimText(command);
        ReplaceAll(command, "]\r\n[", "][");
        ReplaceAll(command, "]\r[", "][");
        ReplaceAll(command, "]\n[", "][");
        std::string body;
        if (m_bXmlMode.load() && IsBracketCommand(command)) {
            m_bXmlMode.store(false);
        } else if (!m_bXmlMode.load() && IsXmlText(command, body) && IsPageCmdDocument(body)) {
            m_bXmlMode.store(true);
        }
        ClearPartialInput();
        QueueCommand(command);
        return;
    }
    if (m_strPartialInput.size() > CMoltraneSocketServer::kMaxPendingInput) {
        RefuseOversizeInput();
    }
}

bool CMoltraneSocketHandler::TakeReplyForm() {
    std::lock_guard lock(m_formLock);
    if (m_commandForms.empty()) {
        return m_bXmlMode.load();
    }
    const bool xml = m_commandForms.front();
    m_commandForms.pop_front();
    return xml;
}

bool CMoltraneSocketHandler::InsertCommand(const CMoltraneMessage& command) {
    // The form is noted first: the reply may come before InsertCommand returns.
    {
        std::lock_guard lock(m_formLock);
        m_commandForms.push_back(m_bXmlMode.load());
    }
    std::shared_lock lock(m_link->engineLock);
    if (m_link->queue != nullptr && m_link->queue->InsertCommand(command)) {
        return true;
    }
    std::lock_guard formLock(m_formLock);
    m_commandForms.pop_back();
    return false;
}

void CMoltraneSocketHandler::QueueCommand(const std::string& text) {
    CMoltraneMessage command(m_nClientId, m_strClientName);
    command.Text = text;
    for (;;) {
        {
            std::shared_lock lock(m_link->engineLock);
            if (m_link->queue == nullptr) {
                lock.unlock();
                StopConnection(); // the engine stopped: this connection ends too
                return;
            }
        }
        if (InsertCommand(command)) {
            break;
        }
        if (!IsConnected() || m_bStopping.load()) {
            return;
        }
        std::unique_lock wait(m_link->retryMutex);
        m_link->retry.wait_for(wait, std::chrono::milliseconds(CMoltraneSocketServer::kRetryMs));
    }
    SendReplies();
}

void CMoltraneSocketHandler::SendReplies() {
    // One sender at a time, so that records go out whole and in order. What
    // waits goes in one step and one write: the engine that queues the next
    // record seldom finds the queue taken.
    std::lock_guard lock(m_sendLock);
    std::deque<CMoltraneMessage> records;
    std::string bytes;
    while (IsConnected() && m_replies.PopAll(records)) {
        bytes.clear();
        for (const CMoltraneMessage& record : records) {
            bytes += platform::Utf8ToWindows1252(record.IsXml ? record.XmlText : record.Text);
            bytes += "\r\n";
        }
        (void)SendText(bytes);
    }
}

void CMoltraneSocketHandler::PostReply(const CMoltraneMessage& reply, bool activated) {
    try {
        m_bAnswered.store(true); // replies come in command order: the greeting's first
        if (!IsConnected()) {
            return;
        }
        m_replies.Push(reply);
        if ((m_bXmlMode.load() || m_bPartialEmpty.load()) && activated) {
            RequestSend();
        }
    } catch (...) {
        // A reply that cannot be posted is lost, never the engine turn.
        TraceCaughtException("CMoltraneSocketHandler::PostReply", "a reply is lost");
    }
}

void CMoltraneSocketHandler::Notify(const std::string& text, const std::string& xml,
                                    bool activated) {
    if (!IsConnected() || !m_bNotify.load() || !activated) {
        return;
    }
    const bool xmlMode = m_bXmlMode.load();
    if (!xmlMode && text.empty()) {
        return;
    }
    if (xmlMode && xml.empty()) {
        return; // made for no XML listener: this one switched to XML meanwhile
    }
    // Only the form this connection reads: a notification reaches every
    // client, so each copy counts.
    CMoltraneMessage record;
    record.IsXml = xmlMode;
    if (xmlMode) {
        record.XmlText = xml;
    } else {
        record.Text = text;
    }
    m_replies.Push(std::move(record));
    if (xmlMode || m_bPartialEmpty.load()) {
        RequestSend();
    }
}

void CMoltraneSocketHandler::RequestSend() {
    // One wake-up while one is pending: a burst costs one each. Called
    // under the list lock (from the server's routing), so the batch's
    // state can be read here.
    if (!m_bSendRequested.exchange(true)) {
        if (m_link && m_link->batchDepth > 0 && m_link->batchThread == std::this_thread::get_id()) {
            m_link->pendingWakes.push_back(this);
        } else {
            WakeHandlerThread();
        }
    }
}

void CMoltraneSocketHandler::OnWake() {
    m_bSendRequested.store(false);
    // A line the client is still typing holds the records until its
    // command is complete, as at posting time.
    if (m_bXmlMode.load() || m_bPartialEmpty.load()) {
        SendReplies();
    }
}
