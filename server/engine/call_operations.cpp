// The call and job operations of the command interfaces: acknowledging by
// code or key, aborting, the gone and option-done steps of jobs, ending the
// calls of a target that logged out, deleting log entries and the small
// queries beside them. Lists are walked under their own locks with every
// entry taken as a counted reference and checked to be live; jobs are
// stepped only after the job lock is released.
#include <set>

#include "base/caught_exception.h"
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/tick_count.h"
#include "server/engine/page_engine.h"
#include "server/engine/remote_command.h"
#include "server/model/page_job.h"

namespace {

// The result written to the sign log when no active call accepted a code or key.
constexpr std::int32_t kNoCallTookSign = 62;
constexpr std::int32_t kEndedByKey = 100;
constexpr std::uint32_t kOfflineLineKind = 32;

// An unknown kind gives an empty string, not an error.
std::string CallKey(CPageCall& call, int kind) {
    switch (kind) {
    case 0:
        return call.GetCallId();
    case 1:
        return call.m_clientId;
    case 6:
        return call.GetJobId();
    default:
        return {};
    }
}

bool CallSelected(CPageCall& call, const std::string& key, int kind) {
    // The star selects every call, whatever the kind. SignById compares with CallKey directly, so
    // there a star is an ordinary character.
    return key == "*" || CallKey(call, kind) == key;
}

// Applies to signing by code only; SignById tries a call with a matching key in any state.
bool SignPassesOver(std::uint16_t state) {
    return state == kCallAbortedOld || state == kCallOnLine || state == kCallOnLine2;
}

// Waiting calls no line carries: they end at once.
bool EndsAtOnce(std::uint16_t state) {
    switch (state) {
    case kCallAbortedOld:
    case kCallWaiting:
    case kCallWaitingAfterLineFailure:
    case kCallWaitingForSign:
    case kCallReady:
    case kCallInProcess:
        return true;
    default:
        return false;
    }
}

bool JobSelected(CPageJob& job, const std::string& key, int kind) {
    // Finished and removed jobs are out even for the star, and so is every job when the kind is
    // neither 0 nor 1.
    if (job.m_state == kJobFinished || job.m_state == kJobRemoved) {
        return false;
    }
    switch (kind) {
    case 0:
        return key == "*" || job.m_jobId == key;
    case 1:
        return key == "*" || job.m_clientId == key;
    default:
        return false;
    }
}

// Works on its own copy, so the caller's key stays as it was passed.
std::string Trimmed(std::string text) {
    TrimText(text);
    return text;
}

} // namespace

// Held by a walk over the active list on this thread (under its lock).
class CPageEngine::WalkSettings {
public:
    // Fetches the settings once for a whole walk and marks the walking thread. The copy is filled
    // before the thread's mark is set, so a set mark means that the settings are there. A walk
    // nested in another finds the mark taken, changes nothing and does not become the owner.
    explicit WalkSettings(CPageEngine& engine) : m_engine(engine) {
        if (m_engine.m_walkThread.load() == std::thread::id()) {
            m_engine.m_walkSettings = m_engine.GetSettings();
            m_engine.m_walkThread.store(std::this_thread::get_id());
            m_owner = true;
        }
    }
    ~WalkSettings() {
        // Only the walk that set the mark clears it; otherwise the end of an inner walk would end
        // the outer one's as well.
        if (m_owner) {
            m_engine.m_walkThread.store(std::thread::id());
        }
    }
    WalkSettings(const WalkSettings&) = delete;
    WalkSettings& operator=(const WalkSettings&) = delete;

private:
    CPageEngine& m_engine;
    bool m_owner = false;
};

// Offers the sign to every live call that passes the filter, from the last entry to the first, and
// does not stop at the first success: several calls may hold the same code. Returns true if at
// least one took it.
bool CPageEngine::SignActiveCalls(const std::function<bool(CPageCall&)>& takes,
                                  const std::function<bool(CPageCall&)>& sign) {
    bool found = false;
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    // Declared after the lock and so destroyed before it: the walk mark is gone before another
    // thread can start a walk.
    const WalkSettings settings(*this);
    for (int i = m_store.ActiveCalls().GetCount() - 1; i >= 0; --i) {
        const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
        if (!IsValidPageCall(call.Get()) || !takes(*call)) {
            continue;
        }
        try {
            // The call to sign stands on the left of the ||, so it runs even when an earlier call
            // was already found.
            found = sign(*call) || found;
        } catch (...) {
            // A call that throws is passed over, and the remaining ones still get their chance.
            TraceCaughtException("CPageEngine::SignActiveCalls", "a call not signed");
        }
    }
    return found;
}

