// The file-exchange provider against the gateway stand-in on temporary
// folders with two path sets: the command files byte for byte, the status
// words and bits, names that collide, path sets and the cost centre, and
// failure 17 with folders that go away, refuse writes or stall; then the
// resident poll of the FROM folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/tests/support/manual_clock.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/sms_files/service_provider_dialogs.h"
#include "server/providers/sms_files/tests/support/dialogs_gateway.h"

namespace {

namespace fs = std::filesystem;
using dialogs_test::DialogsGateway;
using provider_test::ProviderLineRig;
using provider_test::RecordedFailure;
using provider_test::RigClock;
using provider_test::RigEngineServices;

// The provider's own settings live in this section, while the own number and the validity switch
// are read from "Settings".
constexpr const char* kSection = "DIALOGS SMS DC";

// The engine's side as the receiving provider sees it, recorded.
struct ReceivingServices : RigEngineServices {
    // One received message as the provider handed it on; the other arguments of the callback are
    // not recorded.
    struct Handed {
        std::string source;
        std::string sender;
        std::string text;
    };
    void HandleReceivedCode(const std::string& source, const std::string& sender,
                            const std::string& text, CPageCall* /*call*/, CReceiver* /*target*/,
                            const std::string& /*tracePrefix*/) override {
        handed.push_back({source, sender, text});
    }
    std::vector<Handed> handed;
};

// Binary mode keeps CR LF as written. A file that can't be opened reads as an empty string, so a
// comparison with expected content fails rather than passing by accident.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets fresh folders and settings for two path sets. Providers read their settings once
// per object, so a test changes a setting first and creates the provider afterwards. Send and
// SendText leave the error text and SendText the command file name in the fixture for the checks
// that follow.
class DialogsProviderTest : public ::testing::Test {
protected:
    DialogsProviderTest() {
        for (const char* name : {"to0", "to1", "state0", "state1", "from0", "from1"}) {
            fs::create_directories(Path(name));
        }
        // The word "hall" in the second TO path is what a receiver's cost centre is matched
        // against in the path set test.
        rig.SetSetting(kSection, "PathGsmTo", Path("to0") + ";" + Path("to1-hall"));
        fs::create_directories(Path("to1-hall"));
        rig.SetSetting(kSection, "PathGsmState", Path("state0") + ";" + Path("state1"));
        rig.SetSetting(kSection, "PathGsmFrom", Path("from0") + ";" + Path("from1"));
        rig.SetSetting("Settings", "Number", "0049301234");
        // The counter belongs to the whole process and would carry over from the test before.
        // Starting at 0 with empty folders makes the first command D_00001.
        CServiceProviderDIALOGS::SetCommandCounter(0);
    }

    std::string Path(const std::string& name) { return rig.Folder().Path("x/" + name); }

    void StartGateway(int protocol, const std::string& appChars = "SD") {
        gateway = std::make_unique<DialogsGateway>(
            std::vector<DialogsGateway::PathSet>{{Path("to0"), Path("state0"), Path("from0")},
                                                 {Path("to1-hall"), Path("state1"), Path("from1")}},
            protocol, Path("control"), 20, appChars);
        ASSERT_TRUE(gateway->IsReady());
    }

    // Steps until the provider finishes. The clock moves on by 250 ms per
    // look while no folder operation runs, by 50 ms while one does, so that
    // a folder that stalls reaches its deadline too.
    std::int32_t Drive(CServiceProviderDIALOGS& provider, std::uint32_t limitMs = 200000) {
        // The limit is measured on the test clock. Its default of 200 s lies well above the 60 s
        // wait for a status, so a provider that gives up by itself finishes before this loop does.
        const std::uint32_t start = RigClock::Elapsed();
        for (;;) {
            if (provider.Run()) {
                return provider.GetResult();
            }
            // A provider that neither finished nor is active would never end the loop, so that
            // case gets its own code instead of running into the limit.
            if (!provider.IsActive()) {
                return ProviderLineRig::kNotRunning;
            }
            ++turns;
            if (RigClock::Elapsed() - start >= limitMs) {
                return ProviderLineRig::kDriveTimedOut;
            }
            const bool pending = provider.IsFolderWorkPending();
            // The folder thread needs real time while the deadlines run on the test clock, so each
            // turn sleeps briefly and then moves the clock itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(pending ? 2 : 1));
            // 250 ms is the interval between two looks for the status, so an idle turn always
            // brings the next look. While an operation runs, 50 ms a turn means its 10 s deadline
            // takes 200 turns, about 0.4 s of real time.
            RigClock::Advance(pending ? 50 : 250);
        }
    }

