// CRasConnection over the pppd layer, with a pppd stand-in (a script in
// tests/support) that plays the behaviour its peer file names.
#include "base/ras_connection.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tests the condition before it looks at the clock, so the condition is tried at least once, and
// returns false once the time is up. Callers must assert on the result; the function itself
// reports no failure.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A folder with the stand-in as "pppd" and a peers folder beside it.
class DialUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_root / "peers");
        fs::copy_file(fs::path(MOLTRANE_SOURCE_DIR) / "base/tests/support/fake_pppd.sh",
                      m_root / "pppd");
        fs::permissions(m_root / "pppd", fs::perms::owner_all);
        Peer("isp", "connect");
        Peer("refused", "refused");
        Peer("stubborn", "stubborn");
        setup.program = (m_root / "pppd").string();
        setup.peersFolder = (m_root / "peers").string();
        setup.stopWaitMs = 2000;
    }
    void Peer(const std::string& name, const std::string& behaviour) {
        std::ofstream(m_root / "peers" / name) << behaviour << "\n";
    }
    std::string Recorded(const char* name) { return ReadFile(m_root / name); }
    bool Exists(const char* name) { return fs::exists(m_root / name); }
    // Whether the stand-in's process is gone (and reaped).
    bool StandInGone() {
        // Signal 0 delivers nothing and only asks whether the process exists. A zombie still
        // exists, so ESRCH proves that it was reaped too. The pid record must already be written,
        // since stoi throws on an empty text.
        const pid_t pid = std::stoi(Recorded("pid"));
        return kill(pid, 0) != 0 && errno == ESRCH;
    }

    // Tests that need other values change this before they construct the connection from it.
    platform::PppSetup setup;
    TempFolder m_temp;
    // Has to follow m_temp, because it is initialised from that folder's path.
    const fs::path m_root{m_temp.Root()};
};

} // namespace

TEST_F(DialUpTest, ListsThePeersAsEntries) {
    CRasConnection ras(setup);
    EXPECT_TRUE(ras.IsRasInstalled());
    // Hidden files, names with a blank and folders are no entries, so these three must not raise
    // the count.
    Peer(".hidden", "connect");
    Peer("bad name", "connect");
    fs::create_directory(m_root / "peers" / "folder");
    // GetEntries appends to the list and keeps what is there; its result counts only the entries
    // it added.
    std::vector<std::string> entries = {"kept"};
    EXPECT_EQ(ras.GetEntries(entries), 3);
    EXPECT_EQ(entries, (std::vector<std::string>{"kept", "isp", "refused", "stubborn"}));

    platform::PppSetup missing = setup;
    missing.program = (m_root / "no-pppd").string();
    missing.peersFolder = (m_root / "no-peers").string();
    CRasConnection none(missing);
    // A missing program or peers folder makes no call throw: the list stays as it was, and Dial
    // fails with an error text.
    EXPECT_FALSE(none.IsRasInstalled());
    EXPECT_EQ(none.GetEntries(entries), 0);
    EXPECT_FALSE(none.Dial("isp", ""));
    EXPECT_NE(none.GetLastErrorText(), "");
}

TEST_F(DialUpTest, DialComesUpInTheBackgroundAndHangUpEndsIt) {
    CRasConnection ras(setup);
    EXPECT_EQ(ras.GetState(), RASCS_Disconnected);
    EXPECT_TRUE(ras.IsStalled());
    ASSERT_TRUE(ras.Dial("isp", "")) << ras.GetLastErrorText();
    EXPECT_EQ(ras.GetEntryName(), "isp");
    ASSERT_TRUE(WaitUntil([&] { return ras.GetState() == RASCS_Connected; }));
    EXPECT_FALSE(ras.IsStalled());
    // With nodetach pppd stays in the foreground, so the process that was started is the one
    // HangUp has to end, and logfd 1 sends its log to standard output.
    EXPECT_EQ(Recorded("arguments"), "call\nisp\nnodetach\nlogfd\n1\n");
    EXPECT_FALSE(Exists("options")); // no password given

    EXPECT_FALSE(ras.Dial("isp", "")); // still recorded
    EXPECT_TRUE(ras.HangUp());
    EXPECT_EQ(ras.GetState(), RASCS_Disconnected);
    EXPECT_EQ(ras.GetEntryName(), "");
    EXPECT_TRUE(StandInGone());
    EXPECT_FALSE(ras.HangUp()); // nothing held any more

    // Hangs up without waiting for the link, so ending a connection must also work while it is
    // still being set up.
    ASSERT_TRUE(ras.Dial("isp", ""));
    EXPECT_TRUE(ras.HangUp());
}

