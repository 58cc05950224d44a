// The serial text displays on a pty behind a Tambrel port, answered by the
// simulated display: WIBOND's acknowledged automaton (confirmations, stray
// bytes, status replies, wrong check characters, silence over three 30 s
// deadlines on the rig's clock), VISUAL's confirmed lines, and Siebert's
// line commands with attributes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/model/call_result_codes.h"
#include "server/providers/display/service_provider_display_siebert.h"
#include "server/providers/display/service_provider_display_valentin.h"
#include "server/providers/display/service_provider_display_visual.h"
#include "server/providers/display/service_provider_display_wibond.h"
#include "server/providers/display/tests/support/display_fixture.h"
#include "server/providers/display/tests/support/text_display_simulator.h"

namespace {

using display_test::MakeCall;
using display_test::Pairs;
using display_test::TextDisplaySimulator;
using provider_test::ProviderLineRig;
using Reply = TextDisplaySimulator::Reply;
using Answer = TextDisplaySimulator::Answer;

// The providers' default "Port" 2 is Tambrel's port 3.
constexpr int kDisplayPort = 3;

// A field stays at -1 until its step has run. After a failed connect send is still -1, so a test
// that looks at send alone fails there too.
struct Outcome {
    std::int32_t connect = -1;
    std::int32_t send = -1;
};

// `beforeDisconnect` runs before the port closes: a pty's slave drops what
// the simulator has not read yet when it is closed.
Outcome Deliver(ProviderLineRig& rig, CServiceProviderSerialDisplay& provider, std::uint16_t type,
                const std::string& number, const std::string& text, const Pairs& attributes = {},
                const std::function<void()>& beforeDisconnect = {}) {
    auto call = MakeCall(type, number, text, attributes);
    Outcome outcome;
    EXPECT_TRUE(provider.CheckCall(*call));
    provider.ConnectToService();
    outcome.connect = rig.Drive(provider, 30000);
    if (outcome.connect != 0) {
        return outcome;
    }
    provider.SendCall(*call);
    outcome.send = rig.Drive(provider, 400000);
    if (beforeDisconnect) {
        beforeDisconnect();
    }
    provider.DisconnectFromService();
    return outcome;
}

// The base starts the simulator for the protocol the derived fixture names. The provider sits in
// the derived class, so it is built after the port line is written and destroyed before the
// simulator.
class SerialDisplayTest : public ::testing::Test {
protected:
    explicit SerialDisplayTest(TextDisplaySimulator::Protocol protocol)
        : display(protocol, rig.Folder().Path("SYSTEM.INI"), kDisplayPort) {}