bool CPageEngine::SignByCode(const std::string& source, const std::string& code,
                             const std::string& text) {
    if (!m_strRemoteServer.empty()) {
        // The code goes as one quoted argument, so that it cannot close the
        // command and add another. The remote's answer decides, later: the
        // command that asked awaits it (AwaitForwardedSign); here no local
        // call took the code.
        (void)m_remoteLink.Forward(BuildRemoteSignCommand(code), [code](const std::string& reply) {
            TracePrintf("CPageEngine::SignByCode: the remote server %s the code \"%s\"\n",
                        reply == "1" ? "took" : "did not take", code.c_str());
        });
        return false;
    }
    // With no active call the answer is false at once, and no line goes to the sign log.
    if (m_store.ActiveCalls().GetCount() == 0) {
        return false;
    }
    const bool found =
        SignActiveCalls([](CPageCall& call) { return !SignPassesOver(call.m_state); },
                        [&](CPageCall& call) { return call.Sign(source, code, text); });
    if (found) {
        (void)MoveDoneCallsToLog();
    } else {
        // Only a sign that no call took is logged here.
        WriteSignLog(CCallResult(kNoCallTookSign, ""), source, code, text);
    }
    return found;
}

std::string CPageEngine::AwaitForwardedSign(const std::string& signedText,
                                            const std::string& refusedText) {
    const CRemoteLink::Exchange exchange = m_remoteLink.TakeUnawaited();
    // Zero means there is no forwarded sign to wait for, and the empty text tells the caller so.
    if (exchange == 0) {
        return {};
    }
    // Both texts are captured by value, because the reply may arrive after this method has
    // returned.
    return m_remoteLink.Await(exchange, [signedText, refusedText](const std::string& reply) {
        return reply == "1" ? signedText : refusedText;
    });
}

// The counterpart of SignByCode for a known key: it is not forwarded to a remote server, it
// compares the trimmed key with the field chosen by kind, and it passes on the result code the
// caller gives.
bool CPageEngine::SignById(const std::string& source, const std::string& key, int kind,
                           const std::string& text, int signResult) {
    const std::string trimmed = Trimmed(key);
    const bool found = SignActiveCalls(
        [&](CPageCall& call) { return CallKey(call, kind) == trimmed; },
        [&](CPageCall& call) { return call.SignWithCode(source, signResult, text); });
    if (found) {
        (void)MoveDoneCallsToLog();
    } else {
        // The prefix marks the entry as a key, not a code: " 17 " is logged as "ID=17".
        WriteSignLog(CCallResult(kNoCallTookSign, ""), source, "ID=" + trimmed, text);
    }
    return found;
}

bool CPageEngine::HasSignPendingCall() {
    // A quick look that saves taking the lock for the walk when the list is empty.
    if (m_store.ActiveCalls().GetCount() == 0) {
        return false;
    }
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
        const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
        if (IsValidPageCall(call.Get()) && call->IsSignPending()) {
            return true;
        }
    }
    return false;
}

std::string CPageEngine::NewSignCode() {
    // A code that a waiting call holds would acknowledge that call too.
    std::set<std::string> held;
    {
        // The held codes are gathered first and the list lock is released before m_signCodeLock is
        // taken, so the two are not held together here.
        ScopedLock lock(m_store.ActiveCalls().GetLock());
        for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
            // Codes of finished calls are free again, and calls without a code hold none.
            if (IsValidPageCall(call.Get()) && !call->IsFinished() && !call->m_signCode.empty()) {
                held.insert(call->m_signCode);
            }
        }
    }
    std::lock_guard lock(m_signCodeLock);
    std::string code;
    // Held codes are passed in single steps, so 1000 tries visit each code from 000 to 999 once,
    // wherever the count starts.
    for (int tries = 0; tries < 1000; ++tries) {
        // Padded to three digits: 7 becomes "007".
        code = FormatText("%03d", m_nSignCode);
        // After a free code the count moves on by 0 to 19, taken from the tick count, and wraps at
        // 1000: from 995 a step of 12 leads to 1007, which becomes 7.
        const auto step = static_cast<std::int32_t>(platform::GetTickCount() % 20U);
        const bool free = held.count(code) == 0;
        // Past a held code one by one, so that every free code is found.
        m_nSignCode = (m_nSignCode + (free ? step : 1)) % 1000;
        if (free) {
            return code;
        }
    }
    return code; // every code is held: the last one tried
}

