// The main window's menus, couplings, placement and close question.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "tools/tracer/tests/maltrow_fixture.h"
#include "base/profile.h"
#include "platform/com_in_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "widgets/keyboard_locks.h"
#include "widgets/tests/support/screenshot_writer.h"

TEST(MaltrowApp, CategoryMenuCouplings) {
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::uint32_t bit;
        std::uint32_t expected;
    };
    // An Extended bit needs its base bit. Clearing 0x20 in 0x60 takes 0x40 along and leaves 0,
    // while setting 0x40 in 0 gives 0x60. Clearing the Extended bit leaves the base, and a bit
    // without such a partner just flips: 0x2 with 0x1 becomes 0x3.
    const std::vector<Case> cases = {
        {"ISDN off takes Extended", 0x60, 0x20, 0x00},
        {"ISDN Extended on brings ISDN", 0x00, 0x40, 0x60},
        {"ISDN Extended off alone", 0x60, 0x40, 0x20},
        {"Modem off takes Extended", 0x12, 0x2, 0x00},
        {"Modem Extended on brings Modem", 0x00, 0x10, 0x12},
        {"Serial Data", 0x2, 0x1, 0x3},
        {"user trace 16", 0x0, 0x80000000u, 0x80000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMaltrowFrame::ToggleCategory(c.mask, c.bit), c.expected) << c.name;
    }
}

TEST(MaltrowApp, TheMainWindowShowsItsMenusAndSavesEachToggle) {
    TempFolder folder;
    MaltrowSettings settings(folder.Path("maltrow.cfg"));
    settings.LoadSettings();
    // Set before the window is built, since the Trace menu takes its texts from these names; the
    // action is looked up as "Pager" below.
    settings.userTraceNames[1] = "Pager";
    CMaltrowFrame frame(settings);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Maltrow"));
    QStringList menus;
    for (QAction* menu : frame.menuBar()->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&Trace", "&View", "&Help"}));
    QAction* isdnX = frame.FindAction(QStringLiteral("ISDN Extended"));
    ASSERT_NE(isdnX, nullptr);
    EXPECT_EQ(isdnX->toolTip(), QStringLiteral("ISDN Extended"));
    EXPECT_EQ(isdnX->statusTip(), QStringLiteral("Controls Extended ISDN Traces"));
    isdnX->trigger();
    // ISDN itself, 0x20, is already part of 42 (0x2A), so only 0x40 is added. The sum is 0x6A,
    // stored as 106.
    EXPECT_EQ(frame.View().Mask(), 42u | 0x40u);
    EXPECT_TRUE(isdnX->isChecked());
    EXPECT_EQ(CProfile(folder.Path("maltrow.cfg")).GetString("Settings", "State"), "106");
    QAction* isdn = frame.FindAction(QStringLiteral("ISDN"));
    isdn->trigger();
    // Switching ISDN off clears both of its bits: 0x6A without 0x60 is 0xA. The check on ISDN
    // Extended must go too, though that action was not the one triggered.
    EXPECT_EQ(frame.View().Mask(), 0xAu);
    EXPECT_FALSE(isdnX->isChecked());
    ASSERT_NE(frame.FindAction(QStringLiteral("Pager")), nullptr);
    QAction* stop = frame.FindAction(QStringLiteral("Stop Display"));
    EXPECT_EQ(stop->shortcut(), QKeySequence(Qt::Key_F9));
    QAction* stamps = frame.FindAction(QStringLiteral("Timestamps"));
    EXPECT_TRUE(stamps->isChecked());
    stamps->trigger();
    EXPECT_FALSE(stamps->isChecked());
    // Read through a new profile, so the toggle must have reached the file at once and not only
    // when the window closes.
    EXPECT_EQ(CProfile(folder.Path("maltrow.cfg")).GetString("Settings", "ShowTimeStamps"), "0");
    frame.Document().Write("plain\n");
    // Stamps are off by now, so neither a stamp nor a date line comes before the text.
    EXPECT_EQ(frame.Document().RowUtf8(0), "plain");
    frame.resize(800, 500);
    frame.show();
    EXPECT_FALSE(ScreenshotWriter::Write(frame, QStringLiteral("maltrow_main_window")).isEmpty());
}

TEST(MaltrowApp, AStopByAMarkerShowsInTheStopCheck) {
    TempFolder folder;
    MaltrowSettings settings(folder.Path("maltrow.cfg"));
    settings.LoadSettings();
    settings.doc.markers = {"ALARM"};
    settings.doc.stopOnMark = true;
    CMaltrowFrame frame(settings);
    QAction* stop = frame.FindAction(QStringLiteral("Stop Display"));
    ASSERT_NE(stop, nullptr);
    frame.Document().Write("ALARM pump 3\n");
    // The marked line itself is not counted, so kStopLines - 1 lines pass and the next one stops
    // the display.
    for (int line = 0; line < CMaltrowDoc::kStopLines - 1; ++line) {
        frame.Document().Write("after\n");
        EXPECT_FALSE(stop->isChecked()) << line;
    }
    frame.Document().Write("fifth\n");
    EXPECT_TRUE(frame.Document().IsStopped());
    // Nobody used the menu here: the check has to follow the document's own stop.
    EXPECT_TRUE(stop->isChecked());
    // Triggering the checked action releases the display, which shows that check and document
    // agreed.
    stop->trigger();
    EXPECT_FALSE(frame.Document().IsStopped());
    EXPECT_FALSE(stop->isChecked());
}

#ifdef PANTERIN_LIBRARY
// The about box is the dialogs component's, registered in the test's own
// class folder; without a component the command shows nothing.
TEST(MaltrowApp, TheAboutCommandShowsTheDialogsComponentsAboutBox) {
    TempFolder folder;
    // Set before anything is registered, so the registration stays in this test's folder and the
    // user's own is neither read nor changed.
    ScopedEnvironmentVariable data("XDG_DATA_HOME", folder.Path("data"));
    MaltrowSettings settings(folder.Path("maltrow.cfg"));
    settings.LoadSettings();
    CMaltrowFrame frame(settings);
    QAction* about = frame.FindAction(QStringLiteral("About Maltrow..."));
    ASSERT_NE(about, nullptr);
    about->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no component: nothing shown";

    auto loaded = platform::ComInProcessLibrary::Load(PANTERIN_LIBRARY);
    ASSERT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    // Registered only after the first trigger. The same window then finds the component, so the
    // command must look it up each time it runs.
    ASSERT_EQ(loaded.value()->RegisterServer(), S_OK);
    QString shown;
    bool pictured = false;
    // Set up before the trigger because that call doesn't return while the box is open; the box's
    // own event loop runs these timers.
    QTimer::singleShot(0, [&] {
        QTimer* poll = new QTimer;
        // The pointer is captured by value because it is a local of the outer function, which has
        // returned by the time the timer fires. The other captures refer to locals of the test,
        // which outlive the box.
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The box may not be up yet at the first timeouts, so the timer tries again every 10
            // ms.
            if (dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            // Stopped before the picture is taken, so that no further timeout handles the box
            // again. It is deleted later because its own signal is being delivered right now.
            poll->stop();
            poll->deleteLater();
            shown = QString::fromLatin1(dialog->metaObject()->className());
            pictured = !ScreenshotWriter::Write(*dialog, QStringLiteral("maltrow_about")).isEmpty();
            // Ends the box's event loop, which lets the trigger below return.
            dialog->accept();
        });
        poll->start(10);
    });
    about->trigger();
    // Compared by class name, since the dialog's type comes from the loaded library and is not
    // declared here.
    EXPECT_EQ(shown, QStringLiteral("CAboutDlg"));
    EXPECT_TRUE(pictured);
}
#endif

