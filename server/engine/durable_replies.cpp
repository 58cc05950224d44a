/*
 * Decides for each reply whether it goes out at once or is held, and later sends the held ones
 * that have become due. Reply appends to one list in arrival order and Release walks it from the
 * front, so a client's order follows from the list itself. Both make their decision under the lock
 * and call the send function after dropping it.
 */
#include "server/engine/durable_replies.h"

#include <algorithm>
#include <vector>

#include "base/caught_exception.h"
#include "base/trace.h"

void CDurableReplies::SetJournal(CJournalFile* journal) {
    m_journal = journal;
}

CDurableReplies::Sequence CDurableReplies::Mark() const {
    return m_journal != nullptr ? m_journal->GetLastSequence() : 0;
}

CDurableReplies::Sequence CDurableReplies::Durable() const {
    // The maximum lets any needed sequence pass, so without a journal only an awaited answer or an
    // earlier held reply can hold a reply back.
    return m_journal != nullptr ? m_journal->GetDurableSequence()
                                : std::numeric_limits<Sequence>::max();
}

bool CDurableReplies::IsHeld(std::uint64_t client) const {
    std::lock_guard lock(m_lock);
    return IsHeldLocked(client);
}

bool CDurableReplies::IsHeldLocked(std::uint64_t client) const {
    return std::any_of(m_held.begin(), m_held.end(),
                       [client](const Held& held) { return held.client == client; });
}

void CDurableReplies::Reply(std::uint64_t client, Sequence needed, Send send) {
    Reply(client, needed, nullptr, std::move(send));
}

void CDurableReplies::Reply(std::uint64_t client, Sequence needed,
                            std::shared_ptr<const IAwaitedReply> awaited, Send send) {
    {
        std::lock_guard lock(m_lock);
        // With 40 durable, a reply that needs 42 is held; the same client's next reply is held
        // too, even with needed 0.
        if (IsHeldLocked(client) || (needed != 0 && needed > Durable()) ||
            (awaited != nullptr && !awaited->IsReady())) {
            m_held.push_back({client, needed, std::move(send), std::move(awaited)});
            return;
        }
    }
    send();
}

std::size_t CDurableReplies::Release() {
    std::vector<Send> due;
    {
        std::lock_guard lock(m_lock);
        if (m_held.empty()) {
            return 0;
        }
        const Sequence durable = Durable();
        // A client whose oldest held reply must wait keeps its later ones.
        std::vector<std::uint64_t> waiting;
        for (auto held = m_held.begin(); held != m_held.end();) {
            const bool blocked =
                std::find(waiting.begin(), waiting.end(), held->client) != waiting.end();
            // With 41 durable and held entries A needs 42, A needs 0, B needs 40, only B leaves:
            // A's first entry puts A on the waiting list, which blocks its second.
            if (blocked || held->needed > durable ||
                (held->awaited != nullptr && !held->awaited->IsReady())) {
                if (!blocked) {
                    waiting.push_back(held->client);
                }
                ++held;
                continue;
            }
            due.push_back(std::move(held->send));
            held = m_held.erase(held);
        }
    }
    // Sent outside the lock: a send may reach a socket's own lock.
    for (Send& send : due) {
        // The due replies are already off the held list, so an exception that ended the loop would
        // lose the remaining ones.
        try {
            send();
        } catch (...) {
            TraceCaughtException("CDurableReplies::Release", "a reply could not be sent");
        }
    }
    return due.size();
}

std::size_t CDurableReplies::GetHeldCount() const {
    std::lock_guard lock(m_lock);
    return m_held.size();
}
