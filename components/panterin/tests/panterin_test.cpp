// The component through the COM layer: registration and creation from the
// library, the methods from the GUI thread only, the help lookup with
// stand-in openers, and the trace viewer's start against a stand-in viewer
// on a private bus.
#include <thread>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include "base/registry_values.h"
#include "base/trace_record.h"
#include "components/panterin/panterin.h"
#include "components/panterin/splash_wnd.h"
#include "components/panterin/sys_info_dlg.h"
#include "components/panterin/texts.h"
#include "components/panterin/tests/panterin_test_support.h"
#include "components/panterin/viewer_link.h"
#include "platform/com_class_registry.h"
#include "platform/com_in_process.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

using panterin::Environment;
using panterin_test::Exists;
using panterin_test::ReadText;
using panterin_test::WriteScript;
using panterin_test::WriteText;

// One rig for the component's tests: the library registered in a private
// class registry (XDG_DATA_HOME); help pages under the test folder, opened by
// a stand-in opener that records its arguments; a private bus as the session
// bus with the stand-in viewer as the viewer. Each test sets up what it uses.
class Panterin : public ::testing::Test {
protected:
    // A bus choice set outside the test run must not reach the component.
    void SetUp() override { m_busChoice.Unset(); }
    void TearDown() override {
        // Tests that never set up the viewer keep the unconnected default and have nothing to
        // stop.
        if (!m_connection.isConnected())
            return;
        // The stand-in ends at its Quit.
        m_connection.call(QDBusMessage::createMethodCall(
            QString::fromLatin1(trace::kViewerBusName),
            QString::fromLatin1(trace::kViewerObjectPath),
            QString::fromLatin1(trace::kViewerInterface), QStringLiteral("Quit")));
        // The bus name must be gone before the members are destroyed, because the private bus goes
        // with them. Where no viewer was running the name is already free and the wait ends at
        // once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ViewerRuns(); }, 5000));
    }

    // The entries land under the test's XDG_DATA_HOME, so the user's own class registry is not
    // touched. A failed assertion leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void RegisterLibrary() {
        auto loaded = platform::ComInProcessLibrary::Load(PANTERIN_LIBRARY);
        ASSERT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        ASSERT_EQ(loaded.value()->RegisterServer(), S_OK);
    }

    template <typename Interface>
    Interface* Create(std::string_view name, std::string_view iid, HRESULT expected = S_OK) {
        void* object = nullptr;
        EXPECT_EQ(m_loader.CreateInstance(name, nullptr, iid, &object), expected)
            << name << ": " << m_loader.GetLastError();
        // The cast from a void pointer is not checked, so the interface type and the iid must be
        // given as a matching pair. On failure the result is expected to be tested for null by the
        // caller.
        return static_cast<Interface*>(object);
    }

    void SetUpHelp() {
        // One mkdir makes one level, so each parent stands before its child in the list.
        for (const char* folder : {"lib", "Help", "Help/de", "Program", "Program/bin", "opt"})
            ::mkdir(Path(folder).c_str(), 0700);
        WriteText(Path("Help/de/page0005.htm"), "<html></html>");
        WriteText(Path("Help/de/notes.xyz"), "x");
        // The script writes the number of its arguments first and then each argument on a line of
        // its own. A URL that was split at a blank would show up as a higher number.
        WriteScript(Path("opener"), "printf '%s\\n' \"$#\" \"$@\" > '" + Path("opened") + "'\n");
        m_environment = Environment::ForLibrary(Path("lib"));
        m_environment.opener = Path("opener");
        m_environment.registryFolder = Path("registry");
        m_environment.programFilesHelpFolder = Path("opt");
        // Only .htm has a program. The empty answer for other extensions is what leads notes.xyz
        // to E_NOTIMPL in the results test.
        m_environment.association = [](const std::string& extension) {
            return extension == ".htm" ? std::string("/usr/bin/browser %u") : std::string();
        };
    }

    // The opener's arguments once it has run.
    std::vector<std::string> Opened() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Exists(Path("opened")); }, 5000));
        return panterin_test::Lines(ReadText(Path("opened")));
    }

    void SetUpViewer() {
        ASSERT_TRUE(m_privateBus.Start()) << m_privateBus.LastError();
        m_environment = Environment::ForLibrary(Path("lib"));
        m_environment.viewerProgram = PANTERIN_STAND_IN_VIEWER;
        m_environment.busAddress = m_privateBus.Address();
        // Qt keeps connections by name and hands back an existing one for a known name, so the
        // counter gives every test a new name and with it a connection to its own bus.
        m_connection = QDBusConnection::connectToBus(QString::fromStdString(m_privateBus.Address()),
                                                     QStringLiteral("test %1").arg(++m_count));
        ASSERT_TRUE(m_connection.isConnected());
    }

    bool ViewerRuns() {
        return m_connection.interface()->isServiceRegistered(
            QString::fromLatin1(trace::kViewerBusName));
    }

    // The wait's result is dropped on purpose: after five seconds the lines found so far are
    // returned, and the caller's comparison then shows what is missing.
    std::vector<std::string> RecordWhen(std::size_t lines) {
        (void)QTest::qWaitFor(
            [&] { return panterin_test::Lines(ReadText(Record())).size() >= lines; }, 5000);
        return panterin_test::Lines(ReadText(Record()));
    }

    std::string Record() const { return Path("viewer-record"); }
    std::string Path(const std::string& name) const { return m_folder.Path(name); }

    // Shared by all tests of the process, as Qt's table of connection names is.
    static inline int m_count = 0;
    // The order of the members matters. The folder comes before the variables that take their
    // paths from it, and the bus before the variable that takes its address. Destruction runs
    // backwards, so the connection goes before the bus.
    TempFolder m_folder;
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", m_folder.Root()};
    ScopedEnvironmentVariable m_busChoice{"MOLTRANE_BUS"};
    platform::ComInProcessLoader m_loader{false};
    Environment m_environment;
    PrivateBus m_privateBus;
    ScopedEnvironmentVariable m_address{"DBUS_SESSION_BUS_ADDRESS", m_privateBus.Address()};
    ScopedEnvironmentVariable m_record{"PANTERIN_VIEWER_RECORD", m_folder.Path("viewer-record")};
    // An empty name gives an unconnected object, which TearDown recognises.
    QDBusConnection m_connection{QString()};
};

