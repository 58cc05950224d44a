/*
 * Turns jobs into binary records for the journal file and, at a restart, turns such records back
 * into list entries. Writing leads from the marked ids through the job, node and call lists to
 * JobStateRecord or JobEndRecord. Replay has three steps whose order matters: parse the records,
 * take the affected jobs out of the lists, put the latest states in. In between, a ParsedRecord
 * holds the creator's references until a list takes them over.
 */
#include "server/model/job_journal.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <sstream>
#include <unordered_map>

#include "platform/archive.h"
#include "base/scoped_lock.h"
#include "server/model/job_array.h"
#include "server/model/page_call.h"
#include "server/model/page_call_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"

namespace {

// The live entries of a list that belong to the jobs in `jobs`, by job id.
template <typename T, typename Array, typename IsLive>
std::unordered_map<std::string, std::vector<CCountedObjectPtr<T>>>
CollectByJob(Array& array, const std::unordered_set<std::string>& jobs, IsLive isLive) {
    // The lock spans the count and the walk, so the indexes stay valid. isLive runs before m_jobId
    // is read, so a dead entry's fields are not touched.
    std::unordered_map<std::string, std::vector<CCountedObjectPtr<T>>> found;
    ScopedLock lock(array.GetLock());
    const int count = array.GetCount();
    for (int i = 0; i < count; ++i) {
        CCountedObjectPtr<T> entry = array.GetAt(i);
        if (isLive(entry.Get()) && jobs.contains(entry->m_jobId)) {
            found[entry->m_jobId].push_back(std::move(entry));
        }
    }
    return found;
}

// The pointers are borrowed and may be used only while the list they came from stays in place. A
// null list gives an empty result.
template <typename T> std::vector<const T*> Plain(const std::vector<CCountedObjectPtr<T>>* list) {
    std::vector<const T*> plain;
    if (list != nullptr) {
        for (const auto& entry : *list) {
            plain.push_back(entry.Get());
        }
    }
    return plain;
}

// A record taken apart: what a replay needs of it.
struct ParsedRecord {
    CJobJournal::RecordKind kind = CJobJournal::RecordKind::JobEnd;
    std::string jobId;
    CPageJob* job = nullptr;
    std::vector<CPageProcessingInfo*> nodes;
    std::vector<CPageCall*> calls;

    ParsedRecord() = default;
    ParsedRecord(const ParsedRecord&) = delete;
    ParsedRecord& operator=(const ParsedRecord&) = delete;
    // Exchange and clear leave the source with nothing to release; otherwise both destructors
    // would release the same objects.
    ParsedRecord(ParsedRecord&& other) noexcept
        : kind(other.kind), jobId(std::move(other.jobId)), job(std::exchange(other.job, nullptr)),
          nodes(std::move(other.nodes)), calls(std::move(other.calls)) {
        other.nodes.clear();
        other.calls.clear();
    }
    // Drop comes first because the target may hold a job's earlier record, whose references would
    // be lost when overwritten. On self-assignment it would release the very objects to be kept.
    ParsedRecord& operator=(ParsedRecord&& other) noexcept {
        if (this != &other) {
            Drop();
            kind = other.kind;
            jobId = std::move(other.jobId);
            job = std::exchange(other.job, nullptr);
            nodes = std::move(other.nodes);
            calls = std::move(other.calls);
            other.nodes.clear();
            other.calls.clear();
        }
        return *this;
    }
    ~ParsedRecord() { Drop(); }

