/*
 * Checks the text helpers mostly through tables of inputs and expected results, covering
 * comparison, trimming, number conversion, formatting, resource texts, placeholders, splitting,
 * joining, sorting and ANSI conversion. Texts are UTF-8, so several cases tell characters from
 * bytes. Tests that depend on the decimal separator switch to a comma locale for a scope and skip
 * themselves where none can be made. Tests that change process-wide state, such as the numeric
 * locale or the resource modules, put it back before they end.
 */
#include "base/text.h"

#include <clocale>
#include <sstream>
#include <thread>

#include <cmath>

#include <gtest/gtest.h>

#include "base/resource_texts.h"
#include "base/tests/support/comma_locale.h"

namespace {

TEST(TextTests, SafeTests) {
    EXPECT_TRUE(IsEmptyText(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(IsEmptyText(""));
    EXPECT_FALSE(IsEmptyText(" "));
    EXPECT_EQ(SafeTextLength(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(SafeTextLength(""), 0);
    // Seven bytes in UTF-8, since "ü" and "ß" take two each.
    EXPECT_EQ(SafeTextLength("Grüße"), 5); // characters, not bytes
    // An empty text passes because it holds no character that fails, whereas a null pointer does
    // not. Callers that need a number have to test for empty themselves.
    EXPECT_TRUE(IsDigitsOnly(""));
    EXPECT_FALSE(IsDigitsOnly(nullptr));
    EXPECT_TRUE(IsDigitsOnly("0123456789"));
    EXPECT_FALSE(IsDigitsOnly("12a"));
    EXPECT_FALSE(IsDigitsOnly("-1"));
}

TEST(TextTests, EqualsIgnoringCaseFoldsOnlyTheLettersAToZ) {
    EXPECT_TRUE(EqualsIgnoringCase("PageEngine.EXE", "pageengine.exe"));
    EXPECT_TRUE(EqualsIgnoringCase("", ""));
    EXPECT_FALSE(EqualsIgnoringCase("Key", "Keys"));
    EXPECT_FALSE(EqualsIgnoringCase("[", "{")); // 32 apart, but no letters
    EXPECT_FALSE(EqualsIgnoringCase("Ä", "ä"));
    // The views carry their length of 3, so the comparison must go on behind the NUL; the next
    // line differs only there.
    EXPECT_TRUE(EqualsIgnoringCase(std::string_view("a\0B", 3), std::string_view("A\0b", 3)));
    EXPECT_FALSE(EqualsIgnoringCase(std::string_view("a\0B", 3), std::string_view("A\0c", 3)));
}

// The six are space, tab, line feed, vertical tab, form feed and carriage return. The third case
// has all but space and tab on both sides, each side being cut by its own function. The no-break
// space is the two bytes C2 A0, which must survive whole.
TEST(TextTests, TrimUsesExactlyTheSixWhiteSpaceCharacters) {
    struct Case {
        std::string in, left, right, both;
    } cases[] = {
        {" \t \t", "", "", ""},
        {" a ", "a ", " a", "a"},
        {"\r\n\v\fa\f\v\n\r", "a\f\v\n\r", "\r\n\v\fa", "a"},
        {"a\xC2\xA0", "a\xC2\xA0", "a\xC2\xA0", "a\xC2\xA0"}, // no-break space stays
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string left = c.in, right = c.in, both = c.in;
        TrimLeftText(left);
        TrimRightText(right);
        TrimText(both);
        EXPECT_EQ(left, c.left) << c.in;
        EXPECT_EQ(right, c.right) << c.in;
        EXPECT_EQ(both, c.both) << c.in;
    }
}

// Radix 0 reads the prefix: "010" is octal 8, "0x1F" is 31, and "08" stops at the 8, which is no
// octal digit, and gives 0, while radix 10 gives 8. Values outside 32 bits are clamped to the
// nearest limit even where long has 64 bits, so 2147483648 becomes 2147483647. A radix of 1 or 37
// lies outside 2 to 36 and gives 0. The smallest value is written as -2147483647 - 1 because its
// digits alone don't fit a 32-bit int.
TEST(TextTests, TextToLongFollowsStrtolWith32BitResults) {
    struct Case {
        const char* text;
        int radix;
        std::int32_t expected;
    } cases[] = {
        {"08", 0, 0},
        {"09", 0, 0},
        {"010", 0, 8},
        {"0x1F", 0, 31},
        {"0X1f", 0, 31},
        {"0x", 0, 0},
        {"0xG", 0, 0},
        {"  -12abc", 10, -12},
        {"\t\n+7", 0, 7},
        {"99999999999", 10, 2147483647},
        {"-99999999999", 10, -2147483647 - 1},
        {"2147483647", 10, 2147483647},
        {"2147483648", 10, 2147483647},
        {"-2147483648", 10, -2147483647 - 1},
        {"-2147483649", 10, -2147483647 - 1},
        {"999999999999999999999999", 0, 2147483647},
        {"abc", 10, 0},
        {"", 0, 0},
        {"-", 10, 0},
        {"08", 10, 8},
        {"ff", 16, 255},
        {"0xff", 16, 255},
        {"z", 36, 35},
        {"101", 2, 5},
        {"12", 1, 0},
        {"12", 37, 0},
        {"\xC2\xA0"
         "5",
         10, 0}, // no-break space is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToLong(c.text, c.radix), c.expected) << c.text << " radix " << c.radix;
    }
}

// A minus sign is accepted and wraps modulo 2^32: "-0x10" is 4294967296 - 16 = 4294967280. A
// number that is too large is clamped instead, so 4294967296 gives the same result as "-1".
TEST(TextTests, TextToULongFollowsStrtoul) {
    struct Case {
        const char* text;
        int radix;
        std::uint32_t expected;
    } cases[] = {
        {"4294967295", 10, 4294967295U},
        {"4294967296", 10, 4294967295U},
        {"-1", 10, 4294967295U},
        {"-0x10", 0, 4294967280U},
        {"0xFFFFFFFF", 0, 4294967295U},
        {"017", 0, 15U},
        {"x", 0, 0U},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToULong(c.text, c.radix), c.expected) << c.text;
    }
}

TEST(TextTests, NumbersToTexts) {
    EXPECT_EQ(LongToText(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToText(42), "42");
    EXPECT_EQ(IntToHexText(std::int32_t{255}), "FF");
    EXPECT_EQ(IntToHexText(std::int32_t{0}), "0");
    // Negative numbers appear as their 32-bit two's complement, hence eight digits.
    EXPECT_EQ(IntToHexText(std::int32_t{-1}), "FFFFFFFF");
    // The format is that of %g with six significant digits: 1000000 has exponent 6 and switches to
    // "1e+06", while 100000 stays plain. Small numbers switch below 0.0001.
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.5, "0.5"},          {1.5, "1.5"},       {100000, "100000"},
                 {1000000, "1e+06"},    {0.0001, "0.0001"}, {0.00001, "1e-05"},
                 {1.0 / 3, "0.333333"}, {-2.25, "-2.25"},   {0, "0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DoubleToText(c.value), c.text);
        EXPECT_EQ(FormatText("%lg", c.value), c.text) << "FormatText agrees with %lg";
    }
}

TEST(TextTests, DecimalSeparatorOfTheUserLocale) {
    CommaLocaleScope comma;
    if (!comma.IsActive()) {
        GTEST_SKIP() << "localedef is missing: no comma locale to test with";
    }
    EXPECT_EQ(GetDecimalSeparator(), ",");
    // The user's separator is written only on request; the plain call on the next line keeps the
    // point, as data that is read elsewhere needs it.
    EXPECT_EQ(DoubleToText(1.5, DecimalPoint::UserLocale), "1,5");
    EXPECT_EQ(DoubleToText(1.5), "1.5");
    EXPECT_DOUBLE_EQ(TextToDouble("1,5"), 1.5);
    // Reading accepts the point as well as the comma, so numbers written either way can be read
    // under this locale.
    EXPECT_DOUBLE_EQ(TextToDouble("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(TextToDouble("x"), 0.0);
}

TEST(TextTests, NumbersIgnoreTheProgramLocale) {
    CommaLocaleScope comma;
    if (!comma.IsActive()) {
        GTEST_SKIP() << "localedef is missing: no comma locale to test with";
    }
    // A window toolkit switches the program's numeric locale to the user's.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // The empty name takes the locale from the environment, which the scope above has set to one
    // with a comma. From here on plain printf and strtod would use it, and the helpers must not.
    ASSERT_NE(std::setlocale(LC_NUMERIC, ""), nullptr);
    EXPECT_EQ(FormatText("%.1f", 0.5), "0.5");
    EXPECT_EQ(DoubleToText(0.25), "0.25");
    EXPECT_DOUBLE_EQ(TextToDouble("0.25"), 0.25);
    // The locale belongs to the whole process, so later tests would inherit it. The name was
    // copied into a string because a later setlocale may overwrite the text its pointer referred
    // to.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(TextTests, TextToDoubleFollowsStrtod) {
    EXPECT_DOUBLE_EQ(TextToDouble(" 2.5e3x"), 2500.0);
    EXPECT_DOUBLE_EQ(TextToDouble("-0.125"), -0.125);
    EXPECT_DOUBLE_EQ(TextToDouble(""), 0.0);
    // With a comma as separator "3,5" would be read as 3.5, not as the 3 expected in the table.
    if (GetDecimalSeparator() != ".") {
        GTEST_SKIP() << "the test's own locale has another separator";
    }
    // An incomplete exponent is left unread, so "1e+" gives 1. Two signs make the text no number
    // at all. An overflow gives an infinity with the sign kept, an underflow gives 0, and
    // hexadecimal is understood, so "0x10" is 16.
    const struct {
        const char* text;
        double value;
    } cases[] = {{"+1", 1},
                 {"+-1", 0},
                 {"-+1", 0},
                 {"1e", 1},
                 {"1e+", 1},
                 {"1E-2", 0.01},
                 {".", 0},
                 {"-", 0},
                 {"1.5.3", 1.5},
                 {" \t7", 7},
                 {"1e400", HUGE_VAL},
                 {"-1e400", -HUGE_VAL},
                 {"1e-400", 0},
                 {"12abc", 12},
                 {"0x10", 16},
                 {"inf", HUGE_VAL},
                 {"3,5", 3},
                 {"--2", 0},
                 {"5-3", 5}};
    for (const auto& c : cases) {
        // Compared exactly: both sides are the double nearest to the same decimal number, or an
        // infinity.
        EXPECT_EQ(TextToDouble(c.text), c.value) << c.text;
    }
}

// The separator is kept between calls: it must follow a change of the
// variables that choose the locale, both ways.
TEST(TextTests, TheSeparatorFollowsTheLocaleVariables) {
    // The separator before the change is remembered, not assumed to be a point, because the test
    // may run under any locale.
    const std::string before = GetDecimalSeparator();
    {
        CommaLocaleScope comma;
        if (!comma.IsActive()) {
            GTEST_SKIP() << "localedef is missing: no comma locale to test with";
        }
        EXPECT_EQ(GetDecimalSeparator(), ",");
        EXPECT_DOUBLE_EQ(TextToDouble("3,5"), 3.5);
    }
    // The scope has ended and the variables are back, so a value kept from inside the block would
    // show here.
    EXPECT_EQ(GetDecimalSeparator(), before);
    if (before == ".") {
        EXPECT_DOUBLE_EQ(TextToDouble("3,5"), 3.0);
    }
}

TEST(TextTests, FormatToGrowsBeyondTheWorkingBuffer) {
    std::string out;
    EXPECT_EQ(FormatTo(out, "%s-%d", "abc", 7), 5);
    EXPECT_EQ(out, "abc-7");
    const std::string longText(10000, 'x');
    // The result counts the characters without the terminator: 10000 plus two brackets. The text
    // replaces what the first call left in out.
    EXPECT_EQ(FormatTo(out, "[%s]", longText.c_str()), 10002);
    EXPECT_EQ(out, "[" + longText + "]");
    EXPECT_EQ(FormatText("%04d-%02d", 7, 3), "0007-03");
}

TEST(TextTests, WriteFormattedTextWritesBytesWithoutTerminator) {
    std::ostringstream file;
    // 11 is 7 bytes for the name, 1 for "=", 1 for the digit and 2 for the line end.
    EXPECT_EQ(WriteFormattedText(file, "%s=%d\r\n", "Grüße", 1), 11); // bytes
    EXPECT_EQ(file.str(), "Grüße=1\r\n");
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    // A stream that is already broken takes nothing, and the result says so.
    EXPECT_EQ(WriteFormattedText(broken, "x"), 0);
}

TEST(TextTests, ResourceTextsAskTheCurrentModuleFirst) {
    auto& resources = ResourceTexts::Instance();
    resources.AddModule("program", {{100, "Line %d"}, {101, "only here"}});
    resources.AddModule("english", {{100, "Line %d (en)"}});
    // With no current module chosen yet, number 100 comes from "program", although "english" has
    // it too.
    EXPECT_EQ(FormatResourceText(100, 3), "Line 3");
    resources.SetCurrentModule("english");
    EXPECT_EQ(FormatResourceText(100, 3), "Line 3 (en)");
    // "english" has no 101, so the search goes on to the other module. A number that none has
    // gives an empty text, with arguments or without.
    EXPECT_EQ(LoadResourceText(101), "only here");
    EXPECT_EQ(LoadResourceText(999), "");
    EXPECT_EQ(FormatResourceText(999, 3), "");
    // The resource texts are one shared instance, so the modules are taken out again for the tests
    // that follow.
    resources.SetCurrentModule("");
    resources.RemoveModule("english");
    resources.RemoveModule("program");
    EXPECT_EQ(LoadResourceText(100), "");
}

TEST(TextTests, ReplacePlaceholders) {
    std::string text = "%2 und %1, %1";
    // Only the first occurrence of a placeholder is replaced, which is why the second "%1" stays.
    ReplacePlaceholders(text, "eins", "zwei");
    EXPECT_EQ(text, "zwei und eins, %1");
    text = "kein Platzhalter";
    ReplacePlaceholders(text, "x");
    EXPECT_EQ(text, "kein Platzhalter");
    text = "%1%2";
    // First "%1" becomes "%2", which makes "%2%2"; the next step then replaces the first "%2", the
    // one just put in, and gives "b%2".
    ReplacePlaceholders(text, "%2", "b"); // later steps see earlier results
    EXPECT_EQ(text, "b%2");
    text = "%3 %4";
    // A null argument skips its placeholder, so later ones can be filled without the earlier.
    ReplacePlaceholders(text, nullptr, nullptr, "c", "d");
    EXPECT_EQ(text, "c d");
}

// A number at the end is raised by one; without one, the word behind the last space gives way to
// 1, and a name without a space gets the 1 appended. The number is read with its prefix, so "010"
// is octal 8 and the next is 9. Going past 2147483647 must not turn negative.
TEST(TextTests, NextNumberedName) {
    struct Case {
        const char* name;
        const char* next;
    } cases[] = {{"Gruppe 7", "Gruppe 8"},        {"Neue Gruppe", "Neue 1"},
                 {"Gruppe7", "Gruppe8"},          {"Gruppe", "Gruppe1"},
                 {"Line 9", "Line 10"},           {"Line", "Line1"},
                 {"Line 010", "Line 9"},          {"", "1"},
                 {"L 2147483647", "L 2147483648"}};
    for (const auto& c : cases) {
        EXPECT_EQ(NextNumberedName(c.name), c.next) << c.name;
    }
}

// Fields count from 1, and a number outside the range gives an empty text, just like a field that
// is empty. The fallback to ";" applies only if the text has no comma at all. With quotes on, a
// separator between quotes is part of the field and the outer quotes are removed; with quotes off,
// the same text is cut at that comma and field 2 is a quote and an "a".
TEST(TextTests, GetTokenFieldsAndFallback) {
    struct Case {
        const char* text;
        int field;
        char separator;
        Quotes quotes;
        const char* expected;
    } cases[] = {
        {"a;b;c", 2, ',', Quotes::Off, "b"}, // "," falls back to ";"
        {"a;b,c", 2, ',', Quotes::Off, "c"}, // no fallback once a comma occurs
        {"x,\"a,b\",y", 2, ',', Quotes::On, "a,b"},
        {"x,\"a,b\",y", 2, ',', Quotes::Off, "\"a"},
        {"x,\"a,b\",y", 3, ',', Quotes::On, "y"},
        {"a,b", 3, ',', Quotes::Off, ""},
        {"a,b", 0, ',', Quotes::Off, ""},
        {"a,b", -1, ',', Quotes::Off, ""},
        {"a,,b", 2, ',', Quotes::Off, ""},
        {"a,,b", 3, ',', Quotes::Off, "b"},
        {" a , b ", 2, ',', Quotes::Off, " b "},      // never trimmed
        {"\"a\"\"b\"", 1, ',', Quotes::On, "a\"\"b"}, // inner quotes stay
        {"\"open,x", 1, ',', Quotes::On, "open,x"},   // an open quote runs to the end
        {"a|b|c", 3, '|', Quotes::Off, "c"},
        {"", 1, ',', Quotes::Off, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetToken(c.text, c.field, c.separator, c.quotes), c.expected)
            << c.text << " field " << c.field;
    }
}

TEST(TextTests, CountTokensHasNoCommaFallback) {
    // GetToken would find three fields in this text through its fallback, so the count can't serve
    // as its upper limit here.
    EXPECT_EQ(CountTokens("a;b;c", ','), 1);
    EXPECT_EQ(CountTokens("a;b;c", ';'), 3);
    // An empty text has no field, yet a final separator opens one more, so "a," has two.
    EXPECT_EQ(CountTokens("", ','), 0);
    EXPECT_EQ(CountTokens("a,", ','), 2);
    EXPECT_EQ(CountTokens("x,\"a,b\",y", ',', Quotes::On), 3);
    EXPECT_EQ(CountTokens("x,\"a,b\",y", ',', Quotes::Off), 4);
}

TEST(TextTests, SplitTextAppendsEveryField) {
    struct Case {
        const char* text;
        char separator;
        Quotes quotes;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,,b", ',', Quotes::Off, {"a", "", "b"}},
        {"a,b,", ',', Quotes::Off, {"a", "b", ""}},
        {",", ',', Quotes::Off, {"", ""}},
        {"x,\"a,b\",y", ',', Quotes::On, {"x", "a,b", "y"}},
        {"\"\",\"", ',', Quotes::On, {"", ""}},
        {"a;b", ',', Quotes::Off, {"a;b"}}, // SplitText has no fallback either
    };
    for (const auto& c : cases) {
        // The element already there shows that the fields are appended and nothing is cleared.
        std::vector<std::string> array = {"kept"};
        const int size = SplitText(c.text, array, c.separator, c.quotes);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(array, expected) << c.text;
        // The result is the size of the whole array, not the number of fields added.
        EXPECT_EQ(size, static_cast<int>(expected.size()));
        EXPECT_EQ(CountTokens(c.text, c.separator, c.quotes), static_cast<int>(c.fields.size()))
            << c.text;
    }
    std::vector<std::string> array = {"kept"};
    // For an empty text the result is 0 although the array still holds one element, unlike the
    // size returned above.
    EXPECT_EQ(SplitText("", array, ','), 0);
    EXPECT_EQ(array.size(), 1U);
}

TEST(TextTests, SplitTextByString) {
    std::vector<std::string> array;
    // The separator at the end adds an empty fourth field, and the one between the quotes does not
    // split.
    EXPECT_EQ(SplitTextByString("a<>b<>\"c<>d\"<>", array, "<>", Quotes::On), 4);
    EXPECT_EQ(array, (std::vector<std::string>{"a", "b", "c<>d", ""}));
    array.clear();
    EXPECT_EQ(SplitTextByString("a<b", array, "<>"), 1);
    EXPECT_EQ(array, (std::vector<std::string>{"a<b"}));
    array.clear();
    // An empty separator can't occur anywhere, so the whole text is one field.
    EXPECT_EQ(SplitTextByString("a,b", array, ""), 1);
    EXPECT_EQ(array, (std::vector<std::string>{"a,b"}));
}

TEST(TextTests, JoinTextQuotesElementsHoldingTheSeparator) {
    const std::vector<std::string> elements = {"a", "b,c", "d,\"e\""};
    // An element holding the separator is put in double quotes; if it has double quotes itself, as
    // the third one does, single quotes are used.
    EXPECT_EQ(JoinText(elements, ",", Quotes::On), "a,\"b,c\",'d,\"e\"'");
    EXPECT_EQ(JoinText(elements, ",", Quotes::Off), "a,b,c,d,\"e\"");
    // A null separator joins the elements with nothing between them.
    EXPECT_EQ(JoinText(elements, nullptr), "ab,cd,\"e\"");
    EXPECT_EQ(JoinText({}, ","), "");
    // Joined and split again with the quote flag, plain elements round-trip.
    std::vector<std::string> back;
    // "b;c" survives only because both calls have quotes on; without them it would come back as
    // two elements.
    SplitText(JoinText({"a", "b;c", ""}, ";", Quotes::On), back, ';', Quotes::On);
    EXPECT_EQ(back, (std::vector<std::string>{"a", "b;c", ""}));
}

TEST(TextTests, SortTextArrayIsStableAndOrdinal) {
    std::vector<std::string> array = {"b", "B", "a", "b", "A", "ä"};
    SortTextArray(array);
    // The order is that of the bytes: "A" is 41 hex, "a" is 61 and "ä" begins with C3, so capitals
    // come first and umlauts last, whatever the locale.
    EXPECT_EQ(array, (std::vector<std::string>{"A", "B", "a", "b", "b", "ä"}));
    SortTextArray(array, SortOrder::Descending);
    EXPECT_EQ(array, (std::vector<std::string>{"ä", "b", "b", "a", "B", "A"}));
}

TEST(TextTests, AnsiConversions) {
    // The three UTF-8 bytes of the euro sign become the single byte 80 of Windows code page 1252.
    EXPECT_STREQ(WideToAnsiTemp(std::string("\xE2\x82\xAC 5")), "\x80 5"); // euro sign
    EXPECT_STREQ(WideToAnsiTemp(u"Gr\u00FC\u00DFe"), "Gr\xFC\xDF"
                                                     "e");
    // The Temp functions pass a null pointer on as null, while those returning a string make it an
    // empty text.
    EXPECT_EQ(WideToAnsiTemp(static_cast<const char16_t*>(nullptr)), nullptr);
    EXPECT_STREQ(AnsiToWideTemp("\x80 \xE4"), "\xE2\x82\xAC \xC3\xA4");
    EXPECT_EQ(AnsiToWideTemp(nullptr), nullptr);
    EXPECT_EQ(AnsiToText("\xFC"), "\xC3\xBC");
    EXPECT_EQ(AnsiToText(nullptr), "");
    EXPECT_EQ(MakeText(nullptr), "");
    EXPECT_EQ(MakeText("x"), "x");
}

// Each thread converts texts made of its own letter only, so a result overwritten by the other
// thread would show the wrong letter.
TEST(TextTests, AnsiHoldersArePerThread) {
    // Socket threads convert at the same time; each must see its own result.
    auto convert = [](char letter, bool& allGood) {
        const std::string text(64, letter);
        for (int i = 0; i < 2000; ++i) {
            const char* ansi = WideToAnsiTemp(text);
            // The input is the holder that the call before has filled, so the two directions need
            // separate storage; the comparison below reads both results.
            const char* wide = AnsiToWideTemp(ansi);
            if (text != ansi || text != wide) {
                allGood = false;
            }
        }
    };
    // Each thread has its own flag, which is read only after the join, so the flags need no lock.
    // std::ref is required because std::thread copies its arguments.
    bool goodA = true, goodB = true;
    std::thread a(convert, 'a', std::ref(goodA));
    std::thread b(convert, 'b', std::ref(goodB));
    a.join();
    b.join();
    EXPECT_TRUE(goodA);
    EXPECT_TRUE(goodB);
}

} // namespace
