/*
 * Gives the store's locks their ranks in its constructor, passes job changes on to the journal
 * when one is set, and empties the job and node lists together.
 */
#include "server/engine/engine_call_store.h"

CEngineCallStore::CEngineCallStore() {
    SetLockRank(m_moveLock, enginelocks::kMove);
    SetLockRank(m_jobs.GetLock(), enginelocks::kJobs);
    SetLockRank(m_nodes.GetLock(), enginelocks::kNodes);
    SetLockRank(m_activeCalls.GetLock(), enginelocks::kActiveCalls);
    SetLockRank(m_doneCalls.GetLock(), enginelocks::kDoneCalls);
}

void CEngineCallStore::NoteJobChanged(const std::string& jobId) {
    if (m_pJournal != nullptr) {
        m_pJournal->MarkChanged(jobId);
    }
}

void CEngineCallStore::RemoveJobsAndNodes() {
    m_jobs.RemoveAll();
    m_nodes.RemoveAll();
}
