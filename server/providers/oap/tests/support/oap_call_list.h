// The engine's call list as the OAP provider reaches it: the calls a test
// puts on a line, found by FindCall (kind 0 the call id, kind 4 the
// service call id) in the order they were added. Installed as the job
// services while it lives; the other engine operations are not reached.
#pragma once

#include <string>
#include <vector>

#include "server/model/job_array.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/processing_info.h"
#include "server/model/target_list.h"
#include "server/model/target_states.h"

namespace oap_test {

class OapCallList : public PageJobServices {
public:
    OapCallList() : m_previous(SetJobServices(this)) {}
    ~OapCallList() override { SetJobServices(m_previous); }

    // A call on a line (state 9) to a receiver with `address`.
    CCountedObjectPtr<CPageCall> AddCall(const std::string& address, const std::string& text,
                                         int signMode = 0);

    CCountedObjectPtr<CPageCall> FindCall(const std::string& key, int kind, int position,
                                          bool /*includeNotices*/) override {
        for (const CCountedObjectPtr<CPageCall>& call : calls) {
            const std::string& field = kind == 0 ? call->GetCallId() : call->m_serviceCallId;
            if ((kind == 0 || kind == 4) && field == key && position-- == 0) {
                return call;
            }
        }
        return {};
    }

    CPageProcessingInfoArray& GetProcessingInfoArray() override { return m_nodes; }
    CTargetList& GetTargetList() override { return m_targets; }
    CTargetStateArray& GetTargetStates() override { return m_targetStates; }
    CRollingStateArray& GetRollingStates() override { return m_rollingStates; }
    CPageJobArray& GetJobArray() override { return m_jobs; }
    CCallTarget* FindTarget(bool, const std::string&) override { return nullptr; }
    bool ParseTargetSpec(const std::string&, CReceiver&) override { return false; }
    TreePriorities GetTreePriorities() override { return {}; }
    std::vector<std::string> GetBlacklist() override { return {}; }
    int CheckMessageLimits(std::int32_t, const std::string&, const std::string&) override {
        return 0;
    }
    std::string GetLimitKindText(int) override { return {}; }
    std::string CreateCall(const CallRequest&) override { return {}; }
    void ResolveTargets(CPageCall*) override {}
    void SetJobsTotal(int) override {}
    bool HasOpenCallOfJob(const std::string&) override { return false; }
    void CompleteCallCopy(CPageCall&, const CCallResult&) override {}
    void EndCall(CPageCall& call, const CCallResult& result, bool notify) override {
        call.Done(result, notify);
    }
    void AbortCall(CPageCall&, const std::string&) override {}
    bool FinishCallWithResult(CPageCall&, std::int32_t) override { return false; }
    void RevokeCall(CPageCall&) override {}
    void InformCallSigned(CPageCall&, const std::string&) override {}
    void SendGroupResult(CPageCall&, std::int32_t) override {}
    void CallOptionDone(CPageCall&, std::uint16_t, std::uint16_t, const std::string&) override {}

    std::vector<CCountedObjectPtr<CPageCall>> calls;

private:
    PageJobServices* m_previous;
    CPageProcessingInfoArray m_nodes;
    CTargetList m_targets;
    CTargetStateArray m_targetStates;
    CRollingStateArray m_rollingStates;
    CPageJobArray m_jobs;
};

} // namespace oap_test
