/*
 * Holds the page jobs in order and lets them act, pass by pass. AddJob and Append enter a job in
 * the list, the id index and the schedule, which separates places due now from those due at a
 * later second. Lookups that hand out a job also mark it, so that the schedule examines it again.
 * HandleJobs refiles the marked jobs and a share of the rest, then runs the due ones in turn
 * within limits of lines and time. List, index and schedule change together under m_lock, while
 * job actions and notices to the job services run outside it.
 */
#include "server/model/job_array.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "comm/timeout.h"
#include "server/model/engine_services.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/receiver.h"

namespace {

void PublishCount(int count) {
    if (PageJobServices* services = GetJobServices(); services != nullptr) {
        services->SetJobsTotal(count);
    }
}

void NoteJobChanged(const std::string& jobId) {
    if (PageJobServices* services = GetJobServices(); services != nullptr) {
        services->NoteJobChanged(jobId);
    }
}

// What tells that a job's action changed it (its tree and calls tell the
// engine themselves).
struct JobFingerprint {
    // HandleJobs takes one before and one after DoAction; a difference in any of the four values
    // sends a change notice for the job.
    explicit JobFingerprint(const CPageJob& job)
        : state(job.m_state), escalation(job.m_escalationLevel), result(job.m_result.GetCode()),
          root(job.m_rootNodeId) {}
    bool operator==(const JobFingerprint&) const = default;
    std::int32_t state;
    std::int32_t escalation;
    std::int32_t result;
    std::string root;
};

// The call that shows a job waiting for its send time.
void AddPlaceholderCall(CPageJob& job) {
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        return;
    }
    CCountedObjectPtr<CPageCall> call = MakeCounted<CPageCall>(std::string(), 0);
    job.FillCall(nullptr, *call);
    call->m_reference.clear();
    call->m_jobId = job.m_jobId;
    call->Schedule(COleDateTime::GetCurrentTime(), job.m_sendTime);
    CReceiver receiver;
    receiver.m_name = job.m_target;
    // When no valid target answers to the name, the receiver keeps the name alone, so the waiting
    // call still tells whom the job is meant for.
    if (CCallTarget* target = services->FindTarget(job.m_automatic, job.m_target);
        IsValidCallTarget(target)) {
        receiver.m_id = target->GetId();
    }
    call->SetReceiver(&receiver);
    call->m_groupName.clear();
    call->MergeResult(CCallResult(32, FormatLocaleDateTime(job.m_sendTime, kDatePartDateTime)));
    // Detach gives up the pointer's reference without releasing it, so the call outlives this
    // function and passes to the job services.
    services->ResolveTargets(call.Detach());
}

bool IsLive(const CCountedObjectPtr<CPageJob>& job) {
    return job.IsAlive();
}

// The present time in the whole seconds that the schedule compares with each job's action second.
long long WholeSecondsNow() {
    return CPageJob::WholeSecondOf(COleDateTime::GetCurrentTime());
}

} // namespace

// Where each job stands in the array (its place: the array's order) and
// from which second it needs action. Under the array's lock.
struct CPageJobArray::Schedule {
    // What was last worked out for one place. While filed is set, duePlaces or seconds may hold
    // the place; hasSecond tells that seconds may need erasing too; dirty tells that the place
    // already waits in the dirty list.
    struct Filed {
        CObjectRef job;
        bool filed = false;
        bool hasSecond = false;
        long long second = 0;
        bool dirty = false;
    };
    // The share of the other jobs filed anew: this many once per period,
    // one in each pass between, so that passes in quick succession (a
    // burst of intake) do not each pay for the whole share.
    static constexpr std::size_t kRefiledInTurn = 64;
    static constexpr std::uint32_t kRefilePeriodMs = 10;
    CTimeout rotation;
    bool rotationStarted = false;
    static constexpr std::size_t kRefiledMarked = 4096;

