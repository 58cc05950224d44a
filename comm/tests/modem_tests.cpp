// The Modem family against the simulated Hayes modem (for dialling, pauses
// and the escape) and against raw answers written into a pty (for the
// result matcher's edge cases). Time is frozen and moved by the test.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/trace_record.h"

#include "comm/tambrel.h"
#include "comm/tests/support/port_test_setup.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "comm/tests/support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using simulator::DialOutcome;
using simulator::ModemMode;
using simulator::PtyModemSimulator;
using simulator::PtyPair;
using tambrel_test::kEventBound;
using tambrel_test::TestPortTrace;
using tambrel_test::TestSettings;
using tambrel_test::TestTick;

// AwaitResult's own answer when nothing came in time, so that a missing result fails the
// comparison in the test instead of hanging it.
constexpr std::uint32_t kTimedOut = 0xFFFFFFFFu;

class ModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestTick::Freeze();
        auto pty = PtyPair::Open();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // `raw` without checking it.
        ASSERT_TRUE(pty) << pty.error();
        raw.emplace(std::move(pty.value()));
        settings.Set("Ports", "COM2", raw->SlavePath());
    }
    void TearDown() override {
        // Open ports live in the library and outlast the fixture. ModemClose leaves a detached
        // port open, so SerClose follows for each handle; both run before the members, and with
        // them the pty, are destroyed.
        for (int handle = 1; handle <= 33; ++handle) {
            ModemClose(handle);
            SerClose(handle);
        }
    }

    // A modem simulator on port 1, on the test's clock.
    std::unique_ptr<PtyModemSimulator> StartModem() {
        // The simulator reads the same test clock as the library, so one Advance moves the pauses
        // of one and the guard times of the other.
        auto modem = std::make_unique<PtyModemSimulator>(&TestTick::Now);
        EXPECT_TRUE(modem->IsRunning()) << modem->Error();
        // Each simulator has its own device path, so the setting has to be in place before port 1
        // is opened.
        settings.Set("Ports", "COM1", modem->DevicePath());
        return modem;
    }

    static int Open(int port) {
        // Preset with set bits, so that the check for 0 shows ModemOpen writing the flags on
        // success too.
        std::uint32_t flags = 0xFFFF;
        const int handle = ModemOpen(port, 9600, 8, 'N', SER_HANDSHAKE_NONE, &flags);
        EXPECT_EQ(flags, 0u);
        return handle;
    }

    // Polls as an automaton would until a result comes or the caller's own
    // deadline (a Tambrel timer of `timeoutMs`) passes; the real wait for
    // the modem's answer is bounded by kEventBound.
    static std::uint32_t AwaitResult(int handle, std::uint32_t timeoutMs = 5000) {
        const std::uint32_t deadline = TimerStart(timeoutMs);
        // The test clock stands still unless it is advanced, so the timer above may not run out by
        // itself; this real deadline ends the wait then.
        const auto realEnd = std::chrono::steady_clock::now() + kEventBound;
        for (;;) {
            // A command held back by a pause goes out only during a poll, so waiting on
            // ModemResult alone would leave the rest unsent.
            ModemPoll(handle);
            if (const std::uint32_t result = ModemResult(handle)) {
                return result;
            }
            if (TimerTimeout(deadline) || std::chrono::steady_clock::now() > realEnd) {
                return kTimedOut;
            }
            // Real time for the simulator to answer; it does not move the test clock.
            std::this_thread::sleep_for(1ms);
        }
    }

    // Calls ModemResult until it reports something or the input is used up;
    // `left` is what is still unread then.
    static std::uint32_t FirstResult(int handle, int* left = nullptr) {
        std::uint32_t result = 0;
        // A result of 0 can also mean that characters were read without completing an answer, so
        // the loop ends on empty input and not on the first 0.
        while (result == 0 && SerReceiveReady(handle) > 0) {
            result = ModemResult(handle);
        }
        if (left != nullptr) {
            *left = SerReceiveReady(handle);
        }
        return result;
    }

    // Writes raw answers to port 2 and waits until the port has them all.
    void Answer(const std::string& bytes) {
        // A fatal failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(raw->Write(bytes));
        const auto end = std::chrono::steady_clock::now() + kEventBound;
        while (SerReceiveReady(2) < static_cast<int>(bytes.size()) &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        // The count must match exactly, so earlier input has to be read or drained before the next
        // call.
        ASSERT_EQ(SerReceiveReady(2), static_cast<int>(bytes.size()));
    }

    TestTick tick;
    TestSettings settings;
    TestPortTrace trace;
    // Optional, because the pty is opened in SetUp, where a failure can be reported.
    std::optional<PtyPair> raw;
};