// Asks the line that carries the call to abort it, and aborts the call itself when there is no
// such line or the line declines. True means the call was valid and was told to abort, not that it
// has ended already.
bool CPageEngine::AbortCall(CPageCall* call) {
    if (!IsValidPageCall(call)) {
        return false;
    }
    // AbortCallById and EndCallsOfTarget hold this lock already when they call here, so it has to
    // be one that the same thread can take again.
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    IEngineLine* line = FindLineOfCall(call);
    if (line == nullptr || !line->AbortCurrentCall()) {
        call->Abort(std::string());
    }
    return true;
}

bool CPageEngine::AbortFirstCall() {
    CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetSortedAt(0);
    if (!IsValidPageCall(call.Get())) {
        return false;
    }
    const CCallResult aborted(kAbortedResult, "");
    // A call that no line carries skips AbortCall and is finished directly; Done also steps in
    // when AbortCall refuses.
    if (EndsAtOnce(call->m_state) || !AbortCall(call.Get())) {
        call->Done(aborted, true);
    }
    // The display refreshes on a change of the list.
    (void)m_store.ActiveCalls().GetChangeCounter();
    (void)MoveDoneCallsToLog();
    return true;
}

void CPageEngine::AbortAllCalls() {
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    int passes = 0;
    // Each pass aborts every unfinished call it meets, and another follows as long as the last one
    // met any and the list is not empty. The limit keeps a call that does not end from holding the
    // loop, and with it the list lock, for ever.
    bool again = m_store.ActiveCalls().GetCount() > 0;
    while (again && passes < kMaxAbortAllPasses) {
        ++passes;
        again = false;
        for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
            if (!IsValidPageCall(call.Get()) || call->IsFinished()) {
                continue;
            }
            again = true;
            try {
                const std::string jobId = call->GetJobId();
                // Kind 0 makes this compare job IDs, so the whole job is deleted; only a call
                // without a matching job is aborted by itself. The job list's lock is taken here
                // under the active list's lock, so no path may take the two the other way round.
                if (jobId.empty() || !AbortCallsByClientId(jobId, 0, nullptr)) {
                    call->Abort(std::string());
                }
            } catch (...) {
                TraceCaughtException("CPageEngine::AbortAllCalls", "a call not aborted");
            }
        }
        // Once a pass: a move after every call would scan the whole list
        // each time.
        (void)MoveDoneCallsToLog();
        // If two calls both end in the first pass and move to the log, the list is empty and no
        // second pass is made.
        again = again && m_store.ActiveCalls().GetCount() > 0;
    }
    if (again) {
        // Another thread holds the move to the log list or a call does not
        // end: the calls stay for the next turn's move.
        WriteLog(CCallResult(kAbortedResult, ""),
                 FormatText("AbortAllCalls: %d calls left", m_store.ActiveCalls().GetCount()));
    }
}

bool CPageEngine::AbortCallById(const std::string& key, int kind,
                                std::vector<std::string>* handled) {
    const std::string trimmed = Trimmed(key);
    bool ended = false;
    {
        ScopedLock lock(m_store.ActiveCalls().GetLock());
        for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
            if (!IsValidPageCall(call.Get()) || call->IsFinished() ||
                !CallSelected(*call, trimmed, kind)) {
                continue;
            }
            try {
                // Calls in a waiting state get their result here at once, while the others go
                // through the line that carries them.
                if (EndsAtOnce(call->m_state)) {
                    call->Done(CCallResult(kAbortedResult, ""), true);
                } else {
                    (void)AbortCall(call.Get());
                }
                // Set only after the abort went through, so a call that threw is neither reported
                // as handled nor counted.
                ended = true;
                if (handled != nullptr) {
                    handled->push_back(call->GetJobCallCid());
                }
            } catch (...) {
                TraceCaughtException("CPageEngine::AbortCallById", "a call not aborted");
            }
        }
    }
    // The move waits until the walk is over, since taking calls off the active list would shift
    // the entries under the index.
    if (ended) {
        (void)MoveDoneCallsToLog();
    }
    return ended;
}

