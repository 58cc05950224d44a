// The journal: records read back in order through the group-commit writer,
// a torn tail cut at any byte keeps every record before it, a foreign
// journal is refused, the held flush keeps records from getting durable,
// a new start keeps only what the status file does not hold, and the job
// records replayed over the status file's lists.
#include "server/model/journal_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/job_array.h"
#include "server/model/job_journal.h"
#include "server/model/page_call_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

// The version and folder written into a journal's header. A reader must present the same pair, so
// the tests write and read with this one.
const JournalIdentity kOurs{"6.3.0.1", "/var/lib/moltrane"};

// Replaces the whole file. Binary mode keeps the bytes as they are, and the temporary stream
// closes at the end of the statement, so the file is complete before it is read.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The path is built from the folder, so the folder must stay declared first. Each test gets a
// fixture of its own and so starts without a journal.
class JournalFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder.Path("Moltrane.jnl");
    std::string error;
};

TEST_F(JournalFileTest, RecordsReadBackInOrderFromAnOwnerOnlyFile) {
    CJournalFile journal;
    ASSERT_TRUE(journal.Start(path, kOurs, {"kept from before"}, error)) << error;
    // Records handed to Start take the first sequence numbers and are durable when it returns. One
    // record was kept, so the first Append below gets 2 and the 200th gets 201.
    EXPECT_EQ(journal.GetDurableSequence(), 1U);
    CJournalFile::Sequence last = 0;
    for (int i = 0; i < 200; ++i) {
        // Record i ends in i zero bytes. Lengths therefore differ, and a reader that stopped at a
        // zero byte would lose the end.
        last = journal.Append("record " + std::to_string(i) + std::string(i, '\0'));
    }
    EXPECT_EQ(last, 201U);
    ASSERT_TRUE(journal.WaitDurable(last));
    journal.Stop();
    // A stopped journal takes nothing more and answers 0, which is no record's sequence number.
    EXPECT_EQ(journal.Append("after the stop"), 0U);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask strips the file type bits from the mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const JournalReadBack back = ReadJournalFile(path, kOurs);
    ASSERT_EQ(back.kind, JournalReadBack::Kind::Complete) << back.reason;
    ASSERT_EQ(back.records.size(), 201U);
    EXPECT_EQ(back.records[0], "kept from before");
    // The kept record has index 0, so record 199 is at index 200.
    EXPECT_EQ(back.records[200], "record 199" + std::string(199, '\0'));
}

TEST_F(JournalFileTest, ATornTailCutAtEveryByteOfTheLastRecordKeepsEverythingBefore) {
    const std::vector<std::string> records = {"first", std::string(300, 'x'), "third record"};
    std::string whole = JournalFileHeader(kOurs);
    // After the loop this is the offset where the third record begins, which is also the end of
    // the second.
    std::size_t lastStart = 0;
    for (const std::string& record : records) {
        lastStart = whole.size();
        whole += FrameJournalRecord(record);
    }
    // The first cut falls exactly between two records. Such a file looks like one that was closed
    // in order and reads as Complete; one byte more and the tail is torn.
    for (std::size_t cut = lastStart; cut < whole.size(); ++cut) {
        WriteAll(path, whole.substr(0, cut));
        const JournalReadBack back = ReadJournalFile(path, kOurs);
        const auto expected =
            cut == lastStart ? JournalReadBack::Kind::Complete : JournalReadBack::Kind::Cut;
        ASSERT_EQ(back.kind, expected) << "cut at " << cut;
        ASSERT_EQ(back.records.size(), 2U) << "cut at " << cut;
        EXPECT_EQ(back.records[1], records[1]);
        if (expected == JournalReadBack::Kind::Cut) {
            // The stop offset is the start of the torn record, not the place where the bytes run
            // out, so everything before it is whole records.
            EXPECT_EQ(back.stopOffset, static_cast<std::int64_t>(lastStart));
        }
    }
    // A flipped bit anywhere in the last record, or a length beyond the
    // bound, is no record either.
    for (std::size_t at = lastStart; at < whole.size(); ++at) {
        std::string damaged = whole;
        // One bit is changed in each byte in turn, so the framing and the content are both hit.
        // The length of the file stays right, so damage has to be noticed from the bytes
        // themselves.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        WriteAll(path, damaged);
        const JournalReadBack back = ReadJournalFile(path, kOurs);
        EXPECT_EQ(back.kind, JournalReadBack::Kind::Cut) << "flipped at " << at;
        EXPECT_EQ(back.records.size(), 2U) << "flipped at " << at;
    }
    // Read as a little-endian number, the four bytes are 2147483647, while only four more follow.
    // The explicit count of 4 fixes how much of the literal is taken.
    std::string huge = whole.substr(0, lastStart) + std::string("\xFF\xFF\xFF\x7F", 4) + "crc?";
    WriteAll(path, huge);
    EXPECT_EQ(ReadJournalFile(path, kOurs).records.size(), 2U);
}

