// "setuptarget" in the window program over TCP: the command's reply is held
// until the one-target sheet closes while the turns and the other clients'
// commands go on; a call to the receiver under edit is accepted and sent;
// each save is announced to the TCP clients, read back by another INI
// reader and writes no "~"; "!G:" makes a group with a braced GUID.
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/tests/support/temp_folder.h"
#include "server/app/moltrane_app.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/engine/page_engine.h"
#include "server/model/target_list.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/setup/target_dialogs.h"

namespace {

using engine_test::TcpTestClient;

// The next line that is neither a notification nor the greeting.
std::optional<std::string> Reply(TcpTestClient& client) {
    // An empty line counts as a reply and is returned, which the question for an unknown target
    // relies on. When ReadLine yields no line, the loop ends with an empty optional instead of
    // trying again.
    for (;;) {
        std::optional<std::string> line = client.ReadLine(120000);
        if (!line || (line->rfind("[", 0) != 0 && line->rfind("Moltrane ", 0) != 0)) {
            return line;
        }
    }
}

// Prints the expression's value as another INI reader sees the file. The expression stands inside
// double quotes in the shell command, so its own strings need single quotes.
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

} // namespace

TEST(SetupTargetOverTcp, TheReplyWaitsForTheSheetWhileOtherClientsAreServed) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("", "[Receiver1]\nName=Carol\nType=44\nNumber=4917012345\n"
                          "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    // systemd hands these variables to the services it starts. They are removed before the window
    // program starts, so a test run under systemd does not pass them on to it.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));

    // These three flags are atomic because the window's thread and the client threads use them
    // while all of them are running.
    std::atomic<bool> editorOpen{false};
    std::atomic<bool> othersDone{false};
    std::atomic<bool> tildeWhileOpen{false};
    window_test::DialogDriver driver;
    // This step returns while the sheet is still open and leaves the closing to a timer. Waiting
    // in place would block the window's thread, and the other client could not be served
    // meanwhile.
    driver.Then([&](QDialog& dialog) {
        EXPECT_NE(dynamic_cast<CEditReceiverDlg*>(&dialog), nullptr);
        // Releases the second client, which waits for this flag before it sends anything.
        editorOpen = true;
        // Closed only once the other client had its answers.
        auto* wait = new QTimer(&dialog);
        wait->setInterval(5);
        // The step has returned by the time the timer fires, so the timer and the dialog's address
        // are captured by value. The dialog is both the timer's parent and the connection's
        // context, so neither outlives it.
        QObject::connect(wait, &QTimer::timeout, &dialog, [&, wait, pointer = &dialog] {
            if (!othersDone) {
                return;
            }
            // Stopped before accept, so that no further timeout can accept the dialog a second
            // time.
            wait->stop();
            CPageEngine& engine = *window.GetApp().GetEngine();
            // Looks the receiver up while her sheet is still open: she must be found under her
            // plain name, so the flag is expected to stay false.
            tildeWhileOpen =
                engine.GetTargetList().FindByName("Carol", CTargetList::kByFullName) == nullptr;
            // This field holds the shift. With "2" in it the reply becomes "Carol.2" and the file
            // gets Shift=2.
            pointer->findChild<QLineEdit*>(QStringLiteral("c1072"))->setText(QStringLiteral("2"));
            pointer->accept();
            editorOpen = false;
        });
        wait->start();
    });
    // "!G:": a new group, named in its editor.
    driver.Then([&](QDialog& dialog) {
        // The text after "!G:" must arrive in the editor as the proposed name. It is then changed,
        // so that the reply and the file show the name from the editor, Crew, and not the one in
        // the command.
        EXPECT_NE(dynamic_cast<CEditGroupDlg*>(&dialog), nullptr);
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("c1012"));
        EXPECT_EQ(name->text(), QStringLiteral("Team"));
        name->setText(QStringLiteral("Crew"));
        dialog.accept();
    });

    // "none" stands for no answer at all. It has to differ from the empty string, which is the
    // expected reply for an unknown target.
    std::string unknownReply = "none";
    std::string setupReply = "none";
    std::string groupReply = "none";
    bool setupBeforeOthers = false;
    std::string checkReply = "none";
    std::string sendReply = "none";
    bool sentWhileOpen = false;
    // Plain variables are enough for the results: each is written by one client thread and read
    // here only after that thread was joined.
    int announced = 0;
    // Started only after the ASSERT on Start, because a failing ASSERT leaves the function, and
    // destroying a thread that is still joinable ends the process.
    std::thread asking([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        (void)tcp.Send("[setuptarget(Nobody)]\r\n");
        unknownReply = Reply(tcp).value_or("none");
        (void)tcp.Send("[setuptarget(Carol)]\r\n");
        setupReply = Reply(tcp).value_or("none");
        // Read directly after the reply: true would mean that the reply came before the other
        // client had finished, that is, while the sheet was still held open.
        setupBeforeOthers = !othersDone;
        (void)tcp.Send("[setuptarget(!G:Team)]\r\n");
        groupReply = Reply(tcp).value_or("none");
    });
    std::thread other([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            // Without this, a failed connection would leave the first sheet waiting for ever,
            // since its timer closes it only once the flag is set.
            othersDone = true;
            return;
        }
        (void)server_run::WaitUntil([&] { return editorOpen.load(); }, {});
        (void)tcp.Send("[check()]\r\n");
        for (;;) {
            std::optional<std::string> line = tcp.ReadLine(120000);
            if (!line || line->rfind("Moltrane ", 0) == 0) {
                checkReply = line.value_or("none");
                break;
            }
        }
        // A call to the receiver under edit is taken and goes out.
        (void)tcp.Send("[send(E|Carol|Hello Carol|||||)]\r\n");
        sendReply = Reply(tcp).value_or("none");
        (void)server_run::WaitUntil([&] { return !server_run::ReadSmsLog(run.smsLog).empty(); },
                                    {});
        // The sheet cannot close before othersDone is set on the next line, so the order of these
        // two lines makes sure the message is seen in the log while the editor is still open.
        sentWhileOpen = editorOpen && !server_run::ReadSmsLog(run.smsLog).empty();
        othersDone = true;
        // Each save is announced: the receiver's, then the group's.
        for (std::optional<std::string> line; announced < 2 && (line = tcp.ReadLine(120000));) {
            announced += *line == "[ConfigChanged(R)]" ? 1 : 0;
        }
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    // Occupies this thread until the program ends; both clients talk to it meanwhile. The second
    // client sends exit() only after it has stopped waiting for announcements, so both saves can
    // take place first.
    window.Run();
    const int status = window.Finish();
    asking.join();
    other.join();

    EXPECT_EQ(unknownReply, "");
    EXPECT_EQ(setupReply, "Carol.2");
    EXPECT_FALSE(setupBeforeOthers);
    EXPECT_EQ(checkReply.rfind("Moltrane ", 0), 0U) << checkReply;
    EXPECT_TRUE(server_run::IsJobId(sendReply)) << sendReply;
    EXPECT_TRUE(sentWhileOpen);
    EXPECT_FALSE(tildeWhileOpen.load());
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(driver.unexpected, 0);
    EXPECT_EQ(status, 0);
    const std::string file = run.home + "/moltrane.cfg";
    EXPECT_EQ(Python(file, "c['Receiver1']['Name'], c['Receiver1']['Shift']"), "Carol 2");
    EXPECT_EQ(groupReply, "Crew");
    // A GUID has 32 hexadecimal digits and 4 hyphens; with the two braces that makes 38
    // characters, the first of them "{".
    EXPECT_EQ(Python(file, "c['Group1']['Name'], len(c['Group1']['ID']), c['Group1']['ID'][0]"),
              "Crew 38 {");
    // Searches the raw bytes of the whole file, so section names and keys are covered as well as
    // the values read above.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find('~'), std::string::npos);
    run.StopModem();
}
