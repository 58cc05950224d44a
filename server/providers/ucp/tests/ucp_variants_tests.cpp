// The UCP operator variants that change the core, end to end on the rig:
// the originators and authentication codes the message centre simulator
// took apart (none of them in any trace record the test trace viewer got),
// the codes kept plain or in the password form, the gateway without a
// built-in number, and at the simulated CAPI controller the connect
// requests of the ISDN variants.
#include <gtest/gtest.h>

#include <capi20.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/profile.h"
#include "base/tests/support/test_trace_viewer.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_message.h"
#include "server/model/receiver.h"
#include "server/config/setup.h"
#include "server/providers/ucp/tests/support/ucp_test_line.h"
#include "server/providers/ucp/ucp_variants.h"

namespace {

using simulator::UcpOperation;
using ucp_test::UcpIsdnLine;
using ucp_test::UcpModemLine;

void PrepareCall(CPageCall& call, std::uint16_t type, const CPhoneNumber& number) {
    CReceiver receiver;
    receiver.m_name = "Boiler house";
    receiver.m_id = receiver.m_name;
    receiver.m_providerType = type;
    receiver.m_phoneNumber = number;
    call.SetReceiver(&receiver);
    call.m_messageText = "A";
}

// The secret in the settings file's password form.
std::string Protected(const std::string& path, const std::string& plain) {
    CProfile profile(path);
    std::string stored = ProtectSetting(CSection(profile, "Settings"), plain);
    EXPECT_NE(stored, plain);
    return stored;
}

// No trace record, text or line data, holds any of the secrets; the
// telegrams were traced, `shown` with the code masked.
void ExpectInNoTrace(ProcessTraceViewer& viewer, const std::vector<std::string>& secrets,
                     const std::string& shown) {
    ASSERT_TRUE(viewer.Settle());
    bool traced = false;
    for (const std::string& record : viewer.Viewer().Records()) {
        traced = traced || record.find(shown) != std::string::npos;
    }
    EXPECT_TRUE(traced) << shown;
    for (const std::string& record : viewer.Viewer().Records()) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(record.find(secret), std::string::npos) << record;
        }
    }
}

class UcpVariantsOverModem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(line.rig.IsReady()); }
    void TearDown() override {
        for (const std::string& number : m_stations) {
            line.rig.Modem(1).SetRemoteStation(number, -1);
        }
    }

    // The centre also behind the number the variant dials; connected.
    void Connect(CServiceProviderAutomat& provider) {
        const std::string number =
            provider.GetAccessNumber().GetDialString(CPhoneNumber::kModeModem, "");
        line.rig.Modem(1).SetRemoteStation(number, line.stationSide.Get());
        m_stations.push_back(number);
        ASSERT_EQ(line.Connect(provider), 0) << provider.GetErrorText();
        ASSERT_EQ(line.rig.Modem(1).LastDialString(), number);
    }

    // One submission; the operation the centre took apart.
    UcpOperation Submit(CServiceProviderAutomat& provider, const CPhoneNumber& receiver) {
        CPageCall call;
        PrepareCall(call, provider.GetTypeId(), receiver);
        EXPECT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
        const auto operations = line.centre->Operations();
        return operations.empty() ? UcpOperation{} : operations.back();
    }

    UcpModemLine line;
    std::vector<std::string> m_stations;
};

// Comviq and Proximus read "AuthCode" for every telegram: the default
// without the key, then a plain value, then one in the password form.
TEST_F(UcpVariantsOverModem, AuthenticationCodesOfComviqAndProximus) {
    ProcessTraceViewer viewer;
    CServiceProviderSMSCQ comviq;
    ASSERT_NO_FATAL_FAILURE(Connect(comviq));
    UcpOperation operation = Submit(comviq, CPhoneNumber("46", "707", "12", false));
    EXPECT_EQ(operation.type, "01");
    EXPECT_EQ(operation.Field("AdC"), "4670712");
    EXPECT_EQ(operation.Field("OAdC"), "200200");
    EXPECT_EQ(operation.Field("AC"), "ZNOPAW");
    line.rig.SetSetting("SMS Comviq", "AuthCode", Protected(line.rig.SettingsPath(), "C0mv1q"));
    operation = Submit(comviq, CPhoneNumber("46", "707", "12", false));
    EXPECT_EQ(operation.Field("AC"), "C0mv1q");
    EXPECT_EQ(operation.Field("OAdC"), "200200");
    comviq.DisconnectFromService();
    (void)line.Drive(comviq);
    comviq.Stop();

    CServiceProviderSMSProximus proximus;
    ASSERT_NO_FATAL_FAILURE(Connect(proximus));
    operation = Submit(proximus, CPhoneNumber("32", "475", "12", false));
    EXPECT_EQ(operation.type, "01");
    EXPECT_EQ(operation.Field("AdC"), "047512");
    EXPECT_EQ(operation.Field("AC"), "welkanto");
    EXPECT_EQ(operation.Field("OAdC"), "");
    line.rig.SetSetting("SMS Proximus", "AuthCode", "Pr0x");
    operation = Submit(proximus, CPhoneNumber("32", "475", "12", false));
    EXPECT_EQ(operation.Field("AC"), "Pr0x");
    ExpectInNoTrace(viewer, {"ZNOPAW", "C0mv1q", "welkanto", "Pr0x"}, "O/01/4670712/200200/****/");
}

