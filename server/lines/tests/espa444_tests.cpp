// `CESPA444` on a pty against a simulated ESPA 4.4.4 paging system.
// Tambrel's clock stands still unless a test moves it.
#include <gtest/gtest.h>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "server/lines/espa444.h"
#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"
#include "server/lines/telegram/tests/support/pty_serial_port.h"
#include "server/lines/tests/support/espa_paging_system_simulator.h"

namespace {

using simulator::EspaAnswer;
using simulator::EspaPagingSystemSimulator;
using simulator::EspaRecord;
using simulator::ManualTambrelClock;
using simulator::StreamSimulator;

constexpr char kEot = '\x04';
constexpr char kAck = '\x06';

// Past the selection's 1000 ms and the record's 10000 ms (Tambrel adds up
// to 110 ms).
constexpr std::uint32_t kPastSelection = 1200;
constexpr std::uint32_t kPastRecord = 10200;

class Espa444 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.IsReady());
        ASSERT_TRUE(espa.Open());
    }
    void TearDown() override { espa.Close(); }

    // Steps the automaton until `condition` holds (a few seconds at most).
    bool StepUntil(const std::function<bool()>& condition) {
        return StreamSimulator::WaitUntil([&] {
            (void)espa.Run();
            return condition();
        });
    }
    bool Finished() {
        return StepUntil([&] { return !espa.CanRun(); });
    }
    // Steps the automaton for a while of real time, so that every answer
    // on its way has arrived and been taken.
    void Settle() {
        (void)StreamSimulator::WaitUntil(
            [&] {
                (void)espa.Run();
                return false;
            },
            std::chrono::milliseconds(40));
    }

    ManualTambrelClock clock;
    simulator::PtySerialPort pty{1};
    CESPA444 espa{1, 9600, 8, 0, 1};
    EspaPagingSystemSimulator system{pty.MasterFd()};
};

TEST_F(Espa444, CallRecordByteForByte) {
    espa.Send("12", "A");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(espa.GetResult(), espa_result::kAccepted);
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return system.EotCount() == 2; }));
    const std::string expected = std::string("\x04"
                                             "1\x05"
                                             "2\x05") +
                                 "\x01"
                                 "1\x02"
                                 "1\x1F"
                                 "12\x1E"
                                 "2\x1F"
                                 "A\x03\x6F" +
                                 kEot;
    EXPECT_EQ(system.Received(), expected);
    ASSERT_EQ(system.Records().size(), 1u);
    EXPECT_TRUE(system.Records()[0].bccRight);
}

