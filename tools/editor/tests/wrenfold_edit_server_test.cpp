// The edit service on a private bus, called through the server's own client
// (EditScriptText on a thread of its own, as the setup dialogs do): each
// edit opens a window and returns when that window ends. The program's own
// start by the bus and its registration are tested on the built program.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

// The bus protocol comes before Qt, whose keyword "signals" it uses as a name.
#include "platform/child_process.h"
#include "platform/com_bus_client.h"
#include "platform/com_class_registry.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"
#include "script/script_editor.h"
#include "script/wrenfold_com.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_edit_server.h"
#include "tools/editor/wrenfold_view.h"

namespace {

using namespace std::chrono_literals;

// The dialog's side, on the client's thread: nothing to pump or show.
class QuietHost final : public IScriptEditorHost {
public:
    bool DisableLastActivePopup() override { return false; }
    Pump PumpOne() override { return Pump::Nothing; }
    void Wait(std::chrono::milliseconds) override {}
    void EnableWindow() override {}
    void RaiseWindow() override {}
    void FocusWindow() override {}
};

// One EditScriptText call running on its own thread.
class Edit {
public:
    // The location is copied into the thread, which may outlive the caller's argument. From here
    // on m_text belongs to that thread until it is joined.
    Edit(const platform::BusLocation& bus, std::string text) : m_text(std::move(text)) {
        m_thread = std::thread([this, bus] {
            QuietHost host;
            EditScriptText(m_text, host, bus, 10s);
            // Set last, so that a true value means the call has returned and m_text has its final
            // text.
            m_done = true;
        });
    }
    // Destroying a joinable std::thread ends the process, so an edit that a failed assertion
    // leaves behind is joined here. That blocks until EditScriptText returns.
    ~Edit() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Runs the editor's events until the edit returned.
    std::string Result() {
        // The editor's windows live on the test's thread while the client waits on its own, so
        // events must run here; a bare join would stop the side that has to answer.
        EXPECT_TRUE(QTest::qWaitFor([this] { return m_done.load(); }, 10000));
        // The join hands m_text back to this thread. It also means that Result works once per
        // edit, as a second join would throw.
        m_thread.join();
        return m_text;
    }
    [[nodiscard]] bool Done() const { return m_done; }

private:
    std::string m_text;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class WrenfoldEditServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.Start()) << bus.LastError();
        app = std::make_unique<CWrenfoldApp>(RegistryStore(folder.Path("registry")));
        CWrenfoldApp::Questions questions;
        // The member is read at each question, so a test can change its answer between two
        // attempts to close.
        questions.saveChanges = [this](const QString&) { return answer; };
        questions.saveFileName = [this](const QString&) {
            return QString::fromStdString(folder.Path("saved.stscr"));
        };
        questions.inform = [](const QString&) {};
        app->SetQuestions(questions);
        // Set before the server opens on the bus, so that a request finds an application to open
        // its window in.
        server.SetApp(app.get());
        ASSERT_TRUE(server.Open(bus.Location(), "/usr/bin/false").ok());
        app->Frame().show();
    }
    void TearDown() override {
        // The windows end first and answer their edits; then the answers go out.
        CWrenfoldApp* ending = app.get();
        ending->CloseAllDocuments();
        // Cleared before the reset, so that the server does not keep a pointer to a destroyed
        // application while it pumps its last answers.
        server.SetApp(nullptr);
        app.reset();
        server.Pump();
    }
    // The view of the edit window opened as the `count`th.
    CWrenfoldView* AwaitWindows(int count) {
        // Waiting also runs the event loop, which lets the request from the edit's thread be
        // served and its window appear.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return app->Frame().Area().subWindowList().size() == count; }, 10000));
        // The newest window is expected to be the active one, so tests start their edits one after
        // the other and await each window in turn.
        return app->Frame().ActiveView();
    }
    // Keys go in at the cursor, so it is moved to the end first; the text is appended to what the
    // client sent.
    void Type(CWrenfoldView* view, const QString& text) {
        view->Edit().moveCursor(QTextCursor::End);
        QTest::keyClicks(&view->Edit(), text);
    }

    // Members are destroyed from the bottom up: the application before the server, the server
    // before the bus it is connected to, and the folder last.
    TempFolder folder;
    PrivateBus bus;
    CWrenfoldEditServer server;
    std::unique_ptr<CWrenfoldApp> app;
    QMessageBox::StandardButton answer = QMessageBox::No;
};

