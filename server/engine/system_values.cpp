/*
 * Maps the ids of the engine's published values to names and type codes, and keeps the engine's
 * shared state. A value is stored under its name, so SetValue and GetValue both go through the
 * table before they reach the store. Failure sets are found by line number, and the system's set
 * stands in where a line has none. The last line step and the limit operations work under two
 * separate mutexes, while GetLimitList hands out a reference without locking.
 */
#include "server/engine/system_values.h"

#include <array>
#include <iterator>
#include <mutex>

namespace {

struct SystemValue {
    int id;
    const char* name;
    int type;
};

constexpr SystemValue kSystemValues[] = {
    {kLinesTotal, "LinesTotal", 18},
    {kLinesActive, "LinesActive", 18},
    {kLinesFailed, "LinesFailed", 18},
    {kJobsTotal, "JobsTotal", 18},
    {kPendingCommands, "PendingCommands", 18},
    {kClientsConnected, "ClientsConnected", 18},
    {kExtAppInstalled, "ExtAppInstalled", 18},
    {kExtAppState, "ExtAppState", 18},
    {kStartupTimeStamp, "StartupTimeStamp", 7},
    {kInJobsPerMin, "InJobsPerMin", 4},
    {kSentCallsPerMin, "SentCallsPerMin", 4},
    {kCallsPerMin, "CallsPerMin", 4},
    {kErrorsPerMin, "ErrorsPerMin", 4},
};

// Searches by id because an id is not a table position: 4 is unused, so kPendingCommands, id 5,
// stands at index 4. The pointer leads into the constant table and stays valid.
const SystemValue* Find(int id) {
    for (const SystemValue& value : kSystemValues) {
        if (value.id == id) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

std::string GetSystemValueName(int id) {
    const SystemValue* value = Find(id);
    return value != nullptr ? value->name : std::string();
}

int GetSystemValueType(int id) {
    const SystemValue* value = Find(id);
    return value != nullptr ? value->type : 0;
}

CEngineSystemState::CEngineSystemState() {
    SetLockRank(m_systemFailures, enginelocks::kSystemFailures);
}

CFailure* CEngineSystemState::FindLineFailures(int line) {
    return line >= 0 ? m_lineFailures.GetAt(line) : nullptr;
}

CFailure& CEngineSystemState::GetEntry(int line) {
    CFailure* set = FindLineFailures(line);
    return set != nullptr ? *set : m_systemFailures;
}

void CEngineSystemState::SetLineCount(int count) {
    m_lineFailures.SetSize(count);
    for (int line = 0; line < count; ++line) {
        // Ranks are given after SetSize, since the sets must exist first; each line's set gets the
        // same rank, apart from the system set's.
        SetLockRank(*m_lineFailures.GetAt(line), enginelocks::kLineFailures);
    }
}

void CEngineSystemState::SetValue(int id, const std::string& text) {
    m_values.SetVariable(GetSystemValueName(id), text);
}

std::string CEngineSystemState::GetValue(int id) {
    std::string text;
    (void)m_values.GetValue(GetSystemValueName(id), text);
    return text;
}

void CEngineSystemState::SetLastLineStep(const COleDateTime& when) {
    std::lock_guard lock(m_lineStepLock);
    m_lastLineStep = when;
}

COleDateTime CEngineSystemState::GetLastLineStep() {
    std::lock_guard lock(m_lineStepLock);
    return m_lastLineStep;
}

CMessageLimitList& CEngineSystemState::GetLimitList(int index) {
    std::array<CMessageLimitList*, 5> lists = {&m_limits.m_general, &m_limits.m_message,
                                               &m_limits.m_target, &m_limits.m_explicitMessage,
                                               &m_limits.m_explicitTarget};
    // An index outside 0 to 4 throws std::out_of_range; a negative one turns into a huge unsigned
    // number and throws too.
    return *lists.at(static_cast<std::size_t>(index));
}

std::int32_t CEngineSystemState::GetLimitCount() {
    // Held over all five lists, so that the sum describes one moment and no Add or expiry falls
    // between two counts.
    std::lock_guard lock(m_limitLock);
    std::int32_t count = 0;
    for (int list = 0; list < 5; ++list) {
        count += GetLimitList(list).GetCount();
    }
    return count;
}

void CEngineSystemState::RemoveExpiredLimits() {
    std::lock_guard lock(m_limitLock);
    m_limits.RemoveExpired();
}

bool CEngineSystemState::AddLimit(int kind, int priority, const std::string& value,
                                  const std::string& filter, std::int32_t seconds) {
    std::lock_guard lock(m_limitLock);
    return m_limits.Add(kind, priority, value, filter, seconds);
}

int CEngineSystemState::CheckLimits(const MessageLimitSettings& settings, std::int32_t priority,
                                    const std::string& targetFullName,
                                    const std::string& messageText) {
    std::lock_guard lock(m_limitLock);
    return m_limits.Check(settings, priority, targetFullName, messageText);
}
