#include "server/model/target_list.h"

#include <algorithm>

#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/web_text.h"
#include "server/model/engine_services.h"
#include "server/model/group.h"
#include "server/model/receiver.h"

CTargetList::~CTargetList() {
    RemoveAll();
}

void CTargetList::Delete(CCallTarget* target) {
    if (IsValidCallTarget(target)) {
        target->Release();
    }
}

bool CTargetList::Add(CCallTarget* target) {
    if (!IsValidCallTarget(target)) {
        return false;
    }
    ScopedLock lock(m_lock);
    m_targets.push_back(target);
    return true;
}

bool CTargetList::Matches(const CCallTarget& target, const std::string& name, int mode) const {
    if ((mode & kByFullName) != 0) {
        const std::string fullName = target.GetFullName();
        if (fullName == name) {
            return true;
        }
        if (name.find('/') != std::string::npos && fullName.size() > name.size() &&
            fullName.compare(fullName.size() - name.size(), name.size(), name) == 0) {
            return true;
        }
    }
    return (mode & kById) != 0 && target.GetId() == name;
}

CCallTarget* CTargetList::FindByName(const std::string& name, int mode) {
    ScopedLock lock(m_lock);
    for (CCallTarget* target : m_targets) {
        if (IsValidCallTarget(target) && Matches(*target, name, mode)) {
            return target;
        }
    }
    return nullptr;
}

CReceiver* CTargetList::FindByNumber(const std::string& number) {
    return FindByNumberFrom(nullptr, number);
}

std::string CTargetList::CallNumber(const CReceiver& receiver) const {
    const auto provider = GetEngineServices().GetProviders().Create(receiver.m_providerType);
    if (provider) {
        return provider->FormatRecipientNumber(receiver.m_phoneNumber);
    }
    return receiver.m_phoneNumber.ApplyTemplate("EFG");
}

CReceiver* CTargetList::FindByNumberFrom(const CReceiver* start, const std::string& number) {
    ScopedLock lock(m_lock);
    auto from = m_targets.begin();
    if (start != nullptr) {
        from = std::find(m_targets.begin(), m_targets.end(), start);
        if (from == m_targets.end()) {
            return nullptr;
        }
        ++from;
    }
    for (auto it = from; it != m_targets.end(); ++it) {
        if (!IsValidCallTarget(*it) || (*it)->IsGroup()) {
            continue;
        }
        auto* receiver = static_cast<CReceiver*>(*it);
        const std::string callNumber = CallNumber(*receiver);
        if (!callNumber.empty() &&
            (number == callNumber || number == "00" + callNumber || number == "+" + callNumber)) {
            return receiver;
        }
    }
    return nullptr;
}

bool CTargetList::RemoveReceiver(const std::string& fullName) {
    ScopedLock lock(m_lock);
    const auto found = std::find_if(m_targets.begin(), m_targets.end(), [&](CCallTarget* target) {
        return IsValidCallTarget(target) && target->GetFullName() == fullName;
    });
    if (found == m_targets.end() || (*found)->IsGroup()) {
        return false;
    }
    for (CCallTarget* target : m_targets) {
        if (!IsValidCallTarget(target) || !target->IsGroup()) {
            continue;
        }
        auto& members = static_cast<CGroup*>(target)->m_members;
        const auto entry = std::find(members.begin(), members.end(), fullName);
        if (entry != members.end()) {
            members.erase(entry);
            target->m_modified = true;
        }
    }
    CCallTarget* receiver = *found;
    m_targets.erase(found);
    Delete(receiver);
    return true;
}

bool CTargetList::RemoveGroup(const std::string& fullName) {
    ScopedLock lock(m_lock);
    const auto found = std::find_if(m_targets.begin(), m_targets.end(), [&](CCallTarget* target) {
        return IsValidCallTarget(target) && target->GetFullName() == fullName;
    });
    if (found == m_targets.end() || !(*found)->IsGroup()) {
        return false;
    }
    CCallTarget* group = *found;
    m_targets.erase(found);
    Delete(group);
    return true;
}

int CTargetList::GetReceiverCount() {
    ScopedLock lock(m_lock);
    return static_cast<int>(std::count_if(m_targets.begin(), m_targets.end(), [](auto* target) {
        return IsValidCallTarget(target) && !target->IsGroup();
    }));
}

