// The VEZO host link of `VezoTel` on a pty against a simulated VEZO system.
// Tambrel's clock stands still unless a test moves it, so every time-out
// passes exactly where the test says.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"
#include "server/lines/telegram/tests/support/vezo_host_simulator.h"
#include "server/lines/telegram/tests/telegram_line.h"

namespace {

using simulator::ManualTambrelClock;
using simulator::VezoAnswer;
using simulator::VezoBlock;
using simulator::VezoHostSimulator;
using telegram_test::TelegramLine;

constexpr char kStx = '\x02';
constexpr char kDle = '\x10';
constexpr char kNak = '\x15';

// Past the 2000 ms answer time (Tambrel adds up to 110 ms), and past the
// 250 ms character delay.
constexpr std::uint32_t kPastAnswerTime = 2200;
constexpr std::uint32_t kPastCharacterDelay = 400;

class VezoLink : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(line.IsOpen()); }

    bool UntilReceived(std::size_t count) {
        return line.RunUntil([&] { return host.Received().size() >= count; });
    }
    bool UntilStx(int count) {
        return line.RunUntil([&] { return host.StxCount() >= count; });
    }
    // The host's STX, answered by the module's DLE.
    // The host's own block, delivered and acknowledged.
    void BlockFromHost(const std::string& data) {
        const std::size_t answers = host.OwnBlockAnswers().size();
        host.SendBlock(data);
        std::string telegram;
        ASSERT_TRUE(line.WaitForTelegram(&telegram));
        EXPECT_EQ(telegram, data);
        ASSERT_TRUE(line.RunUntil([&] { return host.OwnBlockAnswers().size() > answers; }));
        EXPECT_TRUE(host.OwnBlockAnswers().back());
    }
    void OpenBlockFromHost() {
        const std::size_t before = host.Received().size();
        host.SendRaw(std::string(1, kStx));
        ASSERT_TRUE(UntilReceived(before + 1));
        EXPECT_EQ(host.Received().back(), kDle);
    }

    ManualTambrelClock clock;
    TelegramLine line{telegram_test::kVezoTel};
    VezoHostSimulator host{line.FarFd()};
};

TEST_F(VezoLink, TelegramWithDleGoesOutDoubledAndCountedOnce) {
    const std::string telegram{"A\x10"
                               "B"};
    ASSERT_TRUE(line.Send(7, telegram));
    ASSERT_TRUE(line.WaitForSendState(0));
    ASSERT_EQ(host.Blocks().size(), 1u);
    const VezoBlock block = host.Blocks()[0];
    EXPECT_EQ(block.data, telegram);
    EXPECT_TRUE(block.checkRight);
    EXPECT_TRUE(block.doublingRight);
    // Byte for byte: STX, then after the host's DLE the data with DLE
    // twice, DLE ETX and the check over A, one DLE, B, DLE and ETX.
    const char check = static_cast<char>('A' ^ 0x10 ^ 'B' ^ 0x10 ^ 0x03);
    EXPECT_EQ(host.Received(), std::string("\x02"
                                           "A\x10\x10"
                                           "B\x10\x03") +
                                   check);
    EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));
}

TEST_F(VezoLink, ReceivedBlocksUndoDoublingAndDropDleWithAnotherByte) {
    BlockFromHost("X\x10Y");
    std::string telegram;

    // DLE Q is no pair: both bytes are lost, the block goes on, and the
    // check covers only what was kept.
    OpenBlockFromHost();
    host.SendRaw(std::string("AB\x10QCD\x10\x03") +
                 static_cast<char>(VezoHostSimulator::BlockCheck("ABCD")));
    std::int32_t kind = -1;
    ASSERT_TRUE(line.WaitForTelegram(&telegram, &kind));
    EXPECT_EQ(telegram, "ABCD");
    EXPECT_EQ(kind, 0);
    ASSERT_TRUE(UntilReceived(3));
    EXPECT_EQ(host.Received().back(), kDle);
    EXPECT_EQ(line.ReceiveState(), 0);
}

// Blocks the module refuses with NAK and never delivers; the next good
// block still arrives.
TEST_F(VezoLink, BadBlocksAreRefusedWithNak) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t advance; // moved on after the bytes, 0: not at all
    };
    const Case cases[] = {
        {"a wrong check",
         std::string("AB\x10\x03") + static_cast<char>(VezoHostSimulator::BlockCheck("AB") ^ 1), 0},
        {"longer than 1024 bytes", VezoHostSimulator::Framed(std::string(1025, 'z')), 0},
        {"no first byte within 2000 ms", "", kPastAnswerTime},
        {"a gap over 250 ms", "AB", kPastCharacterDelay},
        {"no check after DLE ETX", "AB\x10\x03", kPastCharacterDelay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenBlockFromHost();
        const std::size_t before = host.Received().size();
        host.SendRaw(c.bytes);
        if (c.advance != 0) {
            ASSERT_TRUE(line.NoTelegramFor(50));
            ManualTambrelClock::Advance(c.advance);
        }
        ASSERT_TRUE(UntilReceived(before + 1));
        EXPECT_EQ(host.Received().substr(before), std::string(1, kNak));
        EXPECT_TRUE(line.NoTelegramFor(30));

        BlockFromHost("next");
    }
}