TEST_F(Panterin, RegistersBothClassesInTheClassRegistry) {
    ASSERT_NO_FATAL_FAILURE(RegisterLibrary());
    const platform::ComClassRegistry registry(platform::ComClassRegistry::DefaultFolder(false));
    const auto panterin = registry.FindByClassId(CLSID_Panterin);
    ASSERT_TRUE(panterin.has_value());
    EXPECT_EQ(panterin->kind, platform::ComServerKind::InProcess);
    EXPECT_EQ(panterin->location, PANTERIN_LIBRARY);
    // The name without a version number leads to the current one, which ends in ".1".
    EXPECT_EQ(registry.GetCurrentProgID("Valdrin.Panterin"), "Valdrin.Panterin.1");
    EXPECT_TRUE(registry.FindByProgId("Valdrin.InfoDialogs").has_value());
    IPanterin* object = Create<IPanterin>("Valdrin.Panterin", IID_IPanterin);
    ASSERT_NE(object, nullptr);
    IInfoDialogs* info = Create<IInfoDialogs>("Valdrin.InfoDialogs", IID_IInfoDialogs);
    ASSERT_NE(info, nullptr);
    // The older class has no language method: no IPanterin.
    void* other = nullptr;
    // The object must refuse the newer interface and leave the pointer null, so a caller cannot
    // reach the language method through it.
    EXPECT_EQ(info->QueryInterface(IID_IPanterin, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    info->Release();
    object->Release();
    auto loaded = platform::ComInProcessLibrary::Load(PANTERIN_LIBRARY);
    ASSERT_TRUE(loaded.ok());
    // Unregistering removes both classes at once, just as one call registered them.
    EXPECT_EQ(loaded.value()->UnregisterServer(), S_OK);
    EXPECT_FALSE(registry.FindByClassId(CLSID_Panterin).has_value());
    EXPECT_FALSE(registry.FindByClassId(CLSID_InfoDialogs).has_value());
}

TEST_F(Panterin, AboutFromTheHostShowsTheBoxAndOtherThreadsGetEFail) {
    ASSERT_NO_FATAL_FAILURE(RegisterLibrary());
    IPanterin* object = Create<IPanterin>(kPanterinProgId, IID_IPanterin);
    ASSERT_NE(object, nullptr);
    QString shown;
    // Prepared before the call, because About does not return until its dialog has been closed.
    panterin_test::WhenModalShows([&](QDialog& dialog) {
        shown = dialog.windowTitle();
        EXPECT_FALSE(
            ScreenshotWriter::Write(dialog, QStringLiteral("about_through_com")).isEmpty());
    });
    EXPECT_EQ(object->About(PANTERIN_LIBRARY, "#0!"), S_OK);
    EXPECT_EQ(shown, QStringLiteral("Info über"));
    HRESULT elsewhere = S_OK;
    std::int32_t selected = 0;
    // No closing step is waiting now, so a dialog opened from this thread would stay open and hang
    // the join. The results are read only after the join.
    std::thread([&] {
        elsewhere = object->About(PANTERIN_LIBRARY, "#");
        EXPECT_EQ(object->SelectLanguage(1, 3, &selected), E_FAIL);
        EXPECT_EQ(object->OpenMaltrow("S"), E_FAIL);
    }).join();
    EXPECT_EQ(elsewhere, E_FAIL);
    // The language passed in is written to the result even though the call fails, so the caller is
    // not left with the 0 it started with.
    EXPECT_EQ(selected, 1);
    // The start window keeps the library loaded while it lives.
    EXPECT_EQ(object->Splash(PANTERIN_LIBRARY, "#"), S_OK);
    object->Release();
    // The object is released, so only the start window can still hold the library, and the count
    // must stay at 1.
    m_loader.FreeUnusedLibraries();
    EXPECT_EQ(m_loader.GetLoadedCount(), 1U);
    // The library's class is its own copy: found by name.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("CSplashWnd") && top->isVisible())
            QTest::keyClick(top, Qt::Key_Escape);
    // The window goes away through the event loop after the key press, so freeing is tried again
    // on every round until the library can be unloaded.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            m_loader.FreeUnusedLibraries();
            return m_loader.GetLoadedCount() == 0;
        },
        2000));
}

