// TAP dialogues of `tapTel` (on a pty) and `TapProtTel` (on a socketpair
// data channel) with a simulated paging terminal. Tambrel's clock stands
// still unless a test moves it, so every time-out passes exactly where the
// test says.
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"

#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/lines/telegram/tests/telegram_line.h"

namespace {

using simulator::ManualTambrelClock;
using simulator::TapAnswer;
using simulator::TapBlockAnswer;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;
using telegram_test::FamilyExports;
using telegram_test::TelegramLine;

constexpr int kKindBlock = 0;
constexpr int kKindLogon = 1;
constexpr int kKindLogoff = 2;

int Count(const std::string& text, char c) {
    return static_cast<int>(std::count(text.begin(), text.end(), c));
}

class TapDialogue : public ::testing::TestWithParam<const FamilyExports*> {
protected:
    void SetUp() override { ASSERT_TRUE(line.IsOpen()); }

    TapTerminalSimulator& Terminal(TapTerminalScript script = {}) {
        terminal.reset();
        terminal = std::make_unique<TapTerminalSimulator>(line.FarFd(), std::move(script));
        return *terminal;
    }

    // Runs the automaton until the terminal has seen `count` CRs.
    bool UntilCarriageReturns(int count) {
        return line.RunUntil([&] { return Count(terminal->Received(), '\r') >= count; });
    }

    void LogOn(const std::string& password = "") {
        ASSERT_TRUE(line.Send(kKindLogon, password));
        ASSERT_TRUE(line.WaitForSendState(0)) << line.SendState();
    }

