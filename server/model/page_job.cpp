/*
 * Drives one message from acceptance to removal as a state machine: DoAction picks a step by
 * m_state, and the steps and HandleResult move the state on and set m_nextActionTime, which
 * NeedsAction and GetActionSecond read. Prepare resolves the target and has BuildTree create nodes
 * in the shared processing info array; the job keeps just the root's id and looks the node up
 * again when it needs it. Results come back through HandleResult, which leaves a running job open
 * while its root is live and not done. FillCall and LogResultCall turn the job's data into call
 * records.
 */
#include "server/model/page_job.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/regexp.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/web_text.h"
#include "platform/archive.h"
#include "server/model/group.h"
#include "server/model/job_array.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/processing_info.h"
#include "server/model/provider_registry.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/model/value_storage.h"

IMPLEMENT_CREATABLE_CLASS(CPageJob, CCountedObject)

namespace {

constexpr const char* kAdHocTargetId = "*S*";

COleDateTime Now() {
    return COleDateTime::GetCurrentTime();
}

// The minutes must not be negative, because the product is cast to an unsigned number of seconds.
// The callers here pass 1 or 2, which gives 60 or 120 seconds.
COleDateTime MinutesFromNow(int minutes) {
    return Now() + SecondsToDateTimeSpan(static_cast<std::uint32_t>(minutes * 60));
}

// Whole seconds of a date, for comparisons "to the second".
long long WholeSeconds(const COleDateTime& time) {
    // Dates are held in days, so a whole second is rarely exact in binary. The small addend lifts
    // 41.9999999 to 42 before the floor, while 41.5 still falls to 41.
    return std::llround(std::floor(time.ToLinearDays() * 86400.0 + 1e-6));
}

// Throws instead of returning null, so the actions can use the lists without a check. GetRootNode
// and SetScriptVariables ask GetJobServices themselves and cope with null.
PageJobServices& Services() {
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        throw std::logic_error("CPageJob: no engine holds the job's lists");
    }
    return *services;
}

bool IsLiveNode(const CCountedObjectPtr<CPageProcessingInfo>& node) {
    return IsValidProcessingInfo(node.Get());
}

} // namespace

bool IsPlainJobValueName(const std::string& name) {
    // The casts to unsigned char matter: the character tests are undefined for negative values,
    // which bytes above 127 have where char is signed.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
            return false;
        }
    }
    // "DB1" and the like name database connection strings.
    if (name.size() > 2 && std::toupper(static_cast<unsigned char>(name[0])) == 'D' &&
        std::toupper(static_cast<unsigned char>(name[1])) == 'B') {
        // Stays true while the rest of the name is digits. "DB12" and "db7" are refused, "DB1a" is
        // accepted, and plain "DB" does not get here because of the size test.
        bool digits = true;
        for (std::size_t i = 2; i < name.size(); ++i) {
            digits = digits && std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        }
        if (digits) {
            return false;
        }
    }
    return true;
}

bool IsValidPageJob(const CPageJob* job) {
    return IsValidObject(job, RUNTIME_CLASS(CPageJob)) && !job->IsDestroyed();
}

// m_nextActionTime is copied from m_createdTime, which relies on m_createdTime being declared
// first in the class. With both set to now, a new job is due at once.
CPageJob::CPageJob()
    : m_jobId(CreateGuidString(GuidForm::Plain)), m_createdTime(Now()),
      m_nextActionTime(m_createdTime) {}

// The job id and the root id are copied too, so the copy refers to the same calls and the same
// tree as its source; no nodes are duplicated.
void CPageJob::Copy(const CPageJob& other) {
    if (&other == this) {
        return;
    }
    m_jobId = other.m_jobId;
    m_createdTime = other.m_createdTime;
    m_state = other.m_state;
    m_escalationLevel = other.m_escalationLevel;
    m_nextActionTime = other.m_nextActionTime;
    m_clientId = other.m_clientId;
    m_source = other.m_source;
    m_automatic = other.m_automatic;
    m_priority = other.m_priority;
    m_sendTime = other.m_sendTime;
    m_doneTime = other.m_doneTime;
    m_result = other.m_result;
    m_target = other.m_target;
    m_messageText = other.m_messageText;
    m_numericMessage = other.m_numericMessage;
    m_attributes.Copy(other.m_attributes);
    m_values.Copy(other.m_values);
    m_rootNodeId = other.m_rootNodeId;
}

