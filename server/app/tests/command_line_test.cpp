/*
 * Runs argument lists through the command-line parser and compares the resulting fields with
 * expected values. The table test begins each case with the defaults in Expected and lets the case
 * change only what its switches should affect, so an unwanted effect on another compared field
 * fails too. Two smaller tests look at the warning for a missing folder and at the positions
 * FindOneOf returns.
 */
#include "server/app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tests/support/temp_folder.h"

namespace {

// The values that hold when no argument is given; the first case of the table, an empty list,
// checks them against the parser.
struct Expected {
    bool showSplash = true;
    bool hidden = false;
    int show = kShowNormal;
    bool automated = false;
    bool embedded = false;
    std::string program;
    std::string folder;
    std::string remote;
    std::size_t warnings = 0;
    bool skipStatus = false;
    bool help = false;
    bool version = false;
};

CPageCommandLineInfo Parse(const std::vector<std::string>& arguments) {
    // The program's own name takes the first place, as in main, so the arguments under test start
    // at index 1.
    std::vector<const char*> argv{"moltrane"};
    for (const std::string& argument : arguments) {
        // The pointers refer to the caller's strings, which live until the parse is over.
        argv.push_back(argument.c_str());
    }
    CPageCommandLineInfo info;
    info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    return info;
}

// Switches are written in mixed case and with '-', '/' or "--", while values behind a colon must
// come back exactly as typed.
TEST(CommandLine, EverySwitchWithoutRegardToCaseAndValuesAsTyped) {
    TempFolder folder;
    // Upper and lower case in the name would show a parser that changed the value along with the
    // switch.
    const std::string existing = folder.Path("Mixed/Case");
    std::filesystem::create_directories(existing);
    // Only named, never created, so -PATH: with it must give a warning and leave the data folder
    // empty.
    const std::string missing = folder.Path("Missing");

    struct Case {
        std::vector<std::string> arguments;
        // Changes a default Expected into what this case should give; captures by reference are
        // fine, as the cases run inside this test.
        std::function<void(Expected&)> differs; // from the defaults
    };
    // Longer spellings are not treated alike: "-nosplashes" still turns the splash off, but
    // "-NoStatusFile" and "--helpme" have no effect beyond one warning each.
    const std::vector<Case> cases = {
        {{}, [](Expected&) {}},
        {{"-RegServer"},
         [&](Expected& e) {
             e.showSplash = false;
             e.hidden = true;
             e.show = kShowHidden;
         }},
        {{"/unregserver"},
         [&](Expected& e) {
             e.showSplash = false;
             e.hidden = true;
             e.show = kShowHidden;
         }},
        {{"-Dde"},
         [&](Expected& e) {
             e.showSplash = false;
             e.hidden = true;
             e.show = kShowHidden;
         }},
        {{"-hIdE"},
         [&](Expected& e) {
             e.showSplash = false;
             e.hidden = true;
             e.show = kShowHidden;
         }},
        {{"/min"},
         [&](Expected& e) {
             e.showSplash = false;
             e.show = kShowMinimized;
         }},
        {{"-Minimal"},
         [&](Expected& e) {
             e.showSplash = false;
             e.show = kShowMinimized;
         }},
        {{"-mAX"},
         [&](Expected& e) {
             e.showSplash = false;
             e.show = kShowMaximized;
         }},
        {{"-Automation"},
         [&](Expected& e) {
             e.showSplash = false;
             // -Automation and /embedding ask for the same window state and differ only in the
             // flag they set.
             e.show = kShowMinimizedNoActivate;
             e.automated = true;
         }},
        {{"/embedding"},
         [&](Expected& e) {
             e.showSplash = false;
             e.show = kShowMinimizedNoActivate;
             e.embedded = true;
         }},
        {{"-NoSplash"}, [&](Expected& e) { e.showSplash = false; }},
        {{"-nosplashes"}, [&](Expected& e) { e.showSplash = false; }},
        {{"-RegServer", "-HIDE"},
         [&](Expected& e) {
             // Two switches with the same effect together give what either gives alone, without a
             // warning.
             e.showSplash = false;
             e.hidden = true;
             e.show = kShowHidden;
         }},
        {{"-path:" + existing}, [&](Expected& e) { e.folder = existing; }},
        {{"-PATH:" + missing}, [&](Expected& e) { e.warnings = 1; }},
        {{"-PATH:"}, [&](Expected& e) { e.warnings = 1; }},
        {{"-Remote:Alarm-Host.Example"}, [&](Expected& e) { e.remote = "Alarm-Host.Example"; }},
        // Unknown switches are ignored, each with its warning.
        {{"-Unknown", "/x"}, [](Expected& e) { e.warnings = 2; }},
        {{"-NoStatus"}, [&](Expected& e) { e.skipStatus = true; }},
        {{"-NoStatusFile"}, [](Expected& e) { e.warnings = 1; }},
        {{"--help"}, [](Expected& e) { e.help = true; }},
        {{"/?"}, [](Expected& e) { e.help = true; }},
        {{"--Version"}, [](Expected& e) { e.version = true; }},
        {{"--helpme"}, [](Expected& e) { e.warnings = 1; }},
        {{"Harbick", "Quembly"}, [&](Expected& e) { e.program = "Quembly"; }},
        {{"Harbick", "-min", "relative/Starter"},
         [&](Expected& e) {
             // A switch between two free arguments still takes effect, and the second free
             // argument, not the first, becomes the starting program.
             e.showSplash = false;
             e.show = kShowMinimized;
             e.program = "relative/Starter";
         }},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) {
            line += argument + " ";
        }
        // Adds the arguments to each failure message below, since the checks are the same lines
        // for all cases.
        SCOPED_TRACE(line);
        const CPageCommandLineInfo info = Parse(c.arguments);
        Expected expected;
        c.differs(expected);
        EXPECT_EQ(info.m_bShowSplash, expected.showSplash);
        EXPECT_EQ(info.m_bHiddenStart, expected.hidden);
        EXPECT_EQ(info.m_nShowCmd, expected.show);
        EXPECT_EQ(info.m_bRunAutomated, expected.automated);
        EXPECT_EQ(info.m_bRunEmbedded, expected.embedded);
        EXPECT_EQ(info.m_strStartingProgram, expected.program);
        EXPECT_EQ(info.m_strDataFolder, expected.folder);
        EXPECT_EQ(info.m_strRemoteServer, expected.remote);
        // Only the number of warnings is compared here; the next test looks into the text of one.
        EXPECT_EQ(info.m_warnings.size(), expected.warnings);
        EXPECT_EQ(info.m_bSkipStatusReading, expected.skipStatus);
        EXPECT_EQ(info.m_bShowHelp, expected.help);
        EXPECT_EQ(info.m_bShowVersion, expected.version);
    }
}

