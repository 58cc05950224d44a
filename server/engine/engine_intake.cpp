/*
 * Chains the intake: the socket server works on the queue, the queue on the handler.
 */
#include "server/engine/engine_intake.h"

CEngineIntake::CEngineIntake(IEngineCommandServices& engine, ICommandRights& rights,
                             ISystemStates& states)
    : m_handler(engine, rights), m_queue(m_handler, engine, states),
      m_socketServer(m_queue, engine, states) {
    m_queue.SetDurableReplies(&m_replies);
}
