// The engine's command queue: TCP connection threads insert commands, the
// engine turn takes one command per turn, runs it through the command
// handler and routes the reply back to its client. At 2000 pending commands
// the queue closes (the command that reaches 2000 is still queued), the TCP
// server refuses new connections and system failure 5 is set; a turn that
// finds fewer than 1000 pending opens it again. Nothing is queued before the
// application's start-up has finished and a turn has opened the queue.
//
// A reply that answers for journal records the command wrote is held by
// the durable replies until they are on disk, and one that carries the
// answer of a command forwarded to the remote server until that answer
// came; a client's replies keep their order.
//
// Other interfaces run their commands at once through ExecuteCommand, on
// their own thread, serialised with the engine turn by their caller.
//
// Thread contract: InsertCommand and DropGreeting run on the TCP connection
// threads, under the insertion lock (which orders the open test with the
// insertion; the wake-up it calls must not block); DoCommandHandling and
// ExecuteCommand run on the engine's thread only, so the handler is never
// entered by two threads through the queue. The message queue keeps its own
// lock; nothing here waits for a network, a disk or another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "server/engine/client_ids.h"
#include "server/engine/command_handler.h"
#include "server/engine/durable_replies.h"
#include "server/engine/engine_lock_order.h"
#include "server/engine/engine_services.h"
#include "server/engine/moltrane_message.h"
#include "server/engine/remote_link.h"

class CEngineCommandQueue {
public:
    static constexpr std::uint32_t kCloseAtCount = 2000;
    static constexpr std::uint32_t kOpenBelowCount = 1000;
    static constexpr int kOverloadFailure = 5;
    static constexpr long kOverloadValue = 65;
    static constexpr int kPendingState = 5;

    // `handler` and `states` outlive the queue.
    CEngineCommandQueue(CCommandHandler& handler, IEngineCommandServices& engine,
                        ISystemStates& states);
    CEngineCommandQueue(const CEngineCommandQueue&) = delete;
    CEngineCommandQueue& operator=(const CEngineCommandQueue&) = delete;

    // The TCP command server, or null; set before clients connect.
    void SetReplyRouter(ICommandReplyRouter* router) { m_pRouter.store(router); }
    // Called on the inserting thread after each queued command, so that the
    // loop driving the turns wakes at once; it must not block.
    void SetWakeUp(std::function<void()> wakeUp) {
        std::lock_guard lock(m_insertLock);
        m_wakeUp = std::move(wakeUp);
    }
    // The application's start-up has finished.
    void SetStarted() { m_bStarted.store(true); }
    // Null: every reply leaves at once. Outlives the queue.
    void SetDurableReplies(CDurableReplies* replies) { m_pReplies = replies; }
    // Null: nothing forwarded is awaited. Outlives the queue.
    void SetRemoteLink(CRemoteLink* link) { m_pLink = link; }
    [[nodiscard]] bool IsOpen() const { return m_bOpen.load(); }

    [[nodiscard]] CClientIds& ClientIds() { return m_clientIds; }

    // True when the command was queued.
    bool InsertCommand(CMoltraneMessage message);
    // One turn's step: takes one command, executes it and routes its reply,
    // then opens the queue when fewer than 1000 are pending. True when a
    // command was executed.
    bool DoCommandHandling();
    [[nodiscard]] std::string ExecuteCommand(std::uint32_t clientId, const std::string& clientName,
                                             const std::string& text);
    [[nodiscard]] std::uint32_t GetPendingCount() { return m_queue.GetCount(); }
    // A connection that has closed takes back its greeting: it is removed
    // unexecuted when it is still pending.
    void DropGreeting(std::uint32_t clientId, const std::string& text);

private:
    CCommandHandler& m_handler;
    IEngineCommandServices& m_engine;
    ISystemStates& m_states;
    std::atomic<ICommandReplyRouter*> m_pRouter{nullptr};
    CDurableReplies* m_pReplies = nullptr;
    CRemoteLink* m_pLink = nullptr;
    CMoltraneMessageQueue m_queue;
    OrderedMutex m_insertLock{enginelocks::kCommandInsert}; // the open test with the insertion
    std::function<void()> m_wakeUp;
    std::atomic<bool> m_bOpen{false};
    std::atomic<bool> m_bStarted{false};
    CClientIds m_clientIds;
};