TEST_F(DialUpTest, PasswordTravelsInAnOptionsPipeNotOnTheCommandLine) {
    CRasConnection ras(setup);
    ASSERT_TRUE(ras.Dial("isp", "se\"cr\\et pw"));
    ASSERT_TRUE(WaitUntil([&] { return ras.GetState() == RASCS_Connected; }));
    // The quote and the backslash inside the password are each escaped with a backslash, and the
    // whole is quoted because of the blank, so that pppd reads it as one word.
    EXPECT_EQ(Recorded("options"), "password \"se\\\"cr\\\\et pw\"\n");
    // Other users can list a process's arguments, so no part of the password may appear there;
    // pppd gets only the descriptor to read it from.
    EXPECT_EQ(Recorded("arguments").find("cr"), std::string::npos);
    EXPECT_NE(Recorded("arguments").find("file\n/dev/fd/3"), std::string::npos);
    EXPECT_TRUE(ras.HangUp());
}

TEST_F(DialUpTest, AFailedLinkReadsDisconnectedAndStalledUntilHungUp) {
    CRasConnection ras(setup);
    ASSERT_TRUE(ras.Dial("refused", ""));
    ASSERT_TRUE(WaitUntil([&] { return ras.IsStalled(); }));
    EXPECT_EQ(ras.GetState(), RASCS_Disconnected);
    EXPECT_NE(ras.GetLastErrorText().find("code 19"), std::string::npos) << ras.GetLastErrorText();
    // The failed dial still counts as held, so its state and error text stay readable until HangUp
    // clears the way for a new one.
    EXPECT_FALSE(ras.Dial("isp", "")); // the owner hangs up first
    EXPECT_TRUE(ras.HangUp());
    EXPECT_TRUE(ras.Dial("isp", ""));
}

TEST_F(DialUpTest, EntriesThatAreNoPlainPeerNameAreNeverDialled) {
    CRasConnection ras(setup);
    // The first entry leads to a peer that does exist and is refused all the same, so the name
    // itself is judged and not just whether a file is found.
    for (const char* entry :
         {"../peers/isp", "/etc/ppp/peers/isp", "", "missing", ".hidden", "a b"}) {
        EXPECT_FALSE(ras.Dial(entry, "")) << entry;
        EXPECT_EQ(ras.GetState(), RASCS_Disconnected);
    }
    // A line break would end the password option early and start another, and a password of 257
    // characters is too long. Both are refused before pppd is started.
    EXPECT_FALSE(ras.Dial("isp", "line\nbreak"));
    EXPECT_FALSE(ras.Dial("isp", std::string(257, 'p')));
    EXPECT_FALSE(Exists("arguments")); // the stand-in never ran
}

TEST_F(DialUpTest, APppdThatIgnoresTheHangUpIsKilled) {
    setup.stopWaitMs = 200;
    CRasConnection ras(setup);
    ASSERT_TRUE(ras.Dial("stubborn", ""));
    ASSERT_TRUE(WaitUntil([&] { return ras.GetState() == RASCS_DeviceConnected; }));
    const auto start = Clock::now();
    EXPECT_TRUE(ras.HangUp());
    // Generous for a loaded machine; a hang-up that waited for the stand-in
    // would never end.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              10000);
    EXPECT_TRUE(StandInGone());
}

TEST_F(DialUpTest, DestroyingAConnectionStillHeldHangsItUp) {
    {
        CRasConnection ras(setup);
        ASSERT_TRUE(ras.Dial("isp", ""));
        // The file exists a moment before its content does, so the wait also asks for text;
        // StandInGone could not parse an empty record.
        ASSERT_TRUE(WaitUntil([&] { return Exists("pid") && !Recorded("pid").empty(); }));
    }
    EXPECT_TRUE(StandInGone());
}
