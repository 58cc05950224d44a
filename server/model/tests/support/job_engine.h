// The engine side of the job tests: the lists an engine owns (jobs, nodes,
// active and done calls, targets, message limits) kept for real, and the
// call steps the engine's call handling performs written down. Installed as
// both service sets while it lives.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "server/model/job_array.h"
#include "server/model/job_services.h"
#include "server/model/message_limit.h"
#include "server/model/page_call_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/target_list.h"
#include "server/model/target_states.h"
#include "server/model/tests/support/recording_engine.h"

class JobEngine : public RecordingEngine, public PageJobServices {
public:
    struct Ended {
        std::string callId;
        std::int32_t code;
        bool notify;
    };

    JobEngine() : m_installed(*this) {}
    ~JobEngine() override {
        jobs.RemoveAll();
        nodes.RemoveAll();
    }

    // A job in the job array, filled by the caller.
    CCountedObjectPtr<CPageJob> AddJob(const std::string& target, const std::string& message) {
        auto* job = new CPageJob;
        job->m_target = target;
        job->m_messageText = message;
        job->m_automatic = true;
        job->m_sendTime = COleDateTime::GetCurrentTime();
        jobs.AddJob(job);
        return job;
    }

    // The completed calls of a job (its result calls), in order.
    std::vector<CCountedObjectPtr<CPageCall>> Completed(const std::string& jobId) {
        std::vector<CCountedObjectPtr<CPageCall>> found;
        for (const auto& call : completed) {
            if (call->m_jobId == jobId) {
                found.push_back(call);
            }
        }
        return found;
    }

    // PageEngineServices
    int GetConfiguredLineCount() override { return lines; }
    std::string GetJobIdOfNode(const std::string& nodeId) override {
        CCountedObjectPtr<CPageProcessingInfo> node = nodes.GetById(nodeId);
        return IsValidProcessingInfo(node.Get()) ? node->m_jobId : std::string();
    }

