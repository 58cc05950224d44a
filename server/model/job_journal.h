// The job journal: the journal file's records as the model's own. Each
// record is a job's state as a restart needs it (the job, the nodes of its
// delivery tree and its active calls, each in its status-file form) or the
// job's end. A job's latest record stands for it: replaying the records
// over the lists read from the status file puts back every job as it was
// last written and takes out every job that ended.
//
// A new job is written at once, before its id is answered; later changes
// (a state change, a new call, a call's end) mark the job, and the marked
// jobs are written once per engine turn. Everything runs on the engine's
// thread; the records go to disk on the journal file's writer.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/model/journal_file.h"
#include "server/model/status_file.h"

class CPageCall;
class CPageJob;
class CPageProcessingInfo;

class CJobJournal {
public:
    enum class RecordKind : std::uint8_t { JobState = 1, JobEnd = 2 };

    // The file and the lists outlive the journal.
    CJobJournal(CJournalFile& file, const StatusFileLists& lists);
    CJobJournal(const CJobJournal&) = delete;
    CJobJournal& operator=(const CJobJournal&) = delete;

    // The job alone (a new job has neither tree nor calls); its sequence.
    CJournalFile::Sequence WriteNewJob(const CPageJob& job);
    void MarkChanged(const std::string& jobId);
    // Writes each marked job's state, or its end when it left the jobs.
    void WriteChanged();
    [[nodiscard]] bool HasChanges() const { return !m_changed.empty(); }
    [[nodiscard]] CJournalFile& GetFile() { return m_file; }

private:
    CJournalFile& m_file;
    StatusFileLists m_lists;
    std::unordered_set<std::string> m_changed;
};

struct JournalReplayOutcome {
    int restored = 0; // jobs put back as their latest record has them
    int ended = 0;    // jobs taken out
    // The first record that could not be read, -1 when all could; the
    // records before it are replayed.
    int stoppedAt = -1;
    std::string reason;
};

// Replays `records` over the lists (as the status file left them).
JournalReplayOutcome ReplayJobJournal(const std::vector<std::string>& records,
                                      const StatusFileLists& lists);

// The payloads, for tests and tools.
[[nodiscard]] std::string JobStateRecord(const CPageJob& job,
                                         const std::vector<const CPageProcessingInfo*>& nodes,
                                         const std::vector<const CPageCall*>& calls);
[[nodiscard]] std::string JobEndRecord(const std::string& jobId);
