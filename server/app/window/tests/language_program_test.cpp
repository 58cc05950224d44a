// The language over the command port of the built programs: "setlang" runs
// the window program's language switch and stores the index; numbers
// outside -1 to 9 change nothing; the headless program keeps its answer.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <optional>
#include <string>

#include "base/files.h"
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

TEST_F(LanguageSwitchProgram, TheHeadlessProgramStillAnswersSetlang) {
    ASSERT_NO_FATAL_FAILURE(Start(MOLTRANE_PROGRAM));
    EXPECT_EQ(Ask("[setlang(1)]"), std::optional<std::string>("1"));
    EXPECT_TRUE(LanguageIs("1")) << Settings();
    EXPECT_EQ(Ask("[setlang(10)]"), std::optional<std::string>(""));
}

} // namespace
