// Call control of the ISDN connection over the simulated controller:
// outcomes, status texts, B-protocol names, own numbers, connect time-outs,
// ring-only calls, answering, disconnecting and transferring.
#include <algorithm>

#include "base/tests/support/test_trace_viewer.h"
#include "server/lines/connection/tests/support/connection_test_support.h"

namespace {

using conntest::ConnectionTest;
using Records = std::vector<std::string>;

bool HasRecord(const Records& records, const std::string& record) {
    return std::find(records.begin(), records.end(), record) != records.end();
}

TEST(ConnectionBase, StatusTextsAndRefusals) {
    struct Case {
        std::int32_t result;
        std::string error;
        const char* text;
    };
    // Numbers fill four characters, sign included, so -1 reads "-001". Result 13 shows both its
    // own text and the error; 23 has no text and no error, so only the number is left.
    const Case cases[] = {
        {6, "", "0006: Connection Dropped"},
        {0, "", "0000: Ok"},
        {22, "", "0022: Authentification Failed"},
        {13, "x", "0013: Incomming Call: x"},
        {23, "", "0023"},
        {-1, "gone", "-001: gone"},
    };
    for (const Case& c : cases) {
        // Each row gets its own object, started and finished once, so no result or error text is
        // carried over from the row before.
        CConnection base;
        base.StartSequence("T", nullptr);
        base.FinishWithError(c.result, c.error);
        EXPECT_EQ(base.GetStatusText(), c.text);
        // Results above 22 do not come through as an outcome: 23 is reported as -1, the same
        // outcome that -1 itself gives, while the status text still shows 23.
        EXPECT_EQ(base.GetOutcome(), c.result <= 22 ? c.result : -1);
    }
    // The plain base has no line behind it: calls and tones are refused and there is no room for
    // data, yet opening it and setting a B-protocol succeed, whatever the protocol name.
    CConnection base;
    EXPECT_EQ(base.GetConnectionState(), kConnStateNotOpen);
    EXPECT_FALSE(base.Connect("0301", 1, 10));
    EXPECT_FALSE(base.PlayTone(400, 200));
    EXPECT_EQ(base.CanSendData(), 0);
    EXPECT_TRUE(base.SetBProtocol("anything"));
    EXPECT_TRUE(base.Open());
    EXPECT_EQ(base.GetResult(), 0);
    // Events leave in the order they came and peeking removes nothing. Once 'R' is taken only 'H'
    // is left, at index 0, so index 1 is past the end and gives '\0' instead of failing.
    base.AddEvent('R');
    base.AddEvent('H');
    EXPECT_EQ(base.GetEventCount(), 2);
    EXPECT_EQ(base.PeekLastEvent(), 'H');
    EXPECT_EQ(base.TakeEvent(), 'R');
    EXPECT_EQ(base.GetEventAt(1), '\0');
    // Messages are pairs that are taken whole; taking from the empty queue gives a pair with an
    // empty first part.
    base.AddMessage({"a", "b"});
    EXPECT_EQ(base.TakeMessage().second, "b");
    EXPECT_EQ(base.TakeMessage().first, "");
}

TEST_F(ConnectionTest, MapDisconnectCauseRows) {
    struct Row {
        std::uint16_t reason;
        std::uint16_t b3;
        std::uint16_t info;
        std::int32_t outcome;
    };
    // The first reason decides unless it is 0x3400 or 0x2001. With 0x3400 the B3 reason decides:
    // none gives 0, 0x3301 gives 21, 0x3312 gives 6. With 0x2001 the CONNECT_CONF info decides:
    // 0x2002 gives 15, 0x3008 gives 1. The last row, 0x34FF, stands for a reason without a row of
    // its own and gives 1.
    const Row rows[] = {
        {0x3301, 0, 0, 20},      {0x3303, 0, 0, 20},      {0x3400, 0, 0, 0},
        {0x3400, 0x3301, 0, 21}, {0x3400, 0x3302, 0, 6},  {0x3400, 0x3312, 0, 6},
        {0x3400, 0x3303, 0, 1},  {0x3490, 0, 0, 0},       {0x3481, 0, 0, 4},
        {0x3482, 0, 0, 4},       {0x3483, 0, 0, 4},       {0x3492, 0, 0, 4},
        {0x3493, 0, 0, 4},       {0x349B, 0, 0, 4},       {0x349F, 0, 0, 4},
        {0x3486, 0, 0, 12},      {0x34A2, 0, 0, 12},      {0x34A6, 0, 0, 12},
        {0x34A9, 0, 0, 12},      {0x34AA, 0, 0, 12},      {0x34AC, 0, 0, 12},
        {0x34AF, 0, 0, 12},      {0x3491, 0, 0, 3},       {0x3495, 0, 0, 18},
        {0x349C, 0, 0, 19},      {0x34B5, 0, 0, 15},      {0x34D8, 0, 0, 5},
        {0x34E6, 0, 0, 7},       {0x2001, 0, 0x2002, 15}, {0x2001, 0, 0x2003, 12},
        {0x2001, 0, 0x2007, 16}, {0x2001, 0, 0x3001, 16}, {0x2001, 0, 0x3007, 16},
        {0x2001, 0, 0x3009, 16}, {0x2001, 0, 0x3008, 1},  {0x34FF, 0, 0, 1},
    };
    // A dialled number, so the CONNECT_CONF rows apply: the line is not
    // open, so the call ends at once with "Line Failure".
    ASSERT_TRUE(m_conn.Connect("0301", kServiceSpeech, 0));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnLineFailure);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.reason << "/" << r.b3 << "/" << r.info);
        // All three fields are written for every row, so nothing is left from the row before and
        // the rows can stand in any order.
        m_conn.Capi().m_nDisconnectReason = r.reason;
        m_conn.Capi().m_nB3OrLocalReason = r.b3;
        m_conn.Capi().m_nConnectConfInfo = r.info;
        EXPECT_EQ(m_conn.MapDisconnectCause(), r.outcome);
    }
    // The same reason and info gave 15 in the table above; without a dialled number the info is
    // not used, and the result is the unknown error.
    CConnectionCAPI answering; // no dialled number
    answering.Capi().m_nDisconnectReason = 0x2001;
    answering.Capi().m_nConnectConfInfo = 0x2002;
    EXPECT_EQ(answering.MapDisconnectCause(), kConnUnknownError);
}