// Ends the unfinished calls whose receiver has the given ID. The reason text goes only with calls
// finished directly through Done; AbortCall takes no reason.
void CPageEngine::EndCallsOfTarget(bool includeGoneAndOption, const std::string& targetId,
                                   const std::string& reasonText,
                                   std::vector<std::string>* endedCalls) {
    bool ended = false;
    {
        ScopedLock lock(m_store.ActiveCalls().GetLock());
        for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
            if (!IsValidPageCall(call.Get()) || call->IsFinished()) {
                continue;
            }
            // Unless the caller asks for them too, gone and option calls and those from the
            // processing, log-in and log-out sources are spared.
            if (!includeGoneAndOption &&
                (call->IsGoneOrOption() ||
                 call->IsSpecialSource(static_cast<int>(SpecialSource::Processing)) ||
                 call->IsSpecialSource(static_cast<int>(SpecialSource::LogIn)) ||
                 call->IsSpecialSource(static_cast<int>(SpecialSource::LogOut)))) {
                continue;
            }
            const CReceiver& receiver = call->GetReceiver();
            if (!IsValidCallTarget(&receiver) || receiver.GetId() != targetId) {
                continue;
            }
            try {
                if (EndsAtOnce(call->m_state)) {
                    call->Done(CCallResult(kAbortedResult, reasonText), true);
                } else {
                    (void)AbortCall(call.Get());
                }
                ended = true;
                if (endedCalls != nullptr) {
                    endedCalls->push_back(call->GetJobCallCid());
                }
            } catch (...) {
                TraceCaughtException("CPageEngine::EndCallsOfTarget", "a call not ended");
            }
        }
    }
    if (ended) {
        (void)MoveDoneCallsToLog();
    }
}

// Selects like AbortCallById, but gives every selected call the same fixed result whatever its
// state, and asks no line to abort.
bool CPageEngine::EndCallsByKey(const std::string& key, int kind,
                                std::vector<std::string>* handled) {
    const std::string trimmed = Trimmed(key);
    bool ended = false;
    {
        ScopedLock lock(m_store.ActiveCalls().GetLock());
        for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
            if (!IsValidPageCall(call.Get()) || call->IsFinished() ||
                !CallSelected(*call, trimmed, kind)) {
                continue;
            }
            try {
                (void)call->FinishWithResult(kEndedByKey);
                ended = true;
                if (handled != nullptr) {
                    handled->push_back(call->GetJobCallCid());
                }
            } catch (...) {
                TraceCaughtException("CPageEngine::EndCallsByKey", "a call not ended");
            }
        }
    }
    if (ended) {
        (void)MoveDoneCallsToLog();
    }
    return ended;
}

// Shared by the three job operations below: selects under the job lock, then steps without it. A
// step may therefore take other locks, such as that of the active list, without the job lock being
// held.
bool CPageEngine::StepJobs(const std::string& key, int kind,
                           const std::function<void(CPageJob&)>& step) {
    const std::string trimmed = Trimmed(key);
    std::vector<CCountedObjectPtr<CPageJob>> selected;
    {
        ScopedLock lock(m_store.Jobs().GetLock());
        for (int i = m_store.Jobs().GetCount() - 1; i >= 0; --i) {
            const CCountedObjectPtr<CPageJob> job = m_store.Jobs().GetAt(i);
            // A dead entry is passed over: the jobs before it still count.
            if (IsValidPageJob(job.Get()) && JobSelected(*job, trimmed, kind)) {
                // The counted reference keeps the job alive after the lock is released.
                selected.push_back(job);
            }
        }
    }
    bool any = false;
    for (const CCountedObjectPtr<CPageJob>& job : selected) {
        // Checked again, because a job may have ended between the selection and its turn, for
        // instance through the step of an earlier one.
        if (IsValidPageJob(job.Get())) {
            // True says that a live job was selected, not that the step changed anything.
            any = true;
            step(*job);
        }
    }
    return any;
}

bool CPageEngine::AbortCallsByClientId(const std::string& key, int kind,
                                       std::vector<std::string>* handled) {
    // The kind decides what the key means, despite the method's name: 0 is the job ID, 1 the
    // client ID.
    return StepJobs(key, kind, [handled](CPageJob& job) { job.Delete(handled); });
}

