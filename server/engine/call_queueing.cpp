// The road of a new call into the active list: message limits, the discard
// filter, the general message handling, call barring, expansion of the
// message text, its start and the target checks; and the engine's side of
// the jobs' call steps.
#include "base/caught_exception.h"
#include "base/date_parse.h"
#include "base/profile.h"
#include "base/regexp.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"
#include "server/engine/target_spec.h"
#include "server/model/call_log_database.h"
#include "server/model/call_target.h"
#include "server/model/group.h"
#include "server/model/page_job.h"
#include "server/model/receiver.h"

namespace {

std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Judged by the first five characters, in any case: "<HTML>" passes, a blank before the tag does
// not.
bool IsHtmlTemplate(const std::string& text) {
    return text.size() >= 5 && ToLowerAscii(text.substr(0, 5)) == "<html";
}

// Seconds after midnight of `day`; hour 24 is the next day's hour 0.
COleDateTime TimeOfDay(const COleDateTime& day, std::int32_t seconds) {
    seconds = std::max<std::int32_t>(0, seconds);
    const int hour = seconds / 3600;
    const int minute = seconds / 60 % 60;
    const int second = seconds % 60;
    COleDateTime start(day.GetYear(), day.GetMonth(), day.GetDay(), 0, 0, 0);
    // 86400 gives hour 24 and so midnight at the end of `day`. A window set to end there stays
    // after its start instead of looking like one that crosses midnight.
    if (hour >= 24) {
        return start + COleDateTimeSpan(1, 0, minute, second);
    }
    return start + COleDateTimeSpan(0, hour, minute, second);
}

} // namespace

// Returns the call's id, or an empty text when the call is invalid or the discard filter drops it.
// A call refused by the limits, the barring or the target checks is still added to the list after
// its Done, so its id comes back as well. The order matters: the filter sees the text as
// submitted, and barring moves the send time before the start is logged.
std::string CPageEngine::QueueCall(CPageCall* call, bool applyLimits, bool applyMessageHandling) {
    if (!IsValidPageCall(call)) {
        return {};
    }
    // Held for the whole road; the creator's reference goes to the list.
    CCountedObjectPtr<CPageCall> held(call);
    // The target check runs for the calls of a starting job and for the
    // calls taken in through the target resolution (the notices).
    const bool checkTarget = applyLimits || !applyMessageHandling;
    const auto append = [this, call, &held, checkTarget] {
        const std::string id = call->GetCallId();
        m_store.ActiveCalls().Add(held, false, checkTarget && !call->IsFinished());
        NoteJobChanged(call->GetJobId());
        return id;
    };
    CountEvent(EngineCount::CallCreated);
    const auto setting = [this](const char* key, const std::string& fallback = std::string()) {
        return m_pSettings != nullptr ? m_pSettings->GetString("Settings", key, fallback.c_str())
                                      : fallback;
    };

    // The check itself runs whatever applyLimits says, as it stands in the initialiser; the flag
    // decides whether a hit counts. Kind 0 lets the call pass.
    if (const int kind = CheckMessageLimits(call->GetPriority(), call->GetReceiverFullName(),
                                            call->m_messageText);
        kind != 0 && applyLimits) {
        // The call leaves the road here, before StartCall, so no start is logged or announced for
        // it.
        call->Done(CCallResult(31, GetLimitKindText(kind)), true);
        return append();
    }

    // Applied whatever the two flags say, so notices and system calls can be dropped too. An
    // invalid expression drops nothing.
    if (const std::string discard = setting("GenMsgDiscardExpr"); !discard.empty()) {
        CRegExp expression(discard);
        if (expression.IsValid() && expression.Match(call->m_messageText)) {
            call->Release(); // dropped without a trace
            return {};
        }
    }

    CDataValueStorage& store = GetValueStorage();
    if (const std::string handling = setting("GenMsgHdlExpr");
        applyMessageHandling && !handling.empty()) {
        const int type =
            m_pSettings != nullptr ? m_pSettings->GetInt("Settings", "GenMsgHdlType", 0) : 0;
        if (type == 0) {
            if (store.HasExpression(handling)) {
                std::string text = handling;
                {
                    // One lock spans both steps: $MESSAGE lives in the shared storage, and another
                    // evaluation could overwrite it before ExpandText reads it.
                    ScopedLock lock(store.GetEvaluationLock());
                    store.SetVariable("$MESSAGE", call->m_messageText);
                    // The template is configured; what it inserts from the
                    // message reads on the second pass, never acts.
                    store.ExpandText(text, IsHtmlTemplate(handling), 2, ScriptMode::Full);
                }
                call->SetMessageText(text);
            }
        } else {
            CRegExp expression(handling);
            // The groups are joined without separators: "PUMP" and "HALL" give "PUMPHALL". Text
            // outside the groups is lost; a message that does not match stays whole.
            if (expression.IsValid() && expression.Match(call->m_messageText)) {
                call->SetMessageText(expression.Substitute("\\1\\2\\3\\4\\5\\6\\7\\8\\9"));
            }
        }
    }

    const CallBarring barring = CheckCallBarring(call->m_sendTime, call->GetPriority());
    const bool barred = (barring.bits & CallBarring::kBarred) != 0;
    const bool discardBarred = barred && (barring.bits & CallBarring::kDiscard) != 0;
    // Without the discard bit the call is put off to the end of the window, before StartCall
    // records it.
    if (barred && !discardBarred) {
        call->Schedule(barring.release, barring.release);
    }

    if (applyMessageHandling) {
        std::string text = call->m_messageText;
        ExpandOutsideText(call, text);
        call->m_messageText = text;
    }

    StartCall(*call);

    if (discardBarred) {
        call->Done(CCallResult(31, ""), true);
        return append();
    }
    if (barred) {
        // The log gets result 32 through a copy, because the call itself must stay open to be sent
        // at its release time.
        CompleteCallCopy(*call, CCallResult(32, ""));
    }

    if (call->GetReceiverFullName().empty()) {
        call->Done(CCallResult(40, "Unknown call target"), true);
    } else if (const std::uint32_t mask = call->GetLineKindMask(); mask != 0) {
        // The call ends with 48 if its mask shares no bit with the lines. Lines of kinds 1 and 2
        // give 32 | 1 | 2 = 35, so mask 4 fails and mask 6 passes. Bit 32 is set once the set
        // holds a line, valid or not; an empty set gives 0, which fits no mask. Mask 0 skips the
        // check.
        std::uint32_t kinds = 0;
        if (!m_lineSet.All().empty()) {
            kinds = 32;
            for (const auto& line : m_lineSet.All()) {
                if (line->IsValid()) {
                    kinds |= line->GetLineKind();
                }
            }
        }
        if ((mask & kinds) == 0) {
            call->Done(CCallResult(48, ""), true);
        }
    }
    return append();
}

