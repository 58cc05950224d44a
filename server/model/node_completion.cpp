// The climb of a call's result through the job's delivery tree: the node
// that owns the call counts it, a group node decides by its group's rule,
// and a node that is done reports to its parent, the root to the job.
#include <algorithm>

#include "base/text.h"
#include "server/model/group.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/target_list.h"
#include "server/model/target_states.h"

namespace {

// Of these six values, IsFinishedCallState counts 0, 1, 5 and 15 as finished; 8 and 17 leave the
// call open.
constexpr std::uint16_t kStateSent = 0;
constexpr std::uint16_t kStateSigned = 1;
constexpr std::uint16_t kStateFailed = 5;
constexpr std::uint16_t kStateWaitingForSign = 8;
constexpr std::uint16_t kStateRejected = 15;
constexpr std::uint16_t kStateInProcess = 17;

// A receiver without sign steps has no last step, so its rejected call yields false here.
bool IsRejectedAtLastSignStep(const CPageCall& call) {
    const int steps = call.GetSignStepCount();
    return steps >= 1 && call.m_signStep >= steps && call.m_state == kStateRejected;
}

// Gives null for anything but a valid group, so callers need to test just the pointer.
const CGroup* AsGroup(const CCallTarget* target) {
    auto* group = dynamic_cast<const CGroup*>(target);
    return IsValidGroup(group) ? group : nullptr;
}

} // namespace

// A group that succeeded counts as one member for its parent.
void CPageProcessingInfo::LimitCountersForSuccess() {
    // A group of five with m_sent 4 and m_signed 3 ends with 1 and 1, while a counter at 0 stays
    // 0. SumChildCounters of the parent adds these values up, so this has to run before the
    // success is reported.
    for (std::int32_t* counter : {&m_reached, &m_failed, &m_sent, &m_signed, &m_rejected}) {
        *counter = std::min(*counter, 1);
    }
    // A group in which nobody can acknowledge counts as signed once it succeeds; otherwise a
    // parent that needs signatures would wait for one this group cannot give.
    if (m_acknowledgingMembers == 0) {
        m_signed = 1;
    }
}

// Turns the child ids into counted pointers, in the order of m_childIds, which keep the children
// alive while a caller walks them. Ids that find no valid node are left out, so the result can be
// shorter than m_childIds and its indexes need not match.
std::vector<CCountedObjectPtr<CPageProcessingInfo>> CPageProcessingInfo::GetChildren() const {
    std::vector<CCountedObjectPtr<CPageProcessingInfo>> children;
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        return children;
    }
    for (const std::string& id : m_childIds) {
        if (CCountedObjectPtr<CPageProcessingInfo> child =
                services->GetProcessingInfoArray().GetById(id);
            IsValidProcessingInfo(child.Get())) {
            children.push_back(child);
        }
    }
    return children;
}

// Enters one result into this node's counters, then lets the node type decide what follows. A
// child group that failed reports without a call, and then the counting is skipped. On a group
// node the counts made here are provisional: SumChildCounters replaces them with the sums over the
// children as soon as the group's rule is applied.
void CPageProcessingInfo::OnCallDone(bool inProcess, bool notify, CPageCall* call,
                                     const CCallResult& result) {
    CCallTarget* target = GetTarget();
    if (!IsValidCallTarget(target)) {
        return;
    }
    const CCallTarget* group = target->IsGroup() ? target : nullptr;
    if (IsValidPageCall(call)) {
        // Code 44 is what a call to an inactive receiver ends with. It leaves m_reported unset, so
        // a group whose members all ended that way can be told from one that was really tried, and
        // ends with 49.
        if (result.GetCode() != 44) {
            m_reported = true;
        }
        switch (call->m_state) {
        case kStateSent:
        case kStateWaitingForSign:
            if (IsValidReceiver(&call->GetReceiver())) {
                if (call->m_source == "<<Gone>>") {
                    RemoveSignedId(call->GetReceiver().GetId());
                } else {
                    AddSignedId(call->GetReceiver().GetId());
                }
            }
            // A repeated delivery counts again, so both can pass 1 on a single node.
            // SumChildCounters takes such a child as reached once but adds m_sent in full.
            ++m_reached;
            ++m_sent;
            break;
        case kStateSigned:
        case kStateInProcess:
            // An acknowledgement implies that the call was delivered, so all three are raised to
            // at least 1. Using max instead of an increment keeps a call that goes from in process
            // to signed from counting twice.
            m_reached = std::max(m_reached, 1);
            m_sent = std::max(m_sent, 1);
            m_signed = std::max(m_signed, 1);
            break;
        case kStateFailed:
            ++m_failed;
            // A failed call still counts as reached if it was delivered before: either a send
            // succeeded, or it ended with 16, the code ProcessResult gives when the sign deadline
            // has passed.
            if (m_reached == 0 && (result.GetCode() == 16 || call->m_successSent > 0)) {
                m_reached = 1;
            }
            break;
        case kStateRejected:
            m_reached = std::max(m_reached, 1);
            m_sent = std::max(m_sent, 1);
            ++m_rejected;
            break;
        default:
            break;
        }
    }
    switch (m_type) {
    case kSingle:
        if (PageJobServices* services = GetJobServices(); services != nullptr) {
            // Code 56 takes a call into process and passes true; any other result for a call that
            // was in process before passes false, so entering and leaving balance each other.
            if (result.GetCode() == 56) {
                services->GetTargetStates().AdjustActiveCount(target->GetId(), true);
            } else if (inProcess) {
                services->GetTargetStates().AdjustActiveCount(target->GetId(), false);
            }
        }
        OnSingleCallDone(inProcess, notify, group, call, result);
        break;
    case kParallel:
        OnParallelResult(inProcess, notify, group, call, result);
        break;
    case kSequential:
        OnSequentialResult(inProcess, notify, group, call, result);
        break;
    default:
        break;
    }
}