// The lock panes follow the X server's Caps Lock, here toggled by an
// outside program; a key event reaching the viewer brings the pane up to date.
TEST(MaltrowApp, TheCapsLockPaneFollowsTheKeyboard) {
    const std::optional<KeyboardLocks> before = ReadKeyboardLocks();
    if (!before) {
        GTEST_SKIP() << "the window system tells no lock states";
    }
    // The shell's command -v returns 0 only when the program is found.
    if (std::system("command -v xdotool >/dev/null") != 0) {
        GTEST_SKIP() << "xdotool is missing";
    }
    TempFolder folder;
    MaltrowSettings settings(folder.Path("maltrow.cfg"));
    settings.LoadSettings();
    CMaltrowFrame frame(settings);
    EXPECT_EQ(frame.LockPaneText(0), before->caps ? "CAP" : "");
    EXPECT_EQ(frame.LockPaneText(1), before->num ? "NUM" : "");
    EXPECT_EQ(frame.LockPaneText(2), before->scroll ? "SCRL" : "");
    const auto toggle = [] { return std::system("xdotool key Caps_Lock") == 0; };
    ASSERT_TRUE(toggle());
    // The toggle turns the lock over, so the pane must show the opposite of the state at the
    // start.
    const QString expected = before->caps ? "" : "CAP";
    // The server handles the key on its own time, so the event is sent again for up to 500 * 10
    // ms, about 5 s, until the pane changes.
    for (int i = 0; i < 500 && frame.LockPaneText(0) != expected; ++i) {
        QKeyEvent key(QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier);
        QCoreApplication::sendEvent(&frame, &key);
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not an ASSERT, so the line below still puts the user's Caps Lock back when this check fails.
    EXPECT_EQ(frame.LockPaneText(0), expected);
    ASSERT_TRUE(toggle());
}

TEST(MaltrowApp, ClosingWhileLoggingAsks) {
    TempFolder folder;
    MaltrowSettings settings = ViewerSettings();
    settings.doc.logFilePath = folder.Path("log.txt");
    CMaltrowFrame frame(settings);
    ASSERT_TRUE(frame.Document().IsLogging());
    EXPECT_EQ(frame.LogPaneText(), QString::fromStdString(folder.Path("log.txt")));
    int asked = 0;
    bool answer = false;
    // Stands in for the question to the user. It holds the answer by reference, so changing the
    // variable later changes what the next close is told.
    frame.SetCloseQuestion([&] {
        ++asked;
        return answer;
    });
    frame.show();
    // close returns false when the window refuses the close event, and the window must then stay
    // visible.
    EXPECT_FALSE(frame.close());
    EXPECT_TRUE(frame.isVisible());
    answer = true;
    EXPECT_TRUE(frame.close());
    EXPECT_EQ(asked, 2);
    // With logging off there is nothing to ask about, so the count stays at 2 after the next
    // close.
    frame.Document().ToggleLogging({}, false);
    frame.show();
    EXPECT_TRUE(frame.close());
    EXPECT_EQ(asked, 2);
}

TEST(MaltrowApp, TheWindowGoesWhereItWasOrOntoAScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    {
        MaltrowSettings settings = ViewerSettings();
        // Left, top, right and bottom, far outside any screen; the window must be brought back
        // completely into the available area.
        settings.startRect = {-900000, -900000, -899000, -899000};
        CMaltrowFrame frame(settings);
        EXPECT_TRUE(area.contains(frame.geometry())) << frame.geometry().x();
    }
    {
        MaltrowSettings settings = ViewerSettings();
        settings.startRect = {area.left() + 10, area.top() + 20, area.left() + 410,
                              area.top() + 320};
        CMaltrowFrame frame(settings);
        // The stored values are edges, not sizes: 410 - 10 gives the width 400 and 320 - 20 the
        // height 300.
        EXPECT_EQ(frame.geometry(), QRect(area.left() + 10, area.top() + 20, 400, 300));
        // The right edge is exclusive, left + width. QRect::right() would give one less, left +
        // 409, and storing that would shrink the window at each restart.
        EXPECT_EQ(frame.WindowRect().right, area.left() + 410);
    }
    {
        // WindowB 0: the system places it; nothing is taken from the file.
        MaltrowSettings settings = ViewerSettings();
        // Only the bottom is 0, yet left and top must be ignored too.
        settings.startRect = {10, 20, 400, 0};
        CMaltrowFrame frame(settings);
        EXPECT_NE(frame.geometry().topLeft(), QPoint(10, 20));
    }
}

namespace {

// Gives the tests of the real program a suite name of their own. They use the fixture's folders
// and client but never call StartViewer, so no window exists in this process.
class MaltrowProgram : public MaltrowFixture {};

} // namespace

TEST_F(MaltrowProgram, AnswersWithTheCommandLineMaskAndStampsTheLines) {
    const std::string home = folder.Path("home");
    ::mkdir(home.c_str(), 0700);
    // Set before the fork, because the child inherits the environment as it is at that moment. The
    // fixture's run-time folder reaches it in the same way.
    ScopedEnvironmentVariable homeVariable("MOLTRANE_HOME", home);
    // The log file is the only view the test has of the other process's rows.
    const std::string log = folder.Path("maltrow_log.txt");
    { std::ofstream(home + "/maltrow.cfg") << "[Settings]\nLogFilePath=" << log << "\n"; }
    const std::string program = std::string(MOLTRANE_BINARY_DIR) + "/tools/tracer/maltrow";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does nothing but start the program. If that fails it leaves with _exit, which
    // skips the test process's exit handlers and doesn't write its buffered output a second time.
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), "SM", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    TraceClient client(LocalClient());
    std::uint32_t mask = 0;
    // A mask of 0 means that the viewer has not answered yet. The client is configured anew
    // between tries, which wait up to 200 * 50 ms, about 10 s, for the program to start.
    for (int attempt = 0; attempt < 200 && mask == 0; ++attempt) {
        mask = client.QueryMask();
        if (mask == 0) {
            client.Configure(LocalClient());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // S and M on the command line are the two lowest bits.
    EXPECT_EQ(mask, 3u);
    client.WriteText("hello from a client\n");
    std::string text;
    // The line crosses a pipe into another process, so the file is read again until the text
    // appears.
    for (int attempt = 0; attempt < 200; ++attempt) {
        text = ReadFile(log);
        if (text.find("hello from a client") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGTERM);
    // Collects the ended child, so that no zombie stays behind. The checks that could leave the
    // test early come after this.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A date line, then the stamped line.
    EXPECT_NE(text.find("<TRACEDATE:"), std::string::npos) << text;
    const std::size_t at = text.find("hello from a client");
    ASSERT_NE(at, std::string::npos) << text;
    // A stamp such as "23:59:59.250 " takes 13 characters. This check also keeps the unsigned
    // subtractions below from wrapping.
    ASSERT_GE(at, 13u);
    EXPECT_EQ(text[at - 1], ' ');
    // Counted back from the text: one space, three digits of milliseconds, then the point; the
    // colon before the seconds is three further back.
    EXPECT_EQ(text[at - 5], '.') << text;
    EXPECT_EQ(text[at - 8], ':') << text;
}