TEST_F(JournalFileTest, AJournalOfAnotherVersionOrFolderOrNoJournalIsRefused) {
    // The first two cases are well formed with a sound record, so only the identity can refuse
    // them. The third has no header at all, and the fourth has its header cut to 20 bytes.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"other version",
         JournalFileHeader({"6.2.0.0", kOurs.ownFolder}) + FrameJournalRecord("job")},
        {"other folder", JournalFileHeader({kOurs.version, "/home/op/.local/share/moltrane"}) +
                             FrameJournalRecord("job")},
        {"no journal", "vask750 and what not"},
        {"damaged header", JournalFileHeader(kOurs).substr(0, 20) + FrameJournalRecord("job")},
    };
    for (const auto& c : cases) {
        WriteAll(path, c.bytes);
        const JournalReadBack back = ReadJournalFile(path, kOurs);
        EXPECT_EQ(back.kind, JournalReadBack::Kind::Foreign) << c.name;
        // Intact records behind a header that does not match are not handed out either, and the
        // reason says why.
        EXPECT_TRUE(back.records.empty()) << c.name;
        EXPECT_FALSE(back.reason.empty()) << c.name;
    }
    std::filesystem::remove(path);
    // No file at all is told apart from a foreign one, so a caller can treat a first start
    // differently.
    EXPECT_EQ(ReadJournalFile(path, kOurs).kind, JournalReadBack::Kind::Missing);
}

TEST_F(JournalFileTest, AHeldFlushKeepsRecordsFromGettingDurableUntilReleased) {
    CJournalFile journal;
    ASSERT_TRUE(journal.Start(path, kOurs, {}, error)) << error;
    // The hold must come before the appends; otherwise the writer could flush them before the
    // checks below.
    journal.HoldFlush(true);
    const CJournalFile::Sequence first = journal.Append("one");
    const CJournalFile::Sequence second = journal.Append("two");
    // The last sequence counts what was appended, the durable one what has been flushed. While the
    // flush is held they stand at 2 and 0, and a reader of the file sees no record.
    EXPECT_EQ(journal.GetLastSequence(), second);
    EXPECT_EQ(journal.GetDurableSequence(), 0U);
    EXPECT_TRUE(ReadJournalFile(path, kOurs).records.empty());
    journal.HoldFlush(false);
    ASSERT_TRUE(journal.WaitDurable(second));
    // Durability goes in order: once the second record is durable, the first is too, so waiting
    // for the last one is enough.
    EXPECT_GE(journal.GetDurableSequence(), first);
    journal.DrainWake(); // the writer said so on the descriptor
    EXPECT_EQ(ReadJournalFile(path, kOurs).records.size(), 2U);
}

