// The Quorvane meta-provider on the provider rig's line, whose modem is the
// GSM modem simulator: the inner provider it chooses, the signalling limit
// it hands on, the forwarding of the operations and the calls it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/test_providers.h"
#include "server/providers/quorvane/service_provider_quorvane.h"
#include "server/providers/sms_gsm/service_provider_sms_gsm.h"
#include "server/providers/tests/support/gsm_sms_modem.h"

namespace {

using provider_test::CTestOfflineProvider;
using provider_test::ProviderLineRig;

// The engine's services with a signalling builder that records the limit
// it was asked for and answers with a short element.
class SignallingServices : public provider_test::RigEngineServices {
public:
    // The `kind` argument carries the text limit. The answer ends in two blanks on purpose: the
    // modem must receive the text without them, which the SMS test checks.
    std::optional<std::string> BuildSignallingXml(CPageCall& call, int kind) override {
        limits.push_back(kind);
        return "<SIGNALLING kind=\"msg\">" + call.m_messageText + "</SIGNALLING>  ";
    }
    // In order of asking, so `back()` is the limit of the latest build.
    std::vector<int> limits;
};

// The provider is the last member: it is built when the rig, the services and their scope already
// stand, and it is destroyed before them.
class QuorvaneMeta : public ::testing::Test {
protected:
    QuorvaneMeta() : modem(std::make_shared<simulator::GsmSmsModem>()), scope(services) {
        rig.Modem(1).SetExtension(modem);
        // Echo on, verbose result codes and SMS text mode.
        rig.SetLine("Init", "ATE1V1+CMGF=1");
        rig.SetLine("GSM", "1");
        CServiceProviderInfoArray& registry = services.GetProviders();
        // Only 44 and 53 can be made from this registry. The tests rely on the gap: 77 stands for
        // a type that is configured but cannot be made.
        registry.Add(44, RUNTIME_CLASS(CServiceProviderSmsGsm));
        registry.Add(53, RUNTIME_CLASS(CTestOfflineProvider));
        provider.SetLine(0);
    }

    // The primary type is 99, the type id of the provider under test. A `secondaryType` of 0
    // leaves the inner choice to the setting or its default, while 53 asks for the offline
    // provider for this one call.
    CCountedObjectPtr<CPageCall> MakeCall(const std::string& number, const std::string& text,
                                          std::uint16_t secondaryType = 0) {
        CReceiver receiver;
        receiver.m_name = "R";
        receiver.m_id = "R";
        receiver.m_providerType = 99;
        receiver.m_secondaryProviderType = secondaryType;
        receiver.m_phoneNumber = CPhoneNumber("", "", number, true);
        auto* call = new CPageCall;
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        return CCountedObjectPtr<CPageCall>(call);
    }
    // Check, connect, send, disconnect, as the line automaton does.
    std::int32_t Deliver(CPageCall& call) {
        // A refused call ends here with the provider's own result, before the line is touched.
        if (!provider.CheckCall(call)) {
            return provider.GetResult();
        }
        provider.ConnectToService();
        // A failed connect is returned as the result of the whole delivery; nothing is sent and no
        // disconnect follows.
        if (const std::int32_t connected = rig.Drive(provider); connected != 0) {
            return connected;
        }
        provider.SendCall(call);
        // The result is taken before the disconnect, because the second `Drive` yields a result of
        // its own, which must not replace that of the send.
        const std::int32_t result = rig.Drive(provider);
        provider.DisconnectFromService();
        (void)rig.Drive(provider);
        return result;
    }

    ProviderLineRig rig;
    std::shared_ptr<simulator::GsmSmsModem> modem;
    SignallingServices services;
    ScopedEngineServices scope;
    CServiceProviderQuorvane provider;
};

// Asks the provider before it has seen a call, so these values must not depend on an inner
// provider.
TEST_F(QuorvaneMeta, TheTypesConstants) {
    EXPECT_EQ(provider.GetTypeId(), 99);
    EXPECT_EQ(provider.GetName(), "Quorvane");
    EXPECT_EQ(provider.GetDisplayName(), "Quorvane /GSM/");
    // 11 is 8 + 2 + 1, so three capability bits are set.
    EXPECT_EQ(provider.GetCapabilities(), 11u);
    EXPECT_EQ(provider.GetDefaultAccessNumber().GetNumber(), "-");
    // Without an inner provider: the mask of a provider made for the moment.
    EXPECT_EQ(provider.GetLineKindMask(), kLineKindGsm);
    // Asked last on purpose: the mask query above must not leave its momentary provider behind as
    // the inner one.
    EXPECT_EQ(provider.GetInner(), nullptr);
}

// No "Provider" setting and no secondary type: the choice falls to type 44, and the limit of 160
// must show up in the provider, in the call and in the builder's argument.
TEST_F(QuorvaneMeta, WithTheDefaultsTheCallGoesAsSignallingXmlBySms) {
    ASSERT_TRUE(rig.IsReady());
    CCountedObjectPtr<CPageCall> call = MakeCall("01701234567", "Alarm");
    EXPECT_EQ(Deliver(*call), kResultOk);
    ASSERT_NE(provider.GetInner(), nullptr);
    EXPECT_EQ(provider.GetInner()->GetTypeId(), 44);
    EXPECT_EQ(provider.GetTextLimit(), 160);
    EXPECT_EQ(call->m_signallingKind, 160);
    ASSERT_FALSE(services.limits.empty());
    // The number of builds is left open; what counts is that none of them was asked for another
    // limit.
    for (const int limit : services.limits) {
        EXPECT_EQ(limit, 160);
    }
    const auto sent = modem->Messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, "01701234567");
    // The element without the builder's two trailing blanks.
    EXPECT_EQ(sent[0].text, "<SIGNALLING kind=\"msg\">Alarm</SIGNALLING>");
}