// Settles a node that owns a call itself. It reports upwards first, and then, if it is the root,
// tells the call that it was acknowledged; below a group that is left to the group's own handling.
void CPageProcessingInfo::OnSingleCallDone(bool inProcess, bool notify, const CCallTarget* group,
                                           CPageCall* call, const CCallResult& result) {
    const bool validCall = IsValidPageCall(call);
    m_done = !validCall || call->IsFinished();
    // An attempt that will be repeated decides nothing yet, so neither the parent nor the job
    // hears of it.
    if (result.GetRetry()) {
        return;
    }
    if (m_done) {
        // The comparison lets the job state move forward only; a job already past kJobProcessing
        // is not pulled back.
        if (CCountedObjectPtr<CPageJob> job = GetJob();
            IsValidPageJob(job.Get()) && job->m_state < kJobProcessing) {
            job->m_state = kJobProcessing;
        }
    }
    ReportResult(inProcess, notify, group, call, result);
    if (!m_parentId.empty() || !validCall || call->m_state == kStateFailed) {
        return;
    }
    const int signMode = call->GetReceiverSignMode();
    const int steps = call->GetSignStepCount();
    bool inform = false;
    // With sign mode 1 the last step must have been passed: at two steps, m_signStep 1 informs
    // nobody and 2 does, unless that last answer was a rejection. Mode 2 informs as soon as the
    // call is in process, while it is still open.
    if (m_done) {
        inform = result.GetCode() != 100 && signMode == 1 && steps >= 1 &&
                 call->m_signStep >= steps && !IsRejectedAtLastSignStep(*call);
    } else {
        inform = (signMode == 1 && steps >= 1 && call->m_signStep >= steps) ||
                 (signMode == 2 && call->m_state == kStateInProcess);
    }
    if (inform) {
        InformCalls(call->GetReceiverFullName());
    }
}

// Passes a result one level up by calling the parent's OnCallDone, which may report further in
// turn, so the whole climb runs nested on one stack. A node without a valid parent hands the
// result to the job instead.
void CPageProcessingInfo::ReportResult(bool inProcess, bool notify, const CCallTarget* group,
                                       CPageCall* call, const CCallResult& result) {
    // OnParallelResult itself ends calls with 99, so passing these codes on would feed the group
    // its own clean-up as a member's result.
    if (result.GetCode() == 99 || result.GetCode() == 100) {
        return; // the call is only released
    }
    CCountedObjectPtr<CPageJob> job = GetJob();
    CCountedObjectPtr<CPageProcessingInfo> parent = GetParent();
    if (!IsValidProcessingInfo(parent.Get())) {
        if (IsValidPageJob(job.Get())) {
            job->HandleResult(result);
        }
        return;
    }
    const bool callFinished = !IsValidPageCall(call) || call->IsFinished();
    // Under a sequential parent, a failure makes the parent move on to its next member. If the
    // group asks for it, whatever is still open below this node is revoked first. A single node
    // has no group of its own, so the one named in the call is looked up.
    if (callFinished && result.GetClass() > 1 && parent->m_type == kSequential) {
        if (group == nullptr && IsValidPageCall(call) && IsValidPageJob(job.Get())) {
            group = AsGroup(GetJobServices()->FindTarget(job->m_automatic, call->m_groupName));
        }
        if (const CGroup* reported = AsGroup(group);
            reported != nullptr && reported->m_revokeOnEscalation) {
            RevokeCalls();
        }
    }
    if (m_type != kSingle && IsValidPageJob(job.Get())) {
        job->LogResultCall(this, result);
    }
    // The parent works on a copy that lives until its handling returns, whatever happens to the
    // object behind the reference meanwhile.
    const CCallResult copy = result;
    parent->OnCallDone(inProcess, notify, call, copy);
}

