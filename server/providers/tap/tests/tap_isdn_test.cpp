// The TAP provider over ISDN against the simulated CAPI controller, whose
// B channel carries the bytes to the TAP paging terminal: the whole text,
// both ways into the dialogue (logon, or the centre's block, the request
// and the ready sequence), the centre ending the dialogue after the
// message, and the call dropped in the middle of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/tests/support/tap_rig.h"
#include "server/providers/tap/tests/tap_test_providers.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::TapAnswer;
using simulator::TapBlockAnswer;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;
using tap_test::CTestTapIsdnProvider;

// Fixes the provider type; the recipient stays the default 4711 that the expected blocks begin
// with.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& text) {
    return tap_test::MakeCall(text, CTestTapIsdnProvider::kTypeId);
}

// Keeps the provider as a member, so that it outlives the test body and is still there during the
// tear-down.
class TapOverIsdn : public tap_test::IsdnTerminalTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IsdnTerminalTest::SetUp());
        // Follows the base set-up, which first puts the controller and access settings on the
        // line.
        provider.SetLine(0);
    }

    // Returns nothing because of the ASSERTs; callers wrap it in ASSERT_NO_FATAL_FAILURE so that a
    // failed connect ends the test as well.
    void Connect() {
        provider.ConnectToService();
        ASSERT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
        ASSERT_TRUE(provider.IsConnected());
    }

    CTestTapIsdnProvider provider;
};

TEST_F(TapOverIsdn, ThreeHundredCharactersGoWhole) {
    TapTerminalSimulator& centre = Terminal();
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::string text;
    for (int i = 0; i < 30; ++i) {
        // Nine characters a turn, such as "Pumpe 3: ", make 270 after 30 turns; the resize fills
        // up to 300 with 30 y.
        text += "Pumpe " + std::to_string(i % 10) + ": ";
    }
    text.resize(300, 'y');
    const auto call = MakeCall(text);
    provider.SendCall(*call);
    EXPECT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    // One logon with an empty text means that the centre was entered by logon and without a
    // password.
    EXPECT_EQ(centre.Logons(), std::vector<std::string>{""});
    // The block carries the 300 characters uncut, where the provider over the modem stops at 160.
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{"4711\r" + text + "\r"});
    EXPECT_EQ(centre.Logoffs(), 1);
}

TEST_F(TapOverIsdn, APositiveAnswerGoesStraightToTheLogoff) {
    TapTerminalScript script;
    // The same answer gives 40 over the modem. Here the ACK decides and the text beside it does
    // not change the result 0.
    script.blockAnswers = {{TapAnswer::Ack, "221 subscriber not on database\r"}};
    TapTerminalSimulator& centre = Terminal(script);
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto call = MakeCall("Hallo");
    provider.SendCall(*call);
    EXPECT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Logoffs(), 1);
}

TEST_F(TapOverIsdn, TheCentreEndingTheDialogueAfterTheMessageIsDone) {
    // ACK, then ESC EOT: the message is there.
    TapTerminalScript script;
    // The ACK travels in the text in front of the disconnect, so the provider sees the message
    // accepted before the dialogue ends.
    script.blockAnswers = {{TapAnswer::Disconnect, "\x06\r"}};
    TapTerminalSimulator& centre = Terminal(script);
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto call = MakeCall("Hallo");
    provider.SendCall(*call);
    EXPECT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks().size(), 1U);
}

TEST_F(TapOverIsdn, TheCallDroppedDuringTheMessageIs34) {
    TapTerminalScript script;
    // The terminal hangs up instead of answering, so there is no ACK and the message counts as
    // failed, unlike in the case before.
    script.blockAnswers = {{TapAnswer::HangUp, ""}};
    TapTerminalSimulator& centre = Terminal(script);
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto call = MakeCall("Hallo");
    provider.SendCall(*call);
    EXPECT_EQ(rig.Drive(provider), 34) << provider.GetErrorText();
    // One block: after the loss of the line the message is not repeated.
    EXPECT_EQ(centre.Blocks().size(), 1U);
    EXPECT_FALSE(provider.IsConnected());
}

TEST_F(TapOverIsdn, TheReadySequenceIsMatchedOneByteAtATime) {
    struct Case {
        std::string bytes;
        std::int32_t result;
    };
    // The sequence sought is ESC [ p CR. In the first case x breaks a begun match and the next ESC
    // starts a new one. In the second the second ESC breaks the match and is used up by that, so
    // the [ after it finds no beginning. The third lacks the CR and stays incomplete.
    const Case cases[] = {
        {"\x1b[x\x1b[p\r", 0},
        {"\x1b\x1b[p\r", 13},
        {"\x1b[p", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Chooses the way without logon: the centre's block, the request, the ready sequence.
        provider.SetLogonPath(false);
        // A new terminal for each case, so its lists of blocks and answers start empty.
        TapTerminalSimulator& centre = Terminal();
        ASSERT_NO_FATAL_FAILURE(Connect());
        // The centre's activity: a block of its own.
        centre.SendBlock("WELCOME");
        const auto call = MakeCall("Hallo");
        // The centre's block was sent before this, so the dialogue finds it waiting.
        provider.SendCall(*call);
        ASSERT_EQ(
            rig.DriveUntil(
                provider,
                [&] { return provider.IsInState(CServiceProviderTAPIsdn::kStateRxTapReady); }),
            ProviderLineRig::kStopped);
        // The block was taken and acknowledged; the request went out.
        EXPECT_EQ(centre.CallerAnswers(), "\x06");
        // The terminal may read the request later than the provider changes state; without the
        // wait the access to Blocks()[0] could hit an empty list.
        ASSERT_TRUE(TapTerminalSimulator::WaitUntil([&] { return !centre.Blocks().empty(); }));
        EXPECT_EQ(centre.Blocks()[0], "\x11\r");
        centre.SendRaw(c.bytes);
        // Read when the provider is already waiting, so part of its time may be gone; the check
        // below asks for 19 s at least.
        const std::uint32_t start = RigClock::Elapsed();
        EXPECT_EQ(rig.Drive(provider), c.result) << provider.GetErrorText();
        if (c.result == 0) {
            EXPECT_EQ(centre.Blocks(), (std::vector<std::string>{"\x11\r", "4711\rHallo\r"}));
            EXPECT_TRUE(centre.Logons().empty());
        } else {
            // Just the request arrived: without the full sequence the message is not sent.
            EXPECT_EQ(centre.Blocks().size(), 1U);
            EXPECT_GE(RigClock::Elapsed() - start, 19000U);
        }
        // The provider is shared by the cases, so the call must be down before the next Connect.
        DropCall(provider);
    }
}

TEST_F(TapOverIsdn, WithoutActivityTheCallEndsAfter20Seconds) {
    // On this path the provider waits for the centre to show itself first, and this centre sends
    // nothing.
    provider.SetLogonPath(false);
    TapTerminalSimulator& centre = Terminal();
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto call = MakeCall("Hallo");
    provider.SendCall(*call);
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(rig.Drive(provider), 13);
    EXPECT_GE(RigClock::Elapsed() - start, 20000U);
    // The upper bound shows that the wait runs once and is not repeated.
    EXPECT_LE(RigClock::Elapsed() - start, 21000U);
    // Not even the request went out, as it would follow the centre's block.
    EXPECT_TRUE(centre.Blocks().empty());
}

} // namespace
