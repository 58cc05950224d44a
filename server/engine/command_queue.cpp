#include "server/engine/command_queue.h"

#include "base/caught_exception.h"
#include "base/text.h"
#include "base/trace.h"

CEngineCommandQueue::CEngineCommandQueue(CCommandHandler& handler, IEngineCommandServices& engine,
                                         ISystemStates& states)
    : m_handler(handler), m_engine(engine), m_states(states) {}

bool CEngineCommandQueue::InsertCommand(CMoltraneMessage message) {
    std::uint32_t count = 0;
    {
        // The test and the insertion are one step, so that producers racing
        // past an open queue never take it beyond its limit.
        std::lock_guard lock(m_insertLock);
        if (!m_bStarted.load() || !m_bOpen.load()) {
            return false;
        }
        count = m_queue.Push(message);
        if (count >= kCloseAtCount) {
            m_bOpen.store(false);
        }
        if (m_wakeUp) {
            m_wakeUp();
        }
    }
    m_states.SetSystemState(kPendingState, static_cast<long>(count));
    if ((TraceGetMask() & CCommandHandler::kTraceCategory) != 0) {
        TraceCategoryPrintf(CCommandHandler::kTraceCategory,
                            "%s: Command from %s inserted, queue contains %d pending command(s), "
                            "command: %s\n",
                            m_engine.GetTraceName().c_str(), message.ClientName.c_str(),
                            static_cast<int>(count), WithoutCommandPassword(message.Text).c_str());
    }
    if (count >= kCloseAtCount) {
        if (ICommandReplyRouter* router = m_pRouter.load()) {
            router->SetRefuseConnections(true);
        }
        // A failure 5 of another cause (processor load) stays as it is.
        if (m_states.GetSystemFailureValue(kOverloadFailure) == 0) {
            std::string text;
            FormatTo(text, "%ld commands pending", static_cast<long>(count));
            m_states.SetSystemFailure(kOverloadFailure, kOverloadValue, text);
        }
    }
    return true;
}

bool CEngineCommandQueue::DoCommandHandling() {
    if (m_pReplies != nullptr) {
        (void)m_pReplies->Release();
    }
    CMoltraneMessage message;
    const bool executed = m_queue.Pop(message);
    if (executed) {
        const CDurableReplies::Sequence before = m_pReplies != nullptr ? m_pReplies->Mark() : 0;
        try {
            message.Text =
                m_handler.ExecuteCommand(message.ClientId, message.ClientName, message.Text);
        } catch (...) {
            // The client still gets its one reply.
            TraceCaughtException("CEngineCommandQueue::DoCommandHandling", "the command failed");
            message.Text.clear();
        }
        try {
            if (!message.Text.empty() && message.Text.front() == '<' &&
                message.Text.back() == '>') {
                message.XmlText = std::move(message.Text);
                message.Text.clear();
            } else if (message.XmlText.empty()) {
                message.XmlText = m_engine.BuildXmlNotification(message.Text);
            }
            if (ICommandReplyRouter* router = m_pRouter.load()) {
                if (m_pReplies == nullptr) {
                    router->RouteReply(message);
                } else {
                    m_pReplies->Reply(CDurableReplies::ClientKey(
                                          CDurableReplies::Road::CommandQueue, message.ClientId),
                                      CDurableReplies::Needed(before, m_pReplies->Mark()),
                                      [router, message] { router->RouteReply(message); });
                }
            }
        } catch (...) {
            // The reply is lost; the next command comes in the next turn.
            TraceCaughtException("CEngineCommandQueue::DoCommandHandling", "a reply is lost");
        }
    }
    const std::uint32_t count = m_queue.GetCount();
    m_states.SetSystemState(kPendingState, static_cast<long>(count));
    if (executed && (TraceGetMask() & CCommandHandler::kTraceCategory) != 0) {
        TraceCategoryPrintf(CCommandHandler::kTraceCategory, "%s: %d command(s) pending\n",
                            m_engine.GetTraceName().c_str(), static_cast<int>(count));
    }
    bool reopened = false;
    if (count < kOpenBelowCount) {
        // Producers may have filled the queue again since the count was read:
        // the test is repeated where insertions wait.
        std::lock_guard lock(m_insertLock);
        reopened = m_queue.GetCount() < kOpenBelowCount;
        if (reopened) {
            m_bOpen.store(true);
        }
    }
    if (reopened) {
        if (ICommandReplyRouter* router = m_pRouter.load()) {
            router->SetRefuseConnections(false);
        }
        if (m_states.GetSystemFailureValue(kOverloadFailure) == kOverloadValue) {
            m_states.SetSystemFailure(kOverloadFailure, 0, std::string());
        }
    }
    return executed;
}

std::string CEngineCommandQueue::ExecuteCommand(std::uint32_t clientId,
                                                const std::string& clientName,
                                                const std::string& text) {
    try {
        return m_handler.ExecuteCommand(clientId, clientName, text);
    } catch (...) {
        TraceCaughtException("CEngineCommandQueue::ExecuteCommand", "the command failed");
        return std::string();
    }
}

void CEngineCommandQueue::DropGreeting(std::uint32_t clientId, const std::string& text) {
    if (m_queue.RemoveFirst(clientId, text)) {
        m_states.SetSystemState(kPendingState, static_cast<long>(m_queue.GetCount()));
    }
}