// The result is empty when there are no services, the id finds no node or the node is no longer
// valid, so callers need a single test with IsLiveNode.
CCountedObjectPtr<CPageProcessingInfo> CPageJob::GetRootNode() const {
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        return {};
    }
    CCountedObjectPtr<CPageProcessingInfo> root =
        services->GetProcessingInfoArray().GetById(m_rootNodeId);
    return IsLiveNode(root) ? root : CCountedObjectPtr<CPageProcessingInfo>();
}

// Scheduling ------------------------------------------------------------

bool CPageJob::NeedsAction() {
    // The clock does not make these two states due. A waiting job moves on through Dispatch or
    // through a result given to HandleResult.
    if (m_state == kJobWaiting || m_state == kJobRemoved) {
        return false;
    }
    // A zero date stands for "nothing scheduled". Without this test it would count as long past
    // and make the job due at once.
    if (m_nextActionTime.GetValue() == 0.0) {
        return false;
    }
    // Fractions are dropped on both sides: an action set for 12:00:05.7 is already due at
    // 12:00:05.0.
    if (WholeSeconds(m_nextActionTime) <= WholeSeconds(Now())) {
        return true;
    }
    // Without a live tree there is nothing left to wait for, so the job is due before its time and
    // its action can bring it to an end.
    return !IsLiveNode(GetRootNode());
}

long long CPageJob::WholeSecondOf(const COleDateTime& time) {
    return WholeSeconds(time);
}

// Has to be kept in step with NeedsAction, since a caller comparing this second with the current
// one must come to the same answer. On false, second is left untouched.
bool CPageJob::GetActionSecond(long long& second) {
    // NeedsAction's rules, each with the time from which it holds.
    if (m_state == kJobWaiting || m_state == kJobRemoved || m_nextActionTime.GetValue() == 0.0) {
        return false;
    }
    second = IsLiveNode(GetRootNode()) ? WholeSeconds(m_nextActionTime)
                                       : std::numeric_limits<long long>::min();
    return true;
}

// One call can run more than one action: Prepare calls DoAction again when the send time has come,
// so a new job may be in kJobProcessing on return. Waiting and removed jobs, like unknown state
// values, end in the default branch without effect.
bool CPageJob::DoAction() {
    if (!IsValidPageJob(this)) {
        return false;
    }
    switch (m_state) {
    case kJobNew:
        Prepare();
        return true;
    case kJobStart:
        Dispatch();
        return true;
    case kJobProcessing:
    case kJobInProcess:
        Process();
        return true;
    case kJobFinishing:
        Finish();
        return false;
    case kJobFinished:
        Remove();
        return false;
    default:
        return false;
    }
}

// An earlier time pulls the send time along, a later one does not. With m_sendTime at 10:00, a
// call with 09:30 sets both to 09:30; a call with 10:30 moves the action time alone, and the root
// is given 10:00.
void CPageJob::SetNextAction(const COleDateTime& when) {
    m_nextActionTime = when;
    if (m_sendTime > when) {
        m_sendTime = when;
    }
    if (CCountedObjectPtr<CPageProcessingInfo> root = GetRootNode(); IsLiveNode(root)) {
        root->SetEarliestTime(m_sendTime);
    }
}

namespace {

// Walks the members depth first and stops at the first receiver that needs a line. The path holds
// just the groups currently open, so a group is skipped when it is its own ancestor, while one
// reached through two separate branches is looked at twice.
bool TargetNeedsLine(PageJobServices& services, const CCallTarget& target,
                     std::vector<const CCallTarget*>& path) {
    if (!target.IsGroup()) {
        const auto& receiver = static_cast<const CReceiver&>(target);
        CServiceProviderInfoArray& providers = GetEngineServices().GetProviders();
        // The registry's mask answers first. If it is 0, a provider is created and asked itself,
        // and a type for which none can be created counts as needing a line.
        if (providers.GetLineKindMask(receiver.m_providerType) != 0) {
            return true;
        }
        const auto provider = providers.Create(receiver.m_providerType);
        return !provider || provider->GetLineKindMask() != 0;
    }
    if (std::find(path.begin(), path.end(), &target) != path.end()) {
        return false; // a cycle adds no member
    }
    path.push_back(&target);
    for (const std::string& name : static_cast<const CGroup&>(target).m_members) {
        CCallTarget* member =
            services.GetTargetList().FindByName(name, CTargetList::kByFullNameOrId);
        // The path is not popped on this way out: the true result passes straight up through all
        // open levels, and NeedsLine then drops the list.
        if (IsValidCallTarget(member) && TargetNeedsLine(services, *member, path)) {
            return true;
        }
    }
    path.pop_back();
    return false;
}

} // namespace

