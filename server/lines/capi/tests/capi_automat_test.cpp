/*
 * Runs a `CCapiAutomat` against a simulated ISDN controller and compares the message traffic, the
 * public state and the trace lines with what a call should leave. The tests set up the simulator
 * through the `capisim` functions, call the automat, then pump it so that queued messages get
 * handled and answered. In the records ">" marks a message the application puts and "<" one the
 * controller sends. The number in brackets is the hexadecimal CAPI address: 10201 is NCCI 1 on
 * PLCI 2 of controller 1. Taking the records empties them, so a test drops those of its
 * preparation before the part it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"

#include "server/lines/capi/capi_automat.h"
#include "server/lines/capi/capi_binding.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_message.h"
#include "server/lines/capi/tests/support/capi_test_support.h"

namespace {

using Records = std::vector<std::string>;

// Simulator state is process-wide, not a member, so it has to be reset before a test's own setup.
// The helpers build on each other: `CallUp` registers, connects and pumps, so a test that uses it
// must not register again.
class CapiAutomatTest : public testing::Test {
protected:
    void SetUp() override {
        capisim::Reset();
        // Puts the automat on the test clock, so online time and ringing follow `AdvanceTicks`
        // instead of real time.
        m_automat.SetClock(&capitest::Ticks);
    }

    void Register(int controllers = 1, const capisim::Profile& profile = {}) {
        capisim::SetControllers(controllers, profile);
        // A non-zero start value proves that a successful `Register` writes 0 itself.
        unsigned error = 0x4711;
        // A fatal assertion in a helper leaves just the helper; the test that called it runs on
        // and fails at its later checks.
        ASSERT_TRUE(m_automat.Register(1, 1, &error));
        EXPECT_EQ(error, 0u);
    }

    // Pumps until the controller has nothing more to say.
    void Pump() {
        // The bound is fixed, so a controller that keeps talking cannot hang the test. The loop
        // leaves the clock alone; a test that wants a time-out advances the ticks first.
        for (int i = 0; i < 20; ++i) {
            m_automat.PumpMessages();
        }
    }

    // An outgoing speech call, up with its B channel; its records dropped.
    void CallUp() {
        Register();
        ASSERT_EQ(m_automat.Connect("0301234", kCapiTypeSpeech), 0u);
        Pump();
        ASSERT_TRUE(m_automat.IsB3Connected());
        (void)capisim::TakeRecords();
    }

    // Members are destroyed in reverse order, so the clock and the trace viewer outlive the
    // automat.
    capitest::ScopedTestClock m_clock;
    ProcessTraceViewer m_trace;
    CCapiAutomat m_automat;
};

TEST_F(CapiAutomatTest, OutgoingSpeechCallUpAndCleared) {
    Register();
    // The first entry, 4711, goes out as the calling number checked below.
    m_automat.SetOwnNumbers("4711;12*", "", "");
    ASSERT_EQ(m_automat.Connect("0301234", kCapiTypeSpeech), 0u);
    Pump();
    // The simulator writes a "<" record when it queues a message, not when the automat fetches it.
    // That is why INFO_IND and CONNECT_ACTIVE_IND stand before the LISTEN_REQ sent on handling
    // CONNECT_CONF, and their responses follow later.
    EXPECT_EQ(
        capisim::TakeRecords(),
        (Records{">CONNECT_REQ(1)", "<CONNECT_CONF(101)", "<INFO_IND(101)",
                 "<CONNECT_ACTIVE_IND(101)", ">LISTEN_REQ(1)", "<LISTEN_CONF(1)", ">INFO_RESP(101)",
                 ">CONNECT_ACTIVE_RESP(101)", ">CONNECT_B3_REQ(101)", "<CONNECT_B3_CONF(10101)",
                 "<CONNECT_B3_ACTIVE_IND(10101)", ">CONNECT_B3_ACTIVE_RESP(10101)",
                 ">FACILITY_REQ(10101)", "<FACILITY_CONF(10101)"}));
    const _cmsg connect = capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ"));
    EXPECT_EQ(connect.CIPValue, 1);
    // The literal is split because a hex escape takes in all hex digits after it: unsplit, the
    // digits of the number would become part of `\x80`. The calling number below is split for the
    // same reason.
    EXPECT_EQ(capitest::CapiStructText(connect.CalledPartyNumber), "\x80"
                                                                   "0301234");
    EXPECT_EQ(capitest::CapiStructText(connect.CallingPartyNumber), "\x21\x80"
                                                                    "4711");
    EXPECT_EQ(connect.B1protocol, 1);
    EXPECT_EQ(connect.B2protocol, 1);
    EXPECT_EQ(connect.B3protocol, 0);
    EXPECT_EQ(capitest::ParseCapiMessage(capisim::LastPut("LISTEN_REQ")).InfoMask, 0x40u)
        << "charge information";
    const _cmsg dtmfListen = capitest::ParseCapiMessage(capisim::LastPut("FACILITY_REQ"));
    EXPECT_EQ(dtmfListen.FacilitySelector, 1);
    // The explicit length of 7 keeps the zero bytes; built from the literal alone, the string
    // would end after its first byte.
    EXPECT_EQ(capitest::CapiStructText(dtmfListen.FacilityRequestParameter),
              std::string("\1\0\0\0\0\0\0", 7));
    EXPECT_TRUE(m_automat.IsB3Connected());
    EXPECT_EQ(m_automat.m_sConnectedNumber, "5551");

    // 3400 ms count as 3 seconds: the online time is cut to whole seconds, not rounded up.
    capitest::AdvanceTicks(3400);
    EXPECT_EQ(m_automat.GetOnlineSeconds(), 3u);
    m_automat.Disconnect();
    Pump();
    // Clearing goes from the inside out: the B-channel connection 10101 is taken down and its
    // indication answered before DISCONNECT_REQ goes out for the PLCI 101.
    EXPECT_EQ(
        capisim::TakeRecords(),
        (Records{">DISCONNECT_B3_REQ(10101)", "<DISCONNECT_B3_CONF(10101)",
                 "<DISCONNECT_B3_IND(10101)", ">DISCONNECT_B3_RESP(10101)", ">DISCONNECT_REQ(101)",
                 "<DISCONNECT_CONF(101)", "<DISCONNECT_IND(101)", ">DISCONNECT_RESP(101)"}));
    EXPECT_TRUE(m_automat.IsIdle());
    // Clearing the call does not reset the online time, so it can still be read afterwards.
    EXPECT_EQ(m_automat.GetOnlineSeconds(), 3u);
    EXPECT_EQ(m_automat.m_nPending, 0u);
    EXPECT_EQ(m_automat.m_nDisconnectReason, 0x3400);
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
}

TEST_F(CapiAutomatTest, FarEndBusyOrRejectingGivesItsReason) {
    struct Case {
        capisim::FarEnd farEnd;
        int cause;
        std::uint16_t reason;
    };
    // The expected reason is 0x3400 plus the cause with its top bit set: 21 is 0x15, with the bit
    // 0x95, hence 0x3495. Busy is given no cause by the test and still ends in 0x3491, which is
    // cause 17.
    for (const Case c :
         {Case{capisim::FarEnd::Busy, 0, 0x3491}, Case{capisim::FarEnd::RejectCause, 21, 0x3495}}) {
        // Without the reset the second case would start with the first one's simulator state,
        // while both expect their call at address 101. It comes before `SetFarEnd` so that the
        // setting made there stands.
        capisim::Reset();
        capisim::SetFarEnd(c.farEnd, c.cause);
        CCapiAutomat automat;
        unsigned error = 0;
        ASSERT_TRUE(automat.Register(1, 1, &error));
        ASSERT_EQ(automat.Connect("0301234", kCapiTypeSpeech), 0u);
        for (int i = 0; i < 10; ++i) {
            automat.PumpMessages();
        }
        EXPECT_TRUE(automat.IsIdle());
        EXPECT_EQ(automat.m_nDisconnectReason, c.reason);
        EXPECT_EQ(automat.m_events, "HH");
        const Records records = capisim::TakeRecords();
        // Searched for instead of compared as a whole list, since what matters here is the reason
        // in the indication and that its response comes last.
        EXPECT_NE(std::find(records.begin(), records.end(),
                            FormatText("<DISCONNECT_IND(101) Reason=%04X", c.reason)),
                  records.end());
        EXPECT_EQ(records.back(), ">DISCONNECT_RESP(101)");
    }
}

TEST_F(CapiAutomatTest, AFarEndThatRingsFirst) {
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    Register();
    ASSERT_EQ(m_automat.Connect("0301234", kCapiTypeSpeech), 0u);
    Pump();
    // Ringing alone leaves the link in P_1 however often it is pumped; the B channel comes up
    // after the far end answers.
    EXPECT_TRUE(m_automat.m_plci.IsInState(P_1));
    EXPECT_FALSE(m_automat.IsB3Connected());
    capisim::FarEndAnswers();
    Pump();
    EXPECT_TRUE(m_automat.IsB3Connected());
}

TEST_F(CapiAutomatTest, ARefusedConnectLeavesItsInfo) {
    Register();
    capisim::RefuseNext("CONNECT_CONF", 0x2003);
    // Connect still returns 0, because putting the request succeeded. The refusal arrives later as
    // the info value of CONNECT_CONF, which the pump handles.
    ASSERT_EQ(m_automat.Connect("0301234", kCapiTypeSpeech), 0u);
    Pump();
    EXPECT_TRUE(m_automat.IsIdle());
    EXPECT_EQ(m_automat.m_nConnectConfInfo, 0x2003);
    EXPECT_EQ(m_automat.m_nPending, 0u);
}

TEST_F(CapiAutomatTest, AClearingTheNetworkNeverConfirmsTimesOut) {
    CallUp();
    capisim::RefuseNext("DISCONNECT_CONF", 0x2001);
    m_automat.Disconnect();
    Pump();
    EXPECT_TRUE(m_automat.IsDisconnecting());
    // The two advances bracket the limit: at 10000 ticks the link still waits in P_5, at 10100 it
    // has given up and is idle. The time-out needs a pump to be noticed, as nothing runs between
    // pumps.
    capitest::AdvanceTicks(10000);
    Pump();
    EXPECT_TRUE(m_automat.m_plci.IsInState(P_5));
    capitest::AdvanceTicks(100);
    Pump();
    EXPECT_TRUE(m_automat.IsIdle());
    // Exactly one line is expected although twenty rounds ran after the deadline: the time-out is
    // reported once.
    EXPECT_EQ(capitest::TraceLines(m_trace, "CAPI[1]   Timeout"),
              Records{"CAPI[1]   Timeout waiting for disconnect\n"});
}

TEST_F(CapiAutomatTest, CalledNumbersOutsideTheDialAlphabetAreNeverSent) {
    Register();
    // The fourth number consists of digits but is 34 long, so length is checked as well as
    // characters. "12+3" fails while "+49*30#1" below passes: a plus is accepted at the start, not
    // inside.
    for (const char* number :
         {"", "0301234; rm -rf", "030\r\nATZ", "0301234567890123456789012345678901", "12+3"}) {
        EXPECT_EQ(m_automat.Connect(number, kCapiTypeSpeech), 0x2007u) << number;
    }
    // The refusal comes from Connect itself; not even a CONNECT_REQ reached the controller.
    EXPECT_EQ(capisim::TakeRecords(), Records{});
    EXPECT_EQ(m_automat.Connect("+49*30#1", kCapiTypeSpeech), 0u);
}

TEST_F(CapiAutomatTest, IncomingCallsByOwnNumberPatterns) {
    struct Case {
        int cip;
        std::string called;
        bool alerted;
    };
    // With the list "12*;34?" the number 1299 matches the first pattern and 345 the second. 34
    // fails because the question mark needs one character, and 3456 because it takes no more than
    // one. CIP 1 and 16 use the same list, while CIP 17 is looked up in the fax list, where 1299
    // finds nothing.
    const std::vector<Case> cases = {
        {1, "1299", true},  {16, "345", true},   {1, "34", false},
        {1, "3456", false}, {17, "1299", false}, // fax list empty
    };
    for (const Case& c : cases) {
        capisim::Reset();
        CCapiAutomat automat;
        unsigned error = 0;
        ASSERT_TRUE(automat.Register(1, 1, &error));
        automat.SetOwnNumbers("12*;34?", "", "");
        // Listening covers all call types, so the fax case does arrive as CONNECT_IND and is
        // turned down by its number, not by the listen mask.
        ASSERT_TRUE(automat.Listen(true, kCapiTypeAll));
        automat.PumpMessages();
        const std::uint32_t plci = capisim::IncomingCall(1, c.cip, "030555", c.called);
        ASSERT_NE(plci, 0u);
        automat.PumpMessages();
        automat.PumpMessages();
        Records expected = {">LISTEN_REQ(1)", "<LISTEN_CONF(1)", "<CONNECT_IND(101)"};
        if (c.alerted) {
            expected.insert(expected.end(), {">ALERT_REQ(101)", "<ALERT_CONF(101)"});
            EXPECT_EQ(automat.m_events, "R") << c.called;
            EXPECT_TRUE(automat.m_plci.IsInState(P_2));
        } else {
            // Reject=1 is CAPI's way to ignore a call. The PLCI still has to be cleared: the
            // controller sends DISCONNECT_IND and wants its response.
            expected.insert(expected.end(), {">CONNECT_RESP(101) Reject=1", "<DISCONNECT_IND(101)",
                                             ">DISCONNECT_RESP(101)"});
            EXPECT_TRUE(automat.IsIdle()) << c.called;
        }
        EXPECT_EQ(capisim::TakeRecords(), expected) << c.called;
        // Both numbers are stored before the decision, so they can be read for an ignored call
        // too.
        EXPECT_EQ(automat.m_sCallingNumber, "030555");
        EXPECT_EQ(automat.m_sCalledNumber, c.called);
    }
}

TEST_F(CapiAutomatTest, IncomingCallAcceptedOrRejectedByTheApplication) {
    // 0 accepts the call; a negative answer rejects it with its absolute value, so -2 goes out as
    // Reject=2.
    for (const int answer : {0, -2}) {
        capisim::Reset();
        CCapiAutomat automat;
        automat.SetClock(&capitest::Ticks);
        unsigned error = 0;
        ASSERT_TRUE(automat.Register(1, 1, &error));
        automat.SetOwnNumbers("*", "", "");
        ASSERT_TRUE(automat.Listen(true, kCapiTypeAll));
        automat.PumpMessages();
        (void)capisim::IncomingCall(1, 1, "030555", "100");
        automat.PumpMessages();
        // 4100 ticks pass the 4 s repeat once, which adds a second R to the one from the call's
        // arrival.
        capitest::AdvanceTicks(4100);
        automat.PumpMessages();
        EXPECT_EQ(automat.m_events, "RR") << "the ringing repeats every 4 s";
        (void)capisim::TakeRecords();
        ASSERT_TRUE(automat.AcceptCall(answer));
        for (int i = 0; i < 6; ++i) {
            automat.PumpMessages();
        }
        if (answer == 0) {
            // For an incoming call the B channel is offered by the controller with CONNECT_B3_IND
            // and answered, whereas an outgoing call requests it with CONNECT_B3_REQ.
            EXPECT_EQ(
                capisim::TakeRecords(),
                (Records{">CONNECT_RESP(101)", "<CONNECT_ACTIVE_IND(101)", "<CONNECT_B3_IND(10101)",
                         ">CONNECT_ACTIVE_RESP(101)", ">CONNECT_B3_RESP(10101)",
                         "<CONNECT_B3_ACTIVE_IND(10101)", ">CONNECT_B3_ACTIVE_RESP(10101)",
                         ">FACILITY_REQ(10101)", "<FACILITY_CONF(10101)"}));
            EXPECT_TRUE(automat.IsB3Connected());
            EXPECT_FALSE(automat.m_bWaitingForCalls);
        } else {
            EXPECT_EQ(capisim::TakeRecords(),
                      (Records{">CONNECT_RESP(101) Reject=2", "<DISCONNECT_IND(101)",
                               ">DISCONNECT_RESP(101)"}));
            EXPECT_TRUE(automat.IsIdle());
        }
    }
}

TEST_F(CapiAutomatTest, ASecondCallWhileTheFirstRingsIsIgnored) {
    Register();
    // The pattern accepts any number, so the second call below is turned down because the first
    // one is ringing and not for its number.
    m_automat.SetOwnNumbers("*", "", "");
    ASSERT_TRUE(m_automat.Listen(true, kCapiTypeAll));
    m_automat.PumpMessages();
    (void)capisim::IncomingCall(1, 1, "030555", "100");
    m_automat.PumpMessages();
    (void)capisim::TakeRecords();
    (void)capisim::IncomingCall(1, 1, "030666", "100");
    // One round is enough for the whole exchange: it also handles the DISCONNECT_IND that the
    // controller queues while the round is running.
    m_automat.PumpMessages();
    EXPECT_EQ(capisim::TakeRecords(), (Records{"<CONNECT_IND(201)", ">CONNECT_RESP(201) Reject=1",
                                               "<DISCONNECT_IND(201)", ">DISCONNECT_RESP(201)"}));
    EXPECT_TRUE(m_automat.m_plci.IsInState(P_2));
    // The second call's messages, for PLCI 0x201, must not touch the machine that belongs to the
    // ringing call.
    EXPECT_EQ(m_automat.m_plci.m_nPlci, 0x101u);
    EXPECT_TRUE(m_automat.AcceptCall(0));
    Pump();
    EXPECT_TRUE(m_automat.IsB3Connected());
}

TEST_F(CapiAutomatTest, HoldAndRetrieve) {
    CallUp();
    ASSERT_TRUE(m_automat.HoldCall());
    Pump();
    EXPECT_TRUE(m_automat.IsHeld());
    EXPECT_EQ(m_automat.m_nHeldPlci, 0x101u);
    // The B channel is taken down before the hold is requested on the PLCI, which itself stays
    // connected. FACILITY_CONF confirms the request; FACILITY_IND then reports the result and
    // needs a response.
    EXPECT_EQ(capisim::TakeRecords(),
              (Records{">DISCONNECT_B3_REQ(10101)", "<DISCONNECT_B3_CONF(10101)",
                       "<DISCONNECT_B3_IND(10101)", ">FACILITY_REQ(101)", "<FACILITY_CONF(101)",
                       "<FACILITY_IND(101)", ">DISCONNECT_B3_RESP(10101)", ">FACILITY_RESP(101)"}));
    EXPECT_FALSE(m_automat.HoldCall()) << "one held call at most";
    ASSERT_TRUE(m_automat.RetrieveCall());
    Pump();
    // Retrieving runs the other way round: first the PLCI is taken back, then a new B-channel
    // connection is set up, including its own FACILITY_REQ.
    EXPECT_EQ(capisim::TakeRecords(),
              (Records{">FACILITY_REQ(101)", "<FACILITY_CONF(101)", "<FACILITY_IND(101)",
                       ">FACILITY_RESP(101)", ">CONNECT_B3_REQ(101)", "<CONNECT_B3_CONF(10101)",
                       "<CONNECT_B3_ACTIVE_IND(10101)", ">CONNECT_B3_ACTIVE_RESP(10101)",
                       ">FACILITY_REQ(10101)", "<FACILITY_CONF(10101)"}));
    EXPECT_TRUE(m_automat.IsB3Connected());
    EXPECT_TRUE(m_automat.m_plci.IsInState(P_ACT));
    EXPECT_EQ(m_automat.m_nHeldPlci, kCapiNone);
}

TEST_F(CapiAutomatTest, TransferJoinsTheHeldAndTheSecondCall) {
    CallUp();
    ASSERT_TRUE(m_automat.HoldCall());
    Pump();
    ASSERT_TRUE(m_automat.IsHeld());
    // A new call is possible while one is held, because the held PLCI is kept apart in
    // `m_nHeldPlci` and the link machine is free for the second, 0x201.
    ASSERT_EQ(m_automat.Connect("0307777", kCapiTypeSpeech), 0u);
    Pump();
    ASSERT_TRUE(m_automat.IsB3Connected());
    EXPECT_EQ(m_automat.m_plci.m_nPlci, 0x201u);
    (void)capisim::TakeRecords();
    ASSERT_TRUE(m_automat.StartTransfer());
    Pump();
    // The second call loses its B channel first, then the request goes out on the held PLCI 101.
    // Joining the calls ends both for this application, so two DISCONNECT_IND arrive and both must
    // be answered.
    EXPECT_EQ(capisim::TakeRecords(),
              (Records{">DISCONNECT_B3_REQ(10201)", "<DISCONNECT_B3_CONF(10201)",
                       "<DISCONNECT_B3_IND(10201)", ">FACILITY_REQ(101)", "<FACILITY_CONF(101)",
                       "<FACILITY_IND(101)", "<DISCONNECT_IND(101)", "<DISCONNECT_IND(201)",
                       ">DISCONNECT_B3_RESP(10201)", ">FACILITY_RESP(101)", ">DISCONNECT_RESP(101)",
                       ">DISCONNECT_RESP(201)"}));
    const _cmsg transfer = capitest::ParseCapiMessage(capisim::LastPut("FACILITY_REQ"));
    // The function word 6 comes low byte first, then a length byte of 4 and the held PLCI 0x101 as
    // four bytes, again low byte first. The explicit 7 keeps the zero bytes in the string.
    EXPECT_EQ(capitest::CapiStructText(transfer.FacilityRequestParameter),
              std::string("\x06\x00\x04\x01\x01\x00\x00", 7));
    EXPECT_TRUE(m_automat.IsIdle());
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
}

TEST_F(CapiAutomatTest, DtmfBothWays) {
    CallUp();
    // Eleven characters go in and the call reports success, yet the last two, 0 and #, are cut
    // off.
    EXPECT_TRUE(m_automat.SendDtmf("1234567890#"));
    capisim::FarEndDtmf("4*");
    Pump();
    EXPECT_EQ(capisim::SentDtmf(), "123456789") << "nine digits at most";
    EXPECT_EQ(m_automat.m_events, "4*");
    EXPECT_EQ(capitest::TraceLines(m_trace, "CAPI[1]   DTMF"),
              (Records{"CAPI[1]   DTMF 4\n", "CAPI[1]   DTMF *\n"}));
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
}

TEST_F(CapiAutomatTest, NoDtmfFeatureSendsNothingAndSaysSo) {
    capisim::Profile profile;
    // 0x10 leaves out the DTMF bit 0x08 that `ProfileFeatures` sets.
    profile.globalOptions = 0x10; // supplementary services only
    capisim::SetControllers(1, profile);
    unsigned error = 0;
    ASSERT_TRUE(m_automat.Register(1, 1, &error));
    ASSERT_EQ(m_automat.Connect("0301234", kCapiTypeSpeech), 0u);
    Pump();
    ASSERT_TRUE(m_automat.IsB3Connected());
    (void)capisim::TakeRecords();
    EXPECT_FALSE(m_automat.SendDtmf("12"));
    // Pumping before the check also catches digits that had merely been queued.
    Pump();
    EXPECT_EQ(capisim::TakeRecords(), Records{});
}

TEST_F(CapiAutomatTest, ChargeInformation) {
    CallUp();
    // Charges arrive as INFO_IND, which the LISTEN_REQ with info mask 0x40 asked for while the
    // call was set up.
    capisim::FarEndCharge(17);
    Pump();
    EXPECT_EQ(m_automat.m_nChargeUnits, 17u);
    EXPECT_EQ(capisim::TakeRecords(), (Records{"<INFO_IND(101)", ">INFO_RESP(101)"}));
}

TEST_F(CapiAutomatTest, ALocalReasonBecomesTheB3OrLocalReason) {
    CallUp();
    // Drops the trace of the call setup, so the lines found below come from the hang-up.
    m_trace.Viewer().ClearRecords();
    capisim::FarEndHangsUp(0x3301);
    Pump();
    // Network reasons such as 0x3491 go into `m_nDisconnectReason`. 0x3301 is of another class: it
    // is kept in the second field, and the first gets the plain 0x3400.
    EXPECT_EQ(m_automat.m_nDisconnectReason, 0x3400);
    EXPECT_EQ(m_automat.m_nB3OrLocalReason, 0x3301);
    const Records lines = capitest::TraceLines(m_trace);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CAPI[1] DISCONNECT_IND (101) Reason=3301\n"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CAPI[1]   Reason=3301\n"), lines.end());
    EXPECT_TRUE(m_automat.IsIdle());
}

TEST_F(CapiAutomatTest, SevenBlocksInFlightAtMost) {
    CallUp();
    // Blocks count as outstanding until they are confirmed; holding the confirmations back keeps
    // the window full.
    capisim::DropConfirmations("DATA_B3_CONF", true);
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(m_automat.SendDataB3({1, 2, static_cast<std::uint8_t>(i)})) << i;
    }
    std::vector<std::uint8_t> eighth{8};
    // `std::move` is just a cast; the vector is emptied when the callee really moves from it. A
    // refusal must come before that, or the caller would lose the data.
    EXPECT_FALSE(m_automat.SendDataB3(std::move(eighth)));
    EXPECT_EQ(eighth, std::vector<std::uint8_t>{8}); // refused: still the caller's
    EXPECT_EQ(m_automat.m_nSendOutstanding, 7u);
    capisim::DropConfirmations("DATA_B3_CONF", false);
    Pump();
    // Seven blocks and not eight: the refused one was not kept for later. The third byte of a
    // block is its index, so the last one sent is the seventh.
    ASSERT_EQ(capisim::SentData().size(), 7u);
    EXPECT_EQ(capisim::SentData()[6], (std::vector<std::uint8_t>{1, 2, 6}));
}

TEST_F(CapiAutomatTest, ABlockThatCannotBePutStaysTheCallers) {
    CallUp();
    capisim::SetInstalled(false); // every put fails from now on
    std::vector<std::uint8_t> block{1, 2};
    EXPECT_FALSE(m_automat.SendDataB3(std::move(block)));
    // A failed put must not count as outstanding: no confirmation would ever lower the count
    // again, and the window of seven would shrink for good.
    EXPECT_EQ(m_automat.m_nSendOutstanding, 0u);
    EXPECT_EQ(block, (std::vector<std::uint8_t>{1, 2})); // the put failed: still the caller's
    capisim::SetInstalled(true);
    EXPECT_TRUE(m_automat.SendDataB3({3, 4}));
    Pump();
    // The failed block is missing here, so the automat does not repeat it by itself; sending it
    // again is up to the caller.
    EXPECT_EQ(capisim::SentData(), (std::vector<std::vector<std::uint8_t>>{{3, 4}}));
}

TEST_F(CapiAutomatTest, AnEighthReceivedBlockDropsTheOldestAndKeepsTheOrder) {
    CallUp();
    m_automat.m_nFlags |= 1u; // keep received data
    // All eight blocks are queued before the pump, so they arrive with nobody taking any out.
    // Block 1 is given up for block 8, which leaves 2 to 8.
    for (std::uint8_t i = 1; i <= 8; ++i) {
        capisim::FarEndData({i, i});
    }
    Pump();
    EXPECT_EQ(m_automat.m_nReceiveWaiting, 7u);
    std::vector<int> order;
    // A call removes the oldest waiting block and returns it; the loop ends on the empty optional.
    while (std::optional<std::vector<std::uint8_t>> block = m_automat.TakeReceivedBlock()) {
        EXPECT_EQ(block->size(), 2u);
        order.push_back((*block)[0]);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(capitest::TraceLines(m_trace, "CAPI[1]   RX"),
              Records{"CAPI[1]   RX data buffer overflow!\n\n"});
    // The dropped block was answered as well. Losing data here must not leave the controller
    // waiting for a DATA_B3_RESP.
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
}

TEST_F(CapiAutomatTest, EveryIndicationGetsItsResponse) {
    CallUp();
    // None of the three gives the automat data or a digit to work with, but CAPI wants a response
    // to them all the same. An unanswered DATA_B3_IND, even an empty one, would go on taking up a
    // place in the controller's window.
    capisim::RaiseResetB3();
    capisim::RaiseFacility(7);
    capisim::FarEndEmptyData();
    Pump();
    EXPECT_EQ(capisim::TakeRecords(),
              (Records{"<RESET_B3_IND(10101)", "<FACILITY_IND(101)", "<DATA_B3_IND(10101)",
                       ">RESET_B3_RESP(10101)", ">FACILITY_RESP(101)", ">DATA_B3_RESP(10101)"}));
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
    EXPECT_TRUE(m_automat.IsB3Connected());
}

TEST_F(CapiAutomatTest, RegisterChecksTheController) {
    capisim::SetControllers(2);
    unsigned error = 0;
    // The second argument is the controller, counted from 1: with two installed, 3 is refused. The
    // application id stays 0, so a failed attempt leaves no registration behind.
    EXPECT_FALSE(m_automat.Register(1, 3, &error));
    EXPECT_EQ(m_automat.m_nApplicationId, 0);
    capisim::SetControllers(0);
    EXPECT_FALSE(m_automat.Register(1, 1, &error));
    EXPECT_EQ(capitest::TraceLines(m_trace, "CAPI Error"),
              (Records{"CAPI Error: Controller 3 not installed\n",
                       "CAPI Error: No ISDN-controller installed\n"}));
    capisim::SetInstalled(false);
    EXPECT_FALSE(m_automat.Register(1, 1, &error));
    EXPECT_FALSE(m_automat.IsInstalled());
}

TEST_F(CapiAutomatTest, ProfileFeatures) {
    capisim::Profile profile;
    profile.globalOptions = 0x08; // DTMF
    profile.b1 = 0x10;            // bit 4
    profile.b3 = 0x80;            // bit 7: modem
    Register(1, profile);
    struct Case {
        int feature;
        bool present;
    };
    // A feature number is not a bit number: bit 3 of the global options is set, yet feature 3 is
    // absent. The three bits set above belong to the three features expected as present, and a
    // negative number simply gives false.
    for (const Case c : {Case{2, true}, Case{3, false}, Case{8, true}, Case{30, false},
                         Case{32, true}, Case{33, false}, Case{-1, false}}) {
        EXPECT_EQ(m_automat.HasProfileFeature(c.feature), c.present) << c.feature;
    }
    EXPECT_EQ(m_automat.GetControllerCount(), 1);
}

TEST_F(CapiAutomatTest, TheFaxBlockNeverOutgrowsItsBytes) {
    m_automat.SetFaxParameters(std::string(60, 'S'), std::string(60, 'H'), 3);
    m_automat.SetConfiguration(kCapiTypeFax, true);
    // A reference, so the last check sees the block as rebuilt by the second `SetConfiguration`.
    const auto& block = m_automat.m_b3Configuration;
    // Seven bytes are fixed: six before the station identifier and the length byte of the head
    // line. The two texts share 97 bytes; the identifier takes its 60 in full and the head line is
    // cut from 60 to 37. Byte 0 holds 103, the size of 104 without itself.
    ASSERT_EQ(block.size(), 7u + 97u);
    EXPECT_EQ(block[0], 6 + 97);
    EXPECT_EQ(block[3], 3) << "the fax format";
    EXPECT_EQ(block[5], 60);
    EXPECT_EQ(block[6 + 60], 37);
    EXPECT_EQ(capitest::TraceLines(m_trace, "CAPI CCapiAutomat::"),
              Records{"CAPI CCapiAutomat::SetConfiguration: station identifier and head line "
                      "cut to 97 bytes\n"});
    m_automat.SetFaxParameters("+49 30 1", "Moltrane", 0);
    m_automat.SetConfiguration(kCapiTypeFax, true);
    // Both texts have 8 characters and fit, so nothing is cut and the block shrinks to 23 bytes.
    EXPECT_EQ(block.size(), 7u + 8u + 8u);
}

TEST_F(CapiAutomatTest, BProtocolCodes) {
    m_automat.SetBProtocolCodes(kCapiTypeData, 2, 9, 0);
    EXPECT_EQ(m_automat.m_nCipValue, 2);
    // These structs start with their own length, not counting that byte: 6 here with six bytes
    // after it, 8 and 5 in the two configurations below.
    EXPECT_EQ(m_automat.m_bearerCapability,
              (std::vector<std::uint8_t>{0x06, 0x88, 0x90, 0x21, 0x48, 0x40, 0xBB}));
    EXPECT_EQ(m_automat.m_b1Configuration, (std::vector<std::uint8_t>{8, 0, 0, 8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m_automat.m_b2Configuration, (std::vector<std::uint8_t>{5, 0, 1, 128, 7, 0}));
    m_automat.SetBProtocolCodes(kCapiTypeModem, 8, 8, 0);
    EXPECT_EQ(m_automat.m_nCipValue, 4);
    // A second call replaces the settings completely; the data type's bearer capability must not
    // remain for a modem call.
    EXPECT_TRUE(m_automat.m_bearerCapability.empty());
    EXPECT_EQ(m_automat.m_b1Configuration.size(), 13u);
    EXPECT_EQ(m_automat.m_b2Configuration,
              (std::vector<std::uint8_t>{10, 3, 1, 8, 7, 0, 0, 0, 8, 250, 0}));
}

TEST_F(CapiAutomatTest, TheSimulatorRefusesMalformedMessages) {
    Register();
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    capi_cmsg_header(&m, m_automat.m_nApplicationId, CAPI_LISTEN, CAPI_REQ, 7, 1);
    m.CIPmask = 0x3FF;
    std::vector<unsigned char> bytes(256, 0);
    capi_cmsg2message(&m, bytes.data());
    // The message starts with its total length. A LISTEN_REQ takes 26 bytes: 8 of header, four
    // double words and two empty structs of one byte. With 20 the parameters no longer fit.
    bytes[0] = 20; // cut: the message claims less than its parameters take
    // The put succeeds and the error comes back in the confirmation, as info 2007. An unknown
    // command, by contrast, is refused by the put itself.
    EXPECT_EQ(CapiPutMessage(bytes.data(), m_automat.m_nApplicationId), 0u);
    bytes[0] = 26;
    bytes[4] = 0x99; // no such command
    EXPECT_EQ(CapiPutMessage(bytes.data(), m_automat.m_nApplicationId), 0x1102u);
    // The command byte is still wrong, yet the answer is 0x1101: the application id is checked
    // first, and this refusal leaves no record.
    EXPECT_EQ(CapiPutMessage(bytes.data(), 99), 0x1101u);
    EXPECT_EQ(capisim::TakeRecords(),
              (Records{"!2007 LISTEN_REQ", "<LISTEN_CONF(1) Info=2007", "!1102"}));
}

} // namespace
