// The built window program started in a folder whose line 1 has no port,
// on the test's X server (xvfb-run): it shows the quick configuration,
// finds the simulated modem on port 1 and opens the location and the
// receivers steps. The keys come through xdotool.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

using server_run::WaitUntil;

// The titles in either language the machine's settings choose.
constexpr const char* kQuickTitle = "Moltrane - (Schnellkonfiguration|Quick configuration)";

std::string Shell(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        (void)::pclose(pipe);
    }
    return output;
}

// The first visible window with exactly this title; empty when none.
std::string FindWindow(const std::string& title) {
    const std::string ids =
        Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
}

void Press(const std::string& window, const char* key) {
    (void)Shell("xdotool windowfocus --sync " + window + " key " + key + " 2>/dev/null");
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(QuickConfigStartup, TheWindowProgramFindsTheModemAndOpensTheNextSteps) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || Shell("command -v xdotool").empty()) {
        GTEST_SKIP() << "needs an X server (xvfb-run) and xdotool";
    }
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    // No "CommPort": line 1 has no port.
    run.WriteSettings("", "[Modem]\nGSM=1\n");
    // The command ports wait with the engine while the quick configuration
    // runs: the window is the sign of the start.
    run.server.emplace(MOLTRANE_GUI_PROGRAM, std::vector<std::string>{},
                       std::vector<std::pair<std::string, std::string>>{
                           {"MOLTRANE_HOME", run.home},
                           {"TAMBREL_SYSTEM_INI", run.home + "/SYSTEM.INI"},
                           {"MOLTRANE_SYSTEM_LOG", run.home + "/no-system-log"},
                           {"NOTIFY_SOCKET", ""},
                           {"QT_QPA_PLATFORM", "xcb"}});
    const std::string settings = run.home + "/moltrane.cfg";

    std::string dialog;
    ASSERT_TRUE(WaitUntil(
        [&] {
            dialog = FindWindow(kQuickTitle);
            return !dialog.empty();
        },
        run.Children()))
        << run.server->Output();
    Press(dialog, "Return");

    // The modem answers at every rate; then the location sheet.
    std::string sheet;
    ASSERT_TRUE(WaitUntil(
        [&] {
            sheet = FindWindow("(Einstellungen Telefonanschluß|Telephone line settings)");
            return !sheet.empty();
        },
        run.Children()))
        << run.server->Output() << ReadFile(settings);
    const std::string written = ReadFile(settings);
    EXPECT_NE(written.find("CommPort=1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("MaxBaudrate=115200\n"), std::string::npos) << written;
    Press(sheet, "Escape");

    std::string targets;
    ASSERT_TRUE(WaitUntil(
        [&] {
            targets = FindWindow("Empfängerverwaltung");
            return !targets.empty();
        },
        run.Children()))
        << run.server->Output();
    Press(targets, "Escape");
    // The run is over; its dialog stays until closed.
    ASSERT_TRUE(
        WaitUntil([&] { return FindWindow("Empfängerverwaltung").empty(); }, run.Children()));
    EXPECT_FALSE(FindWindow(kQuickTitle).empty());

    ASSERT_TRUE(run.server->Signal(SIGTERM));
    EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    run.StopModem();
}

TEST(QuickConfigStartup, SigtermEndsTheProgramWhileTheQuickConfigurationWaits) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || Shell("command -v xdotool").empty()) {
        GTEST_SKIP() << "needs an X server (xvfb-run) and xdotool";
    }
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    run.WriteSettings("", "[Modem]\nGSM=1\n");
    run.server.emplace(MOLTRANE_GUI_PROGRAM, std::vector<std::string>{},
                       std::vector<std::pair<std::string, std::string>>{
                           {"MOLTRANE_HOME", run.home},
                           {"TAMBREL_SYSTEM_INI", run.home + "/SYSTEM.INI"},
                           {"MOLTRANE_SYSTEM_LOG", run.home + "/no-system-log"},
                           {"NOTIFY_SOCKET", ""},
                           {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(WaitUntil([&] { return !FindWindow(kQuickTitle).empty(); }, run.Children()))
        << run.server->Output();
    ASSERT_TRUE(run.server->Signal(SIGTERM));
    EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
}
