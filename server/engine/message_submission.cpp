// Message submission: every message of every interface enters the delivery
// machinery here. A message is forwarded to the remote server when one is
// configured, taken as an acknowledgement for the "$SIGNCALL$" targets,
// merged into a job that still collects messages for its target, or
// becomes a new job. Texts from outside are expanded only side-effect-free.
#include <algorithm>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "platform/text_encoding.h"
#include "server/engine/page_engine.h"
#include "server/engine/remote_command.h"
#include "server/model/call_target.h"
#include "server/model/group.h"
#include "server/model/page_job.h"
#include "server/model/receiver.h"

namespace {

// Turns a message into a job or settles it without one, and holds the lookups of jobs, calls and
// targets that go with this. SubmitMessage tries its ways out in a fixed order: refusal, remote
// server, engine not activated, acknowledgement, merge into a waiting job, new job. A new job
// keeps its text unexpanded, while a merged text is expanded first, under the evaluation lock of
// the value store. ResendCall feeds an earlier call back through SubmitMessage as a new message.
std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Only the text is lowered, so the prefix has to be given in lower case: "<HTML>" matches "<html",
// but a prefix "<HTML" would match nothing.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t length = std::char_traits<char>::length(prefix);
    return text.size() >= length && ToLowerAscii(text.substr(0, length)) == prefix;
}

// Looks at the very start only and without the closing bracket, so a tag with attributes counts
// too, while a text with a leading blank does not.
bool IsHtmlText(const std::string& text) {
    return StartsWithNoCase(text, "<html");
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::size_t length = std::char_traits<char>::length(suffix);
    // The size check comes first: for a text shorter than the suffix the subtraction would wrap
    // around. The suffix has to be in lower case.
    return text.size() >= length && ToLowerAscii(text.substr(text.size() - length)) == suffix;
}

std::string MergeSeparator(const CCallTarget& target, bool html) {
    const auto* receiver = dynamic_cast<const CReceiver*>(&target);
    // A target that is not a receiver, such as a group, counts as type 0 and takes the default.
    // For the types listed below the separator is the same whether the text is HTML or not.
    const int type = receiver != nullptr ? receiver->m_providerType : 0;
    switch (type) {
    case 2:
    case 3:
    case 20:
    case 35:
    case 53:
        return "\r\n";
    case 100:
    case 101:
        return "//";
    default:
        // MergeIntoWaitingJob compares with this exact HTML separator to decide whether to join
        // two documents, so both places have to change together.
        return html ? "\r\n<br>\r\n" : " - ";
    }
}

// The send time as the remote server's date parser reads it.
std::string RemoteTimeText(const COleDateTime& time) {
    // An invalid or zero time becomes an empty text, for which SendRemoteCall leaves its local
    // call unscheduled.
    if (time.GetStatus() != COleDateTime::valid || time.GetValue() == 0.0) {
        return {};
    }
    return FormatIsoDateTime(time);
}

} // namespace

void CPageEngine::ExpandOutsideText(CPageCall* call, std::string& text) {
    CDataValueStorage& store = GetValueStorage();
    if (!store.HasExpression(text)) {
        return;
    }
    // Held from setting the variable to the end of the expansion, so that no other holder of the
    // lock can change $MESSAGE in between. SubmitMessage already holds this lock when it calls
    // here, so it has to be re-entrant.
    ScopedLock lock(store.GetEvaluationLock());
    // Without a call the variable is left alone: the caller has set it already.
    if (call != nullptr) {
        store.SetVariable("$MESSAGE", text);
    }
    // What the first pass inserted may read on the second, never act.
    store.ExpandOutsideText(text, IsHtmlText(text), 2);
}

