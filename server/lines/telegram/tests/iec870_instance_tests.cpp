// FT 1.2 frames of `IEC870ProtTel` on a socketpair data channel against a
// simulated FT 1.2 peer. Tambrel's clock stands still unless a test moves
// it.
#include <gtest/gtest.h>
#include <string>

#include "server/lines/telegram/tests/support/ft12_peer_simulator.h"
#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"
#include "server/lines/telegram/tests/telegram_line.h"

namespace {

using simulator::Ft12PeerSimulator;
using simulator::ManualTambrelClock;
using telegram_test::TelegramLine;

// Past the 1000 ms byte time-out (Tambrel adds up to 110 ms).
constexpr std::uint32_t kPastByteTime = 1200;

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

class Ft12Link : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(line.IsOpen()); }

    bool UntilReceived(std::size_t count) {
        return line.RunUntil([&] { return peer.Received().size() >= count; });
    }

    ManualTambrelClock clock;
    TelegramLine line{telegram_test::kIec870ProtTel};
    Ft12PeerSimulator peer{line.FarFd()};
};

TEST_F(Ft12Link, TelegramsGoOutAsFixedOrVariableFrames) {
    ASSERT_TRUE(line.Send(9, Bytes({0x53, 0x01})));
    ASSERT_TRUE(UntilReceived(5));
    EXPECT_EQ(peer.Received(), Bytes({0x10, 0x53, 0x01, 0x54, 0x16}));
    EXPECT_EQ(line.SendState(), 0);

    ASSERT_TRUE(line.Send(0, Bytes({0x73, 0x01, 0x05})));
    ASSERT_TRUE(UntilReceived(14));
    EXPECT_EQ(peer.Received().substr(5),
              Bytes({0x68, 0x03, 0x03, 0x68, 0x73, 0x01, 0x05, 0x79, 0x16}));
    EXPECT_EQ(line.SendState(), 0);

    // The longest telegram L can carry.
    const std::string longest(255, '\xA5');
    ASSERT_TRUE(line.Send(0, longest));
    ASSERT_TRUE(line.RunUntil([&] { return peer.Frames().size() == 3; }));
    const simulator::Ft12Frame frame = peer.Frames()[2];
    EXPECT_EQ(frame.user, longest);
    EXPECT_TRUE(frame.variable && frame.checksumRight && frame.endRight);
    EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));
}

// A telegram that no frame carries is not sent: send state 10.
TEST_F(Ft12Link, TelegramsOutsideTwoTo255BytesAreRefused) {
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{256}, std::size_t{1024}}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(line.Send(0, std::string(length, 'x')));
        ASSERT_TRUE(line.WaitForSendState(10));
        EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));
        // A good one afterwards goes out and clears the state.
        ASSERT_TRUE(line.Send(0, "ok"));
        ASSERT_TRUE(line.WaitForSendState(0));
    }
    ASSERT_TRUE(line.RunUntil([&] { return peer.Frames().size() == 4; }));
    for (const simulator::Ft12Frame& frame : peer.Frames()) {
        EXPECT_EQ(frame.user, "ok");
    }
    EXPECT_TRUE(peer.Stray().empty());
}

TEST_F(Ft12Link, FramesAreDeliveredAsTheirUserBytes) {
    std::string telegram;
    std::int32_t kind = -1;
    peer.SendRaw("\xE5");
    peer.SendFrame(Bytes({0x0B, 0x01}));
    ASSERT_TRUE(line.WaitForTelegram(&telegram, &kind));
    EXPECT_EQ(telegram, Bytes({0x0B, 0x01}));
    EXPECT_EQ(kind, 0);

    peer.SendFrame(Bytes({0x08, 0x01, 0x46, 0x00, 0xFF}));
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, Bytes({0x08, 0x01, 0x46, 0x00, 0xFF}));

    // L = 0: the checksum (0) and the end byte follow at once.
    peer.SendRaw(Bytes({0x68, 0x00, 0x00, 0x68, 0x00, 0x16}));
    std::uint32_t length = 99;
    ASSERT_TRUE(line.RunUntil(
        [&] { return line.Family().receiveReadyLength(line.Handle(), &length) != 0; }));
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, "");
    EXPECT_EQ(line.ReceiveState(), 0);
}

// Frames that are wrong anywhere are discarded without answer; the next
// good frame still arrives.
TEST_F(Ft12Link, BadFramesAreDiscarded) {
    struct Case {
        const char* what;
        std::string bytes;
        bool waitOut; // discarded only once the byte time-out has passed
    };
    const Case cases[] = {
        {"a wrong checksum", Bytes({0x10, 0x53, 0x01, 0x55, 0x16}), false},
        {"a wrong end byte", Bytes({0x10, 0x53, 0x01, 0x54, 0x17}), false},
        {"a wrong variable checksum", Bytes({0x68, 0x03, 0x03, 0x68, 1, 2, 3, 7, 0x16}), false},
        {"a repeated length that differs", Bytes({0x68, 0x03, 0x04, 0x68, 1, 2, 3, 6, 0x16}), true},
        {"a second start byte that differs", Bytes({0x68, 0x03, 0x03, 0x69, 1, 2, 3, 6, 0x16}),
         true},
        {"a gap over 1000 ms", Bytes({0x68, 0x03, 0x03, 0x68, 1}), true},
        {"no end byte in time", Bytes({0x10, 0x53, 0x01, 0x54}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.SendRaw(c.bytes);
        ASSERT_TRUE(line.NoTelegramFor(50));
        // A byte that does not fit stays for the idle state, which may
        // begin another frame with it: every start waits its time.
        for (int i = 0; c.waitOut && i < 4; ++i) {
            ManualTambrelClock::Advance(kPastByteTime);
            ASSERT_TRUE(line.NoTelegramFor(30));
        }
        peer.SendFrame(Bytes({0x5B, 0x02}));
        std::string telegram;
        ASSERT_TRUE(line.WaitForTelegram(&telegram));
        EXPECT_EQ(telegram, Bytes({0x5B, 0x02}));
    }
    EXPECT_TRUE(peer.Received().empty());
}

// A frame waits for the caller to take the previous one; what comes
// meanwhile is dropped, and nothing is sent until then.
TEST_F(Ft12Link, InputWhileTheCallerHoldsATelegramIsDropped) {
    const auto runAWhile = [&] {
        ASSERT_TRUE(line.RunUntil([&] { return peer.AllSent(); }));
        for (int i = 0; i < 20; ++i) {
            (void)line.SendState();
        }
    };
    peer.SendRaw(Ft12PeerSimulator::FixedFrame(0x0B, 0x01) +
                 Ft12PeerSimulator::FixedFrame(0x0B, 0x02));
    runAWhile();
    ASSERT_TRUE(line.Send(0, "ab"));
    peer.SendFrame(Bytes({0x0B, 0x03}));
    runAWhile();
    EXPECT_TRUE(peer.Received().empty());
    std::string telegram;
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, Bytes({0x0B, 0x01}));
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, Bytes({0x0B, 0x02}));
    EXPECT_TRUE(line.NoTelegramFor(50));
    ASSERT_TRUE(UntilReceived(5));
    EXPECT_EQ(peer.Frames().size(), 1u);
}

} // namespace
