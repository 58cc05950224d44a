// The page model: the layout rules as a table of specifications and texts,
// the line overlay, the template fields, and the flowing "$" fields run by
// the real script engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/scoped_lock.h"
#include "script/value_storage.h"
#include "server/providers/display/large_display.h"

namespace {

using Line = CLargeDisplayLine;

// Builds pages with CLargeDisplay and compares their lines, first from a table of layout cases and
// then through direct calls of SetLine, ParseTemplate and BuildFieldExpression. A Line holds the
// address, the line number, the attribute set by a template's "\a" (-1 when there is none), the
// attribute from the list, and the text. Templates are laid over lines that LayoutText made
// before, so the order of these two calls matters. The fields they leave in the text are script
// expressions, and one test expands them with the engine to show the final characters.
struct LayoutCase {
    const char* name;
    const char* specification;
    const char* attributes;
    const char* text;
    std::vector<Line> lines;
    std::int32_t lineWidth;
};

class LargeDisplayLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LargeDisplayLayoutTest, LaysOutTheText) {
    const LayoutCase& c = GetParam();
    // The 160 given here is the width expected wherever a specification has no "@" part, as in
    // "5#3".
    CLargeDisplay page(1, 160);
    page.LayoutText(c.specification, c.attributes, c.text);
    EXPECT_EQ(page.GetLines(), c.lines);
    EXPECT_EQ(page.GetLineWidth(), c.lineWidth);
}

// The expected result of a layout without text or attributes: the list attribute is 0, while the
// template's attribute stays unset at -1.
std::vector<Line> EmptyLines(int count, std::int32_t address) {
    std::vector<Line> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back({address, i, -1, 0, ""});
    }
    return lines;
}

// The backslash and "n" of a text, written as two characters.
#define BR "\\n"

