// The main frame's close and end-of-session rules, its size and panes, and
// the window steps of start-up.
#include <QAction>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/app/window/main_frame.h"
#include "server/app/window/start_window.h"
#include "server/app/window/status_bar.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// One row of inputs for DecideClose with the decision it must give; right and keys are handed over
// as callables, the rest as plain values.
struct CloseCase {
    const char* what;
    bool hidden;
    bool right;
    int objects;
    const char* starter;
    bool keys;
    CloseDecision expected;
};

} // namespace

TEST(MainFrame, CloseRulesInOrder) {
    // The first row also has a refused right, two objects and a starting program, so hiding has to
    // win over all of them. The override keys lift the refusals by clients and by the starting
    // program, as the rows with one object and with "leit.exe" show in both settings.
    const CloseCase cases[] = {
        {"hidden start only hides", true, false, 2, "x", false, CloseDecision::kHide},
        {"right 10 refused", false, false, 0, "", false, CloseDecision::kRefusedByRight},
        {"a client holds an object", false, true, 1, "", false, CloseDecision::kRefusedByClients},
        {"client skipped by the keys", false, true, 1, "", true, CloseDecision::kClose},
        {"starting program", false, true, 0, "leit.exe", false, CloseDecision::kRefusedByStarter},
        {"both skipped by the keys", false, true, 1, "leit.exe", true, CloseDecision::kClose},
        {"nothing holds it", false, true, 0, "", false, CloseDecision::kClose},
    };
    for (const CloseCase& c : cases) {
        CloseInputs inputs;
        inputs.hiddenStart = c.hidden;
        // The lambdas hold a reference to the row, which outlives the inputs built for it in this
        // pass.
        inputs.exitRightGranted = [&c] { return c.right; };
        inputs.comObjectCount = c.objects;
        inputs.startingProgram = c.starter;
        inputs.overrideKeysHeld = [&c] { return c.keys; };
        EXPECT_EQ(DecideClose(inputs), c.expected) << c.what;
    }
}

TEST(MainFrame, EndSessionRules) {
    struct Case {
        const char* what;
        int lock;
        bool frame;
        const char* starter;
        int objects;
        bool right;
        EndSessionDecision expected;
    };
    // The first row sets every obstacle at once, and LockShutdown 0 still agrees. The third row is
    // free to end; each of the last three changes one value of it, the right, the object count or
    // the starter, and gets the same plain refusal.
    const Case cases[] = {
        {"LockShutdown 0 agrees at once", 0, false, "x", 3, false, EndSessionDecision::kAgree},
        {"frame objects", 1, false, "", 0, true, EndSessionDecision::kRefusedByFrame},
        {"free to end", 1, true, "", 0, true, EndSessionDecision::kAgreeAndEnd},
        {"right 28 refused", 1, true, "", 0, false, EndSessionDecision::kRefused},
        {"a client", 1, true, "", 1, true, EndSessionDecision::kRefused},
        {"starting program", 1, true, "x", 0, true, EndSessionDecision::kRefused},
    };
    for (const Case& c : cases) {
        EndSessionInputs inputs;
        inputs.lockShutdown = c.lock;
        inputs.frameAgrees = c.frame;
        inputs.startingProgram = c.starter;
        inputs.comObjectCount = c.objects;
        inputs.shutdownRightGranted = [&c] { return c.right; };
        EXPECT_EQ(DecideEndSession(inputs), c.expected) << c.what;
    }
}

TEST(MainFrame, CloseShowsRefusalsAndEndsOnlyWhenFree) {
    std::vector<QString> messages;
    std::vector<int> modes;
    int saved = 0;
    CloseInputs inputs;
    FrameServices services;
    // Returns a copy of the inputs at each call, so a change made between two calls of close() is
    // seen by the second one.
    services.closeInputs = [&inputs] { return inputs; };
    services.showMessage = [&messages](const QString& text, QMessageBox::Icon icon) {
        EXPECT_EQ(icon, QMessageBox::Critical);
        messages.push_back(text);
    };
    services.setEndingMode = [&modes](int mode) { modes.push_back(mode); };
    services.saveWindowPlacement = [&saved] { ++saved; };
    // The services refer to the locals above. These are declared before the frame and therefore
    // destroyed after it, an order that has to stay. The second argument names the starting
    // program, and with it the exit command is disabled.
    CMainFrame frame(std::move(services), "leit.exe");
    EXPECT_FALSE(frame.GetAction(CMainFrame::kExitCommand)->isEnabled());
    frame.show();
    inputs.startingProgram = "leit.exe";
    EXPECT_FALSE(frame.close());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("Moltrane wurde von leit.exe gestartet und kann nur "
                                          "von diesem beendet werden."));
    // A refused close must not touch the ending mode; the message is its visible result.
    EXPECT_TRUE(modes.empty());
    // With the starting program gone nothing holds the frame any more: the inputs have no objects,
    // and the exit right left at its default does not refuse.
    inputs.startingProgram.clear();
    EXPECT_TRUE(frame.close());
    // One placement save is expected over both attempts to close, and the accepted one sets mode
    // 1.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(modes, std::vector<int>{1});
    // An agreed end of the session ends at once.
    FrameServices ending;
    ending.endSessionInputs = [] {
        EndSessionInputs agreed;
        agreed.shutdownRightGranted = [] { return true; };
        return agreed;
    };
    ending.setEndingMode = [&modes](int mode) { modes.push_back(mode); };
    CMainFrame other(std::move(ending));
    EXPECT_TRUE(other.QueryEndSession());
    // Both frames write to the same list, so the last entry belongs to this one: an agreed end of
    // session sets mode 2, where closing the window set 1.
    EXPECT_EQ(modes.back(), 2);
}

