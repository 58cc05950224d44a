/*
 * Producers put command messages into a shared queue with InsertCommand, and each turn of
 * DoCommandHandling takes at most one out, runs it through the command handler and turns the same
 * message into the reply for the router. With m_pReplies set, the reply goes there together with a
 * callback that does the routing; otherwise it is routed at once. The queue closes at
 * kCloseAtCount and opens again below kOpenBelowCount, and both switches of m_bOpen happen under
 * m_insertLock. The router's refusal of connections and the overload failure follow that flag
 * outside the lock. ExecuteCommand bypasses the queue and answers its caller directly.
 */
#include "server/engine/command_queue.h"

#include <optional>

#include "base/caught_exception.h"
#include "base/text.h"
#include "base/trace.h"

namespace {

// An XML reply travels in its XML form only; a text reply gets its XML
// form from the notification builder.
CMoltraneMessage WithReplyForms(IEngineCommandServices& engine, CMoltraneMessage message) {
    // The empty test must come first, since front() and back() are undefined on an empty string.
    // "<a/>" moves to XmlText and leaves Text empty; "OK" stays in Text and gets a built XmlText.
    if (!message.Text.empty() && message.Text.front() == '<' && message.Text.back() == '>') {
        message.XmlText = std::move(message.Text);
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        message.Text.clear();
    } else if (message.XmlText.empty()) {
        message.XmlText = engine.BuildXmlNotification(message.Text);
    }
    return message;
}

} // namespace

// The three references are kept, not copied, so their objects must outlive the queue.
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
        // The message is not moved, because the trace below still reads its client name and text.
        count = m_queue.Push(message);
        // The command that reaches the limit is itself accepted; only the ones after it are
        // refused.
        if (count >= kCloseAtCount) {
            m_bOpen.store(false);
        }
        // The callback runs with m_insertLock held, so other producers and the reopening wait
        // until it returns.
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
        // The pointer is loaded once, so the null test and the call use the same router.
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
    // This runs in every turn, even when the queue turns out to be empty.
    if (m_pReplies != nullptr) {
        (void)m_pReplies->Release();
    }
    CMoltraneMessage message;
    const bool executed = m_queue.Pop(message);
    if (executed) {
        // The mark must be taken before the command runs: Needed compares it with the one taken
        // afterwards.
        const CDurableReplies::Sequence before = m_pReplies != nullptr ? m_pReplies->Mark() : 0;
        std::shared_ptr<CAwaitedReply> awaited;
        try {
            std::optional<CRemoteLink::Awaiting> scope;
            if (m_pLink != nullptr) {
                scope.emplace(*m_pLink);
            }
            // The reply overwrites the command text, while ClientId stays in the message for the
            // routing.
            message.Text =
                m_handler.ExecuteCommand(message.ClientId, message.ClientName, message.Text);
            if (scope) {
                awaited = scope->Finish(message.Text);
            }
        } catch (...) {
            // The client still gets its one reply.
            TraceCaughtException("CEngineCommandQueue::DoCommandHandling", "the command failed");
            message.Text.clear();
            awaited.reset();
        }
        try {
            ICommandReplyRouter* router = m_pRouter.load();
            if (router == nullptr) {
                // Nobody to answer.
            } else if (m_pReplies == nullptr) {
                if (awaited != nullptr) {
                    message.Text = awaited->Text(); // nothing can hold it: what came so far
                }
                router->RouteReply(WithReplyForms(m_engine, std::move(message)));
            } else {
                const std::uint64_t client = CDurableReplies::ClientKey(
                    CDurableReplies::Road::CommandQueue, message.ClientId);
                const CDurableReplies::Sequence needed =
                    CDurableReplies::Needed(before, m_pReplies->Mark());
                if (awaited == nullptr) {
                    // The callback holds a finished copy of the reply but only a plain pointer to
                    // the router, which must live until the callback has run.
                    m_pReplies->Reply(client, needed,
                                      [router, reply = WithReplyForms(m_engine, message)] {
                                          router->RouteReply(reply);
                                      });
                } else {
                    // The forms once the remote's answer is in the text.
                    m_pReplies->Reply(client, needed, awaited,
                                      [router, &engine = m_engine, awaited, message]() mutable {
                                          // This changes and then moves the callback's own
                                          // message, so the callback is good for one call only.
                                          message.Text = awaited->Text();
                                          router->RouteReply(
                                              WithReplyForms(engine, std::move(message)));
                                      });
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
    // This holds in every turn that ends with a short queue, not just after a closing, so the
    // router can be told false repeatedly.
    if (reopened) {
        if (ICommandReplyRouter* router = m_pRouter.load()) {
            router->SetRefuseConnections(false);
        }
        // Only the value set by InsertCommand is cleared; a failure with another value stays.
        if (m_states.GetSystemFailureValue(kOverloadFailure) == kOverloadValue) {
            m_states.SetSystemFailure(kOverloadFailure, 0, std::string());
        }
    }
    // True means a command was taken out, even if it threw or its reply was lost.
    return executed;
}

std::string CEngineCommandQueue::ExecuteCommand(std::uint32_t clientId,
                                                const std::string& clientName,
                                                const std::string& text) {
    // An exception becomes an empty reply and does not reach the caller.
    try {
        return m_handler.ExecuteCommand(clientId, clientName, text);
    } catch (...) {
        TraceCaughtException("CEngineCommandQueue::ExecuteCommand", "the command failed");
        return std::string();
    }
}

// A removal here does not reopen a closed queue; the next DoCommandHandling turn does that.
void CEngineCommandQueue::DropGreeting(std::uint32_t clientId, const std::string& text) {
    if (m_queue.RemoveFirst(clientId, text)) {
        m_states.SetSystemState(kPendingState, static_cast<long>(m_queue.GetCount()));
    }
}
