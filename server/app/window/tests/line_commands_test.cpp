// The lines commands: a confirmed line's port keys and a line's modem
// command set through the settings writer, read back by Python's
// configparser; and the window program on a running engine, where the
// lines dialog and the lines list's double click restart the lines on
// their new ports, as a pty modem's commands show, while a TCP client of
// the command server sees the announcements.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/configuration.h"
#include "server/app/line_settings_changes.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/line_commands.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/tcp_test_client.h"

using simulator::PtyModemSimulator;
using window_test::DialogDriver;

namespace {

// A path that does not exist, so that the tests find no CAPI driver even on a machine that has
// one.
constexpr const char* kMissingCapi = "/nonexistent/libcapi20.so.3";

// Reads the bytes unchanged, so two calls can be compared to show that a file was not touched. A
// file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Another reader of the file: Python's configparser.
std::string Python(const std::string& file, const std::string& expression) {
    // strict=False accepts repeated sections and keys, optionxform=str keeps the case of the keys,
    // and the raw parser leaves percent signs alone. The expression stands inside double quotes
    // for the shell, so it may use only single quotes. If Python raises an error, for instance for
    // a key that does not exist, nothing reaches the output and the caller's comparison fails.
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
    // Drops the one newline that print adds, so that expected texts can be written without it.
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// Looks the control up by object name and type, at any depth. The result is null when either does
// not match, and the steps use it unchecked, so a renamed control crashes the test instead of
// failing an expectation.
template <typename Control> Control* Find(QWidget& dialog, const char* name) {
    return dialog.findChild<Control*>(QString::fromLatin1(name));
}

// Clicks once the step returned, so that the driver sees the dialog the
// click opens; `after` runs when that dialog closed.
void ClickLater(QPushButton* button, std::function<void()> after = {}) {
    // The button is also the context of the timer: if it is destroyed before the shot, the click
    // is dropped. click() returns only when a modal dialog opened by it has closed, which is what
    // lets `after` act on the outer dialog.
    QTimer::singleShot(0, button, [button, after] {
        button->click();
        if (after) {
            after();
        }
    });
}

// One case of the port key test: the line given to the dialog, what is done in the dialog, and the
// section name with the four values the file must then hold.
struct PortKeys {
    const char* name;
    CLineSetup line;
    std::function<void(QDialog&)> act;
    const char* expected; // CommPort MaxBaudrate Controller SignOnly
};

// The index counts from zero while the section names count from one: index 0 is written to
// [Modem], index 1 to [Modem2], index 5 to [Modem6].
CLineSetup Line(int index, int port, int baud, int controller, int usage) {
    CLineSetup line(index);
    line.m_port = port;
    line.m_maxBaudRate = baud;
    line.m_controller = controller;
    line.m_usage = usage;
    return line;
}

} // namespace

TEST(LineCommands, ConfirmedLinesWriteTheirPortKeysReadBackByConfigparser) {
    ::setenv("MOLTRANE_CAPI_LIBRARY", kMissingCapi, 1);
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    // [Modem2] starts with port 7, so its case must replace a value, while the other sections have
    // to be created.
    std::ofstream(file) << "[Settings]\nSocketPort=20000\n[Modem2]\nCommPort=7\n";
    CMoltraneApp app;
    app.GetSettings().SetFileName(file);
    CWindowSetupCommands commands(app, {}, {});
    CWindowLineCommands& lines = commands.GetLines();
    DialogDriver driver;
    const auto ok = [](QDialog& dialog) { Find<QPushButton>(dialog, "IDOK")->click(); };
    const std::vector<PortKeys> cases = {
        {"first line without port", Line(0, 0, 57600, 1, 0), ok, "Modem: 1 57600 1 0"},
        {"ISDN without a CAPI driver", Line(1, -1, 57600, 2, 0),
         [](QDialog& dialog) {
             // With port -1 and controller 2 this button must be on even though no driver is
             // found, and confirming must keep the -1 instead of falling back to a COM port.
             EXPECT_TRUE(Find<QRadioButton>(dialog, "c1171")->isChecked());
             Find<QPushButton>(dialog, "IDOK")->click();
         },
         "Modem2: -1 57600 2 0"},
        {"usage 2", Line(2, 4, 9600, 1, 2), ok, "Modem3: 4 9600 1 2"},
        {"baud 1200", Line(3, 5, 1200, 1, 0), ok, "Modem4: 5 1200 1 0"},
        {"baud 1", Line(4, 6, 1, 1, 0), ok, "Modem5: 6 1 1 0"},
        {"sign-only ticked on COM32", Line(5, 2, 19200, 1, 0),
         [](QDialog& dialog) {
             // The list starts at COM1, so index 31 is COM32. The click turns the unticked box on,
             // and SignOnly goes from 0 to 1.
             Find<QComboBox>(dialog, "c1004")->setCurrentIndex(31);
             Find<QCheckBox>(dialog, "c1098")->click();
             Find<QPushButton>(dialog, "IDOK")->click();
         },
         "Modem6: 32 19200 1 1"},
    };
    // Copied on purpose: OnSetupModemLine takes the line to be edited, and the table is const.
    for (PortKeys c : cases) {
        SCOPED_TRACE(c.name);
        // The step must be queued before the call, because OnSetupModemLine shows the dialog and
        // returns only when it has closed.
        driver.Then(c.act);
        EXPECT_TRUE(lines.OnSetupModemLine(c.line, nullptr));
        // The file is written after the call has returned. This keeps the event loop going until
        // no save is in flight, for at most ten seconds; reading earlier could show the old
        // values.
        QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
        const std::string section = LineSectionName(c.line.m_lineIndex);
        // print puts a blank between its arguments, so the second case reads "Modem2: -1 57600 2
        // 0".
        EXPECT_EQ(Python(file, "'" + section + ":', c['" + section + "']['CommPort'], c['" +
                                   section + "']['MaxBaudrate'], c['" + section +
                                   "']['Controller'], c['" + section + "']['SignOnly']"),
                  c.expected);
    }
    // Cancelled: nothing changes in the line or the file.
    CLineSetup kept = Line(1, 3, 9600, 1, 0);
    // The port is changed before cancelling, so the test shows that a choice already made is
    // thrown away.
    driver.Then([](QDialog& dialog) {
        Find<QComboBox>(dialog, "c1004")->setCurrentIndex(9);
        Find<QPushButton>(dialog, "IDCANCEL")->click();
    });
    const std::string before = ReadFile(file);
    EXPECT_FALSE(lines.OnSetupModemLine(kept, nullptr));
    EXPECT_EQ(kept.m_port, 3);
    // Checked at once, without waiting: a cancelled dialog must not even start a save.
    EXPECT_EQ(commands.GetFrame().GetSavesInFlight(), 0);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(driver.unexpected, 0);
}

// Three dialogs lie on top of each other: the line's settings, its modem commands and the choice
// from the modem list. The steps are queued in the order the dialogs open, and each ClickLater
// closes its own dialog once the inner one has gone. The commands are confirmed, and only the
// outermost dialog is cancelled.
TEST(LineCommands, TheCommandSetIsWrittenAlthoughTheLineDialogIsCancelled) {
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    std::ofstream(file) << "[Settings]\nSocketPort=20000\n[Modem2]\nCommPort=2\nGSM=1\n";
    const std::string modemList = folder.Path("ModemLst.dat");
    // Two characters plus 148 make an init string of 150, long enough to show a cut on its way
    // through the list, the line and the file.
    const std::string init150 = "AT" + std::string(148, 'Q');
    std::ofstream(modemList) << "[Standardmodem]\nHangUp=ATH0\n[Long]\nInit=" << init150 << "\n";
    CMoltraneApp app;
    app.GetSettings().SetFileName(file);
    std::vector<std::string> notified;
    CWindowSetupCommands commands(app, {}, {});
    CWindowLineCommands& lines = commands.GetLines();
    lines.SetProgramFolder(folder.Path(""));
    CLineSetup line(1);
    // The GSM flag must be set here, or finding it cleared at the end would prove nothing.
    line.Read(CSection(app.GetSettings(), "Modem2"));
    ASSERT_TRUE(line.m_gsm);

    DialogDriver driver;
    driver.Then([](QDialog& dialog) {
        auto* cancel = Find<QPushButton>(dialog, "IDCANCEL");
        ClickLater(Find<QPushButton>(dialog, "c3"), [cancel] { cancel->click(); });
    });
    driver.Then([](QDialog& commandsDialog) {
        Find<QLineEdit>(commandsDialog, "e1015")->setText(QStringLiteral("4711"));
        auto* ok = Find<QPushButton>(commandsDialog, "IDOK");
        ClickLater(Find<QPushButton>(commandsDialog, "c4"), [ok] { ok->click(); });
    });
    driver.Then([](QDialog& choice) {
        // Row 1 is [Long], the second section of the modem list written above.
        Find<QListWidget>(choice, "c1040")->setCurrentRow(1);
        Find<QPushButton>(choice, "IDOK")->click();
    });
    // False reports the cancelled line dialog. The confirmed commands are nevertheless in the line
    // and on their way to the file, so a caller must not take false to mean that nothing changed.
    EXPECT_FALSE(lines.OnSetupModemLine(line, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
    EXPECT_EQ(driver.unexpected, 0);
    EXPECT_EQ(line.m_port, 2);
    EXPECT_EQ(line.m_init, init150);
    EXPECT_FALSE(line.m_gsm); // the list's flags, from cleared ones
    // GSM=1 was in the file at the start, so a cleared flag removes its key instead of leaving the
    // old value. ATH0 stands only under [Standardmodem] in the list, not under the chosen entry,
    // and the port keeps its 2.
    EXPECT_EQ(Python(file, "c['Modem2']['Init'] == '" + init150 +
                               "', c['Modem2']['HangUp'], c.has_option('Modem2','GSM'), "
                               "c['Modem2']['CommPort']"),
              "True ATH0 False 2");
    // The PIN is scrambled in the file and read back by the loader.
    EXPECT_EQ(ReadFile(file).find("4711"), std::string::npos);
    // A fresh line, so the PIN can only come from the file.
    CLineSetup loaded(1);
    loaded.Read(CSection(app.GetSettings(), "Modem2"));
    EXPECT_EQ(RevealProtectedSetting(CSection(app.GetSettings(), "Settings"), loaded.m_pin),
              "4711");
}

// Two routes write the same command set, one through the change list and the settings writer, the
// other through the configuration. Both start from equal files, so a key that one route treats
// differently shows up in the comparison.
TEST(LineCommands, TheBatchWritesWhatSaveModemCommandSetWrites) {
    TempFolder folder;
    CLineSetup line(2);
    // The values cover the delicate cases: a blank inside, blanks at both ends, two flags at once
    // and an empty PIN.
    line.m_init = "AT Z9";
    line.m_hangUp = " ATH ";
    line.m_tetra = line.m_gsm = true;
    line.m_cnIsdn = "AT+X";
    line.m_messageFormat = 3;
    line.m_pin = "";
    const std::string byWriter = folder.Path("writer.cfg");
    const std::string bySave = folder.Path("save.cfg");
    std::ofstream(byWriter) << "[Modem3]\nReset=ATZ\n";
    std::ofstream(bySave) << "[Modem3]\nReset=ATZ\n";
    {
        CProfile profile(byWriter);
        // The calls the writer posts back are only collected here and never run; the file's
        // content does not depend on them.
        std::vector<std::function<void()>> posted;
        CSetupSettingsWriter writer(
            byWriter, [&](std::function<void()> call) { posted.push_back(std::move(call)); });
        writer.Submit(MakeModemCommandSetChanges(line, CSection(profile, "Settings")), {});
        // Stop ends the writer before the file is read.
        writer.Stop();
    }
    {
        CPageEngine engine;
        CSetup setup;
        CProfile profile(bySave);
        CMoltraneConfiguration configuration(engine, setup, profile);
        configuration.SaveModemCommandSet(line);
    }
    // configparser strips blanks around values, so the comparison below could not notice if they
    // were lost. The program's own reader checks them here.
    EXPECT_EQ(CProfile(byWriter).GetString("Modem3", "HangUp", "?"), " ATH ");
    // Sorted, because the order in which the keys were written does not matter.
    const std::string keys = "sorted(c['Modem3'].items())";
    EXPECT_EQ(Python(byWriter, keys), Python(bySave, keys));
}

namespace {

// The list is recognised by the German heading of its first column, so this works only while the
// window is in German. Null when no list matches.
QTreeView* LinesList(QWidget& frame) {
    for (QTreeView* list : frame.findChildren<QTreeView*>()) {
        if (list->model() != nullptr &&
            list->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString() ==
                QStringLiteral("Leitung")) {
            return list;
        }
    }
    return nullptr;
}

// True once any command line the modem has received contains the text.
bool Received(const PtyModemSimulator& modem, const std::string& text) {
    for (const auto& command : modem.Commands()) {
        if (command.line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(LineCommands, LinesDialogAndDoubleClickRestartTheLinesOnTheirNewPorts) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    PtyModemSimulator second;
    ASSERT_TRUE(second.IsRunning()) << second.Error();
    // Line 2 has no port, so the lines list's second row is line 3.
    run.WriteSettings("\nCheckPortsInterval=1\nShowList2=4",
                      "[Modem]\nCommPort=1\nGSM=1\n[Modem2]\nCommPort=0\n"
                      "[Modem3]\nCommPort=3\nMaxBaudrate=1200\n");
    std::ofstream(run.home + "/SYSTEM.INI")
        << "[Ports]\nCOM1=" << run.pty << "\nCOM2=" << second.DevicePath()
        << "\nCOM3=" << folder.Path("no-such-tty") << "\n";
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    ::setenv("MOLTRANE_CAPI_LIBRARY", kMissingCapi, 1);
    // These come from systemd when the test runs inside a service, and must not reach the
    // application in this process.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }
    const std::string file = run.home + "/moltrane.cfg";
    // The ending LINE3 is a marker: seen at the second modem, it proves that the new commands and
    // the new port took effect together.
    const std::string init = "AT S0=0 E1 V1 Q0 &D2 LINE3";

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    ASSERT_NE(window.GetSetupCommands(), nullptr);

    // The client thread reads `edited` while the window's thread sets it, hence the atomic.
    std::atomic<bool> closedLines{false};
    std::atomic<bool> edited{false};
    std::string lineTitle;
    std::string listRow;
    DialogDriver driver;
    // The lines dialog: line 3's settings, then the line check, then close.
    driver.Then([&](QDialog& dialog) {
        auto* list = Find<QListWidget>(dialog, "c1169");
        list->setCurrentRow(2);
        auto* lines = Find<QCheckBox>(dialog, "c1135");
        auto* close = Find<QPushButton>(dialog, "IDOK");
        ClickLater(Find<QPushButton>(dialog, "c1028"), [list, lines, close, &listRow] {
            listRow = list->item(2)->text().toStdString();
            lines->setChecked(true);
            close->click();
        });
    });
    // Line 3's settings: the modem commands, then cancelled.
    driver.Then([&](QDialog& dialog) {
        lineTitle = dialog.windowTitle().toStdString();
        auto* cancel = Find<QPushButton>(dialog, "IDCANCEL");
        ClickLater(Find<QPushButton>(dialog, "c3"), [cancel] { cancel->click(); });
    });
    driver.Then([&](QDialog& dialog) {
        Find<QLineEdit>(dialog, "e1007")->setText(QString::fromStdString(init));
        Find<QPushButton>(dialog, "IDOK")->click();
    });
    // The double click's dialog: COM2.
    std::string clickedTitle;
    driver.Then([&](QDialog& dialog) {
        clickedTitle = dialog.windowTitle().toStdString();
        // Index 1 is COM2, since the list starts at COM1.
        Find<QComboBox>(dialog, "c1004")->setCurrentIndex(1);
        Find<QPushButton>(dialog, "IDOK")->click();
        edited = true;
    });

    // Runs as soon as Run starts the event loop. trigger() returns only when the lines dialog and
    // everything opened from it have closed, so the double click always comes after the first
    // edit.
    QTimer::singleShot(0, [&] {
        // The menu's entry, as a user picks it.
        QAction* entry = window.GetFrame().GetAction(CWindowLineCommands::kSetupLinesCommand);
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        closedLines = true;
        QTreeView* list = LinesList(window.GetFrame());
        ASSERT_NE(list, nullptr);
        const QModelIndex row = list->model()->index(1, 0);
        list->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
        // The signal is emitted directly instead of simulating the mouse, so the row is selected
        // beforehand, as a real double click would have done.
        Q_EMIT list->doubleClicked(row);
    });

    std::vector<std::string> notifications;
    bool initialised = false;
    std::thread client([&] {
        engine_test::TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        const auto until = std::chrono::steady_clock::now() + server_run::kWait;
        while (std::chrono::steady_clock::now() < until) {
            // A short wait of 50 ms per read, so that the condition below is checked again even
            // when no line comes.
            if (std::optional<std::string> line = tcp.ReadLine(50)) {
                if (line->rfind("[ConfigChanged", 0) == 0) {
                    notifications.push_back(*line);
                }
            }
            // All three are needed: the dialog was confirmed, the marker reached the second modem
            // and both announcements arrived. If that does not happen in time, the loop ends at
            // its deadline and `initialised` stays false, but the exit command is still sent.
            if (edited && Received(second, "LINE3") && notifications.size() >= 2) {
                initialised = true;
                break;
            }
        }
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    window.Run();
    EXPECT_EQ(window.Finish(), 0);
    // `notifications` and `initialised` are plain variables filled by the client thread, so they
    // may be read only after the join.
    client.join();
    EXPECT_EQ(driver.unexpected, 0);
    EXPECT_TRUE(closedLines.load());
    EXPECT_EQ(lineTitle, "Einstellungen Leitung 3");
    EXPECT_EQ(clickedTitle, "Einstellungen Leitung 3");
    EXPECT_EQ(listRow.find("    3: "), 0U) << listRow;
    EXPECT_TRUE(initialised) << "line 3 on COM2 got no initialisation";
    // Compares the whole list, so both the number and the order of the announcements count.
    EXPECT_EQ(notifications,
              (std::vector<std::string>{"[ConfigChanged(M)]", "[ConfigChanged(L)]"}));
    // Both edits must survive side by side: the init string from the first, port 2 in place of 3
    // from the second. The baud rate of 1200 was never touched, and the ticked line check is
    // stored as CheckLines, with no CheckPorts key.
    EXPECT_EQ(Python(file, "c['Modem3']['Init'], c['Modem3']['CommPort'], "
                           "c['Modem3']['MaxBaudrate'], c['Settings']['CheckLines'], "
                           "c.has_option('Settings','CheckPorts')"),
              init + " 2 1200 1 False");
    run.StopModem();
}
