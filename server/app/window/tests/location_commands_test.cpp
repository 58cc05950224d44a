// The location command: the sheet's OK through the settings writer, read
// back by Python's configparser; a missing country list keeps the codes;
// the setup object takes the values once they are on disk.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/profile.h"
#include "base/text.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/app/window/location_commands.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/config/setup.h"

using window_test::DialogDriver;

namespace {

// Runs python3 in a shell and returns what it prints, less one closing newline. The expression
// stands inside double quotes, so it may use single quotes only, and the file path is passed
// unquoted and must hold no spaces. Commas in the expression separate arguments of print, which
// come back joined by blanks. A Python error leaves the result empty, since only standard output
// is read.
std::string Python(const std::string& file, const std::string& expression) {
    const std::string command = "python3 -c \"import configparser,sys; c=configparser."
                                "RawConfigParser(strict=False); c.optionxform=str; "
                                "c.read(sys.argv[1]); print(" +
                                expression + ")\" " + file;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        (void)::pclose(pipe);
    }
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// Gives null when no child has this type and object name; the callers dereference the result at
// once.
template <typename Control> Control* Find(QWidget& widget, const char* name) {
    return widget.findChild<Control*>(QString::fromLatin1(name));
}

// The index counts the tabs from zero: this test uses 0 for the country and area, 1 for the modem
// and 2 for ISDN. An index past the last tab would dereference null.
QWidget& Page(QDialog& sheet, int index) {
    return *Find<QTabWidget>(sheet, "")->widget(index);
}

// Eight lookups printed as one line, in a fixed order, with '-' for a key that is absent. "2 43 -
// - 2 - 0 -" thus means Location 2, LocationCountry 43, DialType 2 and LineAccess 0, the other
// four missing.
constexpr const char* kKeys =
    "c.get('Settings','Location',fallback='-'), c.get('Settings','LocationCountry',fallback='-'), "
    "c.get('Settings','LocationDialLongDistance',fallback='-'), "
    "c.get('Settings','LocationArea',fallback='-'), c.get('Modem','DialType',fallback='-'), "
    "c.get('Modem','WaitForDialtone',fallback='-'), c.get('Modem','LineAccess',fallback='-'), "
    "c.get('Modem','LineAccessIsdn',fallback='-')";

} // namespace