// The result tells the ways out apart only in part. An error means a refused target; an empty text
// means that the engine is not activated or that an exception was caught. Acknowledgements answer
// "1" or "0", a configured remote server gives its own reply, and otherwise it is the id of the
// new job or of the job merged into.
platform::Result<std::string> CPageEngine::SubmitMessage(const MessageSubmission& message) {
    try {
        // A receiver made on the spot that runs a script or writes a file:
        // only for whoever may operate the server, here or remotely.
        if (message.caller && IsServerActingTargetSpec(message.target) &&
            !MayOperateServer(*message.caller)) {
            const std::string text = "CPageEngine::SubmitMessage: the target \"" + message.target +
                                     "\" from " + message.caller->clientName +
                                     " acts on the server; it is taken only from the command "
                                     "pipe or with the command password";
            TraceLine("%s\n", text.c_str());
            return platform::Error{text};
        }
        // With a remote server the message goes there whether or not this engine is activated, and
        // the acknowledgement targets go with it. The refusal above stands first, so it holds for
        // forwarded messages too.
        if (!m_strRemoteServer.empty()) {
            return SendRemoteCall(message.target, message.text, message.numericText,
                                  message.priority, message.source, message.clientId,
                                  RemoteTimeText(message.sendTime));
        }
        if (!m_bActivated.load()) {
            return std::string();
        }
        // Here the message text carries the code or the id, and the target's name is passed on in
        // the place of the signer. For $SIGNCALL$CID the 1 marks the text as a client id, as
        // HandleMessageLink does for a cookie.
        if (message.target == "$SIGNCALL$CODE" || message.target == "$SIGNCALL$ID" ||
            message.target == "$SIGNCALL$CID") {
            const bool signed_ = message.target == "$SIGNCALL$CODE"
                                     ? SignByCode(message.target, message.text, "")
                                     : SignById(message.target, message.text,
                                                message.target == "$SIGNCALL$ID" ? 0 : 1, "", 1);
            return std::string(signed_ ? "1" : "0");
        }

        COleDateTime sendTime = message.sendTime;
        CCallTarget* target = m_targets.FindByName(message.target, CTargetList::kByFullNameOrId);
        // Only a target with a delay collects messages. For others the code below makes a job with
        // the send time unchanged.
        if (IsValidCallTarget(target) && target->m_combineDelay > 0) {
            const std::int32_t collectSeconds = target->m_combineDelay;
            const std::int32_t collectLength = target->m_combineLength;
            const COleDateTimeSpan collectTime(0, 0, 0, collectSeconds);
            CCountedObjectPtr<CPageJob> waiting =
                m_store.Jobs().GetWaitingJobByTargetName(message.target);
            if (IsValidPageJob(waiting.Get())) {
                std::string expanded = message.text;
                CDataValueStorage& store = GetValueStorage();
                if (store.HasExpression(expanded)) {
                    // One lock spans the variables of the waiting job, $MESSAGE and the expansion.
                    // $MESSAGE is set last, to the new text alone, so that it does not keep a
                    // value from the waiting job.
                    ScopedLock lock(store.GetEvaluationLock());
                    waiting->SetScriptVariables(store);
                    store.SetVariable("$MESSAGE", message.text);
                    ExpandOutsideText(nullptr, expanded);
                }
                // The 3 stands for the separator " - " and is added whichever separator is used. A
                // waiting text of 100 and an addition of 50 count as 153: they merge under a limit
                // of 154, but not under 153. The sum is taken in 64 bits, so that it cannot
                // overflow.
                const auto merged =
                    static_cast<std::int64_t>(platform::Utf8Length(waiting->m_messageText)) +
                    static_cast<std::int64_t>(platform::Utf8Length(expanded)) + 3;
                if (merged < collectLength) {
                    return MergeIntoWaitingJob(*waiting, *target, expanded, sendTime + collectTime);
                }
                // The text no longer fits. With a limit other than -1 the waiting job becomes due
                // now, and the new message goes on to a job of its own.
                waiting->SetNextAction(collectLength == -1 ? waiting->m_sendTime + collectTime
                                                           : COleDateTime::GetCurrentTime());
            }
            // The new job waits out the delay, so that later messages for the target can join it:
            // a send time of 12:00:00 with a delay of 60 becomes 12:01:00.
            sendTime += collectTime;
        }

        CountEvent(EngineCount::JobSubmitted);
        CCountedObjectPtr<CPageJob> job = MakeCounted<CPageJob>();
        job->m_automatic = message.automatic;
        job->m_source = message.source;
        job->m_clientId = message.clientId;
        job->m_priority = message.priority;
        job->m_target = message.target;
        // Values and attributes are copied because the caller keeps ownership: HandleMessageLink
        // passes a local directory, ResendCall the members of a call.
        if (message.values != nullptr) {
            job->m_values.Copy(*message.values);
        }
        if (message.attributes != nullptr) {
            job->m_attributes.Copy(*message.attributes);
        }
        job->m_messageText = message.text;
        job->m_numericMessage = message.numericText;
        job->m_sendTime = sendTime;
        // Copied now, because Detach below gives the job away and the pointer can no longer be
        // used to read the id.
        const std::string jobId = job->m_jobId;
        // In the journal before its id is answered.
        if (m_store.Journal() != nullptr) {
            (void)m_store.Journal()->WriteNewJob(*job);
        }
        // Also worked out before the job is handed to the array.
        const bool waitsForSendTime = job->m_sendTime > COleDateTime::GetCurrentTime();
        m_store.Jobs().AddJob(job.Detach()); // the array takes over the creator's reference
        if (waitsForSendTime) {
            NoteJobChanged(jobId); // its placeholder call
        }
        return jobId;
    } catch (...) {
        TraceCaughtException("CPageEngine::SubmitMessage", "the message is not taken");
        return std::string();
    }
}

