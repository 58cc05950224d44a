// UCP/EMI framing of `ucpTel` (on a pty) and `UcpProtTel` (on a socketpair
// data channel) against a simulated short-message centre. Tambrel's clock
// stands still unless a test moves it.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"
#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"
#include "server/lines/telegram/tests/telegram_line.h"

namespace {

using simulator::ManualTambrelClock;
using simulator::UcpMessage;
using simulator::UcpSmscSimulator;
using telegram_test::FamilyExports;
using telegram_test::TelegramLine;

class UcpFraming : public ::testing::TestWithParam<const FamilyExports*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.IsOpen());
        centre = std::make_unique<UcpSmscSimulator>(line.FarFd());
    }

    // Runs the automaton until the centre has `count` messages.
    bool UntilMessages(std::size_t count) {
        return line.RunUntil([&] { return centre->Messages().size() >= count; });
    }

    ManualTambrelClock clock;
    TelegramLine line{*GetParam()};
    std::unique_ptr<UcpSmscSimulator> centre;
};

TEST_P(UcpFraming, SendWritesTheFrameByteForByte) {
    ASSERT_TRUE(line.Send(7, "O/51/1234"));
    ASSERT_TRUE(UntilMessages(1));
    EXPECT_EQ(centre->Received(), "\x02"
                                  "07/00021/O/51/1234/C4\x03");
    EXPECT_TRUE(line.WaitForSendState(0));
    EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));

    // An empty body: the kind code alone reaches the far end.
    ASSERT_TRUE(line.Send(99, ""));
    ASSERT_TRUE(UntilMessages(2));
    const UcpMessage empty = centre->Messages()[1];
    EXPECT_EQ(empty.text, "99/00012//" + UcpSmscSimulator::Checksum("99/00012//"));
    EXPECT_TRUE(empty.lengthRight && empty.checksumRight);
}

// The example messages of the UCP/EMI document arrive with their number as
// the kind and their body as the telegram.
TEST_P(UcpFraming, DocumentExamplesArriveWithNumberAndBody) {
    const char* const examples[] = {
        "00/00070/O/01/01234567890/09876543210//3/53686F7274204D657373616765/D9",
        "02/00035/O/31/0234765439845/0139/A0",
        "00/00019/R/60/A//6D",
        "00/00022/R/60/N/01//04",
        "00/00041/O/01/0888444///2/716436383334/C5",
        ("39/00099/O/51/0657467/078769//1//7//1/0545765/0122/1/0808971800///////4/32/F5AA34DE////"
         "1/////////65"),
    };
    for (const char* example : examples) {
        SCOPED_TRACE(example);
        const UcpMessage expected = UcpSmscSimulator::Parse(example);
        ASSERT_TRUE(expected.lengthRight && expected.checksumRight);
        centre->SendRaw(UcpSmscSimulator::Framed(example));
        std::string body;
        std::int32_t kind = -1;
        ASSERT_TRUE(line.WaitForTelegram(&body, &kind));
        EXPECT_EQ(body, expected.body);
        EXPECT_EQ(kind, expected.number);
        EXPECT_EQ(line.ReceiveState(), 0);
    }
    EXPECT_TRUE(centre->Messages().empty());
}

// Frames that are cut or malformed are never delivered; each gets the
// negative answer under its number: the operation type of its body (a zero
// byte for each byte of it that never came) and error 02, or 01 for a
// checksum that does not match. The next good frame still arrives.
using UcpFaultyFrames = UcpFraming;

TEST_P(UcpFaultyFrames, EachGetsItsNegativeAnswer) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        std::string answer; // the body of the centre's next message
        int number;         // the answer's transaction number
    };
    std::string wrongChecksum = UcpSmscSimulator::Frame(5, "O/51/0612/A");
    wrongChecksum[wrongChecksum.size() - 2] =
        wrongChecksum[wrongChecksum.size() - 2] == '0' ? '1' : '0';
    std::string badHex = UcpSmscSimulator::Frame(6, "O/52/1");
    badHex[badHex.size() - 3] = 'G';
    const Case cases[] = {
        {"a letter in the length",
         "\x02"
         "15/000z1/O/51/1234/C4\x03",
         "R/51/N/02/", 15},
        {"a letter giving the length the frame has",
         "\x02"
         "17/0000A/O/51/1234/C4\x03",
         "R/51/N/02/", 17},
        {"cut after the number (ETX in place of /)",
         "\x02"
         "12\x03",
         "R/\0\0/N/02/"s, 12},
        {"a wrong checksum", wrongChecksum, "R/51/N/01/", 5},
        {"ETX inside the length",
         "\x02"
         "12/000\x03",
         "R/\0\0/N/02/"s, 12},
        {"ETX after the operation type's first byte",
         "\x02"
         "11/00030/O/5\x03",
         "R/5\0/N/02/"s, 11},
        {"ETX inside the body",
         "\x02"
         "13/00030/O/51/123\x03",
         "R/51/N/02/", 13},
        {"a length below 12",
         "\x02"
         "14/00011/O/53/0/A/7F\x03",
         "R/53/N/02/", 14},
        // The number read up to the letter: the frame ends there.
        {"a letter in the number",
         "\x02"
         "1x/00021/O/51/1234/C4\x03",
         "R/\0\0/N/02/"s, 1},
        {"a non-hexadecimal checksum", badHex, "R/52/N/02/", 6},
        {"no ETX after the checksum",
         "\x02"
         "16/00021/O/51/1234/C4X",
         "R/51/N/02/", 16},
    };
    std::size_t answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        centre->SendRaw(c.bytes);
        ASSERT_TRUE(UntilMessages(answers + 1));
        const UcpMessage answer = centre->Messages()[answers++];
        EXPECT_EQ(answer.body, c.answer);
        EXPECT_EQ(answer.number, c.number);
        EXPECT_TRUE(answer.lengthRight && answer.checksumRight);
        EXPECT_TRUE(line.WaitForSendState(0));
        EXPECT_TRUE(line.NoTelegramFor(30));
        centre->SendFrame(42, "R/51/A//0612:170101120000");
        std::string body;
        ASSERT_TRUE(line.WaitForTelegram(&body));
        EXPECT_EQ(body, "R/51/A//0612:170101120000");
        EXPECT_EQ(centre->Messages().size(), answers);
    }
}

