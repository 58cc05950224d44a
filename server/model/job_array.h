// The engine's list of jobs and its scheduler. New jobs go to the front, so
// the array runs from the newest job to the oldest. Each engine turn runs one
// pass (HandleJobs) that resumes behind the job the previous pass looked at,
// visits each job at most once, acts on at most as many jobs as lines are
// configured and stops after 500 ms.
//
// A pass visits only the jobs that can be due: the array files each job by
// the second from which it needs action (CPageJob::GetActionSecond), and
// files anew every job it adds, hands out or acts on, and a bounded share
// of the others in turn (a job changed by a holder the array never saw).
// So a pass costs what is due, not what the array holds.
//
// Jobs that need no line (every provider on their way works without one)
// are handled also when no line is configured, and their actions do not
// use up the pass's line budget.
//
// Every operation takes the array's lock; a pass holds it only around each
// fetch, and the jobs' own operations run outside it. The array owns the
// creator's reference of every job it holds, and each entry is a counted
// pointer of its own, whose liveness is its target's serial: a job
// destroyed behind the array's back is passed over even when a newer job
// lives at its address. A job is found by its id through an index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/counted_object.h"
#include "platform/critical_section.h"
#include "server/model/page_job.h"

class CPageJobArray {
public:
    CPageJobArray();
    CPageJobArray(const CPageJobArray&) = delete;
    CPageJobArray& operator=(const CPageJobArray&) = delete;
    ~CPageJobArray();

    // At the front; takes over the creator's reference. A job whose send
    // time lies ahead shows a placeholder call (result 32) until its start.
    void AddJob(CPageJob* job);
    // Appends a job read from the status file (no placeholder), taking over
    // the creator's reference.
    void Append(CPageJob* job);
    [[nodiscard]] CCountedObjectPtr<CPageJob> GetById(const std::string& jobId);
    [[nodiscard]] CCountedObjectPtr<CPageJob> GetByClientId(const std::string& clientId);
    // The first job in state new or start for the target text.
    [[nodiscard]] CCountedObjectPtr<CPageJob> GetWaitingJobByTargetName(const std::string& target);
    // Takes the job out with its tree.
    void DeleteById(const std::string& jobId);
    void RemoveAll();
    [[nodiscard]] int GetCount();
    [[nodiscard]] CCountedObjectPtr<CPageJob> GetAt(int index);
    // Every live job, for the status file and commands on several jobs.
    [[nodiscard]] std::vector<CCountedObjectPtr<CPageJob>> Snapshot();
    // A read-only walk over the live jobs in array order under the lock,
    // for a copy of the list: nothing is handed out, so nothing is filed
    // anew for it.
    void VisitInOrder(const std::function<void(const CPageJob&)>& visit);
    // Counts every addition and removal, so the status file can tell that
    // it is behind.
    [[nodiscard]] std::int32_t GetChangeCounter();
    [[nodiscard]] CCriticalSection& GetLock() { return m_lock; }

    // One scheduling pass; true when a job acted in it.
    bool HandleJobs();

private:
    // The live entry of this id, or the first live one in array order.
    [[nodiscard]] CCountedObjectPtr<CPageJob> FindById(const std::string& jobId);

    struct Schedule;
    // The job is filed anew at the next pass.
    void MarkChanged(const CPageJob* job);

    CCriticalSection m_lock;
    std::vector<CCountedObjectPtr<CPageJob>> m_jobs;
    std::unique_ptr<Schedule> m_schedule;
    // Job id to the job as added; checked against the entry before use.
    std::unordered_map<std::string, CObjectRef> m_byId;
    std::int32_t m_changeCounter = 0;
};
