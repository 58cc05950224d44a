// The window program's setup commands: the rights check with its password
// prompt typed as a user types, the password command's results read back
// by another reader of the file, and the setup text command's hand-over.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/password.h"
#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/moltrane_app.h"
#include "server/app/rights.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"

using window_test::DialogDriver;
using window_test::SetPassword;
using window_test::Type;

namespace {

// A set bit n puts right n behind the password and a clear one lets it run: with this value right
// 0 asks, while right 2 runs unasked.
constexpr std::uint32_t kAlwaysSet = 0xE0000303; // bits 0, 1, 8, 9, 29 to 31

// The mask is set after the password, so the object handed back carries exactly the bits of the
// case. A refused password is recorded as a failure but still returns an object.
std::unique_ptr<CMoltraneRights> Rights(const std::string& password, std::uint32_t mask) {
    auto rights = std::make_unique<CMoltraneRights>();
    EXPECT_TRUE(rights->SetPassword(password));
    rights->SetProtectionMask(mask);
    return rights;
}

} // namespace

TEST(CheckRight, PromptsAsTheMaskSaysAndToldOnlyOfAWrongPassword) {
    struct Case {
        const char* name;
        std::uint32_t mask; // 0: no password
        int right;
        // An empty optional cancels the prompt, and an empty list means that no prompt may open.
        // Its size is also the expected number of dialogs.
        std::vector<std::optional<std::string>> typed; // one per prompt
        bool granted;
        int messages;
    };
    // Gives 0xE0000703: bit 10 is set and bit 11 clear, so closing (right 10) asks and the
    // settings (right 11) run.
    const std::uint32_t exitOnly = kAlwaysSet | (1U << 10);
    for (const Case& c : {
             Case{"no password, shut-down", 0, 28, {}, true, 0},
             Case{"no password, settings", 0, 11, {}, true, 0},
             Case{"only exit ticked: closing asks", exitOnly, 10, {"pw"}, true, 0},
             Case{"only exit ticked: settings run", exitOnly, 11, {}, true, 0},
             Case{"only exit ticked: operating runs", exitOnly, 2, {}, true, 0},
             Case{"all cleared: the password right still asks", kAlwaysSet, 0, {"pw"}, true, 0},
             Case{"wrong password", exitOnly, 10, {"falsch"}, false, 1},
             Case{"cancel shows nothing", exitOnly, 10, {std::nullopt}, false, 0},
             Case{"case counts", exitOnly, 10, {"PW"}, false, 1},
         }) {
        // Built anew for each case, so neither a password nor a prompt carries over. With mask 0
        // nothing replaces its rights and it stays without a password.
        CUserRights rights;
        if (c.mask != 0) {
            rights.ReplaceRights(Rights("pw", c.mask));
        }
        std::vector<QString> messages;
        SetupDialogServices services;
        services.showMessage = [&](const QString& text) { messages.push_back(text); };
        InstallPasswordPrompt(rights, {}, services);
        DialogDriver driver;
        for (const auto& typed : c.typed) {
            // Queued before CheckRight, which returns only after its prompt has been answered and
            // so leaves no later point to type in.
            driver.Then(Type(typed));
        }
        EXPECT_EQ(rights.CheckRight(c.right, true), c.granted) << c.name;
        EXPECT_EQ(driver.shown, static_cast<int>(c.typed.size())) << c.name;
        EXPECT_EQ(driver.unexpected, 0) << c.name;
        // Fatal when it fails, because messages[0] is read below.
        ASSERT_EQ(static_cast<int>(messages.size()), c.messages) << c.name;
        if (c.messages > 0) {
            EXPECT_EQ(messages[0], QString::fromUtf8(CWindowSetupCommands::kWrongPasswordMessage));
        }
    }
}

