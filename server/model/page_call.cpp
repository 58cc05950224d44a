/*
 * Takes a page call from its creation through its attempts to its final state. BeginAttempt checks
 * the receiver and puts the call on a line; Done takes the outcome, lets ProcessResult choose
 * between another attempt, the next sign step and an end, logs it and reports to the owning node
 * or the job. The deadlines that steer this are set by Schedule from the timing of the call or the
 * engine, and GetTimeoutCheckTime tells when they need a look. A finished state is final for
 * Schedule, SendNow, ScheduleRetry and Done. Store and Load keep a call across restarts, and a
 * counter shared by the whole process supplies the short ids.
 */
#include "server/model/page_call.h"

#include <array>

#include "base/date_parse.h"
#include "base/regexp.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/web_text.h"
#include "platform/archive.h"
#include "server/model/job_services.h"
#include "server/model/target_list.h"
#include "server/model/job_array.h"
#include "server/model/call_target.h"
#include "server/model/group.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/xml/xml_document.h"

IMPLEMENT_CREATABLE_CLASS(CPageCall, CCountedObject)

namespace {

// The position is the key: IsSpecialSource is called with fixed indexes, such as 6 for
// "<<LogOut>>" and 7 for "<<Sign>>", and IsNoticeCall covers 2 to 6. New texts belong at the end.
constexpr std::array<const char*, 9> kSpecialSources = {
    "<<System>>", "<<AutoRing>>", "<<Gone>>", "<<Option>>",  "<<Processing>>",
    "<<LogIn>>",  "<<LogOut>>",   "<<Sign>>", "<<Command>>",
};

// The number of different ids with four base-62 digits, 14,776,336. After that many calls the
// short ids repeat.
constexpr std::uint32_t kShortIdRange = 62u * 62u * 62u * 62u;

// The short-id counter of the process and its lock.
struct ShortIdCounter {
    CCriticalSection lock;
    std::uint32_t value = 0;
};

ShortIdCounter& Counter() {
    static auto* counter = new ShortIdCounter; // never destroyed: calls may outlive main
    return *counter;
}

// The digits run 0-9, A-Z, a-z, so 10 is 'A' and 61 is 'z'. Base62Value has to keep the same
// order. The argument must be below 62.
char Base62Digit(std::uint32_t digit) {
    if (digit < 10) {
        return static_cast<char>('0' + digit);
    }
    if (digit < 36) {
        return static_cast<char>('A' + (digit - 10));
    }
    return static_cast<char>('a' + (digit - 36));
}

int Base62Value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 36;
    }
    return -1;
}

COleDateTime Now() {
    return COleDateTime::GetCurrentTime();
}

// The span is built from an unsigned number, so a negative offset is turned positive and
// subtracted: -60 takes one minute off. Widening to 64 bits before the negation keeps the smallest
// 32-bit value from overflowing.
COleDateTime AddSeconds(const COleDateTime& time, std::int32_t seconds) {
    const COleDateTimeSpan span = SecondsToDateTimeSpan(
        static_cast<std::uint32_t>(seconds < 0 ? -static_cast<std::int64_t>(seconds) : seconds));
    return seconds < 0 ? time - span : time + span;
}

// The state a result other than a success ends a call in.
std::uint16_t EndingState(std::int32_t code) {
    switch (code) {
    case 2:
        return kCallAborted;
    case 31:
        return kCallFailedLogEntry;
    case 32:
    case 59:
        return kCallPostponed;
    // Not an end: the call stays open, and IsSignPending still reports it as awaiting its
    // acknowledgement.
    case 56:
        return kCallInProcess;
    case 99:
        return kCallRevoked;
    case 100:
        return kCallGone;
    default:
        return kCallFailed;
    }
}

COleDateTime ReadDate(CArchive& archive) {
    return COleDateTime(archive.ReadDouble()); // valid as read
}

} // namespace

// A state missing from this list counts as open, so a new final state has to be added here;
// otherwise the call could still be rescheduled or ended a second time.
bool IsFinishedCallState(std::uint16_t state) {
    switch (state) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
    case 18:
    case 19:
    case 20:
        return true;
    default:
        return false;
    }
}

std::string GetSpecialSourceText(int index) {
    if (index < 0 || index >= static_cast<int>(kSpecialSources.size())) {
        return {};
    }
    return kSpecialSources[static_cast<std::size_t>(index)];
}

std::string GetManualSourceText() {
    return GetEngineServices().GetCodeText(1, -2, "<manual>");
}

// Draws the next number under the lock and formats it outside, so the lock is held briefly.
std::string NextShortCallId() {
    std::uint32_t value = 0;
    {
        ShortIdCounter& counter = Counter();
        ScopedLock lock(counter.lock);
        // The counter skips 0 when its 32 bits wrap, as ShortCallIdValue uses 0 for an unreadable
        // id.
        if (++counter.value == 0) {
            counter.value = 1;
        }
        value = counter.value;
    }
    std::string id(4, '0');
    // Filled from the right: 125 is 2 * 62 + 1 and gives "0021". What exceeds four digits is
    // dropped.
    for (int i = 3; i >= 0; --i) {
        id[static_cast<std::size_t>(i)] = Base62Digit(value % 62);
        value /= 62;
    }
    return id;
}

