// The Par family on a machine without parallel ports (the usual case for a
// server), with a pty standing in for the printer device, and with a
// simulated register file standing in for ppdev.
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/parallel.h"
#include "comm/parallel_registers.h"
#include "comm/tambrel.h"
#include "comm/tests/support/port_test_setup.h"
#include "comm/tests/support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using simulator::PtyPair;
using tambrel::ParallelRegister;
using tambrel_test::TestSettings;
using tambrel_test::TestTick;

class ParallelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Base addresses and register devices stay known for the process:
        // each test starts from a freshly started module.
        tambrel::ParallelModuleEnd();
        tambrel::ParallelModuleStart();
        // Nothing exists at these paths until a test creates it, so by default an open of ports 1
        // to 4 fails with 0x0004.
        for (int port = 1; port <= 4; ++port) {
            const std::string n = std::to_string(port);
            settings.Set("Ports", "LPT" + n, settings.Folder() + "/lp" + n);
            settings.Set("Ports", "PARPORT" + n, settings.Folder() + "/parport" + n);
        }
    }
    void TearDown() override {
        tambrel::SetParallelRegisterDeviceFactory({});
        // Also runs after a failed ASSERT, so a port left open by an aborted test is closed;
        // closing a port that was never opened is allowed.
        for (int port = 1; port <= 4; ++port) {
            ParClose(port);
        }
    }

    TestTick tick;
    TestSettings settings;
};

TEST_F(ParallelTest, WithoutParallelPortsEveryCallFailsCleanly) {
    std::uint32_t flags = 0;
    // 0 and 5 lie just outside the range 1 to 4 and give 0x0001; a valid number without a usable
    // device gives 0x0004 instead.
    EXPECT_EQ(ParOpen(0, &flags), 0);
    EXPECT_EQ(flags, 0x0001u);
    EXPECT_EQ(ParOpen(5, &flags), 0);
    EXPECT_EQ(flags, 0x0001u);
    for (int port = 1; port <= 4; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(ParOpen(port, &flags), 0);
        EXPECT_EQ(flags, 0x0004u);
        EXPECT_EQ(ParSendChar(port, 'a'), 0);
        const std::uint8_t bytes[] = {1, 2, 3};
        EXPECT_EQ(ParSendBuffer(port, bytes, 3), 0);
        EXPECT_EQ(ParState(port), 0);
        EXPECT_EQ(ParControl(port, 0x0001 | 0x300), 0);
        EXPECT_EQ(ParDirectIn(port), 0);
        EXPECT_EQ(ParReadChar(port), 0);
        EXPECT_EQ(ParDirectState(port), 0);
        // These three return nothing: the test only shows that they come back on a port that is
        // not open.
        ParDirectOut(port, 0x55);
        ParDirectSetState(port, 0x04);
        ParSetDataDirection(port, 1);
        unsigned char info[4];
        EXPECT_EQ(ParGetHardwareInfo(port, info, 4), 0);
        ParClose(port);
    }
    // A plain file is no printer device.
    std::ofstream(settings.Folder() + "/lp1") << "x";
    EXPECT_EQ(ParOpen(1, &flags), 0);
    EXPECT_EQ(flags, 0x0004u);

    char text[64];
    // The result is the text's length without the terminator; a buffer of one byte has room for
    // the terminator alone and gives 0 and an empty string.
    EXPECT_EQ(ParGetInfo(text, sizeof text), 42);
    EXPECT_STREQ(text, "Tambrel-Parallel/Win32 V1.00 * 17-Nov-1998");
    EXPECT_EQ(ParGetInfo(text, 1), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ParGetVersion(), 256);
}

TEST_F(ParallelTest, TheDefaultDevicesAreTheSystemsPrinterPorts) {
    if (std::filesystem::exists("/dev/lp0")) {
        GTEST_SKIP() << "this machine has a parallel port";
    }
    // Has none of the LPT entries made in SetUp, so ParOpen must fall back on its default device.
    TestSettings empty;
    std::uint32_t flags = 0;
    EXPECT_EQ(ParOpen(1, &flags), 0);
    EXPECT_EQ(flags, 0x0004u);
}

TEST_F(ParallelTest, BufferedOutputToAStandInPrinter) {
    auto pty = PtyPair::Open();
    ASSERT_TRUE(pty) << pty.error();
    settings.Set("Ports", "LPT1", pty->SlavePath());
    // Starts non-zero so that the 0 below proves a successful open clears the flags.
    std::uint32_t flags = 0xFFFF;
    ASSERT_EQ(ParOpen(1, &flags), 1);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(ParOpen(1, &flags), 0);
    EXPECT_EQ(flags, 0x0002u);

    const std::string text = "hello\f";
    EXPECT_EQ(ParSendBuffer(1, reinterpret_cast<const std::uint8_t*>(text.data()),
                            static_cast<int>(text.size())),
              6);
    EXPECT_EQ(pty->Read(6, tambrel_test::kEventBound), text);
    EXPECT_EQ(ParState(1), 0);

    unsigned char info[4] = {};
    // The last two bytes are the base address, low byte first: 0x78, 0x03 is 0x378.
    EXPECT_EQ(ParGetHardwareInfo(1, info, 4), 1);
    EXPECT_EQ(std::vector<unsigned char>(info, info + 4),
              (std::vector<unsigned char>{4, 0, 0x78, 0x03}));
    EXPECT_EQ(ParGetHardwareInfo(1, info, 5), 0);

    // No register device (ppdev) for the port: direct access reads 0.
    EXPECT_EQ(ParDirectIn(1), 0);
    ParDirectOut(1, 0xAA);

    // A printer that takes nothing: the send gives up after its bound and
    // ParState reports the time-out once.
    TestTick::AutoAdvance(200);
    // Nobody reads the pty any more, so its buffer fills and a send finally fails. The limit only
    // ends the loop if that never happens; sent is then 1000000 and the check below fails.
    int sent = 0;
    while (ParSendChar(1, 'x') == 1 && ++sent < 1000000) {
    }
    TestTick::AutoAdvance(0);
    EXPECT_LT(sent, 1000000);
    EXPECT_EQ(ParState(1), 2);
    EXPECT_EQ(ParState(1), 0);
    ParClose(1);
    EXPECT_EQ(ParSendChar(1, 'x'), 0);
}

