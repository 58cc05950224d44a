// The Skyper providers on the rig: the access number built per receiver
// (the modem simulator records what was dialled), TAP without logon over
// the modem to the greeting-first paging terminal, and over ISDN at the
// simulated CAPI controller the core without logon.
#include <gtest/gtest.h>

#include <capi20.h>

#include <string>
#include <utility>
#include <vector>

#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/service_provider_skyper.h"
#include "server/providers/tap/tests/support/tap_rig.h"

namespace {

using provider_test::ProviderLineRig;
using simulator::TapAnswer;
using simulator::TapBlockAnswer;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;
using tap_test::MakeCall;

// Narrows the modem fixture to a terminal that speaks first and adds Page, which runs one call
// from check to hang-up. A test that expects a dial must name the number with Station beforehand,
// as that is what puts the terminal behind it.
class SkyperOverModem : public tap_test::ModemTerminalTest {
protected:
    // The greeting-first terminal.
    TapTerminalSimulator& Terminal(TapTerminalScript script = {}) {
        // Set on the by-value copy, so the test's other script fields stay and its own object is
        // untouched.
        script.greetingFirst = true;
        // The qualified name is needed: this method hides the base one, and a plain Terminal would
        // call itself without end.
        return ModemTerminalTest::Terminal(std::move(script));
    }

    // Check, connect, send and hang up, as the line does.
    std::int32_t Page(CServiceProviderSkyper& provider, CPageCall& call) {
        // The check runs before Connect, which sets the line too late for it.
        provider.SetLine(0);
        // A refused call leaves here with the provider's own result and without a dial, so there
        // is no line to hang up.
        if (!provider.CheckCall(call)) {
            return provider.GetResult();
        }
        // Kept before the hang-up, because HangUp drives the same provider again and that run ends
        // with a result of its own.
        const std::int32_t result = Send(provider, call);
        HangUp(provider);
        return result;
    }
};

TEST_F(SkyperOverModem, DialsThePagersOwnNumberAndSendsEightyCharacters) {
    // Must equal the string dialled. The receiver is in the same country but another area, so 49
    // falls away and a 0 goes in front: 0 + 1692 + 4711.
    Station("016924711");
    TapTerminalSimulator& centre = Terminal();
    CServiceProviderSkyper provider;
    // Longer than the 80 characters sent, so the cut shows: the block holds 4711, CR, 80 x and CR,
    // and the last 20 x are dropped.
    const std::string text(100, 'x');
    const auto call = MakeCall(text, CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    // 49 1692 4711 from the own location 49 30.
    EXPECT_EQ(rig.Modem().LastDialString(), "016924711");
    EXPECT_EQ(centre.Received().substr(0, 3), "\x01\x01\x01");
    // One request and no logon prove that the dialogue was entered by the request.
    EXPECT_EQ(centre.ReadyRequests(), 1);
    EXPECT_TRUE(centre.Logons().empty());
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{"4711\r" + text.substr(0, 80) + "\r"});
    EXPECT_EQ(centre.Logoffs(), 1);
}

TEST_F(SkyperOverModem, AConfiguredNumberGivesItsCodes) {
    rig.SetSetting("Skyper", "AccessCountryCode", "49");
    rig.SetSetting("Skyper", "AccessAreaCode", "89");
    // 999 must not turn up in the dialled string. Of the configured number just the codes count;
    // the receiver's 4711 takes the place of the number: 0 + 89 + 4711.
    rig.SetSetting("Skyper", "AccessNumber", "999");
    Station("0894711");
    Terminal();
    CServiceProviderSkyper provider;
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(rig.Modem().LastDialString(), "0894711");
}

// Needs neither Station nor Terminal, since CheckCall refuses the call and Page returns before
// connecting.
TEST_F(SkyperOverModem, WithoutSubscriberNumberNothingIsDialled) {
    CServiceProviderSkyper provider;
    // The empty third argument replaces MakeCall's default number 4711.
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId, "");
    EXPECT_EQ(Page(provider, *call), 5);
    EXPECT_EQ(provider.GetErrorText(), "No target number specified");
    EXPECT_TRUE(rig.Modem().LastDialString().empty());
}

