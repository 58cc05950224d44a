// The UCP provider over a modem line, end to end over the pty: the rig's
// line dials through the Hayes modem simulator, behind which the UCP/EMI
// message centre simulator checks every frame and takes every operation
// apart. Byte-exact submissions and inquiries, the centre's answers and
// their results, retries, silence, a hang-up, a "LAPM" connect, and the
// call through the real line automaton.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "platform/ole_date.h"
#include "server/activity/activity_automat.h"
#include "server/lines/telegram/telegram.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/ucp/tests/support/ucp_test_line.h"

namespace {

using provider_test::RigClock;
using simulator::UcpCentreAnswer;
using simulator::UcpMessage;
using ucp_test::CTestUcpProvider;
using ucp_test::PrepareCall;
using ucp_test::UcpModemLine;
using Answer = UcpCentreAnswer::Kind;
using simulator::StreamSimulator;

bool WaitUntil(const std::function<bool()>& condition) {
    return StreamSimulator::WaitUntil(condition);
}

constexpr const char* kOperation51 = "O/51/079/0//0///////////////3//41////////////";
constexpr const char* kOperation01 = "O/01/079///3/41";

class UcpOverModem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.rig.IsReady());
        ASSERT_EQ(line.Connect(provider), 0) << provider.GetErrorText();
    }

    // The bodies the centre got, in order.
    std::vector<std::string> Bodies() const {
        std::vector<std::string> bodies;
        for (const UcpMessage& message : line.centre->Messages()) {
            bodies.push_back(message.body);
        }
        return bodies;
    }

    UcpModemLine line;
    CTestUcpProvider provider;
};

TEST_F(UcpOverModem, SubmissionsAsTheCentreReceivedThem) {
    for (const bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "operation 51" : "operation 01");
        provider.extended = extended;
        CPageCall call;
        PrepareCall(call, "A");
        ASSERT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
        const UcpMessage message = line.centre->Messages().back();
        EXPECT_EQ(message.body, extended ? kOperation51 : kOperation01);
        EXPECT_TRUE(message.lengthRight);
        EXPECT_TRUE(message.checksumRight);
        EXPECT_EQ(message.number, provider.GetTransactionCounter() % 100);
        // The centre's time stamp 05 03 24 14 07 33 (and a second later for
        // the next message) as the service call id YYMMDDhhmmss.
        EXPECT_EQ(provider.GetServiceCallId(), extended ? "240305140733" : "240305140734");
        EXPECT_EQ(call.m_servicePassword, provider.GetMessageReference());
        EXPECT_EQ(call.m_servicePassword.substr(0, 6), "000104");
        EXPECT_EQ(provider.GetTelegramHandle(), 0) << "the finish closes the module";
    }
    const auto operations = line.centre->Operations();
    ASSERT_EQ(operations.size(), 2u);
    // Taken apart field by field: 35 fields of 51, 7 of 01.
    EXPECT_EQ(operations[0].fields.size(), 33u);
    EXPECT_EQ(operations[0].Field("OAdC"), "0");
    EXPECT_EQ(operations[0].Field("NRq"), "0");
    EXPECT_EQ(operations[0].Field("MT"), "3");
    EXPECT_EQ(operations[0].Field("Msg"), "41");
    EXPECT_EQ(operations[1].fields.size(), 5u);
    EXPECT_EQ(operations[1].Field("AMsg"), "41");
    EXPECT_EQ(line.centre->Held()[1].text, "A");
}

TEST_F(UcpOverModem, TheMessageItsValidityFlashAndOriginator) {
    line.rig.SetSetting("Settings", "UseValidityPeriod", "1");
    line.rig.SetSetting("Settings", "Number", "4930123");
    CPageCall call;
    PrepareCall(call, "Grüße (1)", "0172555", "!Boss");
    call.m_signDeadline = COleDateTime(2024, 3, 5, 14, 7, 0);
    ASSERT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
    const auto held = line.centre->Held();
    ASSERT_EQ(held.size(), 1u);
    const auto operation = line.centre->Operations()[0];
    EXPECT_EQ(operation.Field("Msg"), "47727D7E6520283129");
    EXPECT_EQ(held[0].validity, "0503241407");
    EXPECT_EQ(held[0].messageClass, "0") << "a receiver whose name starts with \"!\"";
    EXPECT_EQ(held[0].originator, "4930123") << "the station number without an originator";
    EXPECT_EQ(held[0].recipient, "0172555");
}