void CPageEngine::StartCall(CPageCall& call) {
    // Filled in first, so that the log writer and the copy below see them. If no node is found,
    // the fields stay as they are.
    if (CCountedObjectPtr<CPageProcessingInfo> node = GetProcessingInfoById(call.m_reference);
        IsValidProcessingInfo(node.Get())) {
        call.m_escalationLevel = node->GetJobEscalationLevel();
        call.m_escalationText = node->GetEscalationText();
    }
    {
        ScopedLock lock(m_logWriterLock);
        InsertLogBase(call, m_callLogWriter);
    }
    if (IsResultCodeEnabled("Initiated")) {
        // The start goes to the call log; the log list keeps one entry per
        // call, its end.
        CCountedObjectPtr<CPageCall> started = MakeCounted<CPageCall>();
        // State and time are changed in a copy, so that the entry can say "started" without
        // touching the call itself.
        started->Copy(call);
        started->m_state = kCallStarted;
        started->m_doneTime = COleDateTime::GetCurrentTime();
        CallLogHandler handler;
        {
            // The handler is copied out so that the lock is not held while the entry is posted.
            std::lock_guard lock(m_handlerLock);
            handler = m_callLogHandler;
        }
        if (handler) {
            PostCallLogEntry(handler, started);
        }
    }
    if (!call.IsNoticeCall()) {
        const std::string text =
            "[CallStart(\"" + call.GetJobCallId() + "\",\"" + call.m_clientId + "\")]";
        PostEvent(text, BuildXmlNotificationForListeners(text));
    }
}

