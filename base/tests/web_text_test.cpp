/*
 * Checks text conversion for HTML, URLs and UTF-8, then error texts, GUID strings and message
 * pumping, mostly by comparing the exact result of single calls. Some results depend on state set
 * beforehand: errno, the error information of the thread, and the installed message pump. The
 * tests therefore set that state right before the call that uses it.
 */
#include "base/web_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/error_info.h"

namespace {

TEST(HtmlText, EntitiesAreAppliedRowByRow) {
    EXPECT_EQ(TextToHtmlTable("a<b & \"c\" > d", HtmlEntities::Markup, HtmlLayout::Lines),
              "a&lt;b &amp; &quot;c&quot; &gt; d");
    EXPECT_EQ(TextToHtmlTable("Bär", HtmlEntities::Markup, HtmlLayout::Lines), "Bär");
    // Markup replaces only the characters with a meaning in HTML; All also names the Latin-1
    // characters that have a row.
    EXPECT_EQ(TextToHtmlTable("Bär ©", HtmlEntities::All, HtmlLayout::Lines), "B&auml;r &copy;");
    // U+00A8 has no row; the euro sign is outside Latin-1.
    EXPECT_EQ(TextToHtmlTable("¨€", HtmlEntities::All, HtmlLayout::Lines), "¨€");

    std::string text = "&amp;lt; &Ouml;l&nbsp;<br>x &AMP;";
    DecodeHtmlEntities(text);
    // The ampersand entity is decoded before the "less than" one, so a doubly escaped sign is
    // resolved completely in one call. Names are case-sensitive, which leaves the upper-case
    // entity alone.
    EXPECT_EQ(text, "< Öl\u00A0\r\nx &AMP;");
}

TEST(HtmlText, LayoutAsLinesTableAndRows) {
    EXPECT_EQ(TextToHtmlTable("a\tb\r\nc", HtmlEntities::Markup, HtmlLayout::Lines),
              "a&nbsp;&nbsp;b<br>\r\nc");
    EXPECT_EQ(TextToHtmlTable("a\tb\r\nc", HtmlEntities::Markup, HtmlLayout::Table),
              "<table><tr><td>a</td><td>b</td></tr>\r\n<tr><td>c</td></tr></table>");
    std::string rows = "ä\tb";
    TextToHtmlRows(rows, HtmlLayout::Table);
    // Unlike TextToHtmlTable, this adds no enclosing table element, and it encodes Latin-1 letters
    // as well.
    EXPECT_EQ(rows, "<tr><td>&auml;</td><td>b</td></tr>");
    std::string lines = "x\r\ny";
    TextToHtmlRows(lines, HtmlLayout::Lines);
    EXPECT_EQ(lines, "x<br>\r\ny");
}

TEST(HtmlText, RecognisesAnHtmlDocument) {
    EXPECT_TRUE(IsHtmlText("<html><body>"));
    EXPECT_TRUE(IsHtmlText("<HTML"));
    // All five characters of the opening are needed, in either case, and at the very start of the
    // text.
    EXPECT_FALSE(IsHtmlText("<HTM"));
    EXPECT_FALSE(IsHtmlText(" <html>"));
}

TEST(UrlText, EncodesEveryUtf8ByteAndDecodesOnlyWholeEscapes) {
    const std::pair<const char*, const char*> encodings[] = {
        {"a b", "a+b"},          {"ä", "%C3%A4"},
        {"€", "%E2%82%AC"},      {"x=1&y=2", "x%3D1%26y%3D2"},
        {"\t\r\n\v\f", "+++++"}, {"Привет", "%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
    };
    for (const auto& [plain, encoded] : encodings) {
        EXPECT_EQ(UrlEncode(plain), encoded);
        // These five characters are all encoded as a plus sign, which decodes to a space, so they
        // cannot make the round trip.
        if (std::string(plain).find_first_of("\t\r\n\v\f") == std::string::npos) {
            EXPECT_EQ(UrlDecode(encoded), plain);
        }
    }
    // An incomplete or invalid escape is copied as it stands. In "%%41" the first percent sign is
    // copied and the rest decodes to A. A decoded zero is an ordinary byte, so that result is
    // given with its length.
    const std::pair<const char*, std::string> decodings[] = {
        {"%41%62", "Ab"}, {"100%", "100%"}, {"%4", "%4"},   {"%zz!", "%zz!"},
        {"%4z", "%4z"},   {"%%41", "%A"},   {"a+b", "a b"}, {"%00x", std::string("\0x", 2)},
    };
    for (const auto& [encoded, plain] : decodings) {
        EXPECT_EQ(UrlDecode(encoded), plain) << encoded;
    }
}

TEST(UrlText, TheSingleByteFormKeepsLatinCodesAndCountsWhatItReplaces) {
    struct Case {
        std::string plain;
        std::string encoded;
        std::size_t replaced;
    };
    // Code points up to U+00FF become one byte; others become an encoded question mark and are
    // counted. The count goes by character: a four-byte sequence adds 1, and so does one that is
    // cut off.
    const Case cases[] = {
        {"a b!", "a+b%21", 0},
        {"\xC3\xA4\xC3\xBF\xC2\xA0", "%E4%FF%A0", 0},
        {"\r\n\t", "+++", 0},
        {"5 \xE2\x82\xAC, \xCE\xB1", "5+%3F%2C+%3F", 2},
        {"x=1&y=+", "x%3D1%26y%3D%2B", 0},
        {"\xF0\x9F\x98\x80", "%3F", 1},
        {"bad\xC3", "bad%3F", 1},
        {std::string("\0", 1), "%00", 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a count of 0 must really have been written.
        std::size_t replaced = 99;
        EXPECT_EQ(UrlEncodeSingleByte(c.plain, &replaced), c.encoded) << c.plain;
        EXPECT_EQ(replaced, c.replaced) << c.plain;
    }
    EXPECT_EQ(UrlEncodeSingleByte("\xC3\xA4"), "%E4");
}

TEST(Utf8Text, RepairsBrokenSequencesAndConvertsUtf16) {
    EXPECT_EQ(Utf8Encode(std::string_view("ok ä")), "ok ä");
    // The sequence that breaks off is replaced by U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(Utf8Encode(std::string_view("a\xC3")), "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf8Encode(std::u16string_view(u"Grüße €")), "Grüße €");
}

TEST(ErrorTexts, SystemAndComErrors) {
    EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(GetSystemErrorText(0), "Success");
    EXPECT_EQ(GetSystemErrorText(99999), "");
    errno = EACCES;
    EXPECT_EQ(GetLastErrorText(), "Permission denied");

    // Removes what earlier calls on this thread may have left, which would otherwise appear after
    // the code.
    platform::ClearThreadErrorInfo();
    EXPECT_EQ(GetComErrorText(E_FAIL), "80004005: ");
    EXPECT_EQ(GetComErrorText(0), "");
    platform::SetThreadErrorInfo({{"ODBC 42S02", "no such table: CodeText"}, {"ODBC HY000", "x"}});
    EXPECT_EQ(GetComErrorText(E_FAIL),
              "80004005: ODBC 42S02: no such table: CodeText.    ODBC HY000: x.");
    EXPECT_EQ(GetComErrorText(E_FAIL), "80004005: "); // taken by the first call
}

TEST(Guid, FormsAndUniqueness) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string plain = CreateGuidString(GuidForm::Plain);
        ASSERT_EQ(plain.size(), 32u);
        EXPECT_EQ(plain.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // Index 12 is the first digit of the third group (8 + 4 digits precede it) and holds the
        // version, 4 for random GUIDs.
        EXPECT_EQ(plain[12], '4');
        EXPECT_TRUE(seen.insert(plain).second);
    }
    const std::string braced = CreateGuidString();
    // 32 digits, four dashes and two braces. The opening brace moves the first dash to index 9.
    ASSERT_EQ(braced.size(), 38u);
    EXPECT_EQ(braced.front(), '{');
    EXPECT_EQ(braced.back(), '}');
    for (const std::size_t dash : {9u, 14u, 19u, 24u}) {
        EXPECT_EQ(braced[dash], '-');
    }
}

// Simulates a queue with a given number of waiting messages. m_calls also counts the calls that
// find it empty, so rounds can be counted when there is nothing left to handle.
class CountingPump : public MessagePump {
public:
    explicit CountingPump(int waiting) : m_waiting(waiting) {}
    bool HandleOneMessage() override {
        ++m_calls;
        if (m_waiting == 0) {
            return false;
        }
        --m_waiting;
        ++m_handled;
        return true;
    }
    int m_waiting;
    int m_calls = 0;
    int m_handled = 0;
};

TEST(MessagePumping, OneAllAndRounds) {
    PumpMessages(PumpAmount::All); // no pump installed: nothing to do
    CountingPump pump(5);
    SetThreadMessagePump(&pump);
    PumpMessages(PumpAmount::One);
    EXPECT_EQ(pump.m_handled, 1);
    PumpMessages(PumpAmount::All);
    // Pumping all repeats until the pump returns false, which handles the remaining four messages.
    EXPECT_EQ(pump.m_handled, 5);
    pump.m_calls = 0;
    PumpMessagesFor(15);
    // The queue is empty by now, so each round costs one call that finds nothing: 15 gives two
    // rounds, and 0 gives none.
    EXPECT_EQ(pump.m_calls, 2);
    pump.m_calls = 0;
    PumpMessagesFor(0);
    EXPECT_EQ(pump.m_calls, 0);
    // The pump is a local object, so it must be uninstalled before the test returns and the
    // pointer dangles.
    SetThreadMessagePump(nullptr);
}

} // namespace