TEST_F(Panterin, HelpTheOpenerGetsOneUrlWithItsAnchor) {
    ASSERT_NO_FATAL_FAILURE(SetUpHelp());
    CPanterin* panterin = new CPanterin(m_environment);
    // The anchor carries blanks and a semicolon, which a shell would take apart into several words
    // and a second command.
    EXPECT_EQ(panterin->OpenHelp(Path("Help/de/page0005.htm") + "#Teil 2; rm -rf ~"), S_OK);
    const auto arguments = Opened();
    ASSERT_EQ(arguments.size(), 2U);
    // One argument in all: the whole text arrived as a single URL and no shell split it.
    EXPECT_EQ(arguments[0], "1");
    // In the anchor each blank becomes %20, while the semicolon and the tilde stay as they are.
    EXPECT_EQ(arguments[1], "file://" + Path("Help/de/page0005.htm") + "#Teil%202;%20rm%20-rf%20~");
    panterin->Release();
}

TEST_F(Panterin, HelpResults) {
    ASSERT_NO_FATAL_FAILURE(SetUpHelp());
    struct Case {
        std::string url;
        HRESULT result;
    };
    // An empty URL is no error but S_FALSE. A page that exists without a program for its extension
    // gives E_NOTIMPL, and a missing page or folder gives E_INVALIDARG.
    const Case cases[] = {
        {"", S_FALSE},
        {Path("Help/de/notes.xyz"), E_NOTIMPL},
        {Path("Help/de/missing.htm"), E_INVALIDARG},
        {Path("NoFolder/page.htm"), E_INVALIDARG},
    };
    CPanterin* panterin = new CPanterin(m_environment);
    for (const Case& c : cases)
        EXPECT_EQ(panterin->OpenHelp(c.url), c.result) << c.url;
    panterin->Release();
    EXPECT_FALSE(Exists(Path("opened")));
}