TEST(CommandLine, AMissingPathFolderIsNamedInTheWarning) {
    const CPageCommandLineInfo info = Parse({"-PATH:/no/such/Folder"});
    // Must stop the test on failure, because the next line reads the first warning.
    ASSERT_EQ(info.m_warnings.size(), 1U);
    EXPECT_NE(info.m_warnings[0].find("/no/such/Folder"), std::string::npos);
    EXPECT_TRUE(info.m_strDataFolder.empty());
}

// The result is one past the character found: in "moltrane -RegServer" the '-' is at 9, which
// gives 10. The third argument is where the search starts, so from 2 in "a/b-c" the '/' at 1 is
// passed over and the '-' at 3 gives 4. A start behind the end of the text, 5 in "x-", gives npos.
TEST(CommandLine, FindOneOfGivesThePositionBehindTheCharacter) {
    EXPECT_EQ(FindOneOf("moltrane -RegServer", "-/"), 10U);
    EXPECT_EQ(FindOneOf("a/b-c", "-/", 2), 4U);
    EXPECT_EQ(FindOneOf("plain", "-/"), std::string::npos);
    EXPECT_EQ(FindOneOf("", "-/"), std::string::npos);
    EXPECT_EQ(FindOneOf("x-", "-/", 5), std::string::npos);
}

} // namespace
