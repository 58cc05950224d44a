// The settings dialog: the list, removing with its deferred file deletion,
// adding with its questions and every result, and the buttons' rules.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "iomanager/dialogs/dialog_texts.h"
#include "iomanager/dialogs/service_table.h"
#include "iomanager/dialogs/tests/dialog_fixture.h"
#include "iomanager/tests/support/simulated_io_service.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace pivdex_dialogs_test {
namespace {

namespace fs = std::filesystem;
namespace texts = pivdex_dialogs::texts;

// Runs the settings dialog on a copy of the library folder and compares what it shows with the
// files and the configuration it leaves. A test puts plug-ins and configuration in place, calls
// Load, lists the expected windows in their order on a ModalDriver and starts them with RunConfig.
// The handlers mostly record and click, and the checks follow once the dialog has closed. Which
// button closes it matters: c1 carries out the pending changes, while Escape drops them.
QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// Gives each test a temporary folder to choose files from. It is separate from the library's
// folder, so a chosen file and an installed one can have the same name and different contents.
class PivdexDialog : public DialogFixture {
protected:
    PivdexDialog() {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array; the path copies the result before the array goes out of scope.
        char pattern[] = "/tmp/pivdex-source-XXXXXX";
        source = ::mkdtemp(pattern);
    }
    ~PivdexDialog() override {
        // With an error_code a failed removal is reported and not thrown as a filesystem_error,
        // which would end the process if it left this destructor.
        std::error_code ignored;
        fs::remove_all(source, ignored);
    }

    // Sets name and content independently: fileName is what the dialog sees and installs under,
    // from decides whether the content is a usable plug-in.
    fs::path Source(const std::string& fileName, const fs::path& from) {
        fs::copy_file(from, source / fileName, fs::copy_options::overwrite_existing);
        return source / fileName;
    }

