// EXECUTE: words split as the Windows command line splits them at blanks,
// the program started without a shell, nothing of ours inherited, no
// zombie left behind.
#include "script/process_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;
using namespace std::chrono_literals;

// An evaluation error is folded into the returned text, so a comparison with an expected value
// fails and prints the reason.
std::string Evaluate(ScriptStore& store, const std::string& text) {
    std::string value;
    std::string error;
    if (!store.EvaluateText(text, value, ScriptMode::Full, &error)) {
        return "<error: " + error + ">";
    }
    return value;
}

// The helper's report once it is there (bounded wait for a real process).
std::string AwaitReport(const std::string& path) {
    // 1000 rounds of 5 ms give the program at least five seconds. After that the placeholder comes
    // back, and the caller's search for the argument lines fails with it in the message.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(path);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
        std::this_thread::sleep_for(5ms);
    }
    return "<no report>";
}

// Children of ours that are zombies.
std::vector<std::string> OwnZombies() {
    std::vector<std::string> zombies;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Entries that are no process drop out here: /proc/version/stat cannot be opened, and "."
        // leads to /proc/stat, whose first line has no closing parenthesis.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
            continue;
        }
        // The program name stands in parentheses and may itself hold blanks or parentheses, so the
        // fields are taken from behind the last one. From "42 (a) b) Z 7" the +2 skips the
        // parenthesis and the blank and leaves "Z 7": state Z, parent 7.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (state == 'Z' && parent == ::getpid()) {
            zombies.push_back(entry->d_name);
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return zombies;
}

bool NoZombieWithin(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // The processes are looked at before the clock, so even a bound of zero gets one full look.
    while (!OwnZombies().empty()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ProcessStart, CommandLinesSplitAtBlanksOutsideQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // Quotes join and disappear: a"b c"d is a, then b c, then d, one word "ab cd". An empty pair
    // still makes a word, and a quote left open runs to the end of the line.
    for (const Case& c : std::initializer_list<Case>{
             {"prog a b", {"prog", "a", "b"}},
             {"  prog \t a  ", {"prog", "a"}},
             {R"("/opt/my tool/run" "two words" x)", {"/opt/my tool/run", "two words", "x"}},
             {R"(a"b c"d)", {"ab cd"}},
             {R"(prog "" end)", {"prog", "", "end"}},
             {R"(prog "open)", {"prog", "open"}},
             {"prog ;rm -rf x $(id) `id` |", {"prog", ";rm", "-rf", "x", "$(id)", "`id`", "|"}},
             {"", {}},
         }) {
        EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
    }
}

TEST(ProcessStart, ResultsAreZeroOrTheSystemCode) {
    ScriptStore store;
    EXPECT_EQ(Evaluate(store, "EXECUTE('/bin/true')"), "0");
    EXPECT_EQ(Evaluate(store, "EXECUTE('true', 0)"), "0"); // a bare name from PATH
    EXPECT_EQ(Evaluate(store, "EXECUTE('/nonexistent/program x')"), "2");
    EXPECT_EQ(Evaluate(store, "EXECUTE('no-such-program-here')"), "2");
    TempFolder folder;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // start. Mode 0600 has no execute bit, which refuses the start even to root.
    std::ofstream(folder.Path("plain.txt")) << "not a program";
    ::chmod(folder.Path("plain.txt").c_str(), 0600);
    EXPECT_EQ(Evaluate(store, "EXECUTE('" + folder.Path("plain.txt") + "')"), "13"); // EACCES
    // "$ERROR" is not set: the code is the value.
    EXPECT_EQ(Evaluate(store, "EXECUTE('/nonexistent/program'); x := $ERROR; x"), "");
    EXPECT_TRUE(NoZombieWithin(5s));
}

TEST(ProcessStart, TheChildGetsItsWordsAndNothingOfOurs) {
    TempFolder folder;
    // A descriptor of ours that would be inherited if the start let it.
    const int leaky = ::open(folder.Path("ours").c_str(), O_CREAT | O_WRONLY, 0600);
    // From 3 upwards the descriptor cannot be confused with the standard streams, which the child
    // is expected to have.
    ASSERT_GE(leaky, 3);
    ScriptStore store;
    struct Case {
        std::string show;
        bool hidden;
    };
    for (const Case& c : {Case{"0", true}, Case{"5", false}}) {
        const std::string report = folder.Path("report" + c.show);
        // The helper's path is quoted and may hold blanks; the report path is not, so the folder's
        // name must be free of them.
        const std::string script = std::string("EXECUTE('\"") + EXEC_HELPER_FILE + "\" " + report +
                                   " \"two words\" plain \"a;b|c\"', " + c.show + ")";
        ASSERT_EQ(Evaluate(store, script), "0") << script;
        const std::string text = AwaitReport(report);
        EXPECT_NE(text.find("arg:two words\narg:plain\narg:a;b|c\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("fd:" + std::to_string(leaky)), std::string::npos) << text;
        std::istringstream lines(text);
        std::vector<std::string> descriptors;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("fd:")) {
                descriptors.push_back(line.substr(3));
            }
            if (c.hidden && line.starts_with("std")) {
                // Five characters go, "std" and the two behind it, which leaves the stream's
                // target.
                EXPECT_EQ(line.substr(5), "/dev/null") << line;
            }
        }
        // The exact list also catches inherited descriptors other than the one opened above.
        EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << text;
    }
    ::close(leaky);
    // Both ended; the platform's reaper took them without our asking.
    EXPECT_TRUE(NoZombieWithin(5s));
}

} // namespace