int CTargetList::GetCount() {
    ScopedLock lock(m_lock);
    return static_cast<int>(std::count_if(m_targets.begin(), m_targets.end(),
                                          [](auto* target) { return IsValidCallTarget(target); }));
}

void CTargetList::RemoveAll() {
    ScopedLock lock(m_lock);
    for (CCallTarget* target : m_targets) {
        Delete(target);
    }
    m_targets.clear();
}

void CTargetList::ReplaceAll(std::vector<CCallTarget*> targets) {
    std::erase_if(targets, [](CCallTarget* target) { return !IsValidCallTarget(target); });
    std::vector<CCallTarget*> old;
    {
        ScopedLock lock(m_lock);
        old.swap(m_targets);
        m_targets = std::move(targets);
    }
    for (CCallTarget* target : old) {
        Delete(target);
    }
}

std::vector<CCountedObjectPtr<CCallTarget>> CTargetList::GetSnapshot() {
    std::vector<CCountedObjectPtr<CCallTarget>> snapshot;
    ScopedLock lock(m_lock);
    snapshot.reserve(m_targets.size());
    for (CCallTarget* target : m_targets) {
        if (IsValidCallTarget(target)) {
            snapshot.emplace_back(target);
        }
    }
    return snapshot;
}

void CTargetList::PublishLists() {
    std::string groups;
    std::string receivers;
    std::string lines;
    {
        ScopedLock lock(m_lock);
        for (const CCallTarget* target : m_targets) {
            if (!IsValidCallTarget(target)) {
                continue;
            }
            std::string& names = target->IsGroup() ? groups : receivers;
            if (!names.empty()) {
                names += "|";
            }
            names += target->GetListName();
            lines += target->GetExportLine();
        }
    }
    PageEngineServices& engine = GetEngineServices();
    engine.SetDdeItem("Setup", "Groups", groups);
    engine.SetDdeItem("Setup", "Receivers", receivers);
    engine.SetDdeItem("Setup", "Targets", lines);
}

namespace {

bool SectionHasName(CProfile& settings, const char* stem, int n) {
    return !CSection(settings, stem, n).GetString("Name").empty();
}

template <typename T>
void ReadTargets(CProfile& settings, const char* stem, int maxCount,
                 std::vector<CCallTarget*>& read) {
    for (int n = 1; n <= maxCount && SectionHasName(settings, stem, n); ++n) {
        CCountedObjectPtr<T> target = MakeCounted<T>();
        target->ReadSettings(CSection(settings, stem, n));
        target->m_sectionNumber = n;
        target->m_modified = false;
        if (target->m_id.empty()) {
            target->m_id = CreateGuidString(GuidForm::Registry);
            target->m_modified = true;
        }
        read.push_back(target.Detach()); // the list's to adopt
    }
}

} // namespace

int CTargetList::LoadFromSettings(CProfile& settings, int maxReceivers, int maxGroups) {
    std::vector<CCallTarget*> read;
    ReadTargets<CReceiver>(settings, "Receiver", maxReceivers, read);
    ReadTargets<CGroup>(settings, "Group", maxGroups, read);
    {
        ScopedLock lock(m_lock);
        RemoveAll();
        m_targets = read;
    }
    PublishLists();
    return static_cast<int>(read.size());
}

bool CTargetList::SaveToSettings(CProfile& settings) {
    ScopedLock lock(m_lock);
    settings.BeginWriteBatch();
    int receivers = 0;
    int groups = 0;
    for (CCallTarget* target : m_targets) {
        if (!IsValidCallTarget(target)) {
            continue;
        }
        const bool isGroup = target->IsGroup();
        const int n = isGroup ? ++groups : ++receivers;
        CSection section(settings, isGroup ? "Group" : "Receiver", n);
        if (isGroup) {
            static_cast<CGroup*>(target)->WriteSettings(section);
        } else {
            static_cast<CReceiver*>(target)->WriteSettings(section);
        }
        target->m_sectionNumber = n;
        target->m_modified = false;
    }
    for (int n = receivers + 1; SectionHasName(settings, "Receiver", n); ++n) {
        CSection(settings, "Receiver", n).Delete();
    }
    for (int n = groups + 1; SectionHasName(settings, "Group", n); ++n) {
        CSection(settings, "Group", n).Delete();
    }
    const bool written = settings.EndWriteBatch();
    lock.Unlock();
    PublishLists();
    return written;
}