// Appends the text to the job and returns that job's id, so the sender gets the id of a job that
// already existed. The due time goes only into the log record; the send time of the job is not
// moved here.
std::string CPageEngine::MergeIntoWaitingJob(CPageJob& job, const CCallTarget& target,
                                             const std::string& text, const COleDateTime& dueTime) {
    const bool html = IsHtmlText(text);
    const std::string separator = MergeSeparator(target, html);
    std::string jobText = job.m_messageText;
    std::string addition = text;
    // The end tag of the first text (7 characters) and the start tag of the second (6) are cut:
    // "<html>A</html>" and "<html>B</html>" become "<html>A", the separator and "B</html>".
    if (html && separator == "\r\n<br>\r\n") {
        // One HTML document holding both texts.
        TrimRightText(jobText);
        if (EndsWithNoCase(jobText, "</html>")) {
            jobText.resize(jobText.size() - 7);
        }
        if (StartsWithNoCase(addition, "<html>")) {
            addition.erase(0, 6);
        }
    }
    job.m_messageText = jobText + separator + addition;
    // The job is written again with its merged text, so that the journal does not keep only the
    // shorter one.
    if (m_store.Journal() != nullptr) {
        (void)m_store.Journal()->WriteNewJob(job);
        NoteJobChanged(job.m_jobId);
    }

    // Kind 6 at position 0 asks for the first call of the job, gone notices included. Without such
    // a call the merge still holds, but nothing is logged.
    if (CCountedObjectPtr<CPageCall> first = FindCall(job.m_jobId, 6, 0, true);
        IsValidPageCall(first.Get())) {
        // The call found gets the merged text first, so that the copy made from it for the log
        // shows the same text.
        first->SetMessageText(job.m_messageText);
        CCountedObjectPtr<CPageCall> copy = MakeCounted<CPageCall>(first);
        // A record of the merge only: its result must not reach the job,
        // which goes on collecting.
        copy->m_jobId = first->GetJobId();
        copy->m_reference = "log";
        copy->SetResult(CCallResult(59, FormatLocaleDateTime(dueTime, kDatePartDateTime)));
        LogCall(*copy, true);
    }
    return job.m_jobId;
}

std::string CPageEngine::SendRemoteCall(const std::string& target, const std::string& text,
                                        const std::string& numericMessage, int priority,
                                        const std::string& source, const std::string& clientId,
                                        const std::string& sendTimeText) {
    // A local record of the forwarded call. The callback below captures the counted pointer by
    // value, which keeps the call alive until the reply is handled, even after this method has
    // returned.
    CCountedObjectPtr<CPageCall> local = MakeCounted<CPageCall>();
    CPageCall* call = local.Get();
    call->m_clientId = clientId;
    CReceiver receiver;
    receiver.m_name = target;
    // Priority 0 means none given, and the receiver then keeps its default.
    if (priority != 0 && priority != receiver.m_priority) {
        receiver.m_priority = static_cast<std::uint16_t>(priority);
        receiver.m_modified = true;
    }
    call->SetReceiver(&receiver);
    SetCallPriority(*call, true, priority, nullptr, &call->GetReceiver());
    call->m_source = source;
    call->SetMessageText(text);
    call->m_numericMessage = numericMessage;
    COleDateTime when;
    // An empty or unreadable time leaves the local call unscheduled; the text itself goes to the
    // remote server as it is.
    if (!sendTimeText.empty() && ParseDateTime(sendTimeText, when)) {
        call->Schedule(when, when);
    }
    // The local copy is finished when the remote has answered or its time
    // is up; the client's reply waits for the same answer.
    return SendRemoteCommand(
        BuildRemoteSendCommand(target, text, numericMessage, priority, source, clientId,
                               sendTimeText),
        [this, local](const std::string& reply) {
            // Only an empty reply completes the local copy with result 4. Any other text counts as
            // an answer and gives 0, without a look at what it says.
            CompleteCallCopy(*local, reply.empty() ? CCallResult(4, "CPageEngine::SendRemoteCall")
                                                   : CCallResult(0, ""));
        });
}

