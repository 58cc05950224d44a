// The document with its settings file against a scripted server: login
// mode, logout, the change check and the settings dialog's values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/password.h"
#include "clients/harbick/harbick_doc.h"
#include "clients/harbick/password_hash.h"
#include "clients/harbick/tests/support/scripted_server.h"
#include "platform/tests/support/temp_folder.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A document wired to a scripted server and a settings file in a temporary folder, with hooks that
// record instead of opening windows. The order of the fields matters: the stamp and its lock come
// before the server whose thread uses them, so they exist before it starts and outlive it.
class DocBench {
public:
    DocBench()
        : server([this](const std::string& command) {
              if (command == "[GetValue(Setup.LastChange)]") {
                  return ScriptedServer::Line(Stamp());
              }
              if (command == "[GetValue(Setup.Targets)]") {
                  // Rows are parted by (*nl*), fields by tabs: name, type and, for a receiver,
                  // number. The negative type makes Team a group, so the model ends up with two
                  // receivers.
                  return ScriptedServer::Line("Team\t-1(*nl*)Anna\t7\t1(*nl*)Bert\t7\t2");
              }
              if (command == "[GetGroupMembers(Team)]") {
                  return ScriptedServer::Line("Anna\tBert");
              }
              // Everything else is answered with 1, including the query whether a receiver is
              // active, so Anna and Bert both count as on.
              return ScriptedServer::Line("1");
          }) {
        path = folder.Path("Harbick.cfg");
        doc.SetSettingsPath(path);
        CHarbickDoc::Hooks hooks;
        hooks.updateViews = [this](int hint) { hints.push_back(hint); };
        hooks.login = [this](std::string& user, std::string& password) {
            // Counted before looking at the answers: with none left the dialog still counts as
            // shown, and user and password stay as they were handed in.
            ++dialogs;
            if (!answers.empty()) {
                user = answers.front().first;
                password = answers.front().second;
                answers.erase(answers.begin());
            }
        };
        hooks.exitProgram = [this] { exited = true; };
        // Plays a user who confirms: the values the dialog would open with are kept in shown, and
        // entered goes back in their place.
        hooks.settings = [this](CHarbickDoc::Settings& settings) {
            shown = settings;
            settings = entered;
            return true;
        };
        doc.SetHooks(hooks);
        doc.OnNewDocument();
    }
    // The text lands right behind the Port line, so keys before the first bracketed header belong
    // to [Server], while a header such as [op] starts a user's section. The temporary stream
    // closes at the end of the statement, so the file is complete before the document reads it.
    void Write(const std::string& users) {
        std::ofstream(path) << "[Server]\nName=127.0.0.1\nPort=" << server.Port() << "\n" << users;
    }

    // The test thread sets it while the server's thread reads it.
    std::string Stamp() {
        const std::lock_guard lock(stampLock);
        return stamp;
    }
    void SetStamp(const std::string& text) {
        const std::lock_guard lock(stampLock);
        stamp = text;
    }

    std::mutex stampLock;
    std::string stamp = "2026-12-18 01:00:00";
    ScriptedServer server;
    TempFolder folder;
    std::string path;
    CHarbickDoc doc;
    std::vector<int> hints;
    std::vector<std::pair<std::string, std::string>> answers;
    int dialogs = 0;
    bool exited = false;
    CHarbickDoc::Settings shown;
    CHarbickDoc::Settings entered;
};

TEST(HarbickDoc, OnlyTheServerSectionStartsWithoutALogin) {
    DocBench bench;
    bench.Write("Groups=T.*\n");
    bench.doc.LoadSettingsAndLogin();
    EXPECT_EQ(bench.dialogs, 0);
    EXPECT_FALSE(bench.doc.IsLoginMode());
    EXPECT_FALSE(bench.doc.IsCommandEnabled(CHarbickDoc::kCommandLogin));
    EXPECT_FALSE(bench.doc.IsCommandEnabled(CHarbickDoc::kCommandLogout));
    EXPECT_TRUE(bench.doc.IsCommandEnabled(CHarbickDoc::kCommandSettings));
    EXPECT_EQ(bench.doc.GetGroupFilter(), "T.*");
    EXPECT_EQ(bench.doc.GetModel().size(), 2U);
    EXPECT_EQ(bench.doc.GetLoadedStamp(), bench.stamp);
    EXPECT_EQ(bench.hints, std::vector<int>{CHarbickDoc::kHintAll});
}

