// Dialling and answering against the simulated modem: one row per case (the
// dial mode and the modem's behaviour), then the command lines the modem
// received and the result; then the hang-up after each kind of call.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/tambrel.h"

#include "server/lines/modem_command.h"
#include "server/lines/modem_results.h"
#include "server/lines/tests/support/modem_bench.h"

namespace {

using lines_test::ModemBench;
using simulator::ModemCommandSets;
using simulator::ModemMode;
using simulator::ModemReply;
using Lines = std::vector<std::string>;

// The rows compare commands literally, so kDial has to carry the same digits as kNumber. The busy
// tone test further down also counts on there being seven of them.
constexpr const char* kNumber = "5551234";
constexpr const char* kDial = "ATDT5551234";

// One row of the table. setUp runs before StartDial and may change both the bench and the command
// object; check runs after the result and the command list have been compared. An empty number
// makes the run answer a call instead of dialling, which is why the two answer rows end in "".
struct DialCase {
    const char* name;
    std::int32_t mode;
    std::function<void(ModemBench&, CModemCommand&)> setUp;
    Lines commands;
    std::int32_t result;
    std::function<void(ModemBench&, CModemCommand&)> check = {};
    const char* number = kNumber;
};

// Queues one answer for each dial command, in order. A dial beyond the queue gets the simulator's
// standard outcome: the "DELAYED 05" row queues one answer, and its second dial connects.
void Dials(ModemBench& bench, std::vector<ModemReply> answers) {
    for (auto& answer : answers) {
        bench.Sets().QueueDialAnswer(std::move(answer));
    }
}

ModemReply Says(const char* text) {
    return ModemReply::Results({text});
}

// The simulator's clock at the n-th and m-th command line.
std::uint32_t Gap(ModemBench& bench, std::size_t n, std::size_t m) {
    // Indexes count from zero, so in the redial rows 0 is "ATX4", 1 the first dial and 2 the
    // repeated one. The records are still there after TakeCommands, which the test body calls
    // before check. at() throws when a redial did not happen, so the row fails instead of reading
    // past the end.
    const auto records = bench.Modem().Commands();
    return records.at(m).tick - records.at(n).tick;
}

// GoogleTest finds this overload through the argument's namespace and prints the row's name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const DialCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemDialTest : public ::testing::TestWithParam<DialCase> {};

TEST_P(ModemDialTest, SendsItsCommandsAndFinishes) {
    const DialCase& c = GetParam();
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    // The fax rows expect this number back as the station identifier, in AT+FLID or AT+FLI.
    bench.SetSetting("Settings", "Number", "+49 30 1234");
    CModemCommand modem;
    // The mode is set ahead of setUp, so a row can still adjust the object, and both come before
    // StartDial, which begins the run.
    modem.m_nDialMode = c.mode;
    if (c.setUp) {
        c.setUp(bench, modem);
    }
    modem.StartDial(0, bench.Port(), c.number);
    EXPECT_EQ(bench.Drive(modem), c.result);
    EXPECT_EQ(bench.TakeCommands(), c.commands);
    if (c.check) {
        c.check(bench, modem);
    }
    // Works in both directions: the error text must be filled for kNoVoiceCommands and must be
    // empty for every other result, including failures such as busy or no carrier.
    EXPECT_EQ(modem.GetErrorText().empty(), c.result != modem_result::kNoVoiceCommands);
}

constexpr std::int32_t kData = CModemCommand::kDialData;
constexpr std::int32_t kFax = CModemCommand::kDialFax;
constexpr std::int32_t kVoice = CModemCommand::kDialVoice;
constexpr std::int32_t kRingOnly = CModemCommand::kDialRingOnly;
constexpr std::int32_t kDtmf = CModemCommand::kDialDtmf;

// The voice set-up for the default ringback wait: 2550 / 10 gives AT#VRN=255. Rows that change the
// wait, and the DTMF row with its different values, spell out their own lists.
const Lines kHashVoiceSetUp = {"ATX4",       "AT#CLS=8",        "AT&K3",    "ATS30=60#VBT=10",
                               "AT#VRN=255", "AT#VTD=3F,3F,3F", "AT#VBS=4", "AT+VGT=255",
                               "AT#BDR=16"};

// Takes the list by value, so the shared constant stays as it is for the other rows.
Lines With(Lines lines, std::initializer_list<const char*> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Makes the modem refuse AT#CLS=8 while AT+FCLASS=8 still works. A voice call then falls back to
// the second set, but a DTMF call has no fallback and ends with kNoVoiceCommands. The unused
// second parameter lets a row name this function directly as its setUp.
void HashSetOff(ModemBench& b, CModemCommand&) {
    b.Sets().SetVoiceSets(false, true);
}

// Built at start-up from kHashVoiceSetUp, so that constant has to stay above the table: within one
// source file, such objects are initialised in the order of their definitions.
const DialCase kDialCases[] = {
    {"DataConnects", kData, {}, {"ATX4", kDial}, 0},
    {"BlindDialling",
     kData,
     [](ModemBench& b, CModemCommand&) { b.SetSetting("Modem", "WaitForDialtone", "0"); },
     {"ATX3", kDial},
     0},
    {"DialTypeZeroDialsWithAtd",
     kData,
     [](ModemBench& b, CModemCommand&) { b.SetSetting("Modem", "DialType", "0"); },
     {"ATX4", "ATD5551234"},
     0},
    {"DialTypeTwoDialsPulse",
     kData,
     [](ModemBench& b, CModemCommand&) { b.SetSetting("Modem", "DialType", "2"); },
     {"ATX4", "ATDP5551234"},
     0},
    {"LapmBehindTheConnect",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("CONNECT 9600/LAPM")}); },
     {"ATX4", kDial},
     0,
     [](ModemBench&, CModemCommand& m) {
         // Both flags come from the text behind the speed. "/LAPM" sets error correction and
         // leaves the ISDN flag clear; the next row checks the reverse for "/ISDN".
         EXPECT_EQ(m.m_bErrorCorrection, 1);
         EXPECT_EQ(m.m_bIsdnConnection, 0);
     }},
    {"IsdnBehindTheConnect",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("CONNECT 64000/ISDN")}); },
     {"ATX4", kDial},
     0,
     [](ModemBench&, CModemCommand& m) {
         EXPECT_EQ(m.m_bErrorCorrection, 0);
         EXPECT_EQ(m.m_bIsdnConnection, 1);
     }},
    {"Busy",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("BUSY")}); },
     {"ATX4", kDial},
     modem_result::kBusy},
    {"NoDialtone",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("NO DIALTONE")}); },
     {"ATX4", kDial},
     modem_result::kNoDialtone},
    {"NoCarrier",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("NO CARRIER")}); },
     {"ATX4", kDial},
     modem_result::kNoConnection},
    {"VoiceAnswersADataCall",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("VOICE")}); },
     {"ATX4", kDial},
     modem_result::kNoConnection},
    {"ConnectWaitRunsOut",
     kData,
     [](ModemBench& b, CModemCommand& m) {
         // With a silent modem nothing but the shortened connect wait can end the call, so the
         // result comes from the time-out and not from a modem answer.
         m.m_nConnectWait = 20;
         Dials(b, {ModemReply::Silent()});
     },
     {"ATX4", kDial},
     modem_result::kNoConnection},
    {"RingWhileDialling",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("RING")}); },
     {"ATX4", kDial},
     modem_result::kIncomingCall},
    {"RingOnlyNoCarrier",
     kRingOnly,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("NO CARRIER")}); },
     {"ATX4", kDial},
     0},
    {"RingOnlyNoAnswer",
     kRingOnly,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("NO ANSWER")}); },
     {"ATX4", kDial},
     0},
    {"RingOnlyVoice",
     kRingOnly,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("VOICE")}); },
     {"ATX4", kDial},
     0},
    {"RingOnlyConnectWaitRunsOut",
     kRingOnly,
     [](ModemBench& b, CModemCommand& m) {
         // The same time-out as in the data row, but here it finishes with 0. In ring-only mode
         // the call has done its work once the other side rang, so no carrier, no answer and a
         // voice answer also count as success.
         m.m_nConnectWait = 20;
         Dials(b, {ModemReply::Silent()});
     },
     {"ATX4", kDial},
     0},
    {"DelayedEndingIn05WaitsFiveSeconds",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("DELAYED 05")}); },
     {"ATX4", kDial, kDial},
     0,
     [](ModemBench& b, CModemCommand&) {
         // The digits at the end of the answer are the wait in seconds: "05" puts the second dial
         // at least 5000 ms after the first. The upper bound of 6000 ms catches a fall back to the
         // 30-second default.
         EXPECT_GE(Gap(b, 1, 2), 5000u);
         EXPECT_LT(Gap(b, 1, 2), 6000u);
     }},
    {"DelayedWithoutDigitsWaitsThirtySeconds",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("DELAYED")}); },
     {"ATX4", kDial, kDial},
     0,
     [](ModemBench& b, CModemCommand&) {
         // Without digits the wait is 30 seconds, again checked with one second of tolerance.
         EXPECT_GE(Gap(b, 1, 2), 30000u);
         EXPECT_LT(Gap(b, 1, 2), 31000u);
     }},
    {"DelayedAFourthTime",
     kData,
     [](ModemBench& b, CModemCommand&) {
         // The first three answers each use up one of the three retries, and the fourth finds none
         // left. That makes four dials in all, and the run ends with kDialHeldBack instead of
         // waiting again.
         Dials(b, {Says("DELAYED 01"), Says("DELAYED 01"), Says("DELAYED 01"), Says("DELAYED 01")});
     },
     {"ATX4", kDial, kDial, kDial, kDial},
     modem_result::kDialHeldBack},
    {"DialLockedWaitsAMinute",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("DIAL LOCKED")}); },
     {"ATX4", kDial, kDial},
     0,
     [](ModemBench& b, CModemCommand&) { EXPECT_GE(Gap(b, 1, 2), 60000u); }},
    {"NoMoreDiallingWithoutRetries",
     kData,
     [](ModemBench& b, CModemCommand&) {
         // The three delays spend the retries first, so the refusal arrives at the fourth dial and
         // can no longer lead to another one.
         Dials(b, {Says("DELAYED 01"), Says("DELAYED 01"), Says("DELAYED 01"),
                   Says("NO MORE DIALLING")});
     },
     {"ATX4", kDial, kDial, kDial, kDial},
     modem_result::kDialHeldBack},
    {"ErrorAfterTheDialRedialsAfterThirtySeconds",
     kData,
     [](ModemBench& b, CModemCommand&) { Dials(b, {ModemReply::Error()}); },
     {"ATX4", kDial, kDial},
     0,
     [](ModemBench& b, CModemCommand&) { EXPECT_GE(Gap(b, 1, 2), 30000u); }},
    // The dial is repeated only by taking retries: no endless redialling.
    {"OkToEveryDial",
     kData,
     [](ModemBench& b, CModemCommand&) {
         // Five answers are queued for four expected dials. A fifth dial would therefore get
         // another OK and show up in the command list, rather than connect through the simulator's
         // standard outcome and blur the failure.
         Dials(b, {ModemReply::Ok(), ModemReply::Ok(), ModemReply::Ok(), ModemReply::Ok(),
                   ModemReply::Ok()});
     },
     {"ATX4", kDial, kDial, kDial, kDial},
     modem_result::kNoConnection},
    {"FaxClass2",
     kFax,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("+FCON")}); },
     {"ATX4", "AT+FCLASS=2", "AT+FCLASS?", "AT+FLID=\"+49 30 1234\"", "AT+FDCC=1,3,0,2,0,0,0,0",
      "AT+FDIS=1,3,0,2,0,0,0,0", kDial},
     0,
     [](ModemBench& b, CModemCommand& m) {
         // Class 2 is accepted at the first attempt, so neither flag is set and the longer command
         // names (+FLID, +FDCC, +FDIS) are used. The station identifier shows that the modem
         // stored the number and did not just receive the line.
         EXPECT_EQ(m.m_bFaxClass1, 0);
         EXPECT_EQ(m.m_bFaxClass20, 0);
         EXPECT_EQ(b.Sets().StationId(), "+49 30 1234");
     }},
    {"FaxClass20Reported",
     kFax,
     [](ModemBench& b, CModemCommand&) {
         // AT+FCLASS=2 is refused here and 2.0 accepted. That switches the run to the names +FLI,
         // +FCC and +FIS and adds AT+FNR.
         b.Sets().SetFaxClasses({"1", "2.0"});
         Dials(b, {Says("+FCON")});
     },
     {"ATX4", "AT+FCLASS=2", "AT+FCLASS=2.0", "AT+FCLASS?", "AT+FLI=\"+49 30 1234\"",
      "AT+FCC=1,3,0,2,0,0,0,0", "AT+FIS=1,3,0,2,0,0,0,0", "AT+FNR=1,1,1,1", kDial},
     0,
     [](ModemBench&, CModemCommand& m) { EXPECT_EQ(m.m_bFaxClass20, 1); }},
    {"FaxFallsBackToClass1",
     kFax,
     [](ModemBench& b, CModemCommand&) {
         // With class 1 alone, both class 2 variants are tried and refused first. No identifier or
         // capability commands follow, so the dial comes straight after the class selection.
         b.Sets().SetFaxClasses({"1"});
         Dials(b, {Says("+FCO")});
     },
     {"ATX4", "AT+FCLASS=2", "AT+FCLASS=2.0", "AT+FCLASS=1", kDial},
     0,
     [](ModemBench&, CModemCommand& m) { EXPECT_EQ(m.m_bFaxClass1, 1); }},
    {"NoFaxClass",
     kFax,
     [](ModemBench& b, CModemCommand&) { b.Sets().SetFaxClasses({}); },
     {"ATX4", "AT+FCLASS=2", "AT+FCLASS=2.0", "AT+FCLASS=1"},
     modem_result::kNoFaxClass},
    {"VoiceHashSet", kVoice, [](ModemBench& b, CModemCommand&) { Dials(b, {Says("VCON")}); },
     With(kHashVoiceSetUp, {kDial}), 0,
     [](ModemBench&, CModemCommand& m) {
         // The wait is sent divided by ten while the field keeps its value: 2550 stays in the
         // field and 255 goes to the modem.
         EXPECT_EQ(m.m_nVoiceCommandSet, CModemCommand::kVoiceHashSet);
         EXPECT_EQ(m.m_nRingbackWait, 2550);
     }},
    {"VoiceHashSetTakesTenthsAsSeconds",
     kVoice,
     [](ModemBench& b, CModemCommand& m) {
         // 60 / 10 gives AT#VRN=6. The check below makes sure that the scaling does not write back
         // into the field, which would shrink the wait on a later call.
         m.m_nRingbackWait = 60;
         Dials(b, {Says("VCON")});
     },
     {"ATX4", "AT#CLS=8", "AT&K3", "ATS30=60#VBT=10", "AT#VRN=6", "AT#VTD=3F,3F,3F", "AT#VBS=4",
      "AT+VGT=255", "AT#BDR=16", kDial},
     0,
     [](ModemBench&, CModemCommand& m) { EXPECT_EQ(m.m_nRingbackWait, 60); }},
    {"VoiceFallsBackToPlusV",
     kVoice,
     [](ModemBench& b, CModemCommand& m) {
         // The refused AT#CLS=8 is followed by AT+FCLASS=8 and that set's own commands. A plain OK
         // to the dial means the voice call is up here, whereas in data mode it only leads to a
         // redial.
         HashSetOff(b, m);
         Dials(b, {ModemReply::Ok()});
     },
     {"ATX4", "AT#CLS=8", "AT+FCLASS=8", "AT+FLO=2", "ATS30=60+VTD=100", "AT+VRN=255",
      "AT+VEM=FFFFFFFC", "AT+VSM=132,7200", "AT+VGT=192", "AT+VPR=16", kDial},
     0,
     [](ModemBench&, CModemCommand& m) {
         EXPECT_EQ(m.m_nVoiceCommandSet, CModemCommand::kVoicePlusVSet);
         EXPECT_EQ(m.m_nRingbackWait, 2550);
     }},
    {"PlusVReplacementsForRefusedCommands",
     kVoice,
     [](ModemBench& b, CModemCommand& m) {
         HashSetOff(b, m);
         // The division drops the remainder: 45 / 10 gives AT+VRN=4.
         m.m_nRingbackWait = 45;
         // Each refused command is followed at once by its replacement: a bare AT for three of
         // them and AT+VSM=141,7200 for the sample format. The refusals spend no retries and do
         // not end the call.
         b.Sets().SetReply("+VEM=FFFFFFFC", ModemReply::Error());
         b.Sets().SetReply("+VSM=132,7200", ModemReply::Error());
         b.Sets().SetReply("+VGT=192", ModemReply::Error());
         b.Sets().SetReply("+VPR=16", ModemReply::Error());
         Dials(b, {Says("VCON")});
     },
     {"ATX4", "AT#CLS=8", "AT+FCLASS=8", "AT+FLO=2", "ATS30=60+VTD=100", "AT+VRN=4",
      "AT+VEM=FFFFFFFC", "AT", "AT+VSM=132,7200", "AT+VSM=141,7200", "AT+VGT=192", "AT",
      "AT+VPR=16", "AT", kDial},
     0},
    {"NoVoiceCommands",
     kVoice,
     [](ModemBench& b, CModemCommand&) { b.Sets().SetVoiceSets(false, false); },
     {"ATX4", "AT#CLS=8", "AT+FCLASS=8"},
     modem_result::kNoVoiceCommands,
     [](ModemBench&, CModemCommand& m) {
         EXPECT_EQ(m.GetErrorText(), "Modem does not support voice commands");
     }},
    {"Dtmf",
     kDtmf,
     [](ModemBench& b, CModemCommand&) { Dials(b, {Says("VCON")}); },
     {"ATX4", "AT#CLS=8", "AT&K3", "ATS30=60#VBT=5", "AT#VRN=20", "AT#VTD=3F,3F,3F", "AT#VBS=4",
      "AT#BDR=16", kDial},
     0},
    {"DtmfWithoutTheHashSet",
     kDtmf,
     HashSetOff,
     {"ATX4", "AT#CLS=8"},
     modem_result::kNoVoiceCommands},
    {"AnswerIgnoresRing",
     kData,
     [](ModemBench& b, CModemCommand&) {
         // The reply is keyed by the command without its AT prefix. A RING ahead of the CONNECT is
         // skipped when answering, while the same word during a dial ends the run with
         // kIncomingCall.
         b.Sets().SetReply("A", ModemReply::Results({"RING", "CONNECT 9600"}));
     },
     {"ATX4", "ATA"},
     0,
     {},
     ""},
    {"AnswerWithPlusV",
     kVoice,
     HashSetOff,
     {"ATX4", "AT#CLS=8", "AT+FCLASS=8", "AT+FLO=2", "ATS30=60+VTD=100", "AT+VRN=255",
      "AT+VEM=FFFFFFFC", "AT+VSM=132,7200", "AT+VGT=192", "AT+VPR=16", "AT+VLS=1"},
     0,
     {},
     ""},
    {"ModeNoneSendsNothing",
     CModemCommand::kDialNone,
     {},
     {},
     0,
     [](ModemBench& b, CModemCommand&) { EXPECT_EQ(b.Modem().AllReceived(), ""); }},
    {"UnknownModeAfterTheBlindCommand", 7, {}, {"ATX4"}, modem_result::kUnknownDialMode},
};

