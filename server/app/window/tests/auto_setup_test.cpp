// The quick configuration on pty modems mapped as Tambrel's ports 1 to 3
// by a test SYSTEM.INI, stepped tick by tick on the test's clock: the
// search, the rate probing, the CAPI fall-back, Cancel and "don't show
// again"; the settings read back by Python's configparser. Then the main
// frame's part: the timer, the pause of the engine and the kept dialog.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/tests/support/pty_modem_simulator.h"
#include "comm/tests/support/pty_pair.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/application_wiring.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/app/window/auto_setup.h"
#include "server/app/window/main_frame.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/window_language.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/lines/capi/capi_automat.h"
#include "server/lines/capi/capi_binding.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Runs python3 through the shell and returns what it prints, less the last newline. The expression
// lands inside a double-quoted shell argument, so it must use single quotes and no "$" or
// backquote; the file name is unquoted and must hold no blanks. optionxform=str keeps the case of
// the keys. configparser skips a file it can't open, so a missing file gives the fallbacks, not an
// error.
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

// Four arguments for print, which joins them with one blank; a missing key or section gives "-".
// So "3 19200 - -" means CommPort 3, MaxBaudrate 19200 and neither check in the file.
constexpr const char* kModemKeys = "c.get('Modem','CommPort',fallback='-'), "
                                   "c.get('Modem','MaxBaudrate',fallback='-'), "
                                   "c.get('Settings','CheckPorts',fallback='-'), "
                                   "c.get('Settings','CheckLines',fallback='-')";

const char* const kEnglishFile =
    MOLTRANE_BINARY_DIR "/server/app/window/program/translations/vaskUK.qm";

// Wires a real application and settings file to ptys instead of serial ports. A test makes the
// automaton with Make(), presses "IDSTART", steps it with Drive(), waits in Written() and only
// then reads the file with Python(). The order of the members matters: folder comes before
// systemIni and file, which take their paths from it, and app before commands, which refers to it.
class AutoSetupTest : public ::testing::Test {
protected:
    AutoSetupTest()
        : systemIni("TAMBREL_SYSTEM_INI", folder.Path("SYSTEM.INI")),
          modem([] { return platform::GetClockSource()->TickCount(); }),
          silent1(simulator::PtyPair::Open()), silent2(simulator::PtyPair::Open()),
          file(folder.Path("moltrane.cfg")) {
        std::ofstream ini(folder.Path("SYSTEM.INI"));
        // COM1 and COM2 open but never answer, COM3 is the simulated modem. If a pty could not be
        // made, its port gets a path in the temporary folder instead.
        ini << "[Ports]\nCOM1=" << (silent1 ? silent1->SlavePath() : folder.Path("none1"))
            << "\nCOM2=" << (silent2 ? silent2->SlavePath() : folder.Path("none2"))
            << "\nCOM3=" << modem.DevicePath() << "\n";
        // Ports 4 to 8 point at names in the temporary folder that nothing creates, so the search
        // meets ports that can't be opened and stays off the real ports of the machine.
        for (int port = 4; port <= 8; ++port) {
            ini << "COM" << port << "=" << folder.Path("none" + std::to_string(port)) << "\n";
        }
        ini.close();
        // The unnamed stream closes at the end of the statement, so the text is on disk before
        // Read() below needs it.
        std::ofstream(file) << "[Settings]\nSocketPort=20000\n";
        app.GetSettings().SetFileName(file);
        app.GetSetup().Read(app.GetSettings(), 1);
        // Leaves exactly one line, on port 1. A modem found on port 3 then shows as a change, both
        // in m_lines[0] and in the file.
        app.GetSetup().m_lines.clear();
        app.GetSetup().m_lines.emplace_back(0);
        app.GetSetup().m_lines[0].m_port = 1;
        commands.emplace(app, nullptr, SetupDialogServices{});
        services = MakeAutoSetupServices(app, [this] { return &*commands; });
        // The replaced services read the fixture's members when they are called, not now. A test
        // can therefore still change capi, targets or confirmLocation after the services were
        // copied into an automaton.
        services.hasCapi = [this] { return capi; };
        services.setupLocation = [this](const std::string& code) {
            locationCodes.push_back(code);
            if (onLocation) {
                onLocation();
            }
            // A tick from inside the sheet's modal loop does nothing.
            if (automat != nullptr) {
                // Run() called from inside the location step must return false and leave the state
                // index alone; otherwise a timer tick during the sheet would carry the search on
                // behind it.
                const std::int32_t state = automat->GetStateIndex();
                EXPECT_FALSE(automat->Run());
                EXPECT_EQ(automat->GetStateIndex(), state);
            }
            return confirmLocation;
        };
        services.setupTargets = [this](const std::string& code) { targetCodes.push_back(code); };
        services.targetCount = [this] { return targets; };
    }