    std::map<std::int64_t, Filed> byPlace;
    // From a job's address to its places. One address can have several entries, as the same job
    // may be entered twice or a dead job's address be used again.
    std::unordered_multimap<const CPageJob*, std::int64_t> places;
    std::set<std::int64_t> duePlaces;
    // Places that are due later, ordered by second first, so the next one to come due is at the
    // beginning.
    std::set<std::pair<long long, std::int64_t>> seconds;
    std::vector<std::int64_t> dirty;
    // Front places count down from -1 and back places up from 0, so ascending places follow the
    // array without renumbering. Appending A and B and then adding C and D at the front gives D
    // -2, C -1, A 0, B 1.
    std::int64_t nextFront = -1;
    std::int64_t nextBack = 0;
    // The place HandleJobs visited last, kept between passes so that jobs near the front cannot
    // take every turn. The lowest value makes the first pass start at the front.
    std::int64_t scanPlace = std::numeric_limits<std::int64_t>::min();
    // The same kind of mark for the filing in turn. Both marks may name a place that is gone,
    // since the search takes the next higher one.
    std::int64_t turnPlace = std::numeric_limits<std::int64_t>::min();

    void Add(const CCountedObjectPtr<CPageJob>& job, bool atFront) {
        const std::int64_t place = atFront ? nextFront-- : nextBack++;
        byPlace[place].job = job.Ref();
        places.emplace(job.Get(), place);
        MarkDirty(place);
    }
    // The flag keeps a place that is marked repeatedly from filling the list; a place no longer
    // present is ignored.
    void MarkDirty(std::int64_t place) {
        if (const auto found = byPlace.find(place);
            found != byPlace.end() && !found->second.dirty) {
            found->second.dirty = true;
            dirty.push_back(place);
        }
    }
    void MarkChanged(const CPageJob* job) {
        const auto range = places.equal_range(job);
        for (auto it = range.first; it != range.second; ++it) {
            MarkDirty(it->second);
        }
    }
    // Must run before entry.second changes, because the pair in seconds can only be found by the
    // old value. Erasing a place that is not there does no harm.
    void Unfile(std::int64_t place, Filed& entry) {
        if (entry.filed) {
            duePlaces.erase(place);
            if (entry.hasSecond) {
                seconds.erase({entry.second, place});
            }
            entry.filed = false;
        }
    }
    // The address alone does not identify the job, so the serial numbers are compared too. Only
    // one entry goes, and the return follows at once because the erased iterator can no longer be
    // advanced.
    void Remove(const CObjectRef& job) {
        const auto range = places.equal_range(static_cast<const CPageJob*>(job.Get()));
        for (auto it = range.first; it != range.second; ++it) {
            const auto found = byPlace.find(it->second);
            if (found != byPlace.end() && found->second.job.Serial() == job.Serial()) {
                Unfile(it->second, found->second);
                byPlace.erase(found);
                places.erase(it);
                return;
            }
        }
    }
    // The place counters run on, so a place number is not given out a second time after the array
    // was emptied.
    void Clear() {
        byPlace.clear();
        places.clear();
        duePlaces.clear();
        seconds.clear();
        dirty.clear();
    }
    [[nodiscard]] CCountedObjectPtr<CPageJob> JobAt(std::int64_t place) const {
        const auto found = byPlace.find(place);
        return found != byPlace.end() ? CCountedObjectPtr<CPageJob>(found->second.job)
                                      : CCountedObjectPtr<CPageJob>();
    }
    // Takes the place out of its old set, asks the job anew and puts it in at most one set. With
    // now at 100, an action second of 100 goes to duePlaces and one of 105 to seconds; a job
    // without a second goes to neither.
    void File(std::int64_t place, Filed& entry, long long now) {
        Unfile(place, entry);
        entry.dirty = false;
        CCountedObjectPtr<CPageJob> job(entry.job);
        if (!job) {
            return; // dead: never due
        }
        entry.hasSecond = job->GetActionSecond(entry.second);
        if (entry.hasSecond && entry.second <= now) {
            duePlaces.insert(place);
        } else if (entry.hasSecond) {
            seconds.insert({entry.second, place});
        }
        entry.filed = true;
    }
    // Before a pass: the jobs marked, a share of the others in turn, and
    // those whose second has come.
    void Refile(long long now) {
        // A bounded number, so that a snapshot of every job costs no pass
        // more than its share; the rest follow in the next passes.
        std::vector<std::int64_t> marked;
        if (dirty.size() <= kRefiledMarked) {
            marked.swap(dirty);
        } else {
            // The oldest marks go first: of 5000 marked places 4096 are filed now and 904 stay for
            // the next pass.
            marked.assign(dirty.begin(), dirty.begin() + kRefiledMarked);
            dirty.erase(dirty.begin(), dirty.begin() + kRefiledMarked);
        }
        for (const std::int64_t place : marked) {
            if (const auto found = byPlace.find(place); found != byPlace.end()) {
                File(place, found->second, now);
            }
        }
        // Filing in turn finds changes that came without a mark, such as one made by a holder long
        // after GetById marked the job. With 6400 jobs, 100 full shares reach them all.
        std::size_t share = 1;
        if (!rotationStarted || rotation.IsExpired()) {
            share = kRefiledInTurn;
            rotation.Start(kRefilePeriodMs);
            rotationStarted = true;
        }
        auto it = byPlace.upper_bound(turnPlace);
        // The second limit keeps a small array from being filed twice in one pass, and with an
        // empty map the loop does not run, so begin() is not dereferenced.
        for (std::size_t n = 0; n < share && n < byPlace.size(); ++n) {
            if (it == byPlace.end()) {
                it = byPlace.begin();
            }
            File(it->first, it->second, now);
            turnPlace = it->first;
            ++it;
        }
        // Jobs whose second has arrived since they were filed become due here without being asked
        // again. The set is ordered, so the loop can stop at the first later second.
        while (!seconds.empty() && seconds.begin()->first <= now) {
            duePlaces.insert(seconds.begin()->second);
            const auto found = byPlace.find(seconds.begin()->second);
            if (found != byPlace.end()) {
                found->second.hasSecond = false; // in the due ones now; unfiled from there
            }
            seconds.erase(seconds.begin());
        }
    }
};

