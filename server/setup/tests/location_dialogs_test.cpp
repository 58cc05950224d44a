// The location and telephone-line sheet over country lists the tests
// write: the pages by the letters, the country's name and prefix, the
// country choice, the line pages' radio pairs, pictures and digit checks,
// a damaged list that keeps its good entries, and screenshots.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/setup/location_dialogs.h"
#include "server/setup/phone_list.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;
using setup_test::WhenModalShows;

namespace {

// The numbers run 1, 2 and then 45, so a choice that stops at the first missing number offers two
// countries, while Deutschland is still found by its own number. The second entry parts its fields
// with ";", the others with ",".
constexpr const char* kCountries =
    "[Country]\n"
    "001=\"1\",\"Amerika, Vereinigte Staaten\",\"G\",\"1FG\",\"011EFG\"\n"
    "002=\"43\";\"Österreich\";\"G\";\"0FG\";\"00EFG\"\n"
    "045=\"49\",\"Deutschland\",\"G\",\"0FG\",\"00EFG\"\n";

// Gives a test its own list file. The members are built before the constructor's body runs, so the
// path is ready when the list is written, and the temporary stream closes the file at the end of
// that statement, before a test loads it.
struct Bench {
    Bench() { std::ofstream(path) << kCountries; }
    TempFolder folder;
    // Has to stay below folder: members are initialised in the order of their declaration, and
    // this initialiser calls folder.
    std::string path = folder.Path("PhoneLst.dat");
};

// The result of the search is dereferenced at once, so the name must belong to a line edit on that
// page.
QString Text(QWidget& page, const char* name) {
    return Find<QLineEdit>(page, name)->text();
}

} // namespace

TEST(SelCountryDlg, EntriesUpToTheFirstMissingSortedWithTheirNumbers) {
    Bench bench;
    // Opening the path again truncates it, so these three entries replace the list the bench
    // wrote.
    std::ofstream(bench.path) << "[Country]\n"
                                 "001=\"41\",\"Schweiz\",\"G\",\"0FG\",\"00EFG\"\n"
                                 "002=\"43\";\"Österreich\";\"G\";\"0FG\";\"00EFG\"\n"
                                 "004=\"45\",\"Dänemark\",\"G\",\"FG\",\"00EFG\"\n";
    CPhoneList list;
    ASSERT_TRUE(list.Load(bench.path));
    CSelCountryDlg dialog(list, 1, nullptr, {});
    auto* entries = Find<QListWidget>(dialog, "c1110");
    ASSERT_EQ(entries->count(), 2); // 003 is missing: 004 is not offered
    // By code point "Ö" (U+00D6) comes after "S" (U+0053). This order therefore holds only if the
    // sort treats "Ö" as a letter near "O".
    EXPECT_EQ(entries->item(0)->text(), QStringLiteral("Österreich"));
    EXPECT_EQ(entries->item(1)->text(), QStringLiteral("Schweiz"));
    // The 1 passed to the constructor is a country number, not a row: Schweiz has number 1 and is
    // selected although sorting put it into row 1, the second one.
    EXPECT_EQ(entries->currentItem()->text(), QStringLiteral("Schweiz"));
    entries->setCurrentRow(0);
    Find<QPushButton>(dialog, "IDOK")->click();
    // Row 0 gives number 2, so the number has to travel with its entry through the sorting;
    // counting rows from one would give 1.
    EXPECT_EQ(dialog.GetCountry(), 2);

    CSelCountryDlg none(list, 7, nullptr, {});
    Find<QPushButton>(none, "IDOK")->click();
    EXPECT_EQ(none.GetCountry(), 7); // no selection: unchanged
}

TEST(SelCountryDlg, ADamagedListKeepsItsGoodEntries) {
    Bench bench;
    // The three entries in the middle are each damaged in another way: 002 has two fields instead
    // of five, 003 a name of 2000 characters, and 004 the single byte E4 before an "n", which is
    // not valid UTF-8.
    std::ofstream(bench.path, std::ios::binary)
        << "[Country]\n"
           "001=\"41\",\"Schweiz\",\"G\",\"0FG\",\"00EFG\"\n"
           "002=\"nur\",\"zwei\"\n"
           "003=\"44\",\""
        << std::string(2000, 'X')
        << "\",\"G\",\"0FG\",\"00EFG\"\n"
           "004=\"45\",\"D\xE4nemark\",\"G\",\"FG\",\"00EFG\"\n"
           "005=\"46\",\"Schweden\",\"G\",\"0FG\",\"00EFG\"\n";
    CPhoneList list;
    ASSERT_TRUE(list.Load(bench.path));
    std::vector<std::string> names;
    for (const CountryEntry& entry : list.GetConsecutive()) {
        names.push_back(entry.name);
    }
    // A damaged entry is passed over without ending the run, unlike a missing number: the walk
    // goes on from 1 past 2, 3 and 4 and still reaches 5.
    EXPECT_EQ(names, (std::vector<std::string>{"Schweiz", "Schweden"}));
    // Asking for a damaged number directly gives an empty optional, so callers have to test the
    // result before they use it.
    EXPECT_FALSE(list.Get(2).has_value());
    ASSERT_TRUE(list.Get(5).has_value());
    EXPECT_EQ(list.Get(5)->countryCode, "46");
}

