// The system information: its blocks, its file, and printing through a
// stand-in lp that records its arguments and keeps a copy of what it got.
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "base/date_format.h"
#include "components/panterin/panterin.h"
#include "components/panterin/sys_info_dlg.h"
#include "components/panterin/system_components.h"
#include "components/panterin/tests/panterin_test_support.h"
#include "components/panterin/texts.h"
#include "platform/com_class_registry.h"
#include "platform/ole_date.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

using panterin::DialogMethods;
using panterin::Environment;
using panterin_test::Exists;
using panterin_test::ReadText;

// Googletest builds a new fixture for each test, so no test sees files or registered classes of
// another.
class SysInfoDlg : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder.Path(name); }

    // Both the library and the class folder lie in the temporary folder, so a component counts as
    // registered only if the test registered it there, whatever the machine has.
    Environment WithClasses() const {
        Environment environment = Environment::ForLibrary(Path("lib"));
        environment.classFolder = Path("classes");
        return environment;
    }

    TempFolder m_folder;
};

TEST_F(SysInfoDlg, BlocksInOrderWithTheRegisteredComponentsOnly) {
    // The dialogs' own class registered, the speech converter not.
    const platform::ComClassRegistry registry(Path("classes"));
    platform::ComClassInfo info;
    info.classId = std::string(CLSID_Panterin);
    info.progId = kPanterinProgId;
    info.versionIndependentProgId = kPanterinVersionIndependentProgId;
    info.kind = platform::ComServerKind::InProcess;
    info.location = PANTERIN_LIBRARY;
    ASSERT_TRUE(registry.Register(info).ok());
    const DialogMethods methods(WithClasses(), false);
    const std::string text = methods.BuildSysInfoText("Zusatz\r\n");
    // rfind with position 0 can match only at the start, so this and the like checks below mean
    // "begins with".
    ASSERT_EQ(text.rfind("Zusatz\r\n", 0), 0U);
    const auto speech = text.find(panterin::kHeadingSpeech);
    const auto database = text.find(panterin::kHeadingDatabase);
    const auto xml = text.find(panterin::kHeadingXml);
    const auto maker = text.find(panterin::kHeadingMaker);
    ASSERT_NE(speech, std::string::npos);
    // A missing heading gives npos, the largest value. A missing database or XML heading therefore
    // fails in the comparison that has it on the left.
    EXPECT_LT(speech, database);
    EXPECT_LT(database, xml);
    EXPECT_LT(xml, maker);
    // The maker's block comes last, so all that follows its heading belongs to it.
    const std::string makerBlock = text.substr(maker + std::strlen(panterin::kHeadingMaker));
    EXPECT_EQ(makerBlock.rfind("Panterin\tVersion ", 0), 0U) << makerBlock;
    // The first line end being the last two characters proves a single line: the unregistered
    // speech converter leaves no line, not even an empty one.
    EXPECT_EQ(makerBlock.find("\r\n"), makerBlock.size() - 2) << "one line only: " << makerBlock;
    // The system's libraries that are installed here.
    EXPECT_NE(text.find("libxml2\tVersion 2."), std::string::npos) << text;
    EXPECT_NE(text.find("unixODBC\tVersion "), std::string::npos) << text;
    EXPECT_EQ(methods.GetComponentVersionLine("Valdrin.TTS"), "");
    // The version is what follows ".so." in the library's file name: "libxml2.so.2.9.14" gives
    // "2.9.14", and a name that ends in ".so" gives an empty text.
    EXPECT_EQ(panterin::LibraryVersionOf("libxml2.so.2.9.14"), "2.9.14");
    EXPECT_EQ(panterin::LibraryVersionOf("libx.so"), "");
}

