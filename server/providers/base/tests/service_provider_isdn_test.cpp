// The ISDN base against the simulated CAPI controller: the called number in
// dial mode 2 behind the line's ISDN prefix, the calling number (given, or
// the first field of the line's own number), the connection's outcomes
// through MapAutomatResult, abort while connecting, a refused call, the
// disconnect, and the provider without a connection.
#include <gtest/gtest.h>

#include <capi20.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_message.h"
#include "server/lines/connection/connection_capi.h"
#include "server/model/call_result.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/test_providers.h"

namespace {

using provider_test::CTestIsdnProvider;
using provider_test::ProviderLineRig;

bool HasRecordStartingWith(const std::string& prefix) {
    for (const std::string& record : capisim::Records()) {
        if (record.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class IsdnProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProviderLineRig::ResetCapi();
        rig.SetLinePort(-1);
        rig.SetLine("Controller", "1");
        rig.SetLine("MSN", "4711;12");
        rig.SetSetting("Modem", "LineAccessIsdn", "0");
        provider.SetLine(0);
    }

    std::int32_t Connect() {
        provider.ConnectToService();
        return Run();
    }
    std::int32_t Run(int steps = 2000) {
        for (int i = 0; i < steps; ++i) {
            if (provider.Run()) {
                return provider.GetResult();
            }
            if (i % 20 == 19) {
                provider_test::RigClock::Advance(100);
            }
        }
        return ProviderLineRig::kDriveTimedOut;
    }

    ProviderLineRig rig;
    CTestIsdnProvider provider;
};

TEST_F(IsdnProviderTest, TheConnectionIsMadeWhenBoundToTheLine) {
    CTestIsdnProvider unbound;
    EXPECT_EQ(unbound.GetConnection(), nullptr);
    EXPECT_FALSE(unbound.IsConnected());
    EXPECT_TRUE(unbound.IsDisconnected());
    EXPECT_FALSE(unbound.IsActive());
    unbound.ConnectToService();
    EXPECT_TRUE(unbound.Run());
    EXPECT_EQ(unbound.GetResult(), 6);

    ASSERT_NE(provider.GetConnection(), nullptr);
    EXPECT_NE(dynamic_cast<CConnectionCAPI*>(provider.GetConnection()), nullptr);
    EXPECT_EQ(provider.GetConnection()->GetLineNumber(), 1);
    provider.SetLine(2);
    EXPECT_EQ(provider.GetConnection()->GetLineNumber(), 3);
}

TEST_F(IsdnProviderTest, DialsTheCalledNumberInModeTwoWithTheLinesNumber) {
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    EXPECT_TRUE(provider.IsConnected());
    EXPECT_FALSE(provider.IsDisconnected());
    const _cmsg connect = capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ"));
    // 49 89 "987-65 43" from the own location 49 30: national, "-" and
    // blanks removed, behind the ISDN line's prefix "0".
    EXPECT_EQ(capitest::CapiStructText(connect.CalledPartyNumber), "\x80"
                                                                   "00899876543");
    // The line's own number, its first field.
    const std::string calling = capitest::CapiStructText(connect.CallingPartyNumber);
    EXPECT_GE(calling.size(), 4U);
    EXPECT_EQ(calling.substr(calling.size() - 4), "4711");
    EXPECT_EQ(provider.GetConnection()->GetController(), 1);

    provider.DisconnectFromService();
    for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
        (void)provider.Run();
    }
    EXPECT_TRUE(provider.IsDisconnected());
    EXPECT_FALSE(provider.IsConnected());
}

TEST_F(IsdnProviderTest, AGivenCallingNumberIsPassedInstead) {
    provider.SetCallingNumber("0815");
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    const std::string calling = capitest::CapiStructText(
        capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ")).CallingPartyNumber);
    EXPECT_EQ(calling.substr(calling.size() - 4), "0815");
}

TEST_F(IsdnProviderTest, OutcomesOfTheConnectionAreMapped) {
    struct Case {
        capisim::FarEnd farEnd;
        int cause;
    };
    const Case cases[] = {
        {capisim::FarEnd::Busy, 0},
        {capisim::FarEnd::RejectCause, 0x3495},
        {capisim::FarEnd::RejectCause, 0x349C},
    };
    for (const Case& c : cases) {
        ProviderLineRig::ResetCapi();
        capisim::SetFarEnd(c.farEnd, c.cause);
        CTestIsdnProvider other;
        other.SetLine(0);
        other.ConnectToService();
        std::int32_t result = ProviderLineRig::kDriveTimedOut;
        for (int i = 0; i < 2000; ++i) {
            if (other.Run()) {
                result = other.GetResult();
                break;
            }
        }
        const std::int32_t outcome = other.GetConnection()->GetResult();
        EXPECT_NE(outcome, 0);
        EXPECT_EQ(result, MapAutomatResult(outcome)) << std::hex << c.cause;
        EXPECT_FALSE(other.GetErrorText().empty()); // the connection's status text
        EXPECT_FALSE(other.IsConnected());
    }
    ProviderLineRig::ResetCapi();
    capisim::SetFarEnd(capisim::FarEnd::Busy);
    EXPECT_EQ(Connect(), 10); // busy: outcome 3
}

TEST_F(IsdnProviderTest, AbortWhileConnectingFinishesWithTwo) {
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    provider.ConnectToService();
    for (int i = 0; i < 50; ++i) {
        ASSERT_FALSE(provider.Run());
    }
    EXPECT_TRUE(provider.IsInState(CServiceProviderAutomatIsdn::kStateWaitForConnect));
    provider.Abort();
    EXPECT_TRUE(provider.IsAbortRequested());
    EXPECT_EQ(Run(), 2);
    for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
        (void)provider.Run();
    }
    EXPECT_TRUE(provider.IsDisconnected());
}

TEST_F(IsdnProviderTest, ANumberOutsideTheIsdnAlphabetIsNeverDialled) {
    rig.SetSetting("RingOnly ISDN", "AccessNumber", "98765,43");
    EXPECT_EQ(Connect(), 0) << "a pause is removed in mode 2";
    provider.Stop();
    ProviderLineRig::ResetCapi();
    rig.SetSetting("RingOnly ISDN", "AccessNumber", "987#W;x");
    CTestIsdnProvider other;
    other.SetLine(0);
    other.ConnectToService();
    EXPECT_TRUE(other.Run());
    EXPECT_EQ(other.GetResult(), 134);
    EXPECT_NE(other.GetErrorText().find("\"AccessNumber\""), std::string::npos)
        << other.GetErrorText();
    EXPECT_FALSE(HasRecordStartingWith(">CONNECT_REQ"));
}

TEST_F(IsdnProviderTest, ARefusedConnectFinishesWithOneThirtyFour) {
    ASSERT_EQ(Connect(), 0);
    // A second connect on a connection that carries a call with a service
    // the connection does not offer is refused before it runs.
    provider.ConnectIsdn(0x40, "", 10);
    EXPECT_TRUE(provider.Run());
    EXPECT_EQ(provider.GetResult(), 134);
    EXPECT_NE(provider.GetErrorText().find("refused"), std::string::npos);
}

TEST_F(IsdnProviderTest, ChargesAndNumbersGoIntoTheCall) {
    ASSERT_EQ(Connect(), 0);
    capisim::FarEndCharge(7);
    CPageCall call;
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_providerType = 82;
    receiver.m_phoneNumber = CPhoneNumber("49", "30", "123", false);
    call.SetReceiver(&receiver);
    provider.AfterCall(call);
    EXPECT_EQ(call.GetReceiver().m_remoteNumber, provider.GetConnection()->GetCallingNumber());
    EXPECT_EQ(call.GetReceiver().m_remoteId, provider.GetConnection()->GetRemoteFaxId());
    // The line disconnects, then completes the call.
    provider.DisconnectFromService();
    for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
        (void)provider.Run();
    }
    provider.CompleteCall(call);
    EXPECT_EQ(call.m_chargeUnits, 7U);
    EXPECT_EQ(call.m_onlineTime, provider.GetConnection()->GetOnlineSeconds());
    EXPECT_TRUE(rig.Engine().loggedCosts.empty()); // never sent: no costs booked
}

} // namespace