// One file, one application and one command object serve the whole test, so each step starts from
// what the step before it saved. Reordering the steps changes the expected lines.
TEST(LocationCommands, TheSheetsKeysReadBackByConfigparser) {
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    {
        // The inner block closes the stream, so the list is complete on disk before anything looks
        // for it.
        std::ofstream list(folder.Path("PhoneLst.dat"));
        // The first entry is separated by commas and the second by semicolons; both forms have to
        // be read.
        list << "[Country]\n001=\"1\",\"USA\",\"G\",\"1FG\",\"011EFG\"\n"
                "002=\"43\";\"Österreich\";\"G\";\"0FG\";\"00EFG\"\n";
        // The list runs without gaps up to Germany's number.
        for (int number = 3; number < 45; ++number) {
            // The filler codes run from 503 to 544, for instance 003="503","Land 3", so none
            // equals the codes 1, 43 and 49 that the test relies on.
            list << FormatText("%03d=\"%d\",\"Land %d\",\"G\",\"0FG\",\"00EFG\"\n", number,
                               500 + number, number);
        }
        list << "045=\"49\",\"Deutschland\",\"G\",\"0FG\",\"00EFG\"\n";
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes the settings
    // before Read opens them.
    std::ofstream(file) << "[Settings]\nSocketPort=20000\nLocation=2\nLocationCountry=43\n"
                           "[Modem]\nLineAccess=0\n";
    CMoltraneApp app;
    app.GetSettings().SetFileName(file);
    app.GetSetup().Read(app.GetSettings(), 1);
    CWindowSetupCommands commands(app, {}, {});
    CWindowLocationCommands& location = commands.GetLocation();
    location.SetProgramFolder(folder.Path(""));
    location.SetCapiInstalled([] { return true; });
    DialogDriver driver;

    // One run of the sheet: code goes to SetupLocation, act works the open sheet, and keys is the
    // line that kKeys must print after the save.
    struct Case {
        const char* name;
        const char* code;
        std::function<void(QDialog&)> act;
        const char* keys;
    };
    const std::vector<Case> cases = {
        {"the stored values on the modem page, pulse dialling", "LM",
         [](QDialog& sheet) {
             EXPECT_EQ(Find<QTabWidget>(sheet, "")->currentIndex(), 1);
             QWidget& modem = Page(sheet, 1);
             EXPECT_TRUE(Find<QRadioButton>(modem, "c1002")->isChecked());
             // This click alone turns the absent DialType into 2, the fifth field of the expected
             // line.
             Find<QRadioButton>(modem, "c1004")->click();
             Find<QPushButton>(sheet, "IDOK")->click();
         },
         "2 43 - - 2 - 0 -"},
        {"Germany: its code and the location are the defaults", "L",
         [](QDialog& sheet) {
             QWidget& place = Page(sheet, 0);
             EXPECT_EQ(Find<QLineEdit>(place, "e1105")->text(), QStringLiteral("Österreich"));
             Find<QLineEdit>(place, "e1104")->setText(QStringLiteral("30"));
             // The choice is the country number 45 given back.
             QWidget& modem = Page(sheet, 1);
             // These two clicks bring back the defaults: DialType and LineAccess, stored as 2 and
             // 0 until now, vanish from the file and print as '-'.
             Find<QRadioButton>(modem, "c1005")->click();
             Find<QRadioButton>(modem, "c1001")->click();
             QWidget& isdn = Page(sheet, 2);
             QTest::keyClicks(Find<QComboBox>(isdn, "c1003"), QStringLiteral("9"));
             Find<QPushButton>(sheet, "IDOK")->click();
         },
         "2 43 - 30 - - - 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.Then(c.act);
        EXPECT_TRUE(location.SetupLocation(c.code));
        // SetupLocation returns while the write may still be under way. Waiting here keeps the
        // event loop running until no save is left; without it Python could read the old file.
        QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
        EXPECT_EQ(Python(file, kKeys), c.keys);
    }
    // The dial type is 1 although its key was removed, so the default lives in the setup object
    // and not in the file.
    EXPECT_EQ(app.GetSetup().m_dialType, 1);
    EXPECT_EQ(app.GetSetup().m_lineAccessIsdn, "9");
    EXPECT_EQ(app.GetSetup().GetOwnLocationNumber().GetAreaCode(), "30");

    // A country chosen from the list: its code and templates are written;
    // 45 with "49" removes them with "Location".
    const auto choose = [&](const char* name) {
        driver.Then([](QDialog& sheet) {
            QPushButton* button = Find<QPushButton>(Page(sheet, 0), "c1111");
            QPushButton* ok = Find<QPushButton>(sheet, "IDOK");
            // The click opens the country choice, which needs the driver's next step, so it must
            // run after this step has returned. The pointers are captured by value because the
            // locals are gone by then.
            QTimer::singleShot(0, button, [button, ok] {
                button->click();
                ok->click();
            });
        });
        driver.Then([name](QDialog& choice) {
            auto* list = Find<QListWidget>(choice, "c1110");
            const auto found = list->findItems(QString::fromUtf8(name), Qt::MatchExactly);
            // A failed assertion leaves only this lambda, not the test.
            ASSERT_EQ(found.size(), 1);
            list->setCurrentItem(found.front());
            Find<QPushButton>(choice, "IDOK")->click();
        });
        EXPECT_TRUE(location.SetupLocation("L"));
        QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
    };
    choose("USA");
    // Entry 001 supplies Location 1, code 1 and the template 1FG. The area 30 and the ISDN access
    // 9 were saved by the second case and stay.
    EXPECT_EQ(Python(file, kKeys), "1 1 1FG 30 - - - 9");
    choose("Deutschland");
    EXPECT_EQ(Python(file, kKeys), "- - - 30 - - - 9");

    // Without the country list the codes stay as they are.
    ASSERT_TRUE(app.GetSettings().WriteString("Settings", "LocationCountry", "41"));
    // No list exists in this folder, and 41 was no code of the earlier list either, so the value
    // can only survive by being left alone.
    location.SetProgramFolder(folder.Path("elsewhere"));
    driver.Then([](QDialog& sheet) { Find<QPushButton>(sheet, "IDOK")->click(); });
    EXPECT_TRUE(location.SetupLocation("L"));
    QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
    EXPECT_EQ(Python(file, "c['Settings']['LocationCountry']"), "41");

    // Cancel writes nothing.
    const std::string before = Python(file, kKeys);
    driver.Then([](QDialog& sheet) {
        Page(sheet, 0).findChild<QLineEdit*>(QStringLiteral("e1104"))->setText("89");
        Find<QPushButton>(sheet, "IDCANCEL")->click();
    });
    EXPECT_FALSE(location.SetupLocation(""));
    // Nothing should be in flight after a cancel; the wait makes sure that a save started by
    // mistake would reach the file before the comparison.
    QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
    EXPECT_EQ(Python(file, kKeys), before);
    EXPECT_EQ(driver.unexpected, 0);
}
