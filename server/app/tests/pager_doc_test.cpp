// The status document's file: the stream byte for byte, reading back, the
// damaged, foreign and skipped files, and the minute's copy of the lists
// that the worker writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/archive.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/pager_doc.h"
#include "server/app/tests/support/recording_turn_steps.h"
#include "server/model/job_array.h"
#include "server/model/page_call_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/status_file.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

// The signature as the file holds it: the wide marker, the length 7 and
// "vask750" in UTF-16LE.
const std::string kSignature("\xFF\xFE\xFF\x07v\0a\0s\0k\x00"
                             "7\x00"
                             "5\x00"
                             "0\x00",
                             18);

std::string Int32(std::int32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    }
    return bytes;
}

template <typename Record> std::string RecordBytes(const Record& record) {
    std::stringstream stream;
    CArchive archive(stream, CArchive::Mode::Store);
    record.Store(archive);
    return stream.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class PagerDocTest : public ::testing::Test {
protected:
    CPageCall* MakeCall(const std::string& text, int daysAhead) {
        auto* call = new CPageCall;
        call->m_messageText = text;
        call->m_nextActionTime =
            COleDateTime::GetCurrentTime() + COleDateTimeSpan(daysAhead, 0, 0, 0);
        return call;
    }
    CPageCall* AddCall(CPageCallArray& calls, const std::string& text, int daysAhead = 1) {
        CPageCall* call = MakeCall(text, daysAhead);
        calls.Add(call, false);
        return call;
    }
    CPageJob* AddJob(const std::string& text) {
        auto* job = new CPageJob;
        job->m_messageText = text;
        jobs.Append(job);
        return job;
    }
    static std::vector<std::string> Texts(CPageCallArray& calls) {
        std::vector<std::string> texts;
        for (int i = 0; i < calls.GetCount(); ++i) {
            texts.push_back(calls.GetAt(i)->m_messageText);
        }
        return texts;
    }
    // Log entries written so far, as "code:text".
    std::vector<std::string> TakeLog() {
        std::vector<std::string> entries;
        for (const auto& [result, text] : services.TakeLog()) {
            entries.push_back(std::to_string(result.GetCode()) + ":" + text);
        }
        return entries;
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    RecordingEngine services;
    TempFolder folder;
    std::string path = folder.Path("Moltrane.sts");
    CPageJobArray jobs;
    CPageProcessingInfoArray nodes;
    CPageCallArray active;
    CPageCallArray done;
    StatusFileLists lists{jobs, nodes, active, done};
    RecordingTurnSteps engine;
    RecordingDocHost host;
    CPagerDoc doc{lists, engine, host};
};

TEST_F(PagerDocTest, TheFirstStartWritesFourEmptyListsOwnerOnly) {
    ASSERT_TRUE(doc.OpenStatusFile(path));
    EXPECT_EQ(ReadFile(path), kSignature + Int32(0) + Int32(0) + Int32(0) + Int32(0));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(doc.GetPathName(), path);
    EXPECT_FALSE(doc.IsModified());
}

TEST_F(PagerDocTest, AFileBuiltByHandLoadsInBothStringForms) {
    CPageJob job;
    job.m_messageText = "Fire in hall 2";
    CPageCall first;
    first.m_messageText = "Fire \xC3\xA4"; // "ä" reaches the file as UTF-16
    CPageCall second;
    second.m_messageText = "second";
    CPageCall logged;
    logged.m_messageText = "logged";
    const std::string lists = Int32(1) + RecordBytes(job) + Int32(0) + Int32(2) +
                              RecordBytes(first) + RecordBytes(second) + Int32(1) +
                              RecordBytes(logged);
    const struct {
        const char* name;
        std::string signature;
    } forms[] = {
        {"wide", kSignature},
        {"8-bit", std::string("\x07vask750")},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        WriteBytes(path, form.signature + lists);
        ASSERT_TRUE(doc.OnOpenDocument(path));
        EXPECT_TRUE(TakeLog().empty());
        ASSERT_EQ(jobs.GetCount(), 1);
        EXPECT_EQ(jobs.GetAt(0)->m_jobId, job.m_jobId);
        EXPECT_EQ(jobs.GetAt(0)->m_messageText, "Fire in hall 2");
        EXPECT_EQ(Texts(active), (std::vector<std::string>{"Fire \xC3\xA4", "second"}));
        EXPECT_EQ(Texts(done), std::vector<std::string>{"logged"});
        EXPECT_EQ(nodes.GetCount(), 0);
        EXPECT_FALSE(doc.IsModified());
        EXPECT_EQ(doc.GetPendingHints() & 3u, 3u);
    }
}

TEST_F(PagerDocTest, WhatIsWrittenReadsBackEqualWithActiveCallsSortedAndDeadEntriesLeftOut) {
    CPageJob* job = AddJob("Fire in hall 2");
    CCountedObjectPtr<CPageProcessingInfo> root =
        nodes.CreateNode(job->m_jobId, "", CPageProcessingInfo::kSequential);
    root->m_targetId = "{GROUP}";
    (void)nodes.CreateNode(job->m_jobId, root->m_nodeId, CPageProcessingInfo::kSingle);
    // Added latest-due first, so the sorted order is the reverse of the list's.
    AddCall(active, "third", 3);
    AddCall(active, "second", 2);
    AddCall(active, "first", 1);
    CPageCall* gone = AddCall(active, "gone", 4);
    while (IsValidPageCall(gone)) {
        gone->Release(); // destroyed behind the list's back: not live any more
    }
    AddCall(done, "logged");

    ASSERT_TRUE(doc.OnSaveDocument(path));
    const std::string written = ReadFile(path);
    ASSERT_GE(written.size(), 22u);
    EXPECT_EQ(written.substr(0, 18), kSignature);
    EXPECT_EQ(written.substr(18, 4), Int32(1)); // one job

    CPageJobArray jobsAgain;
    CPageProcessingInfoArray nodesAgain;
    CPageCallArray activeAgain;
    CPageCallArray doneAgain;
    StatusFileLists listsAgain{jobsAgain, nodesAgain, activeAgain, doneAgain};
    RecordingTurnSteps engineAgain;
    CPagerDoc docAgain(listsAgain, engineAgain, host);
    ASSERT_TRUE(docAgain.OnOpenDocument(path));
    EXPECT_TRUE(TakeLog().empty());
    ASSERT_EQ(jobsAgain.GetCount(), 1);
    EXPECT_EQ(jobsAgain.GetAt(0)->m_jobId, job->m_jobId);
    ASSERT_EQ(nodesAgain.GetCount(), 2);
    EXPECT_EQ(nodesAgain.GetById(root->m_nodeId)->m_targetId, "{GROUP}");
    EXPECT_EQ(Texts(activeAgain), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(Texts(doneAgain), std::vector<std::string>{"logged"});

    // Written again, the same bytes: nothing was lost or changed on the way.
    const std::string again = folder.Path("again.sts");
    ASSERT_TRUE(docAgain.OnSaveDocument(again));
    EXPECT_EQ(ReadFile(again), written);
}

TEST_F(PagerDocTest, AFileCutInsideTheActiveCallsKeepsWhatCameBeforeAndTheDoneCallsInMemory) {
    AddJob("job");
    AddCall(active, "first", 1);
    AddCall(active, "second", 2);
    AddCall(active, "third", 3);
    AddCall(done, "written done");
    ASSERT_TRUE(doc.OnSaveDocument(path));
    // Cut in the middle of the second active call.
    std::string bytes = ReadFile(path);
    const std::size_t second = bytes.find(RecordBytes(*active.GetSortedAt(1)));
    ASSERT_NE(second, std::string::npos);
    WriteBytes(path, bytes.substr(0, second + 40));

    CPageJobArray jobsAgain;
    CPageProcessingInfoArray nodesAgain;
    CPageCallArray activeAgain;
    CPageCallArray doneAgain;
    AddCall(doneAgain, "in memory");
    StatusFileLists listsAgain{jobsAgain, nodesAgain, activeAgain, doneAgain};
    RecordingTurnSteps engineAgain;
    CPagerDoc docAgain(listsAgain, engineAgain, host);
    EXPECT_TRUE(docAgain.OnOpenDocument(path)); // the document counts as opened
    EXPECT_EQ(jobsAgain.GetCount(), 1);
    EXPECT_EQ(Texts(activeAgain), std::vector<std::string>{"first"});
    EXPECT_EQ(Texts(doneAgain), std::vector<std::string>{"in memory"});
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("stopped in the active calls at record 2 of 3"), std::string::npos)
        << log[0];
    EXPECT_NE(log[0].find("(byte "), std::string::npos) << log[0];
}

TEST_F(PagerDocTest, ANegativeCountReadsRecordsUntilTheDataEnds) {
    CPageJob first;
    first.m_messageText = "one";
    CPageJob second;
    second.m_messageText = "two";
    WriteBytes(path, kSignature + Int32(-1) + RecordBytes(first) + RecordBytes(second));
    CCountedObjectPtr<CPageProcessingInfo> kept = nodes.CreateNode("J", "", 0);
    AddCall(active, "kept");

    EXPECT_TRUE(doc.OnOpenDocument(path));
    ASSERT_EQ(jobs.GetCount(), 2);
    EXPECT_EQ(jobs.GetAt(1)->m_messageText, "two");
    // The lists after it were never reached.
    EXPECT_EQ(nodes.GetCount(), 1);
    EXPECT_EQ(Texts(active), std::vector<std::string>{"kept"});
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("stopped in the jobs at record 3 of -1"), std::string::npos) << log[0];
}

TEST_F(PagerDocTest, AForeignFileIsKeptAsideAndTheListsStay) {
    clock.SetLocalTime(2026, 12, 17, 4, 5, 6);
    std::string foreign = kSignature;
    foreign[16] = '1'; // "vask751"
    foreign += Int32(0) + Int32(0) + Int32(0) + Int32(0);
    WriteBytes(path, foreign);
    AddCall(active, "in memory");

    EXPECT_TRUE(doc.OnOpenDocument(path));
    EXPECT_EQ(Texts(active), std::vector<std::string>{"in memory"});
    const std::string aside = path + ".20261217-040506";
    EXPECT_EQ(ReadFile(aside), foreign);
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("no status file of this server"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(aside), std::string::npos) << log[0];

    // The next write makes a valid file; the one kept aside stays.
    ASSERT_TRUE(doc.SaveModified());
    EXPECT_EQ(ReadFile(path).substr(0, 18), kSignature);
    EXPECT_EQ(ReadFile(aside), foreign);

    // A second foreign file in the same second gets a name of its own.
    WriteBytes(path, foreign);
    EXPECT_TRUE(doc.OnOpenDocument(path));
    EXPECT_EQ(ReadFile(aside + "-2"), foreign);
}

TEST_F(PagerDocTest, TheStartSwitchSkipsTheReadingAndTheNextWriteReplacesTheFile) {
    AddCall(active, "from the last run");
    ASSERT_TRUE(doc.OnSaveDocument(path));
    CPageJobArray jobsAgain;
    CPageProcessingInfoArray nodesAgain;
    CPageCallArray activeAgain;
    CPageCallArray doneAgain;
    StatusFileLists listsAgain{jobsAgain, nodesAgain, activeAgain, doneAgain};
    RecordingTurnSteps engineAgain;
    CPagerDoc docAgain(listsAgain, engineAgain, host);
    docAgain.SetSkipStatusReading(true);

    EXPECT_TRUE(docAgain.OpenStatusFile(path));
    EXPECT_EQ(activeAgain.GetCount(), 0);
    EXPECT_TRUE(TakeLog().empty());
    ASSERT_TRUE(docAgain.SaveModified());
    EXPECT_EQ(ReadFile(path), kSignature + Int32(0) + Int32(0) + Int32(0) + Int32(0));
}

TEST_F(PagerDocTest, AnyChangeOfTheFourListsMarksTheDocumentModified) {
    ASSERT_TRUE(doc.OpenStatusFile(path));
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a job", [&] { AddJob("job"); }},
        {"a node", [&] { (void)nodes.CreateNode("J", "", 0); }},
        {"an active call", [&] { AddCall(active, "active"); }},
        {"a done call", [&] { AddCall(done, "done"); }},
        {"the whole log deleted", [&] { done.RemoveAll(); }},
        {"by hand", [&] { doc.SetModifiedFlag(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(doc.IsModified());
        c.change();
        EXPECT_TRUE(doc.IsModified());
        ASSERT_TRUE(doc.SaveModified());
        EXPECT_FALSE(doc.IsModified());
    }
}

TEST_F(PagerDocTest, ClosingLogsTheEndOfTheProgramOrTheService) {
    doc.OnCloseDocument();
    host.service = true;
    doc.OnCloseDocument();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"0:Programm beendet", "0:Service beendet"}));
}