// The row's name becomes part of the test name, so it must be unique and consist of letters,
// digits and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Rows, ModemDialTest, ::testing::ValuesIn(kDialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A number is outside input: only the dial alphabet reaches the modem, and
// never as a command text.
TEST(ModemDialNumber, RefusedNumbersFinishWith134AndNothingIsSent) {
    // "^M" and "~" separate commands and pause in the line settings, and ";H" would put a hang-up
    // behind the number. The lower-case w is refused too, and the last entry consists of valid
    // digits and fails by its length alone.
    const std::string numbers[] = {"123^M", "1~2", "12;H", "555 1234", "0w1", std::string(65, '1')};
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number);
        ModemBench bench;
        ASSERT_TRUE(bench.IsReady());
        CModemCommand modem;
        modem.StartDial(0, bench.Port(), number);
        // The refusal is decided before the port is used: the first Run already reports the
        // finish, the port is unbound, and not even the ATX command has gone out.
        EXPECT_TRUE(modem.Run());
        EXPECT_EQ(modem.GetResult(), modem_result::kInvalidNumberFormat);
        EXPECT_EQ(modem.GetPort(), nullptr);
        EXPECT_EQ(bench.Drive(modem), modem_result::kInvalidNumberFormat);
        EXPECT_EQ(bench.Modem().AllReceived(), "");
    }
}

