/*
 * Holds the calls of a test in an active list and applies the rules by which a line gets them.
 * AddCall puts a call in, GetNextCallForLine offers it to a line, CheckCallTimeouts starts or ends
 * it by time, and MoveDoneCallsToLog takes it over to the log list once it is finished. The
 * message text is the key by which a test finds a call again. The rules that skip calls a line
 * already carries depend on the automats list, which the test's fixture fills.
 */
#include "server/activity/tests/support/test_line_engine.h"

#include "platform/ole_date.h"
#include "server/model/receiver.h"

namespace line_test {

TestLineEngine::TestLineEngine(int lineCount) {
    // The tests switch the periodic checks on where they test them.
    settings.checkPorts = false;
    settings.signModeLine = 0;
    for (int line = 0; line < lineCount; ++line) {
        CLineSetup setup(line);
        setup.m_port = line + 1;
        lines.push_back(setup);
    }
    // GetLineFailures and SetLineFailure look failure sets up by line index, so there must be one
    // for each line.
    failures.SetSize(lineCount);
}

TestLineEngine::~TestLineEngine() {
    active.RemoveAll();
    // The log list holds the creators' references of the calls it took.
    for (auto& call : m_log) {
        // The pointer and the live flag are taken first because Reset empties the counted pointer.
        // Reset gives up the list's reference, and Release then gives up the creator's.
        CPageCall* raw = call.Get();
        const bool live = call.IsAlive();
        call.Reset();
        if (live) {
            raw->Release();
        }
    }
}

CCountedObjectPtr<CPageCall> TestLineEngine::AddCall(const std::string& text, std::uint16_t type,
                                                     const std::string& signSteps) {
    CReceiver receiver;
    receiver.m_name = "R-" + text;
    receiver.m_providerType = type;
    receiver.m_signSteps = signSteps;
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    CCountedObjectPtr<CPageCall> counted(call);
    active.Add(counted, false);
    return counted;
}

// With two logged calls of the same text, the one moved to the log first is returned, so tests
// need distinct texts.
CCountedObjectPtr<CPageCall> TestLineEngine::FindLogged(const std::string& text) const {
    for (const auto& call : m_log) {
        if (call.IsAlive() && call->m_messageText == text) {
            return call;
        }
    }
    return {};
}

// The pointer leads into the lines vector and is no longer valid once that vector reallocates.
CLineSetup* TestLineEngine::GetLineSetup(int line) {
    return line >= 0 && line < static_cast<int>(lines.size())
               ? &lines[static_cast<std::size_t>(line)]
               : nullptr;
}

void TestLineEngine::SetLineFailure(int line, int id, std::int32_t value, const std::string& text) {
    if (CFailure* set = failures.GetAt(line)) {
        // A change is written down just when SetFailure reports one.
        if (set->SetFailure(id, value, text.c_str())) {
            failureChanges.push_back({line, id, value});
        }
    }
}

bool TestLineEngine::IsCarried(const CPageCall* call) const {
    for (CActivityAutomat* automat : automats) {
        if (automat->GetCall().Get() == call) {
            return true;
        }
    }
    return false;
}

CCountedObjectPtr<CPageCall> TestLineEngine::GetNextCallForLine(bool lookAhead, int lineKind) {
    // The first call in sorted order that passes the tests wins. It stays in the active list.
    for (int position = 0;; ++position) {
        CCountedObjectPtr<CPageCall> call = active.GetSortedAt(position);
        if (call.Get() == nullptr) {
            return {};
        }
        if (!IsValidPageCall(call.Get()) || IsCarried(call.Get())) {
            continue;
        }
        const std::uint16_t state = call->m_state;
        // Calls in states 3, 9 and 10 are offered even when they are not due.
        if (!call->IsDue(lookAhead) && state != 3 && state != 9 && state != 10) {
            continue;
        }
        const std::uint32_t mask = call->GetLineKindMask();
        // Bit 32 in a call's mask fits any line kind. For line kind 2 the test value is 34: masks
        // 2 and 32 pass, mask 4 does not. Line kind 0 turns the filter off.
        if (lineKind == 0 || (mask & (static_cast<std::uint32_t>(lineKind) | 32U)) != 0) {
            return call;
        }
    }
}

bool TestLineEngine::HasWaitingCall() {
    for (int i = 0; i < active.GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = active.GetAt(i);
        if (IsValidPageCall(call.Get()) && call->IsDue() && !IsCarried(call.Get())) {
            return true;
        }
    }
    return false;
}

bool TestLineEngine::HasSignPendingCall() {
    for (int i = 0; i < active.GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = active.GetAt(i);
        // Unlike in HasWaitingCall, a call that a line carries counts here too.
        if (IsValidPageCall(call.Get()) && call->IsSignPending()) {
            return true;
        }
    }
    return false;
}

void TestLineEngine::CheckCallTimeouts() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    for (int i = 0; i < active.GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = active.GetAt(i);
        if (!IsValidPageCall(call.Get())) {
            continue;
        }
        const std::uint16_t state = call->m_state;
        // The order of the branches matters: a call in state 6 whose deadline and next action time
        // have both come is ended with 14, not started. The call deadline takes effect at the very
        // moment it is reached, the sign deadline only after it.
        if ((state == 6 || state == 14 || state == 2) && !(now < call->m_callDeadline)) {
            call->Done(CCallResult(14, ""), true);
        } else if (call->IsSignPending() && state != 17 && now > call->m_signDeadline) {
            call->Done(CCallResult(16, ""), true);
        } else if (state == 6 && !(now < call->m_nextActionTime)) {
            call->BeginAttempt();
        }
    }
}

void TestLineEngine::MoveDoneCallsToLog() {
    for (int i = 0; i < active.GetCount();) {
        CCountedObjectPtr<CPageCall> call = active.GetAt(i);
        if (IsValidPageCall(call.Get()) && call->IsFinished() && active.Remove(call.Get())) {
            m_log.push_back(call);
            // The index stays, since the next call has moved into this position. If calls 0 and 1
            // are both finished, removing the first makes the second the new 0.
            continue;
        }
        ++i;
    }
}

std::unique_ptr<ServiceProvider> TestLineEngine::CreateSignCallProvider(std::int32_t port) {
    // An unset hook gives null, so a test without a sign-call provider or port check can leave it
    // out.
    return signCallProviders ? signCallProviders(port) : nullptr;
}

std::unique_ptr<LinePortCheck> TestLineEngine::CreatePortCheck(int line) {
    return portChecks ? portChecks(line) : nullptr;
}

} // namespace line_test
