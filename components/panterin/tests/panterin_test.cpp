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
#include "components/panterin/tests/panterin_test_support.h"
#include "components/panterin/viewer_link.h"
#include "platform/com_class_registry.h"
#include "platform/com_in_process.h"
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

// The library registered in a private class registry (XDG_DATA_HOME).
class PanterinLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        m_bus.Unset();
        auto loaded = platform::ComInProcessLibrary::Load(PANTERIN_LIBRARY);
        ASSERT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        ASSERT_EQ(loaded.value()->RegisterServer(), S_OK);
    }

    template <typename Interface>
    Interface* Create(std::string_view name, std::string_view iid, HRESULT expected = S_OK) {
        void* object = nullptr;
        EXPECT_EQ(m_loader.CreateInstance(name, nullptr, iid, &object), expected)
            << name << ": " << m_loader.GetLastError();
        return static_cast<Interface*>(object);
    }

    TempFolder m_folder;
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", m_folder.Root()};
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    platform::ComInProcessLoader m_loader{false};
};

TEST_F(PanterinLibrary, RegistersBothClassesInTheClassRegistry) {
    const platform::ComClassRegistry registry(platform::ComClassRegistry::DefaultFolder(false));
    const auto panterin = registry.FindByClassId(CLSID_Panterin);
    ASSERT_TRUE(panterin.has_value());
    EXPECT_EQ(panterin->kind, platform::ComServerKind::InProcess);
    EXPECT_EQ(panterin->location, PANTERIN_LIBRARY);
    EXPECT_EQ(registry.GetCurrentProgID("Valdrin.Panterin"), "Valdrin.Panterin.1");
    EXPECT_TRUE(registry.FindByProgId("Valdrin.InfoDialogs").has_value());
    IPanterin* object = Create<IPanterin>("Valdrin.Panterin", IID_IPanterin);
    ASSERT_NE(object, nullptr);
    IInfoDialogs* info = Create<IInfoDialogs>("Valdrin.InfoDialogs", IID_IInfoDialogs);
    ASSERT_NE(info, nullptr);
    // The older class has no language method: no IPanterin.
    void* other = nullptr;
    EXPECT_EQ(info->QueryInterface(IID_IPanterin, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    info->Release();
    object->Release();
    auto loaded = platform::ComInProcessLibrary::Load(PANTERIN_LIBRARY);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value()->UnregisterServer(), S_OK);
    EXPECT_FALSE(registry.FindByClassId(CLSID_Panterin).has_value());
    EXPECT_FALSE(registry.FindByClassId(CLSID_InfoDialogs).has_value());
}

TEST_F(PanterinLibrary, AboutFromTheHostShowsTheBoxAndOtherThreadsGetEFail) {
    IPanterin* object = Create<IPanterin>(kPanterinProgId, IID_IPanterin);
    ASSERT_NE(object, nullptr);
    QString shown;
    panterin_test::WhenModalShows([&](QDialog& dialog) {
        shown = dialog.windowTitle();
        EXPECT_FALSE(
            ScreenshotWriter::Write(dialog, QStringLiteral("about_through_com")).isEmpty());
    });
    EXPECT_EQ(object->About(PANTERIN_LIBRARY, "#0!"), S_OK);
    EXPECT_EQ(shown, QStringLiteral("Info über"));
    HRESULT elsewhere = S_OK;
    std::int32_t selected = 0;
    std::thread([&] {
        elsewhere = object->About(PANTERIN_LIBRARY, "#");
        EXPECT_EQ(object->SelectLanguage(1, 3, &selected), E_FAIL);
        EXPECT_EQ(object->OpenMaltrow("S"), E_FAIL);
    }).join();
    EXPECT_EQ(elsewhere, E_FAIL);
    EXPECT_EQ(selected, 1);
    // The start window keeps the library loaded while it lives.
    EXPECT_EQ(object->Splash(PANTERIN_LIBRARY, "#"), S_OK);
    object->Release();
    m_loader.FreeUnusedLibraries();
    EXPECT_EQ(m_loader.GetLoadedCount(), 1U);
    // The library's class is its own copy: found by name.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("CSplashWnd") && top->isVisible())
            QTest::keyClick(top, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            m_loader.FreeUnusedLibraries();
            return m_loader.GetLoadedCount() == 0;
        },
        2000));
}