CPageJobArray::CPageJobArray() : m_schedule(std::make_unique<Schedule>()) {}

// Without this the creator's reference of each remaining job would not be given back.
CPageJobArray::~CPageJobArray() {
    RemoveAll();
}

// Takes no lock itself, so the caller must hold m_lock, as the lookups here do. A null pointer
// matches no place and marks nothing.
void CPageJobArray::MarkChanged(const CPageJob* job) {
    m_schedule->MarkChanged(job);
}

// The caller must hold m_lock. The index is only a short cut: an entry whose job is dead or now
// has another id falls through to the scan.
CCountedObjectPtr<CPageJob> CPageJobArray::FindById(const std::string& jobId) {
    if (const auto indexed = m_byId.find(jobId); indexed != m_byId.end()) {
        // Counted only when it is still the very job that came in.
        if (CCountedObjectPtr<CPageJob> job(indexed->second); job && job->m_jobId == jobId) {
            return job;
        }
    }
    // An id changed after the job came in: the array's own order decides.
    for (const CCountedObjectPtr<CPageJob>& entry : m_jobs) {
        if (IsLive(entry) && entry->m_jobId == jobId) {
            return entry;
        }
    }
    return {};
}

void CPageJobArray::AddJob(CPageJob* job) {
    int count = 0;
    {
        ScopedLock lock(m_lock);
        m_jobs.insert(m_jobs.begin(), CCountedObjectPtr<CPageJob>(job));
        if (IsLive(m_jobs.front())) {
            m_byId[job->m_jobId] = m_jobs.front().Ref(); // the newest first, as the array
            m_schedule->Add(m_jobs.front(), true);
        }
        ++m_changeCounter;
        // The count is read under the lock but published after it, so that the job services are
        // not called with m_lock held.
        count = static_cast<int>(m_jobs.size());
    }
    if (IsValidPageJob(job) && job->m_sendTime > COleDateTime::GetCurrentTime()) {
        AddPlaceholderCall(*job);
    }
    PublishCount(count);
}

// Puts the job at the end and, unlike AddJob, neither publishes the count nor makes a placeholder
// call for a later send time.
void CPageJobArray::Append(CPageJob* job) {
    ScopedLock lock(m_lock);
    m_jobs.emplace_back(job);
    if (IsLive(m_jobs.back())) {
        m_byId.emplace(job->m_jobId, m_jobs.back().Ref()); // a repeated id keeps the first
        m_schedule->Add(m_jobs.back(), false);
    }
    ++m_changeCounter;
}

