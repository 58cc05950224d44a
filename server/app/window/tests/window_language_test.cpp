// The language files as the build makes them and as Qt reads them, damaged
// and foreign ones refused, and the frame taking the new texts.
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/resource_texts.h"
#include "base/version_constants.h"
#include "platform/com_in_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/line_texts.h"
#include "server/app/moltrane_app.h"
#include "server/app/pager_doc.h"
#include "server/app/system_info.h"
#include "server/app/ui_texts.h"
#include "server/app/window/main_frame.h"
#include "server/app/window/pager_view.h"
#include "server/app/window/status_bar.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/view_lists.h"
#include "server/app/window/window_language.h"
#include "server/engine/page_engine.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// The directory macro must expand to a string literal, as it is joined with the path at compile
// time.
const std::string kEnglishFile =
    MOLTRANE_BINARY_DIR "/server/app/window/program/translations/vaskUK.qm";

// Read in binary mode, so the damaged copies below are cut from the exact bytes. A file that
// cannot be opened gives an empty string, which the size check in the caller catches.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A translation file of the given marker (none: no marker at all).
std::string MakeFile(const TempFolder& folder, const std::string& name, const char* marker) {
    // Writes a translation source and has lrelease compile it, so the result is a well-formed file
    // in any case. Without a marker the same source text is put into the context "Other", and only
    // a look-up by context can tell that the marker is absent.
    const std::string ts = folder.Path(name + ".ts");
    // The stream is a temporary that is closed at the end of this statement, so the text is
    // completely on disk before lrelease opens it.
    std::ofstream(ts) << "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE TS>"
                         "<TS version=\"2.1\" language=\"en_GB\"><context><name>"
                      << (marker != nullptr ? kVersionMarkerContext : "Other")
                      << "</name><message><source>" << kVersionMarkerSource
                      << "</source><translation>" << (marker != nullptr ? marker : "x")
                      << "</translation></message></context></TS>\n";
    const std::string qm = folder.Path(name + ".qm");
    const std::string command =
        std::string(MOLTRANE_LRELEASE) + " -silent '" + ts + "' -qm '" + qm + "'";
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return qm;
}

TEST(LanguageLibraryFile, TheBuiltFileCarriesTheVersionAndTheEnglishTexts) {
    // No hooks are given, as there is no window whose texts would have to be renewed.
    CWindowLanguage language({});
    // Asked before Load: the version can be read from a file that is not in use.
    EXPECT_EQ(language.ReadVersion(kEnglishFile), std::string(MOLTRANE_VERSION_TEXT));
    ASSERT_TRUE(language.Load(kEnglishFile));
    EXPECT_EQ(LoadUiText(4118), "No CAPI 2.0 installed");
    EXPECT_EQ(GetLineStatusText(1), "Connecting");
    EXPECT_EQ(CPagerView::LoadText(CPagerView::kSendListHeaderText), " Send jobs");
    // The German text is itself the key of the look-up. With no translator installed Qt returns
    // the key, so after Unload the same call gives "&Datei" again.
    EXPECT_EQ(QCoreApplication::translate("CMainFrame", "&Datei"), QStringLiteral("&File"));
    SystemInfoInputs inputs;
    inputs.isdnDisabled = true;
    const std::string info = ComposeSystemInfo(inputs);
    // rfind with position 0 matches at the start only, so the result 0 means that the text begins
    // with these lines.
    EXPECT_EQ(info.rfind("When the application ends:\r\n    End the program\r\n\r\n", 0), 0U)
        << info;
    EXPECT_NE(info.find("Use of CAPI 2.0 disabled\r\n"), std::string::npos) << info;
    // From here on the same numbers must give the German texts again, which shows that nothing of
    // the loaded file is kept.
    language.Unload();
    EXPECT_EQ(LoadUiText(4118), "Keine CAPI 2.0 installiert");
    EXPECT_EQ(GetLineStatusText(1), "Verbindungsaufbau");
    EXPECT_EQ(QCoreApplication::translate("CMainFrame", "&Datei"), QStringLiteral("&Datei"));
}

