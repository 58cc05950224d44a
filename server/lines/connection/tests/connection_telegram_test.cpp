// The connection telegram modules over an ISDN data call: the simulated
// controller carries the B channel to the TAP terminal and the UCP centre
// of the telegram modules' tests, and they see the same bytes as over a
// serial line.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"
#include "server/lines/connection/tests/support/connection_test_support.h"
#include "server/lines/telegram/telegram.h"
#include "server/lines/telegram/tests/support/ft12_peer_simulator.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"

namespace {

using simulator::Ft12PeerSimulator;
using simulator::StreamSimulator;
using simulator::TapTerminalSimulator;
using simulator::UcpSmscSimulator;

// Joins two simulators by a socket pair: the simulated controller gets one end as the far side of
// the B channel, the test's terminal or centre the other. Each test then drives a telegram module
// on the call that SetUp has connected.
class TelegramOverIsdn : public conntest::ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_controllerSide.Reset(fds[0]);
        m_farSide.Reset(fds[1]);
        // Only the descriptor number is handed over and m_controllerSide stays its owner. It is
        // set before CallUp, so the peer is in place when the channel comes up.
        capisim::SetB3Peer(m_controllerSide.Get());
        CallUp(kServiceData);
    }
    // Runs before the fixture's members are destroyed, so the simulator drops the number before
    // the descriptor closes.
    void TearDown() override { capisim::SetB3Peer(-1); }

    // The cast to the base comes before the change to void*, because a base part may lie at
    // another address than m_conn and void* can no longer be adjusted.
    void* Channel() { return static_cast<telegram::ConnectionDataChannel*>(&m_conn); }

    platform::UniqueFd m_controllerSide;
    platform::UniqueFd m_farSide;
};

TEST_F(TelegramOverIsdn, TapProtTelPagesATerminal) {
    TapTerminalSimulator terminal(m_farSide.Get());
    const int handle = TapProtTelOpen(Channel(), 0);
    ASSERT_NE(handle, 0);
    const auto sendState = [&](int state) {
        return StreamSimulator::WaitUntil([&] { return TapProtTelSendState(handle) == state; });
    };
    ASSERT_TRUE(TapProtTelSend(handle, 1, "", 0));
    ASSERT_TRUE(sendState(0)) << TapProtTelSendState(handle);
    const std::string block = "5551234\rHELLO\r";
    ASSERT_TRUE(TapProtTelSend(handle, 0, block.data(), static_cast<std::uint32_t>(block.size())));
    ASSERT_TRUE(sendState(0)) << TapProtTelSendState(handle);
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return TapProtTelReceiveReady(handle) != 0; }));
    char text[1025] = {};
    std::int32_t kind = -1;
    const std::uint32_t length = TapProtTelReceive(handle, text, &kind, sizeof text);
    EXPECT_EQ(std::string(text, length), "211 Page accepted\r");
    EXPECT_EQ(kind, 0);
    // The whole stream is compared, so a stray or repeated byte before or after the block fails
    // the test as well.
    EXPECT_EQ(terminal.Received(), "\r\x1bPG1\r" + TapTerminalSimulator::Block(block));
    EXPECT_EQ(terminal.Blocks(), (std::vector<std::string>{block}));
    TapProtTelClose(handle);
}

TEST_F(TelegramOverIsdn, UcpProtTelTalksToACentre) {
    UcpSmscSimulator centre(m_farSide.Get(), true);
    const int handle = UcpProtTelOpen(Channel(), 0);
    ASSERT_NE(handle, 0);
    ASSERT_TRUE(UcpProtTelSend(handle, 7, "O/51/1234", 9));
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] {
        (void)UcpProtTelSendState(handle);
        return !centre.Messages().empty();
    }));
    // The transaction number 7 goes out as "07". 00021 counts the characters between STX and ETX,
    // and C4 is the low byte of the sum (964) of those before the check digits. The literal is
    // split because "\x02" would otherwise take the following digits into its escape.
    EXPECT_EQ(centre.Received(), "\x02"
                                 "07/00021/O/51/1234/C4\x03");
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return UcpProtTelReceiveReady(handle) != 0; }));
    char text[32001] = {};
    std::int32_t kind = -1;
    const std::uint32_t length = UcpProtTelReceive(handle, text, &kind, sizeof text);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(std::string(text, length).rfind("R/51/A", 0), 0u) << std::string(text, length);
    UcpProtTelClose(handle);
}

// The same FT 1.2 bytes as over a socket: a fixed frame out, a variable frame
// in, delivered as its user bytes.
TEST_F(TelegramOverIsdn, Iec870ProtTelExchangesFrames) {
    Ft12PeerSimulator peer(m_farSide.Get());
    const int handle = IEC870ProtTelOpen(Channel(), 0);
    ASSERT_NE(handle, 0);
    const std::string fixed("\x53\x01", 2);
    ASSERT_TRUE(IEC870ProtTelSend(handle, 9, fixed.data(), 2));
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] {
        (void)IEC870ProtTelSendState(handle);
        return peer.Frames().size() == 1;
    }));
    // The check byte 0x54 is the sum of the two user bytes, 0x53 + 0x01.
    EXPECT_EQ(peer.Received(), std::string("\x10\x53\x01\x54\x16", 5));
    // The explicit length keeps the 0x00 inside the text, where a plain literal would end after
    // three bytes.
    const std::string user("\x08\x01\x46\x00\xFF", 5);
    peer.SendFrame(user);
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return IEC870ProtTelReceiveReady(handle) != 0; }));
    char text[256] = {};
    std::int32_t kind = -1;
    const std::uint32_t length = IEC870ProtTelReceive(handle, text, &kind, sizeof text);
    EXPECT_EQ(std::string(text, length), user);
    EXPECT_EQ(kind, 0);
    IEC870ProtTelClose(handle);
}

} // namespace
