// The control in a Qt host, against the built server on a private bus.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "components/ostrix/ostrix_ctrl.h"
#include "components/ostrix/ostrix_dialogs.h"
#include "server/app/tests/support/running_server.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

using OstrixTestServer = running_server::RunningServer;

// Runs real controls on the test's own GUI thread, most of them against a server started on a
// private bus. Tests that need a bus are skipped where dbus-daemon is missing; the settings and
// property tests use an address that leads to no bus. Since notifications reach a control only
// while the event loop runs, and the server writes its log after replying, results that come late
// are awaited with PumpUntil instead of being checked at once. Windows opened modally are operated
// by a timer queued beforehand.
const char* const kTargets = "[Receiver1]\nID=R1\nName=Bert\nNumber=22\nType=7\nActive=0\n"
                             "[Receiver2]\nID=R2\nName=Jürgen\nNumber=33\nType=7\n"
                             "Comment=Grüße €\n";

// Runs the GUI thread's loop until `done` holds or `bound` passed.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    // The condition is asked before the clock, so one that already holds succeeds without running
    // the loop at all.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // The 20 ms limit one turn of the loop, so a steady stream of events cannot keep the
        // condition and the deadline from being looked at.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Searches all recorded signals, not just the last, because the server may publish other
// notifications around the expected one. The signal has one argument, hence front().
bool Heard(const QSignalSpy& events, const QString& text) {
    for (const QList<QVariant>& event : events) {
        if (event.front().toString() == text) {
            return true;
        }
    }
    return false;
}

