/*
 * Keeps calls in insertion order and in sending order at once, with side indexes by check time,
 * finished state, job and address, all tied together by an entry's insertion place. Filing is put
 * off: a counted call notes its change through the link, and most calls handed out are marked
 * dirty. Refile collects both, reads the new keys and moves the entries, so it has to run before a
 * question that relies on the sorted order or an index is answered. The list's lock guards the
 * trees, while the link's own mutex guards only the notes of touched calls.
 */
#include "server/model/page_call_array.h"

#include <algorithm>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/scoped_lock.h"

namespace {

// A red-black tree that also knows each entry's place (find_by_order,
// order_of_key), so that a place in the order costs O(log n).
template <typename Key, typename Mapped = __gnu_pbds::null_type>
using CountingTree = __gnu_pbds::tree<Key, Mapped, std::less<Key>, __gnu_pbds::rb_tree_tag,
                                      __gnu_pbds::tree_order_statistics_node_update>;

// File keeps the places of such calls in a set of their own, so that FindSendCandidate reaches
// them without walking the whole waiting tree.
bool IsTakenWhateverTheTime(std::uint16_t state) {
    return state == kCallAbortedOld || state == kCallOnLine || state == kCallOnLine2;
}

} // namespace

// Takes only the link's mutex, not the list's lock. The flag lets one note stand for many changes:
// it stays set until File clears it for the counted entry, just before reading the call's keys.
void CCallListLink::Touch(CPageCall& call) {
    if (call.m_state.m_touched.exchange(true, std::memory_order_acq_rel)) {
        return; // noted already, and not yet taken
    }
    std::lock_guard lock(m_mutex);
    m_touched.emplace_back(&call);
}

// Swapping keeps the mutex held for a moment only; Refile then works through the notes while other
// calls can already add new ones.
std::vector<CObjectRef> CCallListLink::TakeTouched() {
    std::vector<CObjectRef> touched;
    std::lock_guard lock(m_mutex);
    touched.swap(m_touched);
    return touched;
}

// An entry lives in `entries` from Add to Remove or RemoveAll; the other containers refer to it by
// place. Places are not used twice, so a place left over in `dirty` after a removal is simply not
// found.
struct CPageCallArray::Trees {
    // One entry of the list, under its insertion place.
    struct Entry {
        // The entry stays in the list even after its call was destroyed, so the pointer has to be
        // checked for life before use.
        CCountedObjectPtr<CPageCall> call;
        bool counted = false; // this list counts the call (its link is ours)
        bool filed = false;   // in the trees below, with these keys
        // Tells which tree holds the key, `due` or `waiting`. It has to change together with a
        // move between them, since Unfile goes by it.
        bool due = false;
        // This and the fields below are the keys as last filed, not the call's present values: a
        // tree entry can be erased only by the exact key it was inserted with.
        std::uint16_t priority = 0;
        double time = 0;
        bool hasCheck = false;
        double checkTime = 0;
        bool finished = false;
        bool takenWhateverTheTime = false;
        // Set while the place stands in the `dirty` vector, so that it is queued once however
        // often the call is handed out.
        bool dirty = false;
        bool jobIndexed = false;
        std::string jobId; // as indexed
    };
    using DueKey = std::tuple<std::uint16_t, double, std::int64_t>;  // priority, time, place
    using WaitKey = std::tuple<double, std::uint16_t, std::int64_t>; // time, priority, place