// Sends two calls through the same provider object, so a limit of 160 kept from the first one
// would show in the second.
TEST_F(QuorvaneMeta, TheShortLimitHoldsOnlyForTheSmsCall) {
    ASSERT_TRUE(rig.IsReady());
    CCountedObjectPtr<CPageCall> sms = MakeCall("01701234567", "one");
    EXPECT_EQ(Deliver(*sms), kResultOk);
    EXPECT_EQ(provider.GetTextLimit(), 160);
    // The secondary type 53 replaces the inner provider of the first call, and with it the limit
    // goes from 160 to 1000.
    CCountedObjectPtr<CPageCall> file = MakeCall("01701234567", "two", 53);
    EXPECT_EQ(Deliver(*file), kResultOk);
    EXPECT_EQ(provider.GetInner()->GetTypeId(), 53);
    EXPECT_EQ(provider.GetTextLimit(), 1000);
    EXPECT_EQ(file->m_signallingKind, 1000);
    EXPECT_EQ(services.limits.back(), 1000);
}

// Both ways of having no inner provider, the setting "0" and a type missing from the registry,
// must give mask 0 and the same refusal.
TEST_F(QuorvaneMeta, NoProviderEndsTheCallWith5AndMask0) {
    rig.SetSetting("Quorvane", "Provider", "0");
    EXPECT_EQ(provider.GetLineKindMask(), 0u);
    CCountedObjectPtr<CPageCall> call = MakeCall("01701234567", "Alarm");
    EXPECT_FALSE(provider.CheckCall(*call));
    EXPECT_EQ(provider.GetResult(), kResultBadConfiguration);
    EXPECT_EQ(provider.GetErrorText(), "No Provider");
    // The refusal is written into the call as well as into the provider, with the same code and
    // text.
    EXPECT_EQ(call->m_result.GetCode(), kResultBadConfiguration);
    EXPECT_EQ(call->m_result.GetInfoText(), "No Provider");
    // A type the registry cannot make is no provider either.
    rig.SetSetting("Quorvane", "Provider", "77");
    EXPECT_EQ(provider.GetLineKindMask(), 0u);
    // A fresh call, so the result left in the first one cannot make this check pass.
    CCountedObjectPtr<CPageCall> other = MakeCall("01701234567", "Alarm");
    EXPECT_FALSE(provider.CheckCall(*other));
    EXPECT_EQ(provider.GetErrorText(), "No Provider");
    // Sending in spite of the refused check must end in the same result and not reach for an inner
    // provider that is not there.
    provider.SendCall(*other);
    EXPECT_EQ(provider.GetResult(), kResultBadConfiguration);
}

// The empty number is refused by the inner provider's check; its text has to come out of the outer
// `GetErrorText`.
TEST_F(QuorvaneMeta, TheInnerCheckAnswersAndItsErrorTextIsReported) {
    CCountedObjectPtr<CPageCall> call = MakeCall("", "Alarm");
    EXPECT_FALSE(provider.CheckCall(*call));
    EXPECT_EQ(provider.GetResult(), kResultBadConfiguration);
    EXPECT_EQ(provider.GetErrorText(), "No target number specified");
}

TEST_F(QuorvaneMeta, AnAbortReachesBoth) {
    CCountedObjectPtr<CPageCall> call = MakeCall("4711", "Alarm", 53);
    ASSERT_TRUE(provider.CheckCall(*call));
    // The cast also proves the choice: it gives null if the inner provider is of another type, and
    // the assertion stops the test before the pointer is used.
    auto* inner = dynamic_cast<provider_test::CTestOfflineProvider*>(provider.GetInner());
    ASSERT_NE(inner, nullptr);
    provider.Abort();
    EXPECT_TRUE(inner->IsAbortRequested());
    // The qualified name bypasses virtual dispatch and asks the base class for the outer
    // provider's own flag. The plain call below may be answered by an override, so the two are
    // checked separately.
    EXPECT_TRUE(provider.CServiceProviderAutomat::IsAbortRequested());
    EXPECT_TRUE(provider.IsAbortRequested());
}

} // namespace
