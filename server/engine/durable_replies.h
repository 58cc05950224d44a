// Replies held until what they promise is on disk. A reply that answers a
// job id may leave only once the journal's records of that job are durable;
// every road that answers (the TCP command queue, the command pipe, the
// automation class, DDE) hands its reply here with the journal sequence the
// command wrote up to, and the reply is sent at once or when the journal's
// writer reports that sequence durable. A client's replies leave in the
// order of its commands: one held reply holds the later ones of the same
// client, also those that wrote nothing.
//
// A reply that carries the answer of a command forwarded to the remote
// server waits for that answer in the same way (IAwaitedReply).
//
// Without a journal and without a forward nothing is held. Every call runs on the engine's
// thread; the lock only guards the held list against a reader's count.
//
// Thread contract: Reply and Release run on the engine's thread (the roads
// hand their replies over to it); any thread may read the counts. Release
// reads the journal's durable mark and never waits for the writer. The lock
// guards the held list only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "server/engine/engine_lock_order.h"
#include "server/model/journal_file.h"

// What a held reply may wait for besides the journal: its text is not
// complete until IsReady (the answer of a forwarded command).
class IAwaitedReply {
public:
    virtual ~IAwaitedReply() = default;
    [[nodiscard]] virtual bool IsReady() const = 0;
};

class CDurableReplies {
public:
    using Sequence = CJournalFile::Sequence;
    using Send = std::function<void()>;
    // The roads keep their clients apart: a key is the road and its client.
    enum class Road : std::uint8_t { CommandQueue = 1, Pipe = 2, Automation = 3, Dde = 4 };
    [[nodiscard]] static std::uint64_t ClientKey(Road road, std::uint64_t client) {
        return (static_cast<std::uint64_t>(road) << 56) | (client & 0x00FFFFFFFFFFFFFFull);
    }

    CDurableReplies() = default;
    CDurableReplies(const CDurableReplies&) = delete;
    CDurableReplies& operator=(const CDurableReplies&) = delete;

    // Null: nothing is held from now on (held replies leave at the next Release).
    void SetJournal(CJournalFile* journal);
    // The journal's last sequence, read before and after a command: when it
    // moved, the reply waits for the later one.
    [[nodiscard]] Sequence Mark() const;
    [[nodiscard]] static Sequence Needed(Sequence before, Sequence after) {
        return after != before ? after : 0;
    }

    // Sends now, or holds the reply until `needed` is durable and the
    // client's earlier replies left.
    void Reply(std::uint64_t client, Sequence needed, Send send);
    // As above, and held also until `awaited` is ready (null: not held for it).
    void Reply(std::uint64_t client, Sequence needed, std::shared_ptr<const IAwaitedReply> awaited,
               Send send);
    // Sends what may leave now; the number sent.
    std::size_t Release();
    [[nodiscard]] std::size_t GetHeldCount() const;
    // A reply of the client waits.
    [[nodiscard]] bool IsHeld(std::uint64_t client) const;

private:
    struct Held {
        std::uint64_t client = 0;
        Sequence needed = 0;
        Send send;
        std::shared_ptr<const IAwaitedReply> awaited;
    };

    [[nodiscard]] bool IsHeldLocked(std::uint64_t client) const;
    [[nodiscard]] Sequence Durable() const;

    CJournalFile* m_journal = nullptr;
    mutable OrderedMutex m_lock{enginelocks::kDeferredReplies};
    std::deque<Held> m_held;
};