    CountingTree<std::int64_t, Entry> entries;
    // The lower priority number goes first, then the earlier time: (2, 5.0, place 7) stands before
    // (3, 4.0, place 1). In `waiting` time goes first, so there the same two calls stand the other
    // way round. The place at the end keeps keys of equal priority and time distinct.
    CountingTree<DueKey> due;
    CountingTree<WaitKey> waiting;
    // Sorted by check time, so GetCallsToCheck can stop at the first one that lies after its time.
    std::set<std::pair<double, std::int64_t>> checks;
    std::set<std::int64_t> finished;
    std::set<std::int64_t> takenWhateverTheTime;
    // A multimap, because one address can have several places: the same call added twice, or a
    // newer call living where a destroyed one was.
    std::unordered_multimap<const CPageCall*, std::int64_t> places;
    std::unordered_multimap<std::string, std::int64_t> byJobId;
    // Filed anew at the next use: added, handed out, or held by a list that
    // does not count them (then nobody tells of their changes).
    std::vector<std::int64_t> dirty;
    // Refile marks each of these at every use, so its cost grows with their number.
    std::set<std::int64_t> uncounted;

    // Calls of one job share a key, so the right element is picked by its place. It looks under
    // the stored job id, which therefore must not be overwritten before this runs.
    void Unindex(std::int64_t place, Entry& entry) {
        if (!entry.jobIndexed) {
            return;
        }
        const auto range = byJobId.equal_range(entry.jobId);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == place) {
                byJobId.erase(it);
                break;
            }
        }
        entry.jobIndexed = false;
    }

    Entry* Find(std::int64_t place) {
        const auto found = entries.find(place);
        return found != entries.end() ? &found->second : nullptr;
    }

    void MarkDirty(std::int64_t place, Entry& entry) {
        if (!entry.dirty) {
            entry.dirty = true;
            dirty.push_back(place);
        }
    }

    // Works from the stored keys alone and does not read the call, so it also serves for a call
    // that has changed or died since. It leaves the job index alone; that is the work of Unindex.
    void Unfile(std::int64_t place, Entry& entry) {
        if (!entry.filed) {
            return;
        }
        if (entry.due) {
            due.erase(DueKey{entry.priority, entry.time, place});
        } else {
            waiting.erase(WaitKey{entry.time, entry.priority, place});
        }
        if (entry.hasCheck) {
            checks.erase({entry.checkTime, place});
        }
        if (entry.finished) {
            finished.erase(place);
        }
        if (entry.takenWhateverTheTime) {
            takenWhateverTheTime.erase(place);
        }
        entry.filed = false;
    }

    // True when the call's place in the sorted order changed.
    bool File(std::int64_t place, Entry& entry, double now) {
        // The old position is saved because the fields are overwritten below, and the answer
        // compares both.
        const bool wasFiled = entry.filed;
        const bool wasDue = entry.due;
        const std::uint16_t oldPriority = entry.priority;
        const double oldTime = entry.time;
        Unfile(place, entry);
        if (!entry.call.IsAlive()) {
            return wasFiled; // dead: at the end of the sorted order, never handed out
        }
        CPageCall& call = *entry.call.Get();
        if (entry.counted) {
            // Cleared before the call is read, so a later change is noted again.
            call.m_state.m_touched.store(false, std::memory_order_release);
        }
        // The node lock the job id may take is a leaf.
        // Calls of no job are not indexed: nobody asks for them.
        if (const std::string jobId = call.GetJobId(); entry.jobId != jobId || !entry.jobIndexed) {
            // The old job id is still needed here to find the index element.
            Unindex(place, entry);
            entry.jobId = jobId;
            if (!jobId.empty()) {
                byJobId.emplace(entry.jobId, place);
                entry.jobIndexed = true;
            }
        }
        const CPageCall::SendingKey key = call.GetSendingKey();
        entry.priority = key.priority;
        entry.time = key.nextActionTime.GetValue();
        // A time equal to `now` counts as due, the same bound as in Refile's move out of
        // `waiting`.
        entry.due = entry.time <= now;
        if (entry.due) {
            due.insert(DueKey{entry.priority, entry.time, place});
        } else {
            waiting.insert(WaitKey{entry.time, entry.priority, place});
        }
        COleDateTime check;
        entry.hasCheck = call.GetTimeoutCheckTime(check);
        if (entry.hasCheck) {
            entry.checkTime = check.GetValue();
            checks.insert({entry.checkTime, place});
        }
        entry.finished = call.IsFinished();
        if (entry.finished) {
            finished.insert(place);
        }
        entry.takenWhateverTheTime = IsTakenWhateverTheTime(call.m_state);
        if (entry.takenWhateverTheTime) {
            takenWhateverTheTime.insert(place);
        }
        entry.filed = true;
        return !wasFiled || wasDue != entry.due || oldPriority != entry.priority ||
               oldTime != entry.time;
    }

    // The entry at a place of the sorted order; null past the live ones.
    Entry* AtSortedPosition(std::size_t position) {
        // With 3 due calls, position 2 is the last due one and position 4 becomes position 1 of
        // the waiting ones.
        if (position < due.size()) {
            return Find(std::get<2>(*due.find_by_order(position)));
        }
        position -= due.size();
        if (position < waiting.size()) {
            return Find(std::get<2>(*waiting.find_by_order(position)));
        }
        return nullptr;
    }
};