TEST_F(ModemTest, DialOutcomesMapToTheirResultCodes) {
    struct Case {
        DialOutcome outcome;
        std::uint32_t result;
    };
    const Case cases[] = {
        {DialOutcome::Connect, MODEM_RESULT_CONNECT},
        {DialOutcome::Busy, MODEM_RESULT_BUSY},
        {DialOutcome::NoAnswer, MODEM_RESULT_NO_ANSWER},
        {DialOutcome::NoDialtone, MODEM_RESULT_NO_DIALTONE},
        {DialOutcome::NoCarrier, MODEM_RESULT_NO_CARRIER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        auto modem = StartModem();
        modem->SetConnectSpeed("9600");
        modem->SetDialOutcome(c.outcome);
        const int handle = Open(1);
        ASSERT_EQ(handle, 1);
        // Switches the echo off, so the dial string does not come back ahead of the result.
        EXPECT_EQ(ModemSendCommand(handle, "ATE0^M"), 1);
        EXPECT_EQ(AwaitResult(handle), MODEM_RESULT_OK);
        EXPECT_EQ(ModemSendCommand(handle, "ATDT0123^M"), 1);
        if (c.outcome == DialOutcome::NoCarrier) {
            // The time may be moved only once the modem is dialling; moved earlier, the 50 s would
            // pass before its wait for a carrier had begun.
            ASSERT_TRUE(modem->WaitForMode(ModemMode::Dialling, kEventBound));
            TestTick::Advance(50000); // S7: 50 s waiting for carrier
        }
        EXPECT_EQ(AwaitResult(handle), c.result) << "CARRIER inside NO CARRIER loses";
        EXPECT_EQ(modem->LastDialString(), "0123");
        // Frees port 1, so the next round can open it on the device of a new simulator.
        ModemClose(handle);
    }
}

TEST_F(ModemTest, ADialThatIsNeverAnsweredEndsByTheCallersTimeout) {
    auto modem = StartModem();
    modem->SetDialOutcome(DialOutcome::Silent);
    const int handle = Open(1);
    ASSERT_EQ(ModemSendCommand(handle, "ATD555^M"), 1);
    const std::uint32_t deadline = TimerStart(60000);
    ASSERT_TRUE(modem->WaitForMode(ModemMode::Dialling, kEventBound));
    // Real time for the echo to arrive; it is on here because no ATE0 was sent.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ModemResult(handle), 0u) << "the echo matches nothing";
    EXPECT_FALSE(TimerTimeout(deadline));
    // The 60000 ms asked for plus one 55 ms step of the timer's resolution.
    TestTick::Advance(60055);
    EXPECT_TRUE(TimerTimeout(deadline));
    EXPECT_EQ(ModemResult(handle), 0u);
}

TEST_F(ModemTest, PausesAreThreeSecondsOnTheLibrarysTimer) {
    auto modem = StartModem();
    const int handle = Open(1);
    ASSERT_EQ(ModemSendCommand(handle, "ATE0^M~~ATS7=9^M~ATZ^M"), 1);
    // The text before the first "~" leaves at once, without a poll or any passing of time.
    ASSERT_TRUE(modem->WaitForCommands(1, kEventBound));
    EXPECT_EQ(ModemSendCommandDone(handle), 0);
    const std::uint32_t start = TestTick::Now();

    // Each "~" holds the rest for TimerStart(3000): 3055 ms.
    TestTick::Advance(3054);
    // One millisecond short of the pause, so this poll must send nothing.
    ModemPoll(handle);
    TestTick::Advance(1);
    ModemPoll(handle); // the first pause ends, the second begins
    TestTick::Advance(3054);
    ModemPoll(handle);
    // Gives a command sent too early the time to show up before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(modem->Commands().size(), 1u);
    TestTick::Advance(1);
    ModemPoll(handle);
    ASSERT_TRUE(modem->WaitForCommands(2, kEventBound));
    // The second command is out, but the "~" behind it still holds ATZ back.
    EXPECT_EQ(ModemSendCommandDone(handle), 0);
    TestTick::Advance(3055);
    ModemPoll(handle);
    ASSERT_TRUE(modem->WaitForCommands(3, kEventBound));
    EXPECT_EQ(ModemSendCommandDone(handle), 1);

    const auto commands = modem->Commands();
    EXPECT_EQ(commands[0].line, "E0");
    EXPECT_EQ(commands[1].line, "S7=9");
    EXPECT_EQ(commands[2].line, "Z");
    // Two pauses of 3055 ms. The simulator stamps its commands from the same clock, so the figure
    // can be checked exactly.
    EXPECT_EQ(commands[1].tick - start, 6110u);
    EXPECT_EQ(commands[2].tick - commands[1].tick, 3055u);
}

TEST_F(ModemTest, TheEscapeNeedsItsGuardTimes) {
    auto modem = StartModem();
    const int handle = Open(1);
    ASSERT_EQ(ModemSendCommand(handle, "ATD1^M"), 1);
    ASSERT_EQ(AwaitResult(handle), MODEM_RESULT_CONNECT);
    ASSERT_TRUE(modem->WaitForMode(ModemMode::Data, kEventBound));

    // The pauses before and after "+++" are the guard times (S12: 1 s).
    ASSERT_EQ(ModemSendCommand(handle, "~+++~ATH^M"), 1);
    TestTick::Advance(3055);
    // Ends the first pause: "+++" goes out and the second pause begins.
    ModemPoll(handle);
    std::this_thread::sleep_for(50ms);
    // No time has passed since the "+++", so the guard time after it is still missing and the
    // modem must stay in data mode.
    EXPECT_EQ(modem->Mode(), ModemMode::Data);
    // The modem answers the escape once the guard time after it has passed;
    // the next poll sends ATH.
    TestTick::Advance(3055);
    // Nothing polls during this wait. A poll would end the second pause and send ATH, possibly
    // before the modem has accepted the escape.
    ASSERT_TRUE(modem->WaitForMode(ModemMode::OnlineCommand, kEventBound));
    const auto end = std::chrono::steady_clock::now() + kEventBound;
    // Six characters are the whole answer, OK with a carriage return and line feed on either side.
    while (SerReceiveReady(handle) < 6 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    // FirstResult and not AwaitResult, because the latter polls first and would send ATH before
    // this OK has been read.
    EXPECT_EQ(FirstResult(handle), MODEM_RESULT_OK);
    ModemPoll(handle);
    EXPECT_EQ(AwaitResult(handle), MODEM_RESULT_OK);
    EXPECT_EQ(modem->Mode(), ModemMode::Command);
    // Neither the escape nor ATH may have reached the remote side as data.
    EXPECT_EQ(modem->RemoteDataReceived(), "");
}

TEST_F(ModemTest, CaretsAreConvertedAndOverlongCommandsRefused) {
    const int handle = Open(2);
    ASSERT_EQ(handle, 2);
    struct Case {
        const char* text;
        std::string sent;
    };
    const Case cases[] = {
        {"ATZ^M", "ATZ\r"}, {"AT^^", "AT^"}, {"A^Z", "A\x1A"}, {"AT^", "AT"}, {"AT^@X", "AT"},
    };
    // A caret and a letter stand for the code 0x40 below the letter, so ^Z gives 0x5A - 0x40 =
    // 0x1A. A doubled caret is one caret, a lone one at the end is dropped, and ^@ ends the text,
    // so the X is not sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(ModemSendCommand(handle, c.text), 1);
        EXPECT_EQ(raw->Read(c.sent.size(), kEventBound), c.sent);
        // A short extra read, to catch characters sent beyond the expected ones.
        EXPECT_EQ(raw->Read(1, 20ms), "");
    }
    EXPECT_EQ(ModemSendCommand(handle, nullptr), 0);

    // A pause keeps the rest queued: 200 characters wait.
    ASSERT_EQ(ModemSendCommand(handle, ("~" + std::string(200, 'a')).c_str()), 1);
    EXPECT_EQ(ModemSendCommandDone(handle), 0);
    // 200 waiting characters and 55 more make 255, one above what the queue takes; 54 more fill it
    // to exactly 254.
    EXPECT_EQ(ModemSendCommand(handle, std::string(55, 'b').c_str()), 0)
        << "255 characters: refused, not cut";
    EXPECT_EQ(ModemSendCommand(handle, std::string(54, 'c').c_str()), 1);
    TestTick::Advance(3055);
    ModemPoll(handle);
    // One poll after the pause sends the whole queue, the accepted 54 behind the first 200.
    EXPECT_EQ(ModemSendCommandDone(handle), 1);
    EXPECT_EQ(raw->Read(254, kEventBound), std::string(200, 'a') + std::string(54, 'c'));

    ASSERT_EQ(ModemSendCommand(handle, "~ATH"), 1);
    ModemFlushCommand(handle);
    EXPECT_EQ(ModemSendCommandDone(handle), 1);
    ASSERT_EQ(ModemSendCommand(handle, "AT"), 1) << "the flush also ended the pause";
    EXPECT_EQ(raw->Read(2, kEventBound), "AT");
}

TEST_F(ModemTest, TheMatcherPicksTheLongestAnswer) {
    const int handle = Open(2);
    struct Case {
        const char* input;
        std::uint32_t result;
        int left; // characters not yet read when it is reported
    };
    const Case cases[] = {
        {"NO CARRIER\r\n", MODEM_RESULT_NO_CARRIER, 2},
        {"CONNECT 9600\r\n", MODEM_RESULT_CONNECT, 7},
        {"RING\r", MODEM_RESULT_RING, 0},
        {"RING\rX", MODEM_RESULT_RING, 1},
        {"RINGING\r", MODEM_RESULT_RINGING, 1},
        {"RRING\r", MODEM_RESULT_RING, 0},
        {"NNO CARRIER", MODEM_RESULT_NO_CARRIER, 0},
        {"\r\nERROR\r\n", MODEM_RESULT_ERROR, 2},
        {"BUSY", MODEM_RESULT_BUSY, 0},
    };
    // An answer is reported at the character that leaves no longer candidate. NO CARRIER ends at
    // its R with 2 unread; CONNECT ends at its T with " 9600" and the line end, 7, unread. RING
    // also begins RINGING, so it needs one more character, which is used up: "RING\rX" leaves 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Answer(c.input);
        int left = -1;
        EXPECT_EQ(FirstResult(handle, &left), c.result);
        EXPECT_EQ(left, c.left);
        char rest[64];
        (void)SerReceiveBuffer(2, reinterpret_cast<std::uint8_t*>(rest), sizeof rest);
        // Drops partial matches, so the next case does not continue from this one.
        ModemResultReset(handle);
    }

    // The character after a DLE passes through; a DLE that is the last
    // character gives 0 now and its follower at the next call.
    Answer("\x10"
           "5\x10");
    // The DLE and its follower are taken in one call; 0x35 is the character 5.
    EXPECT_EQ(ModemResult(handle), 0x35u);
    EXPECT_EQ(ModemResult(handle), 0u);
    Answer("\x10");
    // The open DLE is remembered from the call before, so this 0x10 is its follower and passes
    // through instead of starting another pair.
    EXPECT_EQ(ModemResult(handle), 0x10u);
    Answer("RING");
    EXPECT_EQ(FirstResult(handle), 0u) << "RINGING is still possible";
    // RING is already complete, though not yet reported, and this call can see it.
    EXPECT_EQ(ModemResultTriggered(handle, MODEM_RESULT_RING), 1);
    // The test is by common bits, so a mask can match although neither OK nor CONNECT has come.
    EXPECT_EQ(ModemResultTriggered(handle, MODEM_RESULT_OK | MODEM_RESULT_CONNECT), 1)
        << "0x300 shares its bits with 0x100 and 0x200";
    EXPECT_EQ(ModemResultTriggered(handle, MODEM_RESULT_NO_CARRIER), 0);
    EXPECT_EQ(ModemResult(0), MODEM_RESULT_OFFLINE);
}

