#include "server/model/processing_info.h"

#include <algorithm>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/web_text.h"
#include "platform/archive.h"
#include "server/model/group.h"
#include "server/model/job_array.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/model/target_list.h"

IMPLEMENT_CREATABLE_CLASS(CPageProcessingInfo, CCountedObject)

namespace {

constexpr const char* kAdHocTargetId = "*S*";

CCountedObjectPtr<CPageProcessingInfo> LookUpNode(const std::string& nodeId) {
    PageJobServices* services = GetJobServices();
    if (services == nullptr || nodeId.empty()) {
        return {};
    }
    return services->GetProcessingInfoArray().GetById(nodeId);
}

void WriteTextList(CArchive& archive, const std::vector<std::string>& texts) {
    const std::size_t count = std::min<std::size_t>(texts.size(), 0xFFFF);
    archive.WriteUInt16(static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        archive.WriteString(texts[i]);
    }
}

void ReadTextList(CArchive& archive, std::vector<std::string>& texts) {
    const std::uint16_t count = archive.ReadUInt16();
    for (std::uint16_t i = 0; i < count; ++i) {
        texts.push_back(archive.ReadString());
    }
}

} // namespace

bool IsValidProcessingInfo(const CPageProcessingInfo* node) {
    return IsValidObject(node, RUNTIME_CLASS(CPageProcessingInfo)) && !node->IsDestroyed();
}

CCountedObjectPtr<CPageProcessingInfo> CPageProcessingInfo::GetParent() const {
    return LookUpNode(m_parentId);
}

CCountedObjectPtr<CPageJob> CPageProcessingInfo::GetJob() const {
    PageJobServices* services = GetJobServices();
    if (services == nullptr || m_jobId.empty()) {
        return {};
    }
    CCountedObjectPtr<CPageJob> job = services->GetJobArray().GetById(m_jobId);
    return IsValidPageJob(job.Get()) ? job : CCountedObjectPtr<CPageJob>();
}

CCallTarget* CPageProcessingInfo::GetTarget() {
    if (m_targetId == kAdHocTargetId) {
        return &m_adHocReceiver;
    }
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        return nullptr;
    }
    return services->GetTargetList().FindByName(m_targetId, CTargetList::kById);
}

CCountedObjectPtr<CPageCall> CPageProcessingInfo::GetCall() const {
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        return {};
    }
    for (int position = 0;; ++position) {
        CCountedObjectPtr<CPageCall> call = services->FindCall(m_nodeId, 2, position, true);
        if (!IsValidPageCall(call.Get())) {
            return {};
        }
        if (!call->GetReceiverFullName().empty()) {
            return call;
        }
    }
}

std::int32_t CPageProcessingInfo::GetPriority() const {
    if (m_priority != 0) {
        return m_priority;
    }
    CCountedObjectPtr<CPageProcessingInfo> parent = GetParent();
    return IsValidProcessingInfo(parent.Get()) ? parent->GetPriority() : m_priority;
}

std::string CPageProcessingInfo::GetPathText() {
    std::string name;
    if (m_targetId != kAdHocTargetId) {
        if (CCallTarget* target = GetTarget(); IsValidCallTarget(target)) {
            name = target->GetFullName();
        }
    }
    const std::string parentPath = GetParentPathText();
    if (parentPath.empty()) {
        return name;
    }
    return name.empty() ? parentPath : parentPath + "." + name;
}

std::string CPageProcessingInfo::GetParentPathText() const {
    CCountedObjectPtr<CPageProcessingInfo> parent = GetParent();
    return IsValidProcessingInfo(parent.Get()) ? parent->GetPathText() : std::string();
}

bool CPageProcessingInfo::IsInSequence() const {
    if (m_type == kSequential) {
        return true;
    }
    CCountedObjectPtr<CPageProcessingInfo> parent = GetParent();
    return IsValidProcessingInfo(parent.Get()) && parent->IsInSequence();
}

bool CPageProcessingInfo::UsesBusyCheck() {
    if (m_type != kSingle) {
        CCallTarget* target = GetTarget();
        if (IsValidGroup(dynamic_cast<CGroup*>(target)) && (target->m_optionPreset & 0x200) != 0) {
            return true;
        }
    }
    CCountedObjectPtr<CPageProcessingInfo> parent = GetParent();
    return IsValidProcessingInfo(parent.Get()) && parent->UsesBusyCheck();
}

