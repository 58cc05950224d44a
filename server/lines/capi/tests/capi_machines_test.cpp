/*
 * Feeds hand-made CAPI messages into a CCapiAutomat and checks in which states its listen, PLCI
 * and NCCI machines end up. One test runs the table: it puts a fresh automaton into the row's
 * start condition, turns the steps into messages through Feed and compares the three end states.
 * Two further tests check the time-outs of P_5 and P_6 on a clock advanced by hand, and the exact
 * trace text of state changes. The fixture resets the simulated controller before each test, so
 * calls and queues left by one test do not reach the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "server/lines/capi/capi_automat.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_test_support.h"

namespace {

// One message of a sequence: command, subcommand, address and the one
// parameter that decides (Info, Reject, CIP mask, or the facility selector
// with its function in the high word).
struct Step {
    std::uint8_t command;
    std::uint8_t subcommand;
    // Controller, PLCI or NCCI, depending on the message; the three share one field of _cmsg, so a
    // single number is enough.
    std::uint32_t address;
    // Left out, it stands for success or acceptance: {CAPI_CONNECT, CAPI_CONF, kPlci} is a
    // confirmation with Info 0.
    std::uint32_t value = 0;
};

// What the test does to the automaton before the first step. The later values force a state
// directly, which spares these rows the long message sequence that would lead there.
enum Setup { kPlain, kWaitingForAll, kHeld, kTransfer, kClearingWithHeld };

// One case of the table. The name appears in the failure text, since the rows share one test and
// could not be told apart otherwise.
struct Row {
    const char* name;
    Setup setup;
    std::vector<Step> steps;
    // States expected after the last step. The states passed through on the way are not checked,
    // so a row that names two transitions proves the first one by reaching the second.
    std::int32_t listen, plci, ncci;
};

// The low byte is the controller and the next byte the call, so 0x101 is call 1 on controller 1
// and 0x201 is call 2 on the same controller.
constexpr std::uint32_t kPlci = 0x101;
constexpr std::uint32_t kPlci2 = 0x201;
// The high word numbers the B3 connection and the low word repeats the PLCI: 0x10000 | 0x101 gives
// 0x10101.
constexpr std::uint32_t kNcci = 0x10101;

// Packs two 16-bit values into one Step value; Facility(3, 2) gives 0x20003, which Feed takes
// apart again.
std::uint32_t Facility(std::uint16_t selector, std::uint16_t function) {
    return selector | static_cast<std::uint32_t>(function) << 16;
}

// Builds the message for one step and dispatches it synchronously. Which field receives the step's
// value depends on command and subcommand, so a new kind of step may need its own case here.
void Feed(CCapiAutomat& automat, const Step& step) {
    _cmsg m;
    // Fields the step does not set must read as zero or null, because the automaton sees the whole
    // structure and not just the field a row is about.
    std::memset(&m, 0, sizeof m);
    m.Command = step.command;
    m.Subcommand = step.subcommand;
    m.adr.adrController = step.address;
    // A CAPI struct: the length 3, the function as a little-endian word, then one zero byte. It
    // lives on the stack, so the pointer stored in the message is valid just until Feed returns.
    unsigned char parameter[4] = {3, 0, 0, 0};
    switch (step.command) {
    case CAPI_LISTEN:
        if (step.subcommand == CAPI_REQ) {
            // A mask of 0 switches listening off, any other value asks for it; the rows use 0x3FF
            // or 0x1FFF03FF for on.
            m.CIPmask = step.value;
        } else {
            m.Info = static_cast<_cword>(step.value);
        }
        break;
    case CAPI_CONNECT:
    case CAPI_CONNECT_B3:
        (step.subcommand == CAPI_RESP ? m.Reject : m.Info) = static_cast<_cword>(step.value);
        break;
    case CAPI_FACILITY:
        // The low word is the selector. A plain 3 as step value therefore means selector 3 with
        // function 0.
        m.FacilitySelector = static_cast<_cword>(step.value & 0xFFFF);
        // Keeps the low byte of the function alone. Facility(3, 0x3600) leaves 0 here, and its
        // high word counts as Info in a confirmation.
        parameter[1] = static_cast<unsigned char>(step.value >> 16);
        (step.subcommand == CAPI_REQ ? m.FacilityRequestParameter : m.FacilityIndicationParameter) =
            parameter;
        // In a confirmation the high word is the result as well: Facility(3, 0) confirms, while
        // Facility(3, 1) and Facility(3, 0x3600) refuse.
        if (step.subcommand == CAPI_CONF) {
            m.Info = static_cast<_cword>(step.value >> 16);
        }
        break;
    default:
        // Covers the confirmations of the remaining commands, such as ALERT and DISCONNECT_B3.
        // Their requests, indications and responses leave the value at 0 in the table.
        m.Info = static_cast<_cword>(step.value);
        break;
    }
    automat.Dispatch(m);
}

// Every transition of the three tables, each as the shortest sequence of
// messages from the rest states that takes it. Messages the automaton sends
// itself while handling (answers, follow-up requests) step the machines too.
const std::vector<Row> kRows = {
    {"L_0 LISTEN_REQ on, L_01 LISTEN_CONF 0",
     kPlain,
     {{CAPI_LISTEN, CAPI_REQ, 1, 0x1FFF03FF}, {CAPI_LISTEN, CAPI_CONF, 1, 0}},
     L_1,
     P_0,
     N_0},
    {"L_0 LISTEN_REQ on only", kPlain, {{CAPI_LISTEN, CAPI_REQ, 1, 0x3FF}}, L_01, P_0, N_0},
    {"L_01 refused",
     kPlain,
     {{CAPI_LISTEN, CAPI_REQ, 1, 0x3FF}, {CAPI_LISTEN, CAPI_CONF, 1, 0x2002}},
     L_0,
     P_0,
     N_0},
    {"L_01 charge listen (mask 0)",
     kPlain,
     {{CAPI_LISTEN, CAPI_REQ, 1, 0}, {CAPI_LISTEN, CAPI_CONF, 1, 0}},
     L_0,
     P_0,
     N_0},
    {"L_1 LISTEN_REQ off, L_11 LISTEN_CONF 0",
     kPlain,
     {{CAPI_LISTEN, CAPI_REQ, 1, 0x3FF},
      {CAPI_LISTEN, CAPI_CONF, 1, 0},
      {CAPI_LISTEN, CAPI_REQ, 1, 0},
      {CAPI_LISTEN, CAPI_CONF, 1, 0}},
     L_0,
     P_0,
     N_0},
    {"L_11 refused",
     kPlain,
     {{CAPI_LISTEN, CAPI_REQ, 1, 0x3FF},
      {CAPI_LISTEN, CAPI_CONF, 1, 0},
      {CAPI_LISTEN, CAPI_REQ, 1, 0},
      {CAPI_LISTEN, CAPI_CONF, 1, 0x2002}},
     L_1,
     P_0,
     N_0},
    {"L_11 listening again",
     kPlain,
     {{CAPI_LISTEN, CAPI_REQ, 1, 0x3FF},
      {CAPI_LISTEN, CAPI_CONF, 1, 0},
      {CAPI_LISTEN, CAPI_REQ, 1, 0x2},
      {CAPI_LISTEN, CAPI_CONF, 1, 0}},
     L_1,
     P_0,
     N_0},

    {"P_0 CONNECT_REQ", kPlain, {{CAPI_CONNECT, CAPI_REQ, 1}}, L_0, P_01, N_0},
    {"P_01 CONNECT_CONF refused",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1}, {CAPI_CONNECT, CAPI_CONF, kPlci, 0x2003}},
     L_0,
     P_0,
     N_0},
    {"P_01 CONNECT_CONF",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1}, {CAPI_CONNECT, CAPI_CONF, kPlci}},
     L_0,
     P_1,
     N_0},
    {"P_01 FACILITY_IND",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1}, {CAPI_FACILITY, CAPI_IND, kPlci, 3}},
     L_0,
     P_5,
     N_0},
    {"P_1 CONNECT_ACTIVE_IND",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1},
      {CAPI_CONNECT, CAPI_CONF, kPlci},
      {CAPI_CONNECT_ACTIVE, CAPI_IND, kPlci}},
     L_0,
     P_ACT,
     N_01},
    {"P_1 FACILITY_IND",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1},
      {CAPI_CONNECT, CAPI_CONF, kPlci},
      {CAPI_FACILITY, CAPI_IND, kPlci, 3}},
     L_0,
     P_5,
     N_0},
    {"P_1 DISCONNECT_REQ",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1},
      {CAPI_CONNECT, CAPI_CONF, kPlci},
      {CAPI_DISCONNECT, CAPI_REQ, kPlci}},
     L_0,
     P_5,
     N_0},
    {"P_1 DISCONNECT_IND, P_6 DISCONNECT_RESP",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1},
      {CAPI_CONNECT, CAPI_CONF, kPlci},
      {CAPI_DISCONNECT, CAPI_IND, kPlci}},
     L_0,
     P_0,
     N_0},
    {"P_5 DISCONNECT_IND",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1},
      {CAPI_CONNECT, CAPI_CONF, kPlci},
      {CAPI_DISCONNECT, CAPI_REQ, kPlci},
      {CAPI_DISCONNECT, CAPI_IND, kPlci}},
     L_0,
     P_0,
     N_0},
    {"P_5 DISCONNECT_IND of another call",
     kPlain,
     {{CAPI_CONNECT, CAPI_REQ, 1},
      {CAPI_CONNECT, CAPI_CONF, kPlci},
      {CAPI_DISCONNECT, CAPI_REQ, kPlci},
      {CAPI_DISCONNECT, CAPI_IND, kPlci2}},
     L_0,
     P_5,
     N_0},
    {"P_0 CONNECT_IND not waiting: rejected, P_2 CONNECT_RESP",
     kPlain,
     {{CAPI_CONNECT, CAPI_IND, kPlci}},
     L_0,
     P_5,
     N_0},
    {"P_0 CONNECT_IND waiting: alerted",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci}},
     L_0,
     P_2,
     N_0},
    {"P_2 ALERT_CONF refused: ignored",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci}, {CAPI_ALERT, CAPI_CONF, kPlci, 0x2001}},
     L_0,
     P_5,
     N_0},
    {"P_2 ALERT_CONF",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci}, {CAPI_ALERT, CAPI_CONF, kPlci, 0}},
     L_0,
     P_2,
     N_0},
    {"P_2 CONNECT_RESP accept",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci}, {CAPI_CONNECT, CAPI_RESP, kPlci, 0}},
     L_0,
     P_4,
     N_0},
    {"P_2 FACILITY_IND",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci}, {CAPI_FACILITY, CAPI_IND, kPlci, 3}},
     L_0,
     P_3,
     N_0},
    {"P_3 CONNECT_RESP accept",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci},
      {CAPI_FACILITY, CAPI_IND, kPlci, 3},
      {CAPI_CONNECT, CAPI_RESP, kPlci, 0}},
     L_0,
     P_4,
     N_0},
    {"P_3 CONNECT_RESP ignore",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci},
      {CAPI_FACILITY, CAPI_IND, kPlci, 3},
      {CAPI_CONNECT, CAPI_RESP, kPlci, 1}},
     L_0,
     P_5,
     N_0},
    {"P_3 FACILITY_IND",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci},
      {CAPI_FACILITY, CAPI_IND, kPlci, 3},
      {CAPI_FACILITY, CAPI_IND, kPlci, 3}},
     L_0,
     P_5,
     N_0},
    {"P_4 CONNECT_ACTIVE_IND",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci},
      {CAPI_CONNECT, CAPI_RESP, kPlci, 0},
      {CAPI_CONNECT_ACTIVE, CAPI_IND, kPlci}},
     L_0,
     P_ACT,
     N_0},
    {"P_4 FACILITY_IND",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci},
      {CAPI_CONNECT, CAPI_RESP, kPlci, 0},
      {CAPI_FACILITY, CAPI_IND, kPlci, 3}},
     L_0,
     P_5,
     N_0},
    {"P_ACT FACILITY_IND hold",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci},
      {CAPI_CONNECT, CAPI_RESP, kPlci, 0},
      {CAPI_CONNECT_ACTIVE, CAPI_IND, kPlci},
      {CAPI_FACILITY, CAPI_IND, kPlci, Facility(3, 2)}},
     L_0,
     P_HELD,
     N_0},
    {"P_ACT FACILITY_IND retrieve: B channel again",
     kWaitingForAll,
     {{CAPI_CONNECT, CAPI_IND, kPlci},
      {CAPI_CONNECT, CAPI_RESP, kPlci, 0},
      {CAPI_CONNECT_ACTIVE, CAPI_IND, kPlci},
      {CAPI_FACILITY, CAPI_IND, kPlci, Facility(3, 3)}},
     L_0,
     P_ACT,
     N_01},
    {"P_HELD DISCONNECT_IND of the held call",
     kHeld,
     {{CAPI_DISCONNECT, CAPI_IND, kPlci}},
     L_0,
     P_ACT,
     N_0},
    {"P_HELD DISCONNECT_IND of the second call",
     kHeld,
     {{CAPI_DISCONNECT, CAPI_IND, kPlci2}},
     L_0,
     P_HELD,
     N_0},
    {"P_HELD DISCONNECT_REQ of the held call",
     kHeld,
     {{CAPI_DISCONNECT, CAPI_REQ, kPlci}},
     L_0,
     P_5,
     N_0},
    {"P_HELD CONNECT_CONF, CONNECT_ACTIVE_IND of the second call",
     kHeld,
     {{CAPI_CONNECT, CAPI_CONF, kPlci2}, {CAPI_CONNECT_ACTIVE, CAPI_IND, kPlci2}},
     L_0,
     P_ACT,
     N_01},
    {"P_HELD FACILITY_CONF refused",
     kHeld,
     {{CAPI_FACILITY, CAPI_CONF, kPlci, Facility(3, 1)}},
     L_0,
     P_ACT,
     N_01},
    {"P_HELD FACILITY_IND retrieve",
     kHeld,
     {{CAPI_FACILITY, CAPI_IND, kPlci, Facility(3, 3)}},
     L_0,
     P_ACT,
     N_01},
    {"P_TRANSFER DISCONNECT_B3_RESP: the transfer request",
     kTransfer,
     {{CAPI_DISCONNECT_B3, CAPI_RESP, kNcci}},
     L_0,
     P_ACT,
     N_0},
    {"P_6 DISCONNECT_IND of the held call, P_6 DISCONNECT_RESP",
     kClearingWithHeld,
     {{CAPI_DISCONNECT, CAPI_IND, kPlci}},
     L_0,
     P_0,
     N_0},
    {"P_0 FACILITY_REQ retrieve, P_0RES FACILITY_CONF, P_RES FACILITY_IND",
     kPlain,
     {{CAPI_FACILITY, CAPI_REQ, kPlci, Facility(3, 3)},
      {CAPI_FACILITY, CAPI_CONF, kPlci, Facility(3, 0)},
      {CAPI_FACILITY, CAPI_IND, kPlci, Facility(3, 3)}},
     L_0,
     P_ACT,
     N_01},
    {"P_0RES FACILITY_CONF",
     kPlain,
     {{CAPI_FACILITY, CAPI_REQ, kPlci, Facility(3, 6)},
      {CAPI_FACILITY, CAPI_CONF, kPlci, Facility(3, 0)}},
     L_0,
     P_RES,
     N_0},
    {"P_0RES refused retrieve goes back to P_0",
     kPlain,
     {{CAPI_FACILITY, CAPI_REQ, kPlci, Facility(3, 3)},
      {CAPI_FACILITY, CAPI_CONF, kPlci, Facility(3, 0x3600)}},
     L_0,
     P_0,
     N_0},

    {"N_0 CONNECT_B3_REQ", kPlain, {{CAPI_CONNECT_B3, CAPI_REQ, kPlci}}, L_0, P_0, N_01},
    {"N_01 CONNECT_B3_CONF refused",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_REQ, kPlci}, {CAPI_CONNECT_B3, CAPI_CONF, kNcci, 0x2004}},
     L_0,
     P_0,
     N_0},
    {"N_01 CONNECT_B3_CONF, N_2 CONNECT_B3_ACTIVE_IND",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_REQ, kPlci},
      {CAPI_CONNECT_B3, CAPI_CONF, kNcci},
      {CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kNcci}},
     L_0,
     P_0,
     N_ACT},
    {"N_0 CONNECT_B3_IND, N_1 CONNECT_B3_RESP",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci}},
     L_0,
     P_0,
     N_2},
    {"N_01 CONNECT_B3_IND",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_REQ, kPlci}, {CAPI_CONNECT_B3, CAPI_IND, kNcci}},
     L_0,
     P_0,
     N_2},
    {"N_ACT RESET_B3_REQ",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci},
      {CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kNcci},
      {CAPI_RESET_B3, CAPI_REQ, kNcci}},
     L_0,
     P_0,
     N_3},
    {"N_3 RESET_B3_IND",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci},
      {CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kNcci},
      {CAPI_RESET_B3, CAPI_REQ, kNcci},
      {CAPI_RESET_B3, CAPI_IND, kNcci}},
     L_0,
     P_0,
     N_ACT},
    {"N_ACT DISCONNECT_B3_REQ",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci},
      {CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_REQ, kNcci}},
     L_0,
     P_0,
     N_4},
    {"N_4 DISCONNECT_B3_CONF refused: back",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci},
      {CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_REQ, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_CONF, kNcci, 0x2001}},
     L_0,
     P_0,
     N_ACT},
    {"N_2 DISCONNECT_B3_REQ refused: back",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_REQ, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_CONF, kNcci, 0x2001}},
     L_0,
     P_0,
     N_2},
    {"N_4 DISCONNECT_B3_IND, N_5 DISCONNECT_B3_RESP",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci},
      {CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_REQ, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_IND, kNcci}},
     L_0,
     P_0,
     N_0},
    {"N_ACT DISCONNECT_B3_IND",
     kPlain,
     {{CAPI_CONNECT_B3, CAPI_IND, kNcci},
      {CAPI_CONNECT_B3_ACTIVE, CAPI_IND, kNcci},
      {CAPI_DISCONNECT_B3, CAPI_IND, kNcci}},
     L_0,
     P_0,
     N_0},
};

class CapiMachines : public testing::Test {
protected:
    // Runs before the test body, so the automaton created there meets a controller with default
    // settings and no registered application.
    void SetUp() override { capisim::Reset(); }
    capitest::ScopedTestClock m_clock;
};

// Plays each row on its own automaton. The checks are EXPECT and not ASSERT, so a failing row does
// not hide the results of the rows after it.
TEST_F(CapiMachines, EveryTransitionOfTheTables) {
    for (const Row& row : kRows) {
        // Created anew for each row, since the steps leave states and call identifiers behind that
        // would alter the following row.
        CCapiAutomat automat;
        automat.SetClock(&capitest::Ticks);
        if (row.setup == kWaitingForAll) {
            // With these numbers and the waiting flag, CONNECT_IND is expected to leave the call
            // in P_2. Under kPlain the same message ends in P_5, because the call is rejected.
            automat.SetOwnNumbers("*", "*", "*");
            automat.m_bWaitingForCalls = true;
        } else if (row.setup == kTransfer || row.setup == kClearingWithHeld) {
            // Two calls exist here: kPlci2 is the current one and kPlci the held one. The rows
            // rely on this split, for they clear kPlci and expect the machine to react to the held
            // call.
            automat.m_plci.GoState(P_ACT);
            automat.m_plci.m_nPlci = kPlci2;
            automat.m_nHeldPlci = kPlci;
            // Entered last, when both identifiers are in place, so the state starts with the calls
            // it has to deal with.
            automat.m_plci.GoState(row.setup == kTransfer ? P_TRANSFER : P_6);
        } else if (row.setup == kHeld) {
            automat.m_plci.GoState(P_ACT);
            // No second call exists yet, so the current and the held identifier are the same. A
            // row that needs a second call brings it in with a message for kPlci2.
            automat.m_plci.m_nPlci = kPlci;
            automat.m_nHeldPlci = kPlci;
            automat.m_plci.GoState(P_HELD);
        }
        // Steps run in order without idle steps between them, so the end state results from
        // message handling and not from a time-out.
        for (const Step& step : row.steps) {
            Feed(automat, step);
        }
        EXPECT_TRUE(automat.m_listen.IsInState(row.listen))
            << row.name << ": " << automat.m_listen.GetCurrentStateName();
        EXPECT_TRUE(automat.m_plci.IsInState(row.plci))
            << row.name << ": " << automat.m_plci.GetCurrentStateName();
        EXPECT_TRUE(automat.m_ncci.IsInState(row.ncci))
            << row.name << ": " << automat.m_ncci.GetCurrentStateName();
    }
}

// Checks both limits from either side: at exactly the time-out the state still holds, 100 ticks
// later the machine is back in P_0. Ticks count as milliseconds, as the division by 1000 for the
// online seconds shows.
TEST_F(CapiMachines, P5GivesUpAfterTenSecondsAndP6AfterThirty) {
    struct Case {
        std::int32_t state;
        std::uint32_t timeout;
    };
    for (const Case c : {Case{P_5, 10000}, Case{P_6, 30000}}) {
        CCapiAutomat automat;
        automat.SetClock(&capitest::Ticks);
        // Runs the entry of P_0 before the call is set up. That entry resets m_nPlci, as the end
        // of this test shows, so if it ran later it would wipe the identifier assigned next.
        automat.m_plci.StepIdle(); // P_0's entry
        automat.m_plci.m_nPlci = kPlci;
        // Taken from the running clock, because the second case starts where the first one left
        // the ticks and not at zero.
        automat.m_nOnlineStart = capitest::Ticks();
        automat.m_plci.GoState(c.state);
        automat.m_plci.StepIdle(); // the entry starts the time-out
        // Exactly 10000 or 30000 ticks after the entry; the state must not give up yet.
        capitest::AdvanceTicks(c.timeout);
        automat.m_plci.StepIdle();
        EXPECT_TRUE(automat.m_plci.IsInState(c.state)) << c.timeout;
        // Moves past the limit, so that the next idle step sees the time-out expired.
        capitest::AdvanceTicks(100);
        automat.m_plci.StepIdle();
        EXPECT_TRUE(automat.m_plci.IsInState(P_0)) << c.timeout;
        automat.m_plci.StepIdle(); // P_0's entry forgets the call
        EXPECT_EQ(automat.m_plci.m_nPlci, kCapiNone);
        EXPECT_EQ(automat.m_events, "HH") << "the time-out and P_0 both signal the hang-up";
        // Online time is rounded to the nearest second by adding 500 first: (10000 + 100 + 500) /
        // 1000 is 10, and the 30-second case gives 30.
        EXPECT_EQ(automat.m_nLastOnlineSeconds, (c.timeout + 100 + 500) / 1000);
    }
}

// Compares whole lines in their order, so a change to the wording, the hexadecimal format or the
// sequence of transitions shows up here.
TEST_F(CapiMachines, StateChangesAreTraced) {
    ProcessTraceViewer trace;
    CCapiAutomat automat;
    // Appears in brackets at the start of each line and is also the filter passed to TraceLines.
    automat.m_nLogNumber = 4;
    Feed(automat, {CAPI_CONNECT, CAPI_REQ, 1});
    Feed(automat, {CAPI_CONNECT, CAPI_CONF, kPlci});
    // Until CONNECT_CONF assigns a PLCI, the identifiers print as FFFFFFFF; afterwards the same
    // line shows 101. The NCCI machine reports its return to N_0 before the PLCI machine leaves
    // P_0.
    EXPECT_EQ(
        capitest::TraceLines(trace, "CAPI[4]"),
        (std::vector<std::string>{
            "CAPI[4] CONNECT_REQ (1)\n",
            "CAPI[4] NCCI GoState(N_0)\n",
            "CAPI[4] 5.10.004h * PLCI=FFFFFFFF, HoldPLCI=FFFFFFFF, WaitingForIncommingCall=0\n",
            "CAPI[4]   PLCI=FFFFFFFF\n",
            "CAPI[4] PLCI GoState(P_01)\n",
            "CAPI[4] CONNECT_CONF (101)\n",
            "CAPI[4]   PLCI=101\n",
            "CAPI[4] PLCI GoState(P_1)\n",
        }));
}

} // namespace