TEST(SetupLinePropSheet, PagesByLettersAndTheCountryShown) {
    Bench bench;
    struct Case {
        const char* letters;
        bool isdn;
        const char* page;
    };
    // With both letters the modem page wins. "I" on a sheet without ISDN has no page to open and
    // ends on the location page, as an empty string does.
    for (const Case& c :
         {Case{"M", true, "Modem"}, Case{"IM", true, "Modem"}, Case{"I", true, "ISDN"},
          Case{"", true, "Standort"}, Case{"I", false, "Standort"}}) {
        // A new sheet for each case, so the page one case opened can't pass for the result of the
        // next.
        CSetupLinePropDlg sheet({}, bench.path, c.isdn, nullptr, {});
        sheet.OpenPage(c.letters);
        EXPECT_EQ(sheet.GetPages().count(), c.isdn ? 3 : 2) << c.letters;
        EXPECT_EQ(sheet.GetPages().tabText(sheet.GetPages().currentIndex()),
                  QString::fromUtf8(c.page))
            << c.letters;
    }
    std::vector<std::string> topics;
    SetupDialogServices services;
    // The handler keeps a reference to topics, which is declared before the sheet and so outlives
    // it.
    services.showHelp = [&](const std::string& topic) { topics.push_back(topic); };
    CSetupLinePropDlg sheet({}, bench.path, false, nullptr, services);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Einstellungen Telefonanschluß"));
    sheet.OpenPage("M");
    Find<QPushButton>(sheet, "c1167")->click();
    // An empty string takes the sheet back from the modem page to the location page; it doesn't
    // mean "leave the page as it is". The same help button then gives another topic.
    sheet.OpenPage("");
    Find<QPushButton>(sheet, "c1167")->click();
    EXPECT_EQ(topics, (std::vector<std::string>{"location_modem", "location"}));
    QWidget& page = *sheet.GetPages().widget(0);
    EXPECT_EQ(Text(page, "e1105"), QStringLiteral("Deutschland"));
    // The prefix is the digits in front of the letters in the fourth field: "0FG" gives "0" here,
    // and "1FG" gives "1" after the change to country 1 below.
    EXPECT_EQ(Text(page, "e1106"), QStringLiteral("0"));
    EXPECT_TRUE(Find<QPushButton>(page, "c1111")->isEnabled());

    // A comma inside the quotes belongs to the name; ";" splits without ",".
    WhenModalShows([](QDialog& choice) {
        auto* entries = Find<QListWidget>(choice, "c1110");
        entries->setCurrentRow(0); // sorted: "Amerika, ..." first
        Find<QPushButton>(choice, "IDOK")->click();
    });
    // The click returns after the choice has closed, so the handler that answers it has to be set
    // up before this line.
    Find<QPushButton>(page, "c1111")->click();
    EXPECT_EQ(Text(page, "e1105"), QStringLiteral("Amerika, Vereinigte Staaten"));
    EXPECT_EQ(Text(page, "e1106"), QStringLiteral("1"));
    Find<QLineEdit>(page, "e1104")->setText(QStringLiteral("212"));
    Find<QPushButton>(sheet, "IDOK")->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The number of the country is handed back, not the row 0 that was picked in the choice.
    EXPECT_EQ(sheet.GetValues().country, 1);
    EXPECT_EQ(sheet.GetValues().areaCode, "212");
    // The text starts behind the entry's first quote and ends before its last one; SplitEntry is
    // given the inner part, in which just the quotes between the fields are left.
    const auto austria = CPhoneList::SplitEntry(2, "43\";\"Österreich\";\"G\";\"0FG\";\"00EFG");
    ASSERT_TRUE(austria.has_value());
    EXPECT_EQ(austria->name, "Österreich");
    EXPECT_EQ(austria->international, "00EFG");

    // Without the list: no choice, no prefix.
    CSetupLinePropDlg without({}, bench.folder.Path("none.dat"), false, nullptr, {});
    // The file was never written. The sheet still opens, but the button for the country choice is
    // disabled.
    EXPECT_FALSE(Find<QPushButton>(*without.GetPages().widget(0), "c1111")->isEnabled());
    EXPECT_EQ(Text(*without.GetPages().widget(0), "e1106"), QString());
}