TEST(CheckRight, AGrantedPasswordIsNotRemembered) {
    CUserRights rights;
    // Every bit is set, so right 5 is protected like all the others.
    rights.ReplaceRights(Rights("pw", 0xFFFFFFFF));
    std::vector<QString> messages;
    SetupDialogServices services;
    services.showMessage = [&](const QString& text) { messages.push_back(text); };
    InstallPasswordPrompt(rights, {}, services);
    DialogDriver driver;
    // One answer for each of the three checks below. If the first "pw" were remembered, the last
    // answer would stay unused and the driver would count 2 dialogs instead of 3.
    driver.Then(Type("nein"));
    driver.Then(Type("pw"));
    driver.Then(Type("pw"));
    EXPECT_FALSE(rights.CheckRight(5, true));
    EXPECT_TRUE(rights.CheckRight(5, true));
    EXPECT_TRUE(rights.CheckRight(5, true));
    EXPECT_EQ(driver.shown, 3);
    // The one message comes from "nein"; the granted checks show none.
    EXPECT_EQ(messages.size(), 1U);
    // Without the prompt flag a protected right is refused unasked.
    EXPECT_FALSE(rights.CheckRight(5, false));
    EXPECT_EQ(driver.shown, 3);
}

namespace {

// The "Password" value of "Settings" as Python's configparser reads the file.
std::optional<std::string> ReadBack(const std::string& file) {
    // Interpolation is off so that a percent sign in the scrambled value is taken as it stands,
    // and strict=False tolerates a repeated section or key. The path stands in single quotes for
    // the shell and must not hold one itself.
    const std::string command = "python3 -c \"import configparser,sys\n"
                                "c=configparser.ConfigParser(interpolation=None,strict=False)\n"
                                "c.read(sys.argv[1])\n"
                                "print(c.get('Settings','Password',fallback='<none>'))\" '" +
                                file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    // Holds one line of up to 511 characters. A run that prints nothing gives an empty text, which
    // still counts as a value, so a failing script does not look like a removed key.
    char line[512] = {};
    std::string text = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // The fallback printed for a missing section or key becomes "no value", which keeps it apart
    // from a key stored empty.
    if (text == "<none>") {
        return std::nullopt;
    }
    return text;
}

// A file that cannot be opened gives an empty text, so a search for something that must be absent
// proves little without another check that the file is there.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(SetupPassword, TheCommandWritesScrambledOrRemovesAndTheRightsFollow) {
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    // The temporary stream closes at the end of this statement, so the seed is on disk before the
    // app is given the name. SocketPort is looked for again after the removal.
    std::ofstream(file) << "[Settings]\nSocketPort=20000\n";
    CMoltraneApp app;
    app.GetSettings().SetFileName(file);
    std::vector<QString> messages;
    SetupDialogServices services;
    services.showMessage = [&](const QString& text) { messages.push_back(text); };
    CWindowSetupCommands commands(app, {}, services);
    DialogDriver driver;

    // No password yet: no prompt, the dialog, then the scrambled form.
    driver.Then(SetPassword("Neu-1", "Neu-1", false));
    ASSERT_TRUE(commands.OnCommand(CWindowSetupCommands::kSetupPasswordCommand));
    EXPECT_FALSE(app.GetUserRights().HasPassword()); // only once the batch is on disk
    // The waiting macro turns the event loop, which the writer's queued answer needs in order to
    // arrive; a plain sleep would leave the count standing.
    QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
    const std::optional<std::string> stored = ReadBack(file);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(ReadFile(file).find("Neu-1"), std::string::npos);
    CPassword decoded;
    ASSERT_TRUE(decoded.Decode(*stored));
    EXPECT_EQ(decoded.GetPassword(), "Neu-1");
    // The expected mask is 0xEFFFFFFF: bit 28 is clear, so right 28 is granted below without
    // asking, while right 10 is refused.
    EXPECT_EQ(decoded.GetProtectionMask(), 0xFFFFFFFF & ~(1U << 28));
    EXPECT_TRUE(app.GetUserRights().HasPassword());
    EXPECT_TRUE(app.CheckRight(28, false));
    EXPECT_FALSE(app.CheckRight(10, false));