    // The automaton with its dialog; every change of row 0 recorded.
    CAutoSetupAutomat& Make() {
        owned = std::make_unique<CAutoSetupAutomat>(
            std::make_shared<const AutoSetupServices>(services), nullptr);
        automat = owned.get();
        // Row 0 shows the progress of the search. textChanged comes only when the text differs, so
        // a step that sets the same text again adds no entry, and the text the dialog starts with
        // is not recorded.
        auto* row0 = automat->GetDialog()->findChild<QLineEdit*>(QStringLiteral("e1162"));
        QObject::connect(row0, &QLineEdit::textChanged,
                         [this](const QString& text) { row0Texts.push_back(text.toStdString()); });
        return *automat;
    }

    // Looks in the dialog of the current automaton and dereferences the result, so Make() must
    // have run and the name must exist.
    QPushButton& Button(const char* name) {
        return *automat->GetDialog()->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Ticks until the automaton finishes: 100 ms of the test's clock each;
    // while the modem's port is open the simulator gets the real time to
    // answer first. False when it did not finish.
    bool Drive(int maxTicks = 20000) {
        for (int tick = 0; tick < maxTicks; ++tick) {
            if (automat->Run()) {
                return true;
            }
            QCoreApplication::processEvents();
            // Only port 3 has something that answers. On the other ports the ticks run without
            // real waiting, as their deadlines pass on the test's clock alone.
            if (automat->IsPortOpen() && automat->GetPortNumber() == 3) {
                // At most 300 ms of real time for each tick, so a simulator that never comes to
                // rest can't hold the loop.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                std::size_t before = modem.BytesRead();
                do {
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    const std::size_t now = modem.BytesRead();
                    // At rest means that no byte was read between two looks 3 ms apart and the
                    // simulator is idle; one of the two alone could fall into a gap in the middle
                    // of a command.
                    if (now == before && modem.IsIdle()) {
                        break;
                    }
                    before = now;
                } while (std::chrono::steady_clock::now() < end);
            }
            // The clock moves only after the wait above. A slow machine thus uses up none of the
            // automaton's deadlines while the modem is still answering.
            clock.Advance(100);
        }
        return false;
    }

    // Saves finish later, so this keeps the event loop turning for up to 10 s until none is in
    // flight. Call it before Python(), or the file may still hold the old keys.
    void Written() { QTRY_COMPARE_WITH_TIMEOUT(commands->GetFrame().GetSavesInFlight(), 0, 10000); }

    // The rates in the order they were tried, cut from the texts of row 0. The last one may be a
    // rate that failed: a modem capped at 19200 gives 4800, 9600, 19200, 38400.
    [[nodiscard]] std::vector<std::string> RateTexts() const {
        std::vector<std::string> rates;
        for (const std::string& text : row0Texts) {
            if (text.rfind("Prüfe maximale Baudrate ", 0) == 0) {
                rates.push_back(text.substr(std::string("Prüfe maximale Baudrate ").size()));
            }
        }
        return rates;
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    TempFolder folder;
    ScopedEnvironmentVariable systemIni;
    simulator::PtyModemSimulator modem;
    platform::Result<simulator::PtyPair> silent1;
    platform::Result<simulator::PtyPair> silent2;
    std::string file;
    CMoltraneApp app;
    std::optional<CWindowSetupCommands> commands;
    AutoSetupServices services;
    std::unique_ptr<CAutoSetupAutomat> owned;
    CAutoSetupAutomat* automat = nullptr;
    std::vector<std::string> row0Texts;
    std::vector<std::string> locationCodes;
    std::vector<std::string> targetCodes;
    bool capi = false;
    bool confirmLocation = true;
    int targets = 2;
    std::function<void()> onLocation;
};

} // namespace

TEST_F(AutoSetupTest, TheModemOnPort3IsFoundWithItsHighestRate) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    ASSERT_TRUE(silent1 && silent2);
    struct Case {
        const char* name;
        // Given to SetHighestRate(); 0 sets no cap, as the case that reaches 115200 shows.
        std::uint32_t highest;
        bool capi;
        std::string rate;
        const char* keys;
        std::vector<std::string> rates;
    };
    // Probing climbs until a rate fails or 115200 has answered, and the last good rate is kept.
    // With a cap of 57600 the list still holds 115200, because that was tried and failed, while
    // the saved rate is 57600.
    const std::vector<Case> cases = {
        {"up to 19200", 19200, false, "19200", "3 19200 - -", {"4800", "9600", "19200", "38400"}},
        {"every rate",
         0,
         false,
         "115200",
         "3 115200 - -",
         {"4800", "9600", "19200", "38400", "57600", "115200"}},
        {"57600 follows 38400",
         57600,
         false,
         "57600",
         "3 57600 - -",
         {"4800", "9600", "19200", "38400", "57600", "115200"}},
        {"a modem and a CAPI driver: the modem",
         9600,
         true,
         "9600",
         "3 9600 - -",
         {"4800", "9600", "19200"}},
    };
    // The file and the setup carry over from pass to pass, so from the second pass on the port is
    // 3 already. Each case ends at a different rate, which shows that its own save took place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modem.SetHighestRate(c.highest);
        capi = c.capi;
        // The checks below index the first three entries, so texts of the pass before must be
        // gone.
        row0Texts.clear();
        locationCodes.clear();
        CAutoSetupAutomat& run = Make();
        Button("IDSTART").click();
        EXPECT_EQ(Button("IDSTART").text(), QStringLiteral("&Wiederholen"));
        EXPECT_FALSE(Button("IDSTART").isEnabled());
        ASSERT_TRUE(Drive());
        Written();
        EXPECT_EQ(Python(file, kModemKeys), c.keys);
        // Stops the test before the three indexed reads below if the search ended too early.
        ASSERT_GE(row0Texts.size(), 3U);
        EXPECT_EQ(row0Texts[0], "Suche Modem an COM1");
        EXPECT_EQ(row0Texts[1], "Suche Modem an COM2");
        EXPECT_EQ(row0Texts[2], "Suche Modem an COM3");
        EXPECT_EQ(RateTexts(), c.rates);
        EXPECT_EQ(run.GetDialog()->GetRowText(0).toStdString(),
                  "Modem an COM3 mit maximal " + c.rate + " Baud gefunden");
        EXPECT_EQ(run.GetDialog()->GetRowIcon(0), CAutoSetupDlg::kSucceeded);
        // "LM" is the page code after a modem was found, also with a CAPI driver present; the
        // controller alone gives "LI" in the next test.
        EXPECT_EQ(locationCodes, std::vector<std::string>{"LM"});
        EXPECT_EQ(run.GetDialog()->GetRowText(1).toStdString(), "Hauptanschluss");
        EXPECT_EQ(run.GetDialog()->GetRowText(2).toStdString(), "2 Empfänger eingerichtet");
        EXPECT_EQ(app.GetSetup().m_lines[0].m_port, 3);
        // Found: the dialog closes; the port is free again.
        EXPECT_TRUE(run.GetDialog()->IsCloseMode());
        EXPECT_FALSE(run.IsPortOpen());
        // The automaton goes first, then the plain pointer that setupLocation and Button() use, so
        // that neither keeps an address of a destroyed object.
        owned.reset();
        automat = nullptr;
    }
}