// At width 10 "alpha beta gamma" breaks at the blank after "beta" and drops it, but the blank in
// "gamma delta" comes too early, so the word is cut into "delt" and "a". In a "!" specification a
// break leaves the whole area: "CD" skips the second line of address 1 and starts at address 2.
// Attributes there go by their count: two for two areas are given per area, three for three lines
// per line, and "3," counts as two. Numbers may be hexadecimal or octal, so "010" is 8. "1#40" is
// cut to 24 lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, LargeDisplayLayoutTest,
    ::testing::Values(
        LayoutCase{"single", "1", "", "0123456789", {{1, 0, -1, 0, "0123456789"}}, 160},
        LayoutCase{"wrap_at_blank",
                   "1#3@10",
                   "",
                   "alpha beta gamma",
                   {{1, 0, -1, 0, "alpha beta"}, {1, 1, -1, 0, "gamma"}, {1, 2, -1, 0, ""}},
                   10},
        LayoutCase{"blank_in_first_half",
                   "1#2@10",
                   "",
                   "gamma delta",
                   {{1, 0, -1, 0, "gamma delt"}, {1, 1, -1, 0, "a"}},
                   10},
        LayoutCase{"long_word",
                   "0#3@5",
                   "",
                   "abcdefghijkl",
                   {{0, 0, -1, 0, "abcde"}, {0, 1, -1, 0, "fghij"}, {0, 2, -1, 0, "kl"}},
                   5},
        LayoutCase{"break_within_width",
                   "2#2@10",
                   "7,8",
                   "AB" BR "CD",
                   {{2, 0, -1, 7, "AB"}, {2, 1, -1, 8, "CD"}},
                   10},
        LayoutCase{"break_beyond_width",
                   "2#2@4",
                   "",
                   "ABCDEF" BR "G",
                   {{2, 0, -1, 0, "ABCD"}, {2, 1, -1, 0, "EF"}},
                   4},
        LayoutCase{"break_at_width",
                   "2#2@4",
                   "",
                   "ABCD" BR "EF",
                   {{2, 0, -1, 0, "ABCD"}, {2, 1, -1, 0, "EF"}},
                   4},
        LayoutCase{"windows_break_ends_area",
                   "!1#1@20/1#2@20!2#1@16",
                   "",
                   "AB" BR "CD",
                   {{1, 0, -1, 0, "AB"}, {1, 1, -1, 0, ""}, {2, 0, -1, 0, "CD"}},
                   20},
        LayoutCase{"windows_attributes_per_group",
                   "!1#1@20/1#2@20!2#1@16",
                   "4,5",
                   "AB" BR "CD",
                   {{1, 0, -1, 4, "AB"}, {1, 1, -1, 4, ""}, {2, 0, -1, 5, "CD"}},
                   20},
        LayoutCase{"windows_attributes_per_line",
                   "!1#1@20/1#2@20!2#1@16",
                   "4,5,6",
                   "AB" BR "CD",
                   {{1, 0, -1, 4, "AB"}, {1, 1, -1, 5, ""}, {2, 0, -1, 6, "CD"}},
                   20},
        LayoutCase{"windows_wrap_into_next_area",
                   "!1#1@5/1#2@5!2#1@5",
                   "",
                   "abcde fghij klm",
                   {{1, 0, -1, 0, "abcde"}, {1, 1, -1, 0, "fghij"}, {2, 0, -1, 0, "klm"}},
                   5},
        LayoutCase{"windows_unmatched_segment",
                   "!x/3#1@4",
                   "",
                   "abcdef",
                   {{-1, -1, -1, 0, "abcdef"}, {3, 0, -1, 0, ""}},
                   160},
        LayoutCase{"line_count_cut", "1#40", "", "", EmptyLines(24, 1), 160},
        LayoutCase{"empty_text", "5#3", "", "", EmptyLines(3, 5), 160},
        LayoutCase{"zero_lines", "1#0", "", "text", {}, 160},
        LayoutCase{"hexadecimal_numbers",
                   "0x10#2@0x5",
                   "0x10,010",
                   "ab cd",
                   {{16, 0, -1, 16, "ab cd"}, {16, 1, -1, 8, ""}},
                   5},
        LayoutCase{"short_attribute_list",
                   "1#3@4",
                   "1,2",
                   "aaaa bbbb cccc",
                   {{1, 0, -1, 1, "aaaa"}, {1, 1, -1, 2, "bbbb"}, {1, 2, -1, 0, "cccc"}},
                   4},
        LayoutCase{"trailing_comma_counts",
                   "!1#1@4!2#1@4",
                   "3,",
                   "aaaa bbbb",
                   {{1, 0, -1, 3, "aaaa"}, {2, 0, -1, 0, "bbbb"}},
                   4},
        LayoutCase{
            "characters_not_bytes",
            "1#2@5",
            "",
            "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE2\x82\xAC!",
            {{1, 0, -1, 0, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE2\x82\xAC"}, {1, 1, -1, 0, "!"}},
            5},
        LayoutCase{"text_left_over_is_dropped", "1#1@3", "", "abc def", {{1, 0, -1, 0, "abc"}}, 3}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(LargeDisplayTest, SetLineKeepsNumbersAndAppendsAtTheEnd) {
    CLargeDisplay page;
    page.AddLine(3, 0, 7, "old");
    // A -1 keeps what the line has, so address 3, number 0 and attribute 7 stay; the text is
    // replaced even by an empty one.
    page.SetLine(0, Line{-1, -1, 2, -1, ""});
    EXPECT_EQ(page.GetAt(0), (Line{3, 0, 2, 7, ""}));
    page.AddLine(-1, -1, -1, "x");
    // Here the stored number is -1 as well, so the line is numbered by its index, 1.
    page.SetLine(1, Line{-1, -1, -1, -1, "y"});
    EXPECT_EQ(page.GetAt(1), (Line{-1, 1, -1, -1, "y"}));
    // Past the end: appended at the end, numbered by the index asked for.
    page.SetLine(7, Line{-1, -1, -1, -1, "z"});
    ASSERT_EQ(page.GetSize(), 3U);
    EXPECT_EQ(page.GetAt(2), (Line{-1, 7, -1, -1, "z"}));
}

TEST(LargeDisplayTest, TemplateOverlaysTheLayout) {
    CLargeDisplay page(1, 160);
    // Width 10 gives two lines, "first part" and "second". The list has one entry, so the second
    // line has attribute 0.
    page.LayoutText("4#2@10", "9", "first part second");
    // The first two template lines replace the texts but keep address 4 and the list attributes;
    // the third finds no line and is appended with address and attributes at -1. "\a012" is taken
    // out of the text into its own field, while "\c001" stays in it for the later rendering.
    page.ParseTemplate("\\a012Head \\v(N)##.#\\nTail\\c001\\nthird", "");
    ASSERT_EQ(page.GetSize(), 3U);
    EXPECT_EQ(page.GetAt(0), (Line{4, 0, 12, 9, "Head {{FORMAT(N,'##.#')}}"}));
    EXPECT_EQ(page.GetAt(1), (Line{4, 1, -1, 0, "Tail\\c001"}));
    EXPECT_EQ(page.GetAt(2), (Line{-1, 2, -1, -1, "third"}));
    EXPECT_EQ(page.GetTemplateLineCount(), 3U);
}

struct FieldCase {
    const char* name;
    const char* format;
    const char* expression;
};

TEST(LargeDisplayTest, FieldExpressions) {
    // A plain name such as MSG stands bare in the expression; "1A" or "A.B" is wrapped in
    // VAR('...'). Names with a quote, double braces or a backslash give no expression, as they
    // would not stay inside that quoted name or the braces around it. "@@@" pads on the left up to
    // 3 characters, so a value of 2 gets 3 - 2 = 1 blank, and a longer one is not cut.
    const FieldCase cases[] = {
        {"$MESSAGE", "##.#", "{{FORMAT($MESSAGE,'##.#')}}"},
        {"1A", "#", "{{FORMAT(VAR('1A'),'#')}}"},
        {"A.B", "", "{{FORMAT(VAR('A.B'),'')}}"},
        {"A(B", "", "{{FORMAT(VAR('A(B'),'')}}"},
        {"MSG", "@@@", "{{CONCAT(MSG, SEL(LEN(MSG) >= 3, '', LEFT('   ', 3 - LEN(MSG))))}}"},
        {"A'B", "$$", ""},
        {"A{{B", "$$", ""},
        {"A}}B", "#", ""},
        {"A\\B", "#", ""},
    };
    for (const FieldCase& c : cases) {
        // A new page for each case, because a page remembers how far a "$" field has read.
        CLargeDisplay page;
        EXPECT_EQ(page.BuildFieldExpression(c.name, c.format), c.expression) << c.name;
    }
}

TEST(LargeDisplayTest, FlowingFieldsContinueAndStop) {
    CLargeDisplay page;
    // Each "$" field goes on where the last one stopped, counting from 1: two characters here, so
    // the next starts at 3, and after three more the "@@" field starts at 6 and takes the rest.
    EXPECT_EQ(page.BuildFieldExpression("MSG", "$$"), "{{LEFT(CONCAT(MSG,'  '),2)}}");
    EXPECT_EQ(page.BuildFieldExpression("MSG", "$$$"), "{{LEFT(CONCAT(MID(MSG,3),'   '),3)}}");
    EXPECT_EQ(page.BuildFieldExpression("MSG", "@@"),
              "{{CONCAT(MID(MSG,6), SEL(LEN(MID(MSG,6)) >= 2, '', LEFT('  ', 2 - "
              "LEN(MID(MSG,6)))))}}");
    // The "@" field ended the flow; another variable starts at 0 too.
    EXPECT_EQ(page.BuildFieldExpression("MSG", "$"), "{{LEFT(CONCAT(MSG,' '),1)}}");
    EXPECT_EQ(page.BuildFieldExpression("B", "$"), "{{LEFT(CONCAT(B,' '),1)}}");
    // Only the variable read last keeps its position: B came between, so MSG starts over although
    // a "$" field has read from it before.
    EXPECT_EQ(page.BuildFieldExpression("MSG", "$"), "{{LEFT(CONCAT(MSG,' '),1)}}");
}

TEST(LargeDisplayTest, FlowingTextThroughTheScriptEngine) {
    CLargeDisplay page(1, 160);
    // An empty text still makes two lines, which the template then fills.
    page.LayoutText("1#2", "", "");
    // The first line holds characters 1 to 5 of the message, the second 6 to 10, then a plain "|"
    // and everything from 11 on.
    page.ParseTemplate("Alarm\\v(MSG)$$$$$\\n\\v(MSG)$$$$$|\\v(MSG)@@@", "");
    ASSERT_EQ(page.GetSize(), 2U);
    EXPECT_EQ(page.GetAt(0).m_text, "Alarm{{LEFT(CONCAT(MSG,'     '),5)}}");
    // The 39 characters end with the "|"; the "@@@" expression after it is checked only by its
    // result below.
    EXPECT_EQ(page.GetAt(1).m_text.substr(0, 39), "{{LEFT(CONCAT(MID(MSG,6),'     '),5)}}|");

    CDataValueStorage store;
    // Held over the whole loop, across each SetVariable and the two expansions that read the
    // value.
    const ScopedLock lock(store.GetEvaluationLock());
    const std::pair<const char*, std::pair<const char*, const char*>> messages[] = {
        {"Boiler hot", {"AlarmBoile", "r hot|   "}},
        {"Fire", {"AlarmFire ", "     |   "}},
        {"Pressure low now", {"AlarmPress", "ure l|ow now"}},
    };
    // "Pressure low now" splits into "Press", "ure l" and "ow now"; the last part has 6
    // characters, more than the 3 asked for, and stays whole. "Boiler hot" is used up after 10
    // characters, so "@@@" gives three blanks.
    for (const auto& [message, expected] : messages) {
        store.SetVariable("MSG", message);
        // Copies, because ExpandText writes its result into the string and the page's expressions
        // are needed again for the next message.
        std::string first = page.GetAt(0).m_text;
        std::string second = page.GetAt(1).m_text;
        store.ExpandText(first, false, 1, ScriptMode::SideEffectFree);
        store.ExpandText(second, false, 1, ScriptMode::SideEffectFree);
        EXPECT_EQ(first, expected.first) << message;
        EXPECT_EQ(second, expected.second) << message;
    }
}

TEST(LargeDisplayTest, TemplateEscapesAtTheEdges) {
    // "\v" without a name makes no field; an escape at the very end keeps
    // what there is of it; a lone backslash at the end is dropped.
    CLargeDisplay page;
    // The "b" after "\v" is not taken as a name and stays in the text, giving "ab".
    page.ParseTemplate("a\\vb\\nc\\x", "");
    ASSERT_EQ(page.GetSize(), 2U);
    EXPECT_EQ(page.GetAt(0).m_text, "ab");
    EXPECT_EQ(page.GetAt(1).m_text, "c\\x");
    CLargeDisplay lone;
    lone.ParseTemplate("d\\", "");
    EXPECT_EQ(lone.GetAt(0).m_text, "d");
    // A refused name leaves no expression in the line.
    CLargeDisplay refused;
    // The format goes with the refused name: "$$" is not left behind as text, so only "x" and "y"
    // remain.
    refused.ParseTemplate("x\\v(a'b)$$y", "");
    EXPECT_EQ(refused.GetAt(0).m_text, "xy");
}

} // namespace
