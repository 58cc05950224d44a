// The UCP provider over ISDN against the simulated CAPI controller, the
// same message centre simulator behind the B channel: the submission at
// once and the inquiry 3000 ms after its open state, a drop while
// operation 51 waits (34 before the time-out, also with an abort raised),
// no active call (34 without opening), and the data trace without the
// authentication code.
#include <gtest/gtest.h>

#include <string>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace_record.h"
#include "server/activity/activity_automat.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/telegram/telegram.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/ucp/tests/support/ucp_test_line.h"

namespace {

using provider_test::RigClock;
using simulator::StreamSimulator;
using simulator::UcpCentreAnswer;
using ucp_test::CTestUcpIsdnProvider;
using ucp_test::PrepareCall;
using ucp_test::UcpIsdnLine;
using Answer = UcpCentreAnswer::Kind;

class UcpOverIsdn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(line.Connect(provider), 0) << provider.GetErrorText(); }

    // The clock when the centre got its next operation, from now.
    std::uint32_t DriveUntilOperation(std::int32_t& result) {
        const std::size_t before = line.centre->Operations().size();
        const std::uint32_t start = RigClock::Elapsed();
        std::uint32_t arrived = 0;
        result = line.Drive(provider, [&] {
            if (arrived == 0 && line.centre->Operations().size() > before) {
                arrived = RigClock::Elapsed() - start;
            }
            return false;
        });
        return arrived;
    }

    UcpIsdnLine line;
    CTestUcpIsdnProvider provider;
};

TEST_F(UcpOverIsdn, SubmissionAtOnceInquiryAfterItsPause) {
    CPageCall call;
    PrepareCall(call, "A");
    provider.SendCall(call);
    std::int32_t result = -1;
    EXPECT_LT(DriveUntilOperation(result), 250u) << "no pause before a submission";
    ASSERT_EQ(result, 0) << provider.GetErrorText();
    EXPECT_EQ(line.centre->Messages()[0].body, "O/51/079/0//0///////////////3//41////////////");
    EXPECT_EQ(provider.GetServiceCallId(), "240305140733");
    EXPECT_EQ(provider.GetTelegramHandle(), 0);

    call.m_serviceCallId = provider.GetServiceCallId();
    provider.QueryDeliveryState(call);
    const std::uint32_t arrived = DriveUntilOperation(result);
    EXPECT_GE(arrived, 3000u);
    EXPECT_LE(arrived, 3500u);
    EXPECT_EQ(result, 3) << provider.GetErrorText();
    EXPECT_TRUE(
        StreamSimulator::WaitUntil([&] { return line.centre->StateAcknowledgements() == 1; }));
    EXPECT_EQ(line.centre->Messages()[1].body, "O/55/079/0/" + std::string(30, '/'));
}

TEST_F(UcpOverIsdn, NegativeAnswersAsOverTheModem) {
    provider.extended = true;
    line.centre->Script({{Answer::Refuse, 2, "Syntax error"}});
    CPageCall call;
    PrepareCall(call, "A");
    EXPECT_EQ(line.Send(provider, call), 130);
    provider.extended = false;
    line.centre->Script({{Answer::Refuse, 2, " Syntax error "}});
    EXPECT_EQ(line.Send(provider, call), 13);
    EXPECT_EQ(provider.GetErrorText(), "Syntax error");
}

