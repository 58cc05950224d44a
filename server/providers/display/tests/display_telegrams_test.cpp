// The telegrams of the Siebert, VISUAL, WIBOND and Valentin displays byte
// for byte, and their code tables at the limits.
#include <gtest/gtest.h>

#include <string>

#include "server/providers/display/display_telegrams.h"
#include "server/providers/display/service_provider_display_wibond.h"

namespace {

using namespace display;

// Calls the telegram builders directly and compares their output, whole or in slices, with bytes
// written out by hand, so no port or display is needed. Bytes turns integers into a string, which
// lets an expectation hold control characters next to text. Much of the checking concerns the
// attribute number, whose decimal digits are split up to choose effect, colour and text code, and
// what comes out when a part lies beyond its table. The tests share no state and can run in any
// order.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (const int b : bytes) {
        out += static_cast<char>(b);
    }
    return out;
}

TEST(WibondTelegramTest, SerialTelegrams) {
    EXPECT_EQ(WibondTextTelegram(1, 0, 0, "AB"),
              Bytes({0x1B, 0x31, 0x41, 0x30, 0x41, 0x42, 0x06, 0x31, 0x03, 0x64, 0x0D}));
    // 20304: effect 2 ("3"), colour 3 ("D"), text code 4 ("3").
    EXPECT_EQ(WibondEffectTelegram(1, 20304).substr(0, 5), Bytes({0x1B, 0x31, 'G', '3', 0x03}));
    // One colour character goes out for each text character: "AB" in colour 3 gives "DD".
    EXPECT_EQ(WibondColoursTelegram(1, 0, 20304, "AB").substr(0, 8),
              Bytes({0x1B, 0x31, 'E', 'D', 'D', 0x06, 0x31, 0x03}));
    EXPECT_EQ(WibondTextTelegram(1, 0, 20304, "AB")[3], '3');
    // An empty text: one colour character and one blank.
    EXPECT_EQ(WibondColoursTelegram(1, 0, 0, "").substr(0, 4), Bytes({0x1B, 0x31, 'E', 'R'}));
    EXPECT_EQ(WibondTextTelegram(1, 0, 0, "").substr(3, 2), "0 ");
    // Every check character lies in 0x30 to 0x6F.
    for (int a = 0; a < 40; ++a) {
        // The factor 101 moves colour and text code together: 39 gives 3939, so colour 39 and code
        // 39, the code well past its table.
        const std::string t = WibondTextTelegram(a, a, a * 101, "x" + std::to_string(a));
        // The telegram ends in 0x0D, so the check character is the last but one.
        const auto check = static_cast<unsigned char>(t[t.size() - 2]);
        EXPECT_GE(check, 0x30);
        EXPECT_LE(check, 0x6F);
    }
}

TEST(WibondTelegramTest, TableLimits) {
    const struct {
        std::int32_t attribute;
        char effect, colour, textCode;
    } cases[] = {{0, '1', 'R', '0'},    {170000, 'B', 'R', '0'}, {180000, '1', 'R', '0'},
                 {2400, '1', 'u', '0'}, {2500, '1', 'a', '0'},   {21, '1', 'R', 'K'},
                 {22, '1', 'R', '0'},   {99, '1', 'R', '0'}};
    // All three characters are checked for each number, so a part out of range must fall back
    // alone: 99 is text code 99 and gives "0", while effect and colour keep their values for 0.
    for (const auto& c : cases) {
        EXPECT_EQ(WibondEffectCharacter(c.attribute), c.effect) << c.attribute;
        EXPECT_EQ(WibondColourCharacter(c.attribute), c.colour) << c.attribute;
        EXPECT_EQ(WibondTextCodeCharacter(c.attribute), c.textCode) << c.attribute;
    }
}