TEST(HarbickDoc, LoginChecksTheHashAndEndsAfterThreeWrongEntries) {
    const std::string users = "[op]\nPassword=" + harbick::MakePasswordHash("secret") +
                              "\nReceivers=^A\n[nopass]\nGroups=.*\n";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> answers;
        bool loggedIn;
        int dialogs;
    };
    // The hook hands out one answer per dialog, so dialogs tells at which try the login ended.
    // Secret against secret shows that case counts, and nopass that a section without a Password
    // line is refused even with an empty entry.
    const Case cases[] = {
        {"right at the second try", {{"op", "wrong"}, {"op", "secret"}}, true, 2},
        {"three wrong passwords", {{"op", "a"}, {"op", "b"}, {"op", "Secret"}}, false, 3},
        {"a user without a password", {{"nopass", ""}, {"nopass", "x"}, {"nopass", ""}}, false, 3},
        {"an unknown user", {{"ghost", "secret"}, {"", ""}, {"x", ""}}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocBench bench;
        bench.Write(users);
        bench.answers = c.answers;
        bench.doc.LoadSettingsAndLogin();
        EXPECT_EQ(bench.dialogs, c.dialogs);
        EXPECT_EQ(bench.exited, !c.loggedIn);
        if (c.loggedIn) {
            EXPECT_EQ(bench.doc.GetTitle(), "op");
            EXPECT_EQ(bench.doc.GetReceiverFilter(), "^A");
            // The filter ^A comes from the user's own section, so it admits Anna and shuts out
            // Bert.
            EXPECT_TRUE(bench.doc.MatchesReceiverFilter("Anna"));
            EXPECT_FALSE(bench.doc.MatchesReceiverFilter("Bert"));
            EXPECT_TRUE(bench.doc.IsCommandEnabled(CHarbickDoc::kCommandLogout));
            EXPECT_FALSE(bench.doc.IsCommandEnabled(CHarbickDoc::kCommandSettings));
        }
    }
}

TEST(HarbickDoc, LogoutShowsNothingUntilTheNextLogin) {
    DocBench bench;
    bench.Write("[op]\nPassword=" + harbick::MakePasswordHash("pw") + "\n");
    bench.answers = {{"op", "pw"}};
    bench.doc.LoadSettingsAndLogin();
    bench.doc.OnLogout();
    EXPECT_EQ(bench.doc.GetTitle(), CHarbickDoc::kNotLoggedIn);
    // The dashes stand as the filter while nobody is logged in; the names tried below do not
    // match.
    EXPECT_EQ(bench.doc.GetGroupFilter(), "------");
    EXPECT_FALSE(bench.doc.MatchesGroupFilter("Team"));
    EXPECT_FALSE(bench.doc.MatchesReceiverFilter("Anna"));
    EXPECT_TRUE(bench.doc.IsCommandEnabled(CHarbickDoc::kCommandLogin));
    EXPECT_FALSE(bench.doc.IsCommandEnabled(CHarbickDoc::kCommandLogout));
    EXPECT_EQ(bench.dialogs, 1);
    // The first login used up its answer, so the second needs a new one.
    bench.answers = {{"op", "pw"}};
    bench.doc.OnLogin();
    EXPECT_EQ(bench.doc.GetTitle(), "op");
    EXPECT_EQ(bench.dialogs, 2);
}

TEST(HarbickDoc, NewStampByTimerReloadsOnlyWithAutoUpdate) {
    struct Case {
        int autoUpdate;
        std::vector<int> hints;
        bool reloaded;
    };
    // Hint 0 is the full update that a load gives. With AutoUpdate the new stamp loads again and
    // gives a second 0; without it only hint 4 follows and the loaded stamp stays old.
    const Case cases[] = {{1, {0, 0}, true}, {0, {0, 4}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoUpdate);
        DocBench bench;
        bench.Write("AutoUpdate=" + std::to_string(c.autoUpdate) + "\n");
        bench.doc.LoadSettingsAndLogin();
        bench.doc.CheckLastChange(true);
        EXPECT_EQ(bench.hints.size(), 1U) << "same stamp: nothing";
        bench.SetStamp("2026-12-18 01:05:00");
        bench.doc.CheckLastChange(true);
        EXPECT_EQ(bench.hints, c.hints);
        EXPECT_EQ(bench.doc.GetNewestStamp(), bench.stamp);
        EXPECT_EQ(bench.doc.GetLoadedStamp() == bench.stamp, c.reloaded);
    }
    // The own change: the loaded stamp follows at once.
    DocBench bench;
    bench.Write("");
    bench.doc.LoadSettingsAndLogin();
    bench.SetStamp("later");
    // False means the check was not started by the timer: the loaded stamp moves to the new one
    // without a reload, so the second hint is 4 and not 0.
    bench.doc.CheckLastChange(false);
    EXPECT_EQ(bench.doc.GetLoadedStamp(), "later");
    EXPECT_EQ(bench.hints, (std::vector<int>{0, 4}));
}

