// The log list: finished calls leave the active list for the call log and
// the front of the log list, which keeps the newest "LogCount" of them.
// Logging a call queues its call-log database row and a copy of it for the
// application's call-log handler on the call-log writer's thread, raises
// the send-error event for a failed call and files it in the log list, once.
#include <algorithm>
#include <exception>

#include "base/caught_exception.h"
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/trace.h"
#include "server/engine/page_engine.h"
#include "server/model/call_log_database.h"

namespace {

// The call as it is now, for the writer's thread: the engine goes on
// changing the call itself.
CCountedObjectPtr<CPageCall> CopyForLog(const CPageCall& call) {
    CCountedObjectPtr<CPageCall> copy(new CPageCall);
    copy->Release();
    copy->Copy(call);
    copy->m_logBase = call.m_logBase;
    copy->m_chargeUnits = call.m_chargeUnits;
    copy->m_onlineTime = call.m_onlineTime;
    return copy;
}

} // namespace

void CPageEngine::PostCallLogEntry(const CallLogHandler& handler,
                                   CCountedObjectPtr<CPageCall> copy) {
    (void)m_callLogWriter.Post([handler, copy = std::move(copy)] {
        try {
            handler(copy);
        } catch (const std::exception& error) {
            TracePrintf("CPageEngine::PostCallLogEntry: call %s not logged: %s\n",
                        copy->GetCallId().c_str(), error.what());
        } catch (...) {
            TracePrintf("CPageEngine::PostCallLogEntry: call %s not logged\n",
                        copy->GetCallId().c_str());
        }
    });
}

void CPageEngine::SetCallLogHandler(CallLogHandler handler) {
    std::lock_guard lock(m_handlerLock);
    m_callLogHandler = std::move(handler);
}

void CPageEngine::SetCostLogHandler(CallLogHandler handler) {
    std::lock_guard lock(m_handlerLock);
    m_costLogHandler = std::move(handler);
}

void CPageEngine::SetCallLogDatabase(CCallLogDatabase* database) {
    m_callLogWriter.SetDatabase(database);
}

int CPageEngine::GetLogCount() const {
    const int count = m_pSettings != nullptr
                          ? m_pSettings->GetInt("Settings", "LogCount", kDefaultLogCount)
                          : kDefaultLogCount;
    return std::max(0, count);
}

bool CPageEngine::MoveDoneCallsToLog() {
    // Never waits: a holder means the next turn or idle line tries again.
    // The move lock is recursive, so a holder on this very thread counts too.
    if (m_store.MoveLock().OwnerThread() != 0 || !m_store.MoveLock().TryLock()) {
        return false;
    }
    bool changed = false;
    CCriticalSection& listLock = m_store.ActiveCalls().GetLock();
    // A thread that holds the active list is not waited for, unless the
    // move was put off so often in a row that finished calls would pile up.
    bool listHeld = listLock.TryLock();
    if (!listHeld && m_nSkippedMoves.fetch_add(1) + 1 >= kMaxSkippedTimeoutChecks) {
        listLock.Lock();
        listHeld = true;
    }
    if (listHeld) {
        m_nSkippedMoves.store(0);
    }
    // The list counts its finished calls: with none there is nothing to look
    // at, and otherwise it names them.
    // Calls that finish while others are logged are taken in the next round.
    for (bool moved = true; listHeld && moved && m_store.ActiveCalls().GetFinishedCount() > 0;) {
        moved = false;
        for (const CCountedObjectPtr<CPageCall>& call : m_store.ActiveCalls().GetFinishedCalls()) {
            try {
                if (!IsValidPageCall(call.Get()) || !call->IsFinished() ||
                    !m_store.ActiveCalls().Remove(call.Get())) {
                    continue;
                }
                changed = true;
                moved = true;
                // Remove handed the list's reference back; the log list
                // takes a reference of its own.
                try {
                    LogCall(*call, false);
                } catch (...) {
                    TraceCaughtException("CPageEngine::MoveDoneCallsToLog", "a call not logged");
                }
                call->Release();
            } catch (...) {
                TraceCaughtException("CPageEngine::MoveDoneCallsToLog",
                                     "a finished call not moved");
            }
        }
    }
    if (listHeld) {
        listLock.Unlock();
    }
    {
        ScopedLock done(m_store.DoneCalls().GetLock());
        const int logCount = GetLogCount();
        while (m_store.DoneCalls().GetCount() > logCount) {
            try {
                if (!DeleteLastLog()) {
                    break;
                }
                changed = true;
            } catch (...) {
                TraceCaughtException("CPageEngine::MoveDoneCallsToLog", "the oldest log stays");
                break; // the same failure again would never end the loop
            }
        }
    }
    m_store.MoveLock().Unlock();
    return changed;
}

void CPageEngine::LogCall(CPageCall& call, bool moveDoneCalls) {
    try {
        if (call.m_reference.empty()) {
            return;
        }
        NoteJobChanged(call.GetJobId());
        {
            ScopedLock lock(m_logWriterLock);
            InsertLogBase(call, m_callLogWriter);
        }
        if (moveDoneCalls) {
            try {
                (void)MoveDoneCallsToLog();
            } catch (...) {
                TraceCaughtException("CPageEngine::LogCall", "done calls not moved");
            }
        }
        bool sendError = false;
        {
            ScopedLock lock(m_logWriterLock);
            if (!IsValidPageCall(&call) ||
                !IsResultCodeEnabled(std::to_string(call.m_result.GetCode()))) {
                return; // dropped: no list, no handler, no event
            }
            // No state row here: the call wrote the row of each stage as it
            // reached it (its end in Done), and a logged copy repeats one.
            CCountedObjectPtr<CPageCall> counted(&call);
            CallLogHandler handler;
            {
                std::lock_guard handlers(m_handlerLock);
                handler = m_callLogHandler;
            }
            if (handler) {
                PostCallLogEntry(handler, CopyForLog(call));
            }
            sendError = call.m_state == kCallFailed;
            if (call.AddRef()) {
                m_store.DoneCalls().Add(counted, true); // the list owns the reference just added
            }
        }
        // Outside the writer's lock: the event submits a message, which may
        // queue a call and so take the active list.
        if (sendError) {
            try {
                SysEventSndError(call);
            } catch (...) {
                TraceCaughtException("CPageEngine::LogCall", "no send-error event");
            }
        }
    } catch (...) {
        TraceCaughtException("CPageEngine::LogCall", "the call is dropped");
    }
}

void CPageEngine::LogCosts(CPageCall& call) {
    // The charge-log line; the cost row is InsertLogCost's, which the
    // provider writes next.
    const bool costs = m_pSettings != nullptr && m_pSettings->GetInt("Settings", "Costs", 0) != 0;
    if (!costs) {
        return;
    }
    try {
        CallLogHandler handler;
        {
            std::lock_guard lock(m_handlerLock);
            handler = m_costLogHandler;
        }
        if (handler) {
            PostCallLogEntry(handler, CopyForLog(call));
        }
    } catch (...) {
        // The call goes on.
        TraceCaughtException("CPageEngine::LogCosts", "the charge line is lost");
    }
}

void CPageEngine::InsertLogCost(CPageCall& call) {
    try {
        ScopedLock lock(m_logWriterLock);
        ::InsertLogCost(call, m_callLogWriter);
    } catch (...) {
        // The call goes on.
        TraceCaughtException("CPageEngine::InsertLogCost", "the cost row is lost");
    }
}