CPageCallArray::CPageCallArray() : m_trees(std::make_unique<Trees>()) {}

// Besides releasing the references, this takes the link out of each live call counted here, so
// that none is left pointing to a link that is gone.
CPageCallArray::~CPageCallArray() {
    RemoveAll();
}

// The exchange succeeds only when no list counts the call yet, so a call in two lists tells only
// one of them. Adding it twice to this list does not count it twice either.
void CPageCallArray::Count(CPageCall& call) {
    CCallListLink* none = nullptr;
    // Only a call no other list counts; its state cannot change meanwhile,
    // since a call is used by one thread at a time.
    if (call.m_state.m_link.compare_exchange_strong(none, &m_link, std::memory_order_acq_rel)) {
        // A flag still set from earlier would make Touch return at once, and this list would not
        // hear of the next change.
        call.m_state.m_touched.store(false, std::memory_order_release);
        // A call may be finished already when it is added.
        if (call.IsFinished()) {
            m_link.m_finishedCount.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

// The reverse of Count, and without effect on a call that another list counts. The call must be
// alive, since its link and state are read.
void CPageCallArray::StopCounting(CPageCall& call) {
    CCallListLink* mine = &m_link;
    if (call.m_state.m_link.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel)) {
        call.m_state.m_touched.store(false, std::memory_order_release);
        if (call.IsFinished()) {
            m_link.m_finishedCount.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
}

// Brings the trees up to date under the list's lock, which the caller holds: first it gathers what
// may have changed, then files it, and last moves the calls that became due merely because time
// passed.
void CPageCallArray::Refile(const COleDateTime& now) {
    Trees& trees = *m_trees;
    const double today = now.GetValue();
    bool moved = false;
    for (const CObjectRef& touched : m_link.TakeTouched()) {
        // The address serves only to look up the places; the serial then tells whether the entry
        // means the call that was touched or another one at the same address.
        const auto range = trees.places.equal_range(static_cast<const CPageCall*>(touched.Get()));
        for (auto it = range.first; it != range.second; ++it) {
            Trees::Entry* entry = trees.Find(it->second);
            if (entry != nullptr && entry->counted &&
                entry->call.Ref().Serial() == touched.Serial()) {
                trees.MarkDirty(it->second, *entry);
            }
        }
    }
    for (const std::int64_t place : trees.uncounted) {
        if (Trees::Entry* entry = trees.Find(place); entry != nullptr) {
            trees.MarkDirty(place, *entry);
        }
    }
    std::vector<std::int64_t> dirty;
    // Filing works on a list of its own, leaving `dirty` empty for the next marks.
    dirty.swap(trees.dirty);
    for (const std::int64_t place : dirty) {
        if (Trees::Entry* entry = trees.Find(place); entry != nullptr) {
            // Cleared so that the place can be queued again later; otherwise MarkDirty would pass
            // over it for good.
            entry->dirty = false;
            // File stands on the left on purpose: with `moved` first, the short circuit would
            // leave the remaining calls unfiled after the first move.
            moved = trees.File(place, *entry, today) || moved;
        }
    }
    // The waiting calls whose time has come join the due ones.
    while (!trees.waiting.empty() && std::get<0>(*trees.waiting.begin()) <= today) {
        // A copy, because the erase on the next line destroys the element.
        const Trees::WaitKey key = *trees.waiting.begin();
        trees.waiting.erase(trees.waiting.begin());
        if (Trees::Entry* entry = trees.Find(std::get<2>(key)); entry != nullptr) {
            // Without this, Unfile would later look in `waiting` and leave the old key behind in
            // `due`.
            entry->due = true;
            trees.due.insert(Trees::DueKey{entry->priority, entry->time, std::get<2>(key)});
        }
        moved = true;
    }
    // A single entry has no order that could change, so the display is not told.
    if (moved && trees.entries.size() > 1) {
        ++m_changeCounter;
    }
}

// The new entry is only marked dirty here; the next Refile reads its keys and puts it into the
// sorted order.
void CPageCallArray::Add(const CCountedObjectPtr<CPageCall>& call, bool atFront, bool check) {
    ScopedLock lock(m_lock);
    Trees& trees = *m_trees;
    // Front places count down from -1 and back places up from 0: A and B added at the end get 0
    // and 1, then C at the front gets -1, so the order is C, A, B without renumbering.
    const std::int64_t place = atFront ? m_nextFront-- : m_nextBack++;
    Trees::Entry entry;
    entry.call = call;
    CPageCall* added = call.Get();
    if (entry.call.IsAlive()) {
        Count(*added);
        // The link is read back rather than taking an answer from Count: for a call added a second
        // time Count changes nothing, yet the link is ours and the entry is counted.
        entry.counted = added->m_state.m_link.load(std::memory_order_acquire) == &m_link;
    }
    const bool counted = entry.counted;
    auto inserted = trees.entries.insert({place, std::move(entry)});
    trees.places.emplace(added, place);
    if (!counted) {
        trees.uncounted.insert(place);
    }
    trees.MarkDirty(place, inserted.first->second);
    if (check && IsValidPageCall(call.Get())) {
        (void)call->CheckTarget();
    }
    ++m_changeCounter;
}

// Takes out one entry per call, the live one with the lowest place, which is the nearest to the
// front. Entries whose call is dead are not chosen.
bool CPageCallArray::Remove(const CPageCall* call) {
    ScopedLock lock(m_lock);
    Trees& trees = *m_trees;
    const auto range = trees.places.equal_range(call);
    // The end of the range stands for "none found yet".
    auto chosen = range.second;
    int sameCall = 0;
    for (auto it = range.first; it != range.second; ++it) {
        ++sameCall;
        Trees::Entry* entry = trees.Find(it->second);
        if (entry != nullptr && (chosen == range.second || it->second < chosen->second) &&
            entry->call.IsAlive()) {
            chosen = it;
        }
    }
    if (chosen == range.second) {
        return false;
    }
    const std::int64_t place = chosen->second;
    Trees::Entry* entry = trees.Find(place);
    // The same call may stand in the list twice: the count goes with the last.
    if (sameCall == 1) {
        StopCounting(*entry->call.Get());
    }
    // Unfile and Unindex need the keys stored in the entry, so they come before the entry is
    // erased.
    trees.Unfile(place, *entry);
    trees.Unindex(place, *entry);
    trees.uncounted.erase(place);
    trees.places.erase(chosen);
    trees.entries.erase(place); // drops the entry's own reference
    ++m_changeCounter;
    return true;
}

// Empties the containers before the first reference is released, so that none of them still refers
// to a call when its release may destroy it.
void CPageCallArray::RemoveAll() {
    ScopedLock lock(m_lock);
    Trees& trees = *m_trees;
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    calls.reserve(trees.entries.size());
    for (auto& [place, entry] : trees.entries) {
        calls.push_back(std::move(entry.call));
    }
    trees.entries.clear();
    trees.due.clear();
    trees.waiting.clear();
    trees.checks.clear();
    trees.finished.clear();
    trees.takenWhateverTheTime.clear();
    trees.places.clear();
    trees.byJobId.clear();
    trees.dirty.clear();
    trees.uncounted.clear();
    for (CCountedObjectPtr<CPageCall>& element : calls) {
        if (!element.IsAlive()) {
            continue; // destroyed behind the list's back: nothing to release
        }
        CPageCall* call = element.Get();
        // Done while the element still holds the call, since StopCounting reads its state.
        StopCounting(*call);
        // The entry's own reference goes first; the creator's reference, which the list owns,
        // keeps the call for the line below.
        element.Reset();
        call->Release(); // the creator's reference
    }
    m_link.m_finishedCount.store(0, std::memory_order_release); // dead calls counted nothing more
    (void)m_link.TakeTouched();
    ++m_changeCounter;
}

// Dead entries are included, so this can be more than the number of calls the walks deliver.
int CPageCallArray::GetCount() {
    ScopedLock lock(m_lock);
    return static_cast<int>(m_trees->entries.size());
}

CCountedObjectPtr<CPageCall> CPageCallArray::GetAt(int index) {
    ScopedLock lock(m_lock);
    Trees& trees = *m_trees;
    const int count = static_cast<int>(trees.entries.size());
    if (index == -1) {
        // In an empty list this gives -1 again, which the range check below turns into null.
        index = count - 1;
    }
    if (index < 0 || index >= count) {
        return {};
    }
    auto found = trees.entries.find_by_order(static_cast<std::size_t>(index));
    // Its holder may change it: filed anew at the next use.
    trees.MarkDirty(found->first, found->second);
    return found->second.call; // null when it is no longer the call it was
}

CCountedObjectPtr<CPageCall> CPageCallArray::GetSortedAt(int position) {
    ScopedLock lock(m_lock);
    // Filed first, so that the position is meant in the order as it is now.
    Refile(COleDateTime::GetCurrentTime());
    Trees& trees = *m_trees;
    if (position < 0 || position >= static_cast<int>(trees.entries.size())) {
        return {};
    }
    const std::size_t at = static_cast<std::size_t>(position);
    Trees::Entry* entry = trees.AtSortedPosition(at);
    // Dead entries count in the size but stand in neither tree: with 5 entries of which 1 is dead,
    // position 4 passes the range check and ends here.
    if (entry == nullptr) {
        return {};
    }
    // An entry does not hold its own place, so it is read from the key at the same position.
    const std::int64_t place =
        at < trees.due.size() ? std::get<2>(*trees.due.find_by_order(at))
                              : std::get<2>(*trees.waiting.find_by_order(at - trees.due.size()));
    trees.MarkDirty(place, *entry);
    return entry->call;
}

// Does not refile: a change of order shows in the counter only after an operation that does.
std::int32_t CPageCallArray::GetChangeCounter() {
    ScopedLock lock(m_lock);
    return m_changeCounter;
}

// Needs no Refile, as the count is kept in the link and not in the trees.
std::int32_t CPageCallArray::GetFinishedCount() {
    ScopedLock lock(m_lock);
    return m_link.m_finishedCount.load(std::memory_order_acquire);
}

std::vector<CCountedObjectPtr<CPageCall>> CPageCallArray::GetCallsToCheck(const COleDateTime& now) {
    ScopedLock lock(m_lock);
    Refile(now);
    Trees& trees = *m_trees;
    const double today = now.GetValue();
    std::vector<std::int64_t> places;
    for (auto it = trees.checks.begin(); it != trees.checks.end() && it->first <= today; ++it) {
        places.push_back(it->second);
    }
    // The walk gave them by check time; sorting by place restores the list order.
    std::sort(places.begin(), places.end());
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    calls.reserve(places.size());
    for (const std::int64_t place : places) {
        Trees::Entry* entry = trees.Find(place);
        CCountedObjectPtr<CPageCall> call = entry->call;
        if (call) {
            // The check acts on it: filed anew at the next use.
            trees.MarkDirty(place, *entry);
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

std::vector<CCountedObjectPtr<CPageCall>> CPageCallArray::GetFinishedCalls() {
    ScopedLock lock(m_lock);
    Refile(COleDateTime::GetCurrentTime());
    Trees& trees = *m_trees;
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    // The set is sorted by place, which already is the list order.
    for (const std::int64_t place : trees.finished) {
        if (CCountedObjectPtr<CPageCall> call = trees.Find(place)->call; call) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

// Offers in three rounds: the due calls, the waiting ones up to `dueUntil`, then the later ones
// whose state makes the time irrelevant. `take` runs under the list's lock in the middle of a tree
// walk, so it must not use list operations that refile or remove entries.
CCountedObjectPtr<CPageCall> CPageCallArray::FindSendCandidate(
    const COleDateTime& dueUntil,
    const std::function<bool(const CCountedObjectPtr<CPageCall>&)>& take) {
    ScopedLock lock(m_lock);
    Refile(COleDateTime::GetCurrentTime());
    Trees& trees = *m_trees;
    const auto offer = [&](std::int64_t place) -> CCountedObjectPtr<CPageCall> {
        Trees::Entry* entry = trees.Find(place);
        if (entry == nullptr) {
            return {};
        }
        CCountedObjectPtr<CPageCall> call = entry->call;
        if (call && take(call)) {
            // Marking only queues the place and leaves the trees as they are; refused calls are
            // not marked.
            trees.MarkDirty(place, *entry); // its taker changes it
            return call;
        }
        return {};
    };
    for (const Trees::DueKey& key : trees.due) {
        if (CCountedObjectPtr<CPageCall> call = offer(std::get<2>(key)); call) {
            return call;
        }
    }
    // This bound applies to the waiting part only. With a bound of 10.5, waiting times of 10.2 and
    // 10.6 give an offer for the first, and the walk stops at the second.
    const double until = dueUntil.GetValue();
    auto it = trees.waiting.begin();
    for (; it != trees.waiting.end() && std::get<0>(*it) <= until; ++it) {
        if (CCountedObjectPtr<CPageCall> call = offer(std::get<2>(*it)); call) {
            return call;
        }
    }
    // Calls on a line or aborted are taken whatever their time: those past
    // the due ones, in their sorted order.
    std::vector<std::pair<std::size_t, std::int64_t>> later;
    for (const std::int64_t place : trees.takenWhateverTheTime) {
        const Trees::Entry* entry = trees.Find(place);
        // Exactly those the two rounds above have not offered, so no entry is offered twice.
        if (entry != nullptr && !entry->due && entry->time > until) {
            later.emplace_back(
                trees.waiting.order_of_key(Trees::WaitKey{entry->time, entry->priority, place}),
                place);
        }
    }
    std::sort(later.begin(), later.end());
    for (const auto& [position, place] : later) {
        if (CCountedObjectPtr<CPageCall> call = offer(place); call) {
            return call;
        }
    }
    return {};
}

std::vector<CCountedObjectPtr<CPageCall>> CPageCallArray::GetCallsOfJob(const std::string& jobId) {
    ScopedLock lock(m_lock);
    Refile(COleDateTime::GetCurrentTime());
    Trees& trees = *m_trees;
    std::vector<std::int64_t> places;
    const auto range = trees.byJobId.equal_range(jobId);
    for (auto it = range.first; it != range.second; ++it) {
        places.push_back(it->second);
    }
    // The hash index gives no useful order, so the places are sorted into list order.
    std::sort(places.begin(), places.end());
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    for (const std::int64_t place : places) {
        Trees::Entry* entry = trees.Find(place);
        // The job id is read again from the call itself, as the index only shows it as last filed.
        // For an empty job id the answer is empty, since such calls are not indexed.
        if (CCountedObjectPtr<CPageCall> call = entry->call; call && call->GetJobId() == jobId) {
            trees.MarkDirty(place, *entry); // its holder may change it
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

// Only marks the entries; the keys are read again at the next operation that refiles.
void CPageCallArray::RefileAll() {
    ScopedLock lock(m_lock);
    Trees& trees = *m_trees;
    for (auto& [place, entry] : trees.entries) {
        trees.MarkDirty(place, entry);
    }
}

namespace {

// A live call of the list (its entry's target, still alive and not being
// destroyed); null otherwise.
const CPageCall* LiveCall(const CCountedObjectPtr<CPageCall>& call) {
    return call.IsAlive() && !call->IsDestroyed() ? call.Get() : nullptr;
}

} // namespace

void CPageCallArray::VisitWithSortedPlaces(
    const std::function<void(const CPageCall&, const SortedPlace&)>& visit) {
    ScopedLock lock(m_lock);
    Refile(COleDateTime::GetCurrentTime());
    // The pointers into the tree stay valid because nothing is inserted or erased during the walk.
    std::vector<std::pair<std::int64_t, const Trees::Entry*>> filed;
    filed.reserve(m_trees->entries.size());
    for (const auto& [place, entry] : m_trees->entries) {
        if (entry.filed) { // a dead entry is in neither order
            filed.emplace_back(place, &entry);
        }
    }
    // The walk waits on memory more than it works: the heads of the calls
    // a few places ahead (what the liveness check reads) are fetched
    // meanwhile.
    constexpr std::size_t kAhead = 4;
    const auto fetch = [&filed](std::size_t at) {
        if (at < filed.size()) {
            // Only a hint to the processor, which does not fault on a bad address, so it can come
            // before the check for life.
            __builtin_prefetch(filed[at].second->call.Get());
        }
    };
    // Fetches entries 0 to 3; from then on the visit of entry 0 fetches 4, that of entry 1 fetches
    // 5, and so on. Places past the end are skipped by the lambda.
    for (std::size_t at = 0; at < kAhead; ++at) {
        fetch(at);
    }
    for (std::size_t at = 0; at < filed.size(); ++at) {
        fetch(at + kAhead);
        const auto& [place, entry] = filed[at];
        if (const CPageCall* call = LiveCall(entry->call); call != nullptr) {
            // The keys are those just filed, so all the places passed on in one walk fit together.
            visit(*call, SortedPlace{entry->due, entry->priority, entry->time, place});
        }
    }
}

// Works without Refile, because it asks the calls themselves and needs only the insertion order.
std::vector<CCountedObjectPtr<CPageCall>>
CPageCallArray::GetCallsWhere(const std::function<bool(const CPageCall&)>& wanted) {
    ScopedLock lock(m_lock);
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    for (auto& [place, entry] : m_trees->entries) {
        if (const CPageCall* call = LiveCall(entry.call); call != nullptr && wanted(*call)) {
            // Does not disturb the walk, as it sets a flag and queues the place without changing
            // `entries`.
            m_trees->MarkDirty(place, entry);
            calls.push_back(entry.call);
        }
    }
    return calls;
}

// Reads no filed keys, so nothing is refiled first. `visit` runs under the list's lock and must
// not add or remove calls here.
void CPageCallArray::VisitInOrder(const std::function<void(const CPageCall&)>& visit) {
    ScopedLock lock(m_lock);
    for (const auto& [place, entry] : m_trees->entries) {
        if (const CPageCall* call = LiveCall(entry.call); call != nullptr) {
            visit(*call);
        }
    }
}
