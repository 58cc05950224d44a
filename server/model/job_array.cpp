#include "server/model/job_array.h"

#include <algorithm>

#include "base/date_format.h"
#include "base/scoped_lock.h"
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

// The call that shows a job waiting for its send time.
void AddPlaceholderCall(CPageJob& job) {
    PageJobServices* services = GetJobServices();
    if (services == nullptr) {
        return;
    }
    auto* call = new CPageCall(std::string(), 0);
    job.FillCall(nullptr, *call);
    call->m_reference.clear();
    call->m_jobId = job.m_jobId;
    call->Schedule(COleDateTime::GetCurrentTime(), job.m_sendTime);
    CReceiver receiver;
    receiver.m_name = job.m_target;
    if (CCallTarget* target = services->FindTarget(job.m_automatic, job.m_target);
        IsValidCallTarget(target)) {
        receiver.m_id = target->GetId();
    }
    call->SetReceiver(&receiver);
    call->m_groupName.clear();
    call->MergeResult(CCallResult(32, FormatLocaleDateTime(job.m_sendTime, 0xE7)));
    services->ResolveTargets(call);
}

} // namespace

void CPageJobArray::AddJob(CPageJob* job) {
    int count = 0;
    {
        ScopedLock lock(m_lock);
        m_jobs.insert(m_jobs.begin(), job);
        ++m_changeCounter;
        count = static_cast<int>(m_jobs.size());
    }
    if (IsValidPageJob(job) && job->m_sendTime > COleDateTime::GetCurrentTime()) {
        AddPlaceholderCall(*job);
    }
    PublishCount(count);
}

void CPageJobArray::Append(CPageJob* job) {
    ScopedLock lock(m_lock);
    m_jobs.push_back(job);
    ++m_changeCounter;
}

CCountedObjectPtr<CPageJob> CPageJobArray::GetById(const std::string& jobId) {
    if (jobId.empty()) {
        return {};
    }
    ScopedLock lock(m_lock);
    for (CPageJob* job : m_jobs) {
        if (IsValidPageJob(job) && job->m_jobId == jobId) {
            return job;
        }
    }
    return {};
}

CCountedObjectPtr<CPageJob> CPageJobArray::GetByClientId(const std::string& clientId) {
    if (clientId.empty()) {
        return {};
    }
    ScopedLock lock(m_lock);
    for (CPageJob* job : m_jobs) {
        if (IsValidPageJob(job) && job->m_clientId == clientId) {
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
    for (CPageJob* job : m_jobs) {
        if (IsValidPageJob(job) && (job->m_state == kJobNew || job->m_state == kJobStart) &&
            job->m_target == target) {
            return job;
        }
    }
    return {};
}

void CPageJobArray::DeleteById(const std::string& jobId) {
    if (jobId.empty()) {
        return;
    }
    CPageJob* removed = nullptr;
    int count = 0;
    {
        ScopedLock lock(m_lock);
        // An entry that is no live job is passed over, not the end of the search.
        auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [&](CPageJob* job) {
            return IsValidPageJob(job) && job->m_jobId == jobId;
        });
        if (found != m_jobs.end()) {
            removed = *found;
            if (CCountedObjectPtr<CPageProcessingInfo> root = removed->GetRootNode();
                IsValidProcessingInfo(root.Get())) {
                root->DeleteTree();
            }
            m_jobs.erase(found);
            ++m_changeCounter;
        }
        count = static_cast<int>(m_jobs.size());
    }
    if (removed != nullptr) {
        removed->Release();
    }
    PublishCount(count);
}

void CPageJobArray::RemoveAll() {
    std::vector<CPageJob*> jobs;
    {
        ScopedLock lock(m_lock);
        jobs.swap(m_jobs);
        ++m_changeCounter;
    }
    for (CPageJob* job : jobs) {
        if (IsValidPageJob(job)) {
            job->Release();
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
    return m_jobs[static_cast<std::size_t>(index)];
}

std::int32_t CPageJobArray::GetChangeCounter() {
    ScopedLock lock(m_lock);
    return m_changeCounter;
}

std::vector<CCountedObjectPtr<CPageJob>> CPageJobArray::Snapshot() {
    std::vector<CCountedObjectPtr<CPageJob>> jobs;
    ScopedLock lock(m_lock);
    for (CPageJob* job : m_jobs) {
        if (IsValidPageJob(job)) {
            jobs.emplace_back(job);
        }
    }
    return jobs;
}

bool CPageJobArray::HandleJobs() {
    CTimeout deadline;
    deadline.Start(500);
    const int lines = GetEngineServices().GetConfiguredLineCount();
    int visited = 0;
    int acted = 0;
    // Also the actions that use no line (a finish) count as done work.
    bool anyActed = false;
    for (;;) {
        const int count = GetCount();
        if ((lines > 0 && acted >= lines) || visited >= count || deadline.IsExpired() ||
            count == 0) {
            return anyActed;
        }
        if (m_scanPosition >= count || m_scanPosition < 0) {
            m_scanPosition = 0;
        }
        CCountedObjectPtr<CPageJob> job;
        try {
            job = GetAt(m_scanPosition);
        } catch (...) {
            TraceErrorPrintf(0, "CPageJobArray::HandleJobs exception (invalid job index %d/%d)\n",
                             m_scanPosition, count);
            ++m_scanPosition;
            continue;
        }
        ++m_scanPosition;
        if (!IsValidPageJob(job.Get())) {
            continue;
        }
        ++visited;
        bool due = true;
        try {
            due = job->NeedsAction();
        } catch (...) {
            TraceErrorPrintf(0, "CPageJobArray::HandleJobs exception (NeedsAction)\n");
        }
        if (!due) {
            continue;
        }
        try {
            // Without lines only jobs that need none act; they never use up the budget.
            const bool needsLine = job->NeedsLine();
            if (lines == 0 && needsLine) {
                continue;
            }
            anyActed = true;
            if (job->DoAction() && needsLine) {
                ++acted;
            }
        } catch (...) {
            TraceErrorPrintf(0, "CPageJobArray::HandleJobs exception (DoAction) JobState=%d\n",
                             job->m_state);
        }
    }
}