TEST(LanguageLibraryFile, DamagedAndForeignFilesAreRefused) {
    TempFolder folder;
    const std::string whole = ReadAll(kEnglishFile);
    // Makes sure that the cuts below are real ones: half of the file and its first 20 bytes must
    // both be shorter than the whole.
    ASSERT_GT(whole.size(), 100U);
    // An empty version means that no version can be read from the file.
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> version;
    };
    const auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = folder.Path(name);
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const Case cases[] = {
        {"missing", folder.Path("none.qm"), std::nullopt},
        {"empty", write("empty.qm", ""), std::nullopt},
        {"garbage", write("garbage.qm", std::string(4096, '\x5a')), std::nullopt},
        {"cut in half", write("half.qm", whole.substr(0, whole.size() / 2)), std::nullopt},
        {"cut after the header", write("head.qm", whole.substr(0, 20)), std::nullopt},
        {"no marker", MakeFile(folder, "foreign", nullptr), std::nullopt},
        {"another version", MakeFile(folder, "old", "1.0.0.0"), std::string("1.0.0.0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so that no result can come from the file before.
        CWindowLanguage language({});
        EXPECT_EQ(language.ReadVersion(c.path), c.version);
    }
}

TEST(LanguageSwitchWindow, TheFrameTakesTheLanguageAndTheMenuEntryOpensTheChoice) {
    // Declared before the frame, whose services write into it by reference, so it outlives them.
    // The words "command" and "menu" record which of the two services was called, since the number
    // alone is the same for both.
    std::vector<std::string> commands;
    FrameServices services;
    services.command = [&](int command) {
        commands.push_back("command " + std::to_string(command));
    };
    services.menuCommand = [&](int command) {
        commands.push_back("menu " + std::to_string(command));
    };
    CMainFrame frame(std::move(services));
    // The hooks refer to the frame. The language object that holds them is declared after the
    // frame and is therefore destroyed before it.
    CWindowLanguage::Hooks hooks;
    hooks.reloadMenu = [&] { return frame.ReloadMenuTexts(); };
    hooks.setPaneTips = [&] { frame.SetPaneTips(); };
    CWindowLanguage language(std::move(hooks));
    frame.resize(700, 450);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Compares one sample of each kind of text: menu titles by position, actions by command
    // number, a pane tip and a pane text. It runs before loading, after loading and after
    // unloading, so that texts left over from the other language show up in either direction.
    const auto check = [&](bool english) {
        SCOPED_TRACE(english ? "en" : "de");
        EXPECT_EQ(frame.menuBar()->actions().at(0)->text(), english ? "&File" : "&Datei");
        EXPECT_EQ(frame.menuBar()->actions().at(3)->text(),
                  english ? "&Settings" : "&Einstellungen");
        EXPECT_EQ(frame.GetAction(32774)->text(), english ? "&Send..." : "&Senden...");
        EXPECT_EQ(frame.GetAction(57664)->text(),
                  english ? "&About Moltrane..." : QString::fromUtf8("&Info über Moltrane..."));
        EXPECT_EQ(frame.GetLanguageMenuAction()->text(), english ? "&Language..." : "&Sprache...");
        EXPECT_EQ(frame.GetStateBar().GetPaneTip(0),
                  english ? "Shows the active shift" : "Zeigt die aktive Schicht");
        EXPECT_EQ(frame.GetMessageBar().GetPaneText(0), english ? "Ready" : "Bereit");
    };
    check(false);
    ASSERT_TRUE(language.Load(kEnglishFile));
    // Loading is followed by two separate steps, one for the menu and one for the pane tips. Both
    // are done before the check, which looks at texts of both kinds.
    EXPECT_GT(::ReloadMainMenu(2), 0);
    language.SetPaneTips();
    check(true);
    EXPECT_FALSE(ScreenshotWriter::Write(frame, QStringLiteral("main_frame_en")).isEmpty());
    language.Unload();
    (void)::ReloadMainMenu(2);
    language.SetPaneTips();
    check(false);
    EXPECT_FALSE(ScreenshotWriter::Write(frame, QStringLiteral("main_frame_de")).isEmpty());

    // The menu entry always chooses; the toolbar button and Ctrl+L take the next.
    frame.activateWindow();
    // Qt matches a shortcut only in the active window, so the Ctrl+L key click below needs the
    // frame to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    frame.GetLanguageMenuAction()->trigger();
    frame.GetAction(32802)->trigger();
    QTest::keyClick(&frame, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(commands, (std::vector<std::string>{"menu 32802", "command 32802", "command 32802"}));
    // The menu entry and the toolbar action are separate objects for one command, so both have to
    // be checked.
    frame.SetLanguageCommandEnabled(false);
    EXPECT_FALSE(frame.GetAction(32802)->isEnabled());
    EXPECT_FALSE(frame.GetLanguageMenuAction()->isEnabled());
}

TEST(LanguageSwitchWindow, TheFilledMainWindowIsBuiltAgainInTheNewLanguage) {
    CPageEngine engine;
    // Four calls, alternating between the two names: index 2, for example, gives Anna the call "3"
    // with the text "Halle 2".
    for (int index = 0; index < 4; ++index) {
        auto* call = new CPageCall;
        CReceiver target;
        target.m_name = index % 2 == 0 ? "Anna" : "Pumpe";
        target.m_providerType = 7;
        call->SetReceiver(&target);
        call->m_callId = std::to_string(index + 1);
        call->m_messageText = "Halle " + std::to_string(index);
        call->m_sendTime = COleDateTime(2026, 3, 2, 12, 0, 5);
        call->m_state = kCallWaitingForSign;
        engine.GetActiveCalls().Add(CCountedObjectPtr<CPageCall>(call), false);
    }
    PagerViewLists lists(engine.GetActiveCalls(), engine.GetDoneCalls(), engine.GetValueStorage());
    CMainFrame frame{FrameServices()};
    CPagerView* view = nullptr;
    // The old view is deleted before its successor is made; on the first run the pointer is null
    // and the delete does nothing. The rows belong to the engine's lists, so a new view can be
    // filled again from there.
    const auto makeView = [&] {
        delete view;
        view = new CPagerView(lists, {});
        frame.SetView(view);
        view->OnInitialUpdate();
        view->OnUpdate(CPagerDoc::kHintActiveCalls);
    };
    makeView();
    CWindowLanguage::Hooks hooks;
    // The hook gets a copy of the lambda, but the copy still refers to the same local pointer, so
    // the checks after a rebuild look at the new view.
    hooks.recreateView = makeView;
    hooks.reloadMenu = [&] { return frame.ReloadMenuTexts(); };
    hooks.setPaneTips = [&] { frame.SetPaneTips(); };
    CWindowLanguage language(std::move(hooks));
    frame.resize(900, 650);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // English comes first, so that the second pass tests the way back to German and not merely the
    // state at the start.
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "en" : "de");
        if (english) {
            ASSERT_TRUE(language.Load(kEnglishFile));
        } else {
            language.Unload();
        }
        // Taken before the rebuild, to show that exchanging the view and the menu neither moves
        // nor resizes the frame.
        const QRect placed = frame.geometry();
        ::RecreateActiveView();
        (void)::ReloadMainMenu(2);
        language.SetPaneTips();
        EXPECT_EQ(frame.geometry(), placed);
        EXPECT_EQ(view->GetSendList().model()->rowCount(), 4);
        EXPECT_EQ(view->GetUpperHeaderText(),
                  english ? " Send jobs" : QString::fromUtf8(" Sendeaufträge"));
        EXPECT_EQ(view->GetSendList().model()->headerData(1, Qt::Horizontal).toString(),
                  english ? "Recipient" : QString::fromUtf8("Empfänger"));
        EXPECT_EQ(frame.menuBar()->actions().at(2)->text(), english ? "&View" : "&Ansicht");
        // Lets the event loop run for a moment, so that pending layout and paint events are
        // handled before the picture is taken.
        QTest::qWait(50);
        EXPECT_FALSE(ScreenshotWriter::Write(frame, english ? QStringLiteral("main_window_en")
                                                            : QStringLiteral("main_window_de"))
                         .isEmpty());
    }
}