    // Right 0 asks first: a wrong password ends the command.
    driver.Then(Type("Alt"));
    (void)commands.OnCommand(CWindowSetupCommands::kSetupPasswordCommand);
    EXPECT_EQ(messages.size(), 1U);
    // The file is compared with the value read before the command, so even the same password
    // scrambled anew would show up if its text differed.
    EXPECT_EQ(ReadBack(file), stored);

    // Both edits cleared: the protection goes, the key with it.
    driver.Then(Type("Neu-1"));
    // The queue follows the order of the dialogs: first the prompt for the old password, then the
    // one that changes it.
    driver.Then(SetPassword("", "", true));
    (void)commands.OnCommand(CWindowSetupCommands::kSetupPasswordCommand);
    QTRY_COMPARE_WITH_TIMEOUT(commands.GetFrame().GetSavesInFlight(), 0, 10000);
    EXPECT_FALSE(ReadBack(file).has_value());
    EXPECT_FALSE(app.GetUserRights().HasPassword());
    EXPECT_NE(ReadFile(file).find("SocketPort=20000"), std::string::npos);

    // A new password cancelled or left empty stores nothing.
    driver.Then([](QDialog& dialog) { dialog.reject(); });
    // With no password in force neither command asks first, so each of the two calls below meets
    // exactly one of these answers.
    driver.Then(SetPassword("", "", true));
    (void)commands.OnCommand(CWindowSetupCommands::kSetupPasswordCommand);
    (void)commands.OnCommand(CWindowSetupCommands::kSetupPasswordCommand);
    // Read without turning the loop first: a submitted batch would still be counted here.
    EXPECT_EQ(commands.GetFrame().GetSavesInFlight(), 0);
    EXPECT_FALSE(app.GetUserRights().HasPassword());
    EXPECT_EQ(driver.unexpected, 0);
    EXPECT_EQ(messages.size(), 1U);
}

TEST(SetupDispatch, TheHookPostsTheOperationAndTheHeadlessOneAnswersNo) {
    CMoltraneApp headless;
    // No setup commands were built for this app, so its hook refuses. The second call shows that
    // the first one left nothing started.
    EXPECT_FALSE(headless.GetApplicationHook().StartSetup("R", [] {}));
    EXPECT_FALSE(headless.GetApplicationHook().StartSetup("R", [] {}));

    TempFolder folder;
    CMoltraneApp app;
    app.GetSettings().SetFileName(folder.Path("moltrane.cfg"));
    std::vector<std::string> ran;
    {
        // The inner block ends the life of the commands while the app lives on, which the last
        // check needs.
        CWindowSetupCommands commands(app, {}, {});
        commands.GetFrame().Register(0, 'R', [&](const std::string& code) {
            QDialog dialog;
            // Set up before exec(), which blocks: the timer fires inside the dialog's own loop and
            // closes it.
            QTimer::singleShot(0, &dialog, &QDialog::accept);
            (void)dialog.exec();
            ran.push_back(code);
        });
        bool closed = false;
        // The first letter picks the area and the handler receives the whole code, "RO". The flag
        // is captured by reference, so the block must not end before the wait below has seen it
        // set.
        EXPECT_TRUE(app.GetApplicationHook().StartSetup("RO", [&] { closed = true; }));
        EXPECT_FALSE(app.GetApplicationHook().StartSetup("r", [] {}));
        // A code of no area.
        EXPECT_FALSE(app.GetApplicationHook().StartSetup("Z", [] {}));
        EXPECT_TRUE(ran.empty());
        QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
        EXPECT_EQ(ran, std::vector<std::string>{"RO"});
    }
    // Gone with the window program's commands.
    EXPECT_FALSE(app.GetApplicationHook().StartSetup("R", [] {}));
}
