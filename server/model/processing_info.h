// The delivery tree of a job: one `CPageProcessingInfo` node per target the
// job reaches. A "Single" node stands for a receiver and carries its calls;
// a "Parallel" node (a group of group type 0) or a "Sequential" node (group
// type 1, 2 or 3) coordinates its children. Nodes never point at each
// other: parent, job and children are known by id and reached through the
// engine's `CPageProcessingInfoArray`, so a tree whose nodes were partly
// deleted still walks; a lookup that finds nothing is passed over.
//
// Nodes are used on the engine's thread; the array's lock guards only the
// array. A node taken from the array is held by a counted pointer for the
// step, so it stays valid when it is removed meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/counted_object.h"
#include "platform/critical_section.h"
#include "platform/ole_date.h"
#include "server/model/call_result.h"
#include "server/model/call_timing.h"
#include "server/model/receiver.h"

class CArchive;
class CCallTarget;
class CGroup;
class CPageCall;
class CPageJob;

class CPageProcessingInfo : public CCountedObject {
    DECLARE_CREATABLE_CLASS(CPageProcessingInfo)

public:
    enum Type : std::int32_t { kSingle = 0, kParallel = 1, kSequential = 2 };
    // Timing owner flags.
    static constexpr std::int32_t kOwnsParallelTiming = 1;
    static constexpr std::int32_t kOwnsSequentialTiming = 2;

    CPageProcessingInfo() = default;

    [[nodiscard]] bool IsGroupNode() const { return m_type == kParallel || m_type == kSequential; }

    // Lookups through the engine's lists; empty when gone.
    [[nodiscard]] CCountedObjectPtr<CPageProcessingInfo> GetParent() const;
    [[nodiscard]] CCountedObjectPtr<CPageJob> GetJob() const;
    // The ad hoc receiver for the ID "*S*", else the target list's target
    // of the node's target ID; may be null.
    [[nodiscard]] CCallTarget* GetTarget();
    // The first call of this node whose receiver full name is not empty.
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetCall() const;
    // The own priority, else the parent's; 0 at a root without one.
    [[nodiscard]] std::int32_t GetPriority() const;
    // The group path: the parent's path, ".", the target's full name.
    [[nodiscard]] std::string GetPathText();
    [[nodiscard]] std::string GetParentPathText() const;
    [[nodiscard]] bool IsInSequence() const;
    [[nodiscard]] bool UsesBusyCheck();
    // The nearest node from here up owning call timings for the mask; a
    // Sequential node narrows the mask to the sequential flag from itself up.
    [[nodiscard]] CCountedObjectPtr<CPageProcessingInfo> FindTimingOwner(std::int32_t mask);
    // "name:[step]" of the timing owner for mask 3; empty without one.
    [[nodiscard]] std::string GetEscalationText();
    [[nodiscard]] std::int32_t GetJobEscalationLevel() const;
    // TRUE when this node or a descendant has bit 0x100 in its option preset.
    [[nodiscard]] bool HasTargetFlag100() const;

    // Brings the node into action: checks its job and target, then creates
    // the receiver's call, starts every member of a parallel group or the
    // sequence's first member. What cannot start ends the node with a
    // result reported upwards.
    void StartCall(bool startFlag);
    // The result of a node that is done goes to its parent, at the root to
    // the job. `group` is the group named in the report, or null.
    void ReportResult(bool inProcess, bool notify, const CCallTarget* group, CPageCall* call,
                      const CCallResult& result);

    // A call's end reaches its node here (and a child's report its parent):
    // the node counts it and decides by its rule whether it is done.
    void OnCallDone(bool inProcess, bool notify, CPageCall* call, const CCallResult& result);
    // TRUE when every child that can be looked up is done.
    bool SumChildCounters();
    // The group's dispatch check once more; the node's done flag after it.
    bool RecheckDispatch(const CGroup* group);

    // Tree walks: this node, then its children in order.
    void AbortCalls(std::vector<std::string>* abortedCalls);
    [[nodiscard]] bool GoneCalls(std::int32_t code, std::vector<std::string>* goneCalls);
    void OptionDoneCalls(std::uint16_t optionValue, std::uint16_t optionState,
                         const std::string& text, std::vector<std::string>* calls);
    void RevokeCalls();
    void InformCalls(const std::string& text);
    void NotifyGroupResult(std::int32_t code);
    // The target IDs of the Single nodes of the subtree that were acknowledged.
    void CollectSignedIds(std::vector<std::string>& ids);
    void SetEarliestTime(const COleDateTime& earliest);
    // Every descendant first, then this node leaves the array.
    void DeleteTree();
    void AddSignedId(const std::string& id);
    void RemoveSignedId(const std::string& id);