TEST(ConnectionDisconnect, OutcomeByReasons) {
    struct Row {
        std::uint16_t reason;
        std::uint16_t b3;
        std::int32_t outcome;
    };
    // These results differ from those of MapDisconnectCause for the same reasons: 0x3400 with
    // 0x3301 gives 0 here and 21 there, with 0x3302 it gives 1 here and 6 there. The two tables
    // cannot be merged. A first reason of 0 gives 0 even with a B3 reason set.
    const Row rows[] = {{0, 0x1234, 0},      {0x3301, 0x3490, 0}, {0x3301, 0, 6},
                        {0x3400, 0, 0},      {0x3400, 0x3301, 0}, {0x3400, 0x3312, 6},
                        {0x3400, 0x3302, 1}, {0x3490, 0, 0},      {0x3490, 0x3312, 6},
                        {0x3491, 0, 1}};
    for (const Row& r : rows) {
        EXPECT_EQ(DisconnectOutcome(r.reason, r.b3), r.outcome) << std::hex << r.reason;
    }
}

TEST_F(ConnectionTest, StatusTextOfTheIsdnLine) {
    EXPECT_EQ(m_conn.GetStatusText(), "");
    CallUp();
    capisim::FarEndHangsUp(0x3301); // a local reason: kept as the B3 or local reason
    // The hang-up only reaches the connection's reason fields when its messages are pumped, so
    // this comes before the status text is read.
    m_conn.Capi().PumpMessages();
    EXPECT_EQ(m_conn.GetStatusText(), "CAPI:3400/3301");
    EXPECT_EQ(m_conn.MapDisconnectCause(), kConnProtocolFailure);
    // The B3 reason is not cleared here, yet the text now shows the info in its place: which
    // second number appears depends on the first reason and the info.
    m_conn.Capi().m_nDisconnectReason = 0x3491;
    m_conn.Capi().m_nConnectConfInfo = 0x2003;
    EXPECT_EQ(m_conn.GetStatusText(), "CAPI:3491, Info:2003");
}

