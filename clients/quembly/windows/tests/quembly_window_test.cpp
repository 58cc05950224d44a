// The sender's windows in a run against the built server: the command
// dialog of a run without a command and the message box of "/R"; and the
// built program on a display and without one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "clients/quembly/quembly_app.h"
#include "clients/quembly/tests/support/quembly_run.h"
#include "clients/quembly/windows/quembly_windows.h"
#include "server/app/tests/support/running_server.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

using running_server::RunningServer;

// The commands that arrived other than by TCP (whose readiness probes of
// the start are in the log too).
std::vector<std::pair<std::string, std::string>> Delivered(RunningServer& server) {
    std::vector<std::pair<std::string, std::string>> delivered;
    for (auto& entry : server.CommandLog()) {
        if (entry.first != "NET") {
            delivered.push_back(entry);
        }
    }
    return delivered;
}

// Answers the command dialog with `text` (OK) or "Abbrechen" (no text), and
// the message boxes that follow with OK, keeping their texts.
void AnswerWindows(const std::optional<QString>& text, QStringList* shown) {
    QTimer::singleShot(0, [text, shown] {
        auto* dialog = qobject_cast<CMainDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (!text) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("c2"), Qt::LeftButton);
            return;
        }
        dialog->findChild<QLineEdit*>("c1000")->setText(*text);
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [timer, shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            shown->push_back(box->text());
            EXPECT_EQ(box->windowTitle(), "Quembly");
            ScreenshotWriter::Write(*box, "quembly_result_box");
            QTest::mouseClick(box->findChild<QPushButton*>("c1"), Qt::LeftButton);
            if (!shown->back().startsWith("Ergebnis (")) {
                return;
            }
            timer->deleteLater();
        });
        timer->start(10);
        QTest::mouseClick(dialog->findChild<QPushButton*>("c1"), Qt::LeftButton);
    });
}

TEST(QuemblyWindow, WithoutACommandTheDialogAsksAndSlashRShowsTheResultInABox) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    RunningServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitForMoltraneClass(platform::ParseBusChoice(std::getenv("MOLTRANE_BUS"))));
    int argc = 0;
    CQuemblyWindows windows(argc, nullptr);

    QStringList shown;
    {
        CQuemblyApp app;
        app.SetWindows(&windows);
        AnswerWindows(std::nullopt, &shown);
        EXPECT_EQ(app.Run({}), kQuemblyExitNothingSent);
    }
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(Delivered(server).empty()) << "Abbrechen sends nothing";

    const struct {
        QString text;
        const char* kind;
    } runs[] = {{"/R [check()]", "DDE"}, {"/R /C [check()]", "COM"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.kind);
        shown.clear();
        CQuemblyApp app;
        app.SetWindows(&windows);
        AnswerWindows(run.text, &shown);
        EXPECT_EQ(app.Run({}), kQuemblyExitReply);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown.front().startsWith(QString("Ergebnis (") + run.kind + ")= \"Moltrane "))
            << shown.front().toStdString();
    }
    // "/R" on the command line shows its box too, a failure's line first.
    shown.clear();
    {
        CQuemblyApp app;
        app.SetWindows(&windows);
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [timer, &shown] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.push_back(box->text());
                QTest::mouseClick(box->findChild<QPushButton*>("c1"), Qt::LeftButton);
                if (shown.size() == 2) {
                    timer->deleteLater();
                }
            }
        });
        timer->start(10);
        EXPECT_EQ(app.Run({"/R", "\\\\nohost.invalid", "[check()]"}), kQuemblyExitFailed);
    }
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.back(), "Ergebnis (Pipe)= \"\"");
    ASSERT_TRUE(server.Stop());
    const std::vector<std::pair<std::string, std::string>> expected = {{"DDE", "[check()]"},
                                                                       {"COM", "[check()]"}};
    EXPECT_EQ(Delivered(server), expected);
}

// The built program: on this test's display it opens its dialog (Escape, the
// dialog's "Abbrechen", ends it with nothing sent); without a display it
// writes to standard output as before.
TEST(QuemblyWindow, TheProgramOpensItsDialogOnADisplayAndWritesToStandardOutputWithout) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    if (::access("/usr/bin/xdotool", X_OK) != 0) {
        GTEST_FAIL() << "xdotool is missing: install the Debian package xdotool";
    }
    ASSERT_TRUE(QuemblyDisplayPresent());
    RunningServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitForMoltraneClass(platform::ParseBusChoice(std::getenv("MOLTRANE_BUS"))));

    TempFolder folder;
    const std::string errPath = folder.Path("err");
    const platform::UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    platform::ChildSetup program;
    program.arguments = {QUEMBLY_PROGRAM};
    program.standardError = err.Get();
    auto asking = platform::ChildProcess::Start(program);
    ASSERT_TRUE(asking) << asking.error();
    // The program's own dialog, found by its process and caption; a key
    // that came before the dialog took it is given again.
    std::optional<platform::ChildExit> asked;
    for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
        platform::ChildSetup answer;
        answer.arguments = {"/usr/bin/xdotool",
                            "search",
                            "--sync",
                            "--onlyvisible",
                            "--pid",
                            std::to_string(asking.value().Pid()),
                            "--name",
                            "Moltrane Send !",
                            "windowfocus",
                            "key",
                            "Escape"};
        auto answering = platform::ChildProcess::Start(answer);
        ASSERT_TRUE(answering) << answering.error();
        if (!answering.value().Wait(std::chrono::seconds(5))) {
            (void)answering.value().Kill();
        }
        asked = asking.value().Wait(std::chrono::seconds(2));
    }
    if (!asked) {
        (void)asking.value().Kill();
    }
    ASSERT_TRUE(asked.has_value()) << "the dialog took no Escape";
    EXPECT_EQ(asked->exitCode, kQuemblyExitNothingSent);
    const std::string errors = ReadFile(errPath);
    EXPECT_EQ(errors.find("Die Kommandozeile"), std::string::npos) << "no help on a display";

    const QuemblyRun shown = RunQuembly({"/R", "/C", "[check()]"});
    EXPECT_EQ(shown.exitCode, kQuemblyExitReply);
    EXPECT_EQ(shown.out.rfind("Ergebnis (COM)= \"Moltrane ", 0), 0U) << shown.out;
    const QuemblyRun helped = RunQuembly({});
    EXPECT_EQ(helped.exitCode, kQuemblyExitNothingSent);
    EXPECT_NE(helped.err.find("Die Kommandozeile"), std::string::npos);
    ASSERT_TRUE(server.Stop());
    const std::vector<std::pair<std::string, std::string>> expected = {{"COM", "[check()]"}};
    EXPECT_EQ(Delivered(server), expected);
}

} // namespace
