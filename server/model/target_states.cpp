#include "server/model/target_states.h"

#include <algorithm>

#include "base/scoped_lock.h"

CTargetStateArray::Entry& CTargetStateArray::Find(const std::string& name) {
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& entry) { return entry.name == name; });
    if (found != m_entries.end()) {
        return *found;
    }
    m_entries.push_back({name, 0, COleDateTime()});
    return m_entries.back();
}

bool CTargetStateArray::IsBusy(const std::string& name) {
    ScopedLock lock(m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.name == name && entry.activeCalls > 0;
    });
}

void CTargetStateArray::AdjustActiveCount(const std::string& name, bool raise) {
    ScopedLock lock(m_lock);
    Entry& entry = Find(name);
    if (raise) {
        ++entry.activeCalls;
    } else if (entry.activeCalls > 0) {
        --entry.activeCalls;
    }
}

void CTargetStateArray::SetLastCallTime(const std::string& name, const COleDateTime& time) {
    ScopedLock lock(m_lock);
    Find(name).lastCall = time;
}

COleDateTime CTargetStateArray::GetLastCallTime(const std::string& name) {
    ScopedLock lock(m_lock);
    for (const Entry& entry : m_entries) {
        if (entry.name == name) {
            return entry.lastCall;
        }
    }
    return COleDateTime();
}

int CTargetStateArray::GetLeastRecentlyCalled(const std::vector<std::string>& names) {
    ScopedLock lock(m_lock);
    COleDateTime best = COleDateTime::GetCurrentTime();
    int answer = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty() && names[i][0] == '-') {
            continue;
        }
        const COleDateTime last = GetLastCallTime(names[i]);
        if (last.GetValue() == 0.0) {
            return static_cast<int>(i);
        }
        if (last < best) {
            best = last;
            answer = static_cast<int>(i);
        }
    }
    return answer;
}

std::int32_t CRollingStateArray::GetStartIndex(const std::string& groupId) const {
    for (const auto& [id, index] : m_entries) {
        if (id == groupId) {
            return index;
        }
    }
    return 0;
}

void CRollingStateArray::SetStartIndex(const std::string& groupId, std::int32_t index) {
    for (auto& [id, stored] : m_entries) {
        if (id == groupId) {
            stored = index;
            return;
        }
    }
    m_entries.emplace_back(groupId, index);
}