TEST_F(ConnectionTest, BProtocolNames) {
    struct Case {
        const char* name;
        bool result;
        const char* codes; // null: unchanged
        std::uint32_t blockSize;
    };
    // The rows share one connection, so their order matters. "V." is refused and keeps the 256
    // that V.120 set before it. "ABCD" also follows V.120 and also keeps the codes, but the block
    // size is 2048 afterwards. Moving a row changes what the next ones must expect.
    const Case cases[] = {
        {"V.120", true, "090", 256},    {"V.", false, nullptr, 256},   {"V.110", true, "210", 2048},
        {"T.70NL", true, "001", 2048},  {"7a1", true, "7A1", 2048},    {"V.120", true, "090", 256},
        {"ABCD", false, nullptr, 2048}, {"12G", false, nullptr, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the name is set, because a refused name must leave exactly this text behind.
        const std::string before = m_conn.GetBProtocolText();
        EXPECT_EQ(m_conn.SetBProtocol(c.name), c.result);
        EXPECT_EQ(m_conn.GetBProtocolText(), c.codes != nullptr ? c.codes : before);
        EXPECT_EQ(m_conn.GetDataBlockSize(), c.blockSize);
    }
    EXPECT_TRUE(m_conn.SetBProtocol("CIP=0x11"));
    // The value after "CIP=" is read as hexadecimal: 0x11 is 17.
    EXPECT_EQ(m_conn.Capi().m_nCipValue, 17);
    EXPECT_TRUE(m_conn.SetBProtocol("FaxG3"));
    EXPECT_EQ(m_conn.GetBProtocolText(), "444");
}

TEST_F(ConnectionTest, OwnNumberLists) {
    // On a new connection parameters 1 and 8 read "*" while 2 is empty.
    EXPECT_EQ(m_conn.GetCallParameter(1), "*");
    EXPECT_EQ(m_conn.GetCallParameter(2), "");
    EXPECT_EQ(m_conn.GetCallParameter(8), "*");
    EXPECT_TRUE(m_conn.SetCallParameter(2, "4711"));
    EXPECT_EQ(m_conn.GetCallParameter(2), "4711");
    EXPECT_EQ(m_conn.GetCallParameter(16), "");
    EXPECT_EQ(m_conn.GetCallParameter(32), "");
    // Parameters 2 and 32 replace each other: setting 32 empties the "4711" set through 2, and the
    // new list is read back through 4.
    EXPECT_TRUE(m_conn.SetCallParameter(32, "12"));
    EXPECT_EQ(m_conn.GetCallParameter(4), "12");
    EXPECT_EQ(m_conn.GetCallParameter(2), "");
    // Parameter 8 can be read but not set, and the refused call leaves the list that was set
    // before untouched.
    EXPECT_FALSE(m_conn.SetCallParameter(8, "99"));
    EXPECT_EQ(m_conn.GetCallParameter(4), "12");
}

TEST_F(ConnectionTest, RefusedConnects) {
    // The line is opened first, so the refusals below come from the service or the number and not
    // from a closed line.
    OpenLine();
    EXPECT_FALSE(m_conn.Connect("0301234", kServiceModem, 10)) << "no analog modem on ISDN";
    // An empty number, one with a semicolon and letters behind it, and two with control
    // characters, at the end and in the middle. One bad character refuses the whole number; it is
    // not stripped out.
    for (const char* bad : {"", "0301;ATH", "0301\x01", "03\r01"}) {
        EXPECT_FALSE(m_conn.Connect(bad, kServiceSpeech, 10)) << bad;
    }
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateIdle);
    EXPECT_TRUE(capisim::TakeRecords().empty()) << "nothing reached the controller";
}

