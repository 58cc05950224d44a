// Text templates: finding "{{ }}" expressions, expanding them in one or more
// passes, the modes of template and inserted values, HTML texts and files.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;
using script_test::SimulatedPlant;

// The offset counts from the start position, not from the beginning of the text: in
// "ab{{1}}cd{{22}}" the braces open at 9, so a search from 4 reports 5. The length is that of the
// inner text, without the four brace characters.
TEST(FindNextExpression, FindsTheMatchingCloseOfNestedPairs) {
    struct Case {
        const char* text;
        std::size_t start;
        const char* inner; // "" for none
        std::size_t offset;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a{{b{{c}}d}}e", 0, "b{{c}}d", 1},
             {"ab{{1}}cd{{22}}", 4, "22", 5},
             {"no braces", 0, "", 0},
             {"}} alone", 0, "", 0},
             {"a{{b {{1}}", 0, "", 0}, // unclosed before a complete one
             {"{{}}{{1}}", 0, "", 0},  // empty
             {"{{1}}", 9, "", 0},      // start beyond the text
         }) {
        // No row expects 99, so an output the search forgot to write fails the comparison.
        std::size_t offset = 99;
        std::size_t length = 99;
        const std::string inner =
            CDataValueStorage::FindNextExpression(c.text, c.start, offset, length);
        EXPECT_EQ(inner, c.inner) << c.text;
        // Without an expression only the empty result is fixed; offset and length mean nothing
        // then.
        if (!inner.empty()) {
            EXPECT_EQ(offset, c.offset) << c.text;
            EXPECT_EQ(length, inner.size()) << c.text;
        }
    }
}

// An empty pair ends the pass just like an unclosed one: "{{1}}{{}}{{2}}" becomes "1{{}}{{2}}",
// and the 2 is never evaluated. A script that fails does not end it; it is replaced by nothing, so
// "a{{1 +}}b" becomes "ab".
TEST(ExpandText, ReplacesEachExpressionUntilAPassEnds) {
    struct Case {
        const char* text;
        const char* expanded;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"no braces }} here", "no braces }} here"},
             {"a{{1+2}}b{{'x'}}c", "a3bxc"},
             // The outer pair takes the second close: one script, whose
             // value is inserted and not scanned again in the same pass.
             {"<{{'{{v}}' }}>", "<{{v}}>"},
             {"a{{b {{1}}", "a{{b {{1}}"},
             {"{{}}{{1}}", "{{}}{{1}}"},
             {"{{1}}{{}}{{2}}", "1{{}}{{2}}"},
             {"a{{1 +}}b", "ab"},
             {"{{2}} }} {{3}}", "2 }} 3"},
         }) {
        ScriptStore store;
        // A record left from earlier must not keep the expressions from being expanded.
        store.SetError("old");
        std::string text = c.text;
        store.ExpandText(text, false, 1, ScriptMode::Full);
        EXPECT_EQ(text, c.expanded) << c.text;
    }
}

TEST(ExpandText, ErrorTellsAboutTheLastExpressionOnly) {
    ScriptStore store;
    store.SetError("old");
    // Even a text without expressions clears the old record.
    std::string text = "plain";
    store.ExpandText(text, false, 1, ScriptMode::Full);
    EXPECT_EQ(store.GetLastErrorText(), "");

    text = "{{1 +}}";
    store.ExpandText(text, false, 1, ScriptMode::Full);
    EXPECT_NE(store.GetLastErrorText(), "");

    // The error of the first expression is gone once the second succeeds, so an empty record does
    // not prove that every expression worked.
    text = "{{1 +}}{{2}}";
    store.ExpandText(text, false, 1, ScriptMode::Full);
    EXPECT_EQ(text, "2");
    EXPECT_EQ(store.GetLastErrorText(), "");
}

TEST(ExpandText, ASecondPassExpandsWhatTheFirstInserted) {
    ScriptStore store;
    std::string date;
    // The expected date comes from the same store, so the test depends on neither the clock nor
    // the locale's date format.
    ASSERT_TRUE(store.GetSystemVariable("$DATE", date));
    store.SetVariable("v", "{{$DATE}}");
    std::string once = "d={{v}}";
    store.ExpandText(once, false, 1, ScriptMode::Full);
    // One pass leaves the inserted braces standing; the value is not scanned again until the next
    // pass.
    EXPECT_EQ(once, "d={{$DATE}}");
    std::string twice = "d={{v}}";
    store.ExpandText(twice, false, 2, ScriptMode::Full);
    EXPECT_EQ(twice, "d=" + date);
}