std::string WriteSettings(const TempFolder& folder, const std::string& text, mode_t mode = 0600) {
    const std::string path = folder.Path("Ostrix.cfg");
    // The temporary stream closes at the end of the statement, so the text is written before the
    // mode changes. The chmod that follows sets the exact bits: at creation, a umask of 022 would
    // turn 0666 into 0644 and hide the case under test.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

// The mode stays User, so these controls may subscribe. The 2000 ms time-out is what a call to a
// frozen server waits.
COstrixCtrl::Options OptionsFor(const platform::BusLocation& bus, const std::string& settings) {
    COstrixCtrl::Options options;
    options.bus = bus;
    options.settingsPath = settings;
    options.timeout = std::chrono::milliseconds(2000);
    return options;
}

// What the server answers a stranger who calls the object at `path`: an
// object that exists belongs to its creator and refuses; a released one is
// unknown.
std::string StrangerCallError(const platform::BusLocation& bus, const std::string& server,
                              const std::string& path) {
    // A connection of its own gets its own unique bus name, which makes the caller a stranger to
    // the control's object.
    auto connection = platform::BusConnection::Open(bus);
    if (!connection) {
        return "no bus: " + connection.error();
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    (void)sd_bus_call_method(connection.value().Native(), server.c_str(), path.c_str(),
                             "org.moltrane.IMoltrane", "RunCommand", &error, &reply, "s",
                             "[check()]");
    // The name is copied before sd_bus_error_free, which may release the string. A call that
    // succeeds leaves no error name and gives "answered", which matches neither error the test
    // expects.
    std::string name = error.name != nullptr ? error.name : "answered";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return name;
}

TEST(OstrixCtrl, ClickDoCommandAndEventsAgainstTheServerAndNothingLeftAtTheServerAfterwards) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    OstrixTestServer server;
    ASSERT_TRUE(server.Start(kTargets));
    TempFolder folder;
    // Without a settings file the control subscribes.
    auto control = std::make_unique<COstrixCtrl>(
        nullptr, OptionsFor(server.Bus(), folder.Path("missing.cfg")));
    ASSERT_TRUE(control->HasServerObject());
    EXPECT_TRUE(control->HandlesEvents());
    EXPECT_TRUE(control->IsSubscribed());
    QSignalSpy events(control.get(), &COstrixCtrl::HandleEvent);

    control->SetCommand("[check()]");
    control->show();
    QTest::mouseClick(control.get(), Qt::LeftButton);
    // The reply of a click is dropped; the server's log shows it arrived.
    EXPECT_TRUE(PumpUntil([&] { return server.CommandLog("COM").size() == 1; }));
    // The whole log is compared, so a click that sent its command twice would show here if the
    // second entry is already written.
    EXPECT_EQ(server.CommandLog("COM"), std::vector<std::string>{"[check()]"});

    QString reply;
    ASSERT_TRUE(QMetaObject::invokeMethod(control.get(), "DoCommand", Q_RETURN_ARG(QString, reply),
                                          Q_ARG(QString, "[check()]")));
    EXPECT_TRUE(reply.startsWith("Moltrane ")) << reply.toStdString();
    // Texts stay UTF-8 both ways: nothing is lost on the road.
    EXPECT_NE(control->DoCommand("[gettarget2(Jürgen)]").indexOf("\tGrüße €\t"), -1);
    // The command log is written by its own thread, after the reply.
    EXPECT_TRUE(PumpUntil([&] {
        const auto log = server.CommandLog("COM");
        return !log.empty() && log.back() == "[gettarget2(Jürgen)]";
    }));

    // The "0" is only the reply to the command; the notification comes separately over the
    // subscription, so it is awaited.
    EXPECT_EQ(control->DoCommand("[activatetarget(Bert,1)]"), "0");
    EXPECT_TRUE(PumpUntil([&] { return Heard(events, "[ConfigChanged(A)]"); }));

    // Taken while the control lives, because the path is needed after its end. The refusal checked
    // next proves that the object exists, so the later UnknownObject can only come from its
    // release.
    const auto [owner, path] = control->GetServerObject();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(StrangerCallError(server.Bus(), owner, path),
              "org.freedesktop.DBus.Error.AccessDenied")
        << "refused as another's object";
    control.reset();
    // The init captures copy the two strings, since C++17 does not let a lambda capture structured
    // bindings directly. Polling is needed because the server may handle the release after the
    // destructor has returned.
    EXPECT_TRUE(PumpUntil([&, owner = owner, path = path] {
        return StrangerCallError(server.Bus(), owner, path) ==
               "org.freedesktop.DBus.Error.UnknownObject";
    })) << StrangerCallError(server.Bus(), owner, path);
}

TEST(OstrixCtrl, HandleEventsZeroMakesNoSinkAndFiresNothingWhileCommandsWork) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    OstrixTestServer server;
    ASSERT_TRUE(server.Start(kTargets));
    TempFolder folder;
    // The default mode 0600 matters: a file with group or world write permission would be ignored
    // and the control would subscribe.
    COstrixCtrl quiet(
        nullptr, OptionsFor(server.Bus(), WriteSettings(folder, "[Settings]\nHandleEvents=0\n")));
    // The witness subscribes to the same server. That an event does not arrive can only be checked
    // once it is known to have been sent, and the witness shows that.
    COstrixCtrl witness(nullptr, OptionsFor(server.Bus(), folder.Path("missing.cfg")));
    EXPECT_FALSE(quiet.HandlesEvents());
    EXPECT_FALSE(quiet.IsSubscribed());
    QSignalSpy quietEvents(&quiet, &COstrixCtrl::HandleEvent);
    QSignalSpy witnessEvents(&witness, &COstrixCtrl::HandleEvent);

    EXPECT_TRUE(quiet.DoCommand("[check()]").startsWith("Moltrane "));
    EXPECT_EQ(quiet.DoCommand("[activatetarget(Bert,1)]"), "0");
    // Once the subscribed witness has the event, the quiet one would have it too.
    ASSERT_TRUE(PumpUntil([&] { return !witnessEvents.isEmpty(); }));
    // One more turn of the loop delivers anything already waiting for the quiet control, so an
    // unwanted signal would be recorded before the check.
    QApplication::processEvents();
    EXPECT_TRUE(quietEvents.isEmpty());
}

// Takes one control through a frozen server, a stopped one and a restarted one. The same object is
// used throughout, so the last part proves that it recovers without being made anew.
TEST(OstrixCtrl, AHangingOrStoppedServerGivesTheEmptyReplyAndTheControlComesBackWithIt) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    OstrixTestServer server;
    ASSERT_TRUE(server.Start(kTargets));
    TempFolder folder;
    COstrixCtrl control(nullptr, OptionsFor(server.Bus(), folder.Path("missing.cfg")));
    QSignalSpy events(&control, &COstrixCtrl::HandleEvent);
    ASSERT_TRUE(control.IsSubscribed());

    // A server that takes no call: the reply is empty once the time-out passed.
    server.Freeze();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(control.DoCommand("[check()]"), "");
    // The call should end after about 2 s; 10 s leaves room for a slow machine and still exposes a
    // call that ignores the time-out set in the options.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    server.Resume();

    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(control.DoCommand("[check()]"), "");
    control.SetCommand("[check()]");
    QTest::mouseClick(&control, Qt::LeftButton); // nothing to reach; no harm

    ASSERT_TRUE(server.StartAgain());
    // The subscription comes back with the server's name.
    ASSERT_TRUE(PumpUntil([&] { return control.IsSubscribed(); }));
    QTest::mouseClick(&control, Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] {
        return !server.CommandLog("COM").empty() && server.CommandLog("COM").back() == "[check()]";
    }));
    // The reply shows that commands work again; the event awaited next shows that the new
    // subscription delivers and is not merely reported by IsSubscribed.
    EXPECT_EQ(control.DoCommand("[activatetarget(Bert,1)]"), "0");
    EXPECT_TRUE(PumpUntil([&] { return Heard(events, "[ConfigChanged(A)]"); }));
}