TEST_F(ModemTest, UserPromptsAndTriggeredResults) {
    const int handle = Open(2);
    // The first prompt is the beginning of the second, the same case as RING and RINGING.
    ModemSetUserPrompt(handle, 0x10000, "+CSQ:");
    ModemSetUserPrompt(handle, 0x20000, "+CSQ: 9");
    ModemSetUserPrompt(handle, 0x90000, "ignored");
    Answer("+CSQ:");
    EXPECT_EQ(ModemResult(handle), 0u) << "prompt 2 is still possible";
    EXPECT_EQ(ModemResultTriggered(handle, 0x10000), 1);
    EXPECT_EQ(ModemResultTriggered(handle, 0x20000), 0);
    // The space still fits prompt 2 and the 1 rules it out, so the completed prompt 1 is reported
    // after all.
    Answer(" 1");
    EXPECT_EQ(FirstResult(handle), 0x10000u);
    EXPECT_EQ(ModemResultTriggered(handle, 0x10000), 0) << "reported";

    // Null removes prompt 2. With no longer candidate left, prompt 1 is now reported at its own
    // last character.
    ModemSetUserPrompt(handle, 0x20000, nullptr);
    Answer("+CSQ:");
    EXPECT_EQ(FirstResult(handle), 0x10000u);
}

