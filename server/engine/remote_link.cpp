// The remote-server link's exchanges as small state machines, each stepped
// by one zero-time poll per engine turn.
#include "server/engine/remote_link.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <random>
#include <thread>

#include "base/caught_exception.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/tick_count.h"
#include "platform/unique_fd.h"

namespace {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::vector<Address> ToAddresses(const addrinfo* list) {
    std::vector<Address> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        Address address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// What the resolver thread hands back.
struct Resolution {
    std::atomic<bool> done{false};
    std::vector<Address> addresses; // written before `done`
    std::string error;
};

std::optional<std::vector<Address>> ResolveNumeric(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return std::nullopt;
    }
    std::vector<Address> addresses = ToAddresses(list);
    ::freeaddrinfo(list);
    return addresses;
}

std::string EscapeXmlText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

struct CRemoteLink::State {
    enum class Phase { Resolving, Connecting, Sending, Reading, Failed };
    Phase phase = Phase::Resolving;
    std::string host;
    std::uint16_t port = 0;
    std::string command;
    std::size_t sent = 0;
    std::uint32_t started = 0;   // tick of the forward
    std::uint32_t connected = 0; // tick of the connection
    std::shared_ptr<Resolution> resolution;
    std::vector<Address> addresses;
    std::size_t nextAddress = 0;
    platform::UniqueFd socket;
    std::string received;
    std::vector<std::string> lines;
    std::string error;
};

// --- the awaited reply ------------------------------------------------------

bool CAwaitedReply::IsReady() const {
    if (!m_finished) {
        return false;
    }
    for (const Slot& slot : m_slots) {
        if (!slot.answer) {
            return false;
        }
    }
    return true;
}

std::string CAwaitedReply::Text() const {
    const bool xml = !m_text.empty() && m_text.front() == '<' && m_text.back() == '>';
    std::string text = m_text;
    for (const Slot& slot : m_slots) {
        const std::string answer =
            slot.answer ? (xml ? EscapeXmlText(*slot.answer) : *slot.answer) : std::string();
        for (std::size_t at = text.find(slot.placeholder); at != std::string::npos;
             at = text.find(slot.placeholder, at + answer.size())) {
            text.replace(at, slot.placeholder.size(), answer);
        }
    }
    return text;
}

// --- the scope of a command --------------------------------------------------

CRemoteLink::Awaiting::Awaiting(CRemoteLink& link) {
    if (link.m_pScope == nullptr) {
        m_pLink = &link;
        link.m_pScope = this;
    }
}

CRemoteLink::Awaiting::~Awaiting() {
    if (m_pLink != nullptr) {
        m_pLink->m_pScope = nullptr;
    }
}

std::shared_ptr<CAwaitedReply> CRemoteLink::Awaiting::Finish(std::string reply) {
    if (m_pLink == nullptr || m_awaited == nullptr) {
        return nullptr;
    }
    m_awaited->m_text = std::move(reply);
    m_awaited->m_finished = true;
    return m_awaited;
}

// --- the link ----------------------------------------------------------------

CRemoteLink::CRemoteLink() {
    // Placeholders no client text can guess.
    std::random_device random;
    const std::uint64_t nonce = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    FormatTo(m_nonce, "%016llx", static_cast<unsigned long long>(nonce));
}

CRemoteLink::~CRemoteLink() = default;

void CRemoteLink::SetServer(const std::string& host, std::uint16_t port) {
    m_host = host;
    m_port = port;
}

CRemoteLink::Exchange CRemoteLink::Forward(const std::string& command, Done done) {
    auto state = std::make_shared<State>();
    state->host = m_host;
    state->port = m_port;
    state->command = command;
    state->started = platform::GetTickCount();
    if (m_host.empty()) {
        state->phase = State::Phase::Failed;
        state->error = "no remote server";
    } else if (std::optional<std::vector<Address>> numeric = ResolveNumeric(m_host, m_port)) {
        state->addresses = std::move(*numeric);
        StartConnect(*state);
    } else {
        // A name may take the resolver long: it is looked up off the engine's thread.
        auto resolution = std::make_shared<Resolution>();
        state->resolution = resolution;
        try {
            std::thread([resolution, host = m_host, port = m_port] {
                addrinfo hints{};
                hints.ai_family = AF_UNSPEC;
                hints.ai_socktype = SOCK_STREAM;
                hints.ai_flags = AI_NUMERICSERV;
                addrinfo* list = nullptr;
                const int result =
                    ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
                if (result == 0) {
                    resolution->addresses = ToAddresses(list);
                    ::freeaddrinfo(list);
                } else {
                    resolution->error = ::gai_strerror(result);
                }
                resolution->done.store(true, std::memory_order_release);
            }).detach();
        } catch (const std::exception& e) {
            state->phase = State::Phase::Failed;
            state->error = std::string("no resolver thread: ") + e.what();
        }
    }
    const Exchange id = m_nextId++;
    m_exchanges.push_back({id, std::move(state), std::move(done), {}});
    if (m_pScope != nullptr) {
        m_pScope->m_unawaited = id;
    }
    return id;
}

std::string CRemoteLink::Await(Exchange exchange, MapReply map) {
    if (m_pScope == nullptr) {
        return {};
    }
    for (Entry& entry : m_exchanges) {
        if (entry.id != exchange) {
            continue;
        }
        if (m_pScope->m_awaited == nullptr) {
            m_pScope->m_awaited = std::make_shared<CAwaitedReply>();
        }
        CAwaitedReply& awaited = *m_pScope->m_awaited;
        std::string placeholder;
        FormatTo(placeholder, "~fwd.%s.%zu~", m_nonce.c_str(), awaited.m_slots.size());
        awaited.m_slots.push_back({placeholder, std::move(map), std::nullopt});
        entry.waiters.push_back({m_pScope->m_awaited, awaited.m_slots.size() - 1});
        if (m_pScope->m_unawaited == exchange) {
            m_pScope->m_unawaited = 0;
        }
        return placeholder;
    }
    return {};
}

std::string CRemoteLink::AwaitLater(GiveAnswer& give) {
    give = {};
    if (m_pScope == nullptr) {
        return {};
    }
    if (m_pScope->m_awaited == nullptr) {
        m_pScope->m_awaited = std::make_shared<CAwaitedReply>();
    }
    CAwaitedReply& awaited = *m_pScope->m_awaited;
    std::string placeholder;
    FormatTo(placeholder, "~later.%s.%zu~", m_nonce.c_str(), awaited.m_slots.size());
    awaited.m_slots.push_back({placeholder, {}, std::nullopt});
    // Weak: a reply nobody holds any more (its client left) takes no answer.
    give = [reply = std::weak_ptr<CAwaitedReply>(m_pScope->m_awaited),
            slot = awaited.m_slots.size() - 1](const std::string& answer) {
        if (std::shared_ptr<CAwaitedReply> held = reply.lock()) {
            held->m_slots[slot].answer = answer;
        }
    };
    return placeholder;
}

CRemoteLink::Exchange CRemoteLink::TakeUnawaited() {
    if (m_pScope == nullptr) {
        return 0;
    }
    return std::exchange(m_pScope->m_unawaited, 0);
}

void CRemoteLink::StartConnect(State& state) {
    state.socket.Reset();
    while (state.nextAddress < state.addresses.size()) {
        const Address& address = state.addresses[state.nextAddress++];
        platform::UniqueFd socket(
            ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket) {
            state.error = std::strerror(errno);
            continue;
        }
        const int result = ::connect(
            socket.Get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
        if (result == 0 || errno == EINPROGRESS) {
            state.socket = std::move(socket);
            state.phase = State::Phase::Connecting;
            return;
        }
        state.error = std::strerror(errno);
    }
    state.phase = State::Phase::Failed;
    if (state.error.empty()) {
        state.error = "no address";
    }
}

bool CRemoteLink::Step(State& state, std::string& reply) {
    using Phase = State::Phase;
    const std::uint32_t now = platform::GetTickCount();
    if (state.phase == Phase::Resolving) {
        if (state.resolution->done.load(std::memory_order_acquire)) {
            state.addresses = std::move(state.resolution->addresses);
            state.error = state.resolution->error;
            StartConnect(state);
        } else if (now - state.started >= kConnectTimeoutMs) {
            state.phase = Phase::Failed;
            state.error = "the name was not resolved in time";
        }
    }
    if (state.phase == Phase::Connecting) {
        pollfd entry{state.socket.Get(), POLLOUT, 0};
        if (::poll(&entry, 1, 0) > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(state.socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error == 0) {
                state.phase = Phase::Sending;
                state.connected = now;
            } else {
                state.error = std::strerror(error);
                StartConnect(state); // the next address, if any
            }
        }
        if (state.phase == Phase::Connecting && now - state.started >= kConnectTimeoutMs) {
            state.phase = Phase::Failed;
            state.error = "no connection in time";
        }
    }
    if (state.phase == Phase::Sending) {
        while (state.sent < state.command.size()) {
            const ssize_t written =
                ::send(state.socket.Get(), state.command.data() + state.sent,
                       state.command.size() - state.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    state.phase = Phase::Failed;
                    state.error = std::strerror(errno);
                }
                break;
            }
            state.sent += static_cast<std::size_t>(written);
        }
        if (state.phase == Phase::Sending && state.sent == state.command.size()) {
            state.phase = Phase::Reading;
        }
    }
    if (state.phase == Phase::Reading) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(state.socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                state.received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) {
                state.phase = Phase::Failed;
                state.error = "the remote server closed the connection before its reply";
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                state.phase = Phase::Failed;
                state.error = std::strerror(errno);
            }
            break;
        }
        for (std::size_t end = state.received.find("\r\n"); end != std::string::npos;
             end = state.received.find("\r\n")) {
            state.lines.push_back(state.received.substr(0, end));
            state.received.erase(0, end + 2);
        }
        // The greeting's answer first, then the command's.
        if (state.lines.size() >= 2) {
            reply = state.lines[1];
            TrimText(reply);
            return true;
        }
        if (state.phase == Phase::Reading && now - state.connected >= kReplyTimeoutMs) {
            state.phase = Phase::Failed;
            state.error = "no reply in time";
        }
    }
    if (state.phase == Phase::Failed) {
        TracePrintf("CRemoteLink::Service: %s:%u: %s\n", state.host.c_str(),
                    static_cast<unsigned>(state.port), state.error.c_str());
        reply.clear();
        return true;
    }
    return false;
}

std::size_t CRemoteLink::Service() {
    std::vector<Entry> ended;
    std::vector<std::string> replies;
    for (auto entry = m_exchanges.begin(); entry != m_exchanges.end();) {
        std::string reply;
        if (Step(*entry->state, reply)) {
            ended.push_back(std::move(*entry));
            replies.push_back(std::move(reply));
            entry = m_exchanges.erase(entry);
        } else {
            ++entry;
        }
    }
    for (std::size_t i = 0; i < ended.size(); ++i) {
        Entry& entry = ended[i];
        if (entry.done) {
            try {
                entry.done(replies[i]);
            } catch (...) {
                TraceCaughtException("CRemoteLink::Service", "the reply's handler failed");
            }
        }
        for (const Waiter& waiter : entry.waiters) {
            if (std::shared_ptr<CAwaitedReply> awaited = waiter.reply.lock()) {
                CAwaitedReply::Slot& slot = awaited->m_slots[waiter.slot];
                slot.answer = slot.map ? slot.map(replies[i]) : replies[i];
            }
        }
    }
    return ended.size();
}