TEST(OstrixCtrl, WithoutAServerTheControlSendsNothingAndSubscribesNothing) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    // Only the bus runs here. The control can connect, but nobody owns the server's name, which
    // differs from the settings tests, where the connection itself fails.
    PrivateBus early;
    ASSERT_TRUE(early.Start());
    TempFolder folder;
    COstrixCtrl control(nullptr, OptionsFor(early.Location(), folder.Path("missing.cfg")));
    EXPECT_FALSE(control.HasServerObject());
    EXPECT_EQ(control.DoCommand("[check()]"), "");
    EXPECT_FALSE(control.IsSubscribed());
}

// A file that could be a trap keeps the default 1; a plain one counts.
TEST(OstrixCtrl, TheSettingsFileCountsOnlyWhenItCanBeTrusted) {
    TempFolder folder;
    // No socket exists at this path, so no server can interfere. The settings are read all the
    // same, and HandlesEvents reports them without a subscription.
    const platform::BusLocation noBus{platform::BusKind::Address,
                                      "unix:path=" + folder.Path("no-bus")};
    // The text is over 1,048,576 bytes against a limit of 65,536. The 0 stands at the top, so
    // reading even the first part of the file would give false and fail the case.
    const std::string huge = "[Settings]\nHandleEvents=0\n;" + std::string(1 << 20, 'x') + "\n";
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        // The expected HandlesEvents. Each rejected file but "no key" and the two malformed
        // numbers says 0, so true there can only come from the default, not from the file.
        bool handles;
    } cases[] = {
        {"plain 0", "[Settings]\nHandleEvents=0\n", 0600, false},
        {"blanks around 0", "[Settings]\nHandleEvents= 0 \n", 0644, false},
        {"plain 2", "[Settings]\nHandleEvents=2\n", 0600, true},
        {"no key", "[Settings]\nOther=0\n", 0600, true},
        {"no number", "[Settings]\nHandleEvents=off\n", 0600, true},
        {"a number and more", "[Settings]\nHandleEvents=0x\n", 0600, true},
        {"1 MB", huge, 0600, true},
        {"writable by others", "[Settings]\nHandleEvents=0\n", 0666, true},
        {"writable by the group", "[Settings]\nHandleEvents=0\n", 0620, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file and needs a new control, because the answer is
        // checked on a freshly made one.
        COstrixCtrl control(nullptr, OptionsFor(noBus, WriteSettings(folder, c.text, c.mode)));
        EXPECT_EQ(control.HandlesEvents(), c.handles);
        EXPECT_EQ(control.DoCommand("[check()]"), "");
    }
    // The file must go first, since a directory cannot take the name of an existing file. The stat
    // then succeeds, but S_ISREG does not hold, and the default 1 stays.
    std::filesystem::remove(folder.Path("Ostrix.cfg"));
    std::filesystem::create_directory(folder.Path("Ostrix.cfg"));
    EXPECT_TRUE(COstrixCtrl(nullptr, OptionsFor(noBus, folder.Path("Ostrix.cfg"))).HandlesEvents());
}