// The four negative answers of the design and the results they give; error
// code 2 is 13 for operation 01 but 130 for 51.
TEST_F(UcpOverModem, NegativeAnswersAndTheirResults) {
    struct Case {
        bool extended;
        int code;
        const char* text;
        std::int32_t result;
        const char* errorText;
        std::size_t sends;
    };
    const Case cases[] = {
        {false, 2, " Syntax error ", 13, "Syntax error", 1},
        {true, 2, "Syntax error", 130, "Syntax error", 1},
        {true, 8, "x", 136, "x", 1},
        {false, 1, "Checksum", 129, "Checksum", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        provider.extended = c.extended;
        line.centre->Script(
            std::vector<UcpCentreAnswer>(6, UcpCentreAnswer{Answer::Refuse, c.code, c.text}));
        const std::size_t before = line.centre->Operations().size();
        CPageCall call;
        PrepareCall(call, "A");
        EXPECT_EQ(line.Send(provider, call), c.result);
        EXPECT_EQ(provider.GetErrorText(), c.errorText);
        EXPECT_EQ(line.centre->Operations().size() - before, c.sends);
        EXPECT_TRUE(provider.GetServiceCallId().empty());
    }
}

TEST_F(UcpOverModem, SilenceIsRetriedFiveTimesThenThirteen) {
    line.centre->Script(std::vector<UcpCentreAnswer>(6, UcpCentreAnswer{Answer::Silent}));
    CPageCall call;
    PrepareCall(call, "A");
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(line.Send(provider, call), 13);
    EXPECT_EQ(line.centre->Operations().size(), 6u);
    // Six waits of 40 s each.
    EXPECT_GE(RigClock::Elapsed() - start, 6u * 40000u);
    EXPECT_TRUE(provider.GetErrorText().empty());
}

TEST_F(UcpOverModem, AMalformedAnswerCountsAsNoAnswer) {
    line.centre->Script({{Answer::Malformed}, {Answer::Accept}});
    CPageCall call;
    PrepareCall(call, "A");
    EXPECT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
    const auto bodies = Bodies();
    // The module answered the broken frame itself, then the operation went
    // out again under the same reference.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], kOperation51);
    EXPECT_EQ(bodies[1], "R/51/N/02/");
    EXPECT_EQ(bodies[2], kOperation51);
    EXPECT_EQ(line.centre->Messages()[0].number, line.centre->Messages()[2].number);
}

// The inquiry: operation 55, the centre's 57 listing what it holds, and
// "R/57/A//" back; the message counts as held (3) until delivered (0).
TEST_F(UcpOverModem, DeliveryStateInquiry) {
    CPageCall call;
    PrepareCall(call, "A");
    ASSERT_EQ(line.Send(provider, call), 0);
    call.m_serviceCallId = provider.GetServiceCallId();
    ASSERT_EQ(call.m_serviceCallId, "240305140733");

    EXPECT_EQ(line.Query(provider, call), 3) << provider.GetErrorText();
    // The acknowledgement left the port before the module closed.
    EXPECT_TRUE(WaitUntil([&] { return line.centre->StateAcknowledgements() == 1; }));
    const auto bodies = Bodies();
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], "O/55/079/0/" + std::string(30, '/'));
    EXPECT_EQ(bodies.back(), "R/57/A//");
    // Every telegram of the inquiry under its dialogue's reference.
    const auto messages = line.centre->Messages();
    EXPECT_EQ(messages[1].number, 2);
    EXPECT_EQ(messages.back().number, 2);

    line.centre->MarkDelivered(0);
    EXPECT_EQ(line.Query(provider, call), 0);
    EXPECT_TRUE(WaitUntil([&] { return line.centre->StateAcknowledgements() == 2; }));

    // Refused inquiries: code 2 is 13 with the text, others 128 + code.
    line.centre->Script({{Answer::Refuse, 2, "Syntax error"}});
    EXPECT_EQ(line.Query(provider, call), 13);
    EXPECT_EQ(provider.GetErrorText(), "Syntax error");
    line.centre->Script({{Answer::Refuse, 4, "Operation not allowed"}});
    EXPECT_EQ(line.Query(provider, call), 132);
}