TEST_F(Panterin, HelpRelativePathsAreLookedForInTheHelpFolders) {
    ASSERT_NO_FATAL_FAILURE(SetUpHelp());
    struct Case {
        const char* name;
        std::string file; // where the page lies
        std::string url;
    };
    // Each page lies in a different search folder. The first URL is a Windows path with
    // backslashes: only the part after DOKU, de and page0005.htm, is used and found in the Help
    // folder beside the library. The third drops "x/Doku/" in the same way.
    const Case cases[] = {
        {"beside the library", "Help/de/page0005.htm",
         "C:\\Programme\\Valdrin\\DOKU\\de\\page0005.htm#a"},
        {"program files", "opt/de/p1.htm", "de/p1.htm"},
        {"registered help program", "Program/bin/de/p2.htm", "x/Doku/de/p2.htm"},
    };
    RegistryStore store(Path("registry"));
    // The command has the usual form, a quoted program path and then %1. Its folder, Program/bin,
    // is what gets searched; the program itself is never created.
    ASSERT_TRUE(store.SetString(RegistryRoot::ClassesRoot, "Valdrin.Help\\shell\\open\\command", "",
                                "\"" + Path("Program/bin/helpview") + "\" %1"));
    // Earlier pages stay in place, but the three file names differ, so no case can be met by
    // another's page. The opener's record is removed each time, so the wait below sees this call's
    // record.
    for (const Case& c : cases) {
        ::mkdir(Path(c.file.substr(0, c.file.rfind('/'))).c_str(), 0700);
        WriteText(Path(c.file), "<html></html>");
        ::unlink(Path("opened").c_str());
        CPanterin* panterin = new CPanterin(m_environment);
        EXPECT_EQ(panterin->OpenHelp(c.url), S_OK) << c.name;
        panterin->Release();
        const auto arguments = Opened();
        ASSERT_EQ(arguments.size(), 2U) << c.name;
        // Only the beginning is compared, because the first URL still has its anchor "#a" behind
        // the file name.
        EXPECT_EQ(arguments[1].rfind("file://" + Path(c.file), 0), 0U)
            << c.name << ": " << arguments[1];
    }
}

TEST_F(Panterin, ViewerLettersReachANewViewerAndARunningOneIsOnlyRaised) {
    ASSERT_NO_FATAL_FAILURE(SetUpViewer());
    CPanterin* panterin = new CPanterin(m_environment);
    EXPECT_EQ(panterin->OpenMaltrow("SMX1"), S_OK);
    // The second call has to meet a running viewer, so the test waits until the bus name is taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewerRuns(); }, 5000));
    EXPECT_EQ(RecordWhen(1), std::vector<std::string>({"args [SMX1]"}));
    EXPECT_EQ(panterin->OpenMaltrow("TU"), S_OK);
    // The second call adds "raise" and nothing else: the letters TU do not reach a viewer that is
    // already running.
    EXPECT_EQ(RecordWhen(2), std::vector<std::string>({"args [SMX1]", "raise"}));
    panterin->Release();
}

TEST_F(Panterin, ViewerAnXmlListStartsTheViewerBareAndArrivesAsKind10) {
    ASSERT_NO_FATAL_FAILURE(SetUpViewer());
    const std::string list =
        "<Maltrow>  <TraceUser1>VEZO</TraceUser1>  <TraceUser2>Commands and Events</TraceUser2>"
        "</Maltrow>";
    CPanterin* panterin = new CPanterin(m_environment);
    EXPECT_EQ(panterin->OpenMaltrow(list), S_OK);
    // A list is not passed on the command line: the viewer starts without arguments and gets the
    // text afterwards as a message. The comparison is exact, so the double blanks between the
    // elements must survive.
    EXPECT_EQ(RecordWhen(2), std::vector<std::string>({"args", "copy 10 " + list + " nul"}));
    panterin->Release();
}

TEST_F(Panterin, ViewerQtOptionsNeverReachTheViewer) {
    ASSERT_NO_FATAL_FAILURE(SetUpViewer());
    // The text that starts like an option yields nothing, its capitals DIR included. The second
    // text loses its blanks, its punctuation and the small x, and keeps capitals and digits in
    // their order.
    EXPECT_EQ(panterin::ViewerCategoryLetters("-platformpluginpath DIR"), "");
    EXPECT_EQ(panterin::ViewerCategoryLetters("S M;T$(x)U 12"), "SMTU12");
    CPanterin* panterin = new CPanterin(m_environment);
    EXPECT_EQ(panterin->OpenMaltrow("-platformpluginpath DIR"), S_OK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewerRuns(); }, 5000));
    // The request still succeeds, but the viewer starts with no argument at all.
    EXPECT_EQ(RecordWhen(1), std::vector<std::string>({"args"}));
    panterin->Release();
}