// The callback goes along with the request, while the reply itself is returned unchanged by the
// lambda given to Await.
std::string CPageEngine::SendRemoteCommand(const std::string& command, CRemoteLink::Done done) {
    const CRemoteLink::Exchange exchange = m_remoteLink.Forward(command, std::move(done));
    return m_remoteLink.Await(exchange, [](const std::string& reply) { return reply; });
}

// The first candidate other than 0 wins, so the order of the array is the order of precedence: the
// given priority, the receiver, the group, then the two settings. With 0 given, a receiver at 0
// and a group at 3, the call gets 3.
void CPageEngine::SetCallPriority(CPageCall& call, bool automatic, int priority,
                                  const CGroup* group, const CCallTarget* receiver) {
    const bool validReceiver = IsValidCallTarget(receiver);
    const auto setting = [this](const char* key) {
        // Without settings both lookups count as not set.
        return m_pSettings != nullptr ? m_pSettings->GetInt("Settings", key, 0) : 0;
    };
    const std::int32_t candidates[] = {
        priority,
        validReceiver ? static_cast<std::int32_t>(receiver->m_priority) : 0,
        IsValidGroup(group) ? static_cast<std::int32_t>(group->m_priority) : 0,
        setting(automatic ? "PriorityAutomatic" : "PriorityManual"),
        validReceiver ? setting(receiver->IsGroup() ? "PriorityGroup" : "PriorityReceiver") : 0,
    };
    // Stays 0 when no candidate is set.
    call.m_priority = 0;
    for (const std::int32_t candidate : candidates) {
        if (candidate != 0) {
            call.m_priority = static_cast<std::uint16_t>(candidate);
            return;
        }
    }
}

// In a shift, an automatic message prefers the target made for it: in shift 2 the name "Pump" is
// looked up as "Pump.2" first and then as "Pump". Shift 0 and manual messages use the plain name
// only. The result is null when no valid target is found.
CCallTarget* CPageEngine::FindTarget(bool automatic, const std::string& name) {
    const std::int32_t shift = m_nCurrentShift.load();
    if (automatic && shift != 0) {
        if (CCallTarget* target = m_targets.FindByName(name + "." + std::to_string(shift),
                                                       CTargetList::kByFullNameOrId);
            IsValidCallTarget(target)) {
            return target;
        }
    }
    CCallTarget* target = m_targets.FindByName(name, CTargetList::kByFullNameOrId);
    return IsValidCallTarget(target) ? target : nullptr;
}

// Submits the content of the call again as a manual message that is due now; the call itself is
// not changed here. An empty result means that there was nothing to send to, or that SubmitMessage
// gave an error or an empty text.
std::string CPageEngine::ResendCall(CPageCall* call) {
    if (!IsValidPageCall(call)) {
        return {};
    }
    std::string target = call->GetReceiverFullName();
    // A call without a receiver name falls back to the target of its job, if that job can still be
    // found.
    if (target.empty()) {
        if (CCountedObjectPtr<CPageJob> job = GetJobById(call->GetJobId());
            IsValidPageJob(job.Get())) {
            target = job->m_target;
        }
    }
    if (target.empty()) {
        return {};
    }
    MessageSubmission message;
    message.automatic = false;
    message.source = call->m_source;
    message.clientId = call->m_clientId;
    message.target = target;
    message.priority = call->GetPriority();
    message.text = call->m_messageText;
    message.numericText = call->m_numericMessage;
    message.sendTime = COleDateTime::GetCurrentTime();
    // Borrowed from the call, which therefore has to stay alive until SubmitMessage has copied
    // them.
    message.attributes = &call->m_attributes;
    message.values = &call->m_values;
    platform::Result<std::string> result = SubmitMessage(message);
    return result ? result.value() : std::string();
}

