/*
 * Implements a call target that stands for a list of other targets. Members are kept as plain
 * strings and looked up in the target list at each query, so a group holds no pointers to them and
 * a member may be missing or inactive. Questions about nested groups walk from list to list, with
 * a path that stops cycles. The settings section stores the members under numbered keys, which
 * reading and writing must treat alike.
 */
#include "server/model/group.h"

#include <algorithm>

#include "base/profile.h"
#include "base/text.h"
#include "server/model/engine_services.h"
#include "server/model/target_list.h"

IMPLEMENT_CREATABLE_CLASS(CGroup, CCallTarget)

bool IsValidGroup(const CGroup* group) {
    return IsValidObject(group, RUNTIME_CLASS(CGroup));
}

// The engine's values are taken once, here: a later change of the settings does not reach groups
// that already exist.
CGroup::CGroup() {
    const EngineSettings settings = GetEngineServices().GetSettings();
    m_minSuccess = settings.groupMinSuccess;
    m_revokeOnSuccess = settings.groupRevokeOnSuccess;
    m_escalationCycles = settings.escalationCycles;
}

CGroup::CGroup(const CGroup& other) : CCallTarget(other) {
    Copy(other);
}

CGroup& CGroup::operator=(const CGroup& other) {
    Copy(other);
    return *this;
}

// Both the copy constructor and the assignment end here, so a new field has to be added to this
// list or copies lose it.
void CGroup::Copy(const CGroup& other) {
    if (&other == this) {
        return;
    }
    CCallTarget::Copy(other);
    m_groupType = other.m_groupType;
    m_minSuccess = other.m_minSuccess;
    m_revokeOnSuccess = other.m_revokeOnSuccess;
    m_revokeOnEscalation = other.m_revokeOnEscalation;
    m_members = other.m_members;
    m_escalationCycles = other.m_escalationCycles;
    m_rotationMode = other.m_rotationMode;
    m_redispatchCheck = other.m_redispatchCheck;
    m_keepJobOnAbort = other.m_keepJobOnAbort;
}

std::string CGroup::GetExportLine() const {
    // The type is written as a negative number, -1 for type 0 down to -4 for type 3.
    return FormatText("%s\t%d\t\t%d\t\r\n", GetFullName().c_str(), -1 - m_groupType, m_priority);
}

std::string CGroup::GetMembersText(CTargetList& targets) const {
    std::string text;
    for (const auto& member : m_members) {
        if (!text.empty()) {
            text += ", ";
        }
        const CCallTarget* target = targets.FindByName(member, CTargetList::kByFullNameOrId);
        if (target == nullptr || !target->m_active) {
            // The stored string is shown, not the name of the target found: members A and B with B
            // inactive give "A, (B)".
            text += "(" + member + ")";
        } else {
            text += member;
        }
    }
    return text;
}

bool CGroup::HasMember(CTargetList& targets, const std::string& name) const {
    std::vector<const CGroup*> path;
    return HasMember(targets, name, path);
}

bool CGroup::HasMember(CTargetList& targets, const std::string& name,
                       std::vector<const CGroup*>& path) const {
    // An exact comparison, so the name must have the form in which the member was stored. The
    // direct members are all tried before any nested group.
    if (std::find(m_members.begin(), m_members.end(), name) != m_members.end()) {
        return true;
    }
    // The path holds only the groups between the start and this one. If A and B contain each
    // other, the search from A enters B, finds A on the path and ends.
    path.push_back(this);
    bool found = false;
    for (const auto& member : m_members) {
        const auto* group =
            dynamic_cast<const CGroup*>(targets.FindByName(member, CTargetList::kById));
        // Member groups are compared by their ID too, since the list holds
        // copies as well as this very object.
        const bool onPath =
            group != nullptr && std::any_of(path.begin(), path.end(), [group](const CGroup* seen) {
                return seen == group || seen->GetId() == group->GetId();
            });
        if (group != nullptr && IsValidGroup(group) && !onPath &&
            group->HasMember(targets, name, path)) {
            found = true;
            // Leaves the loop instead of returning, so that the pop below still balances the push
            // for the caller's path.
            break;
        }
    }
    path.pop_back();
    return found;
}

int CGroup::GetFirstMemberGroupType(CTargetList& targets) const {
    for (const auto& member : m_members) {
        // A name that is not found gives null, which the cast passes on, so it is skipped like a
        // receiver. Nested groups are not entered.
        const auto* group =
            dynamic_cast<const CGroup*>(targets.FindByName(member, CTargetList::kByFullNameOrId));
        if (group != nullptr) {
            return group->m_groupType;
        }
    }
    return -1;
}

void CGroup::ReadSettings(const CSection& section) {
    CCallTarget::ReadSettings(section);
    m_groupType = static_cast<std::uint16_t>(section.GetInt("Type", 0));
    m_members.clear();
    for (int n = 1;; ++n) {
        // The first empty key ends the list, so the numbers must run without a gap: with Member1
        // and Member3 stored, only Member1 is read.
        const std::string member = section.GetString(FormatText("Member%d", n));
        if (member.empty()) {
            break;
        }
        m_members.push_back(member);
    }
}

void CGroup::WriteSettings(CSection& section) const {
    CCallTarget::WriteSettings(section);
    section.WriteIntDefault("Type", m_groupType, 0);
    int n = 1;
    for (const auto& member : m_members) {
        section.WriteString(FormatText("Member%d", n++), member);
    }
    // Entries left from a longer member list.
    while (!section.GetString(FormatText("Member%d", n)).empty()) {
        section.DeleteKey(FormatText("Member%d", n++));
    }
}