TEST_F(ConnectionTest, DataCallUpAndDisconnected) {
    // The blanks around the number do not make it invalid, unlike the characters in the refused
    // numbers.
    CallUp(kServiceData, "  0301234 ");
    EXPECT_TRUE(m_conn.IsCallActive());
    EXPECT_FALSE(m_conn.IsLineIdle());
    EXPECT_EQ(m_conn.GetServiceMask(), kServiceData);
    // This is the number the far end reports, not the one that was dialled.
    EXPECT_EQ(m_conn.GetConnectedNumber(), "5551");
    // With nothing in flight there is room for one full block of 2048 bytes.
    EXPECT_EQ(m_conn.CanSendData(), 2048);
    // Disconnect only starts the clearing and returns; the outcome and the idle state come from
    // the steps RunToEnd makes. A second call in between succeeds too.
    ASSERT_TRUE(m_conn.Disconnect());
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateDisconnecting);
    EXPECT_TRUE(m_conn.Disconnect()) << "already disconnecting";
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk) << m_conn.GetStatusText();
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateIdle);
    EXPECT_TRUE(m_conn.IsLineIdle());
    // Nothing left to clear: done at once.
    EXPECT_TRUE(m_conn.Disconnect());
    EXPECT_EQ(m_conn.GetResult(), kConnOk);
    // CAPI expects a response to each indication, so none may be left open once the call has
    // ended.
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
}

TEST_F(ConnectionTest, CallsTheNetworkClears) {
    struct Case {
        capisim::FarEnd farEnd;
        // Only the RejectCause rows use the cause; Busy passes 0.
        int cause;
        std::int32_t outcome;
    };
    for (const Case& c : {Case{capisim::FarEnd::Busy, 0, kConnBusy},
                          Case{capisim::FarEnd::RejectCause, 21, kConnCallRejected},
                          Case{capisim::FarEnd::RejectCause, 28, kConnInvalidNumber}}) {
        // The simulation is reset before the far end is set and before the row's own connection is
        // made. That connection goes out of scope at the end of the row, ahead of the next reset.
        capisim::Reset();
        capisim::SetFarEnd(c.farEnd, c.cause);
        CConnectionCAPI conn;
        conn.SetController(1);
        ASSERT_TRUE(conn.Open());
        ASSERT_TRUE(conn.Connect("0301234", kServiceSpeech, 30));
        bool done = false;
        // The limit of 50 steps turns a call that never ends into a failed test instead of a hang.
        for (int i = 0; i < 50 && !done; ++i) {
            done = conn.Run();
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(conn.GetOutcome(), c.outcome) << conn.GetStatusText();
        EXPECT_EQ(conn.GetConnectionState(), kConnStateIdle);
    }
}

TEST_F(ConnectionTest, ConnectTimeOutsAndRingOnlyCalls) {
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    OpenLine();
    // No time-out: it waits for as long as the far end rings.
    ASSERT_TRUE(m_conn.Connect("0301234", kServiceSpeech, 0));
    Steps(10);
    // Ticks are milliseconds, so this is one hour. With a time-out of 0 the sequence must still be
    // running afterwards.
    capitest::AdvanceTicks(3600 * 1000);
    Steps(10);
    EXPECT_TRUE(m_conn.CanRun()) << m_conn.GetStatusText() << " " << m_conn.GetResult();
    capisim::FarEndAnswers();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk);
    ASSERT_TRUE(m_conn.Disconnect());
    ASSERT_TRUE(RunToEnd());

    // 30 s of ringing: no connection, and the call is cleared.
    ASSERT_TRUE(m_conn.Connect("0301234", kServiceSpeech, 30));
    Steps(10);
    // 29900 ms is just short of the 30 s, so the call must still be ringing; the 200 ms added
    // below make 30100 and end it.
    capitest::AdvanceTicks(29900);
    Steps(3);
    EXPECT_TRUE(m_conn.CanRun());
    capitest::AdvanceTicks(200);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnNoConnection);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateIdle);
    // The sequence ends before the line is free: the clearing of the call takes a few more steps.
    Steps(5);
    EXPECT_TRUE(m_conn.IsLineIdle());

    // A ring-only call has done its job once it rang long enough.
    ASSERT_TRUE(m_conn.Connect("0301234", kServiceRingOnly, 20));
    Steps(10);
    capitest::AdvanceTicks(20100);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk);
    // The state is connected although the far end never answered, so there is no B3 connection and
    // no data can flow. The call itself is still up after the sequence has ended.
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);
    EXPECT_FALSE(m_conn.Capi().IsB3Connected());
    EXPECT_TRUE(m_conn.IsCallActive());
}

