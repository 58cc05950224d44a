/*
 * Checks how a priority number becomes a symbol and a name, and how combo boxes are filled with
 * priorities and searched by text. Names come from the code texts of a RecordingEngine, which a
 * test creates and fills before its first look-up. The tests of symbols and of list selection need
 * no engine.
 */
#include "server/model/priority.h"

#include <gtest/gtest.h>

#include "server/model/tests/support/recording_engine.h"

namespace {

TEST(Priority, Symbols) {
    const struct {
        int value;
        const char* symbol;
    } cases[] = {{0, "*"}, {1, "!!!"}, {2, "+++"}, {3, "++"}, {4, "+"},  {5, "o"},
                 {6, "-"}, {7, "--"},  {8, "---"}, {9, "9"},  {-1, "-1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CPriority(c.value).GetSymbol(), c.symbol) << c.value;
    }
}

TEST(Priority, NamesFromTheCatalogueElseTheNumber) {
    RecordingEngine engine;
    engine.codeTexts[{2, 1}] = "Highest";
    EXPECT_EQ(CPriority(1).GetName(), "Highest");
    EXPECT_EQ(CPriority(3).GetName(), "3");
}

TEST(Priority, FillPriorityListModes) {
    RecordingEngine engine;
    engine.codeTexts[{2, -1}] = "All";
    engine.codeTexts[{2, -2}] = "Default";
    engine.codeTexts[{2, 1}] = "1 Highest";
    // Priorities 1 to 8 give the 8 entries of mode 0. In these cases 0x100 puts "All" in front, 1
    // adds an entry "0" and 2 adds "Default", so 0x101 makes 1 + 1 + 8 = 10. Priority 2 has no
    // text here and its entry stays empty, whereas GetName falls back to the number.
    const struct {
        int mode;
        std::vector<std::string> first;
        int count;
    } cases[] = {
        {0x101, {"All", "0", "1 Highest"}, 10},
        {0x102, {"All", "Default", "1 Highest"}, 10},
        {1, {"0", "1 Highest"}, 9},
        {0, {"1 Highest", ""}, 8},
        {0x100, {"All", "1 Highest"}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        StringComboBox box;
        FillPriorityList(box, c.mode);
        ASSERT_EQ(box.GetCount(), c.count);
        for (std::size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_EQ(box.GetText(static_cast<int>(i)), c.first[i]);
        }
    }
}

TEST(Priority, SelectListEntryNeedsPrefixAndEqualNumbers) {
    StringComboBox box;
    for (const char* text : {"High", "10 Low", "1 Top", "Normal"}) {
        box.AddString(text);
    }
    box.SetCurSel(3);
    SelectListEntry(box, "x"); // begins no entry
    EXPECT_EQ(box.GetCurSel(), 3);
    SelectListEntry(box, "1"); // finds "10 Low" first; 1 and 10 differ
    EXPECT_EQ(box.GetCurSel(), 3);
    SelectListEntry(box, "1 t"); // case-insensitive prefix
    EXPECT_EQ(box.GetCurSel(), 2);
    SelectListEntry(box, "hi");
    EXPECT_EQ(box.GetCurSel(), 0);
}

} // namespace