    // Polls until `done` holds or the limit of the test clock passed.
    bool PollUntil(CServiceProviderDIALOGS& provider, const std::function<bool()>& done,
                   std::uint32_t limitMs = 120000) {
        const std::uint32_t start = RigClock::Elapsed();
        // The condition is tested before the limit and before the first poll, so one that already
        // holds returns true without polling.
        while (!done()) {
            if (RigClock::Elapsed() - start >= limitMs) {
                return false;
            }
            provider.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Smaller steps during folder work give the thread more real time before the 30 s poll
            // deadline: 1500 turns at 20 ms each.
            RigClock::Advance(provider.IsFolderWorkPending() ? 20 : 250);
        }
        return true;
    }

    CReceiver MakeReceiver(const std::string& name, const CPhoneNumber& number) {
        CReceiver receiver;
        receiver.m_name = name;
        receiver.m_id = name;
        receiver.m_providerType = CServiceProviderDIALOGS::kTypeId;
        receiver.m_phoneNumber = number;
        return receiver;
    }

    // One call as the line automaton drives it: connect, send, disconnect.
    std::int32_t Send(CServiceProviderDIALOGS& provider, CPageCall& call) {
        // The order is the one the provider expects: the call is checked, connecting loads the
        // folders, and only then is the call sent. Connecting must end with 0 even in the tests
        // with missing folders.
        EXPECT_TRUE(provider.CheckCall(call));
        provider.ConnectToService();
        EXPECT_EQ(Drive(provider), 0);
        provider.SendCall(call);
        const std::int32_t result = Drive(provider);
        // Read before the disconnect, so that the text belongs to the send; the result is kept for
        // the same reason.
        errorText = provider.GetErrorText();
        provider.DisconnectFromService();
        EXPECT_EQ(Drive(provider), 0);
        return result;
    }

    std::int32_t SendText(const std::string& text, const CReceiver& receiver) {
        // A new object per message reads the settings again and checks the folders again, while
        // the process-wide counter runs on. Successive calls therefore get successive command
        // numbers.
        CServiceProviderDIALOGS provider;
        CPageCall call;
        call.SetReceiver(&receiver);
        call.m_messageText = text;
        const std::int32_t result = Send(provider, call);
        commandFile = fs::path(provider.GetCommandDataFile()).filename().string();
        return result;
    }

    std::int32_t SendText(const std::string& text) {
        return SendText(text, MakeReceiver("Anna", CPhoneNumber("49", "89", "12 34", false)));
    }

    // Line -1 marks a failure that belongs to no line. Raising and clearing are both recorded
    // under id 17, in order, and differ in the value: 17 when raised, 0 when cleared.
    std::vector<RecordedFailure> Failures17() {
        std::vector<RecordedFailure> found;
        for (const auto& failure : rig.Engine().failures) {
            if (failure.line == -1 && failure.id == 17) {
                found.push_back(failure);
            }
        }
        return found;
    }

