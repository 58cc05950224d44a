// The engine's job and call store: the job array, the delivery-tree nodes,
// the active calls and the log list (the finished calls kept for display),
// the per-target states the call model keeps beside them, the move lock of
// the move from the active list to the log list, and the hook to the job
// journal that keeps every accepted message across a crash. `CPageEngine`
// owns one; its operations on jobs and calls (message_submission,
// call_queueing, next_call, call_log_list, call_operations) work on these
// lists and keep their names.
//
// Thread contract: the engine's thread runs the job pass, the lines' next
// call, the time-out check and the move to the log list; the command pipe,
// the connection threads' commands run at once and the providers' threads
// (received codes) find, acknowledge and end calls. Each list keeps its own
// recursive lock, taken in the order of engine_lock_order.h: the move lock,
// the active calls, the log list, the jobs, then the nodes. The periodic
// steps only try the move lock and the active list (see MoveDoneCallsToLog
// and CheckCallTimeouts), so the engine's thread does not wait for a list
// another thread holds. The journal is set before the first turn and
// outlives the store; a record is only queued here, and the journal's own
// writer thread puts it on disk.
#pragma once

#include <string>

#include "platform/critical_section.h"
#include "server/engine/engine_lock_order.h"
#include "server/model/job_array.h"
#include "server/model/job_journal.h"
#include "server/model/page_call_array.h"
#include "server/model/processing_info.h"
#include "server/model/target_states.h"

class CEngineCallStore {
public:
    CEngineCallStore();
    CEngineCallStore(const CEngineCallStore&) = delete;
    CEngineCallStore& operator=(const CEngineCallStore&) = delete;

    [[nodiscard]] CPageJobArray& Jobs() { return m_jobs; }
    [[nodiscard]] CPageProcessingInfoArray& Nodes() { return m_nodes; }
    [[nodiscard]] CPageCallArray& ActiveCalls() { return m_activeCalls; }
    [[nodiscard]] CPageCallArray& DoneCalls() { return m_doneCalls; }
    [[nodiscard]] CTargetStateArray& TargetStates() { return m_targetStates; }
    [[nodiscard]] CRollingStateArray& RollingStates() { return m_rollingStates; }
    // Held by one move of finished calls to the log list at a time.
    [[nodiscard]] CCriticalSection& MoveLock() { return m_moveLock; }

    // The job journal (null: none).
    void SetJournal(CJobJournal* journal) { m_pJournal = journal; }
    [[nodiscard]] CJobJournal* Journal() const { return m_pJournal; }
    // The job's records are due again in the journal.
    void NoteJobChanged(const std::string& jobId);

    // Every job and node goes (the calls stay in their lists).
    void RemoveJobsAndNodes();

private:
    // The calls last to go: jobs and nodes reach them.
    CCriticalSection m_moveLock;
    CPageCallArray m_activeCalls;
    CPageCallArray m_doneCalls;
    CTargetStateArray m_targetStates;
    CRollingStateArray m_rollingStates;
    CPageProcessingInfoArray m_nodes;
    CPageJobArray m_jobs;
    CJobJournal* m_pJournal = nullptr;
};