// Help pages under a test folder, opened by a stand-in opener that records
// its arguments.
class PanterinHelp : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"lib", "Help", "Help/de", "Program", "Program/bin", "opt"})
            ::mkdir(Path(folder).c_str(), 0700);
        WriteText(Path("Help/de/page0005.htm"), "<html></html>");
        WriteText(Path("Help/de/notes.xyz"), "x");
        WriteScript(Path("opener"), "printf '%s\\n' \"$#\" \"$@\" > '" + Path("opened") + "'\n");
        m_environment = Environment::ForLibrary(Path("lib"));
        m_environment.opener = Path("opener");
        m_environment.registryFolder = Path("registry");
        m_environment.programFilesHelpFolder = Path("opt");
        m_environment.association = [](const std::string& extension) {
            return extension == ".htm" ? std::string("/usr/bin/browser %u") : std::string();
        };
    }

    std::string Path(const std::string& name) const { return m_folder.Path(name); }

    // The opener's arguments once it has run.
    std::vector<std::string> Opened() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Exists(Path("opened")); }, 5000));
        return panterin_test::Lines(ReadText(Path("opened")));
    }

    TempFolder m_folder;
    Environment m_environment;
};

TEST_F(PanterinHelp, TheOpenerGetsOneUrlWithItsAnchor) {
    CPanterin* panterin = new CPanterin(m_environment);
    EXPECT_EQ(panterin->OpenHelp(Path("Help/de/page0005.htm") + "#Teil 2; rm -rf ~"), S_OK);
    const auto arguments = Opened();
    ASSERT_EQ(arguments.size(), 2U);
    EXPECT_EQ(arguments[0], "1");
    EXPECT_EQ(arguments[1], "file://" + Path("Help/de/page0005.htm") + "#Teil%202;%20rm%20-rf%20~");
    panterin->Release();
}

TEST_F(PanterinHelp, Results) {
    struct Case {
        std::string url;
        HRESULT result;
    };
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

TEST_F(PanterinHelp, RelativePathsAreLookedForInTheHelpFolders) {
    struct Case {
        const char* name;
        std::string file; // where the page lies
        std::string url;
    };
    const Case cases[] = {
        {"beside the library", "Help/de/page0005.htm",
         "C:\\Programme\\Valdrin\\DOKU\\de\\page0005.htm#a"},
        {"program files", "opt/de/p1.htm", "de/p1.htm"},
        {"registered help program", "Program/bin/de/p2.htm", "x/Doku/de/p2.htm"},
    };
    RegistryStore store(Path("registry"));
    ASSERT_TRUE(store.SetString(RegistryRoot::ClassesRoot, "Valdrin.Help\\shell\\open\\command", "",
                                "\"" + Path("Program/bin/helpview") + "\" %1"));
    for (const Case& c : cases) {
        ::mkdir(Path(c.file.substr(0, c.file.rfind('/'))).c_str(), 0700);
        WriteText(Path(c.file), "<html></html>");
        ::unlink(Path("opened").c_str());
        CPanterin* panterin = new CPanterin(m_environment);
        EXPECT_EQ(panterin->OpenHelp(c.url), S_OK) << c.name;
        panterin->Release();
        const auto arguments = Opened();
        ASSERT_EQ(arguments.size(), 2U) << c.name;
        EXPECT_EQ(arguments[1].rfind("file://" + Path(c.file), 0), 0U)
            << c.name << ": " << arguments[1];
    }
}

// A private bus as the session bus, and the stand-in viewer as the viewer.
class PanterinViewer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.Start()) << m_bus.LastError();
        m_environment = Environment::ForLibrary(m_folder.Path("lib"));
        m_environment.viewerProgram = PANTERIN_STAND_IN_VIEWER;
        m_environment.busAddress = m_bus.Address();
        m_connection = QDBusConnection::connectToBus(QString::fromStdString(m_bus.Address()),
                                                     QStringLiteral("test %1").arg(++m_count));
        ASSERT_TRUE(m_connection.isConnected());
    }
    void TearDown() override {
        // The stand-in ends at its Quit.
        m_connection.call(QDBusMessage::createMethodCall(
            QString::fromLatin1(trace::kViewerBusName),
            QString::fromLatin1(trace::kViewerObjectPath),
            QString::fromLatin1(trace::kViewerInterface), QStringLiteral("Quit")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ViewerRuns(); }, 5000));
    }

    bool ViewerRuns() {
        return m_connection.interface()->isServiceRegistered(
            QString::fromLatin1(trace::kViewerBusName));
    }

    std::vector<std::string> RecordWhen(std::size_t lines) {
        (void)QTest::qWaitFor(
            [&] { return panterin_test::Lines(ReadText(Record())).size() >= lines; }, 5000);
        return panterin_test::Lines(ReadText(Record()));
    }

    std::string Record() const { return m_folder.Path("viewer-record"); }

    static inline int m_count = 0;
    TempFolder m_folder;
    PrivateBus m_bus;
    ScopedEnvironmentVariable m_address{"DBUS_SESSION_BUS_ADDRESS", m_bus.Address()};
    ScopedEnvironmentVariable m_record{"PANTERIN_VIEWER_RECORD", m_folder.Path("viewer-record")};
    Environment m_environment;
    QDBusConnection m_connection{QString()};
};