bool CPageJob::NeedsLine() {
    PageJobServices& services = Services();
    CReceiver spec;
    // The same order as in Prepare: ParseTargetSpec is tried first, then the lookup by name. The
    // two must agree, or the answer would be about another target than the one used. The spec has
    // to outlive the walk, because target may point to it.
    CCallTarget* target = services.ParseTargetSpec(m_target, spec)
                              ? &spec
                              : services.FindTarget(m_automatic, m_target);
    if (!IsValidCallTarget(target)) {
        return m_state != kJobNew; // a new job with an unknown target only ends itself
    }
    std::vector<const CCallTarget*> path;
    return TargetNeedsLine(services, *target, path);
}

// The actions -------------------------------------------------------------

void CPageJob::Prepare() {
    // Prefixes have to go before the digits are collected, or their digits would be taken as well:
    // "[PRIO:5]Pump 12" gives "12" in this order and would give "5 12" in the other. A numeric
    // message that is already set is kept.
    ParseMessagePrefixes();
    if (m_numericMessage.empty()) {
        DeriveNumericMessage();
    }
    PageJobServices& services = Services();
    // Declared outside the branch because target may point to it until the end of the method.
    CReceiver specReceiver;
    CCallTarget* target = nullptr;
    if (services.ParseTargetSpec(m_target, specReceiver)) {
        target = &specReceiver;
    } else {
        target = services.FindTarget(m_automatic, m_target);
    }
    if (!IsValidCallTarget(target)) {
        HandleResult(CCallResult(40, FormatText("Target name=%s", m_target.c_str())));
        return;
    }
    CCountedObjectPtr<CPageProcessingInfo> root = BuildTree(*target, std::string());
    if (IsLiveNode(root)) {
        m_rootNodeId = root->m_nodeId;
    }
    // BuildTree can end the job itself, through HandleResult, when a message limit is hit. Going
    // on would put the finished job back into kJobStart.
    if (m_state == kJobFinished || m_state == kJobRemoved) {
        return;
    }
    m_nextActionTime = m_sendTime;
    m_state = kJobStart;
    // Both values are copied before DoAction runs the job on, so the log entry below does not read
    // the target again.
    const std::int32_t combineDelay = target->m_combineDelay;
    const std::int32_t combineLength = target->m_combineLength;
    // If the send time has already come, the calls start within this action; otherwise the job
    // stays in kJobStart until it is due.
    if (NeedsAction()) {
        DoAction();
    }
    // With a combine delay the send time is logged as a result of its own, with code 32 for a
    // combine length of -1 and code 59 for other lengths. No node is passed, so FillCall takes
    // priority and group text from the job.
    if (combineDelay > 0) {
        LogResultCall(nullptr, CCallResult(combineLength == -1 ? 32 : 59,
                                           FormatLocaleDateTime(m_sendTime, kDatePartDateTime)));
    }
}

void CPageJob::Dispatch() {
    // A call found for the job is ended with code 2 before the real calls start, and the job takes
    // over its send time. The counted pointer keeps the call readable after EndCall.
    if (CCountedObjectPtr<CPageCall> placeholder = FindFirstCall();
        IsValidPageCall(placeholder.Get())) {
        Services().EndCall(*placeholder, CCallResult(2, ""), false);
        m_sendTime = placeholder->m_sendTime;
    }
    CCountedObjectPtr<CPageProcessingInfo> root = GetRootNode();
    if (!IsLiveNode(root)) {
        // Recorded, so the job does not vanish from the lists unexplained.
        const CCallResult result(4, "CPageJob::Dispatch: No processing tree.");
        m_result = result;
        m_doneTime = Now();
        LogResultCall(nullptr, result);
        m_state = kJobFinished;
        m_nextActionTime = MinutesFromNow(2);
        return;
    }
    // Has to be set before StartCall: a result that reaches HandleResult while the state is still
    // kJobStart would delete the tree and finish the job. In kJobWaiting the tree is kept.
    m_state = kJobWaiting;
    root->StartCall(m_startFlag);
    // If the root is done already, the state is left alone, so that an end recorded by
    // HandleResult during StartCall is not overwritten.
    if (!root->m_done) {
        m_state = kJobProcessing;
        m_nextActionTime = MinutesFromNow(1);
    }
}