CCountedObjectPtr<CPageJob> CPageJobArray::GetById(const std::string& jobId) {
    if (jobId.empty()) {
        return {};
    }
    ScopedLock lock(m_lock);
    CCountedObjectPtr<CPageJob> job = FindById(jobId);
    MarkChanged(job.Get()); // its holder may change it
    return job;
}

CCountedObjectPtr<CPageJob> CPageJobArray::GetByClientId(const std::string& clientId) {
    if (clientId.empty()) {
        return {};
    }
    ScopedLock lock(m_lock);
    // There is no index for client ids, so this is a scan; when several jobs share one, the first
    // in array order is returned.
    for (const CCountedObjectPtr<CPageJob>& job : m_jobs) {
        if (IsLive(job) && job->m_clientId == clientId) {
            MarkChanged(job.Get());
            return job;
        }
    }
    return {};
}

CCountedObjectPtr<CPageJob> CPageJobArray::GetWaitingJobByTargetName(const std::string& target) {
    if (target.empty()) {
        return {};
    }
    ScopedLock lock(m_lock);
    for (const CCountedObjectPtr<CPageJob>& job : m_jobs) {
        // Only jobs in one of these two states count as waiting; a job for the same target in
        // another state is passed over.
        if (IsLive(job) && (job->m_state == kJobNew || job->m_state == kJobStart) &&
            job->m_target == target) {
            MarkChanged(job.Get());
            return job;
        }
    }
    return {};
}

void CPageJobArray::DeleteById(const std::string& jobId) {
    if (jobId.empty()) {
        return;
    }
    CCountedObjectPtr<CPageJob> removed;
    int count = 0;
    {
        ScopedLock lock(m_lock);
        // An entry that is no live job is passed over, not the end of the search.
        const CCountedObjectPtr<CPageJob> job = FindById(jobId);
        const auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const auto& entry) {
            return job && entry.Get() == job.Get() && entry.Ref().Serial() == job.Ref().Serial();
        });
        if (found != m_jobs.end()) {
            // Moved out of the list, so that this reference lives until the function ends and the
            // job cannot be destroyed while m_lock is held or before its release below.
            removed = std::move(*found);
            m_schedule->Remove(removed.Ref());
            if (CCountedObjectPtr<CPageProcessingInfo> root = removed->GetRootNode();
                IsValidProcessingInfo(root.Get())) {
                root->DeleteTree();
            }
            m_jobs.erase(found);
            // With a repeated id the index may point to another job, whose entry must stay. If
            // this one is erased, FindById still reaches a second job of that id by its scan.
            if (const auto indexed = m_byId.find(jobId);
                indexed != m_byId.end() && indexed->second.Get() == removed.Get()) {
                m_byId.erase(indexed);
            }
            ++m_changeCounter;
        }
        count = static_cast<int>(m_jobs.size());
    }
    if (removed) {
        NoteJobChanged(jobId);
        removed->Release(); // the creator's reference; the entry's goes with `removed`
    }
    PublishCount(count);
}

void CPageJobArray::RemoveAll() {
    std::vector<CCountedObjectPtr<CPageJob>> jobs;
    {
        ScopedLock lock(m_lock);
        // Swapping empties the array in one step under the lock; the references are then released
        // outside it, where a job's destruction cannot hold up other threads.
        jobs.swap(m_jobs);
        m_byId.clear();
        m_schedule->Clear();
        ++m_changeCounter;
    }
    for (CCountedObjectPtr<CPageJob>& job : jobs) {
        if (IsLive(job)) {
            job->Release(); // the creator's reference
        }
    }
}

int CPageJobArray::GetCount() {
    ScopedLock lock(m_lock);
    return static_cast<int>(m_jobs.size());
}

CCountedObjectPtr<CPageJob> CPageJobArray::GetAt(int index) {
    ScopedLock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_jobs.size())) {
        return {};
    }
    // Whoever gets the job may change it, so it is marked before it is handed out. The index holds
    // only until the next insertion or removal.
    MarkChanged(m_jobs[static_cast<std::size_t>(index)].Get());
    return m_jobs[static_cast<std::size_t>(index)];
}

void CPageJobArray::VisitInOrder(const std::function<void(const CPageJob&)>& visit) {
    ScopedLock lock(m_lock);
    for (const CCountedObjectPtr<CPageJob>& job : m_jobs) {
        if (IsLive(job) && !job->IsDestroyed()) {
            // Runs with m_lock held, so a slow visitor holds up intake and HandleJobs. The job is
            // passed as const and therefore not marked as changed.
            visit(*job);
        }
    }
}

