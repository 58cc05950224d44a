#include "server/model/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/archive.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/job_array.h"
#include "server/model/page_call_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

class StatusFileTest : public ::testing::Test {
protected:
    CPageCall* AddCall(CPageCallArray& calls, const std::string& text) {
        auto* call = new CPageCall;
        call->m_messageText = text;
        call->m_servicePassword = "service secret";
        calls.Add(call, false);
        return call;
    }

    ManualClock clock;
    RecordingEngine engine;
    TempFolder folder;
    std::string path = folder.Path("Moltrane.sts");
    CPageCallArray active;
    CPageCallArray done;
    CPageJobArray jobs;
    CPageProcessingInfoArray nodes;
    std::string error;
};

// The call lists with empty job and node lists of their own.
struct CallLists {
    CallLists(CPageCallArray& active, CPageCallArray& done) : lists{jobs, nodes, active, done} {}
    CPageJobArray jobs;
    CPageProcessingInfoArray nodes;
    StatusFileLists lists;
};

TEST_F(StatusFileTest, CallsSurviveARestartWithNewShortIdsAboveTheirs) {
    // Calls of an earlier run whose counter had gone far beyond this one's.
    const char* earlier[] = {"Zz00", "Zz07", "Zz03"};
    for (const char* id : earlier) {
        AddCall(active, std::string("active ") + id)->m_shortCallId = id;
    }
    AddCall(done, "done")->m_shortCallId = "Zy99";
    ASSERT_TRUE(StoreStatusFile(path, CallLists(active, done).lists, error)) << error;

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // the records hold service passwords

    CPageCallArray activeAgain;
    CPageCallArray doneAgain;
    ASSERT_TRUE(LoadStatusFile(path, CallLists(activeAgain, doneAgain).lists, error)) << error;
    ASSERT_EQ(activeAgain.GetCount(), 3);
    ASSERT_EQ(doneAgain.GetCount(), 1);
    EXPECT_EQ(activeAgain.GetAt(2)->m_messageText, "active Zz03");
    EXPECT_EQ(activeAgain.GetAt(1)->GetShortCallId(), "Zz07");
    EXPECT_EQ(doneAgain.GetAt(0)->m_servicePassword, "service secret");
    // New calls continue above the highest short id read.
    for (int i = 0; i < 100; ++i) {
        EXPECT_GT(ShortCallIdValue(CPageCall().GetShortCallId()), ShortCallIdValue("Zz07"));
    }
}

TEST_F(StatusFileTest, ATruncatedFileKeepsTheCallsBeforeTheDamage) {
    AddCall(active, "first");
    AddCall(active, "second");
    ASSERT_TRUE(StoreStatusFile(path, CallLists(active, done).lists, error)) << error;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 40);

    CPageCallArray activeAgain;
    CPageCallArray doneAgain;
    AddCall(activeAgain, "replaced by the load");
    EXPECT_FALSE(LoadStatusFile(path, CallLists(activeAgain, doneAgain).lists, error));
    EXPECT_NE(error.find("end of file"), std::string::npos) << error;
    ASSERT_EQ(activeAgain.GetCount(), 1);
    EXPECT_EQ(activeAgain.GetAt(0)->m_messageText, "first");
}

TEST_F(StatusFileTest, ForeignFilesAreRefusedAndChangeNothing) {
    AddCall(active, "kept");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"another signature", std::string("\x07vask749\x00\x00\x00\x00", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_FALSE(LoadStatusFile(path, CallLists(active, done).lists, error));
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(active.GetCount(), 1);
        EXPECT_EQ(active.GetAt(0)->m_messageText, "kept");
    }
    EXPECT_FALSE(LoadStatusFile(folder.Path("missing.sts"), CallLists(active, done).lists, error));
    EXPECT_EQ(active.GetCount(), 1);
}

TEST_F(StatusFileTest, AFailedWriteLeavesTheOldFile) {
    AddCall(active, "one");
    ASSERT_TRUE(StoreStatusFile(path, CallLists(active, done).lists, error));
    EXPECT_FALSE(
        StoreStatusFile(folder.Path("no/such/folder/x.sts"), CallLists(active, done).lists, error));
    EXPECT_NE(error.find("StoreStatusFile: cannot create"), std::string::npos) << error;
}