void CPageJob::Process() {
    // The job waits for its own calls only: other jobs' calls do not keep it.
    if (Services().HasOpenCallOfJob(m_jobId)) {
        m_nextActionTime = MinutesFromNow(1);
        return;
    }
    const CCallResult result(4, "CPageJob::Process: No more calls.");
    if (CCountedObjectPtr<CPageProcessingInfo> root = GetRootNode(); IsLiveNode(root)) {
        root->AbortCalls(nullptr);
    } else if (m_state != kJobFinished && m_state != kJobRemoved) {
        // The tree vanished: without a group node the end would go unlogged.
        m_result = result;
        m_doneTime = Now();
        LogResultCall(nullptr, result);
    }
    // Does not log a vanished tree a second time: HandleResult logs a job in a processing state
    // only if its root is a live group node.
    HandleResult(result);
    m_nextActionTime = MinutesFromNow(1);
}

// Second half of the end of a job that HandleResult put into kJobFinishing. It is reached when
// that state's time is over, and the job then stays on as finished for two more minutes.
void CPageJob::Finish() {
    m_state = kJobFinished;
    m_nextActionTime = MinutesFromNow(2);
}

void CPageJob::Remove() {
    try {
        // An open call is ended before the job leaves the array, so it does not outlive its job.
        // If this throws, the state is still kJobFinished and the action time still past, so the
        // job is due again and the removal is repeated.
        if (CCountedObjectPtr<CPageCall> call = FindFirstCall();
            IsValidPageCall(call.Get()) && !call->IsFinished()) {
            Services().EndCall(*call, CCallResult(2, ""), false);
        }
        // Set before the deletion, so that whoever still holds a pointer to the job sees it as
        // removed and HandleResult ignores late results.
        m_state = kJobRemoved;
        Services().GetJobArray().DeleteById(m_jobId);
    } catch (...) {
        // Guarded: the job stays as far as it got.
        TraceCaughtException("CPageJob::Remove", "the job stays as far as it got");
    }
}

CCountedObjectPtr<CPageCall> CPageJob::FindFirstCall() {
    return Services().FindCall(m_jobId, 6, 0, true);
}

// Results -----------------------------------------------------------------

void CPageJob::HandleResult(const CCallResult& result) {
    // The first final result stands. Later ones for an ended job are dropped, so m_result,
    // m_doneTime and the log entry are not replaced.
    if (m_state == kJobFinished || m_state == kJobRemoved) {
        return;
    }
    CCountedObjectPtr<CPageProcessingInfo> root = GetRootNode();
    // A result that arrives before the calls were started ends the job at once, whether or not the
    // root is done, and the tree is deleted because it will not be used.
    if (m_state == kJobStart) {
        if (IsLiveNode(root)) {
            root->DeleteTree();
        }
        m_result = result;
        m_doneTime = Now();
        // The counted pointer keeps the node object in memory after DeleteTree. If it is empty or
        // no longer valid, FillCall falls back to the job's own priority and target.
        LogResultCall(root.Get(), result);
        m_state = kJobFinished;
        m_nextActionTime = MinutesFromNow(2);
        return;
    }
    // Has to come before the test for an open root below, since code 56 changes the state even
    // while calls are still running. DoAction treats both states alike.
    if (m_state == kJobProcessing && result.GetCode() == 56) {
        m_state = kJobInProcess;
    }
    if (IsLiveNode(root) && !root->m_done) {
        return; // an intermediate result of one of the tree's calls
    }
    m_result = result;
    m_doneTime = Now();
    bool logged = false;
    // New and waiting jobs are logged here without a node. The flag keeps the group branch at the
    // end from logging the same result twice.
    if (m_state == kJobNew || m_state == kJobWaiting) {
        LogResultCall(nullptr, result);
        logged = true;
    }
    // Code 102 must get past this branch: Gone sends it for a job that is already finishing, and
    // it then moves on to kJobFinished. Another code would put a job with such a root into
    // kJobFinishing again and restart its two minutes.
    if (result.GetCode() != 102 && IsLiveNode(root) && root->HasTargetFlag100()) {
        m_state = kJobFinishing;
        m_nextActionTime = MinutesFromNow(2);
        return;
    }
    m_state = kJobFinished;
    m_nextActionTime = MinutesFromNow(2);
    if (!logged && IsLiveNode(root) && root->IsGroupNode()) {
        LogResultCall(root.Get(), result); // a group's overall result as a call of its own
    }
}