TEST_F(ModemTest, ResponsesAreCollectedUpToTheTerminatorOrTheSize) {
    const int handle = Open(2);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    Answer("abcdefg");
    // The size counts characters without the closing zero, so the buffer needs size + 1 bytes,
    // here 6.
    EXPECT_EQ(ModemResponse(handle, buffer, 5, '\r'), 5);
    EXPECT_EQ(std::string(buffer, 7), std::string("abcde\0x", 7)) << "five and a zero";
    // The terminator is taken from the input but neither stored nor counted: "fg" gives "f".
    EXPECT_EQ(ModemResponse(handle, buffer, 5, 'g'), 1);
    EXPECT_STREQ(buffer, "f");

    // The wait for silence runs on the tick count, which has to move by itself here because the
    // test cannot advance it while it is inside the call.
    TestTick::AutoAdvance(100);
    EXPECT_EQ(ModemResponse(handle, buffer, 5, '\r'), 0) << "a second of silence";
    (void)TimerLock();
    EXPECT_EQ(ModemResponse(handle, buffer, 5, '\r'), 0) << "also while the time is frozen";
    TimerUnlock();
    TestTick::AutoAdvance(0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ModemResponse(0, buffer, 5, '\r'), 0);
}

TEST_F(ModemTest, AttachingDetachingAndClosing) {
    EXPECT_EQ(ModemConnectSer(0), 0);
    std::uint32_t flags = 0;
    EXPECT_EQ(ModemOpen(33, 9600, 8, 'N', SER_HANDSHAKE_NONE, &flags), 0);
    EXPECT_EQ(ModemOpen(3, 9600, 8, 'N', SER_HANDSHAKE_NONE, &flags), 0);
    EXPECT_EQ(flags, 0x0004u) << "no device for port 3";

    const int handle = Open(2);
    ASSERT_EQ(handle, 2);
    EXPECT_EQ(ModemConnectSer(handle), 0) << "already attached";
    // Takes the modem entry off and leaves the serial port open, so the ModemClose further down
    // has nothing to close.
    ModemDisconnectSer(handle);
    EXPECT_EQ(SerSendChar(handle, 'a'), 1) << "the port stays open";
    ModemClose(handle);
    EXPECT_EQ(SerSendChar(handle, 'b'), 1) << "a detached entry leaves its port alone";
    EXPECT_EQ(ModemConnectSer(handle), handle);
    // Attached again, the entry closes its port too, and the next send is refused with 0.
    ModemClose(handle);
    EXPECT_EQ(SerSendChar(handle, 'c'), 0) << "closed";
}

