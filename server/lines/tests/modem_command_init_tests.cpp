// The initialisation and hang-up sequences against the simulated modem: one
// row per case (the line, the modem's behaviour), then the command lines the
// modem received and the result.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/support/test_trace_viewer.h"

#include "comm/tambrel.h"

#include "server/lines/modem_command.h"
#include "server/lines/modem_results.h"
#include "server/lines/tests/support/modem_bench.h"

namespace {

using lines_test::ModemBench;
using simulator::ModemReply;
using simulator::SimState;
using Lines = std::vector<std::string>;

// The commands sent when the line has no "Reset" setting of its own. Rows address them in SetReply
// by a part of their text, "&F" for the reset and "S0=0" for the second one, so changing these
// strings affects those rows too.
constexpr const char* kReset = "AT &F Z";
constexpr const char* kInit = "AT S0=0 E1 V1 Q0";

// These settings bring the SIM, registration and signal queries into the sequence; rows that leave
// them out expect none of the three.
void Gsm(ModemBench& bench) {
    bench.SetLine("CommPort", "1");
    bench.SetLine("GSM", "1");
}

// full selects the sequence through the line's request flag. A signalQuality of 0 is what remains
// when the signal was not read or is unknown.
struct InitCase {
    const char* name;
    std::function<void(ModemBench&)> setUp;
    bool full;
    Lines commands;
    std::int32_t result;
    std::int32_t signalQuality = 0;
};

void PrintTo(const InitCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(ModemInitTest, SendsItsCommandsAndFinishes) {
    const InitCase& c = GetParam();
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    if (c.setUp) {
        c.setUp(bench);
    }
    // Set before StartInit, which reads the request to choose between the full and the short
    // sequence.
    bench.Line().SetFullInitRequest(c.full);
    CModemCommand modem;
    modem.StartInit(0, bench.Port());
    EXPECT_EQ(bench.Drive(modem), c.result);
    EXPECT_EQ(bench.TakeCommands(), c.commands);
    EXPECT_EQ(bench.Line().GetSignalQuality(), c.signalQuality);
    // Failures ask for the full initialisation next time; a full one that
    // succeeded clears the request (a short one found it clear).
    EXPECT_EQ(bench.Line().GetFullInitRequest(), c.result != modem_result::kSuccess);
    EXPECT_EQ(modem.GetPort(), nullptr) << "the port is unbound at the finish";
}

const InitCase kInitCases[] = {
    {"ShortPlainLine", {}, false, {"ATH"}, 0},
    {"ShortGsmReadsSignal31As32",
     [](ModemBench& b) {
         // The signal is stored one higher than the modem reports it, so 31 becomes 32 and 0
         // becomes 1. That keeps 0 free for "unknown", which is how 99 is stored.
         Gsm(b);
         b.Sets().SetSignal(31);
     },
     false,
     {"ATH", "AT+CSQ"},
     0,
     32},
    {"ShortGsmSignal99IsUnknown",
     [](ModemBench& b) {
         Gsm(b);
         b.Sets().SetSignal(99);
     },
     false,
     {"ATH", "AT+CSQ"},
     0,
     0},
    {"ShortGsmSignalNotAnsweredSpendsTheRetries",
     [](ModemBench& b) {
         // Each of the three retries starts again from ATH rather than from the unanswered query,
         // which gives four pairs of commands.
         Gsm(b);
         b.Sets().SetReply("+CSQ", ModemReply::Silent());
     },
     false,
     {"ATH", "AT+CSQ", "ATH", "AT+CSQ", "ATH", "AT+CSQ", "ATH", "AT+CSQ"},
     modem_result::kNoAnswer},
    {"ShortDAVedezLineReadsNoSignal",
     [](ModemBench& b) {
         // This setting suppresses the signal query although the line is a GSM line.
         Gsm(b);
         b.SetLine("DAVedez", "1");
     },
     false,
     {"ATH"},
     0},
    {"ShortOkBehindAPauseIsIgnored",
     [](ModemBench& b) { b.SetLine("HangUp", "ATE1^M~ATH"); },
     false,
     {"ATE1", "ATH"},
     0},
    // The reset's "OK" ends the short run as the hang-up's would; no "Init".
    {"ShortRecoveryByEscapeAndReset",
     [](ModemBench& b) { b.Sets().SetReply("H", ModemReply::Silent()); },
     false,
     {"ATH", "AT", kReset},
     0},
    {"ShortErrorSpendsTheThreeRetries",
     [](ModemBench& b) { b.Sets().SetReply("H", ModemReply::Error()); },
     false,
     {"ATH", "ATH", "ATH", "ATH"},
     modem_result::kModemError},
    {"ShortDeadModem",
     [](ModemBench& b) {
         // After the unanswered ATH, each of the three retries sends AT and the reset instead of
         // another hang-up: one command plus three pairs.
         b.Sets().SetReply("H", ModemReply::Silent());
         b.Sets().SetReply("&F", ModemReply::Silent());
     },
     false,
     {"ATH", "AT", kReset, "AT", kReset, "AT", kReset},
     modem_result::kNoAnswer},
    {"FullPlainLine", {}, true, {kReset, kInit}, 0},
    {"FullOkBehindAPauseIsIgnored",
     [](ModemBench& b) { b.SetLine("Reset", "ATZ^M~AT&F"); },
     true,
     {"ATZ", "AT&F", kInit},
     0},
    {"FullIsdnLine",
     [](ModemBench& b) {
         // The line is left in its analog state: "CnAnalog" and "T70Off" are sent after the init
         // command, while "CnIsdn" and "T70On" are not. The next row shows that unset commands are
         // skipped.
         b.SetLine("ISDN", "1");
         b.SetLine("CnAnalog", "ATB1");
         b.SetLine("CnIsdn", "ATB2");
         b.SetLine("T70On", "ATN1");
         b.SetLine("T70Off", "ATN0");
     },
     true,
     {kReset, kInit, "ATB1", "ATN0"},
     0},
    {"FullIsdnLineWithoutItsCommands",
     [](ModemBench& b) { b.SetLine("ISDN", "1"); },
     true,
     {kReset, kInit},
     0},
    {"FullGsmEntersThePin",
     [](ModemBench& b) {
         // The PIN has to be accepted before the registration query, and the init command comes
         // last, after the signal was read.
         Gsm(b);
         b.SetLine("PIN", "1234");
         b.Sets().SetSim(SimState::SimPin, "1234");
         b.Sets().SetSignal(12);
     },
     true,
     {kReset, "AT+CPIN?", "AT+CPIN=\"1234\"", "AT+CREG?", "AT+CSQ", kInit},
     0,
     13},
    {"FullGsmSimReady",
     [](ModemBench& b) {
         // The PIN is configured, but the SIM does not ask for it, so the query is sent and the
         // PIN is not.
         Gsm(b);
         b.SetLine("PIN", "1234");
         b.Sets().SetSignal(0);
     },
     true,
     {kReset, "AT+CPIN?", "AT+CREG?", "AT+CSQ", kInit},
     0,
     1},
    {"FullGsmWithoutPinSkipsThePinState",
     [](ModemBench& b) {
         Gsm(b);
         b.Sets().SetSignal(99);
     },
     true,
     {kReset, "AT+CREG?", "AT+CSQ", kInit},
     0},
    {"FullGsmSimWantsPuk",
     [](ModemBench& b) {
         // The configured PIN is no answer to a request for the PUK, so the run ends at the query
         // without sending it.
         Gsm(b);
         b.SetLine("PIN", "1234");
         b.Sets().SetSim(SimState::SimPuk);
     },
     true,
     {kReset, "AT+CPIN?"},
     modem_result::kSimCode},
    {"FullGsmPhoneLockGetsNoSimPin",
     [](ModemBench& b) {
         // The phone asks for the code of its own lock here. Sending the SIM's PIN would be a
         // wrong entry, so the run stops as it does for the PUK.
         Gsm(b);
         b.SetLine("PIN", "1234");
         b.Sets().SetSim(SimState::PhSimPin);
     },
     true,
     {kReset, "AT+CPIN?"},
     modem_result::kSimCode},
    {"FullGsmSearchingThenRoaming",
     [](ModemBench& b) {
         // Successive replies: 2 means still searching and leads to another query, 5 means
         // registered while roaming and lets the run go on.
         Gsm(b);
         b.Sets().SetRegistration({2, 5});
         b.Sets().SetSignal(99);
     },
     true,
     {kReset, "AT+CREG?", "AT+CREG?", "AT+CSQ", kInit},
     0},
    {"FullGsmRegistrationDenied",
     [](ModemBench& b) {
         // A denied registration ends the run at once; asking again is kept for the states that
         // can still change.
         Gsm(b);
         b.Sets().SetRegistration({3});
     },
     true,
     {kReset, "AT+CREG?"},
     modem_result::kNoConnection},
    // A time-out and three errors in two states: the run's three retries.
    {"FullRetriesAreSharedAcrossStates",
     [](ModemBench& b) {
         // The reset's time-out takes the first retry. The first two errors to the init command
         // take the other two, and the third error finds none left, so the init command appears
         // three times and not four.
         b.Sets().SetReply("&F", ModemReply::Silent());
         b.Sets().SetReply("S0=0", ModemReply::Error());
     },
     true,
     {kReset, "AT", kInit, kInit, kInit},
     modem_result::kModemError},
};

INSTANTIATE_TEST_SUITE_P(Rows, ModemInitTest, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModemFullInit, UnknownRegistrationQueriesUntilTheRegistrationTimeOut) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    Gsm(bench);
    // The state stays at 4, so neither success nor denial ends the queries and the time-out has
    // to.
    bench.Sets().SetRegistration({4});
    CModemCommand modem;
    modem.StartInit(0, bench.Port());
    const std::uint32_t start = lines_test::TestClock::Elapsed();
    EXPECT_EQ(bench.Drive(modem), modem_result::kNoConnection);
    EXPECT_GE(lines_test::TestClock::Elapsed() - start, 60000u);
    const Lines commands = bench.TakeCommands();
    // Guards the index and the begin() + 1 below. With one query every 3055 ms, the 20th goes out
    // at 19 * 3055 = 58045 ms, and a 21st would fall at 61100, past the limit.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], kReset);
    // A query every 3 s (3055 ms on Tambrel's timers) until 60 s have passed.
    EXPECT_EQ(Lines(commands.begin() + 1, commands.end()), Lines(20, "AT+CREG?"));
    EXPECT_TRUE(bench.Line().GetFullInitRequest());
}

// A SIM locks itself after three wrong PINs: a PIN it refused is not tried
// again until the setting holds another one.
TEST(ModemFullInit, ARefusedPinIsNotSentAgain) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    Gsm(bench);
    bench.SetLine("PIN", "9999");
    bench.Sets().SetSim(SimState::SimPin, "1234");
    CModemCommand modem;
    // Bench and command object are shared by both runs, so the refusal is remembered. The failed
    // first run leaves the request set, which makes the second a full run as well; it stops after
    // the query.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        modem.StartInit(0, bench.Port());
        EXPECT_EQ(bench.Drive(modem), modem_result::kSimCode);
        const Lines expected =
            run == 0 ? Lines{kReset, "AT+CPIN?", "AT+CPIN=\"9999\""} : Lines{kReset, "AT+CPIN?"};
        EXPECT_EQ(bench.TakeCommands(), expected);
    }
    EXPECT_EQ(bench.Sets().PinsTried(), Lines{"9999"});
    EXPECT_EQ(bench.Sets().Sim(), SimState::SimPin) << "two attempts are left";

    // A different value in the setting lifts the block, and the new PIN is sent once.
    bench.SetLine("PIN", "1234");
    modem.StartInit(0, bench.Port());
    EXPECT_EQ(bench.Drive(modem), 0);
    EXPECT_EQ(bench.Sets().PinsTried(), (Lines{"9999", "1234"}));
}