// Rebuilds the group's counters from scratch, so running it again does no harm. Children with
// m_reached 3 and 0 and m_sent 3 and 1 give m_reached 1 and m_sent 4. The return value tells
// whether every child is done, and is true for a node without children.
bool CPageProcessingInfo::SumChildCounters() {
    bool allDone = true;
    std::int32_t reached = 0;
    m_failed = m_sent = m_signed = m_rejected = 0;
    bool reported = false;
    for (const auto& child : GetChildren()) {
        reached += child->m_reached > 0 ? 1 : 0;
        m_failed += child->m_failed;
        m_sent += child->m_sent;
        m_signed += child->m_signed;
        m_rejected += child->m_rejected;
        // An open child counts as reported, since it may still do so. The sum is false only when
        // all children are done and none has reported.
        reported = reported || child->m_reported || !child->m_done;
        allDone = allDone && child->m_done;
    }
    m_reached = reached;
    m_reported = reported;
    return allDone;
}

// Asks the group again whether it may be delivered to now. True means that this node has been
// ended and reported here, so the caller must stop. A delay just moves the earliest time and
// returns false, because both callers come here only while m_done is unset.
bool CPageProcessingInfo::RecheckDispatch(const CGroup* group) {
    if (!IsValidGroup(group) || group->m_shift.empty()) {
        return false;
    }
    const COleDateTime now = COleDateTime::GetCurrentTime();
    if (m_earliestTime < now) {
        m_earliestTime = now;
    }
    CCountedObjectPtr<CPageJob> job = GetJob();
    const bool validJob = IsValidPageJob(job.Get());
    COleDateTime changed = m_earliestTime;
    const int answer = group->RequestDelayedDelivery(nullptr, validJob ? &job->m_values : nullptr,
                                                     validJob ? &job->m_attributes : nullptr,
                                                     m_earliestTime, changed);
    if (answer == CCallTarget::kDispatchNot || answer == CCallTarget::kDispatchShift) {
        // Set before the calls are aborted, so that their results, should they climb back to this
        // group, stop at its m_done check.
        m_done = true;
        AbortCalls(nullptr);
        ReportResult(false, false, group, nullptr,
                     CCallResult(answer == CCallTarget::kDispatchShift ? 54 : 31, ""));
    } else if (answer == CCallTarget::kDispatchDelay) {
        SetEarliestTime(changed);
        if (validJob) {
            job->LogResultCall(this, CCallResult(32, ""));
        }
    }
    return m_done;
}

