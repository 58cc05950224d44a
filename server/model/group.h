// A group: other targets (receivers or groups) named as members, and the
// rules by which the call start calls them: in parallel (type 0), as a
// sequence run once (1), or as sequences repeated in cycles (2, and 3 with a
// rotating start).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/model/call_target.h"

class CTargetList;

class CGroup : public CCallTarget {
    DECLARE_CREATABLE_CLASS(CGroup)

public:
    // Takes minimum success, revoke on success and escalation cycles from
    // the engine's present settings.
    CGroup();
    CGroup(const CGroup& other);
    CGroup& operator=(const CGroup& other);
    ~CGroup() override = default;

    using CCallTarget::Copy;
    // The common part and every member of the group (members replaced).
    void Copy(const CGroup& other);

    [[nodiscard]] bool IsGroup() const override { return true; }
    [[nodiscard]] bool HasGroupType() const override {
        return m_groupType >= 1 && m_groupType <= 3;
    }
    [[nodiscard]] std::string GetListName() const override { return m_name + "[TNVsa]"; }
    [[nodiscard]] std::string GetExportLine() const override;

    // The members joined by ", "; a member that no target answers to, or
    // that is logged out, in parentheses.
    [[nodiscard]] std::string GetMembersText(CTargetList& targets) const;
    // TRUE when the name is a member, directly or through member groups
    // (found by ID). A group already on the search path is not searched
    // again, so groups that contain each other end the search.
    [[nodiscard]] bool HasMember(CTargetList& targets, const std::string& name) const;
    // The group type of the first member that is a group; -1 when none is.
    [[nodiscard]] int GetFirstMemberGroupType(CTargetList& targets) const;

    void ReadSettings(const CSection& section);
    void WriteSettings(CSection& section) const;

    std::uint16_t m_groupType = 0;
    std::uint16_t m_minSuccess = 0xFFFF; // 0xFFFF: all
    std::uint8_t m_revokeOnSuccess = 1;  // 1 revoke, 2 tell who acknowledged
    bool m_revokeOnEscalation = true;
    std::vector<std::string> m_members;   // full names or IDs
    std::uint16_t m_escalationCycles = 0; // 0: without limit
    std::uint16_t m_rotationMode = 0;
    std::uint16_t m_redispatchCheck = 0;
    std::uint16_t m_keepJobOnAbort = 0;

private:
    [[nodiscard]] bool HasMember(CTargetList& targets, const std::string& name,
                                 std::vector<const CGroup*>& path) const;
};

[[nodiscard]] bool IsValidGroup(const CGroup* group);