CCountedObjectPtr<CPageProcessingInfo> CPageProcessingInfo::FindTimingOwner(std::int32_t mask) {
    if (m_type == kSequential) {
        mask = kOwnsSequentialTiming;
    }
    if ((m_timingOwnerFlags & mask) != 0 && !m_callTimings.empty()) {
        return this;
    }
    CCountedObjectPtr<CPageProcessingInfo> parent = GetParent();
    return IsValidProcessingInfo(parent.Get()) ? parent->FindTimingOwner(mask)
                                               : CCountedObjectPtr<CPageProcessingInfo>();
}

std::string CPageProcessingInfo::GetEscalationText() {
    CCountedObjectPtr<CPageProcessingInfo> owner = FindTimingOwner(3);
    if (!IsValidProcessingInfo(owner.Get())) {
        return std::string();
    }
    const auto last = static_cast<std::int32_t>(owner->m_callTimings.size()) - 1;
    const std::int32_t step = std::clamp(owner->m_timingStep, 0, last);
    return owner->m_escalationName + ":[" + std::to_string(step + 1) + "]";
}

std::int32_t CPageProcessingInfo::GetJobEscalationLevel() const {
    CCountedObjectPtr<CPageJob> job = GetJob();
    return IsValidPageJob(job.Get()) ? job->m_escalationLevel : 0;
}

bool CPageProcessingInfo::HasTargetFlag100() const {
    if ((m_optionPreset & 0x100) != 0) {
        return true;
    }
    return std::any_of(m_childIds.begin(), m_childIds.end(), [](const std::string& id) {
        CCountedObjectPtr<CPageProcessingInfo> child = LookUpNode(id);
        return IsValidProcessingInfo(child.Get()) && child->HasTargetFlag100();
    });
}

void CPageProcessingInfo::AbortCalls(std::vector<std::string>* abortedCalls) {
    m_done = true;
    if (CCountedObjectPtr<CPageCall> call = GetCall(); IsValidPageCall(call.Get())) {
        if (abortedCalls != nullptr) {
            abortedCalls->push_back(call->GetJobCallCid());
        }
        GetJobServices()->AbortCall(*call, std::string());
    }
    for (const std::string& id : std::vector<std::string>(m_childIds)) {
        if (CCountedObjectPtr<CPageProcessingInfo> child = LookUpNode(id);
            IsValidProcessingInfo(child.Get())) {
            child->AbortCalls(abortedCalls);
        }
    }
}

bool CPageProcessingInfo::GoneCalls(std::int32_t code, std::vector<std::string>* goneCalls) {
    bool answer = true;
    if (CCountedObjectPtr<CPageCall> call = GetCall(); IsValidPageCall(call.Get())) {
        PageJobServices& services = *GetJobServices();
        const std::string receiverId = call->GetReceiver().GetId();
        if (code == 102 &&
            std::find(m_signedIds.begin(), m_signedIds.end(), receiverId) != m_signedIds.end()) {
            (void)services.FinishCallWithResult(*call, code);
            RemoveSignedId(receiverId);
        }
        if (!call->IsFinished()) {
            if (goneCalls != nullptr) {
                goneCalls->push_back(call->GetJobCallCid());
            }
            if (!services.FinishCallWithResult(*call, code)) {
                answer = false;
            }
        }
    }
    for (const std::string& id : std::vector<std::string>(m_childIds)) {
        if (CCountedObjectPtr<CPageProcessingInfo> child = LookUpNode(id);
            IsValidProcessingInfo(child.Get()) && !child->GoneCalls(code, goneCalls)) {
            answer = false;
        }
    }
    m_done = answer;
    return answer;
}

void CPageProcessingInfo::OptionDoneCalls(std::uint16_t optionValue, std::uint16_t optionState,
                                          const std::string& text,
                                          std::vector<std::string>* calls) {
    m_done = true;
    if (CCountedObjectPtr<CPageCall> call = GetCall();
        IsValidPageCall(call.Get()) && !call->IsFinished()) {
        if (calls != nullptr) {
            calls->push_back(call->GetJobCallCid());
        }
        GetJobServices()->CallOptionDone(*call, optionValue, optionState, text);
    }
    for (const std::string& id : std::vector<std::string>(m_childIds)) {
        if (CCountedObjectPtr<CPageProcessingInfo> child = LookUpNode(id);
            IsValidProcessingInfo(child.Get())) {
            child->OptionDoneCalls(optionValue, optionState, text, calls);
        }
    }
}

void CPageProcessingInfo::SetEarliestTime(const COleDateTime& earliest) {
    m_earliestTime = earliest;
    for (const std::string& id : m_childIds) {
        if (CCountedObjectPtr<CPageProcessingInfo> child = LookUpNode(id);
            IsValidProcessingInfo(child.Get())) {
            child->SetEarliestTime(earliest);
        }
    }
}

