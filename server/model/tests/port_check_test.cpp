// The port check against the pty modem simulator on Tambrel's port 1, a
// silent pty on port 2, and lines without a port to open; the line
// settings come from an installed setup object.
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comm/tambrel.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "comm/tests/support/pty_pair.h"
#include "platform/clock.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/lines/capi/capi_binding.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/model/port_check.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "server/config/setup.h"

namespace {

// The braces set the members not named below to zero. Port 1 is the COM1 entry of the settings
// file.
SerParams PortParams(std::uint16_t port) {
    SerParams params{};
    params.size = sizeof(SerParams);
    params.port = port;
    params.baud = 9600;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.xonChar = SER_XON;
    params.xoffChar = SER_XOFF;
    params.outQueueSize = 1024;
    params.inQueueSize = 1024;
    params.xoffLimit = 128;
    params.xonLimit = 128;
    return params;
}

class PortCheckTest : public ::testing::Test {
protected:
    // The environment variable is set before the file it names is written, so the settings may be
    // read only when a test opens a port. The setup is likewise installed while still empty and
    // filled afterwards, which works because the installed setup is this same object.
    PortCheckTest()
        : settings("TAMBREL_SYSTEM_INI", folder.Path("SYSTEM.INI")),
          modem([] { return platform::GetClockSource()->TickCount(); }),
          silent(simulator::PtyPair::Open()), installed(setup) {
        std::ofstream(folder.Path("SYSTEM.INI"))
            << "[Ports]\nCOM1=" << modem.DevicePath()
            << "\nCOM2=" << (silent ? silent->SlavePath() : std::string("/nonexistent")) << "\n";
        // Line 0 and 3 on the modem, 1 on the silent pty, 2 without a
        // port, 4 the network line.
        const std::int32_t ports[] = {1, 2, 0, 1, -99};
        for (int i = 0; i < 5; ++i) {
            CLineSetup line(i);
            line.m_port = ports[i];
            line.m_maxBaudRate = 9600;
            setup.m_lines.push_back(line);
        }
        setup.m_lines[3].m_maxBaudRate = 12345; // not a rate the port has
        setup.m_lineAccess = "0";
    }

    // Runs the check until it finishes, moving the test's clock a little
    // while the modem answers in real time; its result, or -1.
    std::int32_t Drive(CPortCheck& check, std::int64_t stepMs = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (check.Run()) {
                return check.GetResult();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            clock.Advance(stepMs);
        }
        return -1;
    }

    // Really opens the port, so it is also false while the check itself holds it. It must close
    // its handle again, or the probe would block the next open.
    static bool PortIsFree(std::uint16_t port) {
        SerParams params = PortParams(port);
        std::uint32_t flags = 0;
        const int handle = SerOpen(&params, &flags);
        if (handle == 0) {
            return false;
        }
        SerClose(handle);
        return true;
    }

    // The order of the members matters: the clock comes before the modem that reads it, the folder
    // before the variable that takes its path, and the setup before its installation. They are
    // destroyed in reverse.
    ManualClock clock;
    TambrelFollowsClock tambrel;
    TempFolder folder;
    ScopedEnvironmentVariable settings;
    simulator::PtyModemSimulator modem;
    platform::Result<simulator::PtyPair> silent;
    RecordingEngine engine;
    CSetup setup;
    ScopedSetup installed;
};

TEST_F(PortCheckTest, AModemThatAnswersPassesAndThePortIsClosedAgain) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    CPortCheck check;
    check.Start(0, false);
    EXPECT_TRUE(check.IsPortOpen());
    EXPECT_FALSE(PortIsFree(1));
    EXPECT_EQ(Drive(check), 0) << check.GetErrorText();
    EXPECT_EQ(check.GetPhase(), LinePortCheck::kNoLineCheck);
    EXPECT_FALSE(modem.Commands().empty());
    EXPECT_FALSE(check.IsPortOpen());
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(PortCheckTest, TheTestDialUsesTheAccessPrefixAndReportsTheDial) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    modem.SetDialOutcome(simulator::DialOutcome::NoDialtone);
    CPortCheck check;
    check.Start(0, true);
    EXPECT_EQ(Drive(check), 9) << check.GetErrorText();
    // The phase is kept after the end, so it shows that result 9 came from the dial and not from
    // the modem check before it.
    EXPECT_EQ(check.GetPhase(), LinePortCheck::kLineCheckRunning);
    // The leading 0 is the access prefix that the fixture sets in m_lineAccess.
    EXPECT_NE(modem.LastDialString().find("0W,0"), std::string::npos) << modem.LastDialString();
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(PortCheckTest, AModemThatDoesNotAnswerFailsAndFreesThePort) {
    ASSERT_TRUE(silent) << "no pty";
    CPortCheck check;
    check.Start(1, true);
    // A full second per step lets the timeouts of the check pass quickly, as no answer is worth
    // waiting for.
    const std::int32_t result = Drive(check, 1000);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, -1);
    // The test dial only follows a modem that answered.
    EXPECT_EQ(check.GetPhase(), LinePortCheck::kLineCheckWanted);
    EXPECT_TRUE(PortIsFree(2));
}