TEST_F(ModemTest, TracesMaskPinsAndShowControlCharacters) {
    // A second trace with its own mask, beside the one of the fixture.
    TestPortTrace viewer(0x2);
    const int handle = Open(2);
    ASSERT_EQ(ModemSendCommand(handle, "AT+CPIN=4711^M"), 1);
    EXPECT_EQ(raw->Read(13, kEventBound), "AT+CPIN=4711\r") << "the modem gets the PIN";
    // Each trace line arrives as two records, its category and then its text, so two lines make
    // four.
    ASSERT_TRUE(viewer.Viewer().WaitForRecords(4));
    const auto records = viewer.Viewer().Records();
    using namespace std::string_literals;
    EXPECT_EQ(records[0], TraceRecord::Category(2));
    // The s suffix keeps the zero inside the string; a plain literal would be cut at it.
    EXPECT_EQ(records[1], TraceRecord::Text("ModemConnectSer(2, 9600, 8N1)\n\0"s));
    EXPECT_EQ(records[2], TraceRecord::Category(2));
    EXPECT_EQ(records[3], TraceRecord::Text("ModemSend: AT+CPIN=****{0D}\n\0"s));

    // A PIN that follows its command in a later piece is masked as well.
    ASSERT_EQ(ModemSendCommand(handle, "AT+CPIN="), 1);
    // This piece names no command, so masking it needs the "+CPIN=" remembered from the send
    // before.
    ASSERT_EQ(ModemSendCommand(handle, "4711^M"), 1);
    EXPECT_EQ(raw->Read(13, kEventBound), "AT+CPIN=4711\r");
    ASSERT_TRUE(viewer.Viewer().WaitForRecords(8));
    const auto more = viewer.Viewer().Records();
    EXPECT_EQ(more[5], TraceRecord::Text("ModemSend: AT+CPIN=\n\0"s));
    EXPECT_EQ(more[7], TraceRecord::Text("ModemSend: ****{0D}\n\0"s));

    // An echoed command line, the PIN chained behind another command.
    ASSERT_TRUE(raw->Write("AT+CMGF=1;+CPIN=4711\r"));
    char echo[40];
    // The caller gets all 20 characters, without the terminator; only the trace shows the PIN
    // masked. 39 characters and the zero fill the 40 bytes.
    EXPECT_EQ(ModemResponse(handle, echo, 39, '\r'), 20);
    ASSERT_TRUE(viewer.Viewer().WaitForRecords(10));
    EXPECT_EQ(viewer.Viewer().Records()[9],
              TraceRecord::Text("ModemResponse: AT+CMGF=1;+CPIN=****\n\0"s));
}

} // namespace
