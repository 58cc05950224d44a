// The standard-messages, system-messages and remote-query saves: the keys
// through the settings writer, read back by Python's configparser and by
// the server's own loader; and the commands in the window program itself,
// started by the setup text command over TCP, with their notifications.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "comm/tambrel_testing.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/tick_count.h"
#include "server/app/configuration.h"
#include "server/app/setup_writer.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/message_commands.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/tcp_test_client.h"

namespace {

// Python's configparser on the file: the expression's printed value.
std::string Python(const std::string& file, const std::string& expression) {
    // The shell sees the expression inside double quotes, so keys are written in single quotes.
    // strict=False accepts repeated sections and keys, and optionxform=str keeps the case of key
    // names, which configparser would otherwise turn to lower case.
    const std::string command = "python3 -c \"import configparser,sys; c=configparser."
                                "RawConfigParser(strict=False); c.optionxform=str; "
                                "c.read(sys.argv[1]); print(" +
                                expression + ")\" " + file;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // Longer output arrives in pieces of up to 511 characters, which are joined again here.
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

// Runs the real settings writer on a file in a temporary folder and keeps the engine and setup
// that the loader needs for reading it back. The tick source is global, so the destructor clears
// it and two benches must not overlap.
struct SaveBench {
    SaveBench() {
        // The plus sign turns the lambda into the plain function pointer that the call takes.
        TambrelTestingSetTickSource(+[]() -> std::uint32_t { return platform::GetTickCount(); });
    }
    ~SaveBench() { TambrelTestingSetTickSource(nullptr); }

    // Writes the changes and returns whether the writer reported success; a result that never
    // arrives counts as false.
    bool Save(SettingChanges changes) {
        std::vector<std::function<void()>> posted;
        // The writer hands its completion calls to this function instead of an event loop. They
        // are only collected here and run later on the test's own thread.
        CSetupSettingsWriter writer(
            file, [&](std::function<void()> call) { posted.push_back(std::move(call)); });
        bool written = false;
        writer.Submit(std::move(changes),
                      [&](const SettingsWriteResult& result) { written = result.written; });
        // Stop has to come before the loop: posted has no lock, so it may be read only when the
        // writer has finished adding to it.
        writer.Stop();
        for (auto& call : posted) {
            call();
        }
        return written;
    }

    ManualClock clock;
    CPageEngine engine;
    CSetup setup;
    TempFolder folder;
    // Initialised from folder, so it must stay declared after it.
    std::string file = folder.Path("moltrane.cfg");
};

CStdMessage Message(std::uint32_t number, const std::string& fileText, const std::string& text) {
    CStdMessage message;
    message.m_number = number;
    message.m_fileText = fileText;
    message.m_text = text;
    return message;
}

} // namespace

TEST(SetupStdMessagesSave, DefMessagesInTheirFileTextFormReadBackByConfigparserAndTheLoader) {
    SaveBench bench;
    std::ofstream(bench.file) << "[Settings]\nSocketPort=20000\n[DefMessages]\n"
                                 "FileText1=00000001 Alt eins\nFileText2=00000002 Alt zwei\n"
                                 "FileText3=00000003 Alt drei\n";
    const CStdMessageArray messages = {Message(0x1A, "/srv/fax/plan.fax", "Feuer in Halle 2"),
                                       Message(0, "", "Wassereinbruch")};
    // The 3 matches the three entries already stored. With two messages left, the changes must
    // also remove FileText3, or the loader would bring the old third message back.
    ASSERT_TRUE(bench.Save(MakeDefMessagesChanges(messages, 3)));
    // The number is written as eight hexadecimal digits, 0x1A as 0000001A, followed by the file in
    // angle brackets and the text. An empty file name leaves out the brackets, as the second
    // message shows.
    EXPECT_EQ(Python(bench.file, "c['DefMessages']['FileText1']"),
              "0000001A</srv/fax/plan.fax> Feuer in Halle 2");
    EXPECT_EQ(Python(bench.file, "c['DefMessages']['FileText2'], c.has_option('DefMessages', "
                                 "'FileText3'), c['Settings']['SocketPort']"),
              "00000000 Wassereinbruch False 20000");

    // A newly opened profile makes the loader read the file itself, which proves that the written
    // form can be read back without loss.
    CProfile profile(bench.file);
    CMoltraneConfiguration configuration(bench.engine, bench.setup, profile);
    configuration.LoadDefaultMessages();
    EXPECT_EQ(bench.setup.GetStdMessages(), messages);
}

TEST(SetupRemoteQuerySave, LineBreaksAsNlDuplicatesKeptAndAnEmptyListEmptiesQuery1) {
    SaveBench bench;
    std::ofstream(bench.file) << "[Settings]\nSocketPort=20000\n";
    // Both queries have the code 10; the duplicate must keep its own section instead of replacing
    // the first.
    const std::vector<RemoteQuery> queries = {{"10", "Erste Zeile\r\nZweite Zeile"},
                                              {"10", "Doppelt"}};
    ASSERT_TRUE(bench.Save(MakeRemoteQueryChanges(queries)));
    EXPECT_EQ(Python(bench.file, "c['Query1']['Text']"), "Erste Zeile(*nl*)Zweite Zeile");
    // The second argument prints False only if there is no section Query3; an existing section
    // would print its number of options.
    EXPECT_EQ(Python(bench.file, "c['Query2']['Code'], c.has_section('Query3') and "
                                 "len(c.options('Query3'))"),
              "10 False");
    {
        CProfile profile(bench.file);
        CMoltraneConfiguration configuration(bench.engine, bench.setup, profile);
        configuration.LoadRemoteQueries();
        // The loader turns (*nl*) back into a carriage return and line feed, otherwise the lists
        // would differ.
        EXPECT_EQ(configuration.GetRemoteQueries().GetAll(), queries);
    }
    // Every query deleted: Query1 emptied, nothing written.
    ASSERT_TRUE(bench.Save(MakeRemoteQueryChanges({})));
    // Query2 keeps its code 10 in the file. The load that follows must still return nothing, so it
    // may not go past the emptied Query1.
    EXPECT_EQ(Python(bench.file, "c.has_option('Query1','Code'), c.has_option('Query1','Text'), "
                                 "c['Query2']['Code']"),
              "False False 10");
    CProfile profile(bench.file);
    CMoltraneConfiguration configuration(bench.engine, bench.setup, profile);
    configuration.LoadRemoteQueries();
    EXPECT_TRUE(configuration.GetRemoteQueries().GetAll().empty());
}

namespace {

using engine_test::TcpTestClient;

// Reads until a line that starts with `start`; the line, or "none".
std::string WaitForLine(TcpTestClient& client, const std::string& start) {
    // Other lines are read and dropped. The 20 seconds apply to each line, not to the whole wait;
    // when one times out or the connection ends, "none" makes the caller's comparison fail.
    for (;;) {
        std::optional<std::string> line = client.ReadLine(20000);
        if (!line) {
            return "none";
        }
        // Searching backwards from position 0 can match only at the start of the line.
        if (line->rfind(start, 0) == 0) {
            return *line;
        }
    }
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// The window program runs its event loop on the test's thread while a second thread acts as the
// TCP client. The driver's steps are queued beforehand and used up in the order in which the
// dialogs open.
TEST(SetupStdMessagesCommand, InTheWindowProgramEachCommandSavesStampsAndAnnounces) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("", "[DefMessages]\nFileText1=00000000 Alt\n"
                          "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                          "[Modem]\nCommPort=1\nGSM=1\n");
    const std::string file = run.home + "/moltrane.cfg";
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    // These are systemd's variables for services. If the test itself runs inside a unit they would
    // be inherited, so they are removed before the program starts.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }

    CWindowApplication window;
    // An empty sink swallows messages, so no message box can wait for a click.
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    ASSERT_NE(window.GetSetupCommands(), nullptr);
    window_test::DialogDriver driver;
    // The standard messages: one added over two lines, closed with "Schließen".
    // Clicked after the step: the editor's own step comes from the driver's
    // timer, which does not fire inside its own call.
    const auto addAndClose = [](QDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&dialog] {
            // The recorder choice, stored at once (messages dialog only).
            if (auto* recorder = dialog.findChild<QComboBox*>(QStringLiteral("c1044"))) {
                recorder->setCurrentIndex(2);
            }
            // Opens the editor, which the next queued step fills in and accepts. The click on IDOK
            // below follows only when the editor is closed again.
            dialog.findChild<QPushButton*>(QStringLiteral("c1021"))->click();
            dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
        });
    };
    driver.Then(addAndClose);
    driver.Then([](QDialog& editor) {
        // In a standard message the line break becomes a blank, giving "Neue Meldung" in the file,
        // whereas the remote query further down keeps its break as (*nl*).
        editor.findChild<QPlainTextEdit*>(QStringLiteral("c1029"))
            ->setPlainText(QStringLiteral("Neue\nMeldung"));
        editor.accept();
    });
    // The system messages: Esc.
    driver.Then([](QDialog& dialog) { dialog.reject(); });
    // The remote queries: one new, then "Schließen".
    driver.Then(addAndClose);
    driver.Then([](QDialog& editor) {
        editor.findChild<QLineEdit*>(QStringLiteral("c1142"))->setText(QStringLiteral("42"));
        editor.findChild<QPlainTextEdit*>(QStringLiteral("c1018"))
            ->setPlainText(QStringLiteral("Zeile 1\nZeile 2"));
        editor.accept();
    });