// PSWinCom reads its user and password once, when the object is made.
TEST_F(UcpVariantsOverModem, PsWinComUserAndPasswordInOperation51) {
    ProcessTraceViewer viewer;
    line.rig.SetSetting("PSWinCom", "Brugernavn", "werk7");
    line.rig.SetSetting("PSWinCom", "Passord", Protected(line.rig.SettingsPath(), "pa55w0rd"));
    CServiceProviderPSWinCom provider;
    line.rig.SetSetting("PSWinCom", "Passord", "n3xt");
    ASSERT_NO_FATAL_FAILURE(Connect(provider));
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), "004757746480");
    const UcpOperation operation = Submit(provider, CPhoneNumber("47", "", "12345678", false));
    EXPECT_EQ(operation.type, "51");
    EXPECT_EQ(operation.Field("AdC"), "004712345678");
    EXPECT_EQ(operation.Field("OAdC"), "werk7");
    EXPECT_EQ(operation.Field("AC"), "pa55w0rd");
    // The next object takes the plain value stored since.
    CServiceProviderPSWinCom next;
    EXPECT_EQ(next.GetAuthCode(), "n3xt");
    ExpectInNoTrace(viewer, {"pa55w0rd", "n3xt"}, "/werk7/****/");
}

TEST_F(UcpVariantsOverModem, TheGatewayDialsOnlyAConfiguredNumber) {
    CServiceProviderValdrinSMS provider;
    EXPECT_EQ(line.Connect(provider), 5);
    EXPECT_EQ(provider.GetErrorText(),
              "ValdrinSMS: the access number is not configured (setting \"AccessNumber\" of "
              "section \"ValdrinSMS\")");
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), "");
    EXPECT_FALSE(provider.IsConnected());

    line.rig.SetSetting("ValdrinSMS", "AccessNumber", "0815");
    ASSERT_NO_FATAL_FAILURE(Connect(provider));
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), "0815");
}

// --- over ISDN at the simulated CAPI controller --------------------------------------

struct Request {
    std::string calling;
    unsigned b1 = 0;
    unsigned b2 = 0;
    unsigned b3 = 0;
};

class UcpVariantsOverIsdn : public ::testing::Test {
protected:
    void SetUp() override { line.rig.SetLine("MSN", "4711;12"); }

    Request ConnectRequest(CServiceProviderAutomatIsdn& provider) {
        EXPECT_EQ(line.Connect(provider), 0) << provider.GetErrorText();
        const _cmsg m = capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ"));
        const Request request{capitest::CapiStructText(m.CallingPartyNumber), m.B1protocol,
                              m.B2protocol, m.B3protocol};
        provider.DisconnectFromService();
        (void)line.Drive(provider, [&] { return provider.IsDisconnected(); });
        return request;
    }

    UcpIsdnLine line;
};

TEST_F(UcpVariantsOverIsdn, NateldIsdnConnectsWithV120AndNoCallingNumber) {
    CServiceProviderSMSD2Isdn base;
    const Request baseRequest = ConnectRequest(base);
    ASSERT_GE(baseRequest.calling.size(), 4U);
    EXPECT_EQ(baseRequest.calling.substr(baseRequest.calling.size() - 4), "4711");

    CServiceProviderSMSNATELDIsdn natel;
    const Request request = ConnectRequest(natel);
    EXPECT_EQ(request.calling, "");
    // "V.120" on the B channel.
    EXPECT_EQ(request.b1, 0U);
    EXPECT_EQ(request.b2, 9U);
    EXPECT_EQ(request.b3, 0U);
}

TEST_F(UcpVariantsOverIsdn, TheGatewayDialsOnlyAConfiguredNumber) {
    CServiceProviderValdrinSMSIsdn provider;
    EXPECT_EQ(line.Connect(provider), 5);
    EXPECT_EQ(provider.GetErrorText(),
              "ValdrinSMS ISDN: the access number is not configured (setting \"AccessNumber\" of "
              "section \"ValdrinSMS ISDN\")");
    EXPECT_TRUE(capisim::LastPut("CONNECT_REQ").empty());

    line.rig.SetSetting("ValdrinSMS ISDN", "AccessNumber", "0815");
    (void)ConnectRequest(provider);
    EXPECT_FALSE(capisim::LastPut("CONNECT_REQ").empty());
}

} // namespace