void CPageProcessingInfo::DeleteTree() {
    for (const std::string& id : std::vector<std::string>(m_childIds)) {
        if (CCountedObjectPtr<CPageProcessingInfo> child = LookUpNode(id);
            IsValidProcessingInfo(child.Get())) {
            child->DeleteTree();
        }
    }
    if (PageJobServices* services = GetJobServices(); services != nullptr) {
        services->GetProcessingInfoArray().DeleteById(m_nodeId);
    }
}

void CPageProcessingInfo::AddSignedId(const std::string& id) {
    if (std::find(m_signedIds.begin(), m_signedIds.end(), id) == m_signedIds.end()) {
        m_signedIds.push_back(id);
    }
}

void CPageProcessingInfo::RemoveSignedId(const std::string& id) {
    if (auto found = std::find(m_signedIds.begin(), m_signedIds.end(), id);
        found != m_signedIds.end()) {
        m_signedIds.erase(found);
    }
}

void CPageProcessingInfo::Store(CArchive& archive) const {
    archive.WriteString(m_nodeId);
    archive.WriteString(m_parentId);
    archive.WriteString(m_jobId);
    archive.WriteUInt8(m_created ? 1 : 0);
    archive.WriteUInt16(static_cast<std::uint16_t>(m_type));
    archive.WriteInt32(m_priority);
    archive.WriteUInt16(static_cast<std::uint16_t>(m_rotationMode));
    archive.WriteString(m_targetId);
    archive.WriteInt32(m_availableMembers);
    archive.WriteInt32(m_acknowledgingMembers);
    WriteTextList(archive, m_childIds);
    archive.WriteDouble(m_earliestTime.GetValue());
    archive.WriteInt32(m_timingOwnerFlags);
    archive.WriteString(m_escalationName);
    StoreCallTimingArray(archive, m_callTimings);
    archive.WriteUInt8(m_done ? 1 : 0);
    for (std::int32_t value : {m_startIndex, m_skipped, m_steps, m_timingStep, m_reached, m_failed,
                               m_sent, m_signed, m_rejected}) {
        archive.WriteInt32(value);
    }
    archive.WriteUInt8(m_reported ? 1 : 0);
    WriteTextList(archive, m_signedIds);
}

void CPageProcessingInfo::Load(CArchive& archive) {
    m_nodeId = archive.ReadString();
    m_parentId = archive.ReadString();
    m_jobId = archive.ReadString();
    m_created = archive.ReadUInt8() != 0;
    m_type = archive.ReadUInt16();
    m_priority = archive.ReadInt32();
    m_rotationMode = archive.ReadUInt16();
    m_targetId = archive.ReadString();
    m_availableMembers = archive.ReadInt32();
    m_acknowledgingMembers = archive.ReadInt32();
    ReadTextList(archive, m_childIds);
    m_earliestTime = COleDateTime(archive.ReadDouble()); // valid as read
    m_timingOwnerFlags = archive.ReadInt32();
    m_escalationName = archive.ReadString();
    LoadCallTimingArray(archive, m_callTimings);
    m_done = archive.ReadUInt8() != 0;
    for (std::int32_t* value : {&m_startIndex, &m_skipped, &m_steps, &m_timingStep, &m_reached,
                                &m_failed, &m_sent, &m_signed, &m_rejected}) {
        *value = archive.ReadInt32();
    }
    m_reported = archive.ReadUInt8() != 0;
    ReadTextList(archive, m_signedIds);
}

CCountedObjectPtr<CPageProcessingInfo>
CPageProcessingInfoArray::CreateNode(const std::string& jobId, const std::string& parentId,
                                     std::int32_t type) {
    CCountedObjectPtr<CPageProcessingInfo> node = MakeCounted<CPageProcessingInfo>();
    node->m_nodeId = CreateGuidString(GuidForm::Plain);
    node->m_jobId = jobId;
    node->m_parentId = parentId;
    node->m_type = type;
    node->m_created = true;
    node->m_earliestTime = COleDateTime(0.0);
    CCountedObjectPtr<CPageProcessingInfo> pointer(node.Get());
    ScopedLock lock(m_lock);
    m_nodes.push_front(pointer);
    // The array keeps the creator's reference too; Remove and RemoveAll let it go.
    (void)node.Detach();
    m_byId.emplace(pointer->m_nodeId, pointer.Ref());
    IndexByJob(jobId, pointer.Ref());
    ++m_changeCounter;
    return pointer;
}

void CPageProcessingInfoArray::IndexByJob(const std::string& jobId, const CObjectRef& ref) {
    m_byJob[jobId].push_back(ref);
}

