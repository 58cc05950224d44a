// The engine's command intake: the command handler every road ends in, the
// command queue with its client ids, the TCP command server that fills it,
// the deferred replies that wait for the journal, and the two roads that
// the application installs (the command pipe and the message link).
// `CPageEngine` owns one and keeps the operations the command interfaces
// call (DoCommandHandling, ExecuteCommand, NewClientId, HandleMessageLink).
//
// Thread contract: the TCP connection threads only insert into the queue
// (command_queue.h); the pipe thread hands its requests to the engine's
// thread (pipe_server.h); the engine's thread takes one queued command per
// turn, runs it through the handler and routes the reply, held while its
// journal records are not yet on disk (durable_replies.h). The message
// link's worker fills the link's own bounded cache, which the engine's
// thread empties one document a turn. The intake's own locks (client ids,
// queue insertion, deferred replies) are leaves of the engine's lock order.
// Start and Stop of the servers run on the application's thread; Stop ends
// and joins their threads before any member of the engine goes.
#pragma once

#include "server/engine/command_handler.h"
#include "server/engine/command_queue.h"
#include "server/engine/durable_replies.h"
#include "server/engine/engine_neighbours.h"
#include "server/engine/socket_server.h"

class CEngineIntake {
public:
    // The engine's interfaces outlive the intake.
    CEngineIntake(IEngineCommandServices& engine, ICommandRights& rights, ISystemStates& states);
    CEngineIntake(const CEngineIntake&) = delete;
    CEngineIntake& operator=(const CEngineIntake&) = delete;

    [[nodiscard]] CCommandHandler& Handler() { return m_handler; }
    [[nodiscard]] CDurableReplies& Replies() { return m_replies; }
    [[nodiscard]] CEngineCommandQueue& Queue() { return m_queue; }
    [[nodiscard]] CClientIds& ClientIds() { return m_queue.ClientIds(); }
    [[nodiscard]] CMoltraneSocketServer& SocketServer() { return m_socketServer; }

    // The neighbours the application installs before Start; null: none.
    void SetPipe(IEngineServerThread* pipe) { m_pPipe = pipe; }
    [[nodiscard]] IEngineServerThread* Pipe() const { return m_pPipe; }
    void SetMessageLink(IEngineMessageLink* link) { m_pMessageLink = link; }
    [[nodiscard]] IEngineMessageLink* MessageLink() const { return m_pMessageLink; }

private:
    CCommandHandler m_handler;
    CDurableReplies m_replies;
    CEngineCommandQueue m_queue;
    CMoltraneSocketServer m_socketServer;
    IEngineServerThread* m_pPipe = nullptr;
    IEngineMessageLink* m_pMessageLink = nullptr;
};
