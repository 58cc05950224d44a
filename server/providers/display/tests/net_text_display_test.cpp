// The network text displays on loopback: VISUAL's own connection with its
// confirmations matched as they come (split, from another address,
// missing), WIBOND's and Valentin's telegram queues on the pooled link, and
// Valentin's refusal of a page whose pixel rows do not fit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/model/call_result_codes.h"
#include "server/providers/display/display_telegrams.h"
#include "server/providers/display/service_provider_display_valentin.h"
#include "server/providers/display/service_provider_display_visual.h"
#include "server/providers/display/service_provider_display_wibond.h"
#include "server/providers/display/tests/support/display_fixture.h"
#include "server/providers/display/tests/support/loopback_display_peer.h"
#include "server/providers/display/tests/support/text_display_simulator.h"

namespace {

using display_test::Deliver;
using display_test::LoopbackDisplayPeer;
using display_test::MakeCall;
using display_test::TextDisplaySimulator;
using provider_test::ProviderLineRig;
using Reply = TextDisplaySimulator::Reply;
using Answer = TextDisplaySimulator::Answer;

// VISUAL's provider against a simulator that speaks its protocol and answers as scripted. The
// constructor points the provider's settings at the simulator's port, and Show carries one page
// through check, connect and send. The rig, the simulator and the provider serve a whole test, so
// telegrams and screen contents add up from one Show to the next.
class VisualNetTest : public ::testing::Test {
protected:
    VisualNetTest() : display(TextDisplaySimulator::Protocol::Visual) {
        // VISUAL's number has no place for a port, so it comes from the settings. The provider is
        // already built when this runs, so the test depends on the settings being read later than
        // its constructor.
        rig.SetSetting("NetDisplay VISUAL", "Port", std::to_string(display.Port()));
        rig.SetSetting("NetDisplay VISUAL", "ResetPort", "0");
        // A refused echo does not stop the connect, so no real ping is needed.
        provider.SetPinger(std::make_shared<display_test::RefusedPinger>());
    }

    // Folds the outcome into one number: the connect's result if that failed, otherwise the
    // send's.
    std::int32_t Show(const std::string& number, const std::string& text) {
        auto call = MakeCall(CServiceProviderNetDisplayVISUAL::kTypeId, number, text);
        const display_test::Outcome outcome = Deliver(rig, provider, *call);
        return outcome.connect != 0 ? outcome.connect : outcome.send;
    }