    fs::path source;
};

TEST_F(PivdexDialog, ListsTheConfiguredServicesWithNameAndVersion) {
    Configure({"ALPHA", "BRAVO"});
    // Replaces the configuration that Configure wrote but keeps its two plug-in files, so that
    // MISSING stands between two services that load.
    copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService2=MISSING\nService3=BRAVO\n");
    Load();
    QStringList names;
    QStringList displayNames;
    QStringList versions;
    ModalDriver driver;
    driver.On("IoServicesDialog", [&](QWidget& settings) {
        names = Column(settings, 0);
        displayNames = Column(settings, 1);
        versions = Column(settings, 2);
        // The first row is selected as soon as the dialog opens; other tests rely on this when
        // they click c4 without selecting anything.
        EXPECT_EQ(Child<QTreeWidget>(settings, "c1001").currentIndex().row(), 0);
        EXPECT_EQ(settings.windowTitle(), Text(texts::kSettingsCaption));
        ScreenshotWriter::Write(settings, "pivdex_settings_dialog");
        QTest::keyClick(&settings, Qt::Key_Escape);
    });
    RunConfig(driver);
    EXPECT_EQ(names, QStringList({"ALPHA", "MISSING", "BRAVO"}));
    // An entry that does not load keeps its row and shows a failure text for its name, so it can
    // still be selected and removed.
    EXPECT_EQ(displayNames, QStringList({"Simulator", Text(texts::kFailedName), "Simulator"}));
    // A plug-in of another maker carries no version of ours.
    EXPECT_EQ(versions, QStringList({"", "", ""}));
}

TEST_F(PivdexDialog, RemovingTheFirstOfThreeDeletesItsFileOnlyOnClose) {
    Configure({"ALPHA", "BRAVO", "CHARLIE"});
    Load();
    QString question;
    bool fileKeptWhileOpen = false;
    QStringList after;
    int selected = -1;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c4"); })
        .On("QMessageBox",
            [&](QWidget& box) {
                // No is the default, so that Enter pressed by habit does not delete a file.
                EXPECT_EQ(static_cast<QMessageBox&>(box).defaultButton(),
                          static_cast<QMessageBox&>(box).button(QMessageBox::No));
                Answer(question, QMessageBox::Yes)(box);
            })
        .On("IoServicesDialog", [&](QWidget& settings) {
            after = Column(settings, 0);
            // The rows move up after the removal, and row 0 is now BRAVO.
            selected = Child<QTreeWidget>(settings, "c1001").currentIndex().row();
            // Has to be read while the dialog is open: the Yes only marks the file, and closing
            // with c1 deletes it.
            fileKeptWhileOpen = fs::exists(copy.Folder() / "ALPHA.IOS");
            Click(settings, "c1");
        });
    RunConfig(driver);
    EXPECT_EQ(question, Text(texts::kRemoveQuestion));
    EXPECT_EQ(after, QStringList({"BRAVO", "CHARLIE"}));
    EXPECT_EQ(selected, 0);
    EXPECT_TRUE(fileKeptWhileOpen);
    EXPECT_FALSE(fs::exists(copy.Folder() / "ALPHA.IOS"));
    // The remaining entries are numbered anew: BRAVO moves from Service2 to Service1, and the key
    // Service3 disappears.
    EXPECT_EQ(Configuration(), "[Pivdex]\nService1=BRAVO\nService2=CHARLIE\n");
}

TEST_F(PivdexDialog, EscapeAfterRemovingKeepsFileEntryAndConfiguration) {
    Configure({"ALPHA", "BRAVO", "CHARLIE"});
    Load();
    const std::string before = Configuration();
    QString question;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c4"); })
        .On("QMessageBox", Answer(question, QMessageBox::Yes))
        .On("IoServicesDialog",
            [](QWidget& settings) { QTest::keyClick(&settings, Qt::Key_Escape); });
    RunConfig(driver);
    EXPECT_TRUE(fs::exists(copy.Folder() / "ALPHA.IOS"));
    EXPECT_EQ(Configuration(), before);
    // The table is the file's again: all three open.
    ASSERT_EQ(pivdex->Open(), 0);
    // The first handle is 0, and 0 is also what GetNextService returns at the end, so the first
    // service is counted outside the loop. The handles here are 0, 0x01000000 and 0x02000000, then
    // 0 again. GetFirstService does not tell whether its service is loaded; the successful Open
    // above does.
    int loaded = pivdex->GetFirstService() == 0 ? 1 : 0;
    while (pivdex->GetNextService() != 0) {
        ++loaded;
    }
    EXPECT_EQ(loaded, 3);
}

// The question concerns the file alone: after No the entry still leaves the configuration, but
// ALPHA.IOS stays.
TEST_F(PivdexDialog, RemovingWithNoKeepsTheFile) {
    Configure({"ALPHA", "BRAVO"});
    Load();
    QString question;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c4"); })
        .On("QMessageBox", Answer(question, QMessageBox::No))
        .On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c1"); });
    RunConfig(driver);
    EXPECT_TRUE(fs::exists(copy.Folder() / "ALPHA.IOS"));
    EXPECT_EQ(Configuration(), "[Pivdex]\nService1=BRAVO\n");
}

// A configured name that would lead out of the folder deletes nothing there.
TEST_F(PivdexDialog, RemovingANameThatIsAPathDeletesNothingOutside) {
    // Built from the name of the copy's folder, so that copies in the same parent folder do not
    // meet on one file.
    const std::string outside = copy.Folder().filename().string() + "-outside";
    const fs::path victim = copy.Folder().parent_path() / (outside + ".IOS");
    fs::copy_file(pivdex_test::BuiltNotAService(), victim);
    // Taken literally, the name leads one folder up to the victim, which exists; a deletion that
    // followed the path would therefore show.
    copy.WriteConfiguration("[Pivdex]\nService1=../" + outside + "\n");
    Load();
    QString question;
    QStringList displayNames;
    ModalDriver driver;
    driver
        .On("IoServicesDialog",
            [&](QWidget& settings) {
                displayNames = Column(settings, 1);
                Click(settings, "c4");
            })
        .On("QMessageBox", Answer(question, QMessageBox::Yes))
        .On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c1"); });
    RunConfig(driver);
    EXPECT_EQ(displayNames, QStringList({Text(texts::kFailedName)}));
    EXPECT_TRUE(fs::exists(victim));
    // The entry itself can be removed like any other, and the empty section stays.
    EXPECT_EQ(Configuration(), "[Pivdex]\n");
    // The victim lies beside the copy's folder and not in it, so the test removes it itself.
    fs::remove(victim);
}

TEST_F(PivdexDialog, AddingANameAlreadyConfiguredChangesNothing) {
    copy.AddSimulator("ALPHA");
    copy.WriteConfiguration("[Pivdex]\nService1=ALPHA.IOS\n");
    Load();
    const std::string before = Configuration();
    // The chosen file has other content than the installed one, so that a copy made by mistake
    // would show in the comparison of the two files below.
    const fs::path chosen = Source("ALPHA.IOS", pivdex_test::BuiltNotAService());
    QString message;
    QStringList after;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c3"); })
        .On("InstallFileDialog", Choose(chosen))
        .On("QMessageBox", Answer(message, QMessageBox::Ok))
        .On("IoServicesDialog", [&](QWidget& settings) {
            after = Column(settings, 0);
            Click(settings, "c1");
        });
    RunConfig(driver);
    EXPECT_EQ(message, Text(texts::kAlreadyConfigured));
    EXPECT_EQ(after, QStringList({"ALPHA.IOS"}));
    EXPECT_EQ(ReadFile(copy.Folder() / "ALPHA.IOS"), ReadFile(pivdex_test::BuiltSimulator()));
    EXPECT_EQ(Configuration(), before);
}

TEST_F(PivdexDialog, ReplaceNoConfiguresTheFileThatIsThere) {
    Configure({"ALPHA"});
    // The file is in the folder but not in the configuration, which is the case that brings up the
    // replace question.
    copy.AddSimulator("NEW");
    Load();
    const std::string installed = ReadFile(copy.Folder() / "NEW.IOS");
    const fs::path chosen = Source("NEW.IOS", pivdex_test::BuiltNotAService());
    QString question;
    QStringList after;
    int selected = -1;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c3"); })
        .On("InstallFileDialog", Choose(chosen))
        .On("QMessageBox", Answer(question, QMessageBox::No))
        .On("IoServicesDialog", [&](QWidget& settings) {
            after = Column(settings, 0);
            // The new entry goes to the end of the list and becomes the selected one.
            selected = Child<QTreeWidget>(settings, "c1001").currentIndex().row();
            Click(settings, "c1");
        });
    RunConfig(driver);
    EXPECT_EQ(question, Text(texts::kReplaceQuestion));
    EXPECT_EQ(after, QStringList({"ALPHA", "NEW.IOS"}));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(ReadFile(copy.Folder() / "NEW.IOS"), installed);
    // An added entry is written with its extension, unlike the names that Configure writes.
    EXPECT_EQ(Configuration(), "[Pivdex]\nService1=ALPHA\nService2=NEW.IOS\n");
}

TEST_F(PivdexDialog, ReplaceYesInstallsTheChosenFile) {
    Configure({"ALPHA"});
    // The file to be replaced is one that cannot serve as a plug-in, so the name "Simulator" in
    // the second row appears only if the chosen file took its place.
    copy.AddFile("NEW.IOS", pivdex_test::BuiltIncompleteSimulator());
    Load();
    const fs::path chosen = Source("NEW.IOS", pivdex_test::BuiltSimulator());
    QString question;
    QString result;
    QStringList displayNames;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c3"); })
        .On("InstallFileDialog", Choose(chosen))
        .On("QMessageBox", Answer(question, QMessageBox::Yes))
        .On("QMessageBox", Answer(result, QMessageBox::Ok))
        .On("IoServicesDialog", [&](QWidget& settings) {
            displayNames = Column(settings, 1);
            Click(settings, "c1");
        });
    RunConfig(driver);
    EXPECT_EQ(result, Text(texts::kInstallDone));
    EXPECT_EQ(displayNames, QStringList({"Simulator", "Simulator"}));
    EXPECT_EQ(ReadFile(copy.Folder() / "NEW.IOS"), ReadFile(pivdex_test::BuiltSimulator()));
    EXPECT_EQ(Configuration(), "[Pivdex]\nService1=ALPHA\nService2=NEW.IOS\n");
}

// Files that install and files that do not; a refused one configures nothing.
TEST_F(PivdexDialog, EachChosenFileShowsItsInstallResult) {
    Configure({"ALPHA"});
    Load();
    const std::string simulator = ReadFile(pivdex_test::BuiltSimulator());
    const fs::path truncated = source / "TRUNCATED.IOS";
    {
        // The inner scope closes the stream, so that the bytes are in the file before the dialog
        // reads it.
        std::ofstream file(truncated, std::ios::binary);
        file << simulator.substr(0, 200);
    }
    const fs::path fifo = source / "PIPE.IOS";
    // Opening a pipe for reading normally waits until someone writes to it. This one has no
    // writer, so an installation that opened it in the ordinary way would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path chosen;
        const char* text;
        bool configured;
    };
    const std::vector<Case> cases{
        {Source("GOOD.IOS", pivdex_test::BuiltSimulator()), texts::kInstallDone, true},
        {Source("LIB.so", pivdex_test::BuiltNotAService()), texts::kInstallNotAService, false},
        {truncated, texts::kInstallNotAService, false},
        {fifo, texts::kInstallUnreadable, false},
        // A name that would be a hidden file beside the library is refused.
        {Source(".HIDDEN.IOS", pivdex_test::BuiltSimulator()), texts::kInstallCannotCreate, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.chosen.string());
        QString message;
        QStringList after;
        ModalDriver driver;
        driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c3"); })
            .On("InstallFileDialog", Choose(item.chosen))
            .On("QMessageBox", Answer(message, QMessageBox::Ok))
            .On("IoServicesDialog", [&](QWidget& settings) {
                after = Column(settings, 0);
                // Escape drops the entry that GOOD.IOS added, so each round starts from ALPHA
                // alone and the configuration check holds for the successful case too.
                QTest::keyClick(&settings, Qt::Key_Escape);
            });
        RunConfig(driver);
        EXPECT_EQ(message, Text(item.text));
        EXPECT_EQ(after.contains(QString::fromStdString(item.chosen.filename().string())),
                  item.configured);
        EXPECT_EQ(Configuration(), "[Pivdex]\nService1=ALPHA\n");
    }
}