bool CPageEngine::GoneCallsByClientId(const std::string& key, int kind,
                                      std::vector<std::string>* handled) {
    return StepJobs(key, kind, [handled](CPageJob& job) { job.Gone(handled); });
}

bool CPageEngine::OptionDoneForJobs(std::uint16_t options, std::uint16_t resultCode,
                                    const std::string& resultInfo, const std::string& key, int kind,
                                    std::vector<std::string>* handled) {
    // Capturing by reference is fine here, as StepJobs runs every step before it returns.
    return StepJobs(key, kind, [&](CPageJob& job) {
        job.OptionDone(options, resultCode, resultInfo, handled);
    });
}

bool CPageEngine::DeleteLastLog() {
    // Held over both the look-up and the removal, so that the entry found is still the one
    // removed.
    ScopedLock done(m_store.DoneCalls().GetLock());
    const CCountedObjectPtr<CPageCall> oldest = m_store.DoneCalls().GetAt(-1);
    if (!IsValidPageCall(oldest.Get()) || !m_store.DoneCalls().Remove(oldest.Get())) {
        return false;
    }
    oldest->Release(); // the list's reference, handed back by Remove
    return true;
}

void CPageEngine::DeleteLogEntry(CPageCall* call) {
    if (!IsValidPageCall(call)) {
        return;
    }
    CCountedObjectPtr<CPageCall> keep(call); // alive until the line let go as well
    // Remove decides who gives the list's reference back: if the entry has already left the list,
    // this returns without a Release, so the reference is not released twice.
    if (!m_store.DoneCalls().Remove(call)) {
        return;
    }
    call->Release(); // the list's reference, and only that one
    // A line may still have the deleted call as its current one and has to let go of it; the
    // search ends at the first such line.
    for (const auto& line : m_lineSet.All()) {
        if (line->IsValid() && line->GetCurrentCall() == call) {
            line->ReleaseCurrentCall();
            break;
        }
    }
}

void CPageEngine::DeleteAllLogEntries() {
    ScopedLock done(m_store.DoneCalls().GetLock());
    while (m_store.DoneCalls().GetCount() > 0) {
        const CCountedObjectPtr<CPageCall> first = m_store.DoneCalls().GetAt(0);
        if (IsValidPageCall(first.Get())) {
            const int before = m_store.DoneCalls().GetCount();
            DeleteLogEntry(first.Get());
            // A smaller count shows that the entry has gone, for example from 3 to 2. If the count
            // did not fall, the code below removes the entry directly.
            if (m_store.DoneCalls().GetCount() < before) {
                continue;
            }
        }
        // An entry that does not leave would hold the loop for ever.
        if (!m_store.DoneCalls().Remove(first.Get())) {
            // If even the direct removal fails, the loop gives up and leaves the remaining entries
            // in the list.
            break;
        }
        // An entry that is no longer valid is taken off the list without touching its object.
        if (IsValidPageCall(first.Get())) {
            first->Release();
        }
    }
}

// Each list is cleared in a try block of its own, so that a failure in one does not keep the
// others from being emptied.
void CPageEngine::ClearCalls() {
    try {
        m_store.Nodes().RemoveAll();
    } catch (...) {
        TraceCaughtException("CPageEngine::ClearCalls", "the processing nodes stay");
    }
    try {
        m_store.ActiveCalls().RemoveAll();
    } catch (...) {
        TraceCaughtException("CPageEngine::ClearCalls", "the active calls stay");
    }
    try {
        m_store.DoneCalls().RemoveAll();
    } catch (...) {
        TraceCaughtException("CPageEngine::ClearCalls", "the done calls stay");
    }
}

std::uint32_t CPageEngine::GetLineKinds() {
    if (m_lineSet.All().empty()) {
        return 0;
    }
    // Any line at all, even an invalid one, sets this bit; only an engine without lines reports 0.
    // Two valid lines of kinds 1 and 4 give 32 | 1 | 4 = 37.
    std::uint32_t kinds = kOfflineLineKind;
    for (const auto& line : m_lineSet.All()) {
        if (line->IsValid()) {
            kinds |= line->GetLineKind();
        }
    }
    return kinds;
}
