// The language over the command port of the built programs: "setlang" runs
// the window program's language switch and stores the index; numbers
// outside -1 to 9 change nothing; the headless program keeps its answer.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <optional>
#include <string>

#include "base/files.h"
#include "platform/com_base.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

using server_run::WaitUntil;

class LanguageSwitchProgram : public ::testing::Test {
protected:
    void Start(const std::string& program) {
        ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
        // German at start, whatever the locale says.
        run.WriteSettings("\nLanguage=0", "[Modem]\nCommPort=1\nGSM=1\n");
        ASSERT_TRUE(run.StartServer({}, program))
            << (run.server ? run.server->Output() : std::string());
    }

    // The reply line of a command (notifications and the greeting skipped).
    std::optional<std::string> Ask(const std::string& command) {
        const std::string line = command + "\r\n";
        if (::send(run.client.Get(), line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size())) {
            return std::nullopt;
        }
        std::optional<std::string> reply;
        (void)WaitUntil(
            [&] {
                for (std::size_t end; (end = received.find("\r\n")) != std::string::npos;) {
                    std::string text = received.substr(0, end);
                    received.erase(0, end + 2);
                    if (text.rfind("[", 0) != 0 && text.rfind("Moltrane ", 0) != 0) {
                        reply = std::move(text);
                        return true;
                    }
                }
                char chunk[4096];
                const ssize_t n = ::recv(run.client.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    received.append(chunk, static_cast<std::size_t>(n));
                }
                return false;
            },
            run.Children());
        return reply;
    }

    [[nodiscard]] std::string Settings() const { return ReadFile(run.home + "/moltrane.cfg"); }
    [[nodiscard]] bool LanguageIs(const std::string& value) const {
        return WaitUntil(
            [&] { return Settings().find("\nLanguage=" + value + "\n") != std::string::npos; }, {});
    }

    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    std::string received;
};

TEST_F(LanguageSwitchProgram, SetlangSwitchesTheWindowProgramAndStoresTheIndex) {
    ASSERT_NO_FATAL_FAILURE(Start(MOLTRANE_GUI_PROGRAM));
    EXPECT_EQ(Ask("[setlang(1)]"), std::optional<std::string>("1"));
    EXPECT_TRUE(LanguageIs("1")) << Settings();
    const std::string before = Settings();
    EXPECT_EQ(Ask("[setlang(10)]"), std::optional<std::string>(""));
    EXPECT_EQ(Ask("[setlang(1)]"), std::optional<std::string>("1"));
    EXPECT_EQ(Settings(), before); // the current language and a bad number write nothing
    // The system default has no file of its own: German is stored.
    EXPECT_EQ(Ask("[setlang(-1)]"), std::optional<std::string>("1"));
    EXPECT_TRUE(LanguageIs("0")) << Settings();
    EXPECT_EQ(Ask("[setlang(9)]"), std::optional<std::string>("1"));
    EXPECT_TRUE(LanguageIs("9")) << Settings();
}

// The stand-in for Panterin registered in the test's own class folder; it
// stays loaded for the test's process.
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