// Rises when jobs are added or removed here, not when a job changes its own state.
std::int32_t CPageJobArray::GetChangeCounter() {
    ScopedLock lock(m_lock);
    return m_changeCounter;
}

// Dead entries are left out, so the result can be shorter than GetCount. Each job copied is
// marked, and Refile spreads the filing of a large snapshot over several passes.
std::vector<CCountedObjectPtr<CPageJob>> CPageJobArray::Snapshot() {
    std::vector<CCountedObjectPtr<CPageJob>> jobs;
    ScopedLock lock(m_lock);
    for (const CCountedObjectPtr<CPageJob>& job : m_jobs) {
        if (IsLive(job)) {
            MarkChanged(job.Get());
            jobs.push_back(job);
        }
    }
    return jobs;
}

// Runs one pass over the due jobs and returns whether any was asked to act. The lock is taken anew
// for each step and not held during an action, so jobs can be added or removed meanwhile; the
// search by place number copes with that.
bool CPageJobArray::HandleJobs() {
    CTimeout deadline;
    deadline.Start(500);
    const int lines = GetEngineServices().GetConfiguredLineCount();
    std::int64_t start = 0;
    {
        ScopedLock lock(m_lock);
        m_schedule->Refile(WholeSecondsNow());
        start = m_schedule->scanPlace;
    }
    // From behind the last job the previous pass visited to the end, then
    // from the front up to it: each due job at most once.
    bool wrapped = false;
    std::int64_t last = start;
    int acted = 0;
    // Also the actions that use no line (a finish) count as done work.
    bool anyActed = false;
    for (;;) {
        // The time limit is tested between jobs and does not interrupt a running action. With 0
        // lines the first test is left out, as 0 >= 0 would end the pass at once.
        if ((lines > 0 && acted >= lines) || deadline.IsExpired()) {
            return anyActed;
        }
        CCountedObjectPtr<CPageJob> job;
        {
            ScopedLock lock(m_lock);
            std::set<std::int64_t>& due = m_schedule->duePlaces;
            // With places -2, 0 and 3 due and start at 0, the pass visits 3, wraps to -2 and 0,
            // and ends because 3 lies beyond start.
            auto next = due.upper_bound(last);
            if (!wrapped && next == due.end()) {
                wrapped = true;
                next = due.begin();
            }
            if (next == due.end() || (wrapped && *next > start)) {
                return anyActed;
            }
            last = *next;
            m_schedule->scanPlace = last;
            try {
                job = m_schedule->JobAt(last);
            } catch (...) {
                TraceCaughtException("CPageJobArray::HandleJobs",
                                     FormatText("invalid job index %d/%d",
                                                static_cast<int>(std::distance(due.begin(), next)),
                                                static_cast<int>(m_jobs.size())));
                continue;
            }
            m_schedule->MarkDirty(last); // whatever it does now, it is filed anew
        }
        // A dead entry was marked above, so the next filing takes it out of the due places.
        if (!IsValidPageJob(job.Get())) {
            continue;
        }
        // Stays true when NeedsAction throws, so the job still gets its chance to act.
        bool needsAction = true;
        try {
            needsAction = job->NeedsAction();
        } catch (...) {
            TraceCaughtException("CPageJobArray::HandleJobs", "NeedsAction failed");
        }
        if (!needsAction) {
            continue;
        }
        try {
            // Without lines only jobs that need none act; they never use up the budget.
            const bool needsLine = job->NeedsLine();
            if (lines == 0 && needsLine) {
                continue;
            }
            const JobFingerprint before(*job);
            // Set before the call, so an action that returns false or throws also counts as work;
            // only a successful one that needs a line uses up the line budget.
            anyActed = true;
            if (job->DoAction() && needsLine) {
                ++acted;
            }
            if (!(JobFingerprint(*job) == before)) {
                NoteJobChanged(job->m_jobId);
            }
        } catch (...) {
            // An exception ends only this job's turn, and the loop goes on with the next due
            // place.
            TraceCaughtException("CPageJobArray::HandleJobs",
                                 FormatText("DoAction failed in job state %d", job->m_state));
        }
    }
}