TEST_F(SysInfoDlg, FileHoldsDateComputerUserAndText) {
    ManualClock clock;
    clock.SetLocalTime(2026, 3, 4, 5, 6, 7);
    const std::string text = "Zeile 1\r\nZeile 2\tTab";
    ASSERT_TRUE(panterin::WriteSysInfoFile(Path("SysInfo.txt"), text));
    const std::string file = ReadText(Path("SysInfo.txt"));
    // The file begins with two line ends; the date, the computer with the user, and the text
    // follow, parted by two line ends each.
    const std::string head = "\r\n\r\n";
    ASSERT_EQ(file.rfind(head, 0), 0U);
    // The search starts at 4, behind the four characters of the head, as it would otherwise find
    // the head itself.
    const auto dateEnd = file.find("\r\n\r\n", 4);
    ASSERT_NE(dateEnd, std::string::npos);
    EXPECT_EQ(file.substr(4, dateEnd - 4),
              FormatLocaleDateTime(COleDateTime::GetCurrentTime(), 231));
    // The line before uses the same formatter for both sides; this one checks on its own that the
    // minutes and seconds of the set time are in the text.
    EXPECT_NE(file.substr(4, dateEnd - 4).find("06:07"), std::string::npos);
    const std::string who = panterin::ComputerName() + "\\" + panterin::UserName();
    EXPECT_EQ(file.substr(dateEnd + 4), who + "\r\n\r\n" + text);
    EXPECT_FALSE(panterin::UserName().empty());
    // The older build's fixed date pattern, two blanks before the time.
    EXPECT_EQ(panterin::SysInfoFileText("", true).substr(0, 24), "\r\n\r\n04.03.2026  05:06:07");
    // The folder "missing" does not exist, so the file cannot be created and the function has to
    // report it.
    EXPECT_FALSE(panterin::WriteSysInfoFile(Path("missing/SysInfo.txt"), text));
}

TEST_F(SysInfoDlg, PrintGoesThroughAPrivateFileThatIsRemovedAfterLp) {
    ManualClock clock;
    ::mkdir(Path("tmp").c_str(), 0700);
    ::mkdir(Path("lib").c_str(), 0700);
    // Temporary files now go to a folder that only this test uses, so an empty folder later proves
    // that the print file was removed.
    ScopedEnvironmentVariable temporary("TMPDIR", Path("tmp"));
    // The script writes the number of arguments, then each on its own line, and only then copies
    // the file. Once "printed" exists, "lp-args" is therefore complete.
    panterin_test::WriteScript(Path("lp"), "printf '%s\\n' \"$#\" \"$@\" > '" + Path("lp-args") +
                                               "'\ncp \"$1\" '" + Path("printed") + "'\n");
    const std::string text =
        "Zusatz\r\n" + std::string(panterin::kHeadingXml) + "libxml2\tVersion 2\r\n";
    CSysInfoDlg dialog(text, DesktopShell("/usr/bin/false", Path("lp")));
    ASSERT_TRUE(dialog.Print());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Exists(Path("printed")); }, 5000));
    // The temporary file goes once lp has ended; nothing is left behind.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panterin_test::IsEmptyFolder(Path("tmp")); }, 5000));
    const auto arguments = panterin_test::Lines(ReadText(Path("lp-args")));
    // One line for the count and one for the single argument, the file's path.
    ASSERT_EQ(arguments.size(), 2U);
    EXPECT_EQ(arguments[0], "1");
    EXPECT_EQ(arguments[1].rfind(Path("tmp") + "/SysInfo", 0), 0U) << arguments[1];
    EXPECT_FALSE(Exists(arguments[1]));
    EXPECT_FALSE(Exists(Path("lib/SysInfo.txt")));
    // The printed lines are the dialog's.
    EXPECT_EQ(ReadText(Path("printed")), panterin::SysInfoFileText(text));
    // A file that cannot be made prints nothing.
    ScopedEnvironmentVariable gone("TMPDIR", Path("no-such-folder"));
    EXPECT_FALSE(dialog.Print());
}

TEST_F(SysInfoDlg, SysInfoShowsTheTextAndSaves) {
    CPanterin* panterin = new CPanterin(WithClasses());
    // Set up before the call, because SysInfo shows a modal dialog and returns only when that has
    // ended; the checks run while it is open.
    panterin_test::WhenModalShows([this](QDialog& dialog) {
        auto& info = static_cast<CSysInfoDlg&>(dialog);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Systeminformationen"));
        auto* edit = dialog.findChild<QPlainTextEdit*>(QStringLiteral("c216"));
        // A failed ASSERT leaves only this lambda, not the test, but it keeps the lines below from
        // using a null pointer.
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->isReadOnly());
        // The edit holds plain line feeds where the given text has "\r\n".
        EXPECT_TRUE(edit->toPlainText().startsWith(QStringLiteral("Moltrane 4.8\n")));
        EXPECT_TRUE(info.SaveTo(Path("saved.txt")));
        EXPECT_FALSE(ScreenshotWriter::Write(dialog, QStringLiteral("sysinfo")).isEmpty());
    });
    EXPECT_EQ(panterin->SysInfo("Moltrane 4.8\r\nLizenz: 10 Linien\r\n"), S_OK);
    panterin->Release();
    EXPECT_NE(ReadText(Path("saved.txt")).find("Lizenz: 10 Linien"), std::string::npos);
}

} // namespace
