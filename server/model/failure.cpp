/*
 * Keeps failure conditions as bits of an atomic mask, with a value, a text and a time beside each
 * bit. SetFailure works under the set's own lock: it logs a change of state first and then stores
 * the details. Readers of the mask and the values do without the lock, while readers of texts and
 * times take it. The array joins the masks of the lines in use, and both classes find the text of
 * their lowest set bit through one helper.
 */
#include "server/model/failure.h"

#include <algorithm>
#include <cmath>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "server/model/call_result.h"
#include "server/model/engine_services.h"

namespace {

constexpr int kFailureTextGroup = 3;

// Scans from bit 0 upwards, so the lowest id wins: mask 0x14 has bits 2 and 4 set and gives the
// text of id 2.
std::string FirstFailureText(std::uint32_t mask) {
    for (int id = 0; id < CFailure::kIdCount; ++id) {
        if ((mask & (1u << id)) != 0) {
            return GetEngineServices().GetCodeText(kFailureTextGroup, id, std::string());
        }
    }
    return {};
}

} // namespace

bool CFailure::SetFailure(int id, std::int32_t value, const char* extraText) {
    if (!IsId(id)) {
        return false;
    }
    // Held from the test of the bit to its update, so that two threads raising the same id cannot
    // both see a change and log it twice.
    ScopedLock lock(*this);
    const std::uint32_t bit = 1u << id;
    const bool raised = value != 0;
    const bool changed = raised != ((m_mask.load() & bit) != 0);
    if (changed) {
        PageEngineServices& engine = GetEngineServices();
        std::string text = engine.GetCodeText(kFailureTextGroup, id, std::string());
        if (text.empty()) {
            text = FormatText("ID=%d", id);
        }
        if (id >= 8 && id <= 13) {
            // Ids 8 to 13 stand for companions 0 to 5: id 10 asks for companion 2.
            const std::string companion = engine.GetCompanionDisplayName(id - 8);
            if (!companion.empty()) {
                text += ": " + companion;
            }
        }
        if (extraText != nullptr && *extraText != '\0') {
            text += std::string(": ") + extraText;
        }
        engine.WriteLog(CCallResult(value, nullptr), text);
    }
    if (raised) {
        // The details go in before the bit, so a reader without the lock that sees the bit newly
        // set through IsSet also finds its value in GetValue.
        m_values[static_cast<std::size_t>(id)] = value;
        m_texts[static_cast<std::size_t>(id)] = extraText != nullptr ? extraText : "";
        m_raised[static_cast<std::size_t>(id)] = COleDateTime::GetCurrentTime();
        m_mask.fetch_or(bit);
    } else {
        m_mask.fetch_and(~bit);
    }
    return changed;
}

bool CFailure::IsSet(int id) const {
    return IsId(id) && (m_mask.load() & (1u << id)) != 0;
}

std::int32_t CFailure::GetValue(int id) const {
    return IsId(id) ? m_values[static_cast<std::size_t>(id)].load() : 0;
}

// Texts and times are read under the set's lock: a reader on another thread
// must not see a text half replaced.
std::string CFailure::GetText(int id) {
    if (!IsId(id)) {
        return {};
    }
    ScopedLock lock(*this);
    return m_texts[static_cast<std::size_t>(id)];
}

std::int32_t CFailure::GetDurationSeconds(int id) {
    if (!IsId(id)) {
        return 0;
    }
    COleDateTime raised;
    {
        ScopedLock lock(*this);
        raised = m_raised[static_cast<std::size_t>(id)];
    }
    const double seconds = (COleDateTime::GetCurrentTime() - raised).GetTotalSeconds();
    const double rounded = std::round(seconds); // halves away from zero
    // Clamped before the cast, since converting a double outside the int32 range is undefined:
    // 3000000000 seconds give 2147483647.
    return static_cast<std::int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

std::string CFailure::GetFirstFailureText() const {
    return FirstFailureText(m_mask.load());
}

void CFailureArray::SetSize(int lines) {
    const std::size_t size = lines < 0 ? 0 : static_cast<std::size_t>(lines);
    // Shrinks or grows at the end only, so the remaining lines keep their failures. Pointers from
    // GetAt to removed sets dangle, while the others stay valid even when the vector moves its
    // elements.
    while (m_sets.size() > size) {
        m_sets.pop_back();
    }
    while (m_sets.size() < size) {
        m_sets.push_back(std::make_unique<CFailure>());
    }
}

CFailure* CFailureArray::GetAt(int line) {
    return line >= 0 && line < GetSize() ? m_sets[static_cast<std::size_t>(line)].get() : nullptr;
}

std::uint32_t CFailureArray::GetCombinedMask() const {
    PageEngineServices& engine = GetEngineServices();
    const int lines = std::min(GetSize(), engine.GetConfiguredLineCount());
    std::uint32_t mask = 0;
    for (int line = 0; line < lines; ++line) {
        if (engine.GetLinePortValue(line) != 0) {
            mask |= m_sets[static_cast<std::size_t>(line)]->GetMask();
        }
    }
    return mask;
}

bool CFailureArray::IsSetOnAnyLine(int id) const {
    // The range is tested before the shift, because shifting by a negative or too large count is
    // undefined.
    return id >= 0 && id < CFailure::kIdCount && (GetCombinedMask() & (1u << id)) != 0;
}

std::string CFailureArray::GetFirstFailureText() const {
    return FirstFailureText(GetCombinedMask());
}