#ifdef PANTERIN_LIBRARY
// The about box and the system information through the dialogs component
// itself, pictured in German and in English. The component's own labels are
// German only; the system information's text follows the language.
TEST(LanguageSwitchWindow, TheAboutBoxAndTheSystemInformationInBothLanguages) {
    TempFolder folder;
    // Set before the component is loaded and registered, so that whatever goes by this variable
    // uses the temporary folder and not the user's data directory.
    ScopedEnvironmentVariable data("XDG_DATA_HOME", folder.Path("data"));
    auto loaded = platform::ComInProcessLibrary::Load(PANTERIN_LIBRARY);
    ASSERT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    ASSERT_EQ(loaded.value()->RegisterServer(), S_OK);
    CMoltraneApp app;
    CWindowLanguage language({});
    window_test::DialogDriver driver;
    // Makes a step for the driver that takes a picture of the dialog and closes it. The name is
    // copied because the step runs later; the text pointer may be null when no text is wanted, and
    // otherwise its target must live until the dialog has been shown.
    const auto picture = [](const QString& name, QString* text) {
        return [name, text](QDialog& dialog) {
            if (text != nullptr) {
                if (auto* edit = dialog.findChild<QPlainTextEdit*>()) {
                    *text = edit->toPlainText();
                }
            }
            EXPECT_FALSE(ScreenshotWriter::Write(dialog, name).isEmpty()) << name.toStdString();
            dialog.accept();
        };
    };
    // German goes first because it needs no file: nothing is loaded until the second pass.
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "de");
        if (english) {
            ASSERT_TRUE(language.Load(kEnglishFile));
        }
        const QString suffix = english ? QStringLiteral("_en") : QStringLiteral("_de");
        QString information;
        // Both steps are queued before either dialog is opened, in the order in which the two
        // calls below open them.
        driver.Then(picture(QStringLiteral("about_box") + suffix, nullptr));
        driver.Then(picture(QStringLiteral("system_information") + suffix, &information));
        app.OnAppAbout();
        app.OnSystemInfo();
        EXPECT_TRUE(information.startsWith(english ? QStringLiteral("When the application ends:")
                                                   : QStringLiteral("Beim Beenden der Anwendung:")))
            << information.toStdString();
    }
    language.Unload();
    // Two dialogs in each of two languages.
    EXPECT_EQ(driver.shown, 4);
    EXPECT_EQ(driver.unexpected, 0);
}
#endif

} // namespace
