/*
 * Recognises modem answers in a stream of characters without storing the stream: each pattern
 * remembers only how much of its text has matched so far. ResultPatterns::Feed passes a character
 * to every pattern, and Resolve then reports a winner if a single candidate is left and it is
 * complete. The caller hands the longest length completed since its last Resolve to the next one
 * and takes -1 as a sign to feed more.
 */
#include "comm/modem_patterns.h"

#include <algorithm>

namespace tambrel {
namespace {

// The order fixes the result codes: "OK" at index 0 is 0x100, "RINGING" at index 15 is 0x1000. An
// entry moved here changes the code callers receive.
constexpr std::string_view kBuiltInTexts[kBuiltInPatterns] = {
    "OK",          "CONNECT", "RING",    "NO CARRIER",       "ERROR",   "NO DIALTONE", "BUSY",
    "NO ANSWER",   "VOICE",   "DELAYED", "NO MORE DIALLING", "CARRIER", "COMPRESSION", "PROTOCOL",
    "DIAL LOCKED", "RINGING",
};

} // namespace

void ResultPattern::SetText(std::string_view text) {
    m_length = std::min(text.size(), kMaxText);
    std::copy_n(text.begin(), m_length, m_text.begin());
    Reset();
}

void ResultPattern::Reset() {
    m_position = 0;
    m_matched = false;
}

bool ResultPattern::Feed(char c) {
    // A full match leaves m_position at m_length, so comparing further would read beyond the text.
    if (m_length == 0 || m_matched) {
        return false;
    }
    if (c == m_text[m_position]) {
        ++m_position;
        m_matched = m_position == m_length;
        return m_matched;
    }
    // The longest start of the pattern that ends with this character: the
    // matched part followed by c, seen from its end.
    for (std::size_t k = m_position; k > 0; --k) {
        if (m_text[k - 1] != c) {
            continue;
        }
        // For "NO CARRIER" with "NO " matched and another 'N' arriving, k falls to 1 and the
        // position becomes 1, not 0.
        const std::size_t from = m_position + 1 - k;
        if (std::equal(m_text.begin(), m_text.begin() + static_cast<std::ptrdiff_t>(k - 1),
                       m_text.begin() + static_cast<std::ptrdiff_t>(from))) {
            m_position = k;
            return false;
        }
    }
    m_position = 0;
    return false;
}

ResultPatterns::ResultPatterns() {
    for (std::size_t i = 0; i < kBuiltInPatterns; ++i) {
        m_patterns[i].SetText(kBuiltInTexts[i]);
    }
}

void ResultPatterns::ResetAll() {
    for (ResultPattern& pattern : m_patterns) {
        pattern.Reset();
    }
}

bool ResultPatterns::SetUserPrompt(int n, std::string_view text) {
    if (n < 1 || n > static_cast<int>(kUserPrompts)) {
        return false;
    }
    // Prompt 1 goes to index 16, right behind the fixed answers.
    m_patterns[kBuiltInPatterns - 1 + static_cast<std::size_t>(n)].SetText(text);
    return true;
}

ResultPatterns::Step ResultPatterns::Feed(char c) {
    Step step;
    for (ResultPattern& pattern : m_patterns) {
        if (pattern.Feed(c)) {
            step.completed = true;
            step.longestCompleted = std::max(step.longestCompleted, pattern.Length());
        }
        step.anyMatched = step.anyMatched || pattern.IsMatched();
    }
    return step;
}

int ResultPatterns::Resolve(std::size_t longestCompleted) {
    int remaining = 0;
    int last = -1;
    for (std::size_t i = 0; i < kPatternCount; ++i) {
        ResultPattern& pattern = m_patterns[i];
        // A shorter pattern still under way loses to the longer one that
        // completed: "CARRIER" inside "NO CARRIER".
        if (pattern.Position() > 0 && pattern.Position() < longestCompleted) {
            pattern.Reset();
        }
        if (pattern.Position() > 0) {
            ++remaining;
            last = static_cast<int>(i);
        }
    }
    // With no candidate left, `last` is -1; the count is tested first, so it is not used as an
    // index.
    if (remaining != 1 || !m_patterns[static_cast<std::size_t>(last)].IsMatched()) {
        return -1;
    }
    // Reset so that one answer is reported once.
    m_patterns[static_cast<std::size_t>(last)].Reset();
    return last;
}

bool ResultPatterns::Triggered(std::uint32_t mask) const {
    for (std::size_t i = 0; i < kPatternCount; ++i) {
        if (m_patterns[i].IsMatched() && (PatternCode(i) & mask) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace tambrel