    // The records not handed to the lists go with it.
    void Drop() {
        if (job != nullptr) {
            job->Release();
            job = nullptr;
        }
        for (CPageProcessingInfo* node : nodes) {
            node->Release();
        }
        for (CPageCall* call : calls) {
            call->Release();
        }
        nodes.clear();
        calls.clear();
    }
};

template <typename T> T* LoadOne(CArchive& archive) {
    CCountedObjectPtr<T> record = MakeCounted<T>();
    record->Load(archive); // a half-read record goes with its pointer
    return record.Detach();
}

// Reads the fields in exactly the order JobStateRecord writes them, so both must change together.
// When a later read throws, `parsed` releases what it already holds.
ParsedRecord ParseRecord(const std::string& payload) {
    std::stringstream stream(payload);
    CArchive archive(stream, CArchive::Mode::Load);
    ParsedRecord parsed;
    const std::uint8_t kind = archive.ReadUInt8();
    // Checked before the cast: 1 and 2 pass, while 0 or 3 throws and ends the replay at this
    // record.
    if (kind != static_cast<std::uint8_t>(CJobJournal::RecordKind::JobState) &&
        kind != static_cast<std::uint8_t>(CJobJournal::RecordKind::JobEnd)) {
        throw std::runtime_error("unknown record kind " + std::to_string(kind));
    }
    parsed.kind = static_cast<CJobJournal::RecordKind>(kind);
    parsed.jobId = archive.ReadString();
    if (parsed.kind == CJobJournal::RecordKind::JobEnd) {
        return parsed;
    }
    parsed.job = LoadOne<CPageJob>(archive);
    for (std::uint32_t n = archive.ReadUInt32(); n > 0; --n) {
        parsed.nodes.push_back(LoadOne<CPageProcessingInfo>(archive));
    }
    for (std::uint32_t n = archive.ReadUInt32(); n > 0; --n) {
        parsed.calls.push_back(LoadOne<CPageCall>(archive));
    }
    // The id stands in the record twice, in front and inside the job. Both must agree, because
    // replay picks the latest record by the first but appends the job with the second.
    if (parsed.job->m_jobId != parsed.jobId) {
        throw std::runtime_error("the job's record names another job");
    }
    return parsed;
}

// Takes every job of `jobs` out of the lists, with its nodes and active calls.
void RemoveJobs(const StatusFileLists& lists, const std::unordered_set<std::string>& jobs) {
    for (const std::string& jobId : jobs) {
        lists.jobs.DeleteById(jobId);
    }
    const auto nodes =
        CollectByJob<CPageProcessingInfo>(lists.nodes, jobs, [](const CPageProcessingInfo* node) {
            return IsValidProcessingInfo(node);
        });
    for (const auto& [jobId, list] : nodes) {
        for (const auto& node : list) {
            lists.nodes.DeleteById(node->m_nodeId);
        }
    }
    const auto calls = CollectByJob<CPageCall>(
        lists.activeCalls, jobs, [](const CPageCall* call) { return IsValidPageCall(call); });
    for (const auto& [jobId, list] : calls) {
        for (const auto& call : list) {
            // The reference is released only when this Remove took the call out; on false it is
            // not ours to release.
            if (lists.activeCalls.Remove(call.Get())) {
                call->Release(); // the list's reference came back with Remove
            }
        }
    }
}

} // namespace

// Layout: kind byte, job id, job, node count, nodes, call count, calls. Two nodes and one call
// give 1, id, job, 2, node, node, 1, call.
std::string JobStateRecord(const CPageJob& job,
                           const std::vector<const CPageProcessingInfo*>& nodes,
                           const std::vector<const CPageCall*>& calls) {
    std::stringstream stream;
    CArchive archive(stream, CArchive::Mode::Store);
    archive.WriteUInt8(static_cast<std::uint8_t>(CJobJournal::RecordKind::JobState));
    archive.WriteString(job.m_jobId);
    job.Store(archive);
    archive.WriteUInt32(static_cast<std::uint32_t>(nodes.size()));
    for (const CPageProcessingInfo* node : nodes) {
        node->Store(archive);
    }
    archive.WriteUInt32(static_cast<std::uint32_t>(calls.size()));
    for (const CPageCall* call : calls) {
        call->Store(archive);
    }
    return std::move(stream).str();
}

std::string JobEndRecord(const std::string& jobId) {
    std::stringstream stream;
    CArchive archive(stream, CArchive::Mode::Store);
    archive.WriteUInt8(static_cast<std::uint8_t>(CJobJournal::RecordKind::JobEnd));
    archive.WriteString(jobId);
    return std::move(stream).str();
}

CJobJournal::CJobJournal(CJournalFile& file, const StatusFileLists& lists)
    : m_file(file), m_lists(lists) {}

