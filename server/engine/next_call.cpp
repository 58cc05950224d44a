// The traffic between the active calls and the lines: which call a line
// takes next, whether a line should keep its connection for another call,
// and the deadlines of the calls that wait.
#include "base/caught_exception.h"
#include "base/scoped_lock.h"
#include "server/engine/page_engine.h"

namespace {

bool IsTakenWhateverTheTime(std::uint16_t state) {
    // Abort requests and delivery-state queries go to a line at once.
    return state == kCallAbortedOld || state == kCallOnLine || state == kCallOnLine2;
}

} // namespace

IEngineLine* CPageEngine::FindLineOfCall(const CPageCall* call) {
    for (const auto& line : m_lineSet.All()) {
        if (line->IsValid() && line->GetCurrentCall() == call) {
            return line.get();
        }
    }
    return nullptr;
}

CCountedObjectPtr<CPageCall> CPageEngine::GetNextCallForLine(bool lookAhead,
                                                             std::uint32_t lineKind) {
    if (m_bEnding.load()) {
        return {}; // the calls wait for the next start
    }
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    const bool activated = m_bActivated.load();
    // Only the calls that can be due are offered, in the sorted order.
    COleDateTime dueUntil = COleDateTime::GetCurrentTime();
    if (lookAhead) {
        dueUntil += COleDateTimeSpan(0, 0, 1, 0);
    }
    CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().FindSendCandidate(
        dueUntil, [&](const CCountedObjectPtr<CPageCall>& c) {
            if (FindLineOfCall(c.Get()) != nullptr) {
                return false;
            }
            if (!c->IsDue(lookAhead) && !IsTakenWhateverTheTime(c->m_state)) {
                return false;
            }
            return !activated || lineKind == 0 || (c->GetLineKindMask() & (lineKind | 32U)) != 0;
        });
    if (call && !activated) {
        // A deactivated engine hands out nothing; the call leaves the list.
        if (m_store.ActiveCalls().Remove(call.Get())) {
            call->Release();
        }
        return {};
    }
    return call;
}

bool CPageEngine::HasWaitingCall() {
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    return m_store.ActiveCalls().FindSendCandidate(
               COleDateTime::GetCurrentTime(), [&](const CCountedObjectPtr<CPageCall>& call) {
                   return call->IsDue(false) && FindLineOfCall(call.Get()) == nullptr;
               }) != nullptr;
}

void CPageEngine::CheckCallTimeouts() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    CCriticalSection& listLock = m_store.ActiveCalls().GetLock();
    // A command thread that holds the list is not waited for, unless the
    // check was skipped so often in a row that deadlines would slip: then
    // it waits its turn once.
    if (listLock.OwnerThread() != 0 || !listLock.TryLock()) {
        if (listLock.IsHeldByCurrentThread() ||
            m_nSkippedTimeoutChecks.fetch_add(1) + 1 < kMaxSkippedTimeoutChecks) {
            return;
        }
        listLock.Lock();
    }
    m_nSkippedTimeoutChecks.store(0);
    try {
        // Only the calls whose check time has come (CPageCall::GetTimeoutCheckTime).
        for (const CCountedObjectPtr<CPageCall>& call :
             m_store.ActiveCalls().GetCallsToCheck(now)) {
            if (!IsValidPageCall(call.Get())) {
                continue;
            }
            const std::uint16_t state = call->m_state;
            if ((state == kCallWaiting || state == kCallReady || state == kCallRetry) &&
                !(now < call->m_callDeadline)) {
                call->Done(CCallResult(14, ""), true);
            } else if (call->IsSignPending() && state != kCallInProcess &&
                       now > call->m_signDeadline) {
                call->Done(CCallResult(16, ""), true);
            } else if (state == kCallWaiting && !(now < call->m_nextActionTime)) {
                // Its time has come: the call becomes ready for a line.
                (void)call->BeginAttempt();
            } else if (state == kCallProcessDoneOptions && call->m_optionDeadline.GetValue() != 0 &&
                       !(now < call->m_optionDeadline)) {
                call->Done(CCallResult(103, ""), false);
            } else if (state == kCallInProcess && call->m_inProcessDeadline.GetValue() != 0 &&
                       !(now < call->m_inProcessDeadline)) {
                call->Done(CCallResult(104, ""), false);
            }
        }
    } catch (...) {
        // The walk ends; the next check goes on.
        TraceCaughtException("CPageEngine::CheckCallTimeouts", "the walk ends");
    }
    listLock.Unlock();
}