// Every member a call's record holds, each with a value of its own, so that
// a member the copy leaves out shows in the bytes.
void SetEveryStoredMember(CPageCall& call, const std::string& tag) {
    call.m_reserved = 7;
    call.m_serviceCallId = "svc-" + tag;
    call.m_clientId = "client-" + tag;
    call.m_reference = "ref-" + tag;
    call.m_jobId = "job-" + tag;
    call.m_servicePassword = "secret-" + tag;
    call.m_priority = 3;
    call.m_groupName = "Night shift";
    call.m_groupType = 2;
    CReceiver& receiver = call.GetReceiver();
    receiver.m_id = "{R-" + tag + "}";
    receiver.m_name = "Miller " + tag;
    receiver.m_comment = "on call";
    receiver.m_costCentre = "4711";
    receiver.m_priority = 5;
    receiver.m_active = false;
    receiver.m_shift = "B";
    receiver.m_color = 0x123456;
    receiver.m_condition = "AREA=North";
    receiver.m_optionMask = 0x30;
    receiver.m_optionPreset = 9;
    receiver.m_combineDelay = 12;
    receiver.m_combineLength = 99;
    receiver.m_combineTimeMask = "08-17";
    receiver.m_logFlags = 1;
    receiver.m_logInfoTemplate = "%TEXT%";
    receiver.m_providerType = 14;
    receiver.m_phoneNumber = CPhoneNumber("49", "89", "123456", false);
    receiver.m_signSteps = "1/2";
    receiver.m_providerOption = 6;
    receiver.m_msgHandling = "upper";
    call.m_numericMessage = "112";
    call.m_signCode = "42";
    call.m_signText = "signed by the night shift \xC3\xA4";
    call.m_signStep = 1;
    call.m_state = kCallRetry;
    call.m_noticeCode = 8;
    call.m_optionMask = 0x11;
    call.m_optionValue = 0x22;
    call.m_optionState = 4;
    call.m_optionText = "yes/no";
    call.m_optionDeadline = COleDateTime(46000.25);
    call.m_inProcessDeadline = COleDateTime(46000.5);
    call.m_processorName = "GSM 1";
    call.m_result = CCallResult(15, "no answer");
    call.m_sendTime = COleDateTime(46001.25);
    call.m_sendCount = 2;
    call.m_callDeadline = COleDateTime(46002.5);
    call.m_signDeadline = COleDateTime(46003.5);
    call.m_doneTime = COleDateTime(46004.5);
    call.m_minSuccess = 1;
    call.m_successSent = 2;
    call.m_successSigned = 3;
    call.m_receiverIndex = 4;
    call.m_groupReceiverIndex = 5;
    call.m_source = "<<Command>>";
    call.m_signSource = "pager";
    call.m_escalationName = "Fire";
    call.m_callTiming = {{60, 10, 120, 20}, {30, 5, 0, 0}};
    call.m_escalationLevel = 2;
    call.m_escalationText = "level 2";
    call.m_attributes.SetAt("ESCALATION", "2");
    call.m_values.SetAt("AREA", "North");
}

