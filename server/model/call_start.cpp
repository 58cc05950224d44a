// The start of a node of a job's delivery tree and the climb of results
// back to the job.
#include <algorithm>
#include <memory>

#include "base/regexp.h"
#include "base/text.h"
#include "server/model/group.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/provider_registry.h"
#include "server/model/receiver.h"
#include "server/model/target_states.h"

// Starts one node of the delivery tree: it resets the node's run state, copies the target and puts
// the copy through a chain of checks. A failed check ends the node with a result code through the
// local `end`, which marks it done before ReportResult passes the result on. A single node then
// creates a call and sets its timing. A parallel node starts its children through this same
// method, while the remaining type starts one child, chosen from the start index. The checks run
// in a fixed order, so a node that would fail several reports the first.
void CPageProcessingInfo::StartCall(bool startFlag) {
    const auto end = [this](const CCallResult& result, const CCallTarget* group) {
        m_done = true;
        ReportResult(false, false, group, nullptr, result);
    };
    // The counted pointer is held for the whole start, because the request below points into the
    // job's values and attributes.
    CCountedObjectPtr<CPageJob> job = GetJob();
    if (!IsValidPageJob(job.Get())) {
        end(CCallResult(4, "CPageProcessingInfo::StartCall: Invalid job."), nullptr);
        return;
    }
    PageJobServices& services = *GetJobServices();
    m_done = false;
    // Only the done flag of the direct children is cleared here; a child resets its own counters
    // when its own StartCall runs. In a sequence, children whose turn has not come would otherwise
    // still look done from an earlier run.
    for (const std::string& id : m_childIds) {
        if (CCountedObjectPtr<CPageProcessingInfo> child =
                services.GetProcessingInfoArray().GetById(id);
            IsValidProcessingInfo(child.Get())) {
            child->m_done = false;
        }
    }
    m_skipped = m_steps = m_timingStep = 0;
    m_reached = m_failed = m_sent = m_signed = m_rejected = 0;
    m_reported = false;

    CCallTarget* target = GetTarget();
    if (!IsValidCallTarget(target)) {
        end(CCallResult(40, FormatText("Target ID=%s", m_targetId.c_str())), nullptr);
        return;
    }
    // A copy, so a change of the configuration meanwhile does not reach the start.
    std::unique_ptr<CCallTarget> copy;
    // CCallTarget is abstract, so the copy needs a concrete class, and IsGroup decides which one.
    // The static casts here and below rely on that answer.
    if (target->IsGroup()) {
        auto group = std::make_unique<CGroup>();
        group->Copy(static_cast<const CGroup&>(*target));
        copy = std::move(group);
    } else {
        auto receiver = std::make_unique<CReceiver>();
        receiver->Copy(static_cast<const CReceiver&>(*target));
        copy = std::move(receiver);
    }
    // From here on a null group means that the target is a receiver; the later checks branch on
    // it.
    CGroup* group = copy->IsGroup() ? static_cast<CGroup*>(copy.get()) : nullptr;
    // A group without children could never produce a result from below, so it ends at once with
    // 53.
    if (group != nullptr && m_childIds.empty()) {
        end(CCallResult(53, ""), group);
        return;
    }
    if (group == nullptr) {
        const auto& receiver = static_cast<const CReceiver&>(*copy);
        // Numbers and blacklist entries compare in their canonical form from
        // the installed setup's own location.
        const std::string number = CanonicalizeNumber(receiver.m_phoneNumber.GetDialString(2, ""));
        // Entries may hold wildcards, so each becomes a regular expression, and one that does not
        // compile is passed over. The match must span the whole number: an entry that matches only
        // 5 characters of a 12-character number does not block it.
        for (const std::string& entry : services.GetBlacklist()) {
            CRegExp expression(WildcardToRegExp(CanonicalizeNumber(entry)));
            if (expression.IsValid() && expression.Match(number) &&
                expression.GetSubLength(0) == static_cast<int>(number.size())) {
                end(CCallResult(133, "Number blacklisted: " + entry), nullptr);
                return;
            }
        }
    }

    m_optionPreset = copy->m_optionPreset;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // A start time in the past is raised to now, while a later one stays, so the dispatch check
    // never works with a time already gone.
    if (m_earliestTime < now) {
        m_earliestTime = now;
    }
    const CGroup* parentGroup = nullptr;
    // Only a receiver looks for its parent's group. Without a valid parent or group the dispatch
    // check gets null.
    if (group == nullptr) {
        if (CCountedObjectPtr<CPageProcessingInfo> parent = GetParent();
            IsValidProcessingInfo(parent.Get())) {
            parentGroup = dynamic_cast<const CGroup*>(parent->GetTarget());
            if (!IsValidGroup(parentGroup)) {
                parentGroup = nullptr;
            }
        }
    }
    // Preset to the present start time, because the dispatch check can return without touching it,
    // as it does for a job with NODISPATCH set.
    COleDateTime changed = m_earliestTime;
    const int dispatch = copy->RequestDelayedDelivery(parentGroup, &job->m_values,
                                                      &job->m_attributes, m_earliestTime, changed);
    // Both answers end the node, with 54 for a shift and 31 otherwise. A single node below a
    // parent is also logged at the job before its result is reported.
    if (dispatch == CCallTarget::kDispatchNot || dispatch == CCallTarget::kDispatchShift) {
        const CCallResult result(dispatch == CCallTarget::kDispatchShift ? 54 : 31, "");
        if (m_type == kSingle && !m_parentId.empty()) {
            job->LogResultCall(this, result);
        }
        end(result, group);
        return;
    }
    // A delay does not end the node: the changed time is set, 32 is logged and the start goes on.
    // This has to come before the request is filled, which reads m_earliestTime.
    if (dispatch == CCallTarget::kDispatchDelay) {
        SetEarliestTime(changed);
        job->LogResultCall(this, CCallResult(32, ""));
    }

    if (group != nullptr) {
        // The condition is tested before the active flag, so an inactive group whose condition is
        // also false reports 61, not 52. A condition that cannot be evaluated counts as true.
        if (!group->CheckCondition()) {
            end(CCallResult(61, ""), group);
            return;
        }
        if (!group->m_active) {
            end(CCallResult(52, ""), group);
            return;
        }
    } else {
        const auto& receiver = static_cast<const CReceiver&>(*copy);
        // An empty name means that no provider is known for the receiver's type, so no call is
        // created.
        if (GetEngineServices().GetProviders().GetName(receiver.m_providerType).empty()) {
            end(CCallResult(29, FormatText("Type=%d", receiver.m_providerType)), nullptr);
            return;
        }
    }

    if (m_type == kSingle) {
        PageJobServices::CallRequest request;
        request.automatic = job->m_automatic;
        request.start = startFlag;
        request.source = job->m_source;
        request.clientId = job->m_clientId;
        request.groupPath = GetParentPathText();
        // Points at the local copy, which is destroyed when StartCall returns, so CreateCall must
        // not keep this pointer.
        request.target = copy.get();
        request.priority = GetPriority();
        request.messageText = job->m_messageText;
        request.numericMessage = job->m_numericMessage;
        request.scheduled = m_earliestTime;
        request.nodeId = m_nodeId;
        request.attributes = &job->m_attributes;
        request.values = &job->m_values;
        const std::string callId = services.CreateCall(request);
        // Recorded as soon as the call is created, even when its scheduled time is later. The key
        // is the target's ID, as in the names handed to GetLeastRecentlyCalled below.
        services.GetTargetStates().SetLastCallTime(copy->GetId(), COleDateTime::GetCurrentTime());
        CCountedObjectPtr<CPageCall> call = services.FindCall(callId, 0, 0, true);
        if (!IsValidPageCall(call.Get()) || call->IsFinished()) {
            return; // its outcome comes through the call's result
        }
        // The timing comes from the first source that applies: a timing owner found in the tree,
        // then for a sequence the four engine settings, then the target's own list. If none
        // applies, no timing is set here.
        const bool inSequence = IsInSequence();
        if (CCountedObjectPtr<CPageProcessingInfo> owner =
                FindTimingOwner(inSequence ? kOwnsSequentialTiming : kOwnsParallelTiming);
            IsValidProcessingInfo(owner.Get())) {
            const auto last = static_cast<std::int32_t>(owner->m_callTimings.size()) - 1;
            // A step past the end stays on the last timing: with three timings, last is 2 and step
            // 5 uses index 2.
            const std::int32_t step = std::clamp(owner->m_timingStep, 0, last);
            call->SetCallTiming(owner->m_escalationName,
                                {owner->m_callTimings[static_cast<std::size_t>(step)]});
        } else if (inSequence) {
            const EngineSettings settings = GetEngineServices().GetSettings();
            call->SetCallTiming(std::string(),
                                {{settings.sequenceCallTiming[0], settings.sequenceCallTiming[1],
                                  settings.sequenceCallTiming[2], settings.sequenceCallTiming[3]}});
        } else if (!copy->m_callTiming.empty()) {
            call->SetCallTiming(copy->GetFullName(), copy->m_callTiming);
        }
        // The call already exists at this point, so a busy receiver ends it through EndCall with
        // 58 and not through `end`.
        if (UsesBusyCheck() && IsValidReceiver(&call->GetReceiver()) &&
            services.GetTargetStates().IsBusy(call->GetReceiver().GetId())) {
            services.EndCall(*call, CCallResult(58, ""), true);
        }
        return;
    }
    // Holding counted pointers keeps the children alive while they are started one after another.
    std::vector<CCountedObjectPtr<CPageProcessingInfo>> children;
    for (const std::string& id : m_childIds) {
        if (CCountedObjectPtr<CPageProcessingInfo> child =
                services.GetProcessingInfoArray().GetById(id);
            IsValidProcessingInfo(child.Get())) {
            children.push_back(child);
        }
    }
    if (m_type == kParallel) {
        // One active member is enough to go on. After that every valid child is started, inactive
        // ones included, and each runs its own checks.
        bool anyActive = false;
        for (const auto& child : children) {
            CCallTarget* member = child->GetTarget();
            anyActive = anyActive || (IsValidCallTarget(member) && member->m_active);
        }
        if (!anyActive) {
            end(CCallResult(49, ""), group);
            return;
        }
        for (const auto& child : children) {
            child->StartCall(startFlag);
        }
        return;
    }
    if (group->m_groupType == 3) {
        m_rotationMode = group->m_rotationMode;
        if (m_rotationMode == 3) {
            std::vector<std::string> names;
            for (const auto& child : children) {
                if (CCallTarget* member = child->GetTarget(); IsValidCallTarget(member)) {
                    // Inactive members stay in the list with a leading "-", so they keep their
                    // position and the returned index still counts them.
                    names.push_back((member->m_active ? "" : "-") + member->GetId());
                }
            }
            // A negative pick leaves the stored start index as it was.
            if (const int pick = services.GetTargetStates().GetLeastRecentlyCalled(names);
                pick >= 0) {
                services.GetRollingStates().SetStartIndex(group->GetId(), pick);
            }
        }
        // Read after the pick above, so a fresh choice takes effect in this run. Groups of another
        // type keep the m_startIndex they have.
        m_startIndex = services.GetRollingStates().GetStartIndex(group->GetId());
    }
    const auto count = static_cast<std::int32_t>(m_childIds.size());
    if (count > 0) {
        // The modulo wraps round the child list: with 4 children and start index 3, step 0 takes
        // child 3 and step 1 would take child 0. m_steps was reset above, so a start begins at the
        // start index itself.
        const std::string& id =
            m_childIds[static_cast<std::size_t>((m_startIndex + m_steps) % count)];
        if (CCountedObjectPtr<CPageProcessingInfo> child =
                services.GetProcessingInfoArray().GetById(id);
            IsValidProcessingInfo(child.Get())) {
            child->StartCall(startFlag);
        }
    }
}
