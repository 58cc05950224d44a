// The language switch in the running window program (the whole application
// in this process, on the modem simulator's line): the menu entry asks the
// stand-in for Panterin, and the menus, the pane tips, the list headers and
// the line texts follow; German again the same way.
#include <QMenuBar>
#include <QTreeView>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/files.h"
#include "platform/com_base.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/moltrane_app.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/pager_view.h"
#include "server/app/window/status_bar.h"
#include "server/app/window/window_application.h"

namespace {

// Points the class registry's data folder at the test's own before the library registers itself
// there. The library is never closed, so its code stays available to the application running in
// this process. False means it could not be loaded, lacks the entry point or refused to register.
bool RegisterStandIn(const std::string& dataFolder) {
    ::setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
    void* library = ::dlopen(MOLTRANE_PANTERIN_STAND_IN, RTLD_NOW);
    if (library == nullptr) {
        return false;
    }
    using Register = HRESULT (*)();
    auto* registerServer = reinterpret_cast<Register>(::dlsym(library, "DllRegisterServer"));
    return registerServer != nullptr && registerServer() == S_OK;
}

} // namespace

// The test thread runs the window's event loop, and a timer inside that loop does the checking and
// switching. Settings, environment and library registration must all be in place before
// window.Start.
TEST(LanguageSwitchRunning, TheMenuChoiceTurnsTheRunningWindowEnglishAndBack) {
    TempFolder folder;
    ASSERT_TRUE(RegisterStandIn(folder.Path("data")));
    const std::string answer = folder.Path("answer");
    ::setenv("MOLTRANE_TEST_PANTERIN_ANSWER", answer.c_str(), 1);
    ::setenv("MOLTRANE_TEST_PANTERIN_LOG", folder.Path("panterin.log").c_str(), 1);
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("\nLanguage=0", "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    // systemd sets these for the services it starts. If the test itself runs under such a service,
    // the application in this process would inherit them and could report to the wrong supervisor.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }

    CWindowApplication window;
    // Messages are swallowed, since nobody is there to answer a box in an unattended run.
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    // The translations come from the build tree and must be set before the first switch.
    window.GetApp().SetLanguageFolder(MOLTRANE_BINARY_DIR
                                      "/server/app/window/program/translations");
    CMainFrame& frame = window.GetFrame();

    // The switch makes the view anew: it is looked up each time.
    const auto findView = [&]() -> CPagerView* {
        for (QWidget* child : frame.findChildren<QWidget*>()) {
            if (auto* view = dynamic_cast<CPagerView*>(child)) {
                return view;
            }
        }
        return nullptr;
    };
    ASSERT_NE(findView(), nullptr);
    // Line 1's row: its status changes while the modem starts, so each
    // language is checked once the line is ready.
    const auto lineRow = [&] {
        // Joins the cells of the first row, such as "a|b|". Without a view or a row the result is
        // empty, which the timer takes as not ready yet and simply tries again.
        CPagerView* view = findView();
        QString row;
        if (view == nullptr) {
            return row;
        }
        QAbstractItemModel* lines = view->GetLinesList().model();
        for (int column = 0; lines->rowCount() > 0 && column < lines->columnCount(); ++column) {
            row += lines->index(0, column).data().toString() + "|";
        }
        return row;
    };
    // A failed ASSERT leaves only this lambda, not the test, so the timer carries on to its normal
    // end.
    const auto check = [&](bool english) {
        SCOPED_TRACE(english ? "en" : "de");
        CPagerView* view = findView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(frame.menuBar()->actions().at(0)->text(), english ? "&File" : "&Datei");
        EXPECT_EQ(frame.GetAction(32774)->text(), english ? "&Send..." : "&Senden...");
        EXPECT_EQ(frame.GetStateBar().GetPaneTip(0),
                  english ? "Shows the active shift" : "Zeigt die aktive Schicht");
        EXPECT_EQ(view->GetUpperHeaderText(),
                  english ? " Send jobs" : QString::fromUtf8(" Sendeaufträge"));
        EXPECT_EQ(view->GetSendList().model()->headerData(1, Qt::Horizontal).toString(),
                  english ? "Recipient" : QString::fromUtf8("Empfänger"));
        EXPECT_EQ(view->GetLinesList().model()->headerData(0, Qt::Horizontal).toString(),
                  english ? "Line" : "Leitung");
    };

    // German, English, German again; each step waits (bounded) for the
    // line's ready text in its language.
    const char* const ready[] = {"Bereit", "Ready", "Bereit"};
    int step = 0;
    int ticks = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // The count is never reset, so 600 ticks of 50 ms give about 30 seconds for all three
        // steps together. Ending the application here makes Run return, so that a line that never
        // gets ready fails the test instead of hanging it.
        if (++ticks > 600) {
            ADD_FAILURE() << "step " << step << ": line 1 shows " << lineRow().toStdString();
            window.GetApp().SetEndingMode(1);
            driver.stop();
            return;
        }
        if (!lineRow().contains(QString::fromLatin1(ready[step]))) {
            return;
        }
        // Steps 0 and 2 are German, step 1 is English.
        check(step == 1);
        if (++step == 3) {
            window.GetApp().SetEndingMode(1);
            driver.stop();
            return;
        }
        // The step was already advanced: after the first German check it is 1 and the answer is
        // "1" for English, after the English check it is 2 and the answer is "0". The temporary
        // stream closes the file before OnLanguage asks for the choice.
        std::ofstream(answer) << (step == 1 ? "1" : "0");
        window.GetApp().OnLanguage(true);
    });
    // The timer fires only inside the event loop, so it is started before Run, which blocks until
    // the ending mode is set.
    driver.start(50);
    window.Run();
    EXPECT_EQ(window.Finish(), 0);
    // A timeout leaves the step below 3, so this shows that all three languages were reached.
    EXPECT_EQ(step, 3);
    const std::string settings = ReadFile(run.home + "/moltrane.cfg");
    EXPECT_NE(settings.find("\nLanguage=0\n"), std::string::npos) << settings;
    run.StopModem();
}
