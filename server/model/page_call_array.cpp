#include "server/model/page_call_array.h"

#include <algorithm>
#include <tuple>

#include "base/scoped_lock.h"

CPageCallArray::~CPageCallArray() {
    RemoveAll();
}

void CPageCallArray::RebuildIndex() {
    m_index.resize(m_calls.size());
    for (std::size_t i = 0; i < m_index.size(); ++i) {
        m_index[i] = static_cast<std::int32_t>(i);
    }
    m_indexValid = false;
}

void CPageCallArray::Count(CPageCall& call) {
    std::atomic<std::int32_t>* none = nullptr;
    // Only a call no other list counts; its state cannot change meanwhile,
    // since a call is used by one thread at a time.
    if (call.m_state.m_finishedCount.compare_exchange_strong(none, &m_finishedCount,
                                                             std::memory_order_acq_rel) &&
        call.IsFinished()) {
        m_finishedCount.fetch_add(1, std::memory_order_acq_rel);
    }
}

void CPageCallArray::StopCounting(CPageCall& call) {
    std::atomic<std::int32_t>* mine = &m_finishedCount;
    if (call.m_state.m_finishedCount.compare_exchange_strong(mine, nullptr,
                                                             std::memory_order_acq_rel) &&
        call.IsFinished()) {
        m_finishedCount.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void CPageCallArray::Add(const CCountedObjectPtr<CPageCall>& call, bool atFront, bool check) {
    ScopedLock lock(m_lock);
    if (IsValidPageCall(call.Get())) {
        Count(*call.Get());
    }
    if (atFront) {
        m_calls.insert(m_calls.begin(), call);
    } else {
        m_calls.push_back(call);
    }
    RebuildIndex();
    if (check && IsValidPageCall(call.Get())) {
        (void)call->CheckTarget();
    }
    ++m_changeCounter;
}

bool CPageCallArray::Remove(const CPageCall* call) {
    ScopedLock lock(m_lock);
    const auto found = std::find_if(m_calls.begin(), m_calls.end(), [call](const auto& element) {
        return element.Get() == call && IsValidPageCall(element.Get());
    });
    if (found == m_calls.end()) {
        return false;
    }
    // The same call may stand in the list twice: the count goes with the last.
    if (std::count_if(m_calls.begin(), m_calls.end(),
                      [call](const auto& element) { return element.Get() == call; }) == 1) {
        StopCounting(*found->Get());
    }
    m_calls.erase(found);
    RebuildIndex();
    ++m_changeCounter;
    return true;
}

void CPageCallArray::RemoveAll() {
    ScopedLock lock(m_lock);
    for (auto& element : m_calls) {
        CPageCall* call = element.Get();
        const bool live = IsValidPageCall(call);
        element.Reset();
        if (live) {
            StopCounting(*call);
            call->Release();
        }
    }
    m_calls.clear();
    m_finishedCount.store(0, std::memory_order_release); // dead calls counted nothing more
    RebuildIndex();
    ++m_changeCounter;
}

int CPageCallArray::GetCount() {
    ScopedLock lock(m_lock);
    return static_cast<int>(m_calls.size());
}

CCountedObjectPtr<CPageCall> CPageCallArray::GetAt(int index) {
    ScopedLock lock(m_lock);
    if (m_calls.empty()) {
        return {};
    }
    if (index == -1) {
        index = static_cast<int>(m_calls.size()) - 1;
    }
    if (index < 0 || index >= static_cast<int>(m_calls.size())) {
        return {};
    }
    return m_calls[static_cast<std::size_t>(index)];
}

void CPageCallArray::Sort(const COleDateTime& now) {
    m_indexValid = true;
    m_hasResortTime = false;
    if (m_calls.size() < 2) {
        return;
    }
    // One "now" for the whole sort, so the order is consistent; calls no
    // longer alive go to the end. Liveness and sending keys are taken once
    // per call, not once per comparison: a busy list holds ten thousand.
    struct Entry {
        const CPageCall* call = nullptr;
        CPageCall::SendingKey key;
    };
    std::vector<Entry> entries(m_calls.size());
    for (std::size_t i = 0; i < m_calls.size(); ++i) {
        const CPageCall* c = m_calls[i].Get();
        if (IsValidPageCall(c)) {
            entries[i] = {c, c->GetSendingKey()};
        }
    }
    const auto entry = [&entries](std::int32_t index) -> const Entry& {
        return entries[static_cast<std::size_t>(index)];
    };
    std::sort(m_index.begin(), m_index.end(), [&](std::int32_t a, std::int32_t b) {
        const Entry& first = entry(a);
        const Entry& second = entry(b);
        if (first.call == nullptr || second.call == nullptr) {
            return first.call != nullptr && second.call == nullptr;
        }
        return CPageCall::CompareSendingKeys(first.key, second.key, now) < 0;
    });
    bool orderSeen = false;
    for (std::size_t i = 0; i < m_index.size(); ++i) {
        const Entry& current = entry(m_index[i]);
        if (current.call == nullptr) {
            continue;
        }
        if (i + 1 < m_index.size()) {
            const Entry& next = entry(m_index[i + 1]);
            orderSeen = orderSeen || (next.call != nullptr && CPageCall::CompareSendingKeys(
                                                                  current.key, next.key, now) != 0);
        }
        const COleDateTime& due = current.key.nextActionTime;
        if (now < due && (!m_hasResortTime || due < m_resortTime)) {
            m_resortTime = due;
            m_hasResortTime = true;
        }
    }
    if (orderSeen) {
        ++m_changeCounter;
    }
}

CCountedObjectPtr<CPageCall> CPageCallArray::GetSortedAt(int position) {
    ScopedLock lock(m_lock);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    if (!m_indexValid || (m_hasResortTime && m_resortTime <= now)) {
        Sort(now);
    }
    if (position < 0 || position >= static_cast<int>(m_calls.size()) ||
        position >= static_cast<int>(m_index.size())) {
        return {};
    }
    CPageCall* call =
        m_calls[static_cast<std::size_t>(m_index[static_cast<std::size_t>(position)])];
    return IsValidPageCall(call) ? CCountedObjectPtr<CPageCall>(call)
                                 : CCountedObjectPtr<CPageCall>();
}

std::int32_t CPageCallArray::GetChangeCounter() {
    ScopedLock lock(m_lock);
    return m_changeCounter;
}

std::int32_t CPageCallArray::GetFinishedCount() {
    ScopedLock lock(m_lock);
    return m_finishedCount.load(std::memory_order_acquire);
}