TEST_F(ConnectionTest, AbortWhileConnecting) {
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    OpenLine();
    // A time-out of 0 leaves Abort as the only thing that can end this call.
    ASSERT_TRUE(m_conn.Connect("0301234", kServiceSpeech, 0));
    Steps(5);
    m_conn.Abort();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnAborted);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateIdle);
    // The outcome is there before the line is free, so the messages that clear the call still have
    // to be taken in.
    Steps(5);
    m_conn.Capi().PumpMessages();
    EXPECT_TRUE(m_conn.IsLineIdle());
}

TEST_F(ConnectionTest, StopCloseAndReopen) {
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    OpenLine();
    ASSERT_TRUE(m_conn.Connect("0301234", kServiceSpeech, 0));
    Steps(3);
    // Unlike Abort, Stop needs no further steps: the connection is inactive and idle as soon as it
    // returns.
    m_conn.Stop();
    EXPECT_FALSE(m_conn.IsActive());
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateIdle);
    m_conn.Close();
    // An application id of 0 means that the connection is not registered with the driver; Reopen
    // has to obtain a new one.
    EXPECT_EQ(m_conn.Capi().m_nApplicationId, 0);
    m_conn.Reopen();
    EXPECT_NE(m_conn.Capi().m_nApplicationId, 0);
    capisim::SetInstalled(false);
    CConnectionCAPI other;
    other.SetController(1);
    EXPECT_FALSE(other.Open()) << "no driver";
}

TEST_F(ConnectionTest, TheLinesOwnControllerIsAddressed) {
    // The viewer has to exist before the failing Open at the end, because the error is looked for
    // among the lines it collected.
    ProcessTraceViewer trace;
    capitest::RequeryMask();
    capisim::SetControllers(2);
    m_conn.SetController(2);
    ASSERT_TRUE(m_conn.Open());
    ASSERT_TRUE(m_conn.Connect("0301234", kServiceSpeech, 10));
    ASSERT_TRUE(RunToEnd());
    // The number in brackets is the controller the request went to, which has to be the one set on
    // the line.
    EXPECT_TRUE(HasRecord(capisim::Records(), ">CONNECT_REQ(2)"));
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk);

    CConnectionCAPI third;
    // The simulation has two controllers, so 3 is the first number that does not exist.
    third.SetController(3);
    EXPECT_FALSE(third.Open());
    const auto lines = capitest::TraceLines(trace);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Error: Controller 3 not installed") != std::string::npos;
    })) << testing::PrintToString(lines);
}

TEST_F(ConnectionTest, WaitingForAndAnsweringACall) {
    OpenLine();
    ASSERT_TRUE(m_conn.SetCallParameter(32, "*"));
    ASSERT_TRUE(m_conn.WaitForCall(true));
    Steps(3);
    EXPECT_TRUE(m_conn.IsWaitingForCall());
    ASSERT_NE(capisim::IncomingCall(1, 2, "0401111", "5551"), 0u); // a data call
    Steps(3);
    EXPECT_EQ(m_conn.PeekLastEvent(), 'R') << "it rings";
    EXPECT_EQ(m_conn.GetCallingNumber(), "0401111");
    // Service 0 leaves the type to the waiting call; the service mask checked below shows that the
    // data type was taken over.
    ASSERT_TRUE(m_conn.AnswerCall(0, 30));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);
    EXPECT_EQ(m_conn.GetServiceMask(), kServiceData) << "the answered call's type";
    capisim::FarEndData({'h', 'i'});
    EXPECT_EQ(m_conn.ReceiveReady(), 2);

    // Nothing waits: the CAPI side refuses, and the line says why.
    ASSERT_TRUE(m_conn.Disconnect());
    ASSERT_TRUE(RunToEnd());
    // After a refusal the reason is in GetResult, and the state stays idle because no sequence was
    // started.
    EXPECT_FALSE(m_conn.AnswerCall(kServiceSpeech, 10));
    EXPECT_EQ(m_conn.GetResult(), kConnNoConnection);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateIdle);
    EXPECT_FALSE(m_conn.AnswerCall(kServiceModem, 10));
}