// Commands ----------------------------------------------------------------

void CPageJob::Delete(std::vector<std::string>* abortedCalls) {
    try {
        // If aborting has already ended the job, the code 2 below is ignored by HandleResult. A
        // job without a tree, such as a new one, skips the abort and is ended by that code alone.
        if (CCountedObjectPtr<CPageProcessingInfo> root = GetRootNode(); IsLiveNode(root)) {
            root->AbortCalls(abortedCalls);
        }
        HandleResult(CCallResult(2, ""));
    } catch (...) {
        TraceCaughtException("CPageJob::Delete", "the job's calls stay");
    }
}

void CPageJob::Gone(std::vector<std::string>* goneCalls) {
    try {
        // A job in kJobFinishing gets 102, which HandleResult needs to let it finish; other states
        // get 100. If GoneCalls returns false, the job's own state and result stay as they are.
        const std::int32_t code = m_state == kJobFinishing ? 102 : 100;
        if (CCountedObjectPtr<CPageProcessingInfo> root = GetRootNode();
            IsLiveNode(root) && !root->GoneCalls(code, goneCalls)) {
            return;
        }
        HandleResult(CCallResult(code, ""));
    } catch (...) {
        TraceCaughtException("CPageJob::Gone", "the job's calls stay");
    }
}

void CPageJob::OptionDone(std::uint16_t optionValue, std::uint16_t optionState,
                          const std::string& text, std::vector<std::string>* calls) {
    try {
        if (CCountedObjectPtr<CPageProcessingInfo> root = GetRootNode(); IsLiveNode(root)) {
            root->OptionDoneCalls(optionValue, optionState, text, calls);
        }
        // The state number goes in front of the text: state 3 with the text "done" gives "3:
        // done". While the root is still open, HandleResult treats this as an intermediate result.
        HandleResult(CCallResult(101, FormatText("%d: %s", optionState, text.c_str())));
    } catch (...) {
        TraceCaughtException("CPageJob::OptionDone", "the job's calls stay");
    }
}

// Message preparation -----------------------------------------------------

void CPageJob::ParseMessagePrefixes() {
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    // Held from publishing the job's values until the last prefix is expanded. Otherwise another
    // holder of this lock could put its own values into the shared store in between, and the
    // prefixes would be expanded with those.
    ScopedLock lock(store.GetEvaluationLock());
    for (const auto& [name, value] : m_values) {
        if (IsPlainJobValueName(name)) {
            store.SetValue(name, value);
        }
    }
    // The ".+" asks for text after the bracket, so a message that is nothing but "[PRIO:5]" is
    // left whole and the loop does not empty the text. The key must be capital letters.
    CRegExp prefix("^\\[([A-Z]+):([^]]+)\\].+$");
    // The first group takes as much as it can, so the split is at the last "=": "a=b=c" gives the
    // name "a=b" and the value "c".
    CRegExp assignment("^(.*)=(.*)$");
    while (prefix.Match(m_messageText)) {
        const std::string key = prefix.GetSubMatch(1);
        std::string value = prefix.GetSubMatch(2);
        store.ExpandOutsideText(value, false, 1);
        // "[VALUES:a=1; b=2;$X=3;note]Text" sets a to 1 and b to 2. The name starting with "$" and
        // the piece without "=" are skipped. With another key the whole value becomes an
        // attribute.
        if (key == "VALUES") {
            std::vector<std::string> pieces;
            SplitText(value, pieces, ';');
            for (std::string& piece : pieces) {
                TrimText(piece);
                if (!assignment.Match(piece)) {
                    continue;
                }
                const std::string name = assignment.GetSubMatch(1);
                if (!name.empty() && name[0] != '$') {
                    // Goes to m_values alone and not to the store, so it is not published for
                    // expanding a prefix further on in the same message.
                    m_values.SetAt(name, assignment.GetSubMatch(2));
                }
            }
        } else {
            m_attributes.SetAt(key, value);
        }
        // The pattern allows no "]" inside key or value, so the first one found closes this
        // prefix. The text gets shorter with each pass, which ends the loop.
        m_messageText.erase(0, m_messageText.find(']') + 1);
    }
}