TEST(SetupLinePropSheet, LinePagesRadioPairsPicturesAndDigitChecks) {
    Bench bench;
    std::vector<QString> messages;
    SetupDialogServices services;
    services.showMessage = [&](const QString& text) { messages.push_back(text); };
    LocationValues values;
    values.modemExtension = true;
    values.lineAccess = "0,W";
    values.toneDialling = false;
    CSetupLinePropDlg sheet(values, bench.path, true, nullptr, services);
    // The cast is unchecked and relies on the order of the pages: location 0, modem 1 and, as this
    // sheet has ISDN, ISDN 2.
    auto* modem = static_cast<CPropPgLine*>(sheet.GetPages().widget(1));
    auto* isdn = static_cast<CPropPgLine*>(sheet.GetPages().widget(2));
    EXPECT_TRUE(Find<QRadioButton>(*modem, "c1002")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(*modem, "c1004")->isChecked());
    // Picture 115 stands for an extension on both line pages. The main line has a picture of its
    // own on each: 108 for the modem, 212 for ISDN.
    EXPECT_EQ(modem->GetLinePicture(), 115);
    // c1004 with picture 53 is the choice for toneDialling false, c1005 with picture 54 the one
    // for true.
    EXPECT_EQ(modem->GetDialPicture(), 53);
    EXPECT_EQ(modem->GetDigits().count(), 8);
    EXPECT_EQ(isdn->GetDigits().count(), 2);
    EXPECT_EQ(isdn->GetLinePicture(), 212);

    // Typing into the ISDN digits switches that page to an extension.
    QTest::keyClicks(&isdn->GetDigits(), QStringLiteral("9"));
    EXPECT_TRUE(Find<QRadioButton>(*isdn, "c1002")->isChecked());
    EXPECT_EQ(isdn->GetLinePicture(), 115);

    // Main line with digits in the box: stored empty.
    Find<QRadioButton>(*modem, "c1001")->click();
    EXPECT_EQ(modem->GetLinePicture(), 108);
    Find<QRadioButton>(*modem, "c1005")->click();
    EXPECT_EQ(modem->GetDialPicture(), 54);

    // An extension without digits, or with a character that ends a dial
    // string, keeps the sheet open on that page.
    isdn->GetDigits().setEditText(QString());
    Find<QRadioButton>(*isdn, "c1002")->click();
    Find<QPushButton>(sheet, "IDOK")->click();
    // One message although there are two line pages: the modem page is set to the main line by
    // now, so just the ISDN page objects.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], QString::fromUtf8(CSetupLinePropDlg::kDigitsMessage));
    EXPECT_EQ(sheet.GetPages().currentWidget(), isdn);
    // 0 is also the result of a dialog that was not closed yet, so this shows that IDOK did not
    // accept the sheet.
    EXPECT_EQ(sheet.result(), 0);
    isdn->GetDigits().setEditText(QStringLiteral("9;ATZ"));
    Find<QPushButton>(sheet, "IDOK")->click();
    EXPECT_EQ(messages.size(), 2U);
    EXPECT_EQ(sheet.result(), 0);
    // The same digit without ";ATZ" is accepted, so the refusal before was due to what followed
    // the 9.
    isdn->GetDigits().setEditText(QStringLiteral("9"));
    Find<QPushButton>(sheet, "IDOK")->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    const LocationValues& out = sheet.GetValues();
    EXPECT_FALSE(out.modemExtension);
    // The modem began with "0,W"; choosing the main line is enough to drop these digits from the
    // stored values.
    EXPECT_EQ(out.lineAccess, "");
    EXPECT_TRUE(out.toneDialling);
    EXPECT_TRUE(out.isdnExtension);
    EXPECT_EQ(out.lineAccessIsdn, "9");

    // Reopened with the stored values: a main line and an empty box.
    CSetupLinePropDlg again(out, bench.path, true, nullptr, services);
    auto* modemAgain = static_cast<CPropPgLine*>(again.GetPages().widget(1));
    EXPECT_TRUE(Find<QRadioButton>(*modemAgain, "c1001")->isChecked());
    EXPECT_EQ(modemAgain->GetDigits().currentText(), QString());
}

TEST(SetupLinePropSheet, ScreenshotsOfThePagesAndTheCountryChoice) {
    Bench bench;
    LocationValues values;
    values.areaCode = "30";
    values.modemExtension = true;
    values.lineAccess = "0,";
    CSetupLinePropDlg sheet(values, bench.path, true, nullptr, {});
    sheet.adjustSize();
    sheet.show();
    for (int page = 0; page < sheet.GetPages().count(); ++page) {
        sheet.GetPages().setCurrentIndex(page);
        // Write returns an empty string when it fails. The pages count from 0 but the names from
        // 1, so the three pages end in _page_1 to _page_3.
        EXPECT_FALSE(
            ScreenshotWriter::Write(sheet, QStringLiteral("setup_line_prop_page_%1").arg(page + 1))
                .isEmpty());
    }
    sheet.hide();
    CPhoneList list;
    ASSERT_TRUE(list.Load(bench.path));
    // 45 lies behind the gap at 3, so the picture shows a choice of countries 1 and 2 without the
    // current one among them.
    CSelCountryDlg choice(list, 45, nullptr, {});
    choice.adjustSize();
    choice.show();
    EXPECT_FALSE(ScreenshotWriter::Write(choice, QStringLiteral("sel_country_dialog")).isEmpty());
    choice.hide();
}