TEST_F(WrenfoldEditServerTest, CancelReturnsTheIncomingTextEvenAfterAChangeAndASave) {
    Edit edit(bus.Location(), "x := 1");
    CWrenfoldView* view = AwaitWindows(1);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetText(), "x := 1");
    EXPECT_EQ(app->Frame().ResultText(), "1");
    EXPECT_TRUE(app->Frame().IsEditBarVisible());
    Type(view, "0");
    ASSERT_TRUE(app->SaveDocument(view->Document(), true));
    // The text is now "x := 10" and saved under the fixture's file name, yet the client still
    // waits: saving does not end an edit.
    EXPECT_FALSE(edit.Done());
    app->Frame().CancelButton().click();
    // Cancel discards the "x := 10" on screen and in the file, and the client gets back what it
    // sent.
    EXPECT_EQ(edit.Result(), "x := 1");
    EXPECT_FALSE(app->Frame().IsEditBarVisible());
    EXPECT_TRUE(app->Frame().Area().subWindowList().isEmpty());
}

TEST_F(WrenfoldEditServerTest, OkReturnsTheTextAsShownWithItsErrorsAndEmptyGivesEmpty) {
    {
        Edit edit(bus.Location(), "1 +");
        CWrenfoldView* view = AwaitWindows(1);
        Type(view, " (");
        // An error in the script is no bar to OK: the unfinished text is shown with its error and
        // goes back as typed.
        EXPECT_TRUE(app->Frame().ResultText().startsWith("ERROR @"));
        app->Frame().OkButton().click();
        EXPECT_EQ(edit.Result(), "1 + (");
    }
    {
        // AwaitWindows(1) relies on the first edit's window being gone; otherwise it would return
        // that one at once.
        Edit edit(bus.Location(), "");
        CWrenfoldView* view = AwaitWindows(1);
        EXPECT_EQ(view->GetText(), "");
        app->Frame().OkButton().click();
        EXPECT_EQ(edit.Result(), "");
    }
}

TEST_F(WrenfoldEditServerTest, TheCloseBoxReturnsTheEditedTextAndTheBarStays) {
    Edit edit(bus.Location(), "a");
    CWrenfoldView* view = AwaitWindows(1);
    Type(view, "b");
    answer = QMessageBox::No; // modified: asked, not saved, the text still goes back
    app->Frame().Area().activeSubWindow()->close();
    EXPECT_EQ(edit.Result(), "ab");
    // The close box ends the edit without going through the bar's buttons, so the bar outlives the
    // window it belonged to.
    EXPECT_TRUE(app->Frame().IsEditBarVisible());
    app->Frame().OkButton().click(); // only hides the bar
    EXPECT_FALSE(app->Frame().IsEditBarVisible());
}