// The connection drops while operation 51 waits for its answer: 34 at the
// next step, long before the 40 s, whether or not an abort came as well.
TEST_F(UcpOverIsdn, ADropWhileWaitingGivesThirtyFour) {
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "with an abort" : "without an abort");
        if (!provider.IsConnected()) {
            ASSERT_EQ(line.Connect(provider), 0) << provider.GetErrorText();
        }
        line.centre->Script({{Answer::Silent}});
        CPageCall call;
        PrepareCall(call, "A");
        provider.SendCall(call);
        const std::size_t before = line.centre->Operations().size();
        ASSERT_EQ(line.Drive(provider, [&] { return line.centre->Operations().size() > before; }),
                  UcpIsdnLine::kStopped);
        ASSERT_TRUE(provider.IsInState(CServiceProviderUCPIsdn::kStateSendMessage2));
        const std::uint32_t start = RigClock::Elapsed();
        capisim::FarEndHangsUp();
        if (abort) {
            provider.Abort();
        }
        EXPECT_EQ(line.Drive(provider), 34);
        EXPECT_LT(RigClock::Elapsed() - start, 40000u);
        EXPECT_EQ(provider.GetTelegramHandle(), 0);
        // No text of its own: the connection's status text shows.
        EXPECT_EQ(provider.GetErrorText(), provider.GetConnection()->GetStatusText());
        provider.DisconnectFromService();
        (void)line.Drive(provider, [&] { return provider.IsDisconnected(); });
    }
}

TEST(UcpOverIsdnWithoutCall, NoActiveCallGivesThirtyFourWithoutOpening) {
    UcpIsdnLine line;
    CTestUcpIsdnProvider provider;
    provider.SetLine(0);
    CPageCall call;
    PrepareCall(call, "A");
    const int free =
        UcpProtTelOpen(static_cast<telegram::ConnectionDataChannel*>(provider.GetConnection()), 0);
    ASSERT_NE(free, 0);
    UcpProtTelClose(free);
    EXPECT_EQ(line.Send(provider, call), 34);
    EXPECT_EQ(provider.GetTelegramHandle(), 0);
    EXPECT_EQ(provider.GetTransactionCounter(), 0) << "the module never opened";
    // The module's next handle is the one that was free before.
    const int next =
        UcpProtTelOpen(static_cast<telegram::ConnectionDataChannel*>(provider.GetConnection()), 0);
    EXPECT_EQ(next, free);
    UcpProtTelClose(next);
    EXPECT_TRUE(line.centre->Received().empty());
}

TEST_F(UcpOverIsdn, TheDataTraceMasksTheAuthenticationCode) {
    ProcessTraceViewer viewer;
    provider.authCode = "s3cr3t";
    CPageCall call;
    PrepareCall(call, "A");
    // A new call: the connection reads the trace switch when it connects.
    provider.DisconnectFromService();
    (void)line.Drive(provider, [&] { return provider.IsDisconnected(); });
    ASSERT_EQ(line.Connect(provider), 0);
    ASSERT_EQ(line.Send(provider, call), 0);
    EXPECT_EQ(line.centre->Held()[0].authCode, "s3cr3t");
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] {
        for (const std::string& record : viewer.Viewer().Records()) {
            if (record.find("/O/51/079/0/******/0/") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    for (const std::string& record : viewer.Viewer().Records()) {
        EXPECT_EQ(record.find("s3cr3t"), std::string::npos);
    }
}

} // namespace

namespace {

// The ISDN form through the real line automaton: the call goes out over
// the simulated controller and the centre behind the B channel.
TEST(UcpIsdnOnTheLine, ACallThroughTheLineAutomaton) {
    UcpIsdnLine line;
    line.rig.Engine().GetProviders().Add(CTestUcpIsdnProvider::kType,
                                         RUNTIME_CLASS(CTestUcpIsdnProvider));
    provider_test::RigLineServices services(line.rig);
    CActivityAutomat automat(services);
    services.automat = &automat;
    automat.Start(0);
    const auto call = services.AddCall("Boiler 3", CTestUcpIsdnProvider::kType,
                                       CPhoneNumber("", "", "079", false));
    ASSERT_TRUE(line.rig.StepUntil([&] { (void)automat.Run(); },
                                   [&] { return call->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(call->m_result.GetCode(), 0) << call->m_result.GetInfoText();
    ASSERT_EQ(line.centre->Held().size(), 1u);
    EXPECT_EQ(line.centre->Held()[0].text, "Boiler 3");
    EXPECT_EQ(call->m_serviceCallId, "240305140733");
    EXPECT_EQ(services.sentCalls, 1);
}

} // namespace