    // PageJobServices
    CPageProcessingInfoArray& GetProcessingInfoArray() override { return nodes; }
    CTargetList& GetTargetList() override { return targets; }
    CTargetStateArray& GetTargetStates() override { return targetStates; }
    CRollingStateArray& GetRollingStates() override { return rollingStates; }
    CPageJobArray& GetJobArray() override { return jobs; }
    std::vector<std::string> GetBlacklist() override { return blacklist; }
    void ResolveTargets(CPageCall* call) override { active.Add(call, false); }
    void SetJobsTotal(int count) override { jobsTotal = count; }
    CCallTarget* FindTarget(bool automatic, const std::string& name) override {
        if (automatic && currentShift != 0) {
            if (CCallTarget* target = targets.FindByName(name + "." + std::to_string(currentShift),
                                                         CTargetList::kByFullNameOrId);
                target != nullptr) {
                return target;
            }
        }
        return targets.FindByName(name, CTargetList::kByFullNameOrId);
    }
    // "name:type:number:sign code"; a direct address needs the number.
    bool ParseTargetSpec(const std::string& text, CReceiver& receiver) override {
        std::vector<std::string> fields;
        if (SplitText(text, fields, ':') != 4 || fields[2].empty()) {
            return false;
        }
        receiver.m_id = "*S*";
        receiver.m_name = fields[0];
        receiver.m_providerType = static_cast<std::uint16_t>(TextToLong(fields[1], 10));
        receiver.m_signSteps = fields[3];
        return true;
    }
    TreePriorities GetTreePriorities() override { return priorities; }
    int CheckMessageLimits(std::int32_t priority, const std::string& fullName,
                           const std::string& text) override {
        return limits.Check(limitSettings, priority, fullName, text);
    }
    std::string GetLimitKindText(int kind) override { return "Limit kind " + std::to_string(kind); }
    CCountedObjectPtr<CPageCall> FindCall(const std::string& key, int kind, int position,
                                          bool includeNotices) override {
        for (CPageCallArray* list : {&active, &done}) {
            for (int i = 0; i < list->GetCount(); ++i) {
                CCountedObjectPtr<CPageCall> call = list->GetAt(i);
                if (!IsValidPageCall(call.Get()) || (!includeNotices && call->IsNoticeCall())) {
                    continue;
                }
                const std::string field = kind == 0   ? call->GetCallId()
                                          : kind == 2 ? call->m_reference
                                          : kind == 6 ? call->GetJobId()
                                                      : std::string();
                if (field == key && position-- == 0) {
                    return call;
                }
            }
        }
        return {};
    }
    bool HasOpenCallOfJob(const std::string& jobId) override {
        for (int i = 0; i < active.GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> call = active.GetAt(i);
            if (IsValidPageCall(call.Get()) && !call->IsFinished() && call->GetJobId() == jobId) {
                return true;
            }
        }
        return false;
    }
    void CompleteCallCopy(CPageCall& call, const CCallResult& result) override {
        auto* copy = new CPageCall;
        copy->Copy(call);
        copy->m_result = result;
        copy->m_state = 12;
        completed.emplace_back(copy);
        done.Add(copy, false); // the list takes over the creator's reference
    }
    std::string CreateCall(const CallRequest& request) override {
        auto* call = new CPageCall(request.groupPath, 0);
        call->SetReceiver(request.target);
        call->m_reference = request.nodeId;
        call->m_source = request.source;
        call->m_clientId = request.clientId;
        call->m_priority = static_cast<std::uint16_t>(request.priority);
        call->m_messageText = request.messageText;
        call->m_numericMessage = request.numericMessage;
        call->Schedule(request.scheduled, request.scheduled);
        const std::string id = call->GetCallId();
        active.Add(call, false);
        return id;
    }
    // The call ends in `state`; with the notify flag its node hears of it.
    // A finished call stays as it is.
    void EndCall(CPageCall& call, const CCallResult& result, bool notify) override {
        EndCallIn(call, result, notify, 4);
    }
    void EndCallIn(CPageCall& call, const CCallResult& result, bool notify, std::uint16_t state) {
        if (call.IsFinished()) {
            return;
        }
        const bool inProcess = call.m_state == 17;
        call.m_result = result;
        call.m_state = state;
        ended.push_back({call.GetCallId(), result.GetCode(), notify});
        if (notify && !call.IsNoticeCall()) {
            if (CCountedObjectPtr<CPageProcessingInfo> node = nodes.GetById(call.m_reference);
                IsValidProcessingInfo(node.Get())) {
                node->OnCallDone(inProcess, true, &call, result);
            }
        }
    }
    void AbortCall(CPageCall& call, const std::string&) override {
        EndCall(call, CCallResult(2, ""), true);
    }
    void RevokeCall(CPageCall& call) override {
        revoked.push_back(call.GetReceiverFullName());
        EndCallIn(call, CCallResult(99, ""), true, 19);
    }
    void InformCallSigned(CPageCall& call, const std::string& text) override {
        informed.push_back(call.GetReceiverFullName() + ": " + text);
    }
    void SendGroupResult(CPageCall& call, std::int32_t code) override {
        groupResults.push_back(call.GetReceiverFullName() + ": " + std::to_string(code));
    }
    bool FinishCallWithResult(CPageCall& call, std::int32_t code) override {
        if (refuseFinish) {
            return false;
        }
        EndCall(call, CCallResult(code, ""), true);
        return true;
    }
    void CallOptionDone(CPageCall& call, std::uint16_t, std::uint16_t,
                        const std::string&) override {
        EndCall(call, CCallResult(101, ""), true);
    }

    CPageJobArray jobs;
    CPageProcessingInfoArray nodes;
    CTargetStateArray targetStates;
    CRollingStateArray rollingStates;
    std::vector<std::string> blacklist;
    int jobsTotal = 0;
    int lines = 1;
    std::vector<std::string> revoked;
    std::vector<std::string> informed;
    std::vector<std::string> groupResults;
    CPageCallArray active;
    CPageCallArray done;
    CTargetList targets;
    CMessageLimitLists limits;
    MessageLimitSettings limitSettings;
    TreePriorities priorities;
    std::int32_t currentShift = 0;
    bool refuseFinish = false;
    std::vector<CCountedObjectPtr<CPageCall>> completed;
    std::vector<Ended> ended;

private:
    ScopedJobServices m_installed;
};
