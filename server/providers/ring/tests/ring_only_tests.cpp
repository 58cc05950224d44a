// The ring-only and dial-up pager providers on the provider rig's line: the
// pty modem simulator for the modem variants, the simulated CAPI controller
// for the ISDN ones. What was dialled, the calling number, "RingingTime" on
// the test clock, and numeric messages that are refused before any dial.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_message.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/ring/service_provider_ring.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::DialOutcome;

// Matches on the first three letters, so it counts "ATDT5551234" but passes over any other command
// the provider sent to the modem.
bool HasDial(const std::vector<std::string>& commands) {
    return std::any_of(commands.begin(), commands.end(),
                       [](const std::string& c) { return c.rfind("ATD", 0) == 0; });
}

// Returns the first dial of the run. Without one it returns an empty string, so a comparison with
// the expected command fails and prints both sides.
std::string DialCommand(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) {
        if (c.rfind("ATD", 0) == 0) {
            return c;
        }
    }
    return {};
}

// Only records that begin with ">" and the message name count, so the same name further along in
// another record is no match.
bool Sent(const std::string& message) {
    const std::vector<std::string> records = capisim::Records();
    return std::any_of(records.begin(), records.end(),
                       [&](const std::string& r) { return r.rfind(">" + message, 0) == 0; });
}

// Check, connect, send and hang up as the line automaton does; a refused
// check as 1000 + result, a failed connect as 2000 + result.
std::int32_t Deliver(ProviderLineRig& rig, CServiceProviderAutomat& provider, CPageCall& call) {
    // A refused check returns before ConnectToService, and that is what lets the tests demand that
    // nothing was dialled. Result 5 comes back as 1005, result 134 as 1134.
    if (!provider.CheckCall(call)) {
        return 1000 + provider.GetResult();
    }
    provider.ConnectToService();
    const std::int32_t connected = rig.Drive(provider);
    if (connected != 0) {
        // The offset keeps the phases apart: a busy line with result 10 gives 2010, while a plain
        // number can only come from SendCall.
        return 2000 + connected;
    }
    provider.SendCall(call);
    // The result is kept before the hang-up, because the Drive that follows DisconnectFromService
    // has its own result, which is dropped.
    const std::int32_t sent = rig.Drive(provider);
    provider.DisconnectFromService();
    (void)rig.Drive(provider);
    return sent;
}

class RingOnlyModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.IsReady());
        // Nobody answers by default, so a call lasts until its ringing time is over. A test that
        // needs another outcome sets it again before it runs.
        rig.Modem(1).SetDialOutcome(DialOutcome::Silent);
        // Only the last part, "5551234", turns up in the expected dial commands; the tests never
        // see country code 49 or area code 30 dialled.
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5551234", false);
    }

    std::int32_t Run(CServiceProviderAutomat& provider) {
        provider.SetLine(0);
        (void)rig.TakeCommands();
        // The commands taken just before are thrown away, so what is collected after this call
        // belongs to this delivery alone. Tests that call Run in a loop on one rig depend on it.
        const std::int32_t result = Deliver(rig, provider, call);
        commands = rig.TakeCommands();
        return result;
    }

    ProviderLineRig rig;
    CPageCall call;
    std::vector<std::string> commands;
};

TEST_F(RingOnlyModemTest, TheTypeAnswers) {
    const CServiceProviderRing ring;
    const CServiceProviderDialUpPager pager;
    EXPECT_EQ(ring.GetTypeId(), 16);
    EXPECT_EQ(ring.GetName(), "RingOnly");
    EXPECT_EQ(ring.GetDisplayName(), "Ring Only");
    // 26 is 2 + 8 + 16, one bit each for the modem, analog and GSM kinds. The pager inherits the
    // mask; the ISDN bit, 4, is in neither.
    EXPECT_EQ(ring.GetLineKindMask(), 26U);
    EXPECT_EQ(pager.GetTypeId(), 86);
    EXPECT_EQ(pager.GetName(), "DialUpPager");
    EXPECT_EQ(pager.GetDisplayName(), "DialUp Pager");
    EXPECT_EQ(pager.GetLineKindMask(), 26U);
    EXPECT_TRUE(ring.GetDefaultAccessNumber().IsEmpty());
}

TEST_F(RingOnlyModemTest, NoNumberFinishesWithFiveWithoutDialling) {
    call.GetReceiver().m_phoneNumber = CPhoneNumber();
    CServiceProviderRing ring;
    EXPECT_EQ(Run(ring), 1005);
    EXPECT_FALSE(HasDial(commands));
}