TEST(ModemDialNumber, BusyToneCountsOnlyAfterTheNumberWasDialled) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    // The silent answer keeps the modem from ending the call itself, so the tones sent below
    // decide the result.
    bench.Sets().QueueDialAnswer(ModemReply::Silent());
    CModemCommand modem;
    modem.m_nDialMode = CModemCommand::kDialVoice;
    modem.StartDial(0, bench.Port(), kNumber);
    std::uint32_t finishedAt = 0;
    // 7 digits of tone dialling: 700 ms, and 5 s more.
    const auto tones = [&](std::uint32_t elapsed) {
        // The limit is 700 + 5000 = 5700 ms, so the tone at 2000 falls short of it and the one at
        // 6000 lies past it. The comparison is exact, so a tone goes out only if the callback is
        // called with precisely these values.
        if (elapsed == 2000 || elapsed == 6000) {
            bench.Modem().SendUnsolicited(ModemCommandSets::Shielded('b'));
        }
        // Overwritten at every call, so after Drive it holds the time of the last step. Had the
        // first tone counted, it would have stopped near 2000.
        finishedAt = elapsed;
    };
    EXPECT_EQ(bench.Drive(modem, tones), modem_result::kBusy);
    EXPECT_GE(finishedAt, 6000u) << "the busy tone during dialling is ignored";
}