TEST_F(PortCheckTest, APortThatAnotherHoldsFailsWith6AndStaysItsOwners) {
    SerParams params = PortParams(1);
    std::uint32_t flags = 0;
    const int holder = SerOpen(&params, &flags);
    ASSERT_NE(holder, 0);
    CPortCheck check;
    check.Start(0, false);
    // The failed open is reported by the first Run, without the clock moving.
    EXPECT_TRUE(check.Run());
    EXPECT_EQ(check.GetResult(), CPortCheck::kPortNotAvailable);
    EXPECT_FALSE(check.IsPortOpen());
    // Still the holder's: nobody closed it under it.
    EXPECT_FALSE(PortIsFree(1));
    SerClose(holder);
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(PortCheckTest, ACorrectedBaudRateIsNoFailure) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    CPortCheck check;
    check.Start(3, false);
    EXPECT_TRUE(check.IsPortOpen());
    EXPECT_EQ(Drive(check), 0) << check.GetErrorText();
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(PortCheckTest, LinesWithNothingToOpenPassAtOnceAndUnknownLinesAreRefused) {
    for (const int line : {2, 4}) {
        CPortCheck check;
        check.Start(line, true);
        EXPECT_TRUE(check.Run());
        EXPECT_EQ(check.GetResult(), 0);
        EXPECT_EQ(check.GetPhase(), LinePortCheck::kNoLineCheck);
    }
    CPortCheck check;
    EXPECT_THROW(check.Start(9, false), std::invalid_argument);
}

TEST_F(PortCheckTest, ANewStartOrAStopLetsGoOfThePort) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    CPortCheck check;
    check.Start(0, false);
    // The check is still under way and holds port 1, which the next start has to release.
    EXPECT_FALSE(check.Run());
    // The earlier check ends with 2 and frees the port before the new one.
    check.Start(2, false);
    EXPECT_TRUE(PortIsFree(1));
    check.Start(0, false);
    EXPECT_FALSE(PortIsFree(1));
    check.Stop();
    // A stopped check reports not finished rather than a result, so a loop waiting for Run to
    // return true would not end by itself.
    EXPECT_FALSE(check.Run());
    EXPECT_TRUE(PortIsFree(1));
    // A stopped check starts again as the first did.
    check.Start(0, false);
    EXPECT_EQ(Drive(check), 0) << check.GetErrorText();
}

TEST_F(PortCheckTest, LaterChecksRunTheShortInitialisationUnlessTheModemFailed) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    CPortCheck check;
    // Commands the modem got for one check, with the line asking for the
    // full initialisation each time.
    const auto commandsOfACheck = [&] {
        setup.m_lines[0].SetFullInitRequest(true);
        const std::size_t before = modem.Commands().size();
        // Start reads the line from the installed setup, so the request set above takes effect
        // without installing it again.
        check.Start(0, false);
        EXPECT_EQ(Drive(check), 0) << check.GetErrorText();
        return modem.Commands().size() - before;
    };
    const std::size_t first = commandsOfACheck();
    const std::size_t second = commandsOfACheck();
    EXPECT_LT(second, first);
    engine.lineFailures.insert({0, CPortCheck::kModemFailure});
    EXPECT_EQ(commandsOfACheck(), first);
}

// The ISDN line on the simulated CAPI controller, bound before the first
// CAPI call of the process.
class IsdnPortCheckTest : public ::testing::Test {
protected:
    IsdnPortCheckTest() : installed(setup) {
        // The final 0 keeps a value that is already set, so a library chosen from outside wins
        // over the simulator.
        setenv(kCapiLibraryVariable, CAPI_SIMULATOR_PATH, 0);
        capisim::Reset();
        CLineSetup line(0);
        line.m_port = -1;
        line.m_controller = 1;
        setup.m_lines.push_back(line);
        setup.m_lineAccessIsdn = "0";
    }
    // No real waiting is needed, as the simulated controller runs within the process. The 2000
    // steps of 50 ms allow for 100 seconds on the test's clock, and -1 again means unfinished.
    std::int32_t Drive(CPortCheck& check) {
        for (int i = 0; i < 2000; ++i) {
            if (check.Run()) {
                return check.GetResult();
            }
            clock.Advance(50);
        }
        return -1;
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    RecordingEngine engine;
    CSetup setup;
    ScopedSetup installed;
};

TEST_F(IsdnPortCheckTest, TheControllerIsCheckedAndTheTestCallDialled) {
    CPortCheck check;
    check.Start(0, false);
    EXPECT_EQ(Drive(check), 0) << check.GetErrorText();

    check.Start(0, true);
    EXPECT_EQ(Drive(check), 0) << check.GetErrorText();
    EXPECT_EQ(check.GetPhase(), LinePortCheck::kLineCheckRunning);
    bool dialled = false;
    for (const std::string& record : capisim::Records()) {
        // A record counts only if it begins with the request: rfind from position 0 can match
        // nowhere else.
        dialled = dialled || record.rfind(">CONNECT_REQ", 0) == 0;
    }
    EXPECT_TRUE(dialled);

    capisim::SetFarEnd(capisim::FarEnd::Busy);
    check.Start(0, true);
    const std::int32_t busy = Drive(check);
    EXPECT_NE(busy, 0);
    EXPECT_NE(busy, -1);
}

TEST_F(IsdnPortCheckTest, AMissingControllerFailsWith6) {
    capisim::SetInstalled(false);
    CPortCheck check;
    check.Start(0, true);
    EXPECT_TRUE(check.Run());
    EXPECT_EQ(check.GetResult(), CPortCheck::kPortNotAvailable);
    // The simulator's state belongs to the process and not to the fixture, so the missing
    // controller is put back for what runs next.
    capisim::Reset();
}

} // namespace
