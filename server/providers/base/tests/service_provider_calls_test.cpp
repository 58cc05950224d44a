// What every base does with a call: the check before connecting, the
// ring-only follow-up after a send (its number and target texts, type 82
// for ISDN types, none for "<<Gone>>", "<<Option>>" or a provider without
// a line), the cost booking of sent calls only (a row in a real SQLite
// PageCallCost), the access number and the "Enabled" setting, the base
// without a line, and the validity test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/profile.h"
#include "platform/odbc.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/test_providers.h"

namespace {

using provider_test::CTestIsdnProvider;
using provider_test::CTestModemProvider;
using provider_test::CTestOfflineProvider;
using provider_test::ProviderLineRig;

void SetReceiver(CPageCall& call, std::uint16_t type, const CPhoneNumber& number,
                 const std::string& shift = "") {
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_shift = shift;
    receiver.m_id = "R1";
    receiver.m_providerType = type;
    receiver.m_phoneNumber = number;
    receiver.m_costCentre = "CC-9";
    call.SetReceiver(&receiver);
}

class ProviderCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CServiceProviderInfoArray& registry = rig.Engine().GetProviders();
        registry.Add(86, RUNTIME_CLASS(CTestModemProvider));
        registry.Add(82, RUNTIME_CLASS(CTestIsdnProvider));
        registry.Add(53, RUNTIME_CLASS(CTestOfflineProvider));
        modem.SetLine(0);
        call.m_clientId = "client-7";
        call.m_priority = 3;
        call.m_messageText = "Boiler 3: pressure high";
        SetReceiver(call, 86, CPhoneNumber("49", "30", "123", false), "Night");
    }

    std::string Setting(const std::string& section, const std::string& key) {
        CProfile profile(rig.SettingsPath());
        return profile.GetString(section.c_str(), key.c_str(), "<none>");
    }

    ProviderLineRig rig;
    CTestModemProvider modem;
    CPageCall call;
};

TEST_F(ProviderCallsTest, ACallWithoutSubscriberNumberIsRefusedBeforeConnecting) {
    EXPECT_TRUE(modem.CheckCall(call));
    SetReceiver(call, 86, CPhoneNumber("49", "30", "", false));
    EXPECT_FALSE(modem.CheckCall(call));
    EXPECT_TRUE(modem.Run());
    EXPECT_EQ(modem.GetResult(), 5);
    EXPECT_EQ(modem.GetErrorText(), "No target number specified");
    CTestOfflineProvider offline;
    EXPECT_TRUE(offline.CheckCall(call));
}

TEST_F(ProviderCallsTest, TheRingOnlyFollowUpCall) {
    rig.SetSetting("DialUpPager", "AddRingOnlyCall", "1");
    const COleDateTime before = COleDateTime::GetCurrentTime();
    modem.AfterCall(call);
    ASSERT_EQ(rig.Engine().submitted.size(), 1U);
    const FollowUpMessage& message = rig.Engine().submitted[0];
    EXPECT_EQ(message.source, "<<AutoRing>>");
    EXPECT_EQ(message.targetText, "Anna.Night:16:49 30 123:");
    EXPECT_EQ(message.clientId, "client-7");
    EXPECT_EQ(message.priority, 3);
    EXPECT_EQ(message.text, "Boiler 3: pressure high");
    const double minutes = (message.sendTime - before).GetTotalSeconds() / 60.0;
    EXPECT_GT(minutes, 0.95);
    EXPECT_LT(minutes, 1.1);

    // No area code: country and subscriber number.
    SetReceiver(call, 86, CPhoneNumber("49", "", "123", false));
    modem.AfterCall(call);
    ASSERT_EQ(rig.Engine().submitted.size(), 2U);
    EXPECT_EQ(rig.Engine().submitted[1].targetText, "Anna:16:49 123:");

    // A receiver of an ISDN type: the ring-only provider over ISDN.
    SetReceiver(call, 82, CPhoneNumber("", "", "123", false));
    modem.AfterCall(call);
    ASSERT_EQ(rig.Engine().submitted.size(), 3U);
    EXPECT_EQ(rig.Engine().submitted[2].targetText, "Anna:82:123:");
}

TEST_F(ProviderCallsTest, NoRingOnlyCallForGoneOptionOfflineOrWithoutTheSetting) {
    modem.AfterCall(call); // "AddRingOnlyCall" is 0 by default
    rig.SetSetting("DialUpPager", "AddRingOnlyCall", "1");
    rig.SetSetting("MessageFile", "AddRingOnlyCall", "1");
    for (const int source : {2, 3}) {
        call.m_source = GetSpecialSourceText(source);
        modem.AfterCall(call);
    }
    call.m_source.clear();
    CTestOfflineProvider offline;
    offline.AfterCall(call);
    EXPECT_TRUE(rig.Engine().submitted.empty());
    // The modem base has no connection: the receiver's texts stay.
    EXPECT_TRUE(call.GetReceiver().m_remoteNumber.empty());
}

TEST_F(ProviderCallsTest, OnlySentCallsBookTheirCostsIntoPageCallCost) {
    ASSERT_TRUE(rig.OpenCallLog());
    modem.CompleteCall(call); // never sent successfully
    EXPECT_TRUE(rig.Engine().loggedCosts.empty());
    EXPECT_EQ(rig.Engine().costRows, 0);

    call.m_successSent = 1;
    call.m_chargeUnits = 4;
    call.m_onlineTime = 37;
    modem.CompleteCall(call);
    EXPECT_EQ(rig.Engine().loggedCosts, std::vector<std::string>{call.m_callId});

    platform::OdbcConnection reader;
    ASSERT_TRUE(reader.Connect(rig.CallLogConnection()).ok());
    auto rows = reader.Query("SELECT CallID, CostCentre, TotalChargeUnits, TotalOnlineTime FROM "
                             "PageCallCost");
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows.value().size(), 1U);
    const auto& row = rows.value()[0];
    EXPECT_EQ(row[0].value_or(""), call.m_callId);
    EXPECT_EQ(row[1].value_or(""), "CC-9");
    EXPECT_EQ(row[2].value_or(""), "4");
    EXPECT_EQ(row[3].value_or(""), "37");
}