// An acknowledgement without its time stamp leaves no id (and a trace
// line); the later inquiry counts the message as still held even once the
// centre has delivered it.
TEST_F(UcpOverModem, AnAcknowledgementWithoutTimeStampLeavesNoId) {
    ProcessTraceViewer viewer;
    line.centre->Script({{Answer::AcceptWithoutTimeStamp}});
    CPageCall call;
    PrepareCall(call, "A");
    ASSERT_EQ(line.Send(provider, call), 0);
    EXPECT_EQ(provider.GetServiceCallId(), "");
    EXPECT_TRUE(WaitUntil([&] {
        for (const std::string& text : viewer.Texts()) {
            if (text.find("acknowledgement without time stamp") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    call.m_serviceCallId = provider.GetServiceCallId();
    line.centre->MarkDelivered(0);
    EXPECT_EQ(line.Query(provider, call), 3);
}

TEST_F(UcpOverModem, PendingPartsFollowOnTheSameDialogue) {
    provider.parts = {"B", "C"};
    CPageCall call;
    PrepareCall(call, "A");
    ASSERT_EQ(line.Send(provider, call), 0);
    const auto held = line.centre->Held();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].text + held[1].text + held[2].text, "ABC");
    const auto messages = line.centre->Messages();
    EXPECT_EQ(messages[0].number, messages[2].number);
    EXPECT_EQ(provider.GetServiceCallId(), "240305140735") << "the last part's";
}

TEST_F(UcpOverModem, TheHundredthDialogueIsReferenceZero) {
    line.rig.Modem(1).SetConnectSpeed("9600/LAPM");
    for (int i = 0; i < 100; ++i) {
        CPageCall call;
        PrepareCall(call, "A");
        ASSERT_EQ(line.Send(provider, call), 0) << i;
    }
    EXPECT_EQ(provider.GetTransactionCounter(), 100);
    const auto messages = line.centre->Messages();
    EXPECT_EQ(messages[98].number, 99);
    EXPECT_EQ(messages[99].number, 0);
}

// The centre's line drops in the middle of the dialogue: NO CARRIER, then
// no answer to any of the six sends; the line hangs up afterwards.
TEST_F(UcpOverModem, NoCarrierMidDialogue) {
    line.centre->Script({{Answer::HangUp}});
    CPageCall call;
    PrepareCall(call, "A");
    EXPECT_EQ(line.Send(provider, call), 13);
    EXPECT_NE(line.rig.Modem(1).AllReceived().find("O/51/"), std::string::npos);
    EXPECT_EQ(line.centre->Operations().size(), 1u) << "the centre saw only the first send";
    provider.DisconnectFromService();
    EXPECT_EQ(line.Drive(provider), 0) << provider.GetErrorText();
    EXPECT_FALSE(provider.IsConnected());
}

TEST_F(UcpOverModem, AuthenticationCodeNeverInATrace) {
    ProcessTraceViewer viewer;
    provider.authCode = "s3cr3t";
    CPageCall call;
    PrepareCall(call, "A");
    ASSERT_EQ(line.Send(provider, call), 0);
    call.m_serviceCallId = provider.GetServiceCallId();
    ASSERT_EQ(line.Query(provider, call), 3);
    EXPECT_EQ(line.centre->Held()[0].authCode, "s3cr3t");
    EXPECT_EQ(line.centre->Operations()[1].Field("AC"), "s3cr3t");
    bool sent = false;
    for (const std::string& text : viewer.Texts()) {
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        sent = sent || text.find("O/51/079/0/****/0") != std::string::npos;
    }
    EXPECT_TRUE(sent);
}

// An abort while the answer is awaited ends with 2; a telegram module that
// cannot be opened (all 20 instances taken) with 4 and the state's text.
TEST_F(UcpOverModem, AbortAndAModuleThatCannotOpen) {
    line.centre->Script({{Answer::Silent}});
    CPageCall call;
    PrepareCall(call, "A");
    provider.SendCall(call);
    ASSERT_EQ(line.Drive(provider, [&] { return !line.centre->Operations().empty(); }),
              UcpModemLine::kStopped);
    provider.Abort();
    EXPECT_EQ(line.Drive(provider), 2);
    EXPECT_EQ(provider.GetTelegramHandle(), 0);

    std::vector<int> taken;
    for (int handle = ucpTelOpen(provider.GetLinePort().serialHandle, 0); handle != 0;
         handle = ucpTelOpen(provider.GetLinePort().serialHandle, 0)) {
        taken.push_back(handle);
    }
    EXPECT_EQ(taken.size(), 20u);
    EXPECT_EQ(line.Send(provider, call), 4);
    EXPECT_EQ(provider.GetErrorText(),
              "CServiceProviderUCP::OpenTelegram: Could not open protocol.");
    EXPECT_EQ(line.Query(provider, call), 4);
    EXPECT_EQ(provider.GetErrorText(),
              "CServiceProviderUCP::OpenTelegram2: Could not open protocol.");
    for (const int handle : taken) {
        ucpTelClose(handle);
    }
    EXPECT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
}

class UcpOpenPause : public ::testing::TestWithParam<bool> {};

// Without error correction the module opens 3000 ms after the connect;
// after a "LAPM" connect at once (the timer's shortest wait).
TEST_P(UcpOpenPause, SubmissionAndInquiryWaitUnlessLapm) {
    const bool lapm = GetParam();
    UcpModemLine line;
    ASSERT_TRUE(line.rig.IsReady());
    line.rig.Modem(1).SetConnectSpeed(lapm ? "9600/LAPM" : "9600");
    CTestUcpProvider provider;
    ASSERT_EQ(line.Connect(provider), 0);
    EXPECT_EQ(provider.GetModemCommand().m_bErrorCorrection, lapm ? 1 : 0);
    CPageCall call;
    PrepareCall(call, "A");
    for (const bool inquiry : {false, true}) {
        SCOPED_TRACE(inquiry ? "inquiry" : "submission");
        const std::size_t before = line.centre->Operations().size();
        const std::uint32_t start = RigClock::Elapsed();
        std::uint32_t arrived = 0;
        if (inquiry) {
            provider.QueryDeliveryState(call);
        } else {
            provider.SendCall(call);
        }
        (void)line.Drive(provider, [&] {
            if (arrived == 0 && line.centre->Operations().size() > before) {
                arrived = RigClock::Elapsed() - start;
            }
            return false;
        });
        ASSERT_NE(line.centre->Operations().size(), before);
        if (lapm) {
            EXPECT_LT(arrived, 1000u);
        } else {
            EXPECT_GE(arrived, 3000u);
            EXPECT_LE(arrived, 3500u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Connects, UcpOpenPause, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Lapm" : "Plain"; });

// The call from the real line automaton to the centre: dial, submission,
// the service call id and reference in the call, hang-up.
TEST(UcpOnTheLine, ACallThroughTheLineAutomaton) {
    UcpModemLine line;
    ASSERT_TRUE(line.rig.IsReady());
    line.rig.Engine().GetProviders().Add(CTestUcpProvider::kType, RUNTIME_CLASS(CTestUcpProvider));
    provider_test::RigLineServices services(line.rig);
    CActivityAutomat automat(services);
    services.automat = &automat;
    automat.Start(0);
    const auto call =
        services.AddCall("Boiler 3", CTestUcpProvider::kType, CPhoneNumber("", "", "079", false));
    ASSERT_TRUE(line.rig.StepUntil([&] { (void)automat.Run(); },
                                   [&] { return call->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(call->m_result.GetCode(), 0) << call->m_result.GetInfoText();
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), "01722278025");
    ASSERT_EQ(line.centre->Held().size(), 1u);
    EXPECT_EQ(line.centre->Held()[0].text, "Boiler 3");
    EXPECT_EQ(call->m_serviceCallId, "240305140733");
    EXPECT_EQ(call->m_servicePassword.size(), 16u);
    EXPECT_EQ(services.sentCalls, 1);
}

} // namespace