TEST_F(SkyperOverModem, FourFailedSendsThenAFreshCountForTheNextCall) {
    Station("016924711");
    TapTerminalScript script;
    // A refused send costs four NAKs, as the telegram module repeats the block itself. The first
    // call uses 4 x 4 = 16 of the 28, which leaves 12 for the second.
    script.blockAnswers.assign(28, TapBlockAnswer{TapAnswer::Nak, ""});
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderSkyper provider;
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 13);
    EXPECT_EQ(centre.Blocks().size(), 16U);
    // The second call loses three sends to the remaining 12 NAKs and gets through on its fourth. A
    // send count carried over from the first call would end it with 13 instead.
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    // The terminal is the same for both calls, so its blocks add up: 16 + 12 + 1 accepted = 29.
    EXPECT_EQ(centre.Blocks().size(), 29U);
}

TEST_F(SkyperOverModem, NoLogoffAnswerAfterAnAcceptedBlockIsDone) {
    Station("016924711");
    TapTerminalScript script;
    // The terminal takes the logoff but does not answer it. The block was acknowledged by then, so
    // the result stays 0.
    script.confirmLogoff = false;
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderSkyper provider;
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks().size(), 1U);
    // A lower bound, because an unanswered logoff may be sent again.
    EXPECT_GE(centre.Logoffs(), 1);
}

class SkyperIsdn : public tap_test::IsdnTerminalTest {
protected:
    // The base set-up resets the controller and the line first, so the MSN has to follow it. The
    // macro stops here if the base failed, as a fatal assertion leaves just the function it stands
    // in.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IsdnTerminalTest::SetUp());
        // Gives the line numbers of its own, so that the empty calling number expected below is
        // the provider's doing and not a missing setting.
        rig.SetLine("MSN", "4711;12");
    }
};

TEST_F(SkyperIsdn, T70NoCallingNumberWakeUpBytesAndTheReadySequence) {
    TapTerminalScript script;
    script.greetingFirst = true;
    TapTerminalSimulator& centre = Terminal(script);

    CServiceProviderSkyperIsdn provider;
    provider.SetLine(0);
    const auto call = MakeCall(std::string(90, 'y'), CServiceProviderSkyperIsdn::kTypeId, "4711");
    ASSERT_TRUE(provider.CheckCall(*call));
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    // Read after the connect has finished, while the request is still the last CONNECT_REQ. The
    // called number is made up of the line's 0, the trunk 0, 1692 and 4711.
    const _cmsg connect = tap_test::ParseCapiMessage(capisim::LastPut("CONNECT_REQ"));
    // 49 1692 4711 from the own location 49 30, behind the line's prefix "0".
    EXPECT_EQ(tap_test::CapiStructText(connect.CalledPartyNumber), "\x80"
                                                                   "0016924711");
    EXPECT_EQ(tap_test::CapiStructText(connect.CallingPartyNumber), "");
    // In CAPI 2.0 these three values select HDLC framing on B1, X.75 on B2 and T.90NL with T.70NL
    // compatibility on B3.
    EXPECT_EQ(connect.B1protocol, 0);
    EXPECT_EQ(connect.B2protocol, 0);
    EXPECT_EQ(connect.B3protocol, 1);

    // The dialogue is held in the state that waits for the ready sequence, since the test sends
    // that sequence itself. kStopped shows that the condition ended the drive, not the provider.
    provider.SendCall(*call);
    ASSERT_EQ(rig.DriveUntil(
                  provider,
                  [&] { return provider.IsInState(CServiceProviderTAPIsdn::kStateRxTapReady); }),
              ProviderLineRig::kStopped);
    // The wake-up bytes came first; the greeting was taken and answered,
    // the request went as a block.
    EXPECT_EQ(centre.Received().substr(0, 4), "\x01\x01\x01\x06");
    EXPECT_EQ(centre.Wakeups(), 1);
    // The provider can reach its waiting state before the terminal has read the request from the
    // socket, hence the wait for the terminal's count.
    ASSERT_TRUE(TapTerminalSimulator::WaitUntil([&] { return centre.ReadyRequests() == 1; }));
    centre.SendRaw("\x1b[p\r");
    // Goes on with the send that DriveUntil interrupted; it is not started anew.
    EXPECT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    EXPECT_TRUE(centre.Logons().empty());
    EXPECT_EQ(centre.Blocks(),
              (std::vector<std::string>{"\x11\r", "4711\r" + std::string(80, 'y') + "\r"}));
    // The provider is a local of the test, so the call is brought down while both it and the
    // terminal still exist.
    DropCall(provider);
}

} // namespace