TEST_F(LanguageSwitchProgram, CtrlLChoosesThroughTheStandInPanterin) {
    const std::string data = folder.Path("data");
    ASSERT_TRUE(RegisterStandIn(data));
    const std::string answer = folder.Path("answer");
    const std::string log = folder.Path("panterin.log");
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("\nLanguage=0", "[Modem]\nCommPort=1\nGSM=1\n");
    ASSERT_TRUE(run.StartServer({{"XDG_DATA_HOME", data},
                                 {"MOLTRANE_TEST_PANTERIN_ANSWER", answer},
                                 {"MOLTRANE_TEST_PANTERIN_LOG", log}},
                                MOLTRANE_GUI_PROGRAM))
        << (run.server ? run.server->Output() : std::string());
    int asked = 0;
    const auto choose = [&](const char* language) {
        std::ofstream(answer) << language;
        const int status = std::system("xdotool search --sync --name '^Moltrane' windowfocus %1 "
                                       "sleep 0.2 key ctrl+l >/dev/null 2>&1");
        EXPECT_EQ(status, 0) << "xdotool (Debian package xdotool)";
        ++asked;
        std::string lines;
        EXPECT_TRUE(WaitUntil(
            [&] {
                lines = ReadFile(log);
                return std::count(lines.begin(), lines.end(), '\n') >= asked;
            },
            run.Children()))
            << run.server->Output();
        // A command's answer: the choice's writes are handed on by now.
        (void)Ask("[setlang(99)]");
        return lines;
    };
    std::string lines = choose("1");
    EXPECT_NE(lines.find("SelectLanguage 0 800003BF\n"), std::string::npos) << lines;
    EXPECT_TRUE(LanguageIs("1")) << Settings();
    lines = choose("0");
    EXPECT_NE(lines.find("SelectLanguage 1 800003BF\n"), std::string::npos) << lines;
    EXPECT_TRUE(LanguageIs("0")) << Settings();
    // The current language again: the settings file stays as it was.
    const std::string before = Settings();
    (void)choose("0");
    EXPECT_EQ(Settings(), before);
    (void)choose("9");
    EXPECT_TRUE(LanguageIs("9")) << Settings();
    EXPECT_EQ(Settings().find("QuickLang="), std::string::npos) << Settings();
    // A quick set {0, 1}: stored; from then on Ctrl+L takes the next language at once.
    lines = choose("0x80000003");
    EXPECT_NE(lines.find("SelectLanguage 9 800003BF\n"), std::string::npos) << lines;
    EXPECT_TRUE(WaitUntil([&] { return Settings().find("\nQuickLang=3\n") != std::string::npos; },
                          run.Children()))
        << Settings();
    const auto press = [&] {
        EXPECT_EQ(std::system("xdotool search --sync --name '^Moltrane' windowfocus %1 sleep 0.2 "
                              "key ctrl+l >/dev/null 2>&1"),
                  0);
        (void)Ask("[setlang(99)]");
    };
    press();
    EXPECT_TRUE(LanguageIs("0")) << Settings();
    press();
    EXPECT_TRUE(LanguageIs("1")) << Settings();
    // The quick switches asked the dialogs nothing.
    const std::string after = ReadFile(log);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), asked);
}

TEST_F(LanguageSwitchProgram, AFileOfAnotherVersionFallsBackToGermanAndStoresIt) {
    // The program in a folder of its own, its English file made for another version.
    const std::filesystem::path bin = folder.Path("bin");
    std::filesystem::create_directories(bin / "translations");
    // A link where the file system allows it: the sanitized program is large.
    std::error_code linked;
    std::filesystem::create_hard_link(MOLTRANE_GUI_PROGRAM, bin / "moltrane-gui", linked);
    if (linked) {
        std::filesystem::copy_file(MOLTRANE_GUI_PROGRAM, bin / "moltrane-gui");
    }
    const std::string ts = folder.Path("old.ts");
    std::ofstream(ts) << "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE TS><TS "
                         "version=\"2.1\" language=\"en_GB\"><context><name>MoltraneVersion</"
                         "name><message><source>FileVersion</source><translation>1.0.0.0</"
                         "translation></message></context></TS>\n";
    const std::string command = std::string(MOLTRANE_LRELEASE) + " -silent '" + ts + "' -qm '" +
                                (bin / "translations" / "vaskUK.qm").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("\nLanguage=1", "[Modem]\nCommPort=1\nGSM=1\n");
    ASSERT_TRUE(run.StartServer({}, (bin / "moltrane-gui").string()))
        << (run.server ? run.server->Output() : std::string());
    EXPECT_TRUE(LanguageIs("0")) << Settings();
    EXPECT_NE(run.server->Output().find("is made for version 1.0.0.0"), std::string::npos)
        << run.server->Output();
}

TEST_F(LanguageSwitchProgram, TheHeadlessProgramStillAnswersSetlang) {
    ASSERT_NO_FATAL_FAILURE(Start(MOLTRANE_PROGRAM));
    EXPECT_EQ(Ask("[setlang(1)]"), std::optional<std::string>("1"));
    EXPECT_TRUE(LanguageIs("1")) << Settings();
    EXPECT_EQ(Ask("[setlang(10)]"), std::optional<std::string>(""));
}

} // namespace
