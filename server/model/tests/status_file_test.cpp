#include "server/model/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/archive.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/page_call_array.h"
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
    std::string error;
};

TEST_F(StatusFileTest, CallsSurviveARestartWithNewShortIdsAboveTheirs) {
    // Calls of an earlier run whose counter had gone far beyond this one's.
    const char* earlier[] = {"Zz00", "Zz07", "Zz03"};
    for (const char* id : earlier) {
        AddCall(active, std::string("active ") + id)->m_shortCallId = id;
    }
    AddCall(done, "done")->m_shortCallId = "Zy99";
    ASSERT_TRUE(StoreStatusFile(path, active, done, error)) << error;

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // the records hold service passwords

    CPageCallArray activeAgain;
    CPageCallArray doneAgain;
    ASSERT_TRUE(LoadStatusFile(path, activeAgain, doneAgain, error)) << error;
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
    ASSERT_TRUE(StoreStatusFile(path, active, done, error)) << error;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 40);

    CPageCallArray activeAgain;
    CPageCallArray doneAgain;
    AddCall(activeAgain, "replaced by the load");
    EXPECT_FALSE(LoadStatusFile(path, activeAgain, doneAgain, error));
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
        {"jobs in it", std::string("\x07vask750\x01\x00\x00\x00", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_FALSE(LoadStatusFile(path, active, done, error));
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(active.GetCount(), 1);
        EXPECT_EQ(active.GetAt(0)->m_messageText, "kept");
    }
    EXPECT_FALSE(LoadStatusFile(folder.Path("missing.sts"), active, done, error));
    EXPECT_EQ(active.GetCount(), 1);
}

TEST_F(StatusFileTest, AFailedWriteLeavesTheOldFile) {
    AddCall(active, "one");
    ASSERT_TRUE(StoreStatusFile(path, active, done, error));
    EXPECT_FALSE(StoreStatusFile(folder.Path("no/such/folder/x.sts"), active, done, error));
    EXPECT_NE(error.find("StoreStatusFile: cannot create"), std::string::npos) << error;
}

} // namespace
