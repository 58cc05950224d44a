// Message limits: a limit suppresses messages of a priority (or of every
// priority) whose text matches its filter until it expires. The engine keeps
// five lists: general, per message and per target (filled by the message
// submission) and the limits added explicitly of kind 2 and kind 3.
//
// Only what the engine object needs lives here: adding, counting and
// dropping expired limits; the matching comes with the message submission.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/critical_section.h"

class CMessageLimit {
public:
    // Expires `durationMs` after `startTick` (the tick count).
    CMessageLimit(bool allPriorities, int priority, std::string value, std::string filter,
                  std::uint32_t durationMs, std::uint32_t startTick);

    [[nodiscard]] bool AllPriorities() const { return m_allPriorities; }
    [[nodiscard]] int GetPriority() const { return m_priority; }
    [[nodiscard]] const std::string& GetValue() const { return m_value; }
    [[nodiscard]] const std::string& GetFilter() const { return m_filter; }
    // Wrap-safe on the 32-bit tick count.
    [[nodiscard]] bool IsExpired(std::uint32_t nowTick) const;

private:
    bool m_allPriorities;
    int m_priority;
    std::string m_value;
    std::string m_filter;
    std::uint32_t m_durationMs;
    std::uint32_t m_startTick;
};

class CMessageLimitList {
public:
    CMessageLimitList() = default;
    CMessageLimitList(const CMessageLimitList&) = delete;
    CMessageLimitList& operator=(const CMessageLimitList&) = delete;

    void Add(CMessageLimit limit);
    void RemoveExpired(std::uint32_t nowTick);
    [[nodiscard]] std::int32_t GetCount();

private:
    CCriticalSection m_lock;
    std::vector<CMessageLimit> m_limits;
};
