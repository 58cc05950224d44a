// The engine's list of jobs and its scheduler. New jobs go to the front, so
// the array runs from the newest job to the oldest. Each engine turn runs one
// pass (HandleJobs) that resumes behind the job the previous pass looked at,
// visits each job at most once, acts on at most as many jobs as lines are
// configured and stops after 500 ms.
//
// Jobs that need no line (every provider on their way works without one)
// are handled also when no line is configured, and their actions do not
// use up the pass's line budget.
//
// Every operation takes the array's lock; a pass holds it only around each
// fetch, and the jobs' own operations run outside it. The array owns the
// creator's reference of every job it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/counted_object.h"
#include "platform/critical_section.h"

class CPageJob;

class CPageJobArray {
public:
    CPageJobArray() = default;
    CPageJobArray(const CPageJobArray&) = delete;
    CPageJobArray& operator=(const CPageJobArray&) = delete;
    ~CPageJobArray() { RemoveAll(); }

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
    // Counts every addition and removal, so the status file can tell that
    // it is behind.
    [[nodiscard]] std::int32_t GetChangeCounter();
    [[nodiscard]] CCriticalSection& GetLock() { return m_lock; }

    // One scheduling pass; true when a job acted in it.
    bool HandleJobs();

private:
    CCriticalSection m_lock;
    std::vector<CPageJob*> m_jobs;
    std::int32_t m_scanPosition = 0;
    std::int32_t m_changeCounter = 0;
};