TEST(ModemFullInit, ThePinNeverReachesTheTraceViewer) {
    ProcessTraceViewer viewer; // before the port opens, so Tambrel finds it too
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    Gsm(bench);
    bench.SetLine("PIN", "4711");
    bench.Sets().SetSim(SimState::SimPin, "4711");
    CModemCommand modem;
    modem.StartInit(0, bench.Port());
    // Both ASSERTs establish that the PIN was really sent and accepted; without that, its absence
    // from the trace would prove nothing.
    ASSERT_EQ(bench.Drive(modem), 0);
    ASSERT_EQ(bench.Sets().PinsTried(), Lines{"4711"});
    bool masked = false;
    for (const std::string& text : viewer.Texts()) {
        EXPECT_EQ(text.find("4711"), std::string::npos) << text;
        masked = masked || text.find("AT+CPIN=\"****\"") != std::string::npos ||
                 text.find("AT+CPIN=****") != std::string::npos;
    }
    EXPECT_TRUE(masked);
    // The raw records are joined before the search, so a PIN split across two neighbouring records
    // is found as well.
    std::string bytes;
    for (const std::string& record : viewer.Viewer().Records()) {
        bytes += record;
    }
    EXPECT_EQ(bytes.find("4711"), std::string::npos);
}

TEST(ModemStart, WithoutAPortOrWhileOneIsBoundNothingChanges) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    CModemCommand modem;
    modem.StartInit(0, nullptr);
    EXPECT_FALSE(modem.IsActive());
    EXPECT_EQ(modem.GetPort(), nullptr);

    modem.StartShortInit(0, bench.Port());
    ASSERT_TRUE(modem.IsInState(CModemCommand::kShortInit));
    // Both starts on another port must be ignored while the first is bound. The empty number shows
    // that StartDial returned before storing its argument, and the short run then completes
    // undisturbed.
    CLinePort other{2, 2};
    modem.StartDial(0, &other, "1");
    modem.StartHangUp(0, &other);
    EXPECT_TRUE(modem.IsInState(CModemCommand::kShortInit));
    EXPECT_EQ(modem.GetPort(), bench.Port());
    EXPECT_EQ(modem.m_sNumber, "");
    EXPECT_EQ(bench.Drive(modem), 0);
    EXPECT_EQ(bench.TakeCommands(), Lines{"ATH"});

    modem.StartShortInit(0, bench.Port());
    modem.Stop();
    EXPECT_EQ(modem.GetPort(), nullptr) << "Stop gives the port back";
}