TEST(MainFrame, BarsSizeAndTips) {
    // Braces are needed here; with parentheses the line would declare a function.
    CMainFrame frame{FrameServices()};
    EXPECT_EQ(frame.minimumSize(), QSize(450, 400));
    // Asks for less than the minimum of 450 by 400. The checks below allow more than that, because
    // the window system may choose a larger size.
    frame.resize(300, 300);
    frame.show();
    // Visibility and positions are read only once the window is really on the screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_GE(frame.width(), 450);
    EXPECT_GE(frame.height(), 400);
    EXPECT_TRUE(frame.GetMainToolBar().isVisible());
    EXPECT_FALSE(frame.GetImageToolBar().isVisible());
    EXPECT_EQ(frame.GetStateBar().GetPaneTip(2), QStringLiteral("Zeigt die momentane Rufsperre"));
    EXPECT_EQ(frame.GetMessageBar().GetPaneText(0), QStringLiteral("Bereit"));
    EXPECT_EQ(frame.GetStateBar().GetPaneId(3), 22028);
    // The message bar below the state bar.
    EXPECT_GT(frame.GetMessageBar().y(), frame.GetStateBar().y());
    (void)ScreenshotWriter::Write(frame, QStringLiteral("main_frame_de"));
    frame.ToggleStatusBars();
    EXPECT_FALSE(frame.GetStateBar().isVisible());
}

namespace {

// Stands in for the dialogs component: records the start window's calls.
class RecordingStartWindow final : public StartWindowComponent {
public:
    bool Splash(const std::string& appPath, const std::string& altImagePath) override {
        // Both paths go into one string, so a single comparison checks them together and the
        // list's size counts the calls.
        calls.push_back(appPath + "|" + altImagePath);
        return fails ? false : true;
    }
    std::vector<std::string> calls;
    bool fails = false;
};

// Puts a program name in front, as a real argv has one. The pointers in argv refer to the strings
// in arguments, so that vector must not change once they are collected.
CPageCommandLineInfo Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "moltrane-gui");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    CPageCommandLineInfo info;
    info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    return info;
}

} // namespace

TEST(GuiStartupStates, CommandLinesToWindowStates) {
    struct Case {
        std::vector<std::string> arguments;
        WindowShowState state;
        bool splash;
    };
    // Only the empty command line shows the start window; each argument listed here suppresses it,
    // even "/NOSPLASH" and "leit.exe", which leave the window state normal. Switches are accepted
    // with a slash or a dash, as "/MIN" and "-minimal" show.
    const Case cases[] = {
        {{}, WindowShowState::kNormal, true},
        {{"/MIN"}, WindowShowState::kMinimized, false},
        {{"-minimal"}, WindowShowState::kMinimized, false},
        {{"/MAX"}, WindowShowState::kMaximized, false},
        {{"/HIDE"}, WindowShowState::kHidden, false},
        {{"/NOSPLASH"}, WindowShowState::kNormal, false},
        {{"/AUTOMATION"}, WindowShowState::kMinimized, false},
        {{"/EMBEDDING"}, WindowShowState::kMinimized, false},
        {{"leit.exe"}, WindowShowState::kNormal, false},
    };
    for (const Case& c : cases) {
        const CPageCommandLineInfo info = Parse(c.arguments);
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(GetWindowShowState(info), c.state) << what;
        RecordingStartWindow component;
        // The component reports failure, and the count below must still be exactly one: a failed
        // start window is not tried again.
        component.fails = true;
        ShowStartWindow(info, &component, "/opt/moltrane/moltrane.EXE");
        EXPECT_EQ(component.calls.size(), c.splash ? 1u : 0u) << what;
        // The expectation on the count does not stop the test, so the list is checked again before
        // its first element is read.
        if (c.splash && !component.calls.empty()) {
            EXPECT_EQ(component.calls[0], "/opt/moltrane/moltrane.EXE|#1");
        }
    }
}
