// The engine's small registries that the call start consults: per target
// the calls in process and the time of its last call (busy check, the
// least recently called member), and per group the member at which its next
// sequence starts. Names and group IDs are compared exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/ole_date.h"

class CTargetStateArray {
public:
    CTargetStateArray() = default;
    CTargetStateArray(const CTargetStateArray&) = delete;
    CTargetStateArray& operator=(const CTargetStateArray&) = delete;

    [[nodiscard]] bool IsBusy(const std::string& name);
    // Raises, or lowers down to 0, the calls in process of the name.
    void AdjustActiveCount(const std::string& name, bool raise);
    void SetLastCallTime(const std::string& name, const COleDateTime& time);
    // 0 when the name is unknown.
    [[nodiscard]] COleDateTime GetLastCallTime(const std::string& name);
    // The entry called longest ago (never called: at once), passing over
    // entries beginning with "-"; -1 when none was called before now.
    [[nodiscard]] int GetLeastRecentlyCalled(const std::vector<std::string>& names);

private:
    struct Entry {
        std::string name;
        std::int32_t activeCalls = 0;
        COleDateTime lastCall;
    };
    Entry& Find(const std::string& name);

    CCriticalSection m_lock;
    std::vector<Entry> m_entries;
};

// Used on the engine's thread only.
class CRollingStateArray {
public:
    [[nodiscard]] std::int32_t GetStartIndex(const std::string& groupId) const;
    void SetStartIndex(const std::string& groupId, std::int32_t index);

private:
    std::vector<std::pair<std::string, std::int32_t>> m_entries;
};