TEST(HarbickDoc, SettingsAreWrittenQuotedAndAPortOutOfRangeIsRefused) {
    DocBench bench;
    bench.Write("");
    bench.doc.LoadSettingsAndLogin();
    // The blanks around T.* are part of the filter; unquoted they could be lost when the file is
    // read back.
    bench.entered = {"127.0.0.1", static_cast<std::uint32_t>(bench.server.Port()), " T.* ", ".*",
                     true};
    bench.doc.OnSettings();
    EXPECT_EQ(bench.shown.groups, ".*");
    const std::string written = ReadFile(bench.path);
    EXPECT_NE(written.find("Groups=\" T.* \""), std::string::npos) << written;
    EXPECT_NE(written.find("AutoUpdate=1"), std::string::npos) << written;
    EXPECT_EQ(bench.doc.GetGroupFilter(), " T.* ");
    // Read back with its blanks.
    bench.doc.OnRefresh();
    EXPECT_EQ(bench.doc.GetGroupFilter(), " T.* ");
    // Narrowed to 16 bits these would be 0, 0 and 80, and the last would pass as a proper port, so
    // the range has to be checked on the full value.
    for (const std::uint32_t port : {0U, 65536U, 65536U + 80U}) {
        SCOPED_TRACE(port);
        bench.entered.port = port;
        bench.doc.OnSettings();
        EXPECT_EQ(ReadFile(bench.path), written);
        EXPECT_EQ(bench.doc.GetClient().GetPort(), bench.server.Port());
    }
}

} // namespace

namespace {

// A server that wants a command password answers nothing without it; the
// tool sends the one its settings keep, scrambled.
TEST(HarbickDoc, CommandPasswordFromTheSettingsOrTheRefusalShown) {
    // The password stands in front of each command with an @, as in pw1@[GetValue(Setup.Targets)];
    // without it the reply is an empty line, which the document has to report as a refusal.
    ScriptedServer server([](const std::string& command) {
        if (command.rfind("pw1@", 0) != 0) {
            return ScriptedServer::Line("");
        }
        return ScriptedServer::Line(command == "pw1@[GetValue(Setup.Targets)]" ? "Anna\t7\t1"
                                                                               : "1");
    });
    TempFolder folder;
    // Encode gives the scrambled form that belongs in the file; the document must undo it to send
    // plain pw1.
    const std::pair<std::string, bool> cases[] = {{"", false}, {CPassword("pw1").Encode(17), true}};
    for (const auto& [stored, accepted] : cases) {
        SCOPED_TRACE(stored);
        std::ofstream(folder.Path("Harbick.cfg"))
            << "[Server]\nName=127.0.0.1\nPort=" << server.Port() << "\nCommandPassword=" << stored
            << "\n";
        CHarbickDoc doc;
        doc.SetSettingsPath(folder.Path("Harbick.cfg"));
        doc.LoadSettingsAndLogin();
        EXPECT_EQ(doc.GetModel().size(), accepted ? 1U : 0U);
        EXPECT_EQ(doc.GetServerProblem(), accepted ? "" : "Der Server hat die Befehle abgelehnt");
    }
}

} // namespace

namespace {

// The hashes an administrator makes with mkpasswd, yescrypt and another form.
TEST(HarbickDoc, PasswordHashesOfMkpasswd) {
    if (::access("/usr/bin/mkpasswd", X_OK) != 0) {
        GTEST_SKIP() << "mkpasswd (Debian whois) is missing";
    }
    for (const char* method : {"yescrypt", "sha-512"}) {
        SCOPED_TRACE(method);
        FILE* pipe =
            ::popen((std::string("/usr/bin/mkpasswd -m ") + method + " 'Geheim 1'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[256] = {};
        const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
        (void)::pclose(pipe);
        // Checked only after pclose, so a failed read does not leave the pipe open.
        ASSERT_TRUE(read);
        std::string hash(buffer);
        // fgets keeps the line end, and the check compares lengths, so one newline left on would
        // make a good hash fail.
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
            hash.pop_back();
        }
        EXPECT_TRUE(harbick::CheckPasswordHash("Geheim 1", hash)) << hash;
        EXPECT_FALSE(harbick::CheckPasswordHash("Geheim", hash));
        EXPECT_FALSE(harbick::CheckPasswordHash("Geheim 1", hash.substr(0, hash.size() - 1)));
    }
    EXPECT_FALSE(harbick::CheckPasswordHash("", ""));
    // Not empty, so it gets past the first test, but no crypt result is this short.
    EXPECT_FALSE(harbick::CheckPasswordHash("x", "x"));
}

} // namespace