// The transfer: the first call is held, the destination called and the two
// joined; whatever goes wrong gives the first call back.
class TransferTest : public ConnectionTest {
protected:
    void FirstCallUp() { CallUp(kServiceSpeech, "0301234"); }
};

TEST_F(TransferTest, JoinsTheTwoCalls) {
    FirstCallUp();
    // Connect on a line with a call up does not refuse: it starts the transfer, whose first step
    // is to hold that call.
    ASSERT_TRUE(m_conn.Connect("0307777", kServiceSpeech, 30));
    EXPECT_EQ(m_conn.GetCurrentStateName(), "HoldCall");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk) << m_conn.GetStatusText();
    // Once the two are joined neither call belongs to this line any more, so it is idle and not
    // connected.
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateIdle);
    EXPECT_TRUE(m_conn.IsLineIdle());
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
}

TEST_F(TransferTest, ABusyDestinationGivesTheFirstCallBack) {
    FirstCallUp();
    // Set only after the first call is up, so that the second call alone meets the busy far end.
    capisim::SetFarEnd(capisim::FarEnd::Busy);
    ASSERT_TRUE(m_conn.Connect("0307777", kServiceSpeech, 30));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnBusy);
    // The outcome tells how the transfer ended and the state what is left: busy, but connected
    // again to the first party.
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);
    EXPECT_TRUE(m_conn.Capi().IsB3Connected()) << "the held call is retrieved";
    EXPECT_TRUE(m_conn.IsCallActive());
}

TEST_F(TransferTest, ARefusedHoldKeepsTheCall) {
    FirstCallUp();
    capisim::RefuseNext("FACILITY_CONF", 0x300E);
    // The connect time-out is 0, so only the hold step's own time-out can end this. The refusal
    // itself does not end it, as the check after five steps shows.
    ASSERT_TRUE(m_conn.Connect("0307777", kServiceSpeech, 0));
    Steps(5);
    EXPECT_TRUE(m_conn.CanRun());
    capitest::AdvanceTicks(5100); // the hold step's time-out
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnNoConnection);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);
}

TEST_F(TransferTest, ADestinationThatDoesNotAnswerInTime) {
    FirstCallUp();
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    ASSERT_TRUE(m_conn.Connect("0307777", kServiceSpeech, 15));
    Steps(10);
    EXPECT_EQ(m_conn.GetCurrentStateName(), "ConnectDest");
    // 15100 ms is just past the 15 s given to Connect, which limit the wait for the destination.
    capitest::AdvanceTicks(15100);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnNoConnection);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);
    EXPECT_TRUE(m_conn.Capi().IsB3Connected());
}

TEST_F(TransferTest, ATransferTheNetworkNeverCompletes) {
    FirstCallUp();
    ASSERT_TRUE(m_conn.Connect("0307777", kServiceSpeech, 0));
    // Without a connect time-out the destination is not waited for.
    for (int i = 0; i < 50 && m_conn.GetCurrentStateName() != "TransferCall"; ++i) {
        (void)m_conn.Run();
    }
    ASSERT_EQ(m_conn.GetCurrentStateName(), "TransferCall");
    // Switched on only when the transfer step has been reached, so holding the first call and
    // calling the destination run as usual.
    capisim::SetTransferSilent(true);
    Steps(10);
    EXPECT_TRUE(m_conn.CanRun());
    capitest::AdvanceTicks(30100); // the transfer step's time-out
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_conn.GetOutcome(), kConnNoConnection);
}

} // namespace