    ProviderLineRig rig;
    std::unique_ptr<DialogsGateway> gateway;
    std::string errorText;
    std::string commandFile;
    long turns = 0;
};

TEST_F(DialogsProviderTest, TheConstantsAndTheResidentCapability) {
    CServiceProviderDIALOGS provider;
    EXPECT_EQ(provider.GetTypeId(), 94);
    EXPECT_EQ(provider.GetName(), "DIALOGS SMS DC");
    EXPECT_EQ(provider.GetDisplayName(), "DIALOGS SMS DC");
    EXPECT_EQ(provider.GetLineKindMask(), 32U);
    EXPECT_EQ(provider.GetDefaultAccessNumber().GetNumber(), "-");
    EXPECT_TRUE(provider.IsOffline());
    EXPECT_EQ(provider.GetCapabilities(), 4U);
    EXPECT_EQ(provider.GetPathSetCount(), 2U);
    // The first provider has read its settings already, so the change shows only in a second
    // object.
    rig.SetSetting(kSection, "Protocol", "2");
    CServiceProviderDIALOGS second;
    EXPECT_EQ(second.GetCapabilities(), 0U);
    // With protocol 2 the poll never touches a folder.
    std::ofstream(Path("from0") + "/S_1.sem").close();
    std::ofstream(Path("from0") + "/D_1.dat") << "OAdC=1\r\nAMsg=x\r\n";
    second.Activate();
    // 200 polls one second apart move the test clock by 200 s, and a complete pair lies ready the
    // whole time, so its staying there is not for lack of time or work.
    for (int i = 0; i < 200; ++i) {
        second.Poll();
        RigClock::Advance(1000);
    }
    EXPECT_TRUE(fs::exists(Path("from0") + "/S_1.sem"));
}

TEST_F(DialogsProviderTest, TheCommandFileByteForByte) {
    StartGateway(3);
    ManualClock wallClock;
    // The validity is the distance from the wall clock to the deadline, so the clock is fixed:
    // 12:00 to 12:30 gives VP=30. The deadlines inside the provider run on the other test clock.
    wallClock.SetLocalTime(2026, 3, 2, 12, 0, 0);
    rig.SetSetting("Settings", "UseValidityPeriod", "1");
    // The exclamation mark in the name and the priority set below bring the PR and MCLs lines into
    // the file. The second receiver has neither, and both lines are missing there.
    CReceiver receiver = MakeReceiver("!Boss", CPhoneNumber("49", "89", "12 34", false));
    receiver.m_priority = 1;
    CServiceProviderDIALOGS provider;
    CPageCall call;
    call.SetReceiver(&receiver);
    call.m_messageText = "Boiler \xC3\xA4 3";
    call.m_signDeadline = COleDateTime(2026, 3, 2, 12, 30, 0);
    EXPECT_EQ(Send(provider, call), 0) << errorText;
    EXPECT_EQ(fs::path(provider.GetCommandDataFile()).filename(), "D_00001.dat");
    EXPECT_EQ(gateway->Taken("D_00001.dat"),
              "OAdC=0049301234\r\nAdC=0049891234\r\nNT=0\r\nMT=3\r\nNC=10\r\n"
              "AMsg=Boiler \xE4 3\r\nPR=1\r\nMCLs=0\r\nVP=30\r\n");
    // The status pair is gone once read.
    EXPECT_TRUE(fs::is_empty(Path("state0")));

    // A deadline 5000 minutes ahead writes no validity; 200 characters go
    // as 160; a line end in the text or the number adds no line.
    call.m_signDeadline = COleDateTime(2026, 3, 5, 23, 20, 0);
    // The new deadline is 4320 + 680 = 5000 minutes ahead, one more than the longest validity, so
    // the second file has no VP line although validity is switched on.
    call.m_messageText = std::string(200, 'y');
    // Blanks and the line end are removed from the number but the letters stay, so the text runs
    // on in the one AdC line.
    receiver = MakeReceiver("Anna", CPhoneNumber("", "", "00 41 1\r\nAdC=666", false));
    call.SetReceiver(&receiver);
    CServiceProviderDIALOGS next;
    EXPECT_EQ(Send(next, call), 0) << errorText;
    EXPECT_EQ(gateway->Taken("D_00002.dat"),
              "OAdC=0049301234\r\nAdC=00411AdC=666\r\nNT=0\r\nMT=3\r\n"
              "NC=160\r\nAMsg=" +
                  std::string(160, 'y') + "\r\n");
}

TEST_F(DialogsProviderTest, NumbersInTheCommandFile) {
    StartGateway(2);
    rig.SetSetting(kSection, "Protocol", "2");
    struct Case {
        CPhoneNumber number;
        const char* expected;
    };
    int n = 0;
    for (const Case& c : {Case{CPhoneNumber("49", "89", "12 34", false), "0049891234"},
                          Case{CPhoneNumber("", "", "0043 1 234", false), "00431234"},
                          Case{CPhoneNumber("49", "30", "777", false), "0049777"}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SendText("#status=OK", MakeReceiver("Anna", c.number)), 0) << errorText;
        // The numbers follow the process-wide counter, so n stays in step with it although each
        // send uses a new provider.
        EXPECT_EQ(gateway->Taken(FormatText("D_%05d.dat", ++n)),
                  std::string(c.expected) + "\r\n#status=OK\r\n");
    }
}

TEST_F(DialogsProviderTest, StatusesOfBothProtocols) {
    struct Case {
        int protocol;
        const char* text;
        std::int32_t result;
        const char* errorText; // a part of it
    };
    const std::vector<Case> cases = {
        {3, "#dst=2", 0, ""},
        {3, "#dst=32", 0, ""},
        {3, "#dst=20", 18, "Dst = 20"},
        {3, "#dst=4", 50, "Dst = 4"},
        {3, "#dst=0", 5, "Dst = 0"},
        {3, "#empty", 5, "/state0/D_"},
        {3, "#silent", 51, "No Status File"},
        {3, "#take", 20, "No Status File"},
        {2, "#status=OK 1", 0, ""},
        {2, "#status=GSM ERROR 21", 40, "GSM ERROR"},
        {2, "#status=SMSC ERROR", 18, "SMSC ERROR"},
        {2, "#status=PROTOCOL ERROR", 18, "Invalid server configuration"},
        {2, "#status=ERROR", 4, "Unexpected response: ERROR"}};
    for (const int protocol : {3, 2}) {
        rig.SetSetting(kSection, "Protocol", std::to_string(protocol));
        gateway.reset();
        fs::remove_all(Path("control"));
        StartGateway(protocol);
        for (const Case& c : cases) {
            if (c.protocol != protocol) {
                continue;
            }
            SCOPED_TRACE(c.text);
            EXPECT_EQ(SendText(c.text), c.result) << errorText;
            // An empty expected text is found in any string, so the successful cases check only
            // the result.
            EXPECT_NE(errorText.find(c.errorText), std::string::npos) << errorText;
        }
    }
}

TEST_F(DialogsProviderTest, PathSetsAndTheCostCentre) {
    // Four TO paths meet two STATE and two FROM paths. Only positions filled in every list make a
    // set, so the count stays 2 and to2 and to3 are not used.
    rig.SetSetting(kSection, "PathGsmTo",
                   Path("to0") + ";" + Path("to1-hall") + ";" + Path("to2") + ";" + Path("to3"));
    StartGateway(3);
    CServiceProviderDIALOGS provider;
    EXPECT_EQ(provider.GetCapabilities(), 4U);
    EXPECT_EQ(provider.GetPathSetCount(), 2U);
    CReceiver receiver = MakeReceiver("Anna", CPhoneNumber("49", "89", "1", false));
    // The cost centre picks the set whose TO path contains it, here the second. "yard" occurs in
    // none of the paths, so that message goes to the first set.
    receiver.m_costCentre = "hall";
    EXPECT_EQ(SendText("to the hall", receiver), 0) << errorText;
    EXPECT_NE(gateway->Taken("D_00001.dat").find("AMsg=to the hall"), std::string::npos);
    receiver.m_costCentre = "yard";
    EXPECT_EQ(SendText("to the yard", receiver), 0) << errorText;
    // Both went; the gateway answered each in the STATE folder of its set.
    EXPECT_NE(gateway->Taken("D_00002.dat").find("yard"), std::string::npos);
    // Unanswered commands stay where they were written.
    receiver.m_costCentre = "hall";
    EXPECT_EQ(SendText("#silent", receiver), 51);
    EXPECT_TRUE(fs::exists(Path("to1-hall") + "/" + commandFile));
    receiver.m_costCentre = "yard";
    EXPECT_EQ(SendText("#silent", receiver), 51);
    EXPECT_TRUE(fs::exists(Path("to0") + "/" + commandFile));
}

TEST_F(DialogsProviderTest, NamesThatAreTakenAreNeverOverwritten) {
    StartGateway(3);
    // Files that appear after loading, with the counter where it was.
    const auto sendAfter = [this](std::int32_t counter, const std::vector<int>& taken) {
        // Loading lifts the counter above the numbers it finds in the folders. The provider
        // therefore connects first, and the counter is set and the files are planted afterwards;
        // the other way round no name would collide.
        CServiceProviderDIALOGS provider;
        provider.ConnectToService();
        EXPECT_EQ(Drive(provider), 0);
        CServiceProviderDIALOGS::SetCommandCounter(counter);
        for (const int number : taken) {
            std::ofstream(Path("to0") + FormatText("/D_%05d.dat", number)) << "pending";
        }
        CReceiver receiver = MakeReceiver("Anna", CPhoneNumber("49", "89", "1", false));
        CPageCall call;
        call.SetReceiver(&receiver);
        call.m_messageText = "next";
        provider.SendCall(call);
        const std::int32_t result = Drive(provider);
        errorText = provider.GetErrorText();
        commandFile = fs::path(provider.GetCommandDataFile()).filename().string();
        return result;
    };
    // The counter stands at 16, so D_00017 is tried first and is taken. The next try is 1001
    // further on, 1018, and is free.
    EXPECT_EQ(sendAfter(16, {17}), 0) << errorText;
    EXPECT_EQ(commandFile, "D_01018.dat");
    EXPECT_EQ(ReadFile(Path("to0") + "/D_00017.dat"), "pending");

    // Ten names taken in a row: 17 naming the folder, nothing overwritten.
    std::vector<int> taken;
    // With the same step of 1001 these are the ten names the provider will try, from 20017 to
    // 20017 + 9 * 1001 = 29026. Ten is also its limit of tries, so it gives up after the last one.
    for (int k = 0; k < 10; ++k) {
        taken.push_back(20017 + k * 1001);
    }
    EXPECT_EQ(sendAfter(20016, taken), 17);
    EXPECT_NE(errorText.find(Path("to0")), std::string::npos) << errorText;
    EXPECT_EQ(ReadFile(Path("to0") + "/D_29026.dat"), "pending");
}

TEST_F(DialogsProviderTest, TheCounterStartsAboveTheFoldersNumbers) {
    StartGateway(3);
    // The highest number over all sets counts, whether it comes from a semaphore file in a STATE
    // folder or a data file in a TO folder: 500 beats 321, and the next command is 501. Without
    // this a restarted server could reuse a number whose old status is still lying there.
    std::ofstream(Path("state1") + "/S_00500.sem").close();
    std::ofstream(Path("to0") + "/D_00321.dat") << "old";
    EXPECT_EQ(SendText("after a restart"), 0) << errorText;
    EXPECT_EQ(commandFile, "D_00501.dat");
}

TEST_F(DialogsProviderTest, FoldersThatCannotBeReachedRaiseFailure17) {
    // Only the second set is broken. Loading reports it and goes on, so a message for the first
    // set still gets through.
    fs::remove_all(Path("state1"));
    StartGateway(3);
    EXPECT_EQ(SendText("still goes to set 0"), 0) << errorText;
    ASSERT_FALSE(Failures17().empty());
    EXPECT_EQ(Failures17().front().value, 17);
    // Searching from position 0 and expecting 0 tests the beginning of the text, so whatever
    // follows the path is left open. The number in brackets is the place in the path list, counted
    // from 1.
    EXPECT_EQ(
        Failures17().front().text.rfind("Could not access STATE path (2): " + Path("state1"), 0),
        0U)
        << Failures17().front().text;

    // A share name says how to reach it.
    rig.SetSetting(kSection, "PathGsmTo", "\\\\gateway\\to");
    rig.SetSetting(kSection, "PathGsmState", Path("state0"));
    rig.SetSetting(kSection, "PathGsmFrom", Path("from0"));
    // The failures of the first part are dropped, so that the checks below can only be met by the
    // new provider.
    rig.Engine().failures.clear();
    CServiceProviderDIALOGS share;
    share.ConnectToService();
    // An unreachable folder doesn't make connecting fail; it shows only as failure 17.
    EXPECT_EQ(Drive(share), 0);
    ASSERT_FALSE(Failures17().empty());
    EXPECT_NE(Failures17().front().text.find("mount"), std::string::npos);

    // No path list: 5, and nothing is written.
    rig.SetSetting(kSection, "PathGsmFrom", "");
    // An empty list leaves no complete path set. Connecting still ends with 0 and the refusal
    // comes from the send itself.
    EXPECT_EQ(SendText("no lists"), 5);
    EXPECT_EQ(errorText, "Invalid path list configuration.");
}

TEST_F(DialogsProviderTest, AReadOnlyToFolderGives46) {
    // Root writes into any folder of its own file systems, but not into
    // sysfs, which refuses new files to everyone.
    std::string folder = Path("to0");
    // Permission bits don't hold root back, so the mode 0555 set below only works for other users.
    // Root gets a folder that refuses new files by its nature.
    if (::geteuid() == 0) {
        folder = "/sys";
        rig.SetSetting(kSection, "PathGsmTo", folder);
    }
    ::chmod(Path("to0").c_str(), 0555);
    EXPECT_EQ(SendText("refused"), 46);
    EXPECT_EQ(errorText.rfind(folder + "/D_", 0), 0U) << errorText;
    ::chmod(Path("to0").c_str(), 0755);
}

TEST_F(DialogsProviderTest, AStalledFolderEndsTheCallAtItsDeadline) {
    StartGateway(3);
    CServiceProviderDIALOGS provider;
    CReceiver receiver = MakeReceiver("Anna", CPhoneNumber("49", "89", "1", false));
    CPageCall call;
    call.SetReceiver(&receiver);
    call.m_messageText = "#take";
    provider.ConnectToService();
    ASSERT_EQ(Drive(provider), 0);
    provider.SendCall(call);
    // Stepped by hand because Drive would run on to the end of the call. The test clock stands
    // still in this loop, so no deadline can pass before the FIFO is in place.
    while (!provider.IsInState(CServiceProviderDIALOGS::kStateWaitState)) {
        ASSERT_FALSE(provider.Run());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Where the status data file should be, a FIFO: opening it stalls.
    const std::string number = fs::path(provider.GetCommandDataFile()).stem().string().substr(2);
    const std::string fifo = Path("state0") + "/D_" + number + ".dat";
    // The FIFO comes before the semaphore file, since the semaphore tells the provider that the
    // data file is ready to be opened. Opening a FIFO for reading blocks until somebody opens it
    // for writing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(Path("state0") + "/S_" + number + ".sem").close();
    turns = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Drive(provider), 17);
    EXPECT_NE(provider.GetErrorText().find("did not answer"), std::string::npos)
        << provider.GetErrorText();
    // The engine's turns went on meanwhile: each step came back at once.
    EXPECT_GT(turns, 100);
    // Measured in real time, where those turns take well under a second; the wide bound leaves
    // room for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The stalled open ends when a writer comes; its result is dropped.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when nobody has the FIFO open for reading, so success
    // shows that the folder thread was still waiting there. It also releases that thread.
    ASSERT_GE(writer, 0);
    ::close(writer);
}

TEST_F(DialogsProviderTest, ThePollHandsOnKnownPairsAndMovesBadOnesAside) {
    ReceivingServices services;
    ScopedEngineServices scope(services);
    StartGateway(3);
    CServiceProviderDIALOGS resident;
    ASSERT_EQ(resident.GetCapabilities(), 4U);
    resident.Activate();
    // Five pairs over both sets: a normal one, one with an empty text, one without a sender, one
    // of 100 KiB and one with control bytes.
    gateway->Drop(0, "OAdC= 0171 1111\t\r\nAMsg=LOGIN\r\n");
    gateway->Drop(1, "OAdC=0171 2222\r\nAMsg=");
    gateway->Drop(1, "AMsg=no sender\r\n");
    gateway->Drop(0, std::string(100 * 1024, 'x'));
    // The length is given because the last byte is a zero, at which a plain literal would end: 8 +
    // 5 + 3 = 16 bytes, the size checked below.
    gateway->Drop(0, std::string("OAdC=1\r\nAMsg=\x01\x02\x00", 16));
    ASSERT_TRUE(PollUntil(resident, [&] { return gateway->InboxEmpty(); }));
    ASSERT_TRUE(PollUntil(
        resident, [&] { return fs::is_empty(Path("from0")) && fs::is_empty(Path("from1")); }));
    // Without an engine no sender is known: nothing is handed on.
    EXPECT_TRUE(services.handed.empty());
    // The big file and the one that is no text lie beside FROM, unread,
    // each with its semaphore file.
    std::vector<std::uintmax_t> dataSizes;
    int semaphores = 0;
    // Both bad pairs came in through the first set, so only the folder beside from0 is looked at.
    for (const auto& entry : fs::directory_iterator(Path("from0") + ".rejected")) {
        if (entry.path().extension() == ".dat") {
            dataSizes.push_back(entry.file_size());
        } else {
            semaphores += entry.path().extension() == ".sem" ? 1 : 0;
        }
    }
    // A directory is listed in no fixed order, so the sizes are sorted before they are compared.
    std::sort(dataSizes.begin(), dataSizes.end());
    EXPECT_EQ(dataSizes, (std::vector<std::uintmax_t>{16, 100 * 1024}));
    EXPECT_EQ(semaphores, 2);
}

TEST_F(DialogsProviderTest, ALoneSemaphoreStaysAndOneCharacterPrefixes) {
    // With one character both kinds of file begin with X_, so only the extensions .sem and .dat
    // tell them apart.
    rig.SetSetting(kSection, "AppChars", "X");
    rig.SetSetting(kSection, "PollFromInterval", "5");
    CServiceProviderDIALOGS resident;
    resident.Activate();
    std::ofstream(Path("from1") + "/X_lone.sem").close();
    std::ofstream(Path("from1") + "/X_pair.sem").close();
    std::ofstream(Path("from1") + "/X_pair.dat") << "OAdC=1\r\nAMsg=x\r\n";
    ASSERT_TRUE(PollUntil(resident, [&] { return !fs::exists(Path("from1") + "/X_pair.dat"); }));
    // The wait ends as soon as the data file is gone, so the semaphore file must be gone by then
    // as well.
    EXPECT_FALSE(fs::exists(Path("from1") + "/X_pair.sem"));
    // Polled again and again: the lone semaphore stays.
    const std::uint32_t start = RigClock::Elapsed();
    // PollUntil serves as a timer here: it keeps polling until 20 s of the test clock have passed,
    // with the interval set to 5 above.
    ASSERT_TRUE(PollUntil(resident, [&] { return RigClock::Elapsed() - start > 20000; }));
    EXPECT_TRUE(fs::exists(Path("from1") + "/X_lone.sem"));
}

TEST_F(DialogsProviderTest, APollClearsFailure17OnlyWhenEveryFolderWasReached) {
    CServiceProviderDIALOGS resident;
    resident.Activate();
    // Folder work begun by Activate ends while from1 still exists, so the failure below comes from
    // a later poll and not from loading.
    ASSERT_TRUE(PollUntil(resident, [&] { return !resident.IsFolderWorkPending(); }));
    fs::remove_all(Path("from1"));
    rig.Engine().failures.clear();
    ASSERT_TRUE(PollUntil(resident, [&] { return !Failures17().empty(); }));
    EXPECT_EQ(Failures17().front().value, 17);
    EXPECT_EQ(
        Failures17().front().text.rfind("Could not access FROM path (2): " + Path("from1"), 0), 0U)
        << Failures17().front().text;
    // from0 was reached in the same poll, and that alone must not clear the failure: no record may
    // carry the value 0 yet.
    for (const auto& failure : Failures17()) {
        EXPECT_NE(failure.value, 0);
    }
    fs::create_directories(Path("from1"));
    // The records are not emptied in between, so there is a last one to look at. It turns to 0
    // once a poll has reached both folders again.
    ASSERT_TRUE(PollUntil(resident, [&] { return Failures17().back().value == 0; }));
}

} // namespace