// Collects the runs of digits with one blank between them: "Tank 12, level 7" gives "12 7". The
// blank is written just before a following digit, so none stands at either end. Digits are
// appended to what is there, hence the test for an empty value in Prepare.
void CPageJob::DeriveNumericMessage() {
    bool afterOther = false;
    for (char c : m_messageText) {
        if (c >= '0' && c <= '9') {
            if (afterOther && !m_numericMessage.empty()) {
                m_numericMessage += ' ';
            }
            m_numericMessage += c;
            afterOther = false;
        } else {
            afterOther = true;
        }
    }
}

void CPageJob::SetScriptVariables(CDataValueStorage& store) {
    CReceiver* receiver = nullptr;
    if (PageJobServices* services = GetJobServices(); services != nullptr) {
        CCallTarget* target =
            services->GetTargetList().FindByName(m_target, CTargetList::kByFullNameOrId);
        // If the list does not know the target as a receiver, receiver stays null: $SIGNCODE is
        // then empty and $GROUP holds m_target. $RECEIVER holds m_target in both cases.
        if (IsValidReceiver(dynamic_cast<CReceiver*>(target))) {
            receiver = static_cast<CReceiver*>(target);
        }
    }
    store.SetVariable("$CALLID", m_jobId);
    store.SetVariable("$CALLCID", m_clientId);
    store.SetVariable("$SIGNCODE", receiver != nullptr ? receiver->m_signSteps : std::string());
    store.SetVariable("$TRIGGER", m_source);
    store.SetVariable("$SOURCE", m_source);
    store.SetVariable("$GROUP", receiver != nullptr ? std::string() : m_target);
    store.SetVariable("$RECEIVER", m_target);
    store.SetVariable("$MESSAGE", m_messageText);
    store.SetVariableInt("$PRIORITY", m_priority);
    store.SetVariableInt("$ESCALATIONLEVEL", m_escalationLevel);
    // Cannot replace the variables set above, because a plain name does not start with "$".
    for (const auto& [name, value] : m_values) {
        if (IsPlainJobValueName(name)) {
            store.SetVariable(name, value);
        }
    }
}

// The tree and the job's calls ------------------------------------------

CCountedObjectPtr<CPageProcessingInfo> CPageJob::BuildTree(CCallTarget& target,
                                                           const std::string& parentId) {
    std::vector<std::string> groupPath;
    return BuildTree(target, parentId, groupPath);
}