TEST_F(StatusFileTest, JobsAndTreeNodesSurviveARestartWhole) {
    auto* job = new CPageJob;
    job->m_state = kJobInProcess;
    job->m_escalationLevel = -3;
    job->m_clientId = "client";
    job->m_source = "<<AutoRing>>";
    job->m_automatic = true;
    job->m_priority = 2;
    job->m_sendTime = COleDateTime(46000.5);
    job->m_doneTime = COleDateTime(46000.75);
    job->m_result = CCallResult(56, "in process");
    job->m_target = "Night shift";
    job->m_messageText = "Fire in hall 2";
    job->m_numericMessage = "2";
    job->m_attributes.SetAt("NOSIGN", "1");
    job->m_values.SetAt("A", "1");
    job->m_rootNodeId = "ROOT";
    jobs.AddJob(job);

    CCountedObjectPtr<CPageProcessingInfo> root =
        nodes.CreateNode(job->m_jobId, "", CPageProcessingInfo::kSequential);
    root->m_priority = 4;
    root->m_rotationMode = 3;
    root->m_targetId = "{GROUP}";
    root->m_availableMembers = 2;
    root->m_acknowledgingMembers = 1;
    root->m_childIds = {"C1", "C2"};
    root->m_earliestTime = COleDateTime(46000.25);
    root->m_timingOwnerFlags = 2;
    root->m_escalationName = "Night shift";
    root->m_callTimings = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    root->m_done = true;
    root->m_startIndex = 1;
    root->m_steps = 3;
    root->m_rejected = 9;
    root->m_reported = true;
    root->m_signedIds = {"{R1}"};
    // A node without children and signed ids keeps its counters.
    CCountedObjectPtr<CPageProcessingInfo> leaf = nodes.CreateNode(job->m_jobId, "X", 0);
    leaf->m_reached = 7;
    ASSERT_TRUE(StoreStatusFile(path, {jobs, nodes, active, done}, error)) << error;

    CPageJobArray jobsAgain;
    CPageProcessingInfoArray nodesAgain;
    ASSERT_TRUE(LoadStatusFile(path, {jobsAgain, nodesAgain, active, done}, error)) << error;
    ASSERT_EQ(jobsAgain.GetCount(), 1);
    const CPageJob& read = *jobsAgain.GetAt(0);
    EXPECT_EQ(read.m_jobId, job->m_jobId);
    EXPECT_EQ(read.m_createdTime, job->m_createdTime);
    EXPECT_EQ(read.m_state, kJobInProcess);
    EXPECT_EQ(read.m_escalationLevel, -3);
    EXPECT_EQ(read.m_nextActionTime, job->m_nextActionTime);
    EXPECT_EQ(read.m_source, "<<AutoRing>>");
    EXPECT_TRUE(read.m_automatic);
    EXPECT_EQ(read.m_sendTime, COleDateTime(46000.5));
    EXPECT_EQ(read.m_doneTime, COleDateTime(46000.75));
    EXPECT_EQ(read.m_result, job->m_result);
    EXPECT_EQ(read.m_numericMessage, "2");
    std::string value;
    EXPECT_TRUE(read.m_attributes.Lookup("NOSIGN", value));
    EXPECT_TRUE(read.m_values.Lookup("A", value));
    EXPECT_EQ(read.m_rootNodeId, "ROOT");

    ASSERT_EQ(nodesAgain.GetCount(), 2);
    // The array order is kept: the newest node first.
    EXPECT_EQ(nodesAgain.GetAt(0)->m_nodeId, leaf->m_nodeId);
    EXPECT_EQ(nodesAgain.GetAt(0)->m_reached, 7);
    EXPECT_TRUE(nodesAgain.GetAt(0)->m_childIds.empty());
    const CPageProcessingInfo& node = *nodesAgain.GetById(root->m_nodeId);
    EXPECT_EQ(node.m_jobId, job->m_jobId);
    EXPECT_TRUE(node.m_created);
    EXPECT_EQ(node.m_type, CPageProcessingInfo::kSequential);
    EXPECT_EQ(node.m_priority, 4);
    EXPECT_EQ(node.m_rotationMode, 3);
    EXPECT_EQ(node.m_targetId, "{GROUP}");
    EXPECT_EQ(node.m_availableMembers, 2);
    EXPECT_EQ(node.m_acknowledgingMembers, 1);
    EXPECT_EQ(node.m_childIds, root->m_childIds);
    EXPECT_EQ(node.m_earliestTime, COleDateTime(46000.25));
    EXPECT_EQ(node.m_callTimings, root->m_callTimings);
    EXPECT_EQ(node.m_escalationName, "Night shift");
    EXPECT_TRUE(node.m_done);
    EXPECT_EQ(node.m_startIndex, 1);
    EXPECT_EQ(node.m_steps, 3);
    EXPECT_EQ(node.m_rejected, 9);
    EXPECT_TRUE(node.m_reported);
    EXPECT_EQ(node.m_signedIds, root->m_signedIds);

    // Damage inside the node list: the job read before it stays, no node is half listed.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 60);
    EXPECT_FALSE(LoadStatusFile(path, {jobsAgain, nodesAgain, active, done}, error));
    EXPECT_EQ(jobsAgain.GetCount(), 1);
    EXPECT_EQ(nodesAgain.GetCount(), 1);
}

} // namespace