// The template runs in its own mode; anything an expansion inserted, and
// any text from outside, can read but never act.
TEST(ExpandText, InsertedValuesAndOutsideTextsNeverAct) {
    ScriptStore store;
    SimulatedPlant plant(store);
    store.SetVariable("assign", "{{x := 1; 'ran'}}");
    store.SetVariable("output", "{{%Q1 := 1}}");
    store.SetVariable("half", "{{x := 2; 'ran'"); // closed by the template
    // The first pass inserts the three values and runs y in the template's own mode. The second
    // finds three expressions, the last opened by the value of "half" and closed by the template's
    // spare braces. It still counts as inserted, so all three are refused and leave nothing:
    // "|||3".
    std::string text = "{{assign}}|{{output}}|{{half}} }}|{{y := 3; y}}";
    store.ExpandText(text, false, 2, ScriptMode::Full);
    EXPECT_EQ(text, "|||3");
    EXPECT_EQ(store.Variable("x"), "<unset>");
    EXPECT_EQ(store.Variable("y"), "3");
    EXPECT_EQ(plant.simulator.Output(0), 0);
    // The count also shows a write that would leave the output at its old value.
    EXPECT_EQ(plant.simulator.Record().outputWrites, 0);

    std::string outside = "{{z := 1}}{{%Q1 := 1}}{{1 + 1}}";
    store.ExpandOutsideText(outside, false, 2);
    // Calculating is allowed in an outside text; the two assignments are refused and vanish.
    EXPECT_EQ(outside, "2");
    EXPECT_EQ(store.Variable("z"), "<unset>");
    EXPECT_EQ(plant.simulator.Record().outputWrites, 0);
}

// The expression is decoded before it runs, so "1 &lt; 2" compares two numbers. In the value a tab
// makes a table row with one cell for each part, "<" is encoded, and a line break gets "<br>" in
// front of it.
TEST(ExpandText, HtmlDecodesTheExpressionAndEncodesTheValue) {
    ScriptStore store;
    store.SetVariable("row", "a\tb");
    store.SetVariable("lines", "x<y\r\nz");
    struct Case {
        const char* text;
        const char* expanded;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"{{1 &lt; 2}}", "1"},
             {"<table>{{row}}</table>", "<table><tr><td>a</td><td>b</td></tr></table>"},
             {"{{lines}}", "x&lt;y<br>\r\nz"},
         }) {
        std::string text = c.text;
        store.ExpandText(text, true, 1, ScriptMode::Full);
        EXPECT_EQ(text, c.expanded) << c.text;
    }
}

class ExpandFileTest : public ::testing::Test {
protected:
    ExpandFileTest() {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // literal.
        char folder[] = "/tmp/text_template_XXXXXX";
        m_folder = ::mkdtemp(folder);
    }
    ~ExpandFileTest() override { std::filesystem::remove_all(m_folder); }
    [[nodiscard]] std::string Path(const char* name) const { return m_folder + "/" + name; }
    static void Write(const std::string& path, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before ExpandFile opens it.
        std::ofstream(path, std::ios::binary) << content;
    }
    // A missing file reads as an empty text, like an empty one.
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }
    [[nodiscard]] std::size_t Entries() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            ++count;
        }
        return count;
    }

    ScriptStore store;
    std::string m_folder;
};

TEST_F(ExpandFileTest, ReplacesTheOutputWholeWithTheExpandedPage) {
    // The script's text is decoded to 'a&b', and its value is encoded again as "a&amp;b".
    Write(Path("in.html"), "<p>\xc3\xbc {{1+1}} {{'a&amp;b'}}</p>\xff");
    // The old content is far longer than the page, so a file overwritten without being cut would
    // show its tail.
    Write(Path("out.html"), std::string(4096, 'o'));
    ::chmod(Path("out.html").c_str(), 0640);
    ASSERT_TRUE(store.ExpandFile(Path("in.html"), Path("out.html")));
    // No old bytes behind the page; a byte that is not UTF-8 becomes U+FFFD.
    EXPECT_EQ(Read(Path("out.html")), "<p>\xc3\xbc 2 a&amp;b</p>\xef\xbf\xbd");
    struct stat info {};
    ASSERT_EQ(::stat(Path("out.html").c_str(), &info), 0);
    // The mask drops the file type; the permissions of the old output must survive its
    // replacement.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), 2u); // no temporary file left
}

TEST_F(ExpandFileTest, FailsWithoutTouchingTheOutput) {
    Write(Path("out.html"), "old");
    EXPECT_FALSE(store.ExpandFile(Path("missing.html"), Path("out.html")));
    EXPECT_EQ(Read(Path("out.html")), "old");

    Write(Path("in.html"), "{{1}}");
    EXPECT_FALSE(store.ExpandFile(Path("in.html"), Path("no/such/folder/out.html")));
    // Only out.html and in.html remain, so neither failure left a partial file behind.
    EXPECT_EQ(Entries(), 2u);
}

} // namespace