// Creates the node for the target and, for a group, calls itself for the members. A node is
// returned even when a message limit ended the job on the way, so the caller has to look at the
// job's state before using the tree.
CCountedObjectPtr<CPageProcessingInfo> CPageJob::BuildTree(CCallTarget& target,
                                                           const std::string& parentId,
                                                           std::vector<std::string>& groupPath) {
    PageJobServices& services = Services();
    auto* group = target.IsGroup() ? dynamic_cast<CGroup*>(&target) : nullptr;
    std::int32_t type = CPageProcessingInfo::kSingle;
    if (group != nullptr) {
        type = group->HasGroupType() ? CPageProcessingInfo::kSequential
                                     : CPageProcessingInfo::kParallel;
    }
    CCountedObjectPtr<CPageProcessingInfo> node =
        services.GetProcessingInfoArray().CreateNode(m_jobId, parentId, type);
    node->m_targetId = target.GetId();
    if (node->m_targetId == kAdHocTargetId) {
        // The node gets a receiver of its own, parsed again from m_target, because the one passed
        // in as target is a local of Prepare and does not outlive it.
        CReceiver spec;
        if (services.ParseTargetSpec(m_target, spec)) {
            node->m_adHocReceiver.Copy(spec);
        }
    }
    node->m_earliestTime = m_sendTime;

    const PageJobServices::TreePriorities settings = services.GetTreePriorities();
    std::int32_t priority = m_priority;
    // The first value that is not 0 wins: the job's, the node's, the target's, the setting for
    // group or receiver, then the one for automatic or manual jobs. With 0 in the job and the node
    // and 3 in the target, the node gets 3.
    if (priority == 0) {
        priority = node->GetPriority();
    }
    if (priority == 0) {
        priority = target.m_priority;
    }
    if (priority == 0) {
        priority = group != nullptr ? settings.group : settings.receiver;
    }
    if (priority == 0) {
        priority = m_automatic ? settings.automatic : settings.manual;
    }
    node->m_priority = priority;
    if (group == nullptr) {
        return node;
    }

    // Cleared for groups, so Dispatch passes true to StartCall for a new job just when its target
    // is a single receiver.
    m_startFlag = false;
    // Done before the members are expanded, and again for nested groups with their own priority
    // and name. On a hit the node is returned without children.
    if (const int kind =
            services.CheckMessageLimits(node->GetPriority(), target.GetFullName(), m_messageText);
        kind != 0) {
        HandleResult(CCallResult(31, services.GetLimitKindText(kind)));
        return node;
    }

    const bool parallel = group->m_groupType == 0;
    const std::int32_t mask = parallel ? 3 : CPageProcessingInfo::kOwnsSequentialTiming;
    const std::int32_t ownerBit = parallel ? CPageProcessingInfo::kOwnsParallelTiming
                                           : CPageProcessingInfo::kOwnsSequentialTiming;
    // A group takes on its call timing if it has one and no owner is found for the mask, so a
    // nested group does not set up a second timing beside an existing one. The owner bit set here
    // is what marks this node as the owner.
    if (!IsValidProcessingInfo(node->FindTimingOwner(mask).Get()) && !group->m_callTiming.empty()) {
        node->m_escalationName = group->GetFullName();
        node->m_callTimings = group->m_callTiming;
        node->m_timingOwnerFlags |= ownerBit;
    }

    // Members that are groups already on the path to the root would repeat
    // the tree without end: they are left out.
    groupPath.push_back(group->GetId());
    CTargetList& targets = services.GetTargetList();
    // Loops over a copy of the names, so a change to the group's member list during the recursion
    // or the delivery request cannot break the iteration.
    for (const std::string& name : std::vector<std::string>(group->m_members)) {
        CCallTarget* member = targets.FindByName(name, CTargetList::kByFullNameOrId);
        if (!IsValidCallTarget(member)) {
            continue;
        }
        // Just the groups still open count. If A holds B and C and both hold D, D is built twice;
        // if C also holds A, that member is dropped.
        if (member->IsGroup() &&
            std::find(groupPath.begin(), groupPath.end(), member->GetId()) != groupPath.end()) {
            TracePrintf("CPageJob::BuildTree: group %s contains itself through %s\n",
                        member->GetFullName().c_str(), group->GetFullName().c_str());
            continue;
        }
        CCountedObjectPtr<CPageProcessingInfo> child =
            BuildTree(*member, node->m_nodeId, groupPath);
        node->m_childIds.push_back(child->m_nodeId);
        const bool isGroup = member->IsGroup();
        const bool loggedIn = !isGroup && member->m_active;
        // Nested groups count in any case, receivers only if they are active and have at least one
        // sign step. The cast relies on a member that is not a group being a receiver.
        if (isGroup || (loggedIn && static_cast<CReceiver*>(member)->GetSignStepCount() > 0)) {
            ++node->m_acknowledgingMembers;
        }
        if (isGroup || loggedIn) {
            // Takes the time the member may hand back, which is not used further. At this point
            // just the answer counts: a member that does not say kDispatchGoOn for the send time
            // is not counted as available.
            COleDateTime changed = m_sendTime;
            if (member->RequestDelayedDelivery(group, &m_values, &m_attributes, m_sendTime,
                                               changed) == CCallTarget::kDispatchGoOn) {
                ++node->m_availableMembers;
            }
        }
    }
    groupPath.pop_back();
    return node;
}