TEST_F(RingOnlyModemTest, RingsForTheRingingTimeAndEndsWithZero) {
    // The settings section is the provider's GetName(), so a renamed provider would no longer find
    // its "RingingTime".
    rig.SetSetting("RingOnly", "RingingTime", "5");
    CServiceProviderRing ring;
    ring.SetLine(0);
    // The steps are spelled out here instead of using Run, because the modem command has to be
    // inspected after ConnectToService has filled it and before Drive carries it out.
    ASSERT_TRUE(ring.CheckCall(call));
    ring.ConnectToService();
    EXPECT_EQ(ring.GetModemCommand().m_nDialMode, CModemCommand::kDialRingOnly);
    EXPECT_EQ(ring.GetModemCommand().m_nConnectWait, 5);
    const std::uint32_t start = RigClock::Elapsed();
    // The silent far end is a success here: in ring-only mode the expired connect wait ends with
    // 0.
    EXPECT_EQ(rig.Drive(ring), 0) << ring.GetErrorText();
    const std::uint32_t rang = RigClock::Elapsed() - start;
    // The lower bound proves the full 5 seconds of ringing; the 3 seconds above it leave room for
    // dialling and hanging up.
    EXPECT_GE(rang, 5000U);
    EXPECT_LT(rang, 8000U);
    ring.SendCall(call);
    EXPECT_EQ(rig.Drive(ring), 0);
    EXPECT_EQ(DialCommand(rig.TakeCommands()), "ATDT5551234");
}

TEST_F(RingOnlyModemTest, ABusyLineIsTheModemsResult) {
    rig.Modem(1).SetDialOutcome(DialOutcome::Busy);
    CServiceProviderRing ring;
    EXPECT_EQ(Run(ring), 2000 + 10);
}

TEST_F(RingOnlyModemTest, TheVoiceCallSuffixOnlyOnAMobileLine) {
    struct Case {
        const char* gsm;
        bool pager;
        const char* dialled;
    };
    // The fourth row reads "5551234", then ",,", then "4711", then ";". The suffix has to follow
    // the message as well as the number, so it is added after the subscriber number is complete.
    const Case cases[] = {
        {"0", false, "ATDT5551234"},
        {"1", false, "ATDT5551234;"},
        {"0", true, "ATDT5551234,,4711"},
        {"1", true, "ATDT5551234,,4711;"},
    };
    // Set for all rows, so the first two also show that the ring-only provider leaves a numeric
    // message out of the dialled string.
    call.m_numericMessage = "4711";
    for (const Case& c : cases) {
        rig.SetLine("GSM", c.gsm);
        std::unique_ptr<CServiceProviderRing> provider =
            c.pager ? std::make_unique<CServiceProviderDialUpPager>()
                    : std::make_unique<CServiceProviderRing>();
        // The two classes have different names and so read different sections, which is why the
        // name is asked of the object.
        rig.SetSetting(provider->GetName(), "RingingTime", "3");
        EXPECT_EQ(Run(*provider), 0) << c.dialled << ": " << provider->GetErrorText();
        EXPECT_EQ(DialCommand(commands), c.dialled);
    }
}

TEST_F(RingOnlyModemTest, ANumericMessageOutsideTheKeysIsRefusedBeforeDialling) {
    for (const char* message :
         {"12;H", "1+++2", "+49", "12 3", "47\r11", "123456789012345678901234567890123"}) {
        call.m_numericMessage = message;
        CServiceProviderDialUpPager pager;
        // 1000 + 134, so the refusal came from CheckCall. The last message is 33 plain digits and
        // fails by its length alone; the others fail by a character.
        EXPECT_EQ(Run(pager), 1134) << message;
        EXPECT_FALSE(HasDial(commands)) << message;
        EXPECT_NE(pager.GetErrorText().find("numeric message"), std::string::npos);
    }
}

class RingOnlyIsdnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator is reached through free functions and its state outlives a fixture, so
        // each test starts by clearing what the one before left.
        ProviderLineRig::ResetCapi();
        rig.SetLinePort(-1);
        rig.SetLine("Controller", "1");
        // Two numbers on one line: "4711" is presented when a call names none, "12" when the call
        // asks for it.
        rig.SetLine("MSN", "4711;12");
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5551234", false);
    }

    std::int32_t Run(CServiceProviderAutomat& provider) {
        provider.SetLine(0);
        (void)capisim::TakeRecords();
        return Deliver(rig, provider, call);
    }
    // The numbers of the last CONNECT_REQ without their type octets.
    static std::string Called() {
        const std::string text = capitest::CapiStructText(
            capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ")).CalledPartyNumber);
        // The empty case is kept apart because substr(1) on an empty string would throw instead of
        // letting the comparison fail.
        return text.empty() ? text : text.substr(1);
    }
    static std::string Calling() {
        const std::string text = capitest::CapiStructText(
            capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ")).CallingPartyNumber);
        // Two octets go here against one in Called, as a calling party number carries a
        // presentation octet after its type octet.
        return text.size() < 2 ? std::string() : text.substr(2);
    }

    ProviderLineRig rig;
    CPageCall call;
};

TEST_F(RingOnlyIsdnTest, TheTypeAnswers) {
    const CServiceProviderRingIsdn ring;
    const CServiceProviderDialUpPagerIsdn pager;
    EXPECT_EQ(ring.GetTypeId(), 82);
    EXPECT_EQ(ring.GetName(), "RingOnly ISDN");
    EXPECT_EQ(ring.GetDisplayName(), "Ring Only /ISDN/");
    EXPECT_EQ(ring.GetLineKindMask(), 4U);
    EXPECT_EQ(pager.GetTypeId(), 87);
    EXPECT_EQ(pager.GetName(), "DialUpPager ISDN");
    EXPECT_EQ(pager.GetDisplayName(), "DialUp Pager /ISDN/");
    EXPECT_EQ(pager.GetLineKindMask(), 4U);
}

TEST_F(RingOnlyIsdnTest, NoNumberFinishesWithFiveWithoutConnecting) {
    call.GetReceiver().m_phoneNumber = CPhoneNumber();
    CServiceProviderRingIsdn ring;
    EXPECT_EQ(Run(ring), 1005);
    EXPECT_FALSE(Sent("CONNECT_REQ"));
}

TEST_F(RingOnlyIsdnTest, AnUnansweredRingEndsWithZeroAfterTheRingingTime) {
    rig.SetSetting("RingOnly ISDN", "RingingTime", "5");
    // The far end alerts but never accepts the call, so only the ringing time can end it.
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    CServiceProviderRingIsdn ring;
    ring.SetLine(0);
    ASSERT_TRUE(ring.CheckCall(call));
    ring.ConnectToService();
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(rig.Drive(ring), 0) << ring.GetErrorText();
    const std::uint32_t rang = RigClock::Elapsed() - start;
    EXPECT_GE(rang, 5000U);
    EXPECT_LT(rang, 8000U);
    ring.SendCall(call);
    EXPECT_EQ(rig.Drive(ring), 0);
    EXPECT_EQ(Called(), "5551234");
}

TEST_F(RingOnlyIsdnTest, EachCallPresentsItsOwnNumber) {
    CServiceProviderDialUpPagerIsdn pager;
    call.m_numericMessage = "4711";
    call.m_attributes.SetAt("MSN", "12");
    EXPECT_EQ(Run(pager), 0) << pager.GetErrorText();
    // "5551234" and "4711" follow each other directly, without the ",," pause of the modem
    // variant.
    EXPECT_EQ(Called(), "55512344711");
    EXPECT_EQ(Calling(), "12");
    // A later call without "MSN" on the same object: the line's own number.
    CPageCall later;
    later.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5550000", false);
    (void)capisim::TakeRecords();
    // Deliver is used without another SetLine, so the provider still holds whatever the first call
    // left in it. An "MSN" or message carried over would show up in the two numbers below.
    EXPECT_EQ(Deliver(rig, pager, later), 0) << pager.GetErrorText();
    EXPECT_EQ(Called(), "5550000");
    EXPECT_EQ(Calling(), "4711");
}

TEST_F(RingOnlyIsdnTest, ANumericMessageOutsideTheKeysIsRefusedBeforeConnecting) {
    // The comma in "4,7" is refused although the modem variant dials commas of its own; the rule
    // covers the message, not the finished dial string.
    for (const char* message : {"12;H", "1+++2", "4,7"}) {
        call.m_numericMessage = message;
        CServiceProviderDialUpPagerIsdn pager;
        EXPECT_EQ(Run(pager), 1134) << message;
        EXPECT_FALSE(Sent("CONNECT_REQ")) << message;
    }
}

} // namespace
