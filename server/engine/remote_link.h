// The link to the remote server of the same kind ("RemoteMoltrane") that
// messages and acknowledgements are forwarded to. Each forwarded command is
// one exchange on a connection of its own: connect, send the command, read
// two reply lines (the remote's answer to the check it queues for every new
// connection, then the answer to the command), close. An exchange that has
// not connected within kConnectTimeoutMs, or has no answer kReplyTimeoutMs
// after its command went out, ends with the empty reply; so does a refused
// connection and a remote that closes before its second line.
//
// A command of a client road (the TCP command queue, the pipe, DDE, the
// automation class) runs inside an Awaiting scope: a forward made in it
// gives a placeholder for the remote's answer, which the command's reply
// carries. The road hands that reply to the durable replies with the
// scope's CAwaitedReply, which holds it, and the same client's later
// replies, until every placeholder has its answer; the client then gets the
// reply with the answers in place.
//
// Thread contract: every member runs on the engine's thread (the engine
// turn and the commands it runs); nothing here is locked. No call waits:
// the sockets are non-blocking and Service makes one zero-time poll of each
// exchange per engine turn; a host name that is not a numeric address is
// resolved on a short-lived thread of its own that hands its result back
// through the exchange's shared state. Deadlines read the process clock's
// tick count, which the tests move. The completion handlers run on the
// engine's thread, from Service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/durable_replies.h"

// A reply whose text holds placeholders for answers still to come.
class CAwaitedReply final : public IAwaitedReply {
public:
    CAwaitedReply() = default;
    CAwaitedReply(const CAwaitedReply&) = delete;
    CAwaitedReply& operator=(const CAwaitedReply&) = delete;

    [[nodiscard]] bool IsReady() const override;
    // The reply with each placeholder replaced by its answer; in an XML
    // document the answers are escaped as element text.
    [[nodiscard]] std::string Text() const;

private:
    friend class CRemoteLink;
    struct Slot {
        std::string placeholder;
        std::function<std::string(const std::string&)> map;
        std::optional<std::string> answer;
    };
    std::string m_text;
    bool m_finished = false;
    std::vector<Slot> m_slots;
};

class CRemoteLink {
public:
    static constexpr std::uint32_t kConnectTimeoutMs = 2000;
    static constexpr std::uint32_t kReplyTimeoutMs = 5000;
    using Exchange = std::uint64_t;
    // The trimmed answer; empty when the exchange failed.
    using Done = std::function<void(const std::string& reply)>;
    using MapReply = std::function<std::string(const std::string& reply)>;

    CRemoteLink();
    CRemoteLink(const CRemoteLink&) = delete;
    CRemoteLink& operator=(const CRemoteLink&) = delete;
    ~CRemoteLink();

    void SetServer(const std::string& host, std::uint16_t port);

    // Starts one exchange; `done` runs from a later Service (never from
    // here). Inside an Awaiting scope the exchange is the scope's last
    // unawaited one until Await or TakeUnawaited takes it.
    Exchange Forward(const std::string& command, Done done);
    // Inside an Awaiting scope: the placeholder that the command's reply
    // carries for `exchange`'s answer, mapped by `map`. Empty outside one.
    [[nodiscard]] std::string Await(Exchange exchange, MapReply map);
    // The exchange last forwarded in the open scope and not yet awaited; 0
    // when there is none.
    [[nodiscard]] Exchange TakeUnawaited();
    // Inside an Awaiting scope: the placeholder for an answer the engine's
    // thread gives later through `give` (a dialog that closes after the
    // turn); the reply waits for it. Empty, and `give` empty, outside one.
    using GiveAnswer = std::function<void(const std::string& answer)>;
    [[nodiscard]] std::string AwaitLater(GiveAnswer& give);
    [[nodiscard]] bool IsAwaiting() const { return m_pScope != nullptr; }

    // One zero-time step of every exchange; the number that ended.
    std::size_t Service();
    [[nodiscard]] std::size_t GetOpenCount() const { return m_exchanges.size(); }

    // The scope of one command of a client road. A scope opened while
    // another is open is inert.
    class Awaiting {
    public:
        explicit Awaiting(CRemoteLink& link);
        Awaiting(const Awaiting&) = delete;
        Awaiting& operator=(const Awaiting&) = delete;
        ~Awaiting();
        // The command's reply: null when no answer is awaited, and the
        // reply can leave as it is.
        [[nodiscard]] std::shared_ptr<CAwaitedReply> Finish(std::string reply);

    private:
        friend class CRemoteLink;
        CRemoteLink* m_pLink = nullptr; // null: inert
        std::shared_ptr<CAwaitedReply> m_awaited;
        Exchange m_unawaited = 0;
    };

private:
    struct State;
    struct Waiter {
        std::weak_ptr<CAwaitedReply> reply;
        std::size_t slot = 0;
    };
    struct Entry {
        Exchange id = 0;
        std::shared_ptr<State> state;
        Done done;
        std::vector<Waiter> waiters;
    };

    // True when the exchange ended; `reply` then holds its answer.
    bool Step(State& state, std::string& reply);
    void StartConnect(State& state);

    std::string m_host;
    std::uint16_t m_port = 0;
    Exchange m_nextId = 1;
    std::string m_nonce;
    std::vector<Entry> m_exchanges;
    Awaiting* m_pScope = nullptr;
};