// Characters within the delay keep the block alive.
TEST_F(VezoLink, BytesWithinTheCharacterDelayAreAccepted) {
    OpenBlockFromHost();
    ManualTambrelClock::Advance(1800);
    host.SendRaw("AB");
    ASSERT_TRUE(line.NoTelegramFor(50));
    ManualTambrelClock::Advance(200);
    host.SendRaw(std::string("C\x10\x03") +
                 static_cast<char>(VezoHostSimulator::BlockCheck("ABC")));
    std::string telegram;
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, "ABC");
}

// NAK or silence to the STX or to the block: four attempts, send state 11
// between them and 12 at the end.
TEST_F(VezoLink, FourFailedAttemptsEndWithSendState12) {
    struct Case {
        const char* what;
        bool atStx;        // the failure meets the STX (else the block)
        VezoAnswer answer; // Refuse or Silence
    };
    const Case cases[] = {
        {"NAK to the STX", true, VezoAnswer::Refuse},
        {"silence to the STX", true, VezoAnswer::Silence},
        {"NAK to the block", false, VezoAnswer::Refuse},
        {"silence to the block", false, VezoAnswer::Silence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int stxBefore = host.StxCount();
        const std::size_t blocksBefore = host.Blocks().size();
        for (int i = 0; i < 4; ++i) {
            (c.atStx ? host.QueueStxAnswer(c.answer) : host.QueueBlockAnswer(c.answer));
        }
        ASSERT_TRUE(line.Send(0, "telegram"));
        for (int attempt = 1; attempt <= 4; ++attempt) {
            SCOPED_TRACE(attempt);
            if (c.atStx) {
                ASSERT_TRUE(UntilStx(stxBefore + attempt));
            } else {
                ASSERT_TRUE(
                    line.RunUntil([&] { return host.Blocks().size() >= blocksBefore + attempt; }));
            }
            // Only a failed block sets 11; an unanswered STX leaves 1. (A
            // NAK to the block may already have started the next attempt.)
            if (c.atStx || c.answer == VezoAnswer::Silence) {
                EXPECT_EQ(line.SendState(), attempt == 1 || c.atStx ? 1 : 11);
            }
            // A NAK to the STX is no answer: the module waits its time.
            if (c.answer == VezoAnswer::Silence || c.atStx) {
                ASSERT_TRUE(line.NoTelegramFor(20));
                ManualTambrelClock::Advance(kPastAnswerTime);
            }
        }
        ASSERT_TRUE(line.WaitForSendState(12));
        EXPECT_EQ(host.StxCount(), stxBefore + 4);
        EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));
    }
}

// Both send STX at once: the module answers DLE, takes the host's block,
// then sends its own; the attempt the conflict met is not counted, so
// three failures after it still leave a fourth attempt.
TEST_F(VezoLink, ConflictTakesThePartnersBlockThenSendsItsOwn) {
    host.SetConflictBlock("host first");
    host.QueueStxAnswer(VezoAnswer::Conflict);
    for (int i = 0; i < 3; ++i) {
        host.QueueStxAnswer(VezoAnswer::Silence);
    }
    ASSERT_TRUE(line.Send(0, "module second"));
    std::string telegram;
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, "host first");
    ASSERT_TRUE(line.RunUntil([&] { return host.OwnBlockAnswers().size() == 1; }));
    EXPECT_TRUE(host.OwnBlockAnswers()[0]);
    for (int attempt = 2; attempt <= 4; ++attempt) {
        ASSERT_TRUE(UntilStx(attempt));
        ASSERT_TRUE(line.NoTelegramFor(20));
        ManualTambrelClock::Advance(kPastAnswerTime);
    }
    ASSERT_TRUE(line.WaitForSendState(0));
    EXPECT_EQ(host.StxCount(), 5);
    ASSERT_EQ(host.Blocks().size(), 1u);
    EXPECT_EQ(host.Blocks()[0].data, "module second");
    EXPECT_TRUE(host.Blocks()[0].checkRight);
}

// A block waits for the caller to take the previous one; meanwhile its
// own telegram is not sent.
TEST_F(VezoLink, SecondBlockWaitsForTheCallerToTakeTheFirst) {
    host.SendBlock("one");
    ASSERT_TRUE(line.RunUntil([&] { return host.OwnBlockAnswers().size() == 1; }));
    host.SendBlock("two");
    ASSERT_TRUE(line.RunUntil([&] { return host.OwnBlockAnswers().size() == 2; }));
    ASSERT_TRUE(line.Family().receiveReady(line.Handle()));
    const int stx = host.StxCount();
    ASSERT_TRUE(line.Send(0, "held"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(line.SendState(), 0);
    }
    EXPECT_EQ(host.StxCount(), stx);
    std::string telegram;
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, "one");
    ASSERT_TRUE(line.WaitForTelegram(&telegram));
    EXPECT_EQ(telegram, "two");
    ASSERT_TRUE(line.RunUntil([&] { return host.Blocks().size() == 1; }));
    EXPECT_EQ(host.Blocks().back().data, "held");
    EXPECT_TRUE(line.WaitForSendState(0));
}

} // namespace