// Stray bytes where a separator belongs are dropped without ending the
// frame; the checksum counts them as the sender did.
TEST_P(UcpFraming, StrayBytesAtSeparatorsAreDropped) {
    const std::string text = "08xx/00021z/O/51/1234/";
    centre->SendRaw(UcpSmscSimulator::Framed(text + UcpSmscSimulator::Checksum(text)));
    std::string body;
    std::int32_t kind = -1;
    ASSERT_TRUE(line.WaitForTelegram(&body, &kind));
    EXPECT_EQ(body, "O/51/1234");
    EXPECT_EQ(kind, 8);
}

TEST_P(UcpFraming, FrameNotCompleteInTwoSeconds) {
    centre->SendRaw("\x02"
                    "01/00021/O/5");
    ASSERT_TRUE(line.RunUntil([&] { return centre->AllSent(); }));
    EXPECT_TRUE(line.NoTelegramFor(30));
    EXPECT_EQ(line.ReceiveState(), 1);
    ManualTambrelClock::Advance(2100);
    EXPECT_TRUE(line.WaitForReceiveState(13));
    EXPECT_TRUE(centre->Messages().empty());
}

// The largest body is the buffer: one byte more ends the reception with
// receive state 10, unanswered.
TEST_P(UcpFraming, BodyOfTheBufferSizeAndOneMore) {
    const std::uint32_t size = line.Family().bufferSize;
    const std::string full = "O/51/" + std::string(size - 5, '7');
    centre->SendFrame(3, full);
    std::string body;
    ASSERT_TRUE(line.WaitForTelegram(&body));
    EXPECT_EQ(body, full);

    centre->SendFrame(4, full + "8");
    EXPECT_TRUE(line.WaitForReceiveState(10));
    EXPECT_TRUE(line.NoTelegramFor(50));
    EXPECT_TRUE(centre->Messages().empty());

    // Sending: the same limit.
    EXPECT_TRUE(line.Send(5, full));
    ASSERT_TRUE(UntilMessages(1));
    EXPECT_EQ(centre->Messages()[0].body, full);
    EXPECT_FALSE(line.Send(6, full + "8"));
}

// What no frame can carry is refused at once and nothing is written.
TEST_P(UcpFraming, UnframeableTelegramsAreRefused) {
    EXPECT_FALSE(line.Send(1, "O/51/\x02"));
    EXPECT_FALSE(line.Send(1, "O/51/1\x03"));
    EXPECT_FALSE(line.Send(100, "O/51/1"));
    EXPECT_FALSE(line.Send(-1, "O/51/1"));
    EXPECT_TRUE(line.NoTelegramFor(30));
    EXPECT_EQ(centre->Received(), "");
    EXPECT_EQ(line.SendState(), 0);
}

// A telegram waiting for the caller holds the automaton: the next frame is
// not taken in, so a further Send waits, and gives up after its bound.
TEST_P(UcpFraming, SendGivesUpWhileTheCallerHoldsATelegram) {
    centre->SendFrame(1, "R/51/A//");
    ASSERT_TRUE(line.RunUntil([&] { return line.Family().receiveReady(line.Handle()) != 0; }));
    centre->SendFrame(2, "R/51/A//");
    ASSERT_TRUE(line.RunUntil([&] { return line.ReceiveState() == 1; }));
    ASSERT_TRUE(line.RunUntil([&] { return centre->AllSent(); }));
    (void)line.NoTelegramFor(50);
    ASSERT_TRUE(line.Send(3, "O/51/1"));
    ManualTambrelClock::AutoAdvance(1000);
    EXPECT_FALSE(line.Send(4, "O/51/2"));
    ManualTambrelClock::AutoAdvance(0);
    EXPECT_TRUE(centre->Messages().empty());

    std::string body;
    ASSERT_TRUE(line.WaitForTelegram(&body));
    ASSERT_TRUE(UntilMessages(1));
    EXPECT_EQ(centre->Messages()[0].body, "O/51/1");
}

// With an acknowledging centre, a message and its answer round trip.
TEST_P(UcpFraming, OperationAndItsAnswer) {
    centre.reset();
    centre = std::make_unique<UcpSmscSimulator>(line.FarFd(), true);
    ASSERT_TRUE(line.Send(17, "O/51/0612/A//0041"));
    std::string body;
    std::int32_t kind = -1;
    ASSERT_TRUE(line.WaitForTelegram(&body, &kind));
    EXPECT_EQ(body, "R/51/A//");
    EXPECT_EQ(kind, 17);
}

INSTANTIATE_TEST_SUITE_P(Families, UcpFraming,
                         ::testing::Values(&telegram_test::kUcpTel, &telegram_test::kUcpProtTel),
                         [](const auto& info) { return std::string(info.param->prefix); });
INSTANTIATE_TEST_SUITE_P(, UcpFaultyFrames,
                         ::testing::Values(&telegram_test::kUcpTel, &telegram_test::kUcpProtTel),
                         [](const auto& info) { return std::string(info.param->prefix); });

} // namespace