// Decides a group whose members are called side by side, again at each member's result. It can
// succeed early, once enough members were reached or have signed; a failure waits until all
// children are done.
void CPageProcessingInfo::OnParallelResult(bool inProcess, bool notify, const CCallTarget* group,
                                           CPageCall* call, const CCallResult& result) {
    if (m_done) {
        return;
    }
    const CGroup* rule = AsGroup(group);
    if (rule == nullptr) {
        rule = AsGroup(GetTarget());
    }
    if (rule == nullptr) {
        return;
    }
    // After an abort, code 2, the dispatch is not asked again.
    if (result.GetCode() != 2 && rule->m_redispatchCheck != 0 && RecheckDispatch(rule)) {
        return;
    }
    const bool allDone = SumChildCounters();
    if (!m_reported) {
        m_done = true;
        ReportResult(inProcess, notify, rule, nullptr, CCallResult(49, ""));
        return;
    }
    // -1: every acknowledging member.
    std::int32_t needed = rule->m_minSuccess == 0xFFFF
                              ? -1
                              : std::min<std::int32_t>(rule->m_minSuccess, m_acknowledgingMembers);
    // By now a minimum of 3 with just 2 acknowledging members has become 2, so the group can still
    // succeed. A NOSIGN attribute that is not zero drops the need for signatures altogether.
    std::string noSign;
    if (IsValidPageCall(call) && call->LookupAttribute("NOSIGN", noSign) &&
        TextToLong(noSign) != 0) {
        needed = 0;
    }
    // The field holds two bits: 1 revokes the remaining calls on success, 2 tells the calls who
    // signed. A value of 3 does both.
    const bool revoke = (rule->m_revokeOnSuccess & 1) != 0;
    if (needed == 0) {
        // ReportResult drops code 99, so closing the call this way cannot count as a further
        // result of the group.
        if (rule->m_revokeOnSuccess == 0 && IsValidPageCall(call) && !call->IsFinished()) {
            GetJobServices()->EndCall(*call, CCallResult(99, ""), false);
        }
        if (m_reached >= m_availableMembers) {
            m_done = true;
            LimitCountersForSuccess();
            if (revoke) {
                RevokeCalls();
            }
            ReportResult(inProcess, notify, rule, call, CCallResult(0, ""));
            return;
        }
    } else if (needed > 0 && m_acknowledgingMembers > 0 && m_signed >= needed) {
        // Enough members have signed, so the others are not waited for. A needed of -1 does not
        // come this way; it is settled below, after all children are done.
        m_done = true;
        LimitCountersForSuccess();
        if (revoke) {
            RevokeCalls();
        }
        if ((rule->m_revokeOnSuccess & 2) != 0) {
            std::vector<std::string> ids;
            CollectSignedIds(ids);
            std::string names;
            CTargetList& targets = GetJobServices()->GetTargetList();
            // An id that no longer finds a target leaves its place empty: three signers with the
            // second one missing give "A;;C".
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i > 0) {
                    names += ";";
                }
                if (CCallTarget* target = targets.FindByName(ids[i], CTargetList::kById);
                    IsValidCallTarget(target)) {
                    names += target->GetFullName();
                }
            }
            InformCalls(names);
        }
        ReportResult(inProcess, notify, rule, call, CCallResult(0, ""));
        return;
    }
    if (!allDone) {
        return;
    }
    m_done = true;
    std::int32_t failure = 0;
    // The order matters: nobody reached gives 18, some not reached gives 70, and only a group that
    // was reached in full can fail for lack of signatures with 57. With 3 available members, 2
    // reached and none signed the code is 70.
    if (m_reached == 0) {
        failure = 18;
    } else if (m_reached < m_availableMembers) {
        failure = 70;
    } else if ((needed == -1 && m_signed < m_acknowledgingMembers) ||
               (needed > 0 && m_signed < needed)) {
        failure = 57;
    }
    if (failure != 0) {
        // No call goes along with a failure, so the parent does not count the last member's call
        // as its own.
        ReportResult(inProcess, notify, rule, nullptr, CCallResult(failure, ""));
        NotifyGroupResult(failure);
        return;
    }
    // Only a needed of -1 gets here, with every acknowledging member signed; the other successes
    // returned above.
    LimitCountersForSuccess();
    ReportResult(inProcess, notify, rule, call, CCallResult(0, ""));
}

