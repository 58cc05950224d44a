// The result patterns of the modem layer: 16 fixed modem answers and 8
// prompts the caller defines, matched one received character at a time.
// A pattern that completes stays matched until it is reported or reset, so
// a longer answer that shares its start ("RING" and "RINGING", "CARRIER" and
// "NO CARRIER") can still win with the characters that follow.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tambrel {

class ResultPattern {
public:
    static constexpr std::size_t kMaxText = 39;

    // The first 39 characters of `text`; empty clears the slot.
    void SetText(std::string_view text);
    [[nodiscard]] std::string_view Text() const { return {m_text.data(), m_length}; }
    [[nodiscard]] std::size_t Length() const { return m_length; }
    [[nodiscard]] std::size_t Position() const { return m_position; }
    [[nodiscard]] bool IsMatched() const { return m_matched; }
    void Reset();

    // Matches one character; true when the pattern has just completed. A
    // character that breaks a partial match is compared again with the
    // pattern's start, so "RRING" still completes "RING".
    bool Feed(char c);

private:
    std::array<char, kMaxText> m_text{};
    std::size_t m_length = 0;
    std::size_t m_position = 0;
    bool m_matched = false;
};

inline constexpr std::size_t kBuiltInPatterns = 16;
inline constexpr std::size_t kUserPrompts = 8;
inline constexpr std::size_t kPatternCount = kBuiltInPatterns + kUserPrompts;

// The result code of the pattern at `index`: (index + 1) * 0x100 for the
// fixed answers, n * 0x10000 for user prompt n (index 15 + n).
[[nodiscard]] constexpr std::uint32_t PatternCode(std::size_t index) {
    return index < kBuiltInPatterns ? static_cast<std::uint32_t>(index + 1) * 0x100u
                                    : static_cast<std::uint32_t>(index - 15) * 0x10000u;
}

class ResultPatterns {
public:
    // The fixed answers set, the prompts empty.
    ResultPatterns();

    [[nodiscard]] ResultPattern& operator[](std::size_t index) { return m_patterns[index]; }
    void ResetAll();
    // Prompt n (1 to 8); false when n is outside.
    bool SetUserPrompt(int n, std::string_view text);

    // The outcome of matching one character against all patterns.
    struct Step {
        bool completed = false;  // some pattern completed with this character
        bool anyMatched = false; // some pattern is matched (now or before)
        std::size_t longestCompleted = 0;
    };
    [[nodiscard]] Step Feed(char c);

    // Decides after the characters of one call: the index of the one
    // pattern that wins (and is reset), or -1 while the answer is ambiguous.
    [[nodiscard]] int Resolve(std::size_t longestCompleted);

    // True when a matched pattern's code shares a bit with `mask`.
    [[nodiscard]] bool Triggered(std::uint32_t mask) const;

private:
    std::array<ResultPattern, kPatternCount> m_patterns;
};

} // namespace tambrel