class PagerDocCopyTest : public PagerDocTest {
protected:
    // A job with its tree of a group and one member, and its call.
    CPageCall* AddJobWithTree(const std::string& text, int daysAhead) {
        CPageJob* job = AddJob(text);
        job->m_clientId = "plant";
        job->m_target = "{GROUP}";
        job->m_attributes.SetAt("KIND", "fire");
        CCountedObjectPtr<CPageProcessingInfo> root =
            nodes.CreateNode(job->m_jobId, "", CPageProcessingInfo::kSequential);
        root->m_targetId = "{GROUP}";
        root->m_signedIds = {"a", "b"};
        CCountedObjectPtr<CPageProcessingInfo> member =
            nodes.CreateNode(job->m_jobId, root->m_nodeId, CPageProcessingInfo::kSingle);
        member->m_sent = 1;
        CPageCall* call = AddCall(active, text, daysAhead);
        SetEveryStoredMember(*call, text);
        call->m_jobId = job->m_jobId;
        call->NoteChanged();
        return call;
    }

    // The copy's bytes beside those the whole serialisation writes now.
    void ExpectCopyWritesTheWholeSerialisation() {
        (void)snapshot.Take(lists);
        EXPECT_EQ(snapshot.Store(), doc.StoreToMemory());
    }

