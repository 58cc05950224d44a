// The modem port check against the pty modem simulator on Tambrel's port 1:
// the modem answers its initialisation, the test dial reports the line's
// dial tone, and the port is closed again when the check ends.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include "comm/tambrel.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "server/lines/activity/line_port_check.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace line_test {
namespace {

class ModemPortCheckTest : public ::testing::Test {
protected:
    ModemPortCheckTest()
        : settings("TAMBREL_SYSTEM_INI", folder.Path("SYSTEM.INI")),
          modem([] { return platform::GetClockSource()->TickCount(); }) {
        std::ofstream(folder.Path("SYSTEM.INI")) << "[Ports]\nCOM1=" << modem.DevicePath() << "\n";
    }

    // Runs the check until it finishes, moving the test's clock a little
    // while the modem answers in real time; its result, or -1.
    std::int32_t Drive(ModemPortCheck& check) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (check.Run()) {
                return check.GetResult();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            clock.Advance(10);
        }
        return -1;
    }

    // Whether port 1 can be opened now (no check holds it).
    static bool PortIsFree() {
        SerParams params{};
        params.size = sizeof(SerParams);
        params.port = 1;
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
        std::uint32_t flags = 0;
        const int handle = SerOpen(&params, &flags);
        if (handle == 0) {
            return false;
        }
        SerClose(handle);
        return true;
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    TempFolder folder;
    ScopedEnvironmentVariable settings;
    simulator::PtyModemSimulator modem;
};

TEST_F(ModemPortCheckTest, AModemThatAnswersPassesAndThePortIsClosed) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    ModemPortCheck check(1, 9600, "");
    check.Start(0, false);
    EXPECT_FALSE(PortIsFree());
    EXPECT_EQ(Drive(check), 0) << check.GetErrorText();
    EXPECT_EQ(check.GetPhase(), LinePortCheck::kNoLineCheck);
    EXPECT_FALSE(modem.Commands().empty());
    EXPECT_TRUE(PortIsFree());
}

TEST_F(ModemPortCheckTest, TheLineCheckDialsTheTestNumberWithThePrefix) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    modem.SetDialOutcome(simulator::DialOutcome::NoDialtone);
    ModemPortCheck check(1, 9600, "0");
    check.Start(0, true);
    EXPECT_EQ(Drive(check), 9) << check.GetErrorText();
    EXPECT_EQ(check.GetPhase(), LinePortCheck::kLineCheckRunning);
    EXPECT_NE(modem.LastDialString().find("0W,0"), std::string::npos) << modem.LastDialString();
    EXPECT_TRUE(PortIsFree());
}

TEST_F(ModemPortCheckTest, APortThatCannotBeOpenedFailsWith6) {
    // Port 2 is nowhere in the port table.
    ModemPortCheck check(2, 9600, "");
    check.Start(0, false);
    EXPECT_TRUE(check.Run());
    EXPECT_EQ(check.GetResult(), 6);
    ModemPortCheck noSerialPort(-1, 9600, "");
    noSerialPort.Start(0, false);
    EXPECT_TRUE(noSerialPort.Run());
    EXPECT_EQ(noSerialPort.GetResult(), 6);
    ModemPortCheck noPort(0, 9600, "");
    noPort.Start(0, false);
    EXPECT_TRUE(noPort.Run());
    EXPECT_EQ(noPort.GetResult(), 0);
}

TEST_F(ModemPortCheckTest, AStopClosesThePort) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    {
        ModemPortCheck check(1, 9600, "");
        check.Start(0, false);
        check.Run();
        check.Stop();
        EXPECT_FALSE(check.Run());
    }
    EXPECT_TRUE(PortIsFree());
}

} // namespace
} // namespace line_test