TEST_F(AutoSetupTest, WithoutAModemTheCapiControllerOrNothing) {
    // The modem answers no rate at all: every port is silent.
    modem.SetHighestRate(1200);
    // Must be set before the CCapiAutomat below is made, and stay set for the whole loop.
    const ScopedEnvironmentVariable library(kCapiLibraryVariable, CAPI_SIMULATOR);
    struct Case {
        const char* name;
        bool capi;
        bool confirm;
        int targets;
        const char* keys;
        const char* code;
        int icon;
        const char* rows[3];
    };
    // A controller is stored as port -1 with 2400. With nothing found no key is written, row 0
    // keeps the text of the last port tried, COM8, and the location step still runs, with the
    // modem's code "LM".
    const std::vector<Case> cases = {
        {"the simulated controller",
         true,
         true,
         1,
         "-1 2400 - -",
         "LI",
         CAutoSetupDlg::kSucceeded,
         {"ISDN Adaper gefunden", "Hauptanschluss", "1 Empfänger eingerichtet"}},
        {"nothing; the location cancelled, no receivers",
         false,
         false,
         0,
         "- - - -",
         "LM",
         CAutoSetupDlg::kFailed,
         {"Suche Modem an COM8", "Einstellung abgebrochen",
          "Es sind keine Empfänger eingerichtet"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer comes from asking the simulated driver, not from a constant. The block ends
        // the query object before the automaton is made.
        if (c.capi) {
            CCapiAutomat controller;
            capi = controller.IsInstalled();
            ASSERT_TRUE(capi);
        } else {
            capi = false;
        }
        confirmLocation = c.confirm;
        targets = c.targets;
        locationCodes.clear();
        // Puts the file back for each case; otherwise the second would read the "-1 2400" saved by
        // the first instead of "- - - -".
        std::ofstream(file) << "[Settings]\nSocketPort=20000\n";
        CAutoSetupAutomat& run = Make();
        Button("IDSTART").click();
        ASSERT_TRUE(Drive());
        Written();
        EXPECT_EQ(Python(file, kModemKeys), c.keys);
        EXPECT_EQ(locationCodes, std::vector<std::string>{c.code});
        EXPECT_EQ(run.GetDialog()->GetRowIcon(0), c.icon);
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(run.GetDialog()->GetRowText(row).toStdString(), c.rows[row]) << row;
        }
        // Nothing found: "&Wiederholen" may start the search again.
        EXPECT_EQ(Button("IDSTART").isEnabled(), !c.capi);
        EXPECT_EQ(run.GetDialog()->IsCloseMode(), c.capi);
        owned.reset();
        automat = nullptr;
    }
}

TEST_F(AutoSetupTest, CancelBeforeAndWhileTheSearchRuns) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    // Before Start: finished at once, hidden, the checks off until the end.
    {
        CAutoSetupAutomat& run = Make();
        EXPECT_TRUE(run.GetDialog()->isVisible());
        // Before Start a tick does nothing and reports "not finished"; only after Cancel does
        // Run() return true.
        EXPECT_FALSE(run.Run());
        Button("IDCANCEL").click();
        EXPECT_FALSE(run.GetDialog()->isVisible());
        EXPECT_TRUE(run.Run());
        EXPECT_FALSE(app.GetSetup().m_checkPorts);
        EXPECT_FALSE(app.GetSetup().m_checkLines);
        Written();
        // The checks are off in memory only. Cancel before Start leaves all four keys out of the
        // file.
        EXPECT_EQ(Python(file, kModemKeys), "- - - -");
    }
    // While the modem's port is probed: stopped at once, the port closed,
    // "Schließen"; the second press finishes.
    {
        CAutoSetupAutomat& run = Make();
        Button("IDSTART").click();
        // Stops as soon as port 3 is open, without waiting for the modem, so Cancel arrives in the
        // middle of the probing.
        for (int tick = 0; tick < 20000 && !(run.IsPortOpen() && run.GetPortNumber() == 3);
             ++tick) {
            (void)run.Run();
            clock.Advance(100);
        }
        ASSERT_TRUE(run.IsPortOpen());
        Button("IDCANCEL").click();
        EXPECT_FALSE(run.IsPortOpen());
        EXPECT_EQ(Button("IDCANCEL").text(), QStringLiteral("Schließen"));
        // After the first press the automaton is stopped but not finished: further ticks return
        // false and the dialog stays, until the second press ends both.
        EXPECT_FALSE(run.Run());
        EXPECT_FALSE(run.Run());
        EXPECT_TRUE(run.GetDialog()->isVisible());
        Button("IDCANCEL").click();
        EXPECT_TRUE(run.Run());
        // A cancelled search must not go on to the location step.
        EXPECT_TRUE(locationCodes.empty());
    }
}