TEST_F(PanterinViewer, LettersReachANewViewerAndARunningOneIsOnlyRaised) {
    CPanterin* panterin = new CPanterin(m_environment);
    EXPECT_EQ(panterin->OpenMaltrow("SMX1"), S_OK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewerRuns(); }, 5000));
    EXPECT_EQ(RecordWhen(1), std::vector<std::string>({"args [SMX1]"}));
    EXPECT_EQ(panterin->OpenMaltrow("TU"), S_OK);
    EXPECT_EQ(RecordWhen(2), std::vector<std::string>({"args [SMX1]", "raise"}));
    panterin->Release();
}

TEST_F(PanterinViewer, AnXmlListStartsTheViewerBareAndArrivesAsKind10) {
    const std::string list =
        "<Maltrow>  <TraceUser1>VEZO</TraceUser1>  <TraceUser2>Commands and Events</TraceUser2>"
        "</Maltrow>";
    CPanterin* panterin = new CPanterin(m_environment);
    EXPECT_EQ(panterin->OpenMaltrow(list), S_OK);
    EXPECT_EQ(RecordWhen(2), std::vector<std::string>({"args", "copy 10 " + list + " nul"}));
    panterin->Release();
}

TEST_F(PanterinViewer, QtOptionsNeverReachTheViewer) {
    EXPECT_EQ(panterin::ViewerCategoryLetters("-platformpluginpath DIR"), "");
    EXPECT_EQ(panterin::ViewerCategoryLetters("S M;T$(x)U 12"), "SMTU12");
    CPanterin* panterin = new CPanterin(m_environment);
    EXPECT_EQ(panterin->OpenMaltrow("-platformpluginpath DIR"), S_OK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewerRuns(); }, 5000));
    EXPECT_EQ(RecordWhen(1), std::vector<std::string>({"args"}));
    panterin->Release();
}

TEST_F(PanterinViewer, AMissingViewerGivesSFalseAndAListThatFindsNoViewerIsDropped) {
    Environment missing = m_environment;
    missing.viewerProgram = m_folder.Path("no-viewer");
    CPanterin* panterin = new CPanterin(missing);
    EXPECT_EQ(panterin->OpenMaltrow("S"), S_FALSE);
    panterin->Release();
    // A viewer that never takes its name: the list waits out its bound.
    WriteScript(m_folder.Path("silent"), "exit 0\n");
    Environment silent = m_environment;
    silent.viewerProgram = m_folder.Path("silent");
    silent.viewerStartBoundMs = 300;
    CPanterin* other = new CPanterin(silent);
    EXPECT_EQ(other->OpenMaltrow("<Maltrow/>"), S_OK);
    // The request is gone once its bound has passed.
    EXPECT_TRUE(QTest::qWaitFor([] { return panterin::ModuleReferences().load() == 1; }, 5000));
    other->Release();
}

} // namespace