void CPageJob::FillCall(CPageProcessingInfo* node, CPageCall& call) {
    call.m_source = m_source;
    call.m_clientId = m_clientId;
    PageJobServices& services = Services();
    CCallTarget* target = services.FindTarget(true, m_target);
    const bool found = IsValidCallTarget(target);
    if (found) {
        call.m_receiver.m_logFlags = target->m_logFlags;
        call.m_receiver.m_name = target->m_name;
        call.m_receiver.m_shift = target->m_shift;
        call.m_receiverName = target->GetFullName();
    }
    // Without a valid node, the priority comes from the job or, if that is 0, from the target
    // found above. It stays 0 when the target is unknown. The group text is then the target as
    // given.
    if (IsValidProcessingInfo(node)) {
        call.m_priority = static_cast<std::uint16_t>(node->GetPriority());
        call.m_groupName = node->GetPathText();
    } else {
        call.m_priority = static_cast<std::uint16_t>(m_priority);
        if (m_priority == 0 && found) {
            call.m_priority = target->GetPriority();
        }
        call.m_groupName = m_target;
    }
    call.SetMessageText(m_messageText);
    call.m_numericMessage = m_numericMessage;
    // Code that ends the job sets m_result before it logs, so the record already carries the final
    // result here.
    call.MergeResult(m_result);
    call.m_escalationLevel = m_escalationLevel;
    call.m_escalationText.clear();
    call.m_attributes.Copy(m_attributes);
    call.m_values.Copy(m_values);
}

// The call made here is not put into a list by this method; it is filled from the job and handed
// to CompleteCallCopy with the result. Like FillCall, it throws when there are no services.
void CPageJob::LogResultCall(CPageProcessingInfo* node, const CCallResult& result) {
    CCountedObjectPtr<CPageCall> call = MakeCounted<CPageCall>(std::string(), 0);
    FillCall(node, *call);
    call->m_reference = "job";
    call->m_jobId = m_jobId;
    Services().CompleteCallCopy(*call, result);
}

// Status file ---------------------------------------------------------------

void CPageJob::Store(CArchive& archive) const {
    // The order and widths of these writes are the record's format, and no version mark is
    // written. A field added here must be added at the same place in Load, or the fields after it
    // are read wrongly.
    archive.WriteString(m_jobId);
    archive.WriteDouble(m_createdTime.GetValue());
    // Narrowed to 16 bits, which is ample for the states 0 to 7.
    archive.WriteUInt16(static_cast<std::uint16_t>(m_state));
    archive.WriteInt32(m_escalationLevel);
    archive.WriteDouble(m_nextActionTime.GetValue());
    archive.WriteString(m_clientId);
    archive.WriteString(m_source);
    archive.WriteUInt8(m_automatic ? 1 : 0);
    archive.WriteInt32(m_priority);
    archive.WriteDouble(m_sendTime.GetValue());
    archive.WriteDouble(m_doneTime.GetValue());
    StoreCallResult(archive, m_result);
    archive.WriteString(m_target);
    archive.WriteString(m_messageText);
    archive.WriteString(m_numericMessage);
    StoreValDirectory(archive, m_attributes);
    StoreValDirectory(archive, m_values);
    // Just the id is written, not the nodes. If the root cannot be found after loading,
    // GetRootNode returns an empty pointer.
    archive.WriteString(m_rootNodeId);
}

void CPageJob::Load(CArchive& archive) {
    m_jobId = archive.ReadString();
    m_createdTime = COleDateTime(archive.ReadDouble());
    m_state = archive.ReadUInt16();
    m_escalationLevel = archive.ReadInt32();
    // Taken over unchanged, so a job whose time passed while it was stored is due straight away if
    // its state allows an action.
    m_nextActionTime = COleDateTime(archive.ReadDouble());
    m_clientId = archive.ReadString();
    m_source = archive.ReadString();
    m_automatic = archive.ReadUInt8() != 0;
    m_priority = archive.ReadInt32();
    m_sendTime = COleDateTime(archive.ReadDouble());
    m_doneTime = COleDateTime(archive.ReadDouble());
    LoadCallResult(archive, m_result);
    m_target = archive.ReadString();
    m_messageText = archive.ReadString();
    m_numericMessage = archive.ReadString();
    LoadValDirectory(archive, m_attributes);
    LoadValDirectory(archive, m_values);
    m_rootNodeId = archive.ReadString();
}
