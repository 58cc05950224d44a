#include "comm/serial_secret_mask.h"

#include <cctype>

namespace tambrel {
namespace {

// The fields of the trace client's masking (base/trace.h), in capitals, and
// the paging log-on whose password follows "PG1". The commands match without
// their "AT" as well, so that one chained behind another is masked too.
constexpr std::string_view kTriggers[] = {
    "+CPIN=", "+CPWD=", "+CLCK=", "PASSWORD=", "PWD=", "\x1BPG1"};
constexpr std::size_t kLongestTrigger = 9;

bool EndsWithTrigger(const std::string& recent) {
    for (const std::string_view trigger : kTriggers) {
        if (recent.size() < trigger.size()) {
            continue;
        }
        const std::string_view tail(recent.data() + recent.size() - trigger.size(), trigger.size());
        bool same = true;
        for (std::size_t i = 0; i < trigger.size() && same; ++i) {
            same = std::toupper(static_cast<unsigned char>(tail[i])) == trigger[i];
        }
        if (same) {
            return true;
        }
    }
    return false;
}

} // namespace

bool SecretMask::Feed(char c) {
    if (m_skipped) {
        m_skipped = false;
        m_recent.clear();
        m_masking = true;
        m_inQuotes = false;
    }
    if (m_masking) {
        if (c == '"') {
            m_inQuotes = !m_inQuotes;
        }
        if (c == '\r' || c == '\n' || (c == ';' && !m_inQuotes)) {
            m_masking = false;
            m_inQuotes = false;
            m_recent.clear();
            return false;
        }
        return true;
    }
    m_recent += c;
    if (m_recent.size() > kLongestTrigger) {
        m_recent.erase(0, m_recent.size() - kLongestTrigger);
    }
    if (EndsWithTrigger(m_recent)) {
        m_masking = true;
        m_inQuotes = false;
        m_recent.clear();
    }
    return false;
}

void SecretMask::Reset() {
    m_recent.clear();
    m_masking = false;
    m_inQuotes = false;
    m_skipped = false;
}

} // namespace tambrel