// Three registers as a PC parallel port has them.
struct RegisterFile {
    std::mutex mutex;
    // Indexed by the numeric value of ParallelRegister: 0 is data, 1 status and 2 control, as the
    // checks on the direct calls show.
    std::array<std::uint8_t, 3> value{};
    std::vector<std::pair<ParallelRegister, std::uint8_t>> writes;
    std::vector<int> opened;
};

class SimulatedRegisters final : public tambrel::ParallelRegisterDevice {
public:
    // Ownership is shared with the test, which can still inspect the values and writes whatever
    // the module does with the device.
    explicit SimulatedRegisters(std::shared_ptr<RegisterFile> file) : m_file(std::move(file)) {}
    bool Read(ParallelRegister which, std::uint8_t& value) override {
        std::lock_guard lock(m_file->mutex);
        value = m_file->value[static_cast<std::size_t>(which)];
        return true;
    }
    bool Write(ParallelRegister which, std::uint8_t value) override {
        std::lock_guard lock(m_file->mutex);
        m_file->value[static_cast<std::size_t>(which)] = value;
        m_file->writes.emplace_back(which, value);
        return true;
    }

private:
    std::shared_ptr<RegisterFile> m_file;
};

TEST_F(ParallelTest, DirectAccessNeedsTheBaseAddressOfAnOpenedPort) {
    auto file = std::make_shared<RegisterFile>();
    tambrel::SetParallelRegisterDeviceFactory([file](int port) {
        std::lock_guard lock(file->mutex);
        file->opened.push_back(port);
        return std::make_unique<SimulatedRegisters>(file);
    });
    // Keeps the ptys open to the end of the test; a pair left in the loop variable would close
    // after its own pass.
    std::vector<PtyPair> printers;
    for (int port = 1; port <= 3; ++port) {
        auto pty = PtyPair::Open();
        ASSERT_TRUE(pty) << pty.error();
        settings.Set("Ports", "LPT" + std::to_string(port), pty->SlavePath());
        printers.push_back(std::move(pty.value()));
    }
    // Read as hexadecimal without a prefix; it comes back below as 0xBC and 0x02, which make
    // 0x2BC.
    settings.Set("386Enh", "LPT2Base", "2BC");

    file->value = {0x5A, 0x78, 0x04};
    EXPECT_EQ(ParDirectIn(1), 0) << "not opened yet: the base address is unknown";

    std::uint32_t flags = 0;
    ASSERT_EQ(ParOpen(1, &flags), 1);
    ASSERT_EQ(ParOpen(2, &flags), 2);
    ASSERT_EQ(ParOpen(3, &flags), 3);
    unsigned char info[4] = {};
    ASSERT_EQ(ParGetHardwareInfo(2, info, 4), 1);
    EXPECT_EQ(info[2] | (info[3] << 8), 0x2BC);
    ASSERT_EQ(ParGetHardwareInfo(3, info, 4), 1);
    EXPECT_EQ(info[2] | (info[3] << 8), 0) << "LPT3 has no default base";
    EXPECT_EQ(ParDirectIn(3), 0);
    ParDirectOut(3, 1);

    EXPECT_EQ(ParDirectIn(1), 0x5A);
    EXPECT_EQ(ParReadChar(1), 0x5A);
    EXPECT_EQ(ParDirectState(1), 0x78);
    // Only bit 5 of the control register changes: 0x04 becomes 0x24 and then 0x04 again, with the
    // other bits kept.
    ParSetDataDirection(1, 1);
    EXPECT_EQ(file->value[2], 0x24);
    ParSetDataDirection(1, 0);
    EXPECT_EQ(file->value[2], 0x04);
    ParDirectOut(1, 0xC3);
    EXPECT_EQ(file->value[0], 0xC3);
    ParDirectSetState(1, 0x0B);
    EXPECT_EQ(file->value[2], 0x0B);

    ParClose(1);
    EXPECT_EQ(ParDirectIn(1), 0xC3) << "the base address stays known after the close";
    // One entry for all accesses to port 1, so the device is made once and kept over the close.
    // LPT2 was opened but never accessed directly, hence ParOpen alone makes no device.
    EXPECT_EQ(file->opened, (std::vector<int>{1})) << "LPT3 without base opened nothing";
    // Two direction changes, one data byte and one control value; the ParDirectOut to port 3 left
    // no trace.
    EXPECT_EQ(file->writes.size(), 4u);
}

} // namespace