TEST(ModemDialNumber, VoiceCallIsUpWhenTheRingbackStops) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    bench.Sets().QueueDialAnswer(ModemReply::Silent());
    CModemCommand modem;
    modem.m_nDialMode = CModemCommand::kDialVoice;
    modem.StartDial(0, bench.Port(), kNumber);
    std::uint32_t finishedAt = 0;
    const auto ringback = [&](std::uint32_t elapsed) {
        // Each ringback restarts the wait: 3000 + 6000 gives 9000 ms. Counted from the first tone,
        // the call would be up at 7000 and miss the lower bound below. No modem answer is
        // involved, because the dial stays silent.
        if (elapsed == 1000 || elapsed == 3000) {
            bench.Modem().SendUnsolicited(ModemCommandSets::Shielded('r'));
        }
        finishedAt = elapsed;
    };
    EXPECT_EQ(bench.Drive(modem, ringback), 0);
    EXPECT_GE(finishedAt, 9000u);
    EXPECT_LT(finishedAt, 10000u) << "6 s after the last ringback";
}

TEST(ModemDialNumber, DialToneEndsTheRedialWait) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    // The 20-second wait leaves ample room for the dial tone at 1000 ms to arrive before the
    // redial.
    bench.Sets().QueueDialAnswer(Says("DELAYED 20"));
    bench.Sets().QueueDialAnswer(ModemReply::Silent());
    CModemCommand modem;
    modem.m_nConnectWait = 10;
    modem.StartDial(0, bench.Port(), kNumber);
    const auto dialTone = [&](std::uint32_t elapsed) {
        if (elapsed == 1000) {
            bench.Modem().SendUnsolicited(ModemCommandSets::Shielded('d'));
        }
    };
    // The wait now runs for the connect wait and ends the call.
    EXPECT_EQ(bench.Drive(modem, dialTone), modem_result::kNoConnection);
    // A single dial in the list shows that the tone ended the redial wait without a second dial,
    // so the second queued answer stays unused.
    EXPECT_EQ(bench.TakeCommands(), (Lines{"ATX4", kDial}));
}