    CStatusFileSnapshot snapshot;
};

TEST_F(PagerDocCopyTest, TheCopyWritesTheBytesOfTheWholeSerialisationAcrossChanges) {
    // Due ones (by priority) before waiting ones (by time), none in the
    // list's own order.
    AddJobWithTree("waiting late", 3);
    AddJobWithTree("waiting soon", 1);
    CPageCall* urgent = AddCall(active, "due urgent", -1);
    urgent->m_priority = 1;
    AddCall(active, "due", -2)->m_priority = 4;
    CPageCall* gone = AddCall(active, "gone", 2);
    while (IsValidPageCall(gone)) {
        gone->Release(); // destroyed behind the list's back: left out
    }
    SetEveryStoredMember(*AddCall(done, "logged"), "logged");
    ExpectCopyWritesTheWholeSerialisation();

    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a member changed without a note", [&] { urgent->m_signText = "changed"; }},
        {"a call moved in the order",
         [&] {
             urgent->m_nextActionTime =
                 COleDateTime::GetCurrentTime() + COleDateTimeSpan(5, 0, 0, 0);
             urgent->NoteChanged();
         }},
        {"calls added at the front and the end",
         [&] {
             active.Add(MakeCall("front", 4), true);
             AddCall(active, "end", 6);
         }},
        {"a call moved to the log",
         [&] {
             CCountedObjectPtr<CPageCall> moved = active.GetAt(0);
             ASSERT_TRUE(active.Remove(moved.Get()));
             done.Add(moved, false); // with the reference Remove handed back
         }},
        {"a job and its nodes changed",
         [&] {
             jobs.GetAt(0)->m_messageText = "job text changed";
             nodes.GetAt(1)->m_failed = 3;
             (void)nodes.CreateNode("J", "", CPageProcessingInfo::kSingle);
         }},
        {"a job removed with its tree", [&] { jobs.DeleteById(jobs.GetAt(0)->m_jobId); }},
        {"the time passed a waiting call", [&] { clock.Advance(2LL * 24 * 3600 * 1000); }},
        {"the log emptied", [&] { done.RemoveAll(); }},
        {"nothing", [] {}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        ExpectCopyWritesTheWholeSerialisation();
    }
}

