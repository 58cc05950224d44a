// The user rights by mask and password, a stored value that does not
// decode, the command interfaces' password copy, the database connections,
// and no secret of the settings file in a trace.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace.h"
#include "server/app/db_connections.h"
#include "server/app/rights.h"
#include "server/app/tests/app_test_support.h"
#include "server/engine/command_handler.h"

namespace {

// The mask the set-password dialog composes from its four boxes.
std::uint32_t MaskFromBoxes(bool settings, bool operating, bool close, bool shutdown) {
    std::uint32_t mask = 0xFFFFFFFF;
    auto clear = [&mask](int from, int to) {
        for (int bit = from; bit <= to; ++bit) {
            mask &= ~(1u << bit);
        }
    };
    if (!settings) {
        clear(11, 27);
    }
    if (!operating) {
        clear(2, 7);
    }
    if (!close) {
        clear(10, 10);
    }
    if (!shutdown) {
        clear(28, 28);
    }
    return mask;
}

std::string StoredPassword(const std::string& password, std::uint32_t mask) {
    CPassword stored;
    EXPECT_TRUE(stored.SetPassword(password));
    stored.SetProtectionMask(mask);
    return stored.Encode();
}

CommandCaller Caller(bool passwordGiven) {
    return CommandCaller{1, "NET:test", passwordGiven};
}

} // namespace