TEST(WibondTelegramTest, NetworkTelegram) {
    // Unlike the serial form, this one ends right after the text: no check character stands before
    // 0x0D.
    EXPECT_EQ(WibondNetTelegram(0, 0, 0, "HI"),
              Bytes({0x1B, 0x31, 0x41, 0x31, 0x31, 0x31, 0x33, 0x11, 0x48, 0x49, 0x0D}));
    // Not a plain offset: 9 gives 0x31 + 9 = 0x3A, but 11 gives 0x42 where the offset would give
    // 0x3C.
    EXPECT_EQ(WibondNetTelegram(11, 0, 0, "x")[3], '\x42');
    EXPECT_EQ(WibondNetTelegram(9, 0, 0, "x")[3], '\x3A');
    // Effect entry numbers 1 to 18 select the table; others give "1".
    EXPECT_EQ(WibondNetTelegram(0, 10000, 0, "x")[4], '1');
    // The same number gives "1" in the serial table above: that one has its "B" at effect 17, this
    // one at 18.
    EXPECT_EQ(WibondNetTelegram(0, 180000, 0, "x")[4], 'B');
    EXPECT_EQ(WibondNetTelegram(0, 190000, 0, "x")[4], '1');
    EXPECT_EQ(WibondModeCharacter(4, true), '5');
    const struct {
        std::int32_t justification;
        char plain, blink;
    } modes[] = {{1, '1', '4'}, {4, '2', '5'},  {2, '3', '6'},
                 {8, '7', '7'}, {-1, '1', '1'}, {3, '1', '1'}};
    // Blinking changes "1" to "4" for justification 1, but has no influence on 8 or on the unknown
    // values -1 and 3, which stay at "1".
    for (const auto& m : modes) {
        EXPECT_EQ(WibondModeCharacter(m.justification, false), m.plain) << m.justification;
        EXPECT_EQ(WibondModeCharacter(m.justification, true), m.blink) << m.justification;
    }
    EXPECT_EQ(CServiceProviderNetDisplayWIBOND::EscapeSequence('c', 4), "\x13");
    EXPECT_EQ(CServiceProviderNetDisplayWIBOND::EscapeSequence('i', 1), "");
}

TEST(VisualTelegramTest, LineAndConfirmation) {
    EXPECT_EQ(VisualTelegram(1, 0, 0, "AB"),
              Bytes({0x02, 0x01, 0x30, 0x31, 0x20, 0x41, 0x42, 0x03}));
    // The attribute is added to a blank: 0 goes out as 0x20, 1 as 0x21.
    EXPECT_EQ(VisualTelegram(1, 0, 1, "AB")[4], '\x21');
    EXPECT_EQ(VisualTelegram(1, 0, 0, ""), Bytes({0x02, 0x01, 0x30, 0x31, 0x20, 0x20, 0x03}));
    EXPECT_EQ(VisualConfirmation(7), Bytes({0x02, 0x07, 0x41, 0x03}));
    // The Windows code page on the wire.
    EXPECT_EQ(VisualTelegram(1, 0, 0, "\xC3\xA4").substr(5, 1), "\xE4");
}

