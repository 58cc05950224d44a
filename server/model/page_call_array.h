// A list of calls: the engine keeps two, the active calls and the done
// calls. Beside the order of insertion the list keeps a sorted index, most
// urgent first (CPageCall::CompareForSending), sorted when it is read after
// a change or after a waiting call became due; and a change counter that
// tells the display when to refresh. Every operation takes the list's lock.
//
// The list also counts its finished calls (those it counts: a call is
// counted by the first list it is added to, until it leaves that list), so
// that the move of finished calls to the log can return at once when none
// is there. The count follows every state change of a counted call.
//
// The list owns the creator's reference of every call from its addition
// on: RemoveAll releases it, Remove hands it back to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/critical_section.h"
#include "platform/ole_date.h"
#include "server/model/page_call.h"

class CPageCallArray {
public:
    CPageCallArray() = default;
    CPageCallArray(const CPageCallArray&) = delete;
    CPageCallArray& operator=(const CPageCallArray&) = delete;
    ~CPageCallArray();

    // At index 0 with the at-front flag, else at the end; with the check
    // flag the call's target check runs (CPageCall::CheckTarget).
    void Add(const CCountedObjectPtr<CPageCall>& call, bool atFront, bool check = false);
    // This very call; false when it is not in the list.
    bool Remove(const CPageCall* call);
    // Releases the creator's reference of every live call and empties the list.
    void RemoveAll();
    [[nodiscard]] int GetCount();
    // Insertion order; -1 is the last element; null outside.
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetAt(int index);
    // Sorted order; null outside.
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetSortedAt(int position);
    [[nodiscard]] std::int32_t GetChangeCounter();
    // How many of the calls this list counts are finished.
    [[nodiscard]] std::int32_t GetFinishedCount();
    [[nodiscard]] CCriticalSection& GetLock() { return m_lock; }

private:
    void RebuildIndex();
    void Sort(const COleDateTime& now);
    // The list starts or stops counting the call (when it is the counting one).
    void Count(CPageCall& call);
    void StopCounting(CPageCall& call);

    CCriticalSection m_lock;
    std::vector<CCountedObjectPtr<CPageCall>> m_calls;
    std::vector<std::int32_t> m_index;
    bool m_indexValid = false;
    std::int32_t m_changeCounter = 0;
    std::atomic<std::int32_t> m_finishedCount{0};
    // When the earliest waiting call of the last sort becomes due.
    bool m_hasResortTime = false;
    COleDateTime m_resortTime;
};