TEST_F(Panterin, ViewerAMissingViewerGivesSFalseAndAListThatFindsNoViewerIsDropped) {
    ASSERT_NO_FATAL_FAILURE(SetUpViewer());
    Environment missing = m_environment;
    missing.viewerProgram = Path("no-viewer");
    CPanterin* panterin = new CPanterin(missing);
    // A program that cannot be started is reported at once, as S_FALSE and not as an error.
    EXPECT_EQ(panterin->OpenMaltrow("S"), S_FALSE);
    panterin->Release();
    // A viewer that never takes its name: the list waits out its bound.
    WriteScript(Path("silent"), "exit 0\n");
    Environment silent = m_environment;
    silent.viewerProgram = Path("silent");
    // Shortens the wait for the viewer's bus name to 300 ms, well within the five seconds allowed
    // below.
    silent.viewerStartBoundMs = 300;
    CPanterin* other = new CPanterin(silent);
    // S_OK comes back although the list never arrives: delivery goes on after the call has
    // returned. The pending request counts as a module reference, so a count of 1 means that only
    // this object is left.
    EXPECT_EQ(other->OpenMaltrow("<Maltrow/>"), S_OK);
    // The request is gone once its bound has passed.
    EXPECT_TRUE(QTest::qWaitFor([] { return panterin::ModuleReferences().load() == 1; }, 5000));
    other->Release();
}

} // namespace

namespace {

// The older class's differences: its own class in the maker's block, no
// speech converter class, the fixed date pattern of its file.
TEST(InfoDialogs, SysInfoListsItsOwnClassAndDatesItsFileFixed) {
    TempFolder folder;
    // A registry inside the test folder, filled by hand. The library is not loaded through COM
    // here; both classes are only entered with its path.
    const platform::ComClassRegistry registry(folder.Path("classes"));
    for (const auto& [classId, progId] :
         {std::pair<std::string_view, const char*>{CLSID_InfoDialogs, kInfoDialogsProgId},
          std::pair<std::string_view, const char*>{CLSID_Panterin,
                                                   kPanterinVersionIndependentProgId}}) {
        platform::ComClassInfo info;
        info.classId = std::string(classId);
        info.progId = progId;
        info.versionIndependentProgId = progId;
        info.kind = platform::ComServerKind::InProcess;
        info.location = PANTERIN_LIBRARY;
        ASSERT_TRUE(registry.Register(info).ok());
    }
    Environment environment = Environment::ForLibrary(folder.Path("lib"));
    // Points the system information at the same folder, so it finds the two entries made above.
    environment.classFolder = folder.Path("classes");
    CInfoDialogs* info = new CInfoDialogs(environment);
    // The text is built directly, without opening a dialog.
    const std::string older = info->Methods().BuildSysInfoText("");
    CPanterin* panterin = new CPanterin(environment);
    const std::string newer = panterin->Methods().BuildSysInfoText("");
    // Both list one line in the maker's block: the older its own class
    // (registered here under the library), the newer Panterin.
    const std::string heading = panterin::kHeadingMaker;
    // The line must follow the heading immediately, so it is the first one in the maker's block.
    EXPECT_EQ(older.substr(older.find(heading) + heading.size()).rfind("Panterin\tVersion ", 0),
              0U);
    EXPECT_EQ(newer.substr(newer.find(heading) + heading.size()).rfind("Panterin\tVersion ", 0),
              0U);
    void* object = nullptr;
    // A successful query adds a reference. The first Release gives that one back, the object still
    // answers OpenHelp, and the second Release ends it.
    EXPECT_EQ(info->QueryInterface(IID_IInfoDialogs, &object), S_OK);
    info->Release();
    EXPECT_EQ(info->OpenHelp(""), S_FALSE);
    info->Release();
    panterin->Release();
    // The clock is not handed to the function below; it sets the time just by being alive, so it
    // must outlast that call.
    ManualClock clock;
    clock.SetLocalTime(2026, 12, 1, 9, 8, 7);
    // Day and month come first with two digits each: 1 December 2026, 9:08:07 becomes "01.12.2026
    // 09:08:07", with two blanks before the time.
    EXPECT_EQ(panterin::SysInfoFileText("x", true), "\r\n\r\n01.12.2026  09:08:07\r\n\r\n" +
                                                        panterin::ComputerName() + "\\" +
                                                        panterin::UserName() + "\r\n\r\nx");
}

} // namespace