CJournalFile::Sequence CJobJournal::WriteNewJob(const CPageJob& job) {
    return m_file.Append(JobStateRecord(job, {}, {}));
}

void CJobJournal::MarkChanged(const std::string& jobId) {
    // An empty id names no job to write. The marks form a set, so three marks of one job in a turn
    // yield one record.
    if (!jobId.empty()) {
        m_changed.insert(jobId);
    }
}

void CJobJournal::WriteChanged() {
    if (m_changed.empty()) {
        return;
    }
    std::unordered_set<std::string> changed;
    // The swap empties the marks before the loop, so a mark set meanwhile waits for the next call
    // instead of changing the set being walked.
    changed.swap(m_changed);
    // Each changed job by its indexes: the cost follows the jobs that
    // changed, not what the lists hold.
    for (const std::string& jobId : changed) {
        const CCountedObjectPtr<CPageJob> job = m_lists.jobs.GetById(jobId);
        if (!job) {
            (void)m_file.Append(JobEndRecord(jobId));
            continue;
        }
        const auto nodes = m_lists.nodes.GetNodesOfJob(jobId);
        std::vector<CCountedObjectPtr<CPageCall>> calls;
        for (CCountedObjectPtr<CPageCall>& call : m_lists.activeCalls.GetCallsOfJob(jobId)) {
            if (IsValidPageCall(call.Get())) {
                calls.push_back(std::move(call));
            }
        }
        (void)m_file.Append(JobStateRecord(*job, Plain(&nodes), Plain(&calls)));
    }
}

JournalReplayOutcome ReplayJobJournal(const std::vector<std::string>& records,
                                      const StatusFileLists& lists) {
    JournalReplayOutcome outcome;
    // The latest record of each job, in the order the jobs first appeared.
    std::unordered_map<std::string, std::size_t> latest;
    std::vector<ParsedRecord> parsed;
    for (std::size_t i = 0; i < records.size(); ++i) {
        try {
            ParsedRecord record = ParseRecord(records[i]);
            if (const auto found = latest.find(record.jobId); found != latest.end()) {
                // With the records A state, B state, A end, slot 0 first holds A's state and then
                // its end, while slot 1 holds B: one ended, one restored.
                parsed[found->second] = std::move(record);
            } else {
                // size() is the slot that push_back is about to fill; the id is copied before the
                // move empties the record.
                latest.emplace(record.jobId, parsed.size());
                parsed.push_back(std::move(record));
            }
        } catch (const std::exception& exception) {
            // A failure at index 3 keeps records 0 to 2 and ignores everything after them, even
            // records that could be read.
            outcome.stoppedAt = static_cast<int>(i);
            outcome.reason = exception.what();
            break;
        }
    }
    std::unordered_set<std::string> affected;
    for (const ParsedRecord& record : parsed) {
        affected.insert(record.jobId);
    }
    // Ended jobs are in the set too, so the loop below only counts them. Removal must precede the
    // appends: it goes by job id and would take the restored jobs out again.
    RemoveJobs(lists, affected);
    std::string highestShortId;
    for (ParsedRecord& record : parsed) {
        if (record.kind == CJobJournal::RecordKind::JobEnd) {
            ++outcome.ended;
            continue;
        }
        lists.jobs.Append(std::exchange(record.job, nullptr));
        for (CPageProcessingInfo* node : record.nodes) {
            lists.nodes.Append(node);
        }
        // The list now owns these references; without the clear, the record's destructor would
        // release them a second time.
        record.nodes.clear();
        for (CPageCall* call : record.calls) {
            if (ShortCallIdValue(call->GetShortCallId()) > ShortCallIdValue(highestShortId)) {
                highestShortId = call->GetShortCallId();
            }
            lists.activeCalls.Add(call, false); // the list takes over the creator's reference
        }
        record.calls.clear();
        ++outcome.restored;
    }
    // Still empty when no call was restored, and the short ids are then left as they are.
    if (!highestShortId.empty()) {
        ContinueShortCallIdsAbove(highestShortId);
    }
    return outcome;
}
