// The provider bases driven by the real line automaton (CActivityAutomat)
// on the rig: a call to a receiver of the modem test type goes through
// create, connect over the simulated modem, send, disconnect and the cost
// row; the offline base goes the same road without a line.
#include <gtest/gtest.h>

#include "server/activity/activity_automat.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/base/tests/support/test_providers.h"

namespace {

using provider_test::CTestModemProvider;
using provider_test::CTestOfflineProvider;
using provider_test::ProviderLineRig;
using provider_test::RigLineServices;

TEST(ProviderOnTheLine, ACallFromTheLineToTheWireAndItsCostRow) {
    ProviderLineRig rig;
    ASSERT_TRUE(rig.IsReady());
    ASSERT_TRUE(rig.OpenCallLog());
    rig.Engine().GetProviders().Add(86, RUNTIME_CLASS(CTestModemProvider));
    RigLineServices line(rig);
    CActivityAutomat automat(line);
    line.automat = &automat;
    automat.Start(0);
    const auto call = line.AddCall("Boiler 3", 86, CPhoneNumber("49", "30", "777", false));

    ASSERT_TRUE(rig.StepUntil([&] { (void)automat.Run(); },
                              [&] { return call->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(call->m_result.GetCode(), 0) << call->m_result.GetInfoText();
    EXPECT_EQ(line.sentCalls, 1);
    // The provider dialled the access number, hung up and booked the call.
    EXPECT_EQ(rig.Modem().LastDialString(), "5551234");
    EXPECT_EQ(rig.Engine().loggedCosts, std::vector<std::string>{call->m_callId});
    EXPECT_EQ(rig.Engine().costRows, 1);
    // No call waits: the idle line lets its provider go.
    EXPECT_FALSE(automat.HasProvider());
}

TEST(ProviderOnTheLine, TheOfflineBaseNeedsNoLine) {
    ProviderLineRig rig;
    ASSERT_TRUE(rig.IsReady());
    rig.Engine().GetProviders().Add(53, RUNTIME_CLASS(CTestOfflineProvider));
    RigLineServices line(rig);
    CActivityAutomat automat(line);
    line.automat = &automat;
    automat.Start(0);
    const auto call = line.AddCall("to a file", 53, CPhoneNumber());
    ASSERT_TRUE(rig.StepUntil([&] { (void)automat.Run(); },
                              [&] { return call->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(call->m_result.GetCode(), 0) << call->m_result.GetInfoText();
    EXPECT_TRUE(rig.Modem().LastDialString().empty());
    EXPECT_TRUE(rig.Engine().failures.empty()); // an offline provider touches no line failure
}

} // namespace
