// Line setups: descriptions and list rows from code texts, the mobile-line
// rule, and the safe formatting of code texts.
#include "server/config/line_setup.h"

#include <gtest/gtest.h>

#include <map>

#include "server/config/code_texts.h"

namespace {

// Group 9 as a catalogue might word it.
class TableCodeTexts final : public SetupCodeTexts {
public:
    // Answers from the table only for the line text group. Another group, or a code the table
    // lacks, gets the caller's default text back, so a missing entry shows up as that default in
    // the expected strings.
    std::string GetCodeText(int group, int code, const std::string& defaultText) override {
        if (group != kLineTextGroup) {
            return defaultText;
        }
        const auto found = m_texts.find(code);
        return found != m_texts.end() ? found->second : defaultText;
    }
    // The conversions must match the order in which a line's values are passed: code 4 takes
    // controller, MSN and baud rate, giving "ISDN 1/12345/57600". Codes 3 and 6 begin with a space
    // because they are appended straight after the description.
    std::map<int, std::string> m_texts = {
        {0, "no port"},
        {1, "COM%d, %ld baud"},
        {2, "ISDN controller %d"},
        {3, " (acknowledge only)"},
        {4, "ISDN %d/%s/%ld"},
        {5, "network"},
        {6, " (usage 2)"},
    };
};

// Baud rate, controller and signal level keep the values the constructor sets. The expected texts
// rely on these being 57600, controller 1 and an empty signal bar.
CLineSetup Line(int index, int port, bool gsm = false, bool tetra = false, bool davedez = false) {
    CLineSetup line(index);
    line.m_port = port;
    line.m_gsm = gsm;
    line.m_tetra = tetra;
    line.m_davedez = davedez;
    line.m_msn = "12345";
    return line;
}

TEST(LineSetup, DescriptionsAndListRows) {
    TableCodeTexts texts;
    CLineSetup isdn = Line(0, kPortIsdn);
    isdn.m_controller = 2;
    CLineSetup signal13 = Line(0, 3, true);
    // Level 13 fills four of the eight marks: the expected bars fit one mark for each started step
    // of four, so 1 gives one mark and 32 all eight.
    signal13.m_signalLevel = 13;
    CLineSetup signal1 = Line(1, 2, false, true);
    signal1.m_signalLevel = 1;
    CLineSetup full = Line(2, 4, false, false, true);
    full.m_signalLevel = 32;
    CLineSetup acknowledgeOnly = Line(3, 1);
    acknowledgeOnly.m_usage = 1;
    CLineSetup usage2 = Line(4, 1);
    usage2.m_usage = 2;
    CLineSetup gsmOnIsdn = Line(5, kPortIsdn, true);

    // The row number is the index plus one, led by four spaces for one digit, two for 10 and one
    // for 100. With several flags set, TETRA or DAVedez wins over GSM. The usage text and the
    // signal bar belong to the list row alone.
    const struct {
        CLineSetup line;
        const char* description;
        const char* listText;
    } cases[] = {
        {Line(0, kPortNone), "no port", "    1: no port"},
        {isdn, "ISDN controller 2", "    1: ISDN controller 2"},
        {Line(0, kPortIsdnSecond), "ISDN 1/12345/57600", "    1: ISDN 1/12345/57600"},
        {Line(0, kPortNetwork), "network", "    1: network"},
        {Line(0, 3, true, true), "TETRA COM3, 57600 baud",
         "    1: TETRA COM3, 57600 baud [========]"},
        {Line(0, 3, true, false, true), "DAVedez COM3, 57600 baud",
         "    1: DAVedez COM3, 57600 baud [========]"},
        {signal13, "GSM COM3, 57600 baud", "    1: GSM COM3, 57600 baud [####====]"},
        {signal1, "TETRA COM2, 57600 baud", "    2: TETRA COM2, 57600 baud [#=======]"},
        {full, "DAVedez COM4, 57600 baud", "    3: DAVedez COM4, 57600 baud [########]"},
        {acknowledgeOnly, "COM1, 57600 baud", "    4: COM1, 57600 baud (acknowledge only)"},
        {usage2, "COM1, 57600 baud", "    5: COM1, 57600 baud (usage 2)"},
        // An ISDN port is no mobile line, whatever the flags say.
        {gsmOnIsdn, "ISDN controller 1", "    6: ISDN controller 1"},
        {Line(8, 1), "COM1, 57600 baud", "    9: COM1, 57600 baud"},
        {Line(9, 1), "COM1, 57600 baud", "  10: COM1, 57600 baud"},
        {Line(99, 1), "COM1, 57600 baud", " 100: COM1, 57600 baud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listText);
        EXPECT_EQ(c.line.GetDescription(texts), c.description);
        EXPECT_EQ(c.line.GetListText(texts), c.listText);
    }

    // Without a catalogue the texts are empty; the PIN shows nowhere.
    NoCodeTexts none;
    // The "GSM " prefix survives without a catalogue, so it does not come from the code texts. Its
    // trailing space and the one before the bar make the double space in the row.
    CLineSetup secret = Line(0, 3, true);
    secret.m_pin = "4711";
    EXPECT_EQ(secret.GetDescription(none), "GSM ");
    EXPECT_EQ(secret.GetListText(none), "    1: GSM  [========]");
}

// A line is mobile only when a flag and a suitable port come together: flags on no port or on ISDN
// do not count, nor does port 1 without a flag.
TEST(LineSetup, MobileLines) {
    EXPECT_FALSE(Line(0, kPortNone, true).IsMobileLine());
    EXPECT_FALSE(Line(0, kPortIsdn, true, true, true).IsMobileLine());
    EXPECT_FALSE(Line(0, 1).IsMobileLine());
    EXPECT_TRUE(Line(0, 1, true).IsMobileLine());
    EXPECT_TRUE(Line(0, 32, false, true).IsMobileLine());
    EXPECT_TRUE(Line(0, 2, false, false, true).IsMobileLine());
}

TEST(CodeTextFormat, ACatalogueTextCannotReadWhatWasNotGiven) {
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"COM%d at %ld", "COM3 at 57600"},
        {"%s/%s", "3/57600"},                  // numbers under %s
        {"%d %d %d", "3 57600 "},              // a conversion without a value
        {"%n%f%p|%5d|%-4s|", "|    3|57600|"}, // conversions not filled show nothing
        {"%05d%%", "00003%"},
        {"100%", "100"},        // cut in a conversion
        {"%999999999999d", ""}, // width bounded
    };
    for (const auto& c : cases) {
        // Skipped conversions use up no value: in "%n%f%p|%5d|%-4s|" the 3 still reaches %5d and
        // 57600 reaches %-4s, whose width of 4 pads but does not cut.
        const std::string text = FormatCodeText(c.format, {3, std::int64_t{57600}});
        // This row is checked by length alone, so its empty text column is never compared.
        if (std::string(c.format).starts_with("%9999")) {
            EXPECT_EQ(text.size(), 255u);
            continue;
        }
        EXPECT_EQ(text, c.text) << c.format;
    }
    // Text under a numeric conversion is read as decimal: "0x1F" stops at the x and gives 0, while
    // "12" becomes twelve, printed as C.
    EXPECT_EQ(FormatCodeText("%d+%X", {std::string("0x1F"), std::string("12")}), "0+C");
}

} // namespace