// Without a path given the file is the one beside the loaded library.
TEST(OstrixCtrl, TheSettingsFileIsOstrixCfgBesideTheLibrary) {
    Dl_info info{};
    // dladdr turns an address into the file it was loaded from. The folder must come out the same
    // as the one OstrixSettingsPath derives from its own address.
    ASSERT_NE(::dladdr(reinterpret_cast<const void*>(&COstrixCtrl::staticMetaObject), &info), 0);
    const std::filesystem::path beside =
        std::filesystem::path(info.dli_fname).parent_path() / "Ostrix.cfg";
    // The test writes and removes a file in the library's real folder; stopping here keeps it from
    // destroying settings that are already there.
    ASSERT_FALSE(std::filesystem::exists(beside));
    std::ofstream(beside) << "[Settings]\nHandleEvents=0\n";
    ::chmod(beside.c_str(), 0600);
    // settingsPath stays empty, which is what selects the file beside the library.
    COstrixCtrl::Options options;
    options.bus = platform::BusLocation{platform::BusKind::Address, "unix:path=/nonexistent/bus"};
    // The result is kept so that the file can be removed before the check; left behind, it would
    // change every later control made without a path.
    const bool handles = COstrixCtrl(nullptr, options).HandlesEvents();
    std::filesystem::remove(beside);
    EXPECT_FALSE(handles);
}

TEST(OstrixCtrl, PropertiesResetAndTheWindowsWithTheirTexts) {
    TempFolder folder;
    COstrixCtrl::Options options =
        OptionsFor({platform::BusKind::Address, "unix:path=" + folder.Path("no-bus")},
                   folder.Path("missing.cfg"));
    COstrixCtrl control(nullptr, options);
    EXPECT_EQ(control.text(), "Ostrix");
    const QMetaObject& meta = COstrixCtrl::staticMetaObject;
    // Goes through the meta-object because form tools reach the properties by name; a renamed or
    // read-only property would pass the direct calls but fail here.
    for (const char* name : {"Command", "Caption"}) {
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_TRUE(property.isDesignable() && property.isStored() && property.isWritable());
    }
    EXPECT_FALSE(control.IsModified());
    // A null QString compares equal to the empty command of a new control, so this write must not
    // mark it modified.
    control.setProperty("Command", QString());
    EXPECT_FALSE(control.IsModified()) << "the same value is no change";
    control.setProperty("Command", "[check()]");
    control.setProperty("Caption", "Prüfen");
    EXPECT_TRUE(control.IsModified());
    EXPECT_EQ(control.GetCommand(), "[check()]");
    EXPECT_EQ(control.text(), "Prüfen");
    control.show();
    ScreenshotWriter::Write(control, "ostrix_button");
    control.OnResetState();
    EXPECT_EQ(control.property("Command").toString(), "");
    EXPECT_EQ(control.property("Caption").toString(), "Ostrix");

    // The property page writes its edit text on OK only.
    for (const bool ok : {false, true}) {
        // EditProperties does not return while its page is open. The timer is queued before the
        // call and fires inside the dialog's own loop, where it can fill in and close the page.
        QTimer::singleShot(0, [ok] {
            auto* page = qobject_cast<COstrixPropPage*>(QApplication::activeModalWidget());
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->windowTitle(), "Kommando");
            auto* edit = page->findChild<QLineEdit*>("c201");
            ASSERT_NE(edit, nullptr);
            edit->setText("[setup(E)]");
            if (ok) {
                ScreenshotWriter::Write(*page, "ostrix_property_page");
                QTest::mouseClick(page->findChild<QPushButton*>("c1"), Qt::LeftButton);
            } else {
                QTest::mouseClick(page->findChild<QPushButton*>("c2"), Qt::LeftButton);
            }
        });
        control.EditProperties();
        EXPECT_EQ(control.GetCommand(), ok ? "[setup(E)]" : "");
    }
    COstrixPropPage page("x");
    const auto labels = page.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), "Moltrane &Kommando:");
    EXPECT_EQ(labels.front()->buddy(), page.findChild<QLineEdit*>("c201"));

    // Queued ahead for the same reason: AboutBox blocks until its OK button is clicked.
    QTimer::singleShot(0, [] {
        auto* about = qobject_cast<COstrixAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), "About Moltrane ActiveX");
        EXPECT_EQ(about->findChild<QLabel*>("c3")->text(), "Moltrane ActiveX, Version 2.00");
        ScreenshotWriter::Write(*about, "ostrix_about");
        QTest::mouseClick(about->findChild<QPushButton*>("c1"), Qt::LeftButton);
    });
    // Calling by name works only for a method known to the meta-object, so this also checks that
    // AboutBox stays invokable.
    ASSERT_TRUE(QMetaObject::invokeMethod(&control, "AboutBox"));
}

} // namespace