TEST(ValentinTelegramTest, PixelRowsEffectAndPadding) {
    const ValentinGeometry defaults;
    // Row 0 covers pixels 0x00 to 0x0B. The bytes before the last add up to 0x237; the low byte
    // 0x37 with its top bit set is the 0xB7 at the end.
    EXPECT_EQ(ValentinTelegram(defaults, 1, 0, 0, 0, "AB"),
              Bytes({0x02, 0x01, 0x13, 0x30, 0x30, 0x30, 0x42, 0x09, 0x30, 0x30, 0x30, 0x30, 0x41,
                     0x42, 0x03, 0xB7}));
    EXPECT_EQ(ValentinTelegram(defaults, 0, 0, 0, 0, "AB")->at(1), '\xFF');
    EXPECT_EQ(ValentinTelegram(defaults, 1, 1, 0, 0, "AB")->substr(2, 10), "\x13"
                                                                           "0C17\x09"
                                                                           "000C");
    // The literal is split because a hex escape takes in every hex digit after it: "\x142AB" would
    // be one escape.
    EXPECT_EQ(ValentinTelegram(defaults, 1, 0, 20000, 0, "AB")->substr(12, 4), "\x14"
                                                                               "2AB");
    // Effect 10 has no code, so the text follows at once.
    EXPECT_EQ(ValentinTelegram(defaults, 1, 0, 100000, 0, "AB")->substr(12, 3), "AB\x03");
    ValentinGeometry tilde;
    tilde.tilde = true;
    // With the tilde set, row 0 has 0x12 in place of 0x13 and its four digits; row 1 has neither.
    EXPECT_EQ(ValentinTelegram(tilde, 1, 0, 0, 0, "A")->substr(2, 2), "\x12\x09");
    EXPECT_EQ(ValentinTelegram(tilde, 1, 1, 0, 0, "A")->substr(2, 5), "\x09"
                                                                      "000C");
    ValentinGeometry narrow;
    narrow.width = 20;
    // Two characters in a width of 20: justification 2 puts all 18 blanks in front, 4 puts half of
    // them, 8 counting from (20 - 2) / 2 less the 1 that is not there.
    EXPECT_EQ(ValentinTelegram(narrow, 1, 0, 0, 2, "OK")->substr(12, 20),
              std::string(18, ' ') + "OK");
    EXPECT_EQ(ValentinTelegram(narrow, 1, 0, 0, 4, "OK")->substr(12, 10),
              std::string(8, ' ') + "OK");
    // Row 21 at 12 pixels ends at 0x107, row 22 starts at 0x108: neither
    // fits two hex digits.
    EXPECT_TRUE(ValentinTelegram(defaults, 1, 20, 0, 0, "A").has_value());
    // Its start, 21 * 12 = 0xFC, would still fit; the end decides. Row 20 ends at 0xFB.
    EXPECT_FALSE(ValentinTelegram(defaults, 1, 21, 0, 0, "A").has_value());
    EXPECT_FALSE(ValentinTelegram(defaults, 1, 22, 0, 0, "A").has_value());
    // The check byte is never 0.
    for (int a = 0; a < 256; ++a) {
        EXPECT_NE(ValentinTelegram(defaults, a, 0, 0, 0, "x")->back(), '\0');
    }
}

TEST(SiebertTelegramTest, LineStrings) {
    using V = std::vector<std::string>;
    // A "$" leads a command, so one in the text is doubled.
    EXPECT_EQ(SiebertLineStrings(0, 0, "A$B"), (V{"$L1", "A$$B"}));
    // Read by digits, 10101 gives "$W1" for the effect, "$B0" for the hundreds (one less than the
    // digit) and "$F" for the units.
    EXPECT_EQ(SiebertLineStrings(0, 10101, "x"), (V{"$L1", "$W1", "$B0", "$F", "x"}));
    EXPECT_EQ(SiebertLineStrings(2, 200, ""), (V{"$L3", "$B1", " "}));
    EXPECT_EQ(SiebertLineStrings(0, 5, "x"), (V{"$L1", "$F", "x"}));
    // The thousands digit 2 gives "$C2" and the tens digit 3 gives "$X3"; zero digits give no
    // string.
    EXPECT_EQ(SiebertLineStrings(0, 2030, "x"), (V{"$L1", "$C2", "$X3", "x"}));
}

TEST(DisplayReplyTest, ExpectedReplyAndStatus) {
    EXPECT_EQ(ExpectedReply(0), Bytes({0x1B, 0x30, 0x30, 0x03, 0x30, 0x0D}));
    EXPECT_EQ(ExpectedReply(1), Bytes({0x1B, 0x31, 0x30, 0x03, 0x31, 0x0D}));
    for (const char s : std::string("134567")) {
        EXPECT_EQ(ReplyStatusResult(s), 5) << s;
    }
    EXPECT_EQ(ReplyStatusResult('2'), 130);
    EXPECT_EQ(ReplyStatusResult('8'), 18);
}

} // namespace