// Decides a group whose members are called one after the other. The first success ends the group;
// any other final result advances m_steps, and the next member is started unless the group has
// used up its rounds.
void CPageProcessingInfo::OnSequentialResult(bool inProcess, bool notify, const CCallTarget* group,
                                             CPageCall* call, const CCallResult& result) {
    const CGroup* rule = AsGroup(group);
    if (rule == nullptr || m_done) {
        return;
    }
    PageJobServices& services = *GetJobServices();
    const auto count = static_cast<std::int32_t>(m_childIds.size());
    // Moves the start for the next job. Mode 1 goes on by one member per delivery: start 2 of 3
    // becomes 0. Mode 2 starts behind the member that answered: with start 1 and m_steps 1 of 3,
    // member 2 answered, so 0 is next. Clearing the mode makes this happen once per node.
    if (m_rotationMode == 1 && result.GetCode() == 0) {
        services.GetRollingStates().SetStartIndex(rule->GetId(),
                                                  m_startIndex + 1 >= count ? 0 : m_startIndex + 1);
        m_rotationMode = 0;
    } else if (m_rotationMode == 2 && (result.GetCode() == 1 || result.GetCode() == 56)) {
        services.GetRollingStates().SetStartIndex(
            rule->GetId(), count > 0 ? (m_startIndex + m_steps + 1) % count : 0);
        m_rotationMode = 0;
    }
    const bool validCall = IsValidPageCall(call);
    if (validCall && call->m_state != kStateFailed && result.GetCode() == 56 &&
        call->GetReceiverSignMode() == 2 && call->m_state == kStateInProcess) {
        services.InformCallSigned(*call, call->GetReceiverFullName());
    }
    if (validCall && !call->IsFinished()) {
        return; // the call goes on
    }
    if (result.GetCode() != 2 && rule->m_redispatchCheck != 0 && RecheckDispatch(rule)) {
        return;
    }
    CCountedObjectPtr<CPageJob> job = GetJob();
    // An abort while in process deletes the whole job, so nothing is reported; the local pointer
    // keeps the job object alive until the return.
    if (inProcess && result.GetCode() == 2 && rule->m_keepJobOnAbort == 0 &&
        IsValidPageJob(job.Get())) {
        job->Delete(nullptr);
        return;
    }
    SumChildCounters();
    const std::int32_t code = result.GetCode();
    if (code == 0 || code == 1 || code == 60) {
        m_done = true;
        LimitCountersForSuccess();
        if (validCall && call->m_state != kStateFailed && call->GetReceiverSignMode() == 1) {
            services.InformCallSigned(*call, call->GetReceiverFullName());
        }
        ReportResult(inProcess, notify, rule, nullptr, result);
        return;
    }
    // A skipped member, such as an inactive one, uses up a step but does not raise the escalation
    // level.
    if (code == 44 || code == 58) {
        ++m_skipped;
    } else if (notify) {
        if (IsValidPageJob(job.Get())) {
            ++job->m_escalationLevel;
        }
        if (CCountedObjectPtr<CPageProcessingInfo> owner = FindTimingOwner(kOwnsSequentialTiming);
            IsValidProcessingInfo(owner.Get())) {
            ++owner->m_timingStep;
        }
    }
    // The quotient is the number of completed rounds. With 3 members and m_steps going from 2 to 3
    // it changes from 0 to 1, and next is the start member again.
    const std::int32_t before = count > 0 ? m_steps / count : 0;
    ++m_steps;
    const std::int32_t after = count > 0 ? m_steps / count : 0;
    const std::int32_t next = count > 0 ? (m_startIndex + m_steps) % count : 0;
    const auto finish = [&](std::int32_t failure) {
        m_done = true;
        ReportResult(inProcess, notify, rule, nullptr, CCallResult(failure, ""));
    };
    // After a full round without any report or anybody reached, another round is not tried.
    if (after != before) {
        if (!m_reported) {
            finish(49);
            return;
        }
        if (m_reached == 0) {
            finish(18);
            return;
        }
    }
    // Type 1 goes through its members once. Types 2 and 3 start over, up to m_escalationCycles
    // rounds: 2 cycles of 3 members end at m_steps 6, while 0 sets no limit.
    if (rule->m_groupType == 1 && m_steps >= count) {
        finish(18);
        return;
    }
    if ((rule->m_groupType == 2 || rule->m_groupType == 3) && rule->m_escalationCycles > 0 &&
        after >= rule->m_escalationCycles) {
        finish(18);
        return;
    }
    if (after != before) {
        m_reached = m_failed = 0;
        m_reported = false;
    }
    if (count > 0) {
        if (CCountedObjectPtr<CPageProcessingInfo> child =
                services.GetProcessingInfoArray().GetById(
                    m_childIds[static_cast<std::size_t>(next)]);
            IsValidProcessingInfo(child.Get())) {
            child->StartCall(false);
        }
    }
}

// Closes the node before its call is revoked, then goes down into the children that are still
// open. A child that is done is passed over together with everything below it.
void CPageProcessingInfo::RevokeCalls() {
    m_done = true;
    if (CCountedObjectPtr<CPageCall> call = GetCall(); IsValidPageCall(call.Get())) {
        GetJobServices()->RevokeCall(*call);
    }
    for (const auto& child : GetChildren()) {
        if (!child->m_done) {
            child->RevokeCalls();
        }
    }
}

// Unlike RevokeCalls, this also visits nodes that are done, since a finished call may still have
// to hear who signed.
void CPageProcessingInfo::InformCalls(const std::string& text) {
    if (CCountedObjectPtr<CPageCall> call = GetCall(); IsValidPageCall(call.Get())) {
        GetJobServices()->InformCallSigned(*call, text);
    }
    for (const auto& child : GetChildren()) {
        child->InformCalls(text);
    }
}

void CPageProcessingInfo::NotifyGroupResult(std::int32_t code) {
    if (CCountedObjectPtr<CPageCall> call = GetCall(); IsValidPageCall(call.Get())) {
        GetJobServices()->SendGroupResult(*call, code);
    }
    for (const auto& child : GetChildren()) {
        child->NotifyGroupResult(code);
    }
}

// Reads the single nodes, depth first. A group that limits its counters changes just its own, so
// the leaves still show who signed.
void CPageProcessingInfo::CollectSignedIds(std::vector<std::string>& ids) {
    if (m_type == kSingle && m_signed > 0) {
        ids.push_back(m_targetId);
    }
    for (const auto& child : GetChildren()) {
        child->CollectSignedIds(ids);
    }
}