TEST(ModemFullInit, AnAbortEndsWith2AndLeavesTheRequest) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    bench.Sets().SetReply("&F", ModemReply::Silent());
    CModemCommand modem;
    modem.StartInit(0, bench.Port());
    // The request had to be set for StartInit to choose the full sequence. Clearing it now makes
    // visible whether the abort sets it again, as a failed run does.
    bench.Line().SetFullInitRequest(false);
    modem.Abort();
    EXPECT_EQ(bench.Drive(modem), modem_result::kAborted);
    EXPECT_EQ(bench.TakeCommands(), Lines{kReset});
    EXPECT_FALSE(bench.Line().GetFullInitRequest());
}

TEST(ModemStart, StartInitRunsTheFullSequenceOnlyWhileRequested) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    CModemCommand modem;
    ASSERT_TRUE(bench.Line().GetFullInitRequest()) << "a new line asks for the full init";
    modem.StartInit(0, bench.Port());
    EXPECT_EQ(bench.Drive(modem), 0);
    modem.StartInit(0, bench.Port());
    EXPECT_EQ(bench.Drive(modem), 0);
    // The list covers both runs: the first one's success cleared the request, so the second sends
    // just the hang-up.
    EXPECT_EQ(bench.TakeCommands(), (Lines{kReset, kInit, "ATH"}));
}

} // namespace