    // Has to stand before the display: members are built in this order, and the display's
    // initializer asks the rig for its folder.
    ProviderLineRig rig;
    TextDisplaySimulator display;
};

class WibondSerialTest : public SerialDisplayTest {
protected:
    WibondSerialTest() : SerialDisplayTest(TextDisplaySimulator::Protocol::Wibond) {}
    CServiceProviderLocalDisplayWIBOND provider;
};

TEST_F(WibondSerialTest, ThreeLinesWithAttributesAreNineConfirmedTelegrams) {
    ASSERT_TRUE(display.IsReady());
    // Three telegrams go out per line, 3 x 3 = 9. The lines are parted by a backslash and an n,
    // not by a line feed, and the attribute holds one number per line.
    const Outcome outcome = Deliver(rig, provider, 79, "1#3@20", "one\\ntwo\\nthree",
                                    {{"WIBOND", "20304,10101,30000"}});
    EXPECT_EQ(outcome.connect, 0);
    EXPECT_EQ(outcome.send, 0);
    const std::vector<std::string> telegrams = display.Telegrams();
    ASSERT_EQ(telegrams.size(), 9U);
    // Index 0 is ESC and index 1 the address character, so index 2 is the command. The simulator
    // takes its text from A.
    EXPECT_EQ(telegrams[0][2], 'G');
    EXPECT_EQ(telegrams[1][2], 'E');
    EXPECT_EQ(telegrams[2][2], 'A');
    EXPECT_EQ(display.BadChecks(), 0);
    EXPECT_EQ(display.Screen(1, 0), "one");
    EXPECT_EQ(display.Screen(1, 1), "two");
    EXPECT_EQ(display.Screen(1, 2), "three");
    EXPECT_TRUE(provider.GetPage().IsEmpty());
}

// Each case delivers one line without attributes, a single telegram if confirmed at once, so the
// count is one plus the resends. The simulator confirms when its script has run out: two bad
// answers still end in 0 at the third try, three end in the failure of the case.
TEST_F(WibondSerialTest, RepliesDecideRetriesAndResults) {
    ASSERT_TRUE(display.IsReady());
    const Answer stray{Reply::StrayFirst};
    const Answer status2{Reply::Status, '2'};
    const Answer status5{Reply::Status, '5'};
    const Answer badCheck{Reply::WrongCheck};
    const Answer otherAddress{Reply::OtherAddress};
    const struct {
        const char* name;
        std::vector<Answer> script;
        std::int32_t result;
        std::size_t telegrams;
    } cases[] = {
        {"stray byte, resent after the discard", {stray}, 0, 2},
        {"status 2 three times", {status2, status2, status2}, 130, 3},
        {"status 5 three times", {status5, status5, status5}, 5, 3},
        {"wrong check character, retried", {badCheck}, 0, 2},
        {"another address three times", {otherAddress, otherAddress, otherAddress}, 18, 3},
        {"confirmed at the third try", {badCheck, stray}, 0, 3},
    };
    std::size_t before = 0;
    for (const auto& c : cases) {
        display.Script(c.script);
        const Outcome outcome = Deliver(rig, provider, 79, "1", "AB");
        EXPECT_EQ(outcome.send, c.result) << c.name;
        // WaitFor also waits for a quiet spell, so a telegram too many shows in the count below.
        // Telegrams pile up over the cases; a timeout ends the test because later differences
        // would be wrong.
        ASSERT_TRUE(display.WaitFor(before + c.telegrams)) << c.name;
        const std::size_t now = display.Telegrams().size();
        EXPECT_EQ(now - before, c.telegrams) << c.name;
        before = now;
    }
    EXPECT_EQ(display.BadChecks(), 0);
}

// The larger time step takes the rig's clock through three deadlines of 30 s, 90000 ms in all.
// Three telegrams in that time mean one per deadline.
TEST_F(WibondSerialTest, SilenceEndsWith20AfterThreeDeadlines) {
    ASSERT_TRUE(display.IsReady());
    display.SetSilent(true);
    rig.SetTimeStep(5000);
    const std::uint32_t start = provider_test::RigClock::Elapsed();
    const Outcome outcome = Deliver(rig, provider, 79, "1", "AB");
    EXPECT_EQ(outcome.send, kResultNoConfirmation);
    EXPECT_GE(provider_test::RigClock::Elapsed() - start, 90000U);
    EXPECT_EQ(display.Telegrams().size(), 3U);
}

// A raw CR in the text would end the simulator's frame early and spoil its check, so one good
// telegram shows that the control bytes were taken out. The literal is split because \x03B would
// be read as one hexadecimal escape.
TEST_F(WibondSerialTest, ControlBytesOfTheTextNeverBreakTheFrame) {
    ASSERT_TRUE(display.IsReady());
    const Outcome outcome = Deliver(rig, provider, 79, "0",
                                    "A\x03"
                                    "B\x1B"
                                    "C\x0D\x06"
                                    "D");
    EXPECT_EQ(outcome.send, 0);
    EXPECT_EQ(display.Telegrams().size(), 1U);
    EXPECT_EQ(display.BadChecks(), 0);
    EXPECT_EQ(display.Screen(0, 0), "ABCD");
}

// A row count of 0 is refused at the send, after the port was opened. The port setting is changed
// second because it stays for the rest of the test and makes connect fail.
TEST_F(WibondSerialTest, EmptyLayoutAndUnopenedPort) {
    ASSERT_TRUE(display.IsReady());
    EXPECT_EQ(Deliver(rig, provider, 79, "1#0", "AB").send, kResultBadConfiguration);
    rig.SetSetting("LocalDisplay WIBOND", "Port", "30");
    EXPECT_EQ(Deliver(rig, provider, 79, "1", "AB").connect, kResultPortNotAvailable);
    EXPECT_TRUE(display.Telegrams().empty());
}

class ValentinSerialTest : public SerialDisplayTest {
protected:
    ValentinSerialTest() : SerialDisplayTest(TextDisplaySimulator::Protocol::Wibond) {}
    CServiceProviderLocalDisplayValentin provider;
};

// Raw also keeps bytes that belong to no frame, so an empty Raw means that not even a stray byte
// was written.
TEST_F(ValentinSerialTest, SendsNothingAndWaitsForEachLine) {
    ASSERT_TRUE(display.IsReady());
    EXPECT_EQ(provider.GetTypeId(), 0);
    rig.SetTimeStep(5000);
    EXPECT_EQ(Deliver(rig, provider, 0, "1#2", "a\\nb").send, kResultNoConfirmation);
    EXPECT_TRUE(display.Raw().empty());
}

class VisualSerialTest : public SerialDisplayTest {
protected:
    VisualSerialTest() : SerialDisplayTest(TextDisplaySimulator::Protocol::Visual) {}
    CServiceProviderLocalDisplayVISUAL provider;
};

// A reply from another address and silence both cost one of three attempts. After other and silent
// the script is empty, and the third telegram is confirmed.
TEST_F(VisualSerialTest, ConfirmationsAndAttempts) {
    ASSERT_TRUE(display.IsReady());
    const Answer other{Reply::OtherAddress};
    const Answer silent{Reply::Silent};
    const struct {
        const char* name;
        std::vector<Answer> script;
        std::int32_t result;
        std::size_t telegrams;
    } cases[] = {
        {"confirmed", {}, 0, 1},
        {"another address three times", {other, other, other}, 18, 3},
        {"confirmed at the third attempt", {other, silent}, 0, 3},
        {"silent three times", {silent, silent, silent}, 20, 3},
    };
    std::size_t before = 0;
    for (const auto& c : cases) {
        display.Script(c.script);
        EXPECT_EQ(Deliver(rig, provider, 43, "1", "AB").send, c.result) << c.name;
        ASSERT_TRUE(display.WaitFor(before + c.telegrams)) << c.name;
        const std::size_t now = display.Telegrams().size();
        EXPECT_EQ(now - before, c.telegrams) << c.name;
        before = now;
    }
}

TEST_F(VisualSerialTest, PageLinesAndControlBytes) {
    ASSERT_TRUE(display.IsReady());
    EXPECT_EQ(Deliver(rig, provider, 43, "2#2@20",
                      "A\x03"
                      "B\x02"
                      "C\\nsecond",
                      {{"VISUAL", "1,0"}, {"ATTRIB", "5"}})
                  .send,
              0);
    const std::vector<std::string> telegrams = display.Telegrams();
    ASSERT_EQ(telegrams.size(), 2U);
    // STX, address 2 as the plain byte 0x02, a fixed 0, 1 for the first row (0x31 + 0), ! for
    // attribute 1 (0x20 + 1), the text, ETX. The 5 of ATTRIB would give % instead of !.
    EXPECT_EQ(telegrams[0], std::string("\x02\x02"
                                        "01!ABC\x03"));
    EXPECT_EQ(display.Screen(2, 1), "second");
}

class SiebertTest : public SerialDisplayTest {
protected:
    SiebertTest() : SerialDisplayTest(TextDisplaySimulator::Protocol::Siebert) {}
    CServiceProviderLocalDisplaySiebert provider;
};

TEST_F(SiebertTest, PagesAsLineCommands) {
    ASSERT_TRUE(display.IsReady());
    EXPECT_EQ(provider.GetName(), "LocalDisplay siebert");
    // The expected bytes show one-digit addresses padded to two, a dollar sign doubled, a segment
    // with its own CR for each display in the number, an unfilled second row sent as a space, and
    // control bytes dropped.
    const struct {
        const char* number;
        const char* text;
        const char* attributes;
        std::string bytes;
    } cases[] = {
        {"1#2@20", "A$B\\nsecond", "10101,0", "01$L1$W1$B0$FA$$B$L2second\r"},
        {"!1#1@20!2#1@20", "first\\nnext", "", "01$L1first\r02$L1next\r"},
        {"7#2@20", "only", "200,5", "07$L1$B1only$L2$F \r"},
        {"123",
         "x\x0D"
         "y\x1B",
         "", "123$L1xy\r"},
    };
    std::size_t before = 0;
    for (const auto& c : cases) {
        Pairs attributes;
        if (*c.attributes != 0) {
            attributes.push_back({"SIEBERT", c.attributes});
        }
        // No reply confirms a Siebert page, so arrival is checked while the port is still open.
        // WaitFor counts raw bytes here: those of the earlier cases plus those of this one.
        bool arrived = false;
        EXPECT_EQ(Deliver(rig, provider, 88, c.number, c.text, attributes,
                          [&] { arrived = display.WaitFor(before + c.bytes.size()); })
                      .send,
                  0)
            << c.number;
        ASSERT_TRUE(arrived) << c.number;
        const std::string raw = display.Raw();
        EXPECT_EQ(raw.substr(before), c.bytes) << c.number;
        before = raw.size();
        // True after the first case alone, when its 27 bytes are all there is. The screen is read
        // now because the second case writes row 0 of address 1 anew.
        if (before == c.bytes.size()) {
            EXPECT_EQ(display.Screen(1, 0), "A$B");
            EXPECT_EQ(display.Commands(1, 0), "$W1$B0$F");
            EXPECT_EQ(display.Screen(1, 1), "second");
        }
    }
    EXPECT_EQ(display.Screen(2, 0), "next");
}

// The function is called without a provider, so no connect step reports the closed port and the
// refused write itself decides the result.
TEST(SiebertPortTest, AWriteThePortRefusesEndsThePageWith18) {
    // Port 5 is not open: nothing is taken.
    EXPECT_EQ(SiebertSendPage(5, "1#2", {}, "a\\nb"), kResultTransmissionFailed);
}

} // namespace
