// The scanner: token streams with their values, errors with their positions,
// code points from UTF-8 and UTF-16 alike, the token capacity.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "script/script_error.h"
#include "script/script_scanner.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::FixedClock;

// "NAME(value) NAME ..." for every token up to the end.
std::string Describe(yy_scan& scanner, CStringStorage& strings) {
    std::string out;
    for (int guard = 0; guard < 10000; ++guard) {
        const int token = scanner.Lex();
        if (token <= 0) {
            break;
        }
        if (!out.empty()) {
            out += ' ';
        }
        out += ScriptTokenName(token);
        const CScriptValue& value = scanner.TokenValue();
        switch (token) {
        case kTokenInteger:
        case kTokenInBit:
        case kTokenInAnalog:
        case kTokenOutBit:
        case kTokenOutAnalog:
            out += "(" + std::to_string(value.integer) + ")";
            break;
        case kTokenReal:
            out += "(" + DoubleToText(value.real) + ")";
            break;
        case kTokenText:
        case kTokenIdentifier:
            out += "(" + CScriptValue::GetText(strings, value.text) + ")";
            break;
        default:
            break;
        }
    }
    return out;
}

struct ScanCase {
    const char* text;
    const char* tokens;
    const char* error = ""; // the first error, "" for none
    int position = -1;
};

void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << c.text;
}

class ScannerTableTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTableTest, GivesTheTokensAndTheFirstError) {
    const ScanCase& c = GetParam();
    CStringStorage strings;
    FixedClock clock(2024, 5, 6, 7, 8, 9);
    yy_scan scanner(1000);
    scanner.SetInput(nullptr, &strings, std::string_view(c.text), false);
    scanner.SetClock(&clock);
    EXPECT_EQ(Describe(scanner, strings), c.tokens) << c.text;
    EXPECT_EQ(scanner.ErrorText(), c.error) << c.text;
    EXPECT_EQ(scanner.HasError(), *c.error != '\0');
    if (c.position >= 0) {
        EXPECT_EQ(scanner.ErrorPosition(), c.position) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScannerTableTest,
    ::testing::Values(
        ScanCase{"a<>b", "IDENTIFIER(a) NE IDENTIFIER(b)"},
        ScanCase{"a< >b", "IDENTIFIER(a) '<' '>' IDENTIFIER(b)"},
        ScanCase{"x:=y>=1<=2**3&4", "IDENTIFIER(x) ASSIGN IDENTIFIER(y) GE INTEGER(1) LE "
                                    "INTEGER(2) POWER INTEGER(3) AND INTEGER(4)"},
        ScanCase{"()*+,-/;<=>[]", "'(' ')' '*' '+' ',' '-' '/' ';' LE '>' '[' ']'"},
        ScanCase{"010 16#ff 16#FF 8#17 2#102", "INTEGER(10) INTEGER(255) INTEGER(255) "
                                               "INTEGER(15) INTEGER(2) INTEGER(2)"},
        ScanCase{"99999999999", "INTEGER(2147483647)"},
        ScanCase{"1. .5 1.5e3 2.E-1 1e5", "REAL(1) REAL(0.5) REAL(1500) REAL(0.2) INTEGER(1) "
                                          "IDENTIFIER(e5)"},
        ScanCase{"1.5e+x", "REAL(1.5) IDENTIFIER(e) '+' IDENTIFIER(x)"},
        ScanCase{"a . b", "IDENTIFIER(a) IDENTIFIER(b)", "Ungültiges Zeichen '.'=2EH", 4},
        ScanCase{"16#g", "INTEGER(16) IDENTIFIER(g)", "Ungültiges Zeichen '#'=23H"},
        ScanCase{"DT#2024-1-2-3:4:5", "TEXT(DT#2024-1-2-3:4:5)"},
        ScanCase{"DT#2024-01-02", "TEXT(DT#2024) '-' INTEGER(1) '-' INTEGER(2)"},
        ScanCase{"DT#NOW", "TEXT(DT#2024-05-06-07:08:09)"},
        ScanCase{"DT#NOWX DT", "TEXT(DT#2024-05-06-07:08:09) IDENTIFIER(X) IDENTIFIER(DT)"},
        ScanCase{"dt#now", "IDENTIFIER(dt) IDENTIFIER(now)", "Ungültiges Zeichen '#'=23H", 4},
        ScanCase{"$ERROR $_x", "IDENTIFIER($ERROR) IDENTIFIER($_x)"},
        ScanCase{"$1", "INTEGER(1)", "Ungültiges Zeichen '$'=24H", 2},
        ScanCase{"'A$'B'", "TEXT(A'B)"}, ScanCase{"'a$Lb'", "TEXT(a\nb)"},
        ScanCase{"'$x41z' '$101' '$x' '$$$\"$?$t$R$P$f$a$b$v'",
                 "TEXT(Az) TEXT(A) TEXT(x) TEXT($\"?\t\r\f\f\a\b\v)"},
        ScanCase{"'$1018' '$10111'", "TEXT(A8) TEXT(\u02091)"}, // four octal digits at most
        ScanCase{"'ab$\ncd' '' 'a''b'", "TEXT(abcd) TEXT() TEXT(a) TEXT(b)"},
        ScanCase{"'a$00b' x", "TEXT(a) IDENTIFIER(x)"}, // a character 0 ends the text
        ScanCase{"'abc\nx", "TEXT(abc) IDENTIFIER(x)", "Der Ausdruck endet innerhalb eines Strings",
                 5},
        ScanCase{"'abc", "TEXT(abc)", "Der Ausdruck endet innerhalb eines Strings", 4},
        ScanCase{"%IX3 %I3 %QA7 %Q12 %IA1", "IN_BIT(3) IN_BIT(3) OUT_ANALOG(7) OUT_BIT(12) "
                                            "IN_ANALOG(1)"},
        ScanCase{"%Ix", "IDENTIFIER(Ix)", "Ungültiges Zeichen '%'=25H"},
        ScanCase{"a # b ! c", "IDENTIFIER(a) IDENTIFIER(b) IDENTIFIER(c)",
                 "Ungültiges Zeichen '#'=23H", 4},
        ScanCase{"  (* x **) \r\n\t(* a (* b *) c", "IDENTIFIER(c)"},
        ScanCase{"(* open", "", "Der Ausdruck endet innerhalb eines Kommentars", 7},
        ScanCase{" (* only *) \n ", ""},
        ScanCase{"If true Mid TRUE FALSE FT_AllLines MIB2",
                 "IDENTIFIER(If) IDENTIFIER(true) IDENTIFIER(Mid) INTEGER(1) INTEGER(0) "
                 "INTEGER(2) TEXT(.iso.org.dod.internet.mgmt.mib-2.)"},
        ScanCase{"IF x THEN ELSIF ELSE END_IF CLRVAR MOD NOT AND OR XOR",
                 "IF IDENTIFIER(x) THEN ELSIF ELSE END_IF CLRVAR MOD NOT AND OR XOR"},
        ScanCase{"Ä_ß1 µ \xC3\x97", "IDENTIFIER(Ä_ß1) IDENTIFIER(µ)", "Ungültiges Zeichen '×'=D7H"},
        // Above U+00FF outside a literal: skipped without an error; inside one: kept.
        ScanCase{"a \xE2\x82\xAC b '\xE2\x82\xAC'", "IDENTIFIER(a) IDENTIFIER(b) TEXT(€)"},
        ScanCase{"a\xFF b", "IDENTIFIER(a) IDENTIFIER(b)", "Ungültiges Zeichen '\xEF\xBF\xBD'=FFH",
                 3},
        ScanCase{"x := 1", "IDENTIFIER(x) ASSIGN INTEGER(1)"}));

TEST(ScannerTest, KeywordTableHoldsTheFiftySixRecordsInOrder) {
    const auto& keywords = ScriptKeywords();
    ASSERT_EQ(keywords.size(), 56u);
    EXPECT_STREQ(keywords.front().keyword, "CLRVAR");
    EXPECT_STREQ(keywords[44].keyword, "MIB2");
    EXPECT_STREQ(keywords.back().keyword, "FALSE");
    CStringStorage strings;
    for (const ScriptKeyword& keyword : keywords) {
        yy_scan scanner(100);
        scanner.SetInput(nullptr, &strings, std::string_view(keyword.keyword), false);
        const int token = scanner.Lex();
        if (keyword.token != 0) {
            EXPECT_EQ(token, keyword.token) << keyword.keyword;
        } else {
            EXPECT_EQ(token, keyword.text != nullptr ? kTokenText : kTokenInteger)
                << keyword.keyword;
        }
        EXPECT_EQ(scanner.Lex(), kTokenEnd);
    }
}

TEST(ScannerTest, Utf16AndUtf8TextsScanAlikeAndCountCodePoints) {
    const std::u16string wide = u"'\u00e4\U0001F600' # x";
    const std::string narrow = "'\xC3\xA4\xF0\x9F\x98\x80' # x";
    CStringStorage strings;
    yy_scan fromWide(100);
    fromWide.SetInput(nullptr, &strings, std::u16string_view(wide), false);
    yy_scan fromNarrow(100);
    fromNarrow.SetInput(nullptr, &strings, std::string_view(narrow), false);
    EXPECT_EQ(Describe(fromWide, strings), Describe(fromNarrow, strings));
    EXPECT_EQ(fromWide.ErrorPosition(), 7); // "'", two characters, "'", " ", "#", look-ahead
    EXPECT_EQ(fromNarrow.ErrorPosition(), 7);
}

TEST(ScannerTest, OnlyTheFirstErrorIsKeptAndScanningGoesOn) {
    CStringStorage strings;
    yy_scan scanner(100);
    scanner.SetInput(nullptr, &strings, std::string_view("# ! 5"), false);
    EXPECT_EQ(Describe(scanner, strings), "INTEGER(5)");
    EXPECT_EQ(scanner.ErrorText(), "Ungültiges Zeichen '#'=23H");
    EXPECT_EQ(scanner.ErrorPosition(), 2);
    // SetInput starts over.
    scanner.SetInput(nullptr, &strings, std::string_view("7"), false);
    EXPECT_FALSE(scanner.HasError());
    EXPECT_EQ(scanner.ErrorPosition(), -1);
}

TEST(ScannerTest, ATokenLongerThanTheCapacityIsFatal) {
    CStringStorage strings;
    const std::string name(101, 'a');
    for (const std::string& text : {name + " x", "'" + name + "'"}) {
        yy_scan scanner(100);
        scanner.SetInput(nullptr, &strings, std::string_view(text), false);
        EXPECT_EQ(scanner.Lex(), kTokenFatal) << text;
        EXPECT_EQ(scanner.ErrorText(), "Token buffer overflow");
        EXPECT_TRUE(scanner.IsFatal());
        EXPECT_EQ(scanner.Lex(), kTokenFatal);
    }
    yy_scan fits(100);
    fits.SetInput(nullptr, &strings, std::string_view(std::string(99, 'b') + " 'c'"), false);
    EXPECT_EQ(Describe(fits, strings), "IDENTIFIER(" + std::string(99, 'b') + ") TEXT(c)");
}

TEST(ScannerTest, TheMessageBoxShowsTheFirstErrorOnlyWhenAskedAndInstalled) {
    struct Box : IScriptMessageBox {
        void ShowError(const std::string& text) noexcept override { shown.push_back(text); }
        std::vector<std::string> shown;
    } box;
    CStringStorage strings;
    yy_scan scanner(100);
    scanner.SetInput(nullptr, &strings, std::string_view("# #"), true);
    EXPECT_EQ(Describe(scanner, strings), ""); // nothing installed: nothing shown
    InstallScriptMessageBox(&box);
    scanner.SetInput(nullptr, &strings, std::string_view("# #"), false);
    (void)Describe(scanner, strings);
    EXPECT_TRUE(box.shown.empty());
    scanner.SetInput(nullptr, &strings, std::string_view("# #"), true);
    (void)Describe(scanner, strings);
    InstallScriptMessageBox(nullptr);
    EXPECT_EQ(box.shown, std::vector<std::string>{"Ungültiges Zeichen '#'=23H"});
}

TEST(ScannerTest, TokenValuesBelongToTheirScanner) {
    CStringStorage strings;
    yy_scan first(100);
    yy_scan second(100);
    first.SetInput(nullptr, &strings, std::string_view("11"), false);
    second.SetInput(nullptr, &strings, std::string_view("22"), false);
    ASSERT_EQ(first.Lex(), kTokenInteger);
    ASSERT_EQ(second.Lex(), kTokenInteger);
    EXPECT_EQ(first.TokenValue().integer, 11);
    EXPECT_EQ(second.TokenValue().integer, 22);
}

} // namespace