TEST(PivdexDialogTexts, EveryInstallResultHasItsText) {
    using pivdex_dialogs::CIoServiceTable;
    // The flag says whether a replacement was asked for. It matters for PIVDEX_INSTALL_EXISTS,
    // which has one text without it and another with it.
    const std::vector<std::tuple<int, bool, const char*>> cases{
        {PIVDEX_INSTALL_DONE, false, texts::kInstallDone},
        {PIVDEX_INSTALL_SOURCE_UNREADABLE, false, texts::kInstallUnreadable},
        {PIVDEX_INSTALL_NOT_A_SERVICE, false, texts::kInstallNotAService},
        {PIVDEX_INSTALL_EXISTS, false, texts::kInstallExists},
        {PIVDEX_INSTALL_EXISTS, true, texts::kInstallCannotReplace},
        {PIVDEX_INSTALL_CANNOT_REPLACE, true, texts::kInstallCannotReplace},
        {PIVDEX_INSTALL_CANNOT_CREATE, false, texts::kInstallCannotCreate},
        {PIVDEX_INSTALL_READ_ERROR, false, texts::kInstallReadError},
        {PIVDEX_INSTALL_WRITE_ERROR, false, texts::kInstallWriteError},
        {PIVDEX_INSTALL_NO_MEMORY, false, texts::kInstallNoMemory},
    };
    for (const auto& [result, replacing, text] : cases) {
        EXPECT_STREQ(CIoServiceTable::InstallResultText(result, replacing), text)
            << result << " " << replacing;
    }
}

