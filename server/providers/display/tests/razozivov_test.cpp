// The ANSI-terminal display: its telegrams byte for byte, and its pages on
// a real terminal screen (pyte, behind a loopback port) compared with what
// the page asked for: rows, an erased row, colours and blink from a
// template, escapes of a plain text shown as text, and control characters
// of a message that change nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/tests/support/ready_peer.h"
#include "server/model/call_result_codes.h"
#include "server/providers/display/service_provider_net_display_razozivov.h"
#include "server/providers/display/tests/support/display_fixture.h"
#include "server/providers/display/tests/support/loopback_display_peer.h"

namespace {

using display_test::Deliver;
using display_test::MakeCall;
using display_test::Pairs;
using provider_test::ProviderLineRig;
using C = CServiceProviderNetDisplayRazozivov;

constexpr std::uint16_t kType = C::kTypeId;
const std::string kEsc = "\x1B";

TEST(RazozivovTest, LineTelegrams) {
    EXPECT_EQ(C::BuildLineTelegram(0, "Hi"), kEsc + "[1;1H" + kEsc + "[0m" + kEsc + "[0KHi");
    EXPECT_EQ(C::BuildLineTelegram(9, ""), kEsc + "[10;1H" + kEsc + "[0m" + kEsc + "[0K");
    // Windows-1252 on the wire.
    EXPECT_EQ(C::BuildLineTelegram(1, "\xC3\xA4\xE2\x82\xAC"),
              kEsc + "[2;1H" + kEsc + "[0m" + kEsc + "[0K\xE4\x80");
    const struct {
        char command;
        int number;
        const char* sequence;
    } escapes[] = {{'c', 1, "[31m"}, {'c', 2, "[32m"}, {'c', 4, "[33m"}, {'c', 16, "[34m"},
                   {'c', 3, ""},     {'i', 1, "[5m"},  {'i', 0, "[0m"},  {'s', 1, "[1m"},
                   {'s', 7, "[0m"},  {'x', 1, ""}};
    for (const auto& e : escapes) {
        const std::string expected = *e.sequence != 0 ? kEsc + e.sequence : "";
        EXPECT_EQ(C::RenditionSequence(e.command, e.number), expected) << e.command << e.number;
    }
}

// The pyte screen's dump, read from its file.
class Screen {
public:
    explicit Screen(const std::string& path) : m_path(path) {}