TEST(ModemDialNumber, AbortInVoiceModeLeavesVoiceModeFirst) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    // AT#CLS=8 has been accepted by then, and the missing reply to AT&K3 holds the run inside the
    // voice set-up. The abort therefore has a mode to leave, which the closing AT#CLS=0 does.
    bench.Sets().SetReply("&K3", ModemReply::Silent());
    CModemCommand modem;
    modem.m_nDialMode = CModemCommand::kDialVoice;
    modem.StartDial(0, bench.Port(), kNumber);
    EXPECT_EQ(bench.Drive(modem, [&](std::uint32_t) { modem.Abort(); }), modem_result::kAborted);
    EXPECT_EQ(bench.TakeCommands(), (Lines{"ATX4", "AT#CLS=8", "AT&K3", "AT#CLS=0"}));
    EXPECT_EQ(bench.Sets().FaxClass(), "0");
}

TEST(ModemDialNumber, AbortWhileDiallingEndsTheDial) {
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    // The dial gets no result, so the modem would go on dialling if the abort sent it nothing.
    // Modems give up a dial when a character arrives before the connection.
    bench.Modem().SetDialOutcome(simulator::DialOutcome::Silent);
    CModemCommand modem;
    modem.StartDial(0, bench.Port(), kNumber);
    EXPECT_EQ(bench.Drive(modem, [&](std::uint32_t) { modem.Abort(); }), modem_result::kAborted);
    ASSERT_TRUE(bench.Modem().WaitForMode(ModemMode::Command, std::chrono::milliseconds(1000)))
        << "the character sent ends the dialling";
}