// The reverse of NextShortCallId: "0021" gives 125. A wrong length or a foreign character gives 0.
std::uint32_t ShortCallIdValue(const std::string& shortId) {
    if (shortId.size() != 4) {
        return 0;
    }
    std::uint32_t value = 0;
    for (const char c : shortId) {
        const int digit = Base62Value(c);
        if (digit < 0) {
            return 0;
        }
        value = value * 62 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Raises the counter so that the ids drawn next follow the given one; it is not lowered. Only the
// part that shows in an id is compared and replaced: a counter of 14,776,340 shows as 4, and with
// an id worth 100 it becomes 14,776,436. An unreadable id is worth 0 and changes nothing.
void ContinueShortCallIdsAbove(const std::string& shortId) {
    const std::uint32_t value = ShortCallIdValue(shortId);
    ShortIdCounter& counter = Counter();
    ScopedLock lock(counter.lock);
    if (counter.value % kShortIdRange < value) {
        counter.value = counter.value - counter.value % kShortIdRange + value;
    }
}

bool IsValidPageCall(const CPageCall* call) {
    return IsValidObject(call, RUNTIME_CLASS(CPageCall)) && !call->IsDestroyed();
}

CPageCall::CPageCall(const std::string& groupName, std::uint16_t groupType) {
    // The state object keeps a pointer back to its call; each constructor sets it before anything
    // assigns a state.
    m_state.m_owner = this;
    InitAsNew();
    m_groupName = groupName;
    m_groupType = groupType;
}

// Draws no ids, so a call that is about to be filled from elsewhere does not use up a number of
// the short-id counter.
CPageCall::CPageCall(NoIds) {
    m_state.m_owner = this;
}

// Makes a new call with the content of another one. Unlike Copy, it gets ids of its own, starts as
// waiting, and takes over neither m_reference, m_jobId and m_clientId nor the sign step.
CPageCall::CPageCall(const CCountedObjectPtr<CPageCall>& other) {
    m_state.m_owner = this;
    const CPageCall& from = *other; // E_POINTER for an empty pointer
    m_logBase = from.m_logBase;
    m_groupName = from.m_groupName;
    m_groupType = from.m_groupType;
    m_receiver.Copy(from.m_receiver);
    m_receiverName = from.m_receiverName;
    // The order counts. The group type is needed before, because Schedule picks the timing by it;
    // priority, minimum success, escalation level and the times are reset by this call and have to
    // be copied after it.
    InitAsNew();
    m_priority = from.m_priority;
    m_messageText = from.m_messageText;
    m_numericMessage = from.m_numericMessage;
    m_signCode = from.m_signCode;
    m_signText = from.m_signText;
    m_minSuccess = from.m_minSuccess;
    m_source = from.m_source;
    m_signSource = from.m_signSource;
    m_processorName = from.m_processorName;
    m_escalationLevel = from.m_escalationLevel;
    m_escalationText = from.m_escalationText;
    m_sendTime = from.m_sendTime;
    m_nextActionTime = from.m_nextActionTime;
    m_callDeadline = from.m_callDeadline;
    m_signDeadline = from.m_signDeadline;
    m_doneTime = from.m_doneTime;
    m_attributes = from.m_attributes;
    m_values = from.m_values;
    m_configuredAttributes = from.m_configuredAttributes;
}

CPageCall::~CPageCall() {
    m_reserved = -1;
}

// Puts the call into its starting state with fresh ids, due at once.
void CPageCall::InitAsNew() {
    m_reserved = 0;
    m_callId = CreateGuidString(GuidForm::Plain);
    m_shortCallId = NextShortCallId();
    m_serviceCallId.clear();
    m_priority = 0;
    m_minSuccess = 0xFFFF;
    m_successSent = 0;
    m_successSigned = 0;
    m_receiverIndex = 0;
    m_groupReceiverIndex = 0;
    m_sendCount = 0;
    m_chargeUnits = 0;
    m_onlineTime = 0;
    m_noticeCode = 0;
    m_result.Set(0, "");
    // Has to come before Schedule below, which does nothing on a call in a finished state.
    m_state = kCallWaiting;
    m_signStep = 0;
    m_optionMask = 0;
    m_optionValue = 0;
    m_optionState = 0;
    m_optionDeadline = COleDateTime();
    m_inProcessDeadline = COleDateTime();
    m_signallingKind = 0;
    m_escalationLevel = 0;
    const COleDateTime now = Now();
    Schedule(now, now);
}

// Makes this object stand for the same call as the other one, ids and state included. BeginAttempt
// relies on that for its log copy.
void CPageCall::Copy(const CPageCall& other) {
    if (&other == this) {
        return;
    }
    m_reserved = other.m_reserved;
    m_callId = other.m_callId;
    m_shortCallId = other.m_shortCallId;
    m_clientId = other.m_clientId;
    m_reference = other.m_reference;
    m_jobId = other.m_jobId;
    m_serviceCallId = other.m_serviceCallId;
    m_servicePassword = other.m_servicePassword;
    m_priority = other.m_priority;
    m_groupName = other.m_groupName;
    m_groupType = other.m_groupType;
    m_receiver.Copy(other.m_receiver);
    m_messageText = other.m_messageText;
    m_numericMessage = other.m_numericMessage;
    m_attributes = other.m_attributes;
    m_values = other.m_values;
    m_configuredAttributes = other.m_configuredAttributes;
    m_signCode = other.m_signCode;
    m_signText = other.m_signText;
    m_signStep = other.m_signStep;
    m_source = other.m_source;
    m_signSource = other.m_signSource;
    m_state = other.m_state;
    m_result = other.m_result;
    m_noticeCode = other.m_noticeCode;
    m_processorName = other.m_processorName;
    m_sendCount = other.m_sendCount;
    m_sendTime = other.m_sendTime;
    m_nextActionTime = other.m_nextActionTime;
    m_callDeadline = other.m_callDeadline;
    m_signDeadline = other.m_signDeadline;
    m_doneTime = other.m_doneTime;
    m_optionMask = other.m_optionMask;
    m_optionValue = other.m_optionValue;
    m_optionState = other.m_optionState;
    m_optionText = other.m_optionText;
    m_optionDeadline = other.m_optionDeadline;
    m_inProcessDeadline = other.m_inProcessDeadline;
    m_minSuccess = other.m_minSuccess;
    m_successSent = other.m_successSent;
    m_successSigned = other.m_successSigned;
    m_receiverIndex = other.m_receiverIndex;
    m_groupReceiverIndex = other.m_groupReceiverIndex;
    m_escalationLevel = other.m_escalationLevel;
    m_escalationText = other.m_escalationText;
    m_receiverName = other.m_receiverName;
    m_escalationName = other.m_escalationName;
    m_callTiming = other.m_callTiming;
    NoteChanged();
}

// Sets the times and derives both deadlines: the sign deadline counts from the send time, the call
// deadline from the next action. With a send retry period of 600 seconds and a next action at
// 10:00, attempts may start until 10:10. A finished call keeps its times.
void CPageCall::Schedule(const COleDateTime& sendTime, const COleDateTime& nextActionTime) {
    if (IsFinished()) {
        return;
    }
    m_sendTime = sendTime;
    m_nextActionTime = nextActionTime;
    m_doneTime = COleDateTime();
    m_signDeadline = AddSeconds(sendTime, GetTiming(2));
    m_callDeadline = AddSeconds(nextActionTime, GetTiming(0));
    NoteChanged();
}

// Gives the earliest moment at which a time limit could apply to the call in its present state. If
// there is none it returns false and leaves the argument untouched.
bool CPageCall::GetTimeoutCheckTime(COleDateTime& when) const {
    // The rules of the engine's time-out check, each with the time from
    // which it applies.
    bool any = false;
    const auto consider = [&](const COleDateTime& time) {
        if (!any || time < when) {
            when = time;
            any = true;
        }
    };
    const std::uint16_t state = m_state;
    if (state == kCallWaiting || state == kCallReady || state == kCallRetry) {
        consider(m_callDeadline);
    }
    // A call in process is left out because it has a deadline of its own, considered below.
    if (state != kCallInProcess && IsSignPending()) {
        consider(m_signDeadline);
    }
    if (state == kCallWaiting) {
        consider(m_nextActionTime);
    }
    // A date value of 0 means that no deadline was set.
    if (state == kCallProcessDoneOptions && m_optionDeadline.GetValue() != 0) {
        consider(m_optionDeadline);
    }
    if (state == kCallInProcess && m_inProcessDeadline.GetValue() != 0) {
        consider(m_inProcessDeadline);
    }
    return any;
}

// Looks the job up through the owning node once and remembers it. An empty answer is not kept as
// final; the next use asks again.
std::string CPageCall::GetJobId() {
    if (m_jobId.empty()) {
        m_jobId = GetEngineServices().GetJobIdOfNode(m_reference);
    }
    return m_jobId;
}

// Gives "J1.C7" for call C7 of job J1. A call that refers to the job itself gets just "J1.", with
// the dot kept.
std::string CPageCall::GetJobCallId() {
    std::string id = GetJobId() + ".";
    if (m_reference != "job" && !m_callId.empty()) {
        id += m_callId;
    }
    return id;
}

std::string CPageCall::GetJobCallCid() {
    return m_clientId + "." + GetJobId() + "." + m_callId;
}

// Stores a copy, so later changes of the live target do not show here; TargetStillTakesCalls looks
// the target up again for that reason.
void CPageCall::SetReceiver(const CCallTarget* target) {
    if (IsValidObject(target, RUNTIME_CLASS(CReceiver))) {
        m_receiver.Copy(static_cast<const CReceiver&>(*target));
        m_optionMask = target->m_optionMask;
        m_receiverName = target->GetFullName();
    } else {
        // For a group or anything else that is no receiver, just the CCallTarget part is reset;
        // m_optionMask and m_receiverName keep their values.
        m_receiver.CCallTarget::Reset();
    }
}

std::string CPageCall::GetReceiverFullName() const {
    return IsValidReceiver(&m_receiver) ? m_receiver.GetFullName() : std::string();
}

std::uint16_t CPageCall::GetReceiverType() const {
    return IsValidReceiver(&m_receiver) ? m_receiver.m_providerType : 0;
}

CPhoneNumber CPageCall::GetReceiverNumber() const {
    return IsValidReceiver(&m_receiver) ? m_receiver.GetPhoneNumber() : CPhoneNumber();
}

int CPageCall::GetReceiverSignMode() const {
    return IsValidReceiver(&m_receiver) ? m_receiver.GetSignMode() : 0;
}

// Without a valid receiver there are no steps, so ProcessResult ends a delivered call instead of
// waiting for an acknowledgement.
int CPageCall::GetSignStepCount() const {
    return IsValidReceiver(&m_receiver) ? m_receiver.GetSignStepCount() : 0;
}

// 0 means "not set" at each level: the call's own priority comes first, then the receiver's, then
// the engine's default.
std::uint16_t CPageCall::GetPriority() const {
    if (m_priority != 0) {
        return m_priority;
    }
    if (IsValidReceiver(&m_receiver) && m_receiver.m_priority != 0) {
        return m_receiver.m_priority;
    }
    return GetEngineServices().GetSettings().priorityDefault;
}

std::uint32_t CPageCall::GetLineKindMask() {
    if (!IsValidReceiver(&m_receiver)) {
        return 0;
    }
    // The provider list is asked first; a provider is created just when the list has no mask for
    // this type, and it gets to see the call before its mask is read.
    CServiceProviderInfoArray& providers = GetEngineServices().GetProviders();
    const std::uint32_t mask = providers.GetLineKindMask(m_receiver.m_providerType);
    if (mask != 0) {
        return mask;
    }
    const auto provider = providers.Create(m_receiver.m_providerType);
    if (!provider) {
        return 0;
    }
    provider->CheckCall(*this);
    return provider->GetLineKindMask();
}

void CPageCall::SetCallTiming(const std::string& escalationName, const CCallTimingArray& timing) {
    if (!IsValidPageCall(this)) {
        return;
    }
    m_escalationName = escalationName;
    m_callTiming = timing;
    // Same times, new timing: scheduling again is what recomputes the two deadlines.
    Schedule(m_sendTime, m_nextActionTime);
}

// Kinds 0 to 3 are the send period, send interval, sign period and sign interval, in seconds. The
// call's own timing goes before the engine's settings. Another kind gives 0.
std::int32_t CPageCall::GetTiming(int kind) const {
    if (kind < 0 || kind > 3) {
        return 0;
    }
    if (!m_callTiming.empty()) {
        // Receivers beyond the end of the list use its last entry: with 3 entries, receiver index
        // 5 reads entry 2.
        const std::size_t index = std::min<std::size_t>(m_receiverIndex, m_callTiming.size() - 1);
        const CCallTiming& entry = m_callTiming[index];
        const std::int32_t values[4] = {entry.sendRetryPeriod, entry.sendRetryInterval,
                                        entry.signRetryPeriod, entry.signRetryInterval};
        return values[kind];
    }
    const EngineSettings settings = GetEngineServices().GetSettings();
    const bool sequence = m_groupType == 1 || m_groupType == 2;
    return sequence ? settings.sequenceCallTiming[kind] : settings.callTiming[kind];
}

bool CPageCall::LookupAttribute(const std::string& name, std::string& text) const {
    return m_attributes.Lookup(name, text);
}

bool CPageCall::LookupValue(const std::string& name, std::string& text) const {
    return m_values.Lookup(name, text);
}

// Without a configured text no prefix counts as configured, and keys found here lose that mark if
// they had it.
std::string CPageCall::ParseMessagePrefix(const std::string& text) {
    return ParseMessagePrefix(text, nullptr);
}

// Moves leading [KEY:value] prefixes from the text into the attributes and returns the rest:
// "[NOSIGN:1]Pump 3" sets NOSIGN to 1 and returns "Pump 3". Something must follow the bracket, so
// a text that is nothing but a prefix stays as it is.
std::string CPageCall::ParseMessagePrefix(const std::string& text, const std::string* configured) {
    CRegExp prefix("^\\[([A-Z]+):([^]]+)\\].+$");
    std::string rest = text;
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    // A prefix counts as configured only while the prefixes stand, as they
    // are, at the start of the configured text: one that an expression
    // (the message above all) inserted does not.
    std::size_t literalEnd = 0;
    bool literal = configured != nullptr;
    while (prefix.Match(rest)) {
        const std::string key = prefix.GetSubMatch(1);
        std::string value = prefix.GetSubMatch(2);
        const std::size_t end = rest.find(']') + 1;
        // Compares the raw prefix with the configured text at the same position. Once one differs,
        // no later prefix can count as configured. literalEnd advances past matched text only, so
        // it stays within the configured string.
        literal = literal && configured->compare(literalEnd, end, rest, 0, end) == 0;
        store.ExpandOutsideText(value, false, 1);
        m_attributes.SetAt(key, value);
        if (literal) {
            m_configuredAttributes[key] = value;
            literalEnd += end;
        } else {
            // A later prefix overrides the attribute, so it has to take the mark as well: after a
            // configured [NOSIGN:1], an inserted [NOSIGN:0] sets the value and removes the key
            // from the configured ones.
            m_configuredAttributes.erase(key);
        }
        rest.erase(0, end);
    }
    return rest;
}

void CPageCall::InsertLogCost() {
    GetEngineServices().InsertLogCost(*this);
}

bool CPageCall::IsSpecialSource(int index) const {
    return index >= 0 && index < static_cast<int>(kSpecialSources.size()) &&
           m_source == kSpecialSources[static_cast<std::size_t>(index)];
}

// These calls post no CallDone event, do not report to a node or job, and end as sent on any
// success.
bool CPageCall::IsNoticeCall() const {
    for (int index = 2; index <= 6; ++index) {
        if (IsSpecialSource(index)) {
            return true;
        }
    }
    return false;
}

// Keeps the gravest result of the call's attempts rather than the latest one.
void CPageCall::MergeResult(const CCallResult& result) {
    const std::int32_t code = result.GetCode();
    // A revocation replaces whatever was stored, regardless of class.
    if (code == 99) {
        m_result = result;
        return;
    }
    const bool informational =
        code == 0 || code == 1 || code == 2 || code == 50 || code == 56 || code == 100;
    // A failure replaces one of the same or a lower class, so the latest among equals stays, and a
    // class 2 result does not hide an earlier class 3.
    if (!informational) {
        if (result.GetClass() >= m_result.GetClass()) {
            m_result = result;
        }
        return;
    }
    // An informational result leaves the stored code alone and merely supplies a text where there
    // is none yet.
    if (m_result.GetInfoText().empty() && !result.GetInfoText().empty()) {
        m_result.Set(m_result.GetCode(), result.GetInfoText());
    }
}

int CPageCall::CompareForSending(const CPageCall& other, const COleDateTime& now) const {
    return CompareSendingKeys(GetSendingKey(), other.GetSendingKey(), now);
}

// Negative means that the first call goes first. Two calls that are both due are ordered by
// priority, where the lower number wins, and then by time; in other cases time decides first. So
// priority 1 due since 10:05 goes before priority 5 due since 10:00. A sort should pass one fixed
// time, because a call becoming due between two comparisons would change the order.
int CPageCall::CompareSendingKeys(const SendingKey& first, const SendingKey& second,
                                  const COleDateTime& now) {
    const bool firstDue = first.nextActionTime <= now;
    const bool secondDue = second.nextActionTime <= now;
    const auto byPriority = [&] {
        return first.priority < second.priority ? -1 : (first.priority > second.priority ? 1 : 0);
    };
    const auto byTime = [&] {
        if (first.nextActionTime < second.nextActionTime) {
            return -1;
        }
        return second.nextActionTime < first.nextActionTime ? 1 : 0;
    };
    if (firstDue && secondDue) {
        const int order = byPriority();
        return order != 0 ? order : byTime();
    }
    const int order = byTime();
    return order != 0 ? order : byPriority();
}

int CPageCall::CompareForSending(const CPageCall& other) const {
    return CompareForSending(other, Now());
}

// The order and widths of these writes are the format, and Load has to mirror them exactly; no
// version or field names are written. The configured attributes are not stored, and the receiver
// name is rebuilt from the receiver on loading.
void CPageCall::Store(CArchive& archive) const {
    archive.WriteInt32(m_reserved);
    archive.WriteString(m_callId);
    archive.WriteString(m_shortCallId);
    archive.WriteString(m_serviceCallId);
    archive.WriteString(m_clientId);
    archive.WriteString(m_reference);
    archive.WriteString(m_jobId);
    archive.WriteString(m_servicePassword);
    archive.WriteUInt16(m_priority);
    archive.WriteString(m_groupName);
    archive.WriteUInt16(m_groupType);
    m_receiver.Store(archive);
    archive.WriteString(m_messageText);
    archive.WriteString(m_numericMessage);
    archive.WriteString(m_signCode);
    archive.WriteString(m_signText);
    archive.WriteInt32(m_signStep);
    archive.WriteUInt16(m_state);
    archive.WriteUInt16(m_noticeCode);
    archive.WriteUInt32(m_optionMask);
    archive.WriteUInt32(m_optionValue);
    archive.WriteUInt16(m_optionState);
    archive.WriteString(m_optionText);
    archive.WriteDouble(m_optionDeadline.GetValue());
    archive.WriteDouble(m_inProcessDeadline.GetValue());
    archive.WriteString(m_processorName);
    StoreCallResult(archive, m_result);
    archive.WriteDouble(m_sendTime.GetValue());
    archive.WriteUInt16(m_sendCount);
    archive.WriteDouble(m_nextActionTime.GetValue());
    archive.WriteDouble(m_callDeadline.GetValue());
    archive.WriteDouble(m_signDeadline.GetValue());
    archive.WriteDouble(m_doneTime.GetValue());
    archive.WriteUInt16(m_minSuccess);
    archive.WriteUInt16(m_successSent);
    archive.WriteUInt16(m_successSigned);
    archive.WriteUInt16(m_receiverIndex);
    archive.WriteUInt16(m_groupReceiverIndex);
    archive.WriteString(m_source);
    archive.WriteString(m_signSource);
    archive.WriteString(m_escalationName);
    StoreCallTimingArray(archive, m_callTiming);
    archive.WriteInt32(m_escalationLevel);
    archive.WriteString(m_escalationText);
    StoreValDirectory(archive, m_attributes);
    StoreValDirectory(archive, m_values);
}

void CPageCall::Load(CArchive& archive) {
    m_reserved = archive.ReadInt32();
    m_callId = archive.ReadString();
    m_shortCallId = archive.ReadString();
    m_serviceCallId = archive.ReadString();
    m_clientId = archive.ReadString();
    m_reference = archive.ReadString();
    m_jobId = archive.ReadString();
    m_servicePassword = archive.ReadString();
    m_priority = archive.ReadUInt16();
    m_groupName = archive.ReadString();
    m_groupType = archive.ReadUInt16();
    m_receiver.Load(archive);
    m_receiverName = m_receiver.GetFullName();
    m_messageText = archive.ReadString();
    m_numericMessage = archive.ReadString();
    m_signCode = archive.ReadString();
    m_signText = archive.ReadString();
    m_signStep = archive.ReadInt32();
    m_state = archive.ReadUInt16();
    m_noticeCode = archive.ReadUInt16();
    m_optionMask = archive.ReadUInt32();
    m_optionValue = archive.ReadUInt32();
    m_optionState = archive.ReadUInt16();
    m_optionText = archive.ReadString();
    m_optionDeadline = ReadDate(archive);
    m_inProcessDeadline = ReadDate(archive);
    m_processorName = archive.ReadString();
    LoadCallResult(archive, m_result);
    m_sendTime = ReadDate(archive);
    m_sendCount = archive.ReadUInt16();
    m_nextActionTime = ReadDate(archive);
    m_callDeadline = ReadDate(archive);
    m_signDeadline = ReadDate(archive);
    m_doneTime = ReadDate(archive);
    m_minSuccess = archive.ReadUInt16();
    m_successSent = archive.ReadUInt16();
    m_successSigned = archive.ReadUInt16();
    m_receiverIndex = archive.ReadUInt16();
    m_groupReceiverIndex = archive.ReadUInt16();
    m_source = archive.ReadString();
    m_signSource = archive.ReadString();
    m_escalationName = archive.ReadString();
    LoadCallTimingArray(archive, m_callTiming);
    m_escalationLevel = archive.ReadInt32();
    m_escalationText = archive.ReadString();
    LoadValDirectory(archive, m_attributes);
    LoadValDirectory(archive, m_values);
    // A call that was on a line when the file was written goes back on the road.
    if (m_state == kCallAbortedOld) {
        m_state = kCallAborted;
    } else if (m_state == kCallOnLine || m_state == kCallOnLine2) {
        // Ready is a state BeginAttempt accepts, so the interrupted attempt can be made again.
        m_state = kCallReady;
    }
}

void CPageCall::ScheduleNow() {
    const COleDateTime now = Now();
    Schedule(now, now);
}

// Covers the states in which a call waits for an attempt. A call in kCallWaiting is not due here;
// BeginAttempt has to make it ready first. With ahead set, calls due within the next 60 seconds
// count too.
bool CPageCall::IsDue(bool ahead) const {
    if (m_state != kCallRetry && m_state != kCallWaitingAfterLineFailure &&
        m_state != kCallWaitingForSign && m_state != kCallReady) {
        return false;
    }
    COleDateTime now = Now();
    if (ahead) {
        now = AddSeconds(now, 60);
    }
    return !(m_nextActionTime > now);
}

// Brings the next attempt forward without Schedule, so the deadlines stay where they were. A call
// on a line or already due is left alone.
void CPageCall::SendNow() {
    if (!IsValidPageCall(this) || IsFinished() || m_state == kCallAbortedOld ||
        m_state == kCallOnLine || m_state == kCallOnLine2 || IsDue()) {
        return;
    }
    const COleDateTime now = Now();
    m_nextActionTime = now;
    NoteChanged();
    if (CCountedObjectPtr<CPageJob> job = FindLiveJob(); IsValidPageJob(job.Get())) {
        // The job keeps a next-action time of its own, which has to follow the call's.
        job->SetNextAction(now);
    }
}

CCountedObjectPtr<CPageJob> CPageCall::FindLiveJob() {
    PageJobServices* services = GetJobServices();
    const std::string jobId = GetJobId();
    if (services == nullptr || jobId.empty()) {
        return {};
    }
    return services->GetJobArray().GetById(jobId);
}

// Tells whether an acknowledgement can still come for this call. GetTimeoutCheckTime and the retry
// handling in ProcessResult both depend on the answer.
bool CPageCall::IsSignPending() const {
    if (IsFinished()) {
        return false;
    }
    if (IsAutoRing()) {
        return true;
    }
    // The current sign step is not empty while steps remain.
    const bool stepLeft = m_signStep < GetSignStepCount();
    // With either setting, a call that was not sent yet counts as pending too, as long as it has
    // steps left.
    if (const EngineSettings settings = GetEngineServices().GetSettings();
        settings.signDelUnsent || settings.signUnsignUnsent) {
        return stepLeft;
    }
    switch (m_state) {
    case kCallWaitingForSign:
    case kCallInProcess:
        return true;
    // During the attempt only remaining steps count; GetStateForResult uses this to choose between
    // sent and waiting for the sign.
    case kCallOnLine:
        return stepLeft;
    default:
        return false;
    }
}

// Moves the call one state forward. A waiting call just becomes ready; one that is ready, in retry
// or waiting for its sign goes on a line, with its send count raised. False means that there is no
// attempt, either because the state allows none or because the check of the target has ended the
// call.
bool CPageCall::BeginAttempt() {
    if (!IsValidPageCall(this)) {
        return false;
    }
    std::uint16_t next = 0;
    switch (m_state) {
    case kCallRetry:
    case kCallWaitingForSign:
    case kCallOnLine:
    case kCallReady:
        if (std::string noSign; IsValidReceiver(&m_receiver) && LookupAttribute("NOSIGN", noSign) &&
                                TextToLong(noSign) != 0 && !m_receiver.m_signSteps.empty()) {
            // No acknowledgement awaited: the call counts as acknowledged
            // once, in the log and for its node, and is sent as planned.
            m_receiver.m_signSteps.clear();
            ++m_signStep;
            CCountedObjectPtr<CPageCall> copy =
                MakeCounted<CPageCall>(CCountedObjectPtr<CPageCall>(this));
            // The constructor gave the copy new ids; Copy puts the original's back, so the log and
            // the node see the same call.
            copy->Copy(*this);
            copy->Done(CCallResult(1, "NOSIGN"), true);
            // Set after Done, which would return at once on a call that is already finished.
            copy->m_state = kCallSigned;
            copy->m_doneTime = Now();
            GetEngineServices().LogCall(*copy, true);
        }
        if (!TargetStillTakesCalls()) {
            return false;
        }
        // The first attempt and the repeats of a delivered call start a new period. A retry of an
        // undelivered call keeps its deadline; otherwise each attempt would push it further out
        // and the retries would not end.
        if (m_sendCount == 0 || m_successSent != 0) {
            // The send time stays; the call deadline counts again from now.
            Schedule(m_sendTime, Now());
        }
        ++m_sendCount;
        next = kCallOnLine;
        break;
    case kCallWaiting:
        next = kCallReady;
        break;
    case kCallWaitingAfterLineFailure:
        next = kCallOnLine2;
        break;
    default:
        return false;
    }
    m_state = next;
    // MergeResult compares with the stored result, so each attempt has to begin with an empty one.
    m_result.Set(0, "");
    return true;
}

// Takes the outcome of an attempt and spreads it: event, new state, log, owner. On a finished call
// it does nothing, so a second result is ignored.
void CPageCall::Done(const CCallResult& result, bool notify) {
    if (!IsValidPageCall(this) || IsFinished()) {
        return;
    }
    CCountedObjectPtr<CPageCall> keep(this); // the owner may drop the call while it hears of it
    if (!IsNoticeCall() && !m_reference.empty()) {
        // Posted before ProcessResult changes the state, because the event carries the options
        // only for a call that is still waiting for its sign or in process. For the same reason
        // m_optionValue is cleared later.
        PostCallDone(result);
    }
    // Must be read before ProcessResult; the node needs to know whether this result takes the call
    // out of process.
    const bool wasInProcess = m_state == kCallInProcess;
    const CCallResult ending = ProcessResult(result, notify);
    GetEngineServices().InsertCallLogState(*this);
    m_optionValue = 0;
    if (notify && !IsNoticeCall()) {
        // Passes on the result that ProcessResult settled on, which may be 14 or 16 in place of
        // the one received.
        NotifyOwner(ending, wasInProcess);
    }
}

// Builds the notification, such as [CallDone("J1.C7","client",0)], and an XML form with details
// added. If no XML is built or it does not load, the event goes out without these additions.
void CPageCall::PostCallDone(const CCallResult& result) {
    PageEngineServices& services = GetEngineServices();
    const std::string notification =
        std::string("[CallDone(\"") + QuoteNotificationText(GetJobCallId()) + "\",\"" +
        QuoteNotificationText(m_clientId) + "\"," + std::to_string(result.GetCode()) + ")]";
    std::string xml = services.BuildXmlNotificationForListeners(notification);
    if (CXmlDocument document; !xml.empty() && document.LoadXml(xml)) {
        if (const std::string receiver = GetReceiverFullName(); !receiver.empty()) {
            (void)document.SetElementText("Receiver", receiver);
        }
        if ((m_state == kCallWaitingForSign || m_state == kCallInProcess) && m_optionValue != 0) {
            (void)document.SetElementInt("Options", static_cast<std::int32_t>(m_optionValue));
        }
        // The job's last call: the job speaks for the whole target.
        if (CCountedObjectPtr<CPageJob> job = FindLiveJob();
            IsValidPageJob(job.Get()) &&
            (job->m_state == kJobFinished || job->m_state == kJobRemoved)) {
            (void)document.SetElementText("Receiver", job->m_target);
            (void)document.SetElementText("Final", "1");
            (void)document.SetElementText("CallSubId", "");
        }
        xml = document.GetXml();
    }
    services.PostEvent(notification, xml);
}

// The owning node comes first and passes the result up its tree. Only if no valid node is found
// does the job get it directly, so it is not handled twice.
void CPageCall::NotifyOwner(const CCallResult& result, bool wasInProcess) {
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        return;
    }
    if (!m_reference.empty()) {
        if (CCountedObjectPtr<CPageProcessingInfo> node =
                services->GetProcessingInfoArray().GetById(m_reference);
            IsValidProcessingInfo(node.Get())) {
            node->OnCallDone(wasInProcess, true, this, result);
            return;
        }
    }
    if (CCountedObjectPtr<CPageJob> job = FindLiveJob(); IsValidPageJob(job.Get())) {
        job->HandleResult(result);
    }
}

// Sets the result and the matching state directly, without merging, retrying, logging or telling
// the owner as Done does.
void CPageCall::SetResult(const CCallResult& result) {
    m_result = result;
    m_doneTime = Now();
    m_state = GetStateForResult(result);
}

std::uint16_t CPageCall::GetStateForResult(const CCallResult& result) const {
    switch (result.GetCode()) {
    case 0:
        if (m_state == kCallOnLine) {
            return IsSignPending() ? kCallWaitingForSign : kCallSent;
        }
        // A late success does not undo a state that already waits for or holds an acknowledgement.
        if (m_state != kCallWaitingForSign && m_state != kCallSigned && m_state != kCallRejected) {
            return kCallOk;
        }
        return m_state;
    case 1:
        return kCallSigned;
    case 50:
        return kCallRejected;
    case 60:
        return IsSpecialSource(7) ? kCallProcessDone : kCallSent;
    default:
        return EndingState(result.GetCode());
    }
}

// Chooses the next state from the result: another attempt, the wait for the next sign step, or an
// end. It may replace the result by calling itself with 14 or 16, and returns the one that finally
// applied. Without notify nothing is repeated.
CCallResult CPageCall::ProcessResult(const CCallResult& result, bool notify) {
    GetEngineServices().CountCallResult(result.GetClass() >= 4);
    MergeResult(result);
    std::int32_t code = result.GetCode();
    bool retry = result.GetRetry();
    const COleDateTime now = Now();
    // A delivered call that awaits its acknowledgement is repeated until the
    // sign deadline, whatever made the repeated attempt fail.
    if (result.GetClass() > 1 && code != 16 && code != 44 && code != 103 && code != 104 && notify &&
        !retry && m_successSent != 0 && IsSignPending()) {
        if (now > m_signDeadline) {
            return ProcessResult(CCallResult(16, ""), true);
        }
        // Repeats of a delivered call run until the sign deadline; with the old call deadline they
        // could end early with 14.
        m_callDeadline = m_signDeadline;
        retry = true;
    }
    if (retry && notify) {
        const COleDateTime nextAttempt = AddSeconds(now, GetTiming(1));
        // Every failed attempt is entered in the log.
        LogCopyInState(kCallFailed);
        GetEngineServices().InsertCallLogState(*this);
        // An attempt that would start at or after the deadline is not planned: at 10:00 with an
        // interval of 120 seconds and a deadline of 10:01 the call ends with 14. The test for 14
        // stops that nested call from nesting again.
        if (!(nextAttempt < m_callDeadline) && code != 14) {
            return ProcessResult(CCallResult(14, ""), true);
        }
        m_nextActionTime = nextAttempt;
        // A call that was delivered before goes back to waiting for its sign, so its
        // acknowledgement is still accepted as pending.
        m_state = m_successSent != 0 && IsSignPending() ? kCallWaitingForSign : kCallRetry;
        return result;
    }
    m_doneTime = now;
    switch (code) {
    case 0:
    case 1:
    case 50:
    case 60: {
        if (IsNoticeCall()) {
            m_state = kCallSent;
            break;
        }
        // An acknowledgement proves a delivery, so it counts as one if none was counted yet.
        if (code == 0 || m_successSent == 0) {
            ++m_successSent;
        }
        const int steps = GetSignStepCount();
        // All steps are answered. With two steps, an answer at m_signStep 1 leads to the wait
        // below, and at 2 it ends the call.
        if (steps > 0 && m_signStep >= steps) {
            ++m_successSigned;
            m_state = code == 50 ? kCallRejected
                      : code == 60
                          ? (m_optionMask != 0 ? kCallProcessDoneOptions : kCallProcessDone)
                          : kCallSigned;
            break;
        }
        if (steps > 0) {
            // The delivery or the acknowledgement of a step, before the next.
            LogCopyInState(code == 0 ? kCallSent : kCallSigned);
            GetEngineServices().InsertCallLogState(*this);
            m_nextActionTime = AddSeconds(now, GetTiming(3));
            // An acknowledged step opens a new sign period for the following one; a mere delivery
            // keeps the running deadline.
            if (code == 1) {
                m_signDeadline = AddSeconds(m_nextActionTime, GetTiming(2));
            }
            m_state = kCallWaitingForSign;
            break;
        }
        m_state = m_groupType == 0xFFFF ? kCallOk : kCallSent;
        break;
    }
    default:
        m_state = EndingState(code);
        break;
    }
    if (code == 16 && m_source == "Chronvale") {
        GetEngineServices().HandleTimeCmdResponse(*this); // the wait for the answer ended
    }
    return result;
}

// Checks the receiver again just before sending. False means that the call has been ended here
// with 44 or 61. Where there is nothing to check against, the answer is true; a log-out notice
// also passes, as its receiver may well be inactive.
bool CPageCall::TargetStillTakesCalls() {
    PageJobServices* services = GetJobServices();
    if (services == nullptr || !IsValidReceiver(&m_receiver) || IsSpecialSource(6)) {
        return true;
    }
    // The receiver may have logged out or lost its condition since the call
    // was queued: the live target decides, not the call's copy.
    CCountedObjectPtr<CCallTarget> target(services->GetTargetList().FindByName(
        m_receiver.GetFullName(), CTargetList::kByFullNameOrId));
    if (!IsValidCallTarget(target.Get())) {
        return true;
    }
    if (!target->m_active) {
        Done(CCallResult(44, ""), true);
        return false;
    }
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    // The script variables live in the shared store, so the lock is held from setting them until
    // the condition has been evaluated; otherwise another call's values could get in between.
    ScopedLock lock(store.GetEvaluationLock());
    SetScriptVariables(store);
    if (!target->CheckCondition()) {
        Done(CCallResult(61, ""), true);
        return false;
    }
    return true;
}

// Decides before dispatch whether the call may go out: 0 lets it pass, 2 means that it was put
// off, and 1 and 3 that it was ended, or was invalid to begin with. It tests the call's own copy
// of the receiver.
int CPageCall::CheckTarget() {
    if (!IsValidPageCall(this)) {
        return 1;
    }
    if (std::string noDispatch;
        LookupAttribute("NODISPATCH", noDispatch) && TextToLong(noDispatch) != 0) {
        // A NODISPATCH attribute that is not zero skips every check below, the condition included.
        return 0;
    }
    const bool logOut = IsSpecialSource(6);
    if (!IsValidReceiver(&m_receiver) || (!m_receiver.m_active && !logOut)) {
        Done(CCallResult(44, ""), true);
        return 1;
    }
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        // The inner block releases the evaluation lock before the group is looked up and asked
        // about delivery.
        ScopedLock lock(store.GetEvaluationLock());
        SetScriptVariables(store);
        if (!logOut && !m_receiver.CheckCondition()) {
            Done(CCallResult(61, ""), true);
            return 1;
        }
    }
    const CGroup* group = nullptr;
    if (PageJobServices* services = GetJobServices(); services != nullptr && !m_groupName.empty()) {
        if (const CCallTarget* target = services->FindTarget(false, m_groupName);
            IsValidCallTarget(target) && target->IsGroup()) {
            group = static_cast<const CGroup*>(target);
        }
    }
    COleDateTime output;
    switch (const int answer = m_receiver.RequestDelayedDelivery(group, &m_values, &m_attributes,
                                                                 m_sendTime, output)) {
    case 1:
        Done(CCallResult(31, ""), true);
        return 1;
    case 2:
        // Both times move to the time the receiver gave, so the deadlines shift along and the
        // delay does not use up the retry period.
        Schedule(output, output);
        if (PageJobServices* services = GetJobServices(); services != nullptr) {
            services->CompleteCallCopy(*this, CCallResult(32, ""));
        }
        return 2;
    case 3:
        Done(CCallResult(54, ""), true);
        return 3;
    default:
        return answer;
    }
}

// Plans another try after a line failure: 30 seconds later for code 0, 600 for others. The state
// leads BeginAttempt to kCallOnLine2, without raising the send count.
void CPageCall::ScheduleRetry(const CCallResult& result) {
    if (!IsValidPageCall(this) || IsFinished()) {
        return;
    }
    const COleDateTime next = AddSeconds(Now(), result.GetCode() == 0 ? 30 : 600);
    // With five minutes left, a wait of 600 seconds misses the deadline and the call ends with 15.
    // A result that is already 15 is still planned again.
    if (!(next < m_callDeadline) && result.GetCode() != 15) {
        Done(CCallResult(15, ""), true);
        return;
    }
    MergeResult(result);
    m_nextActionTime = next;
    m_state = kCallWaitingAfterLineFailure;
}