TEST_F(JournalFileTest, StartingAnewKeepsOnlyTheRecordsTheStatusFileDoesNotHold) {
    CJournalFile journal;
    ASSERT_TRUE(journal.Start(path, kOurs, {"a"}, error)) << error;
    (void)journal.Append("b");
    // Start gives "a" number 1, so "b" is 2 and "c" is 3. The number returned for "c" marks how
    // far the status file is taken to reach.
    const CJournalFile::Sequence covered = journal.Append("c");
    (void)journal.Append("d");
    // Everything up to and including the covered number is dropped. "d" came after it and must be
    // carried over, though nobody waited for it to become durable.
    journal.StartAnew(covered);
    ASSERT_TRUE(journal.WaitDurable(journal.Append("e")));
    journal.Stop();
    const JournalReadBack back = ReadJournalFile(path, kOurs);
    ASSERT_EQ(back.kind, JournalReadBack::Kind::Complete) << back.reason;
    EXPECT_EQ(back.records, (std::vector<std::string>{"d", "e"}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The permissions are checked again because starting anew must not leave the journal open to
    // other users.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// --- the job records over the status file's lists ---------------------------

class JournalReplayTest : public ::testing::Test {
protected:
    // The lists refer to the fixture's four arrays, so what a replay changes through them shows up
    // in jobs and active.
    JournalReplayTest() : lists{jobs, nodes, active, done} {}

    // Returns a bare pointer that carries the reference from new. The caller either hands it to an
    // array or puts it in a counted pointer and releases that first reference.
    CPageJob* NewJob(const std::string& target) {
        auto* job = new CPageJob;
        job->m_target = target;
        job->m_messageText = "alarm " + target;
        return job;
    }
    // Replaces the short id the call got when it was made, so a test can choose ids and tell the
    // calls apart.
    CPageCall* NewCall(const std::string& jobId, const std::string& shortId) {
        auto* call = new CPageCall;
        call->m_jobId = jobId;
        call->m_shortCallId = shortId;
        return call;
    }
    [[nodiscard]] std::vector<std::string> JobTargets() {
        std::vector<std::string> targets;
        for (const auto& job : jobs.Snapshot()) {
            targets.push_back(job->m_target);
        }
        return targets;
    }

    ManualClock clock;
    RecordingEngine engine;
    CPageCallArray active;
    CPageCallArray done;
    CPageJobArray jobs;
    CPageProcessingInfoArray nodes;
    StatusFileLists lists;
};

TEST_F(JournalReplayTest, TheLatestRecordOfEachJobStandsAndEndedJobsLeave) {
    // The status file had job "kept" and job "ends", each with a call.
    CPageJob* kept = NewJob("kept");
    CPageJob* ends = NewJob("ends");
    // Copied, because the replay takes this job out of the list and the pointer must not be used
    // after that.
    const std::string endsId = ends->m_jobId;
    jobs.Append(kept);
    jobs.Append(ends);
    active.Add(NewCall(kept->m_jobId, "Aa01"), false);
    active.Add(NewCall(endsId, "Aa02"), false);

    // Since then: a new job, its later state with a call, and the end of "ends".
    CCountedObjectPtr<CPageJob> added(NewJob("added"));
    // The counted pointer holds a reference of its own, so this gives up the one from new and
    // leaves the pointer as the only owner.
    added->Release();
    std::vector<std::string> records;
    records.push_back(JobStateRecord(*added, {}, {}));
    // The first record was already made with the earlier state, so the two records differ and the
    // replay has to let the later one stand.
    added->m_state = kJobProcessing;
    CCountedObjectPtr<CPageCall> call(NewCall(added->m_jobId, "Zz40"));
    call->Release();
    records.push_back(JobStateRecord(*added, {}, {call.Get()}));
    records.push_back(JobEndRecord(endsId));

    const JournalReplayOutcome outcome = ReplayJobJournal(records, lists);
    // Two state records for one job count as one restored job.
    EXPECT_EQ(outcome.restored, 1);
    EXPECT_EQ(outcome.ended, 1);
    // -1 means that every record was read; otherwise this is the index of the one that could not
    // be.
    EXPECT_EQ(outcome.stoppedAt, -1);
    std::vector<std::string> targets = JobTargets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"added", "kept"}));
    EXPECT_EQ(jobs.GetById(added->m_jobId)->m_state, kJobProcessing);
    // Left are the call of "kept", which no record mentions, and the one replayed with "added".
    // The call of "ends" leaves along with its job.
    ASSERT_EQ(active.GetCount(), 2);
    std::vector<std::string> callJobs;
    for (int i = 0; i < active.GetCount(); ++i) {
        callJobs.push_back(active.GetAt(i)->m_jobId);
    }
    EXPECT_EQ(std::count(callJobs.begin(), callJobs.end(), endsId), 0);
    EXPECT_EQ(std::count(callJobs.begin(), callJobs.end(), added->m_jobId), 1);
    // Short ids go on above the replayed call's.
    EXPECT_GT(ShortCallIdValue(CPageCall().m_shortCallId), ShortCallIdValue("Zz40"));
}

