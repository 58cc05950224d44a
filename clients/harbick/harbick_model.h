// The group tool's own small records of the server's receivers and groups,
// filled from the server's target list. They share their names with the
// server's target classes, hence their own namespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMoltraneClient;

namespace harbick {

struct CReceiver {
    std::int32_t type = 1; // the provider type, above 0
    std::string name;
    std::int32_t active = 0;
    std::string number;
};

struct CGroup {
    std::int32_t type = 0; // the group code, 0 or below
    std::string name;
    std::string memberText;
    std::vector<int> members; // receiver indices in alerting order
    int lastGroup = -1;       // group index
};

using CGroupArray = std::vector<CGroup>;

class CReceiverArray : public std::vector<CReceiver> {
public:
    CGroupArray m_groups;

    [[nodiscard]] int FindReceiver(const std::string& name) const;
    [[nodiscard]] int FindGroup(const std::string& name) const;
    [[nodiscard]] bool GroupContainsReceiver(const std::string& receiver,
                                             const std::string& group) const;
    // Members tab-separated, then a tab and the last group (alone without
    // members).
    [[nodiscard]] std::string GetMemberNames(const std::string& group) const;

    // Reads the target list, each group's members and each receiver's
    // state. Empty on success; else why, and the model keeps what it had.
    std::string RefreshFromServer(CMoltraneClient& client);
    // The member indices and last groups from the groups' member texts.
    void ResolveMembers();
};

} // namespace harbick
