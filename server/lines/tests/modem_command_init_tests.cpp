// The initialisation and hang-up sequences against the simulated modem: one
// row per case (the line, the modem's behaviour), then the command lines the
// modem received and the result.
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
using simulator::ModemReply;
using simulator::SimState;
using Lines = std::vector<std::string>;

constexpr const char* kReset = "AT &F Z";
constexpr const char* kInit = "AT S0=0 E1 V1 Q0";

void Gsm(ModemBench& bench) {
    bench.SetLine("CommPort", "1");
    bench.SetLine("GSM", "1");
}

struct InitCase {
    const char* name;
    std::function<void(ModemBench&)> setUp;
    bool full;
    Lines commands;
    std::int32_t result;
    std::int32_t signalQuality = 0;
};

class ModemInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(ModemInitTest, SendsItsCommandsAndFinishes) {
    const InitCase& c = GetParam();
    ModemBench bench;
    ASSERT_TRUE(bench.IsReady());
    if (c.setUp) {
        c.setUp(bench);
    }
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
    {"ShortDAVedezLineReadsNoSignal",
     [](ModemBench& b) {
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
         Gsm(b);
         b.SetLine("PIN", "1234");
         b.Sets().SetSim(SimState::SimPuk);
     },
     true,
     {kReset, "AT+CPIN?"},
     modem_result::kSimCode},
    {"FullGsmPhoneLockGetsNoSimPin",
     [](ModemBench& b) {
         Gsm(b);
         b.SetLine("PIN", "1234");
         b.Sets().SetSim(SimState::PhSimPin);
     },
     true,
     {kReset, "AT+CPIN?"},
     modem_result::kSimCode},
    {"FullGsmSearchingThenRoaming",
     [](ModemBench& b) {
         Gsm(b);
         b.Sets().SetRegistration({2, 5});
         b.Sets().SetSignal(99);
     },
     true,
     {kReset, "AT+CREG?", "AT+CREG?", "AT+CSQ", kInit},
     0},
    {"FullGsmRegistrationDenied",
     [](ModemBench& b) {
         Gsm(b);
         b.Sets().SetRegistration({3});
     },
     true,
     {kReset, "AT+CREG?"},
     modem_result::kNoConnection},
    // A time-out and three errors in two states: the run's three retries.
    {"FullRetriesAreSharedAcrossStates",
     [](ModemBench& b) {
         b.Sets().SetReply("&F", ModemReply::Silent());
         b.Sets().SetReply("S0=0", ModemReply::Error());
     },
     true,
     {kReset, "AT", kInit, kInit, kInit},
     modem_result::kModemError},
};

INSTANTIATE_TEST_SUITE_P(Rows, ModemInitTest, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
