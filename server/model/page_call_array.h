// A list of calls: the engine keeps two, the active calls and the done
// calls. Beside the order of insertion the list keeps the sorted order,
// most urgent first (CPageCall::CompareForSending), and a change counter
// that tells the display when to refresh. Every operation takes the list's
// lock.
//
// What an operation costs follows what it touches, not the list's length:
// the list files each call by its insertion place, its sending key and the
// time from which the engine's time-out check can apply to it, in trees
// that also count their entries (so a place in either order is found in
// O(log n)). A call that changes tells the list that counts it (its
// CCallListLink); the list files such calls anew at its next use, and so
// also every call it hands out or takes in, which its holder may change.
// Adding and removing a call, finding a sorted or an inserted place and
// taking the calls whose check time has come cost O(log n) each.
//
// Each entry is a counted pointer with its target's serial: an entry whose
// call was destroyed behind the list's back is not live, even when a newer
// call lives at its address; walks pass over it and go on.
//
// The list also counts its finished calls (those it counts: a call is
// counted by the first list it is added to, until it leaves that list), so
// that the move of finished calls to the log can return at once when none
// is there. The count follows every state change of a counted call.
//
// The list owns the creator's reference of every call from its addition
// on: RemoveAll releases it, Remove hands it back to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/critical_section.h"
#include "platform/ole_date.h"
#include "server/model/page_call.h"

class CPageCallArray {
public:
    CPageCallArray();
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

    // For the engine's own walks, under the list's lock; each visits only
    // what its question concerns.
    // The live calls whose time-out check time is not after `now`, in list
    // order.
    [[nodiscard]] std::vector<CCountedObjectPtr<CPageCall>>
    GetCallsToCheck(const COleDateTime& now);
    // The live finished calls, in list order.
    [[nodiscard]] std::vector<CCountedObjectPtr<CPageCall>> GetFinishedCalls();
    // Offers in sorted order the live calls whose next action time is not
    // after `dueUntil`, then the calls on a line or aborted (states 3, 9,
    // 10) that come later, until `take` answers true; that call is the
    // answer (null when none).
    CCountedObjectPtr<CPageCall>
    FindSendCandidate(const COleDateTime& dueUntil,
                      const std::function<bool(const CCountedObjectPtr<CPageCall>&)>& take);
    // The live calls of the job, in list order, through an index.
    [[nodiscard]] std::vector<CCountedObjectPtr<CPageCall>> GetCallsOfJob(const std::string& jobId);
    // Every call filed anew, after what its keys read changed for all (the
    // settings).
    void RefileAll();
    // Where a call stands in the sorted order, as keys that sort the same
    // way: the due calls first, by priority, then time; then the others by
    // time, then priority; the insertion place last.
    struct SortedPlace {
        bool due = false;
        std::uint16_t priority = 0;
        double time = 0;
        std::int64_t place = 0;
        friend bool operator<(const SortedPlace& first, const SortedPlace& second) {
            if (first.due != second.due) {
                return first.due;
            }
            if (first.due) {
                return std::tie(first.priority, first.time, first.place) <
                       std::tie(second.priority, second.time, second.place);
            }
            return std::tie(first.time, first.priority, first.place) <
                   std::tie(second.time, second.priority, second.place);
        }
    };
    // Read-only walks over the live calls in insertion order under the
    // list's lock, for a copy of the list: with each call's sorted place
    // (what changed filed first), or without. Nothing is handed out, so
    // nothing is filed anew for them later.
    void
    VisitWithSortedPlaces(const std::function<void(const CPageCall&, const SortedPlace&)>& visit);
    void VisitInOrder(const std::function<void(const CPageCall&)>& visit);
    // The live calls `wanted` picks, in insertion order; only those are
    // handed out (and filed anew at the next use), so a walk that keeps
    // few costs no refiling of the others.
    [[nodiscard]] std::vector<CCountedObjectPtr<CPageCall>>
    GetCallsWhere(const std::function<bool(const CPageCall&)>& wanted);

private:
    struct Trees;

    // Files the calls that changed; `now` moves the calls that became due
    // to the front part of the sorted order.
    void Refile(const COleDateTime& now);
    void Count(CPageCall& call);
    void StopCounting(CPageCall& call);

    CCriticalSection m_lock;
    std::unique_ptr<Trees> m_trees;
    std::int64_t m_nextFront = -1;
    std::int64_t m_nextBack = 0;
    std::int32_t m_changeCounter = 0;
    CCallListLink m_link;
};