TEST_F(JournalReplayTest, AnUnreadableRecordStopsTheReplayAndKeepsWhatCameBefore) {
    CCountedObjectPtr<CPageJob> first(NewJob("first"));
    first->Release();
    // The middle record is nine bytes that do not parse, and the end record after it would remove
    // the job if the replay skipped ahead. The job still being there shows that it stops.
    const std::vector<std::string> records = {JobStateRecord(*first, {}, {}),
                                              std::string("\x01\x05garbage", 9),
                                              JobEndRecord(first->m_jobId)};
    const JournalReplayOutcome outcome = ReplayJobJournal(records, lists);
    // The index counts from 0, so the good record is 0 and the unreadable one is 1.
    EXPECT_EQ(outcome.stoppedAt, 1);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_EQ(JobTargets(), (std::vector<std::string>{"first"}));
}

} // namespace

namespace {

// What a turn writes for a marked job: its own nodes and active calls only,
// found through the lists' job indexes, and the job's end once it left.
TEST_F(JournalReplayTest, AMarkedJobIsWrittenWithItsOwnNodesAndCallsAndItsEndOnceItLeft) {
    TempFolder folder;
    CJournalFile file;
    std::string error;
    ASSERT_TRUE(file.Start(folder.Path("Moltrane.jnl"), kOurs, {}, error)) << error;
    // The job journal writes into the file and reads the fixture's lists, so the file has to be
    // started before anything is written.
    CJobJournal journal(file, lists);

    CPageJob* marked = NewJob("marked");
    CPageJob* other = NewJob("other");
    const std::string markedId = marked->m_jobId;
    const std::string otherId = other->m_jobId;
    jobs.Append(marked);
    jobs.Append(other);
    const std::string root = nodes.CreateNode(markedId, "", 0)->m_nodeId;
    const std::string leaf = nodes.CreateNode(markedId, root, 1)->m_nodeId;
    const std::string gone = nodes.CreateNode(markedId, root, 1)->m_nodeId;
    (void)nodes.CreateNode(otherId, "", 0);
    // Deleted before the job is written, so the record must not contain it; the job index has to
    // follow deletions as well.
    nodes.DeleteById(gone);
    active.Add(NewCall(markedId, "Aa01"), false);
    active.Add(NewCall(otherId, "Aa02"), false);

    // Marking only notes the id. WriteChanged looks the job up: one still in the list gives a
    // record of its state, one that has left gives an end record.
    journal.MarkChanged(markedId);
    journal.WriteChanged();
    // The job must leave before the write, or a state record would be written for it. Its node and
    // its call are still in their lists and must not be written either.
    jobs.DeleteById(otherId);
    journal.MarkChanged(otherId);
    journal.WriteChanged();
    EXPECT_FALSE(journal.HasChanges());
    // The test never sees the sequence numbers of the records the job journal appended, so it
    // waits for the last one in the file.
    ASSERT_TRUE(file.WaitDurable(file.GetLastSequence()));
    file.Stop();

    const JournalReadBack back = ReadJournalFile(folder.Path("Moltrane.jnl"), kOurs);
    // One record for each marked job: the state of "marked", then the end of "other".
    ASSERT_EQ(back.records.size(), 2U);
    CPageCallArray replayedActive;
    CPageCallArray replayedDone;
    CPageJobArray replayedJobs;
    CPageProcessingInfoArray replayedNodes;
    // A second, empty set of lists, so that whatever is found in it can only have come from the
    // journal.
    const StatusFileLists replayed{replayedJobs, replayedNodes, replayedActive, replayedDone};
    const JournalReplayOutcome outcome = ReplayJobJournal(back.records, replayed);
    EXPECT_EQ(outcome.restored, 1);
    // The end is counted although these lists never held that job.
    EXPECT_EQ(outcome.ended, 1);
    ASSERT_TRUE(replayedJobs.GetById(markedId));
    EXPECT_FALSE(replayedJobs.GetById(otherId));
    std::vector<std::string> nodeIds;
    for (const auto& node : replayedNodes.GetNodesOfJob(markedId)) {
        nodeIds.push_back(node->m_nodeId);
    }
    std::sort(nodeIds.begin(), nodeIds.end());
    std::vector<std::string> expected{root, leaf};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nodeIds, expected);
    // The total over all jobs is the same two, so neither the deleted node nor the other job's
    // node came through.
    EXPECT_EQ(replayedNodes.GetCount(), 2);
    ASSERT_EQ(replayedActive.GetCount(), 1);
    EXPECT_EQ(replayedActive.GetAt(0)->m_shortCallId, "Aa01");
}

} // namespace