    // Waits (real time) until the screen took more bytes than at the last
    // look and then nothing for 150 ms: the page that was sent has arrived.
    bool Settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::size_t seen = m_bytes;
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until) {
            Read();
            const std::size_t now = m_fields.count("N") != 0 ? std::stoul(m_fields["N"]) : 0;
            if (now != seen) {
                seen = now;
                quietSince = std::chrono::steady_clock::now();
            } else if (seen > m_bytes && std::chrono::steady_clock::now() - quietSince >
                                             std::chrono::milliseconds(150)) {
                m_bytes = seen;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string Text(int row) { return m_fields["T" + std::to_string(row)]; }
    std::string Colours(int row, std::size_t count) {
        return m_fields["F" + std::to_string(row)].substr(0, count);
    }
    std::string Blink(int row, std::size_t count) {
        return m_fields["K" + std::to_string(row)].substr(0, count);
    }

private:
    void Read() {
        std::ifstream in(m_path);
        std::string line;
        std::map<std::string, std::string> fields;
        while (std::getline(in, line)) {
            const std::size_t bar = line.find('|');
            if (bar != std::string::npos) {
                fields[line.substr(0, bar)] = line.substr(bar + 1);
            }
        }
        m_fields = std::move(fields);
    }

    std::string m_path;
    std::map<std::string, std::string> m_fields;
    std::size_t m_bytes = 0;
};

class RazozivovScreenTest : public ::testing::Test {
protected:
    RazozivovScreenTest()
        : screenPath(rig.Folder().Path("screen.txt")),
          terminal({MOLTRANE_SYSTEM_PYTHON,
                    MOLTRANE_SOURCE_DIR
                    "/server/providers/display/tests/support/ansi_screen_peer.py",
                    screenPath},
                   "the ANSI screen"),
          screen(screenPath) {
        provider.SetPinger(std::make_shared<display_test::CountingPinger>());
    }

    std::int32_t Show(const std::string& specification, const std::string& text,
                      const Pairs& attributes = {}, const Pairs& values = {}) {
        auto call = MakeCall(kType, "127.0.0.1:" + std::to_string(terminal.Port()) + specification,
                             text, attributes, values);
        const display_test::Outcome outcome = Deliver(rig, provider, *call);
        return outcome.connect != 0 ? outcome.connect : outcome.send;
    }

    ProviderLineRig rig;
    std::string screenPath;
    ReadyPeer terminal;
    Screen screen;
    C provider;
};

TEST_F(RazozivovScreenTest, PagesOnATerminal) {
    ASSERT_NE(terminal.Port(), 0) << terminal.StartError();
    // Rows 0 and 9, by explicit breaks.
    ASSERT_EQ(Show("#10@40", "top\\n\\n\\n\\n\\n\\n\\n\\n\\nbottom"), 0);
    ASSERT_TRUE(screen.Settle());
    EXPECT_EQ(screen.Text(0), "top");
    EXPECT_EQ(screen.Text(9), "bottom");

    // The next page erases what row 1 showed.
    ASSERT_EQ(Show("#2@40", "one\\nold text"), 0);
    ASSERT_TRUE(screen.Settle());
    EXPECT_EQ(screen.Text(1), "old text");
    ASSERT_EQ(Show("#2@40", "new"), 0);
    ASSERT_TRUE(screen.Settle());
    EXPECT_EQ(screen.Text(0), "new");
    EXPECT_EQ(screen.Text(1), "");
    EXPECT_EQ(screen.Text(9), "bottom");
}

TEST_F(RazozivovScreenTest, RenditionsComeOnlyFromTemplates) {
    ASSERT_NE(terminal.Port(), 0) << terminal.StartError();
    // A template from the call's value: red, then blinking, then plain.
    ASSERT_EQ(Show("#1@40", "Boiler", {{"DISPLAY", "ignored"}},
                   {{"$DISPLAY", "\\c001Red \\i001{{$MESSAGE}}\\i000 ok"}}),
              0);
    ASSERT_TRUE(screen.Settle());
    EXPECT_EQ(screen.Text(0), "Red Boiler ok");
    EXPECT_EQ(screen.Colours(0, 13), "rrrrrrrrrrddd");
    EXPECT_EQ(screen.Blink(0, 13), "0000111111000");

    // Without a template the escape is five characters, and no colour.
    ASSERT_EQ(Show("#2@40", "\\c001 alarm"), 0);
    ASSERT_TRUE(screen.Settle());
    EXPECT_EQ(screen.Text(0), "\\c001 alarm");
    EXPECT_EQ(screen.Colours(0, 11), "ddddddddddd");

    // Escape characters of the message, plain or through a template's
    // expression, move no cursor and clear nothing.
    ASSERT_EQ(Show("#1@40", "A\x1B[2J\x1B[31mB\xC2\x9B"
                            "5m"),
              0);
    ASSERT_TRUE(screen.Settle());
    EXPECT_EQ(screen.Text(0), "A[2J[31mB5m");
    EXPECT_EQ(screen.Colours(0, 11), "ddddddddddd");
    EXPECT_EQ(screen.Text(1), "");
    ASSERT_EQ(Show("#1@40", "x\x1B[5;5Hy", {{"DISPLAY", "<{{$MESSAGE}}>"}}), 0);
    ASSERT_TRUE(screen.Settle());
    EXPECT_EQ(screen.Text(0), "<x[5;5Hy>");
    EXPECT_EQ(screen.Text(4), "");
}

class RazozivovPageTest : public ::testing::Test {
protected:
    RazozivovPageTest() { provider.SetPinger(std::make_shared<display_test::CountingPinger>()); }

    std::int32_t Send(const std::string& specification, const std::string& text,
                      const Pairs& attributes = {}, const Pairs& values = {}) {
        auto call = MakeCall(kType, "127.0.0.1:" + std::to_string(peer.Port()) + specification,
                             text, attributes, values);
        const display_test::Outcome outcome = Deliver(rig, provider, *call);
        return outcome.connect != 0 ? outcome.connect : outcome.send;
    }

    ProviderLineRig rig;
    display_test::LoopbackDisplayPeer peer;
    C provider;
};

TEST_F(RazozivovPageTest, PageRules) {
    const std::string head = kEsc + "[1;1H" + kEsc + "[0m" + kEsc + "[0K";
    const std::string second = kEsc + "[2;1H" + kEsc + "[0m" + kEsc + "[0K";
    // An empty page sends nothing and fails as a bad layout.
    EXPECT_EQ(Send("#0", "text"), kResultBadConfiguration);
    // A one-line template over two lines: row 1 keeps the wrapped text.
    ASSERT_EQ(Send("#2@10", "alpha beta gamma", {{"DISPLAY", "Head"}}), 0);
    std::string expected = head + "Head" + second + "gamma";
    ASSERT_TRUE(peer.WaitForBytes(expected.size()));
    EXPECT_EQ(peer.Received(), expected);
    // A line the template does not reach keeps the sender's escapes and
    // braces as text.
    ASSERT_EQ(Send("#2@20", "top\\n\\c001{{1+1}}", {{"DISPLAY", "\\c002H"}}), 0);
    expected += head + kEsc + "[32mH" + second + "\\c001{{1+1}}";
    ASSERT_TRUE(peer.WaitForBytes(expected.size()));
    EXPECT_EQ(peer.Received(), expected);
    // A line that comes to 0x0B is not sent; the call still succeeds.
    GetEngineServices().GetValueStorage().SetVariable("VT", "\x0B");
    ASSERT_EQ(Send("#2@10", "x", {}, {{"$DISPLAY", "keep\\n{{VT}}"}}), 0);
    expected += head + "keep";
    ASSERT_TRUE(peer.WaitForBytes(expected.size()));
    EXPECT_EQ(peer.Received(), expected);
    // The template's escapes: red, the word, all off.
    ASSERT_EQ(Send("", "", {{"DISPLAY", "\\c001word\\i000"}}), 0);
    expected += head + kEsc + "[31mword" + kEsc + "[0m";
    ASSERT_TRUE(peer.WaitForBytes(expected.size()));
    EXPECT_EQ(peer.Received(), expected);
}

TEST_F(RazozivovPageTest, LineWithTheConnectionDownIsNotSent) {
    auto call = MakeCall(kType, "127.0.0.1:" + std::to_string(peer.Port()), "never");
    ASSERT_TRUE(provider.CheckCall(*call));
    provider.SendCall(*call);
    EXPECT_EQ(rig.Drive(provider), kResultTransmissionFailed);
    EXPECT_EQ(peer.Accepts(), 0);
}

} // namespace