    ManualTambrelClock clock;
    TelegramLine line{*GetParam()};
    std::unique_ptr<TapTerminalSimulator> terminal;
};

TEST_P(TapDialogue, OpensLoggedOffWithTheDefaultAnswerTimes) {
    EXPECT_EQ(line.SendState(), 2);
    unsigned char setup[4] = {};
    EXPECT_EQ(line.Family().getSetup(line.Handle(), setup, sizeof setup), 2u);
    EXPECT_EQ(setup[0], 5);
    EXPECT_EQ(setup[1], 20);
}

// The log-on writes CR, waits for ID= and answers with ESC P G 1, the
// password and CR, byte for byte.
TEST_P(TapDialogue, LogsOnWhateverThePromptLooksLike) {
    struct Case {
        const char* what;
        const char* prompt;
        std::string password;
    };
    const Case cases[] = {
        {"no password", "ID=", ""},
        {"a password", "ID=", "PW4711"},
        {"stray bytes between I, D and =", "\r\nI.D x=", ""},
        {"I I D = starts the match anew", "IID=", "ab"},
        {"a banner before the prompt", "WELCOME TO PAGING\rID=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.Family().reset(line.Handle());
        TapTerminalScript script;
        script.prompt = c.prompt;
        script.password = c.password;
        Terminal(script);
        LogOn(c.password);
        EXPECT_EQ(terminal->Received(), "\r\x1bPG1" + c.password + "\r");
        ASSERT_EQ(terminal->Logons().size(), 1u);
        EXPECT_EQ(terminal->Logons()[0], c.password);
    }
}

// CR is repeated every 2 s until the prompt comes; after the fourth repeat
// the log-on gives up with send state 12.
TEST_P(TapDialogue, RepeatsTheCarriageReturnFourTimesThenFails) {
    TapTerminalScript late;
    late.crsBeforePrompt = 3;
    Terminal(late);
    ASSERT_TRUE(line.Send(kKindLogon, ""));
    for (int crs = 1; crs < 3; ++crs) {
        ASSERT_TRUE(UntilCarriageReturns(crs));
        EXPECT_EQ(line.SendState(), 1);
        ManualTambrelClock::Advance(2100);
    }
    ASSERT_TRUE(line.WaitForSendState(0));
    EXPECT_EQ(terminal->CarriageReturnsBeforeLogon(), 3);

    line.Family().reset(line.Handle());
    TapTerminalScript silent;
    silent.prompt = "";
    Terminal(silent);
    ASSERT_TRUE(line.Send(kKindLogon, ""));
    for (int crs = 1; crs <= 4; ++crs) {
        ASSERT_TRUE(UntilCarriageReturns(crs));
        EXPECT_EQ(line.SendState(), 1);
        ManualTambrelClock::Advance(2100);
    }
    ASSERT_TRUE(line.WaitForSendState(12));
    ASSERT_TRUE(UntilCarriageReturns(5));
    EXPECT_EQ(terminal->Received(), "\r\r\r\r\r");
}

// Without the go-ahead the log-on times out, starts over from the wait
// for ID= and ends with send state 12.
TEST_P(TapDialogue, LogOnWithoutGoAheadFails) {
    TapTerminalScript script;
    script.goAhead = false;
    Terminal(script);
    ASSERT_TRUE(line.Send(kKindLogon, ""));
    ASSERT_TRUE(line.RunUntil([&] { return terminal->Logons().size() == 1; }));
    // The terminal's lines restart the 5 s wait while they come in, so the
    // clock moves on until the automaton has given up.
    for (int round = 0; round < 20 && line.SendState() == 1; ++round) {
        (void)line.NoTelegramFor(20);
        ManualTambrelClock::Advance(5100);
    }
    EXPECT_EQ(line.SendState(), 12);
}

// Each line of the terminal's log-on messages restarts the 5 s wait for the
// go-ahead; only a wait that runs out repeats the CR.
TEST_P(TapDialogue, LogOnMessagesRestartTheWaitForTheGoAhead) {
    TapTerminalScript script;
    script.goAhead = false;
    Terminal(script);
    ASSERT_TRUE(line.Send(kKindLogon, ""));
    ASSERT_TRUE(line.RunUntil([&] { return terminal->Logons().size() == 1; }));
    // The bytes cross the pty before the automaton sees them; a loaded
    // machine needs a while for that, and the clock must not move meanwhile.
    const auto settle = [&] {
        ASSERT_TRUE(line.RunUntil([&] { return terminal->AllSent(); }));
        (void)line.NoTelegramFor(300);
    };
    settle();
    ManualTambrelClock::Advance(4000);
    terminal->SendRaw("112 More text\r");
    settle();
    ManualTambrelClock::Advance(4000);
    (void)line.NoTelegramFor(50);
    EXPECT_EQ(Count(terminal->Received(), '\r'), 2);
    ManualTambrelClock::Advance(1100);
    EXPECT_TRUE(UntilCarriageReturns(3));
    EXPECT_EQ(line.SendState(), 1);
}

TEST_P(TapDialogue, BlockIsFramedWithTheDocumentsChecksum) {
    Terminal();
    LogOn();
    ASSERT_TRUE(line.Send(kKindBlock, "123\rABC\r"));
    ASSERT_TRUE(line.WaitForSendState(0));
    const std::string received = terminal->Received();
    EXPECT_NE(received.find("\x02"
                            "123\rABC\r\x03"
                            "17;\r"),
              std::string::npos)
        << received;
    std::string response;
    std::int32_t kind = -1;
    ASSERT_TRUE(line.WaitForTelegram(&response, &kind));
    EXPECT_EQ(response, "211 Page accepted\r");
    EXPECT_EQ(kind, 0);
}

// The answers a block can get, and the send state each one leaves.
TEST_P(TapDialogue, BlockAnswers) {
    struct Case {
        const char* what;
        std::deque<TapBlockAnswer> answers;
        int transmissions;
        int sendState;
        const char* response; // null: none delivered
        std::uint32_t advanceMs;
    };
    const TapBlockAnswer nak{TapAnswer::Nak, ""};
    const Case cases[] = {
        {"ACK", {{TapAnswer::Ack, "211 Sent\r"}}, 1, 0, "211 Sent\r", 0},
        // The CR behind the last NAK stays in the response text.
        {"three NAKs, then ACK", {nak, nak, nak, {TapAnswer::Ack, "ok\r"}}, 4, 0, "\rok\r", 0},
        {"four NAKs", {nak, nak, nak, nak}, 4, 10, nullptr, 0},
        {"RS", {{TapAnswer::Rs, "213 Refused\r"}}, 1, 20, "213 Refused\r", 0},
        {"silence", {{TapAnswer::Silence, ""}}, 1, 10, nullptr, 20100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.Family().reset(line.Handle());
        TapTerminalScript script;
        script.blockAnswers = c.answers;
        Terminal(script);
        LogOn();
        ASSERT_TRUE(line.Send(kKindBlock, "5551234\rHELLO\r"));
        ASSERT_TRUE(line.RunUntil(
            [&] { return static_cast<int>(terminal->Blocks().size()) == c.transmissions; }));
        ManualTambrelClock::Advance(c.advanceMs);
        ASSERT_TRUE(line.WaitForSendState(c.sendState)) << line.SendState();
        EXPECT_EQ(static_cast<int>(terminal->Blocks().size()), c.transmissions);
        EXPECT_EQ(terminal->BadBlocks(), 0);
        std::string response;
        if (c.response != nullptr) {
            ASSERT_TRUE(line.WaitForTelegram(&response));
            EXPECT_EQ(response, c.response);
        } else {
            EXPECT_TRUE(line.NoTelegramFor(50));
        }
    }
}

// A block answer time of 0 still waits Tambrel's shortest deadline.
TEST_P(TapDialogue, AnswerTimeZeroWaitsTheShortestDeadline) {
    TapTerminalScript script;
    script.blockAnswers = {{TapAnswer::Silence, ""}};
    Terminal(script);
    const unsigned char setup[1] = {5};
    ASSERT_EQ(line.Family().putSetup(line.Handle(), setup, 1), 1);
    LogOn();
    ASSERT_TRUE(line.Send(kKindBlock, "1\rX\r"));
    ASSERT_TRUE(line.RunUntil([&] { return terminal->Blocks().size() == 1; }));
    EXPECT_EQ(line.SendState(), 1);
    ManualTambrelClock::Advance(200);
    EXPECT_TRUE(line.WaitForSendState(10));
}

// STX, ETX, EOT or ESC inside a block would cut its frame: it is refused
// with send state 10 and nothing is written.
TEST_P(TapDialogue, BlockWithAFramingByteIsRefused) {
    Terminal();
    LogOn();
    const std::string before = terminal->Received();
    for (const char framing : {'\x02', '\x03', '\x04', '\x1b'}) {
        ASSERT_TRUE(line.Send(kKindBlock, std::string("1\rA") + framing + "B\r"));
        EXPECT_TRUE(line.WaitForSendState(10));
        EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));
        line.Family().reset(line.Handle());
    }
    EXPECT_EQ(terminal->Received(), before);
}

TEST_P(TapDialogue, LogOff) {
    Terminal();
    LogOn();
    ASSERT_TRUE(line.Send(kKindLogoff, ""));
    ASSERT_TRUE(line.WaitForSendState(2));
    EXPECT_EQ(terminal->Logoffs(), 1);

    // Logged off, a second log-off is released unsent, as is a telegram of
    // a kind TAP does not know; the send state stays.
    const std::string before = terminal->Received();
    for (const int kind : {kKindLogoff, 5, -1}) {
        ASSERT_TRUE(line.Send(kind, "x"));
        EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));
        EXPECT_EQ(line.SendState(), 2);
    }
    EXPECT_TRUE(line.NoTelegramFor(30));
    EXPECT_EQ(terminal->Received(), before);
}

