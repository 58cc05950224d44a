// The language dialog: its list, its two modes and the switch between them.
#include <QCheckBox>
#include <QListWidget>

#include <gtest/gtest.h>

#include "components/panterin/language_dlg.h"
#include "components/panterin/panterin.h"
#include "components/panterin/tests/panterin_test_support.h"
#include "components/panterin/texts.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Bit 31 tells the two kinds of value apart. With it the low bits are a set, one bit for each
// language; without it the value is a single language number. So 1 is English, while bit 31 with
// 0x1 is a set holding German alone.
constexpr std::uint32_t kSeveral = 0x80000000u;
// Bits 0 to 9, one for each of the ten languages.
constexpr std::uint32_t kAllTen = 0x3FF;

// Keeps the order of the rows, so comparing the result checks the sorting as well as the names.
QStringList Names(const QListWidget& list) {
    QStringList names;
    for (int row = 0; row < list.count(); ++row)
        names << list.item(row)->text();
    return names;
}

TEST(LanguageDlg, ListsTheSupportedLanguagesByNameWithTheTenthNamed) {
    CLanguageDlg dialog(1, kAllTen | kSeveral);
    EXPECT_EQ(Names(*dialog.List()),
              QStringList({"Chinesisch", "Deutsch", "Englisch", "Französisch", "Italienisch",
                           "Japanisch", "Niederländisch", "Russisch", "Spanisch", "Türkisch"}));
    EXPECT_EQ(dialog.ReadList(), 1u);
    // Language 9 has the highest number but stands first in the list, so a row index must not be
    // taken for a language number.
    EXPECT_EQ(panterin::LanguageName(9), "Chinesisch");
    CLanguageDlg some(0, 0x1 | 0x2 | 0x200);
    EXPECT_EQ(Names(*some.List()), QStringList({"Chinesisch", "Deutsch", "Englisch"}));
}

TEST(LanguageDlg, ModeSwitchEdgeCases) {
    struct Row {
        const char* name;
        std::uint32_t current;
        std::uint32_t supported;
        std::vector<int> marked; // ticked or selected before the switch
        // In the third row the dialog already starts in this state, and the box is not touched.
        bool switchTo;           // the check box's new state; skipped when equal
        bool checkVisible;
        std::uint32_t expected; // the list read afterwards
    };
    const Row rows[] = {
        {"German selected, switched to several: German alone",
         0,
         kAllTen | kSeveral,
         {0},
         true,
         true,
         kSeveral | 0x1},
        {"English and Dutch ticked, switched back: English",
         kSeveral,
         kAllTen | kSeveral,
         {1, 5},
         false,
         true,
         1},
        {"no bit 31 supported: hidden, yet a set starts several",
         kSeveral | 0x4 | 0x8,
         kAllTen,
         {},
         true,
         false,
         kSeveral | 0x4 | 0x8},
    };
    for (const Row& row : rows) {
        CLanguageDlg dialog(row.current, row.supported);
        // The dialog must be shown before the visibility check below, because a child of a hidden
        // window never counts as visible.
        dialog.show();
        // The marks are language numbers, not rows: 1 and 5 are English and Dutch. Switching back
        // to one language keeps the lowest, 1.
        for (const int language : row.marked)
            EXPECT_TRUE(dialog.MarkLanguage(language, true)) << row.name;
        if (dialog.SeveralCheck()->isChecked() != row.switchTo)
            dialog.SeveralCheck()->setChecked(row.switchTo);
        EXPECT_EQ(dialog.SeveralCheck()->isVisible(), row.checkVisible) << row.name;
        EXPECT_EQ(dialog.IsSeveralMode(), row.switchTo) << row.name;
        EXPECT_EQ(dialog.ReadList(), row.expected) << row.name;
    }
}

TEST(LanguageDlg, NoSelectionReadsAsZeroAndAnEmptySetSwitchesToGerman) {
    CLanguageDlg dialog(kSeveral, kAllTen | kSeveral);
    EXPECT_EQ(dialog.ReadList(), kSeveral);
    dialog.SeveralCheck()->setChecked(false);
    // Zero is German's number and also what an empty selection reads as, so this value alone does
    // not tell the two apart.
    EXPECT_EQ(dialog.ReadList(), 0u);
    // 0x300 holds languages 8 and 9, and the lower one wins.
    EXPECT_EQ(panterin::LowestLanguageOf(kSeveral | 0x300), 8);
    EXPECT_EQ(panterin::LanguageSetOf(9), kSeveral | 0x200);
}

TEST(LanguageDlg, SelectLanguageKeepsTheValueOnCancelAndTakesItOnOk) {
    CPanterin* panterin = new CPanterin(panterin::Environment::ForLibrary("/nonexistent"));
    std::int32_t selected = -7;
    // The closing step has to be set up first, since the next call returns only when the dialog is
    // closed.
    panterin_test::WhenModalShows([](QDialog&) {}, false);
    EXPECT_EQ(panterin->SelectLanguage(2, static_cast<std::int32_t>(kAllTen), &selected), S_OK);
    // A cancelled dialog still writes the result: the -7 is replaced by the language passed in.
    EXPECT_EQ(selected, 2);
    panterin_test::WhenModalShows([](QDialog& dialog) {
        auto& languages = static_cast<CLanguageDlg&>(dialog);
        languages.MarkLanguage(4, true);
        EXPECT_FALSE(ScreenshotWriter::Write(dialog, QStringLiteral("language_single")).isEmpty());
    });
    EXPECT_EQ(panterin->SelectLanguage(2, static_cast<std::int32_t>(kAllTen), &selected), S_OK);
    EXPECT_EQ(selected, 4);
    panterin_test::WhenModalShows([](QDialog& dialog) {
        EXPECT_FALSE(ScreenshotWriter::Write(dialog, QStringLiteral("language_several")).isEmpty());
    });
    EXPECT_EQ(panterin->SelectLanguage(static_cast<std::int32_t>(kSeveral | 0x23),
                                       static_cast<std::int32_t>(kAllTen | kSeveral), &selected),
              S_OK);
    // 0x23 is languages 0, 1 and 5. With bit 31 set the signed value is negative, so it is
    // compared as unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(selected), kSeveral | 0x23);
    // No closing step is prepared here, so the null pointer must be refused before a dialog opens.
    EXPECT_EQ(panterin->SelectLanguage(0, 1, nullptr), E_POINTER);
    panterin->Release();
}

} // namespace