// Closing a modified edit window asks to save it: "Abbrechen" keeps the
// window and the edit; "Ja" writes the file the user names, and the text
// goes back either way.
TEST_F(WrenfoldEditServerTest, TheCloseBoxSavesOnYesAndCancelKeepsTheEdit) {
    Edit edit(bus.Location(), "a");
    CWrenfoldView* view = AwaitWindows(1);
    Type(view, "b");
    answer = QMessageBox::Cancel;
    app->Frame().Area().activeSubWindow()->close();
    EXPECT_EQ(app->Frame().Area().subWindowList().size(), 1);
    // Events run for 100 ms so that an answer sent by mistake has time to reach the client;
    // looking at Done right after the close would prove little.
    EXPECT_FALSE(QTest::qWaitFor([&] { return edit.Done(); }, 100));
    answer = QMessageBox::Yes;
    // The kept window is asked about a second time. With Yes, the text goes to the name from the
    // fixture's saveFileName as well as back to the client.
    app->Frame().Area().activeSubWindow()->close();
    EXPECT_EQ(edit.Result(), "ab");
    std::ifstream saved(folder.Path("saved.stscr"), std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function named
    // text.
    const std::string text((std::istreambuf_iterator<char>(saved)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "ab"); // UTF-8 without a terminator
}

TEST_F(WrenfoldEditServerTest, TwoEditsAtOnceEachGetTheirOwnText) {
    Edit first(bus.Location(), "first");
    CWrenfoldView* firstView = AwaitWindows(1);
    // Started once the first window is up; with both calls under way at once, nothing would tell
    // which window belongs to which edit.
    Edit second(bus.Location(), "second");
    CWrenfoldView* secondView = AwaitWindows(2);
    ASSERT_NE(firstView, secondView);
    // Keys are sent straight to the given view's edit, so the first window takes its text although
    // the second is the active one.
    Type(firstView, " one");
    Type(secondView, " two");
    // The older edit ends first, by its own window.
    app->CloseDocument(firstView->Document());
    EXPECT_EQ(first.Result(), "first one");
    // Ending one edit must leave the other waiting, so each window has to answer its own call.
    EXPECT_FALSE(second.Done());
    // The bar's button acts on the window that is left, which is the second edit's.
    app->Frame().OkButton().click();
    EXPECT_EQ(second.Result(), "second two");
}

TEST_F(WrenfoldEditServerTest, ClosingTheMainWindowReturnsTheText) {
    Edit edit(bus.Location(), "keep");
    CWrenfoldView* view = AwaitWindows(1);
    Type(view, " me");
    // No leaves the change unsaved, but the client still gets the changed text "keep me".
    answer = QMessageBox::No;
    bool endRequested = false;
    QObject::connect(app.get(), &CWrenfoldApp::EndRequested, [&] { endRequested = true; });
    app->Frame().close();
    EXPECT_EQ(edit.Result(), "keep me");
    // Closing the frame signals the wish to end and leaves the ending to whoever is connected, so
    // the test's process goes on.
    EXPECT_TRUE(endRequested);
    EXPECT_FALSE(app->Frame().isVisible());
}

// The built program: registration, the start by the bus and the end at the release.
class WrenfoldProgramTest : public ::testing::Test {
protected:
    // Gives the command's exit code, or -1 when a signal ended it; exit codes run from 0 to 255,
    // so the two cannot be confused.
    static int Run(const std::string& command) {
        int status = 0;
        (void)ShellOutput(command + " 2>&1", &status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The bus looks for a user's services in dbus-1/services below XDG_DATA_HOME, which the
    // fixture points into its own folder.
    std::string ServiceFile() const {
        return folder.Path("data/dbus-1/services/" +
                           platform::ComLocalServerBusName(kWrenfoldProgId) + ".service");
    }
    TempFolder folder;
    // Programs started by the tests inherit these variables, so they write below the temporary
    // folder and need no display. The folder must be declared first, as its path is used in this
    // initializer.
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", folder.Path("data")};
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    ScopedEnvironmentVariable m_platform{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(WrenfoldProgramTest, RegServerInAnyCaseWritesTheServiceAndUnregServerRemovesIt) {
    // Keeps a bus named in the environment of the test run from reaching the program.
    m_bus.Unset();
    std::filesystem::create_directories(folder.Path("data"));
    for (const char* option : {" -RegServer", " /regserver", " -REGSERVER"}) {
        // Removed before each spelling, so that a file left by the one before cannot pass for a
        // new registration.
        std::filesystem::remove(ServiceFile());
        EXPECT_EQ(Run(std::string(WRENFOLD_PROGRAM) + option), 0) << option;
        EXPECT_TRUE(std::filesystem::exists(ServiceFile())) << option;
    }
    // The loop's last round has left the service file in place, so there is something to remove.
    EXPECT_EQ(Run(std::string(WRENFOLD_PROGRAM) + " /UnRegServer"), 0);
    EXPECT_FALSE(std::filesystem::exists(ServiceFile()));
}

TEST_F(WrenfoldProgramTest, ASecondStartHandsItsFileToTheRunningEditorAndEnds) {
    m_bus.Unset();
    ScopedEnvironmentVariable runtime{"XDG_RUNTIME_DIR", folder.Path("run")};
    ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.Path("config")};
    // Open to the owner alone, as the XDG rules demand of a runtime folder.
    ASSERT_EQ(::mkdir(folder.Path("run").c_str(), 0700), 0);
    platform::ChildSetup setup;
    setup.arguments = {WRENFOLD_PROGRAM};
    // Started as a child that keeps running; Run would wait for its end.
    platform::Result<platform::ChildProcess> running = platform::ChildProcess::Start(setup);
    ASSERT_TRUE(running) << running.error();
    // Polls for at most 400 rounds of 50 ms, about 20 seconds, and asks once more at the end so
    // that a change during the last sleep still counts.
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return done();
    };
    // The socket shows that the first editor can take files. A second start before that could find
    // nobody to hand its file to and stay open itself.
    ASSERT_TRUE(waitFor(
        [&] { return std::filesystem::exists(folder.Path("run/wrenfold/wrenfold.sock")); }));
    // The blank in the name checks that the path arrives as one piece.
    const std::string file = folder.Path("handed over.stscr");
    std::ofstream(file) << "1 + 2";
    // Bounded: a start that kept running would end with 124.
    EXPECT_EQ(Run("timeout 60 " + std::string(WRENFOLD_PROGRAM) + " '" + file + "'"), 0);
    // The running editor opened it: it leads its recent files.
    const auto recent = [&] {
        // With an error code, a config folder that does not exist yet gives an empty walk instead
        // of an exception, and the poll tries again.
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(folder.Path("config"), error)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path());
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            if (text.find(file) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitFor(recent));
    running.value().Signal(SIGTERM);
    EXPECT_TRUE(running.value().Wait(10s));
}

TEST_F(WrenfoldProgramTest, TheBusStartsItAndItEndsAtTheRelease) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    m_bus.Unset();
    std::filesystem::create_directories(folder.Path("data"));
    // Registered before the bus starts, so that the service file is in place when the daemon reads
    // its service folder.
    ASSERT_EQ(Run(std::string(WRENFOLD_PROGRAM) + " -RegServer"), 0);
    PrivateBus bus;
    ASSERT_TRUE(bus.Start("session", std::string(PrivateBus::kSessionPolicy) + "  <servicedir>" +
                                         folder.Path("data/dbus-1/services") + "</servicedir>\n"))
        << bus.LastError();
    // The test has not started the editor itself: the request for the object makes the bus launch
    // it from the service file.
    auto proxy = CWrenfoldProxy::Create(bus.Location(), 20s);
    ASSERT_TRUE(proxy) << proxy.error();
    const std::string name = platform::ComLocalServerBusName(kWrenfoldProgId);
    // The exit code tells whether the name has an owner on the bus, which stands for the program
    // being alive.
    const auto owned = [&] {
        int status = 0;
        const std::string out = ShellOutput(
            "busctl --address='" + bus.Address() + "' status " + name + " 2>&1", &status);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(owned());
    // Gives up the one reference the test holds, after which the program has no client left.
    proxy.value()->Release();
    bool gone = false;
    // Up to 200 rounds with 50 ms between them, so about 10 seconds of sleep plus the time busctl
    // takes.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !owned();
        if (!gone) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(gone) << "the program ends after the last release";
}

} // namespace

namespace {

TEST_F(WrenfoldProgramTest, TheScriptTypeIsKnownToThePrivateMimeDatabase) {
    if (::access("/usr/bin/update-mime-database", X_OK) != 0) {
        GTEST_SKIP() << "shared-mime-info is not installed";
    }
    const std::string packages = folder.Path("data/mime/packages");
    std::filesystem::create_directories(packages);
    std::filesystem::copy_file(WRENFOLD_MIME_FILE, packages + "/wrenfold-stscr.xml");
    ASSERT_EQ(Run("/usr/bin/update-mime-database " + folder.Path("data/mime")), 0);
    std::ifstream globs(folder.Path("data/mime/globs2"));
    const std::string text{std::istreambuf_iterator<char>(globs), std::istreambuf_iterator<char>()};
    // A line of globs2 reads weight:type:pattern; the search leaves the weight out.
    EXPECT_NE(text.find("text/x-wrenfold-stscr:*.stscr"), std::string::npos) << text;
    // A desktop's own question names the type too.
    if (::access("/usr/bin/xdg-mime", X_OK) != 0 || ::access("/usr/bin/gio", X_OK) != 0) {
        // The database checks above have already run by now; what is skipped is the question
        // through the desktop's tools.
        GTEST_SKIP() << "xdg-utils or gio (libglib2.0-bin) is not installed";
    }
    const std::string file = folder.Path("counter.stscr");
    std::ofstream(file) << "x := x + 1";
    int status = 0;
    // With GNOME as the desktop, xdg-mime passes the question on to gio, which is why both tools
    // are required above.
    const std::string type =
        ShellOutput("XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME='" + folder.Path("data") +
                        "' /usr/bin/xdg-mime query filetype '" + file + "'",
                    &status);
    EXPECT_EQ(type, "text/x-wrenfold-stscr\n");
}

} // namespace