TEST_F(ProviderCallsTest, TheAccessNumberFromTheSettingsAndItsDefault) {
    EXPECT_EQ(modem.GetAccessNumber(), modem.GetDefaultAccessNumber());
    rig.SetSetting("DialUpPager", "AccessNumber", "999");
    const CPhoneNumber number = modem.GetAccessNumber();
    EXPECT_EQ(number.GetNumber(), "999");
    EXPECT_EQ(number.GetAreaCode(), "30");
    EXPECT_EQ(number.GetCountryCode(), "49");

    EXPECT_TRUE(modem.SetAccessNumber(CPhoneNumber("41", "", "0800 12-3", false)));
    EXPECT_EQ(Setting("DialUpPager", "AccessNumber"), "0800 12-3");
    EXPECT_EQ(Setting("DialUpPager", "AccessAreaCode"), "<none>"); // empty: no key
    EXPECT_EQ(Setting("DialUpPager", "AccessCountryCode"), "41");
    // Outside the dial alphabet: refused, nothing written.
    EXPECT_FALSE(modem.SetAccessNumber(CPhoneNumber("41", "", "0800;ATH", false)));
    EXPECT_FALSE(modem.SetAccessNumber(CPhoneNumber("4^1", "", "0800", false)));
    EXPECT_EQ(Setting("DialUpPager", "AccessNumber"), "0800 12-3");
    EXPECT_TRUE(modem.SetAccessNumber(CPhoneNumber()));
    EXPECT_EQ(Setting("DialUpPager", "AccessNumber"), "<none>");
    EXPECT_EQ(Setting("DialUpPager", "AccessCountryCode"), "<none>");
}

TEST_F(ProviderCallsTest, EnablingRemovesTheKeyAndDisablingWritesZero) {
    EXPECT_TRUE(modem.IsEnabled());
    EXPECT_TRUE(modem.SetEnabled(false));
    EXPECT_EQ(Setting("DialUpPager", "Enabled"), "0");
    EXPECT_FALSE(modem.IsEnabled());
    EXPECT_FALSE(rig.Engine().GetProviders().IsEnabled(86));
    EXPECT_TRUE(modem.SetEnabled(true));
    EXPECT_EQ(Setting("DialUpPager", "Enabled"), "<none>");
    EXPECT_TRUE(rig.Engine().GetProviders().IsEnabled(86));
}

TEST_F(ProviderCallsTest, TheBaseWithoutALine) {
    CTestOfflineProvider offline;
    EXPECT_TRUE(offline.IsOffline());
    EXPECT_FALSE(offline.IsConnected());
    offline.ConnectToService();
    EXPECT_TRUE(offline.Run());
    EXPECT_EQ(offline.GetResult(), 0);
    EXPECT_TRUE(offline.IsConnected());
    offline.SendCall(call);
    EXPECT_TRUE(offline.Run());
    offline.QueryDeliveryState(call);
    EXPECT_TRUE(offline.Run());
    EXPECT_EQ(offline.GetResult(), 0);
    offline.DisconnectFromService();
    EXPECT_TRUE(offline.Run());
    EXPECT_EQ(offline.GetResult(), 0);
    EXPECT_TRUE(offline.IsDisconnected());
    EXPECT_EQ(offline.GetLinePort().serialHandle, 0);
}

TEST_F(ProviderCallsTest, DefaultsOfTheProviderOperations) {
    EXPECT_FALSE(modem.IsOffline());
    EXPECT_EQ(modem.GetMaxCallsPerConnection(), 1);
    EXPECT_EQ(modem.GetNetworkPrefixCount(), 0);
    EXPECT_EQ(modem.GetNetworkPrefix(0), "");
    EXPECT_EQ(modem.GetCapabilities(), 0U);
    EXPECT_EQ(modem.GetOriginator(), "");
    EXPECT_EQ(modem.GetAuthCode(), "");
    EXPECT_TRUE(modem.GetDefaultRecipientPrefix().IsEmpty());
    EXPECT_FALSE(modem.IsBusy());
    EXPECT_EQ(modem.GetServiceCallId(), "");
    modem.SetServiceCallId("4711");
    EXPECT_EQ(modem.GetServiceCallId(), "4711");
    EXPECT_EQ(modem.FormatRecipientNumber(CPhoneNumber("49", "89", "12 34", false)), "08912 34");
    // Not connected: the disconnect finishes at once.
    modem.DisconnectFromService();
    EXPECT_TRUE(modem.Run());
    EXPECT_EQ(modem.GetResult(), 0);
}

TEST_F(ProviderCallsTest, TheValidityTest) {
    EXPECT_FALSE(IsValidServiceProvider(nullptr));
    EXPECT_TRUE(IsValidServiceProvider(&modem));
    CAutomat notAProvider;
    EXPECT_FALSE(IsValidServiceProvider(&notAProvider));
    auto offline = std::make_unique<CTestOfflineProvider>();
    const CObject* address = offline.get();
    EXPECT_TRUE(IsValidServiceProvider(address));
    offline.reset();
    EXPECT_FALSE(IsValidServiceProvider(address));
}

} // namespace