// EOT CR is repeated every 2 s; after the fourth repeat the log-off ends
// with send state 10.
TEST_P(TapDialogue, UnconfirmedLogOffFails) {
    TapTerminalScript script;
    script.confirmLogoff = false;
    Terminal(script);
    LogOn();
    ASSERT_TRUE(line.Send(kKindLogoff, ""));
    for (int eots = 1; eots <= 4; ++eots) {
        ASSERT_TRUE(line.RunUntil([&] { return terminal->Logoffs() == eots; }));
        EXPECT_EQ(line.SendState(), 1);
        ManualTambrelClock::Advance(2100);
    }
    ASSERT_TRUE(line.WaitForSendState(10));
    EXPECT_TRUE(line.RunUntil([&] { return terminal->Logoffs() == 5; }));
}

TEST_P(TapDialogue, TerminalSignsOff) {
    Terminal();
    LogOn();
    terminal->SendRaw("\x1b\x04\r");
    EXPECT_TRUE(line.WaitForSendState(2));
}

// Blocks from the terminal are checked, acknowledged and delivered; one
// byte more than the buffer, or a wrong checksum, ends the block unanswered
// or with NAK.
TEST_P(TapDialogue, BlocksFromTheTerminal) {
    Terminal();
    LogOn();
    const std::string full(1024, 'x');
    terminal->SendBlock(full);
    std::string text;
    ASSERT_TRUE(line.WaitForTelegram(&text));
    EXPECT_EQ(text, full);
    EXPECT_EQ(line.ReceiveState(), 0);
    EXPECT_TRUE(line.RunUntil([&] { return terminal->CallerAnswers() == "\x06"; }));

    terminal->SendBlock(full + "y");
    EXPECT_TRUE(line.WaitForReceiveState(10));
    EXPECT_TRUE(line.NoTelegramFor(50));

    std::string bad = TapTerminalSimulator::Block("12\rHI\r");
    bad[bad.size() - 2] ^= 1;
    terminal->SendRaw(bad);
    EXPECT_TRUE(line.RunUntil([&] { return terminal->CallerAnswers() == "\x06\x15"; }));
    EXPECT_EQ(line.ReceiveState(), 10);

    // STX and no more: receive state 13 after 2 s.
    terminal->SendRaw("\x02"
                      "12");
    ASSERT_TRUE(line.WaitForReceiveState(1));
    ManualTambrelClock::Advance(2100);
    EXPECT_TRUE(line.WaitForReceiveState(13));
    EXPECT_TRUE(line.NoTelegramFor(50));
}

