// What jobs and their delivery trees ask of the message engine beyond
// `PageEngineServices`: the lists the engine owns (processing nodes, jobs,
// calls, targets, message limits) and the engine's operations on them.
// The engine implements this interface and installs itself; until one is
// installed there is no engine, and `GetJobServices` answers null, so a
// job cannot run without the lists it lives in.
//
// The call steps at the end stand for a call's own lifecycle (ending,
// aborting, finishing with a result, options), which the engine's call
// handling carries out on its call lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/counted_object.h"
#include "base/val_directory.h"
#include "platform/ole_date.h"
#include "server/model/call_result.h"

class CCallTarget;
class CPageCall;
class CPageJob;
class CPageJobArray;
class CPageProcessingInfoArray;
class CReceiver;
class CRollingStateArray;
class CTargetList;
class CTargetStateArray;

class PageJobServices {
public:
    PageJobServices() = default;
    PageJobServices(const PageJobServices&) = delete;
    PageJobServices& operator=(const PageJobServices&) = delete;
    virtual ~PageJobServices() = default;

    // Lists.
    [[nodiscard]] virtual CPageProcessingInfoArray& GetProcessingInfoArray() = 0;
    [[nodiscard]] virtual CTargetList& GetTargetList() = 0;
    [[nodiscard]] virtual CTargetStateArray& GetTargetStates() = 0;
    [[nodiscard]] virtual CRollingStateArray& GetRollingStates() = 0;
    [[nodiscard]] virtual CPageJobArray& GetJobArray() = 0;

    // The target list's target by full name or ID; with the automatic flag
    // and a current shift the shift's variant first. Null when none.
    [[nodiscard]] virtual CCallTarget* FindTarget(bool automatic, const std::string& name) = 0;
    // TRUE when the text is a target specification with a direct address;
    // `receiver` is then its temporary receiver (ID "*S*").
    [[nodiscard]] virtual bool ParseTargetSpec(const std::string& text, CReceiver& receiver) = 0;
    // The "Settings" priorities of the tree builder.
    struct TreePriorities {
        std::int32_t group = 0;     // "PriorityGroup"
        std::int32_t receiver = 0;  // "PriorityReceiver"
        std::int32_t manual = 0;    // "PriorityManual"
        std::int32_t automatic = 0; // "PriorityAutomatic"
    };
    [[nodiscard]] virtual TreePriorities GetTreePriorities() = 0;
    // The numbers never to be called, as configured ("BlacklistedNumbers").
    [[nodiscard]] virtual std::vector<std::string> GetBlacklist() = 0;

    // Message limits: 0 when none suppresses the message, else its kind
    // 1 to 4; and the display text of a kind.
    [[nodiscard]] virtual int CheckMessageLimits(std::int32_t priority,
                                                 const std::string& targetFullName,
                                                 const std::string& messageText) = 0;
    [[nodiscard]] virtual std::string GetLimitKindText(int kind) = 0;

    // Calls. Kind 0 call id, 2 node id, 6 job id; the n-th match from 0,
    // active calls first, then done calls; notice calls only when included.
    [[nodiscard]] virtual CCountedObjectPtr<CPageCall>
    FindCall(const std::string& key, int kind, int position, bool includeNotices) = 0;
    // A new call to a receiver target, scheduled for `scheduled` and started
    // through the engine's target resolution; its id, empty for a group.
    struct CallRequest {
        bool automatic = false;
        bool start = true;
        std::string source;
        std::string clientId;
        std::string groupPath;
        const CCallTarget* target = nullptr;
        std::int32_t priority = 0;
        std::string messageText;
        std::string numericMessage;
        COleDateTime scheduled;
        std::string nodeId;
        const CValDirectory* attributes = nullptr;
        const CValDirectory* values = nullptr;
    };
    [[nodiscard]] virtual std::string CreateCall(const CallRequest& request) = 0;
    // Takes a new call into the engine's call lists (target resolution,
    // limits, start); the call's creator reference goes with it.
    virtual void ResolveTargets(CPageCall* call) = 0;
    // The system value "JobsTotal".
    virtual void SetJobsTotal(int count) = 0;
    // TRUE while an active call of the job is not finished.
    [[nodiscard]] virtual bool HasOpenCallOfJob(const std::string& jobId) = 0;
    // A finished copy of the call (new ids) ended with the result, logged and
    // put into the done calls; the call itself is not changed.
    virtual void CompleteCallCopy(CPageCall& call, const CCallResult& result) = 0;
    // A call's end with the result; with the notify flag its node or job hears of it.
    virtual void EndCall(CPageCall& call, const CCallResult& result, bool notify) = 0;
    virtual void AbortCall(CPageCall& call, const std::string& text) = 0;
    // False when the call refused to be finished.
    [[nodiscard]] virtual bool FinishCallWithResult(CPageCall& call, std::int32_t code) = 0;
    virtual void RevokeCall(CPageCall& call) = 0;
    // Tells the call's receiver who acknowledged.
    virtual void InformCallSigned(CPageCall& call, const std::string& text) = 0;
    virtual void SendGroupResult(CPageCall& call, std::int32_t code) = 0;
    virtual void CallOptionDone(CPageCall& call, std::uint16_t optionValue,
                                std::uint16_t optionState, const std::string& text) = 0;
    // The job changed in a way a restart must know (its state, or it left
    // the job array); the engine's journal writes it at the turn's end.
    virtual void NoteJobChanged(const std::string& /*jobId*/) {}
};

// The installed services, null while there is no engine.
[[nodiscard]] PageJobServices* GetJobServices();
// Installs `services` (null: none); returns the ones installed before.
PageJobServices* SetJobServices(PageJobServices* services);

class ScopedJobServices {
public:
    explicit ScopedJobServices(PageJobServices& services) : m_previous(SetJobServices(&services)) {}
    ScopedJobServices(const ScopedJobServices&) = delete;
    ScopedJobServices& operator=(const ScopedJobServices&) = delete;
    ~ScopedJobServices() { SetJobServices(m_previous); }

private:
    PageJobServices* m_previous;
};