// The answers to the selection and the record, and how often each was
// repeated before the call ended.
TEST_F(Espa444, AnswersToSelectionAndRecord) {
    struct Case {
        const char* what;
        std::vector<EspaAnswer> selection;
        std::vector<EspaAnswer> record;
        std::uint32_t advance; // moved on while nothing answers
        std::int32_t result;
        int selections;
        std::size_t records;
    };
    using A = EspaAnswer;
    const Case cases[] = {
        {"ACK and ACK", {}, {}, 0, espa_result::kAccepted, 1, 1},
        {"silence to every selection",
         {A::Silence, A::Silence, A::Silence, A::Silence},
         {},
         kPastSelection,
         espa_result::kNoAnswer,
         4,
         0},
        {"silence once, then ACK", {A::Silence}, {}, kPastSelection, espa_result::kAccepted, 2, 1},
        // A NAK uses an attempt and its time-out another.
        {"NAK to every selection",
         {A::Nak, A::Nak},
         {},
         kPastSelection,
         espa_result::kNoAnswer,
         2,
         0},
        {"NAK to every record",
         {},
         {A::Nak, A::Nak, A::Nak, A::Nak},
         0,
         espa_result::kRefused,
         1,
         4},
        {"silence to every record",
         {},
         {A::Silence, A::Silence, A::Silence, A::Silence},
         kPastRecord,
         espa_result::kRefused,
         1,
         4},
        {"NAK twice to the record, then ACK",
         {},
         {A::Nak, A::Nak},
         0,
         espa_result::kAccepted,
         1,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int selectionsBefore = system.Selections();
        const std::size_t recordsBefore = system.Records().size();
        const int eotsBefore = system.EotCount();
        for (const EspaAnswer a : c.selection) {
            system.QueueSelectionAnswer(a);
        }
        for (const EspaAnswer a : c.record) {
            system.QueueRecordAnswer(a);
        }
        espa.Send("4711", "Alarm Halle 3");
        // After each selection or record that got no answer, the clock
        // moves past its answer time.
        std::size_t handled = 0;
        ASSERT_TRUE(StepUntil([&] {
            const std::size_t seen = static_cast<std::size_t>(system.Selections()) +
                                     system.Records().size() - selectionsBefore - recordsBefore;
            if (c.advance != 0 && seen > handled) {
                handled = seen;
                Settle();
                if (espa.CanRun()) {
                    ManualTambrelClock::Advance(c.advance);
                }
            }
            return !espa.CanRun();
        }));
        EXPECT_EQ(espa.GetResult(), c.result);
        EXPECT_EQ(system.Selections() - selectionsBefore, c.selections);
        EXPECT_EQ(system.Records().size() - recordsBefore, c.records);
        // Every end writes EOT (the selection begins with one too).
        ASSERT_TRUE(StreamSimulator::WaitUntil(
            [&] { return system.EotCount() - eotsBefore >= c.selections + 1; }));
        EXPECT_EQ(system.Received().back(), kEot);
    }
}

// "1" ENQ: the system sends first. Its record is acknowledged at ETX; its
// EOT costs an attempt and the call is selected again.
TEST_F(Espa444, PagingSystemSendingFirst) {
    system.QueueSelectionAnswer(EspaAnswer::SendFirst);
    espa.Send("12", "A");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(espa.GetResult(), espa_result::kAccepted);
    EXPECT_EQ(system.AnswersToOwnTransfer(), std::string(2, kAck));
    EXPECT_EQ(system.Selections(), 2);
    ASSERT_EQ(system.Records().size(), 1u);
    EXPECT_EQ(system.Records()[0].address, "12");
}

// The text goes out in the German 7-bit set and is cut to 160 characters;
// control characters of the address and the text never reach the record.
TEST_F(Espa444, TextIsConvertedCutAndCleaned) {
    espa.Send("12", "Grüße " + std::string(200, 'x'));
    ASSERT_TRUE(Finished());
    ASSERT_EQ(system.Records().size(), 1u);
    const std::string expected = "Gr}~e " + std::string(154, 'x');
    EXPECT_EQ(system.Records()[0].text, expected);
    EXPECT_EQ(system.Records()[0].text.size(), 160u);

    espa.Send("1\x02\x1E"
              "2\x03",
              "A\x01\x03\x1E\x1F\x04\x05\x06\x15"
              "B\r\n" +
                  std::string(170, 'y'));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(espa.GetResult(), espa_result::kAccepted);
    ASSERT_EQ(system.Records().size(), 2u);
    const EspaRecord record = system.Records()[1];
    EXPECT_TRUE(record.wellFormed && record.bccRight);
    EXPECT_EQ(record.address, "12");
    EXPECT_EQ(record.text, "AB" + std::string(158, 'y'));
}

// Bytes the system sends in odd places never move the receive index out
// of its buffer.
TEST_F(Espa444, NoiseBeforeTheAnswerIsHarmless) {
    system.QueueSelectionAnswer(EspaAnswer::Silence);
    espa.Send("12", "A");
    ASSERT_TRUE(StepUntil([&] { return system.Selections() == 1; }));
    system.SendRaw(std::string(600, '1') + std::string(600, 'z') + "\x06");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(espa.GetResult(), espa_result::kAccepted);
}

TEST_F(Espa444, AbortEndsTheCallWithEot) {
    system.QueueSelectionAnswer(EspaAnswer::Silence);
    espa.Send("12", "A");
    ASSERT_TRUE(StepUntil([&] { return system.Selections() == 1; }));
    espa.Abort();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(espa.GetResult(), espa_result::kAborted);
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return system.EotCount() == 2; }));
}

// Open and Close are counted: the port closes with the last Close.
TEST_F(Espa444, OpenAndCloseAreCounted) {
    SerParams params;
    InitSerParams(params);
    std::uint32_t flags = 0;
    ASSERT_TRUE(espa.Open());
    espa.Close();
    EXPECT_EQ(SerOpen(&params, &flags), 0);
    EXPECT_NE(flags & TAMBREL_FLAG_ALREADY_OPEN, 0u);
    espa.Close();
    EXPECT_EQ(SerOpen(&params, &flags), 1);
    SerClose(1);
    // Without a port the call ends with 2 at once.
    espa.Send("12", "A");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(espa.GetResult(), espa_result::kAborted);
    espa.Close();
    ASSERT_TRUE(espa.Open());
}

TEST(Espa444Port, PortThatDoesNotOpenGives6) {
    CESPA444 espa(40, 9600, 8, 0, 1);
    EXPECT_FALSE(espa.Open());
    EXPECT_EQ(espa.GetResult(), espa_result::kPortNotOpened);
    espa.Close();
}

TEST(Espa444Port, InitSerParamsFillsTheThirtyByteRecord) {
    SerParams params;
    std::memset(&params, 0xAB, sizeof params);
    InitSerParams(params);
    const unsigned char expected[30] = {30, 0, 1, 0, 0x80, 0x25, 0, 0,   8, 'N', 1, 0,   17, 19, 0,
                                        4,  0, 0, 0, 4,    0,    0, 128, 0, 0,   0, 128, 0,  0,  0};
    EXPECT_EQ(std::memcmp(&params, expected, sizeof expected), 0);
    EXPECT_EQ(ConvertTextToGerman7Bit("\xC4\xD6\xDC\xE4\xF6\xFC\xDF"), "[\\]{|}~");
}

} // namespace