// An exception is traced and ends as an empty pointer, so callers have to check the result, as
// ResendCall does with IsValidPageJob.
CCountedObjectPtr<CPageJob> CPageEngine::GetJobById(const std::string& jobId) {
    try {
        return m_store.Jobs().GetById(jobId);
    } catch (...) {
        TraceCaughtException("CPageEngine::GetJobById");
        return {};
    }
}

CCountedObjectPtr<CPageJob> CPageEngine::GetJobByClientId(const std::string& clientId) {
    try {
        return m_store.Jobs().GetByClientId(clientId);
    } catch (...) {
        TraceCaughtException("CPageEngine::GetJobByClientId");
        return {};
    }
}

// Failures end as an empty pointer here too, so the caller cannot tell them from a lookup that
// returned one.
CCountedObjectPtr<CPageProcessingInfo> CPageEngine::GetProcessingInfoById(const std::string& id) {
    try {
        return m_store.Nodes().GetById(id);
    } catch (...) {
        TraceCaughtException("CPageEngine::GetProcessingInfoById");
        return {};
    }
}

// Returns the match at the 0-based position, counted over the active calls first and then the done
// ones. The kind chooses the field that is compared with the trimmed key. Without includeGone,
// notice calls are neither returned nor counted.
CCountedObjectPtr<CPageCall> CPageEngine::FindCall(const std::string& key, int kind, int position,
                                                   bool includeGone) {
    std::string wanted = key;
    TrimText(wanted);
    // Kind 3 takes the call id from the second part of a dotted key: "A.17.B" looks for call id
    // "17". A key without a dot leaves nothing to look for, and the result is empty.
    if (kind == 3) {
        std::vector<std::string> parts;
        (void)SplitText(wanted, parts, '.');
        wanted = parts.size() >= 2 ? parts[1] : std::string();
        TrimText(wanted);
        kind = 0;
    }
    if (wanted.empty() || position < 0) {
        return {};
    }
    // An unknown kind yields an empty text, which cannot match because an empty key was turned
    // away above.
    const auto field = [kind](CPageCall& call) -> std::string {
        switch (kind) {
        case 0:
            return call.GetCallId();
        case 1:
            return call.m_clientId;
        case 2:
            return call.m_reference;
        case 4:
            return call.m_serviceCallId;
        case 5:
            return call.GetShortCallId();
        case 6:
            return call.GetJobId();
        default:
            return {};
        }
    };
    // The position runs on from one list to the next: with two matches among the active calls,
    // position 2 is the first match among the done ones. Each list is locked only for its own
    // turn, so the two locks are not held together here.
    for (CPageCallArray* list : {&m_store.ActiveCalls(), &m_store.DoneCalls()}) {
        ScopedLock lock(list->GetLock());
        if (kind == 6) {
            // A job asks for its calls as it starts and ends: through the
            // list's index, not a walk.
            for (const CCountedObjectPtr<CPageCall>& call : list->GetCallsOfJob(wanted)) {
                // The position is lowered only for a call that passes the first test, so skipped
                // notice calls do not use up a place.
                if ((includeGone || !call->IsNoticeCall()) && position-- == 0) {
                    return call;
                }
            }
            continue;
        }
        for (int i = 0; i < list->GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> call = list->GetAt(i);
            if (!IsValidPageCall(call.Get()) || (!includeGone && call->IsNoticeCall()) ||
                field(*call) != wanted) {
                continue;
            }
            if (position-- == 0) {
                return call;
            }
        }
    }
    return {};
}

// Returns the first match in list order. Mode 2 looks for the text anywhere in the message, and
// modes other than 1 and 2 want the whole message to be equal. The counted pointer keeps the call
// alive after the lock is released.
CCountedObjectPtr<CPageCall> CPageEngine::FindActiveCallByText(const std::string& text, int mode) {
    // Without this check an empty text would be found in every valid call in mode 2.
    if (text.empty()) {
        return {};
    }
    const std::size_t prefix = std::max<std::size_t>(text.size(), 80);
    // Held over the whole walk, so that the count and the positions stay in step while calls come
    // and go.
    ScopedLock lock(m_store.ActiveCalls().GetLock());
    for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
        if (!IsValidPageCall(call.Get())) {
            continue;
        }
        const std::string& own = call->m_messageText;
        const bool match = mode == 1   ? own.compare(0, prefix, text, 0, prefix) == 0
                           : mode == 2 ? own.find(text) != std::string::npos
                                       : own == text;
        if (match) {
            return call;
        }
    }
    return {};
}