    // The client thread fills these results, and the test reads them only after join, so the
    // strings need no lock.
    std::string stdNotice;
    std::string systemNotice;
    std::string stdFile;
    std::atomic<bool> queriesWritten{false};
    std::thread client([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        (void)tcp.Send("[setup(T)]\r\n");
        stdNotice = WaitForLine(tcp, "[ConfigChanged(");
        // The file is read directly after the notice, before anything else can save. The new
        // message must already be in it, which shows that the announcement follows the write.
        stdFile = ReadFile(file);
        (void)tcp.Send("[setup(Y)]\r\n");
        // The system messages dialog is left with Esc, yet its notice is still expected.
        systemNotice = WaitForLine(tcp, "[ConfigChanged(");
        // Dialogs belong to the GUI thread, so the command is queued there. The call returns at
        // once and the client goes on to watch the file.
        QMetaObject::invokeMethod(
            qApp,
            [&window] {
                (void)window.GetSetupCommands()->OnCommand(
                    CWindowMessageCommands::kRemoteQueryCommand);
            },
            Qt::QueuedConnection);
        // Looks at the file every 10 milliseconds for up to 2000 rounds, at least 20 seconds. The
        // exit command is sent only afterwards, so the program does not end before the save has
        // had its time.
        for (int wait = 0; wait < 2000 && !queriesWritten; ++wait) {
            queriesWritten = ReadFile(file).find("Code=42") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    // Returns when the client's exit command has ended the event loop; until then the dialogs are
    // worked from inside this call.
    window.Run();
    const int status = window.Finish();
    client.join();
    EXPECT_EQ(stdNotice, "[ConfigChanged(T)]");
    EXPECT_EQ(systemNotice, "[ConfigChanged(Y)]");
    EXPECT_NE(stdFile.find("FileText2=00000000 Neue Meldung"), std::string::npos) << stdFile;
    EXPECT_TRUE(queriesWritten.load());
    // The new message received number 0, hence the second 00000000, and the stored first message
    // is unchanged.
    EXPECT_EQ(Python(file, "c['DefMessages']['FileText1'], c['DefMessages']['FileText2']"),
              "00000000 Alt 00000000 Neue Meldung");
    EXPECT_EQ(Python(file, "c['Query1']['Code'], c['Query1']['Text']"), "42 Zeile 1(*nl*)Zeile 2");
    EXPECT_EQ(Python(file, "c['Settings']['Recorder']"), "2");
    EXPECT_EQ(driver.unexpected, 0);
    // Five dialogs: the standard messages and their editor, the system messages, the remote
    // queries and their editor.
    EXPECT_EQ(driver.shown, 5);
    EXPECT_EQ(status, 0);
    run.StopModem();
}
