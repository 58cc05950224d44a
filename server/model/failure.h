// Failure sets: which of 31 failure conditions (ids 0 to 30) are present,
// each with a value (a result code), a text and the time it was raised.
// The engine owns one set for the system and one per line; every change of
// an id's state goes to the engine's log.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/ole_date.h"

class CFailure : public CCriticalSection {
public:
    static constexpr int kIdCount = 31;

    CFailure() = default;

    // Raises (value not 0) or clears the id; TRUE when its state changed,
    // which is logged with the catalogue's text (group 3, else "ID=%d"),
    // a companion's name for ids 8 to 13 and the extra text. A repeated
    // raise refreshes value, text and time without a log entry. Ids
    // outside 0 to 30 change nothing.
    bool SetFailure(int id, std::int32_t value, const char* extraText);

    [[nodiscard]] bool IsSet(int id) const;
    [[nodiscard]] std::uint32_t GetMask() const { return m_mask.load(); }
    // Every id cleared at once, without a log entry (the engine's reset).
    void ClearMask() { m_mask.store(0); }
    // The last raised value and text, also after the id was cleared.
    [[nodiscard]] std::int32_t GetValue(int id) const;
    [[nodiscard]] std::string GetText(int id);
    // Seconds since the id was raised, rounded to the nearest second.
    [[nodiscard]] std::int32_t GetDurationSeconds(int id);
    // The catalogue text of the lowest id set; empty when none is.
    [[nodiscard]] std::string GetFirstFailureText() const;

private:
    [[nodiscard]] static bool IsId(int id) { return id >= 0 && id < kIdCount; }

    std::atomic<std::uint32_t> m_mask{0};
    std::array<std::atomic<std::int32_t>, kIdCount> m_values{};
    std::array<std::string, kIdCount> m_texts;
    std::array<COleDateTime, kIdCount> m_raised;
};

// One failure set per line, in line order.
class CFailureArray {
public:
    void SetSize(int lines);
    [[nodiscard]] int GetSize() const { return static_cast<int>(m_sets.size()); }
    // Null outside the array.
    [[nodiscard]] CFailure* GetAt(int line);

    // The OR of the masks of the lines in use (port value not 0) below
    // both the array's size and the configured line count.
    [[nodiscard]] std::uint32_t GetCombinedMask() const;
    [[nodiscard]] bool HasAnyFailure() const { return GetCombinedMask() != 0; }
    [[nodiscard]] bool IsSetOnAnyLine(int id) const;
    [[nodiscard]] std::string GetFirstFailureText() const;

private:
    std::vector<std::unique_ptr<CFailure>> m_sets;
};