void CPageProcessingInfoArray::UnindexByJob(const CObjectRef& ref) {
    // The node's job id is read while it lives; one destroyed behind the
    // array's back is looked for in every job (rare).
    const auto matches = [&ref](const CObjectRef& entry) {
        return entry.Get() == ref.Get() && entry.Serial() == ref.Serial();
    };
    CCountedObjectPtr<CPageProcessingInfo> node(ref);
    if (node) {
        if (const auto found = m_byJob.find(node->m_jobId); found != m_byJob.end()) {
            std::erase_if(found->second, matches);
            if (found->second.empty()) {
                m_byJob.erase(found);
            }
            return;
        }
    }
    for (auto job = m_byJob.begin(); job != m_byJob.end();) {
        std::erase_if(job->second, matches);
        job = job->second.empty() ? m_byJob.erase(job) : std::next(job);
    }
}

std::vector<CCountedObjectPtr<CPageProcessingInfo>>
CPageProcessingInfoArray::GetNodesOfJob(const std::string& jobId) {
    std::vector<CCountedObjectPtr<CPageProcessingInfo>> nodes;
    ScopedLock lock(m_lock);
    const auto found = m_byJob.find(jobId);
    if (found == m_byJob.end()) {
        return nodes;
    }
    for (auto entry = found->second.rbegin(); entry != found->second.rend(); ++entry) {
        if (CCountedObjectPtr<CPageProcessingInfo> node(*entry); node && node->m_jobId == jobId) {
            nodes.push_back(std::move(node));
        }
    }
    return nodes;
}

CCountedObjectPtr<CPageProcessingInfo>
CPageProcessingInfoArray::GetById(const std::string& nodeId) {
    if (nodeId.empty()) {
        return {};
    }
    ScopedLock lock(m_lock);
    const auto found = m_byId.find(nodeId);
    if (found == m_byId.end()) {
        return {};
    }
    return CCountedObjectPtr<CPageProcessingInfo>(found->second); // null once it is gone
}

void CPageProcessingInfoArray::DeleteById(const std::string& nodeId) {
    if (nodeId.empty()) {
        return;
    }
    CCountedObjectPtr<CPageProcessingInfo> removed;
    {
        ScopedLock lock(m_lock);
        const auto found = m_byId.find(nodeId);
        if (found == m_byId.end()) {
            return;
        }
        const CObjectRef ref = found->second;
        m_byId.erase(found);
        UnindexByJob(ref);
        const auto entry = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const auto& node) {
            return node.Get() == ref.Get() && node.Ref().Serial() == ref.Serial();
        });
        if (entry != m_nodes.end()) {
            removed = std::move(*entry);
            m_nodes.erase(entry);
        }
        ++m_changeCounter;
    }
    if (removed.IsAlive()) {
        removed->Release(); // the creator's; outside the lock, `removed` lets go last
    }
}

void CPageProcessingInfoArray::RemoveAll() {
    std::deque<CCountedObjectPtr<CPageProcessingInfo>> nodes;
    {
        ScopedLock lock(m_lock);
        nodes.swap(m_nodes);
        m_byId.clear();
        m_byJob.clear();
        ++m_changeCounter;
    }
    for (CCountedObjectPtr<CPageProcessingInfo>& node : nodes) {
        if (node.IsAlive()) {
            node->Release(); // the creator's reference
        }
    }
}

int CPageProcessingInfoArray::GetCount() {
    ScopedLock lock(m_lock);
    return static_cast<int>(m_nodes.size());
}

void CPageProcessingInfoArray::VisitInOrder(
    const std::function<void(const CPageProcessingInfo&)>& visit) {
    ScopedLock lock(m_lock);
    for (const CCountedObjectPtr<CPageProcessingInfo>& node : m_nodes) {
        if (node.IsAlive() && !node->IsDestroyed()) {
            visit(*node);
        }
    }
}

CCountedObjectPtr<CPageProcessingInfo> CPageProcessingInfoArray::GetAt(int index) {
    ScopedLock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_nodes.size())) {
        return {};
    }
    return m_nodes[static_cast<std::size_t>(index)];
}

void CPageProcessingInfoArray::Append(CPageProcessingInfo* node) {
    ScopedLock lock(m_lock);
    m_nodes.emplace_back(node);
    if (m_nodes.back().IsAlive()) {
        m_byId.emplace(node->m_nodeId, m_nodes.back().Ref()); // a repeated id keeps the first
        IndexByJob(node->m_jobId, m_nodes.back().Ref());
    }
    ++m_changeCounter;
}

std::int32_t CPageProcessingInfoArray::GetChangeCounter() {
    ScopedLock lock(m_lock);
    return m_changeCounter;
}
