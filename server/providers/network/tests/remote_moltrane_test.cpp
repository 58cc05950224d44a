// The forwarding provider's own rules: the recipient read as host, port and
// target name (a port does not stick to the next call), field 7 only 2
// minutes or more ahead, the call id for an empty client id, and a text
// that would close the command travelling escaped.
#include <gtest/gtest.h>

#include <string>

#include "base/remote_send_command.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/network/service_provider_remote_moltrane.h"

namespace {

using provider_test::ProviderLineRig;

void SetReceiver(CPageCall& call, const std::string& number) {
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_id = "R1";
    receiver.m_providerType = CServiceProviderRemoteMoltrane::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
    call.SetReceiver(&receiver);
}

class RemoteMoltraneTest : public ::testing::Test {
protected:
    ProviderLineRig rig;
    CServiceProviderRemoteMoltrane provider;
    CPageCall call;
};

TEST_F(RemoteMoltraneTest, RecipientGivesHostPortAndTargetAndThePortDoesNotStick) {
    struct Case {
        const char* recipient;
        const char* host;
        std::int32_t port;
        const char* target;
    };
    const Case cases[] = {
        {"server2", "server2", 20000, "Anna"},
        {"server2:20001/Duty", "server2", 20001, "Duty"},
        {"server2/Duty", "server2", 20000, "Duty"},
        {"server2:20002", "server2", 20002, "Anna"},
        {"10.0.0.7:0x4E21/Night shift", "10.0.0.7", 20001, "Night shift"},
        {"server2:20x/Duty", "server2", 20, "Duty"},
    };
    for (const Case& c : cases) {
        SetReceiver(call, c.recipient);
        EXPECT_TRUE(provider.CheckCall(call));
        EXPECT_EQ(provider.GetHost(), c.host) << c.recipient;
        EXPECT_EQ(provider.GetPort(), c.port) << c.recipient;
        EXPECT_EQ(provider.GetTargetName(), c.target) << c.recipient;
    }
}

TEST_F(RemoteMoltraneTest, SendTimeOnlyTwoMinutesOrMoreAhead) {
    const COleDateTime now(2026, 12, 18, 10, 0, 0);
    EXPECT_EQ(CServiceProviderRemoteMoltrane::FormatSendTime(now, now), "");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 1, 0), now),
        "");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 1, 59), now),
        "");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 2, 0), now),
        "18.12.2026  10:02:00");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 10, 0), now),
        "18.12.2026  10:10:00");
}

TEST_F(RemoteMoltraneTest, CommandCarriesEveryFieldEscapedAndTheCallIdWithoutClientId) {
    const COleDateTime now(2026, 12, 18, 10, 0, 0);
    SetReceiver(call, "server2/Duty");
    ASSERT_TRUE(provider.CheckCall(call));
    call.m_messageText = "say \")][exit()] now";
    call.m_numericMessage = "42";
    call.m_priority = 3;
    call.m_source = "Plant";
    call.m_sendTime = now;
    const std::string line = provider.BuildCommand(call, now);
    EXPECT_EQ(line, BuildRemoteSendCommand("Duty", call.GetMessageText(true, true), "42",
                                           call.GetPriority(), "Plant", call.GetCallId(), "") +
                        "\r\n");
    EXPECT_TRUE(line.ends_with(",)]\r\n")) << line;
    EXPECT_EQ(line.find("[exit"), std::string::npos) << line;
    EXPECT_NE(line.find(",\"" + call.GetCallId() + "\","), std::string::npos) << line;

    call.m_clientId = "client-7";
    call.m_sendTime = now + COleDateTimeSpan(0, 0, 10, 0);
    const std::string later = provider.BuildCommand(call, now);
    EXPECT_NE(later.find(",\"client-7\",18.12.2026  10:10:00)]\r\n"), std::string::npos) << later;
}

} // namespace