// While the caller has not taken a telegram, a further block from the
// terminal is acknowledged and held; input behind it is dropped until the
// caller takes the first.
TEST_P(TapDialogue, BlockTheCallerHasNotTaken) {
    Terminal();
    LogOn();
    terminal->SendBlock("first");
    ASSERT_TRUE(line.RunUntil([&] { return line.Family().receiveReady(line.Handle()) != 0; }));
    terminal->SendBlock("second");
    ASSERT_TRUE(line.RunUntil([&] { return terminal->CallerAnswers() == "\x06\x06"; }));
    terminal->SendBlock("third");
    ASSERT_TRUE(line.RunUntil([&] { return terminal->AllSent(); }));
    (void)line.NoTelegramFor(100);

    std::string text;
    ASSERT_TRUE(line.WaitForTelegram(&text));
    EXPECT_EQ(text, "first");
    ASSERT_TRUE(line.WaitForTelegram(&text));
    EXPECT_EQ(text, "second");
    EXPECT_TRUE(line.NoTelegramFor(100));
    EXPECT_EQ(terminal->CallerAnswers(), "\x06\x06");
}

// The response text to a block that arrives while the caller still holds a
// telegram waits for the caller and is not lost.
TEST_P(TapDialogue, ResponseTextWaitsForTheCaller) {
    TapTerminalScript script;
    script.blockAnswers = {{TapAnswer::Ack, "211 Sent\r"}};
    Terminal(script);
    LogOn();
    terminal->SendBlock("from the terminal");
    ASSERT_TRUE(line.RunUntil([&] { return line.Family().receiveReady(line.Handle()) != 0; }));
    ASSERT_TRUE(line.Send(kKindBlock, "1\rTO THE PAGER\r"));
    ASSERT_TRUE(line.WaitForSendState(0));
    std::string text;
    ASSERT_TRUE(line.WaitForTelegram(&text));
    EXPECT_EQ(text, "from the terminal");
    ASSERT_TRUE(line.WaitForTelegram(&text));
    EXPECT_EQ(text, "211 Sent\r");
    EXPECT_TRUE(line.RunUntil([&] { return line.Family().sendDone(line.Handle()) != 0; }));
}

// The password travels only in the log-on request: no trace line of the
// module (nor of the serial port beneath it) shows it.
TEST_P(TapDialogue, PasswordNeverReachesATrace) {
    ProcessTraceViewer viewer;
    const std::string password = "Zq7Secret";
    TapTerminalScript script;
    script.password = password;
    script.blockAnswers = {{TapAnswer::Silence, ""}};
    Terminal(script);
    LogOn(password);
    ASSERT_TRUE(line.Send(kKindBlock, "1\rX\r"));
    ASSERT_TRUE(line.RunUntil([&] { return terminal->Blocks().size() == 1; }));
    ManualTambrelClock::Advance(20100);
    ASSERT_TRUE(line.WaitForSendState(10));
    const auto traced = [&] {
        const std::vector<std::string> texts = viewer.Texts();
        return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
            return text.find("TapInstance::TapBlockWaitReply: ") != std::string::npos;
        });
    };
    EXPECT_TRUE(TapTerminalSimulator::WaitUntil(traced));
    for (const std::string& record : viewer.Viewer().Records()) {
        EXPECT_EQ(record.find(password), std::string::npos) << record;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, TapDialogue,
                         ::testing::Values(&telegram_test::kTapTel, &telegram_test::kTapProtTel),
                         [](const auto& info) { return std::string(info.param->prefix); });

} // namespace