// setUp receives the bench alone, because the command object is created after it. hangUpCommands
// leaves out everything sent for the call itself.
struct HangUpCase {
    const char* name;
    std::int32_t mode;
    std::function<void(ModemBench&)> setUp;
    Lines hangUpCommands;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemHangUpTest : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(ModemHangUpTest, LeavesTheModemInCommandModeAndDataClass) {
    const HangUpCase& c = GetParam();
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    if (c.setUp) {
        c.setUp(bench);
    }
    // One object makes the call and hangs it up. The hang-up depends on what the call left behind,
    // namely the dial mode and the voice command set that was found.
    CModemCommand modem;
    modem.m_nDialMode = c.mode;
    modem.StartDial(0, bench.Port(), kNumber);
    // An ASSERT, since the expected hang-up commands make sense only after a call that was set up.
    // The commands of the call are then discarded so that the list below starts with the hang-up.
    ASSERT_EQ(bench.Drive(modem), 0);
    (void)bench.TakeCommands();
    modem.StartHangUp(0, bench.Port());
    EXPECT_EQ(bench.Drive(modem), 0);
    EXPECT_EQ(bench.TakeCommands(), c.hangUpCommands);
    EXPECT_EQ(bench.Modem().Mode(), ModemMode::Command);
    EXPECT_EQ(bench.Sets().FaxClass(), "0");
}

// After fax and voice calls the modem is put back into data class with the command of the set in
// use, and only then hung up. A data call needs ATH alone.
const HangUpCase kHangUpCases[] = {
    {"AfterData", kData, {}, {"ATH"}},
    {"AfterFax", kFax, [](ModemBench& b) { Dials(b, {Says("+FCON")}); }, {"AT+FCLASS=0", "ATH"}},
    {"AfterHashVoice",
     kVoice,
     [](ModemBench& b) { Dials(b, {Says("VCON")}); },
     {"AT#CLS=0", "ATH"}},
    {"AfterPlusVVoice",
     kVoice,
     [](ModemBench& b) {
         b.Sets().SetVoiceSets(false, true);
         Dials(b, {ModemReply::Ok()});
     },
     {"AT+FCLASS=0", "ATH"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ModemHangUpTest, ::testing::ValuesIn(kHangUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModemHangUp, ModesAndFailures) {
    struct Case {
        std::int32_t mode;
        const char* silent;
        Lines commands;
        std::int32_t result;
    };
    // No call is made beforehand, so the mode alone selects the commands. The first two rows send
    // nothing. An unanswered ATH is not repeated, whereas the class reset is sent four times, once
    // plus three retries, and ATH is not reached.
    const Case cases[] = {
        {CModemCommand::kDialNone, nullptr, {}, 0},
        {6, nullptr, {}, modem_result::kUnknownDialMode},
        {kData, "H", {"ATH"}, modem_result::kHangUpNotAnswered},
        // Each retry reopens the port and escapes before the command again.
        {kFax,
         "+FCLASS=0",
         {"AT+FCLASS=0", "AT+FCLASS=0", "AT+FCLASS=0", "AT+FCLASS=0"},
         modem_result::kNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ModemBench bench;
        ASSERT_TRUE(bench.IsReady());
        if (c.silent != nullptr) {
            bench.Sets().SetReply(c.silent, ModemReply::Silent());
        }
        CModemCommand modem;
        modem.m_nDialMode = c.mode;
        // A new line starts with the request set, so it is cleared here; otherwise the last check
        // could not tell whether the hang-up had set it.
        bench.Line().SetFullInitRequest(false);
        modem.StartHangUp(0, bench.Port());
        EXPECT_EQ(bench.Drive(modem), c.result);
        EXPECT_EQ(bench.TakeCommands(), c.commands);
        EXPECT_FALSE(bench.Line().GetFullInitRequest()) << "a hang-up never asks for the full init";
    }
}

TEST(ModemHangUp, WithoutAModemLayerFinishesAtOnce) {
    // A port without a modem layer leaves nothing to hang up, so the first Run reports the finish
    // with 0. The null port below behaves the same way.
    CModemCommand modem;
    CLinePort port{1, 0};
    modem.StartHangUp(0, &port);
    EXPECT_TRUE(modem.Run());
    EXPECT_EQ(modem.GetResult(), 0);
    modem.StartHangUp(0, nullptr);
    EXPECT_TRUE(modem.Run());
    EXPECT_EQ(modem.GetResult(), 0);
}

TEST(ModemCommandTiming, DialDurationAndPauses) {
    struct Case {
        std::int32_t dialType;
        const char* number;
        std::int32_t ms;
    };
    // For type 1 each ordinary character takes 100 ms, W 3000 and a comma 2000, so "12W3," takes
    // 5300; a lower-case w counts as ordinary. For type 0 a digit takes 100 ms times its value and
    // zero takes nothing: 100 + 200 + 900 + 0 + 3000 + 2000 = 6200. In the type 2 row the
    // characters that are not digits add nothing.
    const Case cases[] = {
        {1, "12W3,", 100 + 100 + 3000 + 100 + 2000},
        {1, "w", 100},
        {0, "1290W,", 100 + 200 + 900 + 0 + 3000 + 2000},
        {2, "*w#", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CModemCommand::GetDialDuration(c.dialType, c.number), c.ms) << c.number;
    }
    // Each "~" stands for 3 seconds, so two of them give 6; the other characters add no pause.
    EXPECT_EQ(CModemCommand::GetPauseSeconds("~+++~"), 6);
    EXPECT_EQ(CModemCommand::GetPauseSeconds("ATH"), 0);
}

} // namespace