TEST_F(PagerDocCopyTest, ManyCallsAreCopiedBySeveralThreadsIntoTheSameBytes) {
    // Enough calls for the copy to be shared out; every tenth due now.
    std::vector<CPageCall*> calls;
    for (int i = 0; i < 1000; ++i) {
        CPageCall* call =
            AddCall(active, "call " + std::to_string(i), i % 10 == 0 ? -1 : 1 + i % 7);
        SetEveryStoredMember(*call, std::to_string(i));
        call->m_priority = static_cast<std::uint16_t>(1 + i % 5);
        call->NoteChanged();
        calls.push_back(call);
    }
    ExpectCopyWritesTheWholeSerialisation();
    for (std::size_t i = 0; i < calls.size(); i += 3) {
        calls[i]->m_signText = "changed " + std::to_string(i);
    }
    ASSERT_TRUE(active.Remove(calls[500]));
    calls[500]->Release();
    ExpectCopyWritesTheWholeSerialisation();
}

TEST_F(PagerDocCopyTest, WhatChangesAfterTheCopyStaysOutOfItsBytes) {
    CPageCall* call = AddJobWithTree("first", 1);
    AddCall(active, "second", 2);
    AddCall(done, "logged");
    (void)snapshot.Take(lists);
    const std::string before = doc.StoreToMemory();

    call->m_messageText = "changed after the copy";
    CCountedObjectPtr<CPageCall> second = active.GetAt(1);
    ASSERT_TRUE(active.Remove(second.Get()));
    second->Release();
    second = nullptr; // destroyed: the copy keeps its own
    jobs.RemoveAll();
    done.RemoveAll();
    EXPECT_EQ(snapshot.Store(), before);
}