TEST_F(AutoSetupTest, DontShowAgainWritesFirstAndAFoundModemOverwritesThePort) {
    ASSERT_TRUE(modem.IsRunning()) << modem.Error();
    modem.SetHighestRate(2400);
    CAutoSetupAutomat& run = Make();
    run.GetDialog()->findChild<QCheckBox*>(QStringLiteral("c1203"))->setChecked(true);
    Button("IDSTART").click();
    EXPECT_FALSE(app.GetSetup().m_checkPorts);
    Written();
    // Read before a single tick has run: port 1 is still the fixture's own, no rate is known, and
    // both checks are stored as 0.
    EXPECT_EQ(Python(file, kModemKeys), "1 - 0 0");
    ASSERT_TRUE(Drive());
    Written();
    // The find replaces port 1 by 3 and adds the rate, while the two zeros from the first save
    // must survive.
    EXPECT_EQ(Python(file, kModemKeys), "3 2400 0 0");
}

TEST_F(AutoSetupTest, QuickConfigurationOnTheFramePausesTheEngineAndKeepsItsDialog) {
    CMainFrame frame({});
    app.SetQuickConfigurationProbe([&frame] { return frame.IsQuickConfigurationRunning(); });
    HeadlessHost host(app);
    EXPECT_FALSE(host.IsQuickConfigurationRunning());
    frame.OnQuickConfigurationTick(); // nothing runs: nothing happens
    capi = true;
    frame.StartQuickConfiguration(services);
    ASSERT_NE(frame.GetQuickConfiguration(), nullptr);
    // The frame made this automaton, not Make(), so the pointer is set by hand; without it
    // setupLocation would skip its check of the nested tick.
    automat = frame.GetQuickConfiguration();
    EXPECT_TRUE(app.IsQuickConfigurationRunning());
    EXPECT_TRUE(host.IsQuickConfigurationRunning());
    CAutoSetupDlg* dialog = frame.GetQuickConfigurationDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // The frame's 100 ms timer steps it; the clock moves for the deadlines.
    dialog->findChild<QPushButton*>(QStringLiteral("IDSTART"))->click();
    // Set before the first tick, so the modem stays silent and the search ends at the controller
    // that `capi` reports. For the same reason the loop needs no real waiting as in Drive().
    modem.SetHighestRate(1200);
    for (int i = 0; i < 40000 && frame.IsQuickConfigurationRunning(); ++i) {
        frame.OnQuickConfigurationTick();
        clock.Advance(100);
    }
    automat = nullptr;
    EXPECT_FALSE(frame.IsQuickConfigurationRunning());
    EXPECT_FALSE(host.IsQuickConfigurationRunning());
    // The dialog stays in its last state until closed.
    ASSERT_EQ(frame.GetQuickConfigurationDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->GetRowText(0).toStdString(), "ISDN Adaper gefunden");
    dialog->findChild<QPushButton*>(QStringLiteral("IDCANCEL"))->click();
    EXPECT_FALSE(dialog->isVisible());

    // A held automaton lets go of its port with the window.
    auto second = std::make_unique<CMainFrame>(FrameServices{});
    second->StartQuickConfiguration(services);
    second->GetQuickConfigurationDialog()
        ->findChild<QPushButton*>(QStringLiteral("IDSTART"))
        ->click();
    for (int i = 0; i < 20000 && !second->GetQuickConfiguration()->IsPortOpen(); ++i) {
        second->OnQuickConfigurationTick();
        clock.Advance(100);
    }
    ASSERT_TRUE(second->GetQuickConfiguration()->IsPortOpen());
    // Any port will do, here the first one that opens. Its number must be taken before the window
    // and its automaton are gone.
    const int port = second->GetQuickConfiguration()->GetPortNumber();
    second.reset();
    SerParams params{};
    params.size = sizeof(SerParams);
    params.port = static_cast<std::uint16_t>(port);
    params.baud = 2400;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.outQueueSize = params.inQueueSize = 1024;
    params.xoffLimit = params.xonLimit = 128;
    std::uint32_t flags = 0;
    // Opens the same port again through the driver: a handle other than 0 and no error flag show
    // that destroying the window released it.
    const int handle = SerOpen(&params, &flags);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(flags & TAMBREL_FLAG_ERRORS, 0U);
    if (handle != 0) {
        SerClose(handle);
    }
}