    // The status-file record (the ad hoc receiver and option preset are not
    // in it). Load appends to the lists and marks the earliest time valid.
    void Store(CArchive& archive) const;
    void Load(CArchive& archive);

    std::string m_nodeId;
    std::string m_parentId;
    std::string m_jobId;
    bool m_created = false;
    std::int32_t m_type = kSingle;
    std::int32_t m_priority = 0;
    std::int32_t m_rotationMode = 0;
    std::string m_targetId;
    CReceiver m_adHocReceiver;
    std::int32_t m_availableMembers = 0;
    std::int32_t m_acknowledgingMembers = 0;
    std::vector<std::string> m_childIds;
    COleDateTime m_earliestTime;
    std::int32_t m_timingOwnerFlags = 0;
    std::string m_escalationName;
    CCallTimingArray m_callTimings;
    bool m_done = false;
    std::int32_t m_startIndex = 0;
    std::int32_t m_skipped = 0;
    std::int32_t m_steps = 0;
    std::int32_t m_timingStep = 0;
    std::int32_t m_reached = 0;
    std::int32_t m_failed = 0;
    std::int32_t m_sent = 0;
    std::int32_t m_signed = 0;
    std::int32_t m_rejected = 0;
    bool m_reported = false;
    std::uint32_t m_optionPreset = 0;
    std::vector<std::string> m_signedIds;

private:
    void OnSingleCallDone(bool inProcess, bool notify, const CCallTarget* group, CPageCall* call,
                          const CCallResult& result);
    void OnParallelResult(bool inProcess, bool notify, const CCallTarget* group, CPageCall* call,
                          const CCallResult& result);
    void OnSequentialResult(bool inProcess, bool notify, const CCallTarget* group, CPageCall* call,
                            const CCallResult& result);
    void LimitCountersForSuccess();
    // Every child that can be looked up, in child order.
    [[nodiscard]] std::vector<CCountedObjectPtr<CPageProcessingInfo>> GetChildren() const;
};

[[nodiscard]] bool IsValidProcessingInfo(const CPageProcessingInfo* node);

class CPageProcessingInfoArray {
public:
    CPageProcessingInfoArray() = default;
    CPageProcessingInfoArray(const CPageProcessingInfoArray&) = delete;
    CPageProcessingInfoArray& operator=(const CPageProcessingInfoArray&) = delete;
    ~CPageProcessingInfoArray() { RemoveAll(); }

    // A new node at the front.
    [[nodiscard]] CCountedObjectPtr<CPageProcessingInfo>
    CreateNode(const std::string& jobId, const std::string& parentId, std::int32_t type);
    // Exact, case-sensitive; empty for an empty id.
    [[nodiscard]] CCountedObjectPtr<CPageProcessingInfo> GetById(const std::string& nodeId);
    void DeleteById(const std::string& nodeId);
    // The live nodes of a job, the newest first; costs what the job holds.
    [[nodiscard]] std::vector<CCountedObjectPtr<CPageProcessingInfo>>
    GetNodesOfJob(const std::string& jobId);
    void RemoveAll();
    [[nodiscard]] int GetCount();
    [[nodiscard]] CCountedObjectPtr<CPageProcessingInfo> GetAt(int index);
    // Takes over the creator's reference of a read node, at the end.
    void Append(CPageProcessingInfo* node);
    // Counts every addition and removal, so the status file can tell that
    // it is behind.
    // A read-only walk over the live nodes in list order under the lock,
    // for a copy of the list.
    void VisitInOrder(const std::function<void(const CPageProcessingInfo&)>& visit);
    [[nodiscard]] std::int32_t GetChangeCounter();
    [[nodiscard]] CCriticalSection& GetLock() { return m_lock; }

private:
    CCriticalSection m_lock;
    // Each entry a counted pointer of its own beside the creator's reference
    // the array owns: a node destroyed behind the array's back is known by
    // its serial, even when a newer node lives at its address. A deque, since
    // new nodes go to the front and a front insert must not move the others.
    std::deque<CCountedObjectPtr<CPageProcessingInfo>> m_nodes;
    // Node id to node, so that the many lookups of a pass do not walk the array.
    std::unordered_map<std::string, CObjectRef> m_byId;
    // Job id to its nodes in the order they came; an entry leaves with its node.
    std::unordered_map<std::string, std::vector<CObjectRef>> m_byJob;
    void IndexByJob(const std::string& jobId, const CObjectRef& ref);
    void UnindexByJob(const CObjectRef& ref);
    std::int32_t m_changeCounter = 0;
};