TEST_F(PagerDocCopyTest, TheMinutesSaveWritesTheListsAsTheyWereWhenItStarted) {
    ASSERT_TRUE(doc.OpenStatusFile(path));
    CPageCall* call = AddJobWithTree("submitted", 1);
    AddCall(done, "logged");
    const std::string before = doc.StoreToMemory();
    ASSERT_TRUE(doc.StartBackgroundSave());
    // The engine goes on while the worker writes.
    call->m_messageText = "changed while the worker writes";
    AddCall(active, "added while the worker writes");
    doc.FinishBackgroundSave();
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_TRUE(doc.IsModified()); // what changed since is owed to the next save

    ASSERT_TRUE(doc.StartBackgroundSave());
    doc.FinishBackgroundSave();
    EXPECT_EQ(ReadFile(path), doc.StoreToMemory());
    EXPECT_FALSE(doc.IsModified());
}

TEST(StatusFileWorker, BytesThatCannotBeMadeAreTheOutcomesErrorAndTheFileStays) {
    TempFolder folder;
    const std::string path = folder.Path("Moltrane.sts");
    WriteBytes(path, "old");
    CStatusFileWorker worker;
    ASSERT_TRUE(worker.Submit(
        path, []() -> std::string { throw std::runtime_error("no memory for the copy"); },
        FileReplaceOptions{}, 7));
    worker.WaitIdle();
    const std::optional<CStatusFileWorker::Outcome> outcome = worker.TakeOutcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->written);
    EXPECT_EQ(outcome->tag, 7u);
    EXPECT_NE(outcome->error.find("no memory for the copy"), std::string::npos) << outcome->error;
    EXPECT_EQ(ReadFile(path), "old");
    // The next write goes through.
    ASSERT_TRUE(worker.Submit(path, std::string("new"), FileReplaceOptions{}, 8));
    worker.WaitIdle();
    EXPECT_TRUE(worker.TakeOutcome()->written);
    EXPECT_EQ(ReadFile(path), "new");
}

} // namespace