TEST(UserRights, MasksOfTheFourBoxes) {
    const struct {
        const char* what;
        std::uint32_t mask;
        std::vector<int> protectedRights;
        std::vector<int> freeRights;
    } cases[] = {
        {"only closing checked",
         MaskFromBoxes(false, false, true, false),
         {0, 1, 8, 9, 10},
         {2, 5, 7, 11, 16, 27, 28}},
        {"all cleared",
         MaskFromBoxes(false, false, false, false),
         {0, 1, 8, 9, 29},
         {2, 10, 11, 28}},
        {"all checked", MaskFromBoxes(true, true, true, true), {0, 2, 7, 10, 11, 27, 28}, {}},
        {"settings only",
         MaskFromBoxes(true, false, false, false),
         {0, 11, 22, 27},
         {2, 6, 10, 28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigurationBench bench("[Settings]\nPassword=" + StoredPassword("pw", c.mask) + "\n");
        CUserRights rights;
        rights.LoadRights(bench.settings, &bench.engine->GetCommandHandler());
        EXPECT_TRUE(rights.HasPassword());
        EXPECT_EQ(rights.GetProtectionMask(), c.mask);
        for (const int right : c.protectedRights) {
            EXPECT_FALSE(rights.CheckRight(right, false)) << right;
            // No window to ask in: refused with a prompt as well.
            EXPECT_FALSE(rights.CheckRight(right, true)) << right;
            EXPECT_FALSE(rights.MayRun(Caller(false), "send", static_cast<CommandRight>(right)));
            EXPECT_TRUE(rights.MayRun(Caller(true), "send", static_cast<CommandRight>(right)));
        }
        for (const int right : c.freeRights) {
            EXPECT_TRUE(rights.CheckRight(right, false)) << right;
        }
    }
}

TEST(UserRights, NoPasswordGrantsEverythingAndAPromptAsksEachTime) {
    ConfigurationBench bench;
    CUserRights rights;
    rights.LoadRights(bench.settings, &bench.engine->GetCommandHandler());
    EXPECT_FALSE(rights.HasPassword());
    for (const int right : {0, 2, 10, 11, 28}) {
        EXPECT_TRUE(rights.CheckRight(right, false));
        EXPECT_TRUE(rights.MayRun(Caller(false), "send", static_cast<CommandRight>(right)));
    }

    bench.Write("[Settings]\nPassword=" + StoredPassword("Geheim", 0xFFFFFFFF) + "\n");
    rights.LoadRights(bench.settings, &bench.engine->GetCommandHandler());
    std::vector<std::optional<std::string>> typed = {"Geheim", "wrong", std::nullopt, "Geheim"};
    std::size_t asked = 0;
    rights.SetPasswordPrompt([&] { return typed[asked++]; });
    EXPECT_TRUE(rights.CheckRight(11, true));
    EXPECT_FALSE(rights.CheckRight(11, true));  // wrong
    EXPECT_FALSE(rights.CheckRight(11, true));  // cancelled
    EXPECT_FALSE(rights.CheckRight(11, false)); // no prompt, nothing remembered
    EXPECT_TRUE(rights.CheckRight(11, true));
    EXPECT_EQ(asked, 4u);

    // The command interfaces take the same password.
    CCommandHandler& handler = bench.engine->GetCommandHandler();
    EXPECT_TRUE(handler.ExecuteCommand(1, "NET:test", "[check()]").empty());
    EXPECT_FALSE(handler.ExecuteCommand(1, "NET:test", "Geheim@[check()]").empty());

    // An empty value changes nothing.
    bench.Write("[Settings]\nName=x\n");
    rights.LoadRights(bench.settings, &handler);
    EXPECT_TRUE(rights.HasPassword());
    EXPECT_FALSE(rights.CheckRight(11, false));
}

TEST(UserRights, AValueThatDoesNotDecodeKeepsEveryRightProtected) {
    ConfigurationBench bench("[Settings]\nPassword=" + StoredPassword("pw", 0) + "\n");
    CUserRights rights;
    CCommandHandler& handler = bench.engine->GetCommandHandler();
    rights.LoadRights(bench.settings, &handler);
    EXPECT_TRUE(rights.CheckRight(11, false)); // mask 0: nothing protected

    // A damaged value: neither "no password" nor the damaged text as one.
    const std::string damaged = "0123456789ABCDEF";
    bench.Write("[Settings]\nPassword=" + damaged + "\n");
    rights.LoadRights(bench.settings, &handler);
    rights.SetPasswordPrompt([&] { return std::optional<std::string>(damaged); });
    for (const int right : {0, 2, 10, 11, 28}) {
        EXPECT_FALSE(rights.CheckRight(right, true)) << right;
        EXPECT_FALSE(rights.MayRun(Caller(true), "send", static_cast<CommandRight>(right)));
    }
    EXPECT_TRUE(rights.MayRun(Caller(false), "check", CommandRight::None));
    // The value stays in the file until a new password is set.
    EXPECT_NE(bench.Read().find(damaged), std::string::npos);

    // A good value again opens what its mask leaves open.
    bench.Write("[Settings]\nPassword=" + StoredPassword("pw", 1) + "\n");
    rights.LoadRights(bench.settings, &handler);
    EXPECT_TRUE(rights.CheckRight(11, false));
    EXPECT_FALSE(rights.CheckRight(0, false));
}

TEST(DbConnections, CountAndVariables) {
    const struct {
        const char* file;
        std::vector<std::pair<int, std::string>> set;
        int unset;
    } cases[] = {
        {"", {{1, ""}, {4, ""}}, 5},
        {"[ExtData]\nDbConnCount=2\nDbConnection1=DSN=plant;PWD=x\nDbConnection3=unread\n",
         {{1, "DSN=plant;PWD=x"}, {2, ""}},
         3},
        {"[ExtData]\nDbConnCount=-1\nDbConnection1=unread\n", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ConfigurationBench bench(c.file);
        CDataValueStorage values;
        LoadDbConnections(bench.settings, values);
        std::string value;
        for (const auto& [n, text] : c.set) {
            EXPECT_TRUE(values.GetValue("DB" + std::to_string(n), value));
            EXPECT_EQ(value, text);
            EXPECT_TRUE(values.GetValue("$DB" + std::to_string(n), value));
            EXPECT_EQ(value, text);
        }
        EXPECT_FALSE(values.GetValue("DB" + std::to_string(c.unset), value) && !value.empty());
    }
}

TEST(ConfigurationSecrets, NoSecretOfTheSettingsFileReachesATrace) {
    ProcessTraceViewer viewer;
    ConfigurationBench probe;
    const std::string pin = ProtectSetting(CSection(probe.settings, "Settings"), "PinSecret1");
    ConfigurationBench bench(
        "[Settings]\nRemoteControlPassword=RcSecret2\nPassword=DamagedSecret3\n"
        "SignNotifyDdePokeServer=a\nSignNotifyDdePokeTopic=b\nSignNotifyDdePokeItem=c\n"
        "SignNotifyDdePokeValue=it's\n"
        "[Modem]\nCommPort=1\nPIN=" +
        pin + "\n[Modem2]\nCommPort=2\nPIN=PinSecret4\n[ExtData]\nDbConnection1=PWD=DbSecret5\n");
    // Each lasting condition is logged once, however often it is met.
    bench.configuration->LoadConfiguration();
    bench.configuration->LoadConfiguration();
    bench.configuration->SaveModemCommandSet(bench.setup.m_lines[1]);
    CUserRights rights;
    rights.LoadRights(bench.settings, &bench.engine->GetCommandHandler());
    rights.LoadRights(bench.settings, &bench.engine->GetCommandHandler());
    CDataValueStorage values;
    LoadDbConnections(bench.settings, values);
    std::remove(bench.path.c_str());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(bench.configuration->IsConfigFileChanged());
    }
    TracePrintf("end of the secrets test");

    std::vector<std::string> texts;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        texts = viewer.Texts();
        bool ended = false;
        for (const std::string& text : texts) {
            ended |= text.find("end of the secrets test") != std::string::npos;
        }
        if (ended || std::chrono::steady_clock::now() > until) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string all;
    for (const std::string& text : texts) {
        all += text + "\n";
    }
    auto count = [&all](const std::string& text) {
        int found = 0;
        for (std::size_t at = all.find(text); at != std::string::npos;
             at = all.find(text, at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(count("does not decode"), 1) << all;
    EXPECT_EQ(count("single quote"), 1) << all;
    EXPECT_EQ(count("cannot be examined"), 1) << all;
    for (const char* secret :
         {"PinSecret1", "RcSecret2", "DamagedSecret3", "PinSecret4", "DbSecret5"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}