TEST_F(PivdexDialog, TheTwentyFirstEntryIsRefused) {
    std::string configuration = "[Pivdex]\n";
    for (int index = 1; index <= 20; ++index) {
        // None of the twenty names has a file: entries count towards the limit whether they load
        // or not.
        configuration += "Service" + std::to_string(index) + "=S" + std::to_string(index) + "\n";
    }
    copy.WriteConfiguration(configuration);
    Load();
    const fs::path chosen = Source("EXTRA.IOS", pivdex_test::BuiltSimulator());
    QString message;
    int lines = 0;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c3"); })
        .On("InstallFileDialog", Choose(chosen))
        .On("QMessageBox", Answer(message, QMessageBox::Ok))
        .On("IoServicesDialog", [&](QWidget& settings) {
            lines = static_cast<int>(Column(settings, 0).size());
            Click(settings, "c1");
        });
    RunConfig(driver);
    EXPECT_EQ(message, Text(texts::kMaximum));
    EXPECT_EQ(lines, 20);
    // The limit is checked before the file is copied, so a refused file leaves nothing behind in
    // the folder.
    EXPECT_FALSE(fs::exists(copy.Folder() / "EXTRA.IOS"));
    EXPECT_EQ(Configuration(), configuration);
}

TEST_F(PivdexDialog, ButtonsFollowTheSelection) {
    Configure({"ALPHA", "BRAVO"});
    copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService2=BRAVO\nService3=MISSING\n");
    copy.WriteFile("ALPHA.html", "<html></html>");
    copy.WriteFile("BRAVO.HLP", "old help");
    Load();
    pivdex_test::SimulatorControl alpha = copy.Simulator("ALPHA");
    struct Buttons {
        bool properties, help, remove, test;
    };
    std::vector<Buttons> seen;
    void* propertiesParent = nullptr;
    QWidget* dialog = nullptr;
    // Notes the state of the four buttons for the current selection; the calls below fill seen in
    // the order ALPHA, BRAVO, MISSING, no selection.
    auto record = [&](QWidget& settings) {
        seen.push_back({Child<QPushButton>(settings, "c5").isEnabled(),
                        Child<QPushButton>(settings, "c1018").isEnabled(),
                        Child<QPushButton>(settings, "c4").isEnabled(),
                        Child<QPushButton>(settings, "c7").isEnabled()});
    };
    ModalDriver driver;
    driver.On("IoServicesDialog", [&](QWidget& settings) {
        dialog = &settings;
        auto& list = Child<QTreeWidget>(settings, "c1001");
        record(settings);
        list.setCurrentItem(list.topLevelItem(1));
        record(settings);
        list.setCurrentItem(list.topLevelItem(2));
        record(settings);
        list.setCurrentItem(nullptr);
        record(settings);
        // Back to ALPHA first, because c5 is disabled while nothing is selected.
        list.setCurrentItem(list.topLevelItem(0));
        Click(settings, "c5");
        propertiesParent = alpha.Record().lastParentWindow;
        QTest::keyClick(&settings, Qt::Key_Escape);
    });
    RunConfig(driver);
    // Stops the test here if a snapshot is absent, before the entries are read by index.
    ASSERT_EQ(seen.size(), 4u);
    // ALPHA: own settings and an HTML page; BRAVO: a ".HLP" file only;
    // MISSING: does not load; then no selection.
    EXPECT_TRUE(seen[0].properties && seen[0].help && seen[0].remove && seen[0].test);
    EXPECT_TRUE(seen[1].properties && !seen[1].help && seen[1].remove && seen[1].test);
    // Test stays enabled for a service that does not load; pressing it is how the user gets the
    // message about the failure.
    EXPECT_TRUE(!seen[2].properties && !seen[2].help && seen[2].remove && seen[2].test);
    EXPECT_TRUE(!seen[3].properties && !seen[3].help && !seen[3].remove && !seen[3].test);
    // The plug-in's own window has to lie on the settings dialog, not on the host. The dialog has
    // closed by now, so the pointer is compared and not followed.
    EXPECT_EQ(propertiesParent, static_cast<void*>(dialog));
}

} // namespace
} // namespace pivdex_dialogs_test