TEST_F(AutoSetupTest, ScreenshotsOfEveryStateInGermanAndEnglish) {
    modem.SetHighestRate(19200);
    // Runs through all states once for the language in force. Make() builds a fresh dialog each
    // time, so the texts follow the translation loaded before the call.
    const auto shots = [&](const char* language) {
        CAutoSetupAutomat& run = Make();
        const auto shot = [&](const char* state) {
            CAutoSetupDlg& dialog = *automat->GetDialog();
            dialog.adjustSize();
            EXPECT_FALSE(ScreenshotWriter::Write(dialog, QStringLiteral("auto_setup_%1_%2")
                                                             .arg(QLatin1String(state))
                                                             .arg(QLatin1String(language)))
                             .isEmpty());
        };
        shot("not_started");
        Button("IDSTART").click();
        while (!(run.IsPortOpen() && run.GetPortNumber() == 3)) {
            (void)run.Run();
            clock.Advance(100);
        }
        shot("searching");
        // Called by setupLocation in the middle of Drive(), the one moment this state can be seen.
        // It refers to the local `shot`, so it is cleared again before that goes out of scope.
        onLocation = [&] { shot("location"); };
        ASSERT_TRUE(Drive());
        onLocation = nullptr;
        shot("found");
        owned.reset();
        automat = nullptr;
        // Nothing found, the receivers left empty.
        modem.SetHighestRate(1200);
        capi = false;
        targets = 0;
        confirmLocation = false;
        CAutoSetupAutomat& none = Make();
        Button("IDSTART").click();
        ASSERT_TRUE(Drive());
        shot("nothing_found");
        owned.reset();
        automat = nullptr;
        // Back to the values the pass began with, so that the English pass goes through the same
        // states as the German one.
        modem.SetHighestRate(19200);
        targets = 2;
        confirmLocation = true;
        (void)none;
    };
    shots("de");
    // Made only after the German pass, and kept alive through the English one.
    CWindowLanguage english({});
    ASSERT_TRUE(english.Load(kEnglishFile));
    shots("en");
}