    ProviderLineRig rig;
    TextDisplaySimulator display;
    CServiceProviderNetDisplayVISUAL provider;
};

TEST_F(VisualNetTest, ConfirmationsMatchedAsTheyCome) {
    ASSERT_TRUE(display.IsReady());
    const Answer other{Reply::OtherAddress};
    const Answer silent{Reply::Silent};
    const Answer split{Reply::Split};
    const Answer badEnd{Reply::WrongCheck};
    // The script holds the answers to the first attempts; once it is used up, the display
    // confirms. A line gets up to three attempts, and a page of two lines needs two telegrams.
    // With {silent, other} the first line takes 3 and the second 1, so 4 in all. After three bad
    // answers the page ends at 3 telegrams, and the second line is never sent.
    const struct {
        const char* name;
        std::vector<Answer> script;
        std::int32_t result;
        std::size_t telegrams;
    } cases[] = {
        {"split over two reads", {split, split}, 0, 2},
        {"another address three times", {other, other, other}, 18, 3},
        {"a wrong last byte, then confirmed", {badEnd}, 0, 3},
        {"confirmed at the third attempt", {silent, other}, 0, 4},
        {"silent three times", {silent, silent, silent}, 20, 3},
    };
    std::size_t before = 0;
    for (const auto& c : cases) {
        display.Script(c.script);
        EXPECT_EQ(Show("127.0.0.1[1#2@20]", "top\\nbottom"), c.result) << c.name;
        // Waits for at least this many; the comparison below then catches one too many.
        ASSERT_TRUE(display.WaitFor(before + c.telegrams)) << c.name;
        const std::size_t now = display.Telegrams().size();
        EXPECT_EQ(now - before, c.telegrams) << c.name;
        before = now;
    }
    EXPECT_EQ(display.Screen(1, 0), "top");
    // The last case gave up on its first line, so this row still shows what an earlier case sent.
    EXPECT_EQ(display.Screen(1, 1), "bottom");
}

TEST_F(VisualNetTest, ControlBytesShownAsTextWithTheFrameIntact) {
    ASSERT_TRUE(display.IsReady());
    // The literal is cut after each escape because a hex escape takes every hex digit that
    // follows: "\x03B" would be read as one character.
    EXPECT_EQ(Show("127.0.0.1[3]", "A\x03"
                                   "B\x1B"
                                   "C\x02"),
              0);
    ASSERT_TRUE(display.WaitFor(1));
    // The control bytes are left out of the line. 0x02 and 0x03 are STX and ETX in ASCII, and
    // inside the text they could be mistaken for the bounds of a frame.
    EXPECT_EQ(display.Telegrams()[0], display::VisualTelegram(3, 0, 0, "ABC"));
    EXPECT_EQ(display.Screen(3, 0), "ABC");
}

TEST_F(VisualNetTest, TheWholeNumberWithoutBracketsIsTheHost) {
    auto first = MakeCall(97, "display.invalid[1#2]", "x");
    ASSERT_TRUE(provider.CheckCall(*first));
    EXPECT_EQ(provider.GetHost(), "display.invalid");
    EXPECT_EQ(provider.GetLayoutSpecification(), "1#2");
    auto second = MakeCall(97, "127.0.0.1", "x");
    ASSERT_TRUE(provider.CheckCall(*second));
    EXPECT_EQ(provider.GetHost(), "127.0.0.1");
    // The provider was just used for a number with the layout "1#2". A number without brackets
    // must clear it, not leave it standing.
    EXPECT_EQ(provider.GetLayoutSpecification(), "");
}

TEST(WibondNetTest, OneTelegramPerLineAndTemplateModes) {
    ProviderLineRig rig;
    LoopbackDisplayPeer peer;
    CServiceProviderNetDisplayWIBOND provider;
    provider.SetPinger(std::make_shared<display_test::RefusedPinger>());
    const std::string number = "127.0.0.1:" + std::to_string(peer.Port()) + "#2@20";
    // "\\n" is a backslash and an n in the message, which breaks the line. The trailing 0x03 does
    // not reach the telegram.
    auto call = MakeCall(108, number, "HI\\nthere\x03");
    EXPECT_EQ(Deliver(rig, provider, *call).send, 0);
    const std::string expected =
        display::WibondNetTelegram(0, 0, 0, "HI") + display::WibondNetTelegram(1, 0, 0, "there");
    ASSERT_TRUE(peer.WaitForBytes(expected.size()));
    EXPECT_EQ(peer.Received(), expected);
    // A template line with justification 4 and blink: mode "5"; "\c004"
    // becomes DC3.
    auto templated = MakeCall(108, number, "x", {{"DISPLAY", "\\a004\\i001\\c004Hi"}});
    // The template has no placeholder for the message, so its "x" appears nowhere in what is sent.
    EXPECT_EQ(Deliver(rig, provider, *templated).send, 0);
    // The page's second row, which the template does not reach, goes empty.
    const std::string withTemplate =
        display::WibondNetTelegram(0, 0, '5', "\x13Hi") + display::WibondNetTelegram(1, 0, 0, "");
    ASSERT_TRUE(peer.WaitForBytes(expected.size() + withTemplate.size()));
    // The peer still holds the first page, so the comparison starts behind it.
    EXPECT_EQ(peer.Received().substr(expected.size()), withTemplate);
}

TEST(ValentinNetTest, TelegramsByPositionAndRowsThatDoNotFit) {
    ProviderLineRig rig;
    LoopbackDisplayPeer peer;
    CServiceProviderNetDisplayValentin provider;
    provider.SetPinger(std::make_shared<display_test::RefusedPinger>());
    const std::string port = std::to_string(peer.Port());
    auto call = MakeCall(106, "127.0.0.1:" + port + "#2@20", "AB\\nCD");
    EXPECT_EQ(Deliver(rig, provider, *call).send, 0);
    display::ValentinGeometry geometry;
    // The width follows from "@20" in the number; the other values stay at their defaults.
    geometry.width = 20;
    const std::string expected = *display::ValentinTelegram(geometry, 0, 0, 0, 0, "AB") +
                                 *display::ValentinTelegram(geometry, 0, 1, 0, 0, "CD");
    ASSERT_TRUE(peer.WaitForBytes(expected.size()));
    EXPECT_EQ(peer.Received(), expected);
    // Rows 21 and on would name pixel rows above FF: nothing goes out.
    auto tall = MakeCall(106, "127.0.0.1:" + port + "#23@20", "x");
    // The text fills one row only, yet the page is refused: the 23 rows of the layout count, not
    // the rows in use. It is refused as a whole, so the rows that would fit are not sent either.
    const display_test::Outcome outcome = Deliver(rig, provider, *tall);
    EXPECT_EQ(outcome.send, kResultBadConfiguration);
    EXPECT_NE(outcome.error.find("row 21"), std::string::npos) << outcome.error;
    EXPECT_TRUE(provider.GetTelegrams().empty());
    EXPECT_EQ(peer.Received(), expected);
    // "~" in the number: the tilde window on row 0 only.
    auto tilde = MakeCall(106, "127.0.0.1~:" + port + "#2@20", "AB\\nCD");
    // The tilde stands between the address and the colon and is taken out of the host, so the call
    // still reaches the peer.
    EXPECT_EQ(Deliver(rig, provider, *tilde).send, 0);
    geometry.tilde = true;
    // Both telegrams are built with the flag set, although only row 0 is to differ from the first
    // page.
    const std::string withTilde = *display::ValentinTelegram(geometry, 0, 0, 0, 0, "AB") +
                                  *display::ValentinTelegram(geometry, 0, 1, 0, 0, "CD");
    ASSERT_TRUE(peer.WaitForBytes(expected.size() + withTilde.size()));
    EXPECT_EQ(peer.Received().substr(expected.size()), withTilde);
}

} // namespace