// The System items come before the configured interval: while BarringActive is set, the interval
// is not looked at, even if this priority is not barred.
CPageEngine::CallBarring CPageEngine::CheckCallBarring(const COleDateTime& sendTime, int priority) {
    CallBarring answer;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const COleDateTimeSpan minute(0, 0, 1, 0);
    COleDateTime start;
    COleDateTime end;
    bool window = false;
    const auto setting = [this](const char* key) {
        return m_pSettings != nullptr ? m_pSettings->GetInt("Settings", key, 0) : 0;
    };
    if (TextToLong(GetDdeItem("System", "BarringActive")) != 0) {
        const std::int32_t level = TextToLong(GetDdeItem("System", "BarringLevel"));
        // The higher numbers are held back: with level 5, priority 6 is barred and priority 5
        // passes. Level 0 bars every priority.
        if (level == 0 || priority > level) {
            window = true;
            // A minute back, so that a call sent right now lies inside; the test at the end is
            // strict on both sides.
            start = now - minute;
            const std::string delay = GetDdeItem("System", "BarringDelay");
            // An empty delay discards the call, and the one-minute window just serves to catch it.
            // An unreadable delay puts the call off by that minute.
            if (delay.empty() || !ParseDateTime(delay, end, now)) {
                end = now + minute;
            }
            if (delay.empty()) {
                answer.bits |= CallBarring::kDiscard;
            }
        }
    } else if (setting("NoCallsIntervalActive") != 0) {
        const std::int32_t level = setting("NoCallsMinPriority");
        if (level == 0 || priority > level) {
            window = true;
            start = TimeOfDay(now, setting("NoCallsIntervalFrom"));
            end = TimeOfDay(now, setting("NoCallsIntervalTo"));
            if (setting("NoCallsIntervalDiscard") != 0) {
                answer.bits |= CallBarring::kDiscard;
            }
        }
    }
    if (!window) {
        return answer;
    }
    if (end < start) {
        // A window across midnight: the part the send time falls into.
        if (sendTime > end) {
            end += COleDateTimeSpan(1, 0, 0, 0);
        } else {
            start -= COleDateTimeSpan(1, 0, 0, 0);
        }
    }
    // Equal ends bar nothing. A send time exactly at the end passes, so a call moved to the
    // release time is not caught by the same window again.
    if (!(start == end) && sendTime > start && sendTime < end) {
        answer.bits |= CallBarring::kBarred;
        answer.release = end;
    } else {
        // Drops a discard bit set above, so that it does not reach the caller without kBarred.
        answer.bits = 0;
    }
    return answer;
}

int CPageEngine::CheckMessageLimits(std::int32_t priority, const std::string& targetFullName,
                                    const std::string& messageText) {
    return m_system.CheckLimits(m_configuration.GetMessageLimitSettings(m_pSettings), priority,
                                targetFullName, messageText);
}

std::string CPageEngine::GetLimitKindText(int kind) {
    return GetCodeText(11, kind, std::string());
}

// Groups are refused here. The call must be complete before QueueCall, which works on its text,
// priority and send time at once. An empty return can also mean that the discard filter dropped
// it.
std::string CPageEngine::CreateCall(const CallRequest& request) {
    const CCallTarget* target = request.target;
    if (!IsValidCallTarget(target) || target->IsGroup()) {
        return {};
    }
    CCountedObjectPtr<CPageCall> call = MakeCounted<CPageCall>(request.groupPath, 0);
    call->m_clientId = request.clientId;
    call->SetReceiver(target);
    SetCallPriority(*call, request.automatic, request.priority, nullptr, target);
    call->m_source = request.source;
    if (!request.nodeId.empty()) {
        call->m_reference = request.nodeId;
    }
    call->SetMessageText(request.messageText);
    call->m_numericMessage = request.numericMessage;
    if (request.values != nullptr) {
        call->m_values.Copy(*request.values);
    }
    if (request.attributes != nullptr) {
        call->m_attributes.Copy(*request.attributes);
    }
    call->Schedule(request.scheduled, request.scheduled);
    // Detach hands this function's reference on. As message handling is on, request.start decides
    // about the limits and also about the target check on the list.
    return QueueCall(call.Detach(), request.start, true);
}

void CPageEngine::SendSystemCall(SpecialSource kind, const CReceiver& receiver,
                                 const std::string& text) {
    CallRequest request;
    request.automatic = true;
    request.start = false; // no message limits for system calls
    request.source = GetSpecialSourceText(static_cast<int>(kind));
    request.target = &receiver;
    request.messageText = text;
    request.scheduled = COleDateTime::GetCurrentTime();
    request.nodeId = "system";
    (void)CreateCall(request);
}

void CPageEngine::CompleteCallCopy(CPageCall& call, const CCallResult& result) {
    CCountedObjectPtr<CPageCall> copy = MakeCounted<CPageCall>();
    copy->Copy(call); // the same ids: the copy records this call
    copy->Done(result, false);
    // If Done leaves the copy unfinished, the result is set directly, so that the log shows it
    // either way.
    if (!copy->IsFinished()) {
        copy->SetResult(result);
    }
    LogCall(*copy, true);
}

void CPageEngine::ResolveTargets(CPageCall* call) {
    (void)QueueCall(call, false, false);
}

void CPageEngine::SetJobsTotal(int count) {
    SetSystemState(kJobsTotal, count);
}

void CPageEngine::SetJobJournal(CJobJournal* journal) {
    m_store.SetJournal(journal);
    // The replies get the address of the file inside the journal, so pass null here before the
    // journal goes away.
    m_intake.Replies().SetJournal(journal != nullptr ? &journal->GetFile() : nullptr);
}

void CPageEngine::NoteJobChanged(const std::string& jobId) {
    m_store.NoteJobChanged(jobId);
}

bool CPageEngine::HasOpenCallOfJob(const std::string& jobId) {
    // Held for the whole walk, so that count and indexes stay in step.
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
        if (IsValidPageCall(call.Get()) && !call->IsFinished() && call->GetJobId() == jobId) {
            return true;
        }
    }
    return false;
}

bool CPageEngine::ParseTargetSpec(const std::string& text, CReceiver& receiver) {
    CTargetSpec spec;
    ::ParseTargetSpec(spec, text, nullptr);
    // Tested before the first assignment, so a refused text leaves `receiver` unchanged.
    if (!spec.valid || spec.subscriberNumber.empty()) {
        return false;
    }
    receiver.m_id = CTargetSpec::kReceiverId;
    receiver.m_name = spec.name;
    receiver.m_priority = 0;
    receiver.m_providerType = static_cast<std::uint16_t>(spec.type);
    receiver.m_phoneNumber =
        CPhoneNumber(spec.countryCode, spec.areaCode, spec.subscriberNumber, spec.internalNumber);
    receiver.m_signSteps = spec.signCode;
    return true;
}

PageJobServices::TreePriorities CPageEngine::GetTreePriorities() {
    TreePriorities priorities;
    if (m_pSettings != nullptr) {
        priorities.group = m_pSettings->GetInt("Settings", "PriorityGroup", 0);
        priorities.receiver = m_pSettings->GetInt("Settings", "PriorityReceiver", 0);
        priorities.manual = m_pSettings->GetInt("Settings", "PriorityManual", 0);
        priorities.automatic = m_pSettings->GetInt("Settings", "PriorityAutomatic", 0);
    }
    return priorities;
}

std::vector<std::string> CPageEngine::GetBlacklist() {
    std::vector<std::string> entries;
    if (m_pSettings == nullptr) {
        return entries;
    }
    std::vector<std::string> fields;
    (void)SplitText(m_pSettings->GetString("Settings", "BlacklistedNumbers", ""), fields, ';');
    // "0190; ;0900;" gives "0190" and "0900"; order and duplicates are kept.
    for (std::string& field : fields) {
        TrimText(field);
        if (!field.empty()) {
            entries.push_back(std::move(field));
        }
    }
    return entries;
}

// The call steps of the jobs and their trees.

void CPageEngine::EndCall(CPageCall& call, const CCallResult& result, bool notify) {
    // This step and those below pass straight to the call and take no lock here.
    call.Done(result, notify);
}

void CPageEngine::AbortCall(CPageCall& call, const std::string& text) {
    call.Abort(text);
}

bool CPageEngine::FinishCallWithResult(CPageCall& call, std::int32_t code) {
    return call.FinishWithResult(code);
}

void CPageEngine::RevokeCall(CPageCall& call) {
    call.Revoke();
}

void CPageEngine::InformCallSigned(CPageCall& call, const std::string& text) {
    call.InformSigned(text);
}

void CPageEngine::SendGroupResult(CPageCall& call, std::int32_t code) {
    call.SendGroupResult(code);
}

void CPageEngine::CallOptionDone(CPageCall& call, std::uint16_t optionValue,
                                 std::uint16_t optionState, const std::string& text) {
    call.OptionDone(optionValue, optionState, text);
}
