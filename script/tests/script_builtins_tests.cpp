// The built-in functions: the text functions and FORMAT as tables, the
// functions that act only while executing and never in the side-effect-free
// mode, FILETEXT's attempts and limits, QIMPULSE on the simulated plant,
// and MESSAGEBOX handed to the thread that shows it.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/tambrel_testing.h"

#include "script/script_builtins.h"
#include "script/script_run.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;
using script_test::SimulatedPlant;

// The German refusal text up to the function's name; the tests append the name and the " @" that
// introduces the position.
constexpr const char* kRefused = "Im nebenwirkungsfreien Modus nicht erlaubt: ";

// The value starts as "<failed>", so an evaluation that reports success without storing a result
// still shows up in the comparison.
std::string Evaluate(ScriptStore& store, const std::string& text,
                     ScriptMode mode = ScriptMode::Full) {
    std::string value = "<failed>";
    std::string error;
    if (!store.EvaluateText(text, value, mode, &error)) {
        return "<error: " + error + ">";
    }
    return value;
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the six X, so this has to be a writable array. m_path
        // copies the name before the array goes out of scope.
        char folder[] = "/tmp/script_builtins_XXXXXX";
        m_path = ::mkdtemp(folder);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    // A copy would remove the same folder a second time, and the first removal would take the
    // files from under the other owner.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] std::string Path(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    [[nodiscard]] std::string Read(const std::string& name) const {
        std::ifstream file(Path(name), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    std::string m_path;
};

// A script and the text its result must print as; numbers are compared in their text form too.
struct TextCase {
    const char* script;
    const char* value;
};

TEST(Builtins, TextFunctionsCountCharactersAndKeepTheirEdges) {
    ScriptStore store;
    // The quoted field holds a comma of its own: field 2 of a,"b,c",d is b,c, without the quotes.
    store.SetVariable("csv", "a,\"b,c\",d");
    // Positions count from 1. REPLACE takes a count and then a position: 'abcde' with 2, 2 loses
    // "bc" and gains the first two characters of 'XYZ', giving "aXYde"; when fewer characters are
    // left than the count asks for, the text stays as it is. Shifts work on 32 unsigned bits and
    // use the distance modulo 32: SHR(-1, 28) leaves four one bits, 15; 33 shifts by 1; -1 shifts
    // by 31 into the sign bit. REGEXP gives the filled-in replacement alone, without the text
    // around the match.
    for (const TextCase& c : std::initializer_list<TextCase>{
             {"LEFT('abc', 5)", "abc"},
             {"LEFT('abc', 0)", ""},
             {"MID('abc', 4)", ""},
             {"MID('abcdef', 2, 3)", "bcd"},
             {"MID('abc', 0, 2)", ""},
             {"MID('abc', 2, 0)", ""},
             {"RIGHT('abc', 2)", "bc"},
             {"RIGHT('abc', 9)", "abc"},
             {"FIND('abcabc', 'c')", "3"},
             {"FIND('abc', 'x')", "0"},
             {"FIND('abc', '')", "1"},
             {"REPLACE('abcde', 'XYZ', 2, 2)", "aXYde"},
             {"REPLACE('abc', 'X', 1, 3)", "abX"},
             {"REPLACE('abc', 'X', 2, 3)", "abc"},
             {"REPLACEALL('aaa', 'aa', 'b')", "ba"},
             {"REPLACEALL('abc', '', 'x')", "abc"},
             {"CONCAT('n=', 1, ' r=', 2.5)", "n=1 r=2.5"},
             {"GETCSV(csv, 2)", "b,c"},
             {"GETCSV('a;b', 2)", "b"},
             {"GETCSV('a;b', 2, ';x')", "b"},
             {"GETCSV('a,b', 3)", ""},
             {"REGEXP('abc123', '[0-9]+', 'n=&')", "n=123"},
             {"REGEXP('abc123', '([a-z]+)([0-9]+)', '\\2-\\1')", "123-abc"},
             {"REGEXP('abc', '[', '')", "?REGEXP?"},
             {"REGEXP('abc', 'x', 'y')", ""},
             {"SEL(1, 'yes', 'no')", "yes"},
             {"SEL(0, 1, 2.5)", "2.5"},
             {"SHR(-1, 28)", "15"},
             {"SHL(1, 33)", "2"},
             {"SHL(1, -1)", "-2147483648"},
             // Characters, not bytes: umlauts, the euro sign and one outside
             // the basic plane each count once and are never cut.
             {"LEN('Ä€😀x')", "4"},
             {"LEFT('Ä€😀x', 3)", "Ä€😀"},
             {"MID('Ä€😀x', 3, 1)", "😀"},
             {"RIGHT('Ä€😀x', 2)", "😀x"},
             {"FIND('Ä€😀x', 'x')", "4"},
             {"REPLACE('Ä€😀x', 'ßß', 1, 2)", "Äß😀x"},
             {"UPPERCASE('straße äöü')", "STRAßE ÄÖÜ"}, // one character for one
             {"LOWERCASE('ÄÖÜ ABC')", "äöü abc"},
         }) {
        EXPECT_EQ(Evaluate(store, c.script), c.value) << c.script;
    }
}

TEST(Builtins, SelKeepsTheTypeOfTheChosenValue) {
    ScriptStore store;
    // The script is run directly because Evaluate hands back text, where the type of the chosen
    // value can no longer be seen.
    const ScriptRunResult real =
        RunScript(&store, std::string_view("SEL(0, 1, 2.5)"), {.builtins = store.Builtins()});
    ASSERT_TRUE(real.Succeeded());
    EXPECT_EQ(real.type, CScriptValue::kReal);
    EXPECT_DOUBLE_EQ(real.real, 2.5);
    // A check-only parse computes the text functions without converting.
    ScriptRunOptions check;
    check.checkOnly = true;
    check.builtins = store.Builtins();
    // Both functions get a number where the table above mostly passes text; the check has to
    // accept that.
    EXPECT_TRUE(RunScript(&store, std::string_view("LEN(1) + GETCSV(2, 1)"), check).Succeeded());
}

TEST(Builtins, FormatFollowsThePictureByteForByte) {
    ScriptStore store;
    // A picture wider than the number pads it, with blanks for # and zeros for 0. The sign stands
    // before the padding, so -5 in '##0' takes four characters. Without decimals the fraction is
    // cut (2.9 gives 2), with decimals it is rounded (1.996 gives 2.00, 0.25 gives 0.3). A star
    // counts as a place and makes the width binding: 12 fits three places as " 12", while 1234
    // does not and fills them with #.
    for (const TextCase& c : std::initializer_list<TextCase>{
             {"FORMAT(5, '##0')", "  5"},
             {"FORMAT(5, '000')", "005"},
             {"FORMAT(-5, '+000')", "-005"},
             {"FORMAT(5, '+000')", "+005"},
             {"FORMAT(5, '-000')", " 005"},
             {"FORMAT(3.14159, '0.00')", "3.14"},
             {"FORMAT(1.996, '0.00')", "2.00"},
             {"FORMAT(1.05, '0.##')", "1.05"},
             {"FORMAT(1.5, '0.##')", "1.5"},
             {"FORMAT(2.9, '0')", "2"},
             {"FORMAT(1234, '##')", "1234"},
             {"FORMAT(1234, '##*')", "###"},
             {"FORMAT(1234, '##*.00')", "###.##"},
             {"FORMAT(12, '##*')", " 12"},
             {"FORMAT(0.25, '.0')", "0.3"},
             {"FORMAT(-5, '##0')", "-  5"},
             {"FORMAT(1234, 'x')", "1234"},
             {"FORMAT(1.5, '')", "1.5"},
             {"FORMAT(5, '0#')", "5"},
         }) {
        EXPECT_EQ(Evaluate(store, c.script), c.value) << c.script;
    }
    // A value that is not finite ends with a fixed text.
    EXPECT_EQ(FormatByPicture(std::numeric_limits<double>::infinity(), "0.00"), kFormatNotFinite);
    EXPECT_EQ(FormatByPicture(std::nan(""), "##0"), kFormatNotFinite);
    // 1e300 has 301 digits before the decimal point, and a picture of one place must still let
    // them all through.
    EXPECT_EQ(FormatByPicture(1e300, "0").size(), 301u); // the picture never cuts digits
}

TEST(Builtins, OutsideTextsReachNothingThatActs) {
    TempFolder folder;
    const std::string ini = folder.Path("x.ini");
    const std::string touched = folder.Path("F");
    // The file really exists, so a FILETEXT that got through would return its content instead of
    // failing for want of a file.
    folder.Write("secret.txt", "secret");
    ScriptStore store;
    SimulatedPlant plant(store);
    struct Case {
        std::string script;
        const char* what;
    };
    // The last case puts the call in a branch that is not taken. It is refused all the same, so
    // the refusal does not depend on the call being reached.
    const std::vector<Case> cases = {
        {"EXECUTE('touch " + touched + "')", "EXECUTE"},
        {"FILETEXT('" + folder.Path("secret.txt") + "')", "FILETEXT"},
        {"INIWRITE('" + ini + "', 's', 'k', 'v')", "INIWRITE"},
        {"INILOOKUP('s', '" + ini + "', 'k')", "INILOOKUP"},
        {"PING('127.0.0.1')", "PING"},
        {"QIMPULSE(%Q1, 5)", "QIMPULSE"},
        {"WAKEONLAN('User=u;Password=p', 'h', '00:11:22:33:44:55', 0)", "WAKEONLAN"},
        {"MESSAGEBOX('x', 0)", "MESSAGEBOX"},
        {"DBEXEC('DB1', 'DELETE FROM t')", "DBEXEC"},
        {"DBWRITE('DB1', 'x')", "DBWRITE"},
        {"IF 0 THEN INIWRITE('" + ini + "', 's', 'k', 'v') END_IF", "INIWRITE"},
    };
    for (const Case& c : cases) {
        // Only the start is compared, because the position after the @ differs from script to
        // script.
        EXPECT_TRUE(Evaluate(store, c.script, ScriptMode::SideEffectFree)
                        .starts_with(std::string("<error: ") + kRefused + c.what + " @"))
            << c.script;
        // The same script as a placeholder in outside text leaves nothing behind, not even the
        // error message.
        std::string text = "{{" + c.script + "}}";
        store.ExpandOutsideText(text, false, 2);
        EXPECT_EQ(text, "") << c.script;
    }
    // A configured template whose variable holds an acting expression: the
    // second pass may read it, never run it.
    store.SetVariable("note", "{{INIWRITE('" + ini + "', 's', 'k', 'v')}}{{EXECUTE('touch " +
                                  touched + "')}}{{QIMPULSE(%Q1, 5)}}");
    std::string configured = "[{{note}}]{{LEN('ab')}}";
    // Full mode holds for the configured text itself. The first pass puts the content of note
    // between the brackets, the second meets the acting calls there and drops them: "[]", then the
    // 2 from LEN.
    store.ExpandText(configured, false, 2, ScriptMode::Full);
    EXPECT_EQ(configured, "[]2");
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_FALSE(std::filesystem::exists(touched));
    // The simulator has counted no write since the start of the test, which covers the QIMPULSE in
    // the table and the one in the template.
    EXPECT_EQ(plant.simulator.Record().outputWrites, 0);
    // The reads the mode allows still work.
    EXPECT_EQ(Evaluate(store, "CONCAT(LEN('abc'), EVAL('1 + 1'))", ScriptMode::SideEffectFree),
              "32");
    // A refusal inside EVAL stays there: the EVAL's text fails, nothing acts.
    (void)Evaluate(store, "EVAL('x := 1; INIWRITE($'" + ini + "$', $'s$', $'k$', $'v$')')",
                   ScriptMode::SideEffectFree);
    // The assignment stands ahead of the refused call in the same EVAL text, and still x must have
    // no value afterwards.
    EXPECT_EQ(store.Variable("x"), "<unset>");
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST(Builtins, IniFilesAreReadAndWrittenWhileExecuting) {
    TempFolder folder;
    const std::string ini = folder.Path("plant.ini");
    ScriptStore store;
    EXPECT_EQ(Evaluate(store, "INIWRITE('" + ini + "', 'Pump', 'State', 'on')"), "1");
    // The argument order differs between the two: INIWRITE takes the file first, INILOOKUP takes
    // the section first and the file second.
    EXPECT_EQ(Evaluate(store, "INILOOKUP('Pump', '" + ini + "', 'State')"), "on");
    EXPECT_EQ(Evaluate(store, "INILOOKUP('Pump', '" + ini + "', 'Missing')"), "");
    // Not executing: the fixed values, and the file stays as it is.
    (void)Evaluate(store,
                   "IF 1 THEN 1 ELSE INIWRITE('" + ini + "', 'Pump', 'State', 'off') END_IF");
    // The write sat in the branch not taken. Had it run, the lookup would give "off".
    EXPECT_EQ(Evaluate(store, "INILOOKUP('Pump', '" + ini + "', 'State')"), "on");
}

TEST(Builtins, FileTextTriesThreeTimesAndReadsAtMostItsLimit) {
    TempFolder folder;
    ScriptStore store;
    std::vector<long> waits;
    // The waits are recorded instead of slept, so the test can check their number and length
    // without losing the time.
    store.OwnBuiltins().SetSleep(
        [&](std::chrono::milliseconds wait) { waits.push_back(static_cast<long>(wait.count())); });
    const std::string missing = folder.Path("missing.txt");
    // Each failed attempt adds its system code in brackets, here 2 for a missing file. Three
    // attempts have two pauses between them and none after the last.
    EXPECT_EQ(Evaluate(store, "FILETEXT('" + missing + "')"), "?[#2][#2][#2]:" + missing + "?");
    EXPECT_EQ(waits, (std::vector<long>{100, 100}));

    folder.Write("big.txt", std::string(300000, 'x'));
    // 262144 is 256 * 1024; the rest of the 300000 bytes is dropped without an error.
    EXPECT_EQ(Evaluate(store, "LEN(FILETEXT('" + folder.Path("big.txt") + "', 2))"), "262144");
    // A character cut by the limit is left out, not shown broken.
    folder.Write("cut.txt", std::string(kFileTextMaxBytes - 1, 'x') + "€");
    // The euro sign takes three bytes in UTF-8, so the file has 262143 + 3 bytes and the limit
    // falls after the first of the three. That lone byte is removed, leaving the 262143 x.
    EXPECT_EQ(Evaluate(store, "LEN(FILETEXT('" + folder.Path("cut.txt") + "', 2))"), "262143");

    folder.Write("lines.txt", "one\r\ntwo\nthree\r\nfour");
    // These bytes are not valid UTF-8. Read as Windows-1252, FC, DF and 80 are ü, ß and the euro
    // sign, the text expected below.
    folder.Write("ansi.txt", "Gr\xFC\xDF\x80");
    // Without a second argument, or with 0, the first line comes back without its line end. With 1
    // a CR LF becomes a blank while a lone LF stays a line break. With 2 the line ends stay
    // untouched.
    for (const auto& [script, value] : std::initializer_list<std::pair<std::string, std::string>>{
             {"FILETEXT('" + folder.Path("lines.txt") + "')", "one"},
             {"FILETEXT('" + folder.Path("lines.txt") + "', 0)", "one"},
             {"FILETEXT('" + folder.Path("lines.txt") + "', 1)", "one two\nthree four"},
             {"FILETEXT('" + folder.Path("lines.txt") + "', 2)", "one\r\ntwo\nthree\r\nfour"},
             {"FILETEXT('" + folder.Path("ansi.txt") + "', 2)", "Grüß€"},
         }) {
        EXPECT_EQ(Evaluate(store, script), value) << script;
    }

    // The editor's and the data-store server's builds open once and keep
    // their plant I/O inert.
    ScriptStore editor;
    editor.UseBuild(ScriptBuild::Editor);
    // A pause would mean a second attempt, so calling the sleep is itself the failure.
    editor.OwnBuiltins().SetSleep([&](std::chrono::milliseconds) { FAIL() << "no retry"; });
    EXPECT_EQ(Evaluate(editor, "FILETEXT('" + missing + "')"), "?[#2]:" + missing + "?");
    EXPECT_EQ(Evaluate(editor, "QIMPULSE(%Q1, 5) + %I1"), "0");
}

// The time the impulse code sees. It is a global because the tick source is installed as a plain
// function pointer, which cannot carry a captured variable.
std::atomic<std::uint32_t> g_ticks{0};
std::uint32_t TestTicks() {
    return g_ticks.load();
}

TEST(Builtins, QImpulseGivesTheOldOutputAndThePulseEndsOnTheClock) {
    g_ticks = 1000;
    TambrelTestingSetTickSource(&TestTicks);
    {
        // Store and plant live in an inner scope so that they are gone before the real tick source
        // returns.
        ScriptStore store;
        SimulatedPlant plant(store);
        EXPECT_EQ(Evaluate(store, "%Q2 := 0; QIMPULSE(%Q2, 5)"), "0");
        // The simulator counts outputs from 0, so %Q2 is Output(1).
        EXPECT_EQ(plant.simulator.Output(1), 1);
        EXPECT_EQ(Evaluate(store, "QIMPULSE(%Q2, 5)"), "1"); // the end moves on
        std::uint32_t endedAfter = 0;
        // The clock moves by hand in steps of 10 ms, and the timer procedure is called after each
        // step. endedAfter keeps the first step at which the output is off; it stays 0 if the
        // pulse outlasts two seconds, which fails the check below.
        for (std::uint32_t elapsed = 10; elapsed <= 2000 && endedAfter == 0; elapsed += 10) {
            g_ticks = 1000 + elapsed;
            plant.exports->ImpulseTimerProc(nullptr, 0, 0, 0);
            if (plant.simulator.Output(1) == 0) {
                endedAfter = elapsed;
            }
        }
        EXPECT_EQ(endedAfter, 600u); // 500 ms + 55, on the next 100 ms tick
        // A negative length gives the old value and must not switch the output on.
        EXPECT_EQ(Evaluate(store, "QIMPULSE(%Q3, -5)"), "0");
        EXPECT_EQ(plant.simulator.Output(2), 0);
    }
    // Without this, later tests in the same process would run on the stopped test clock.
    TambrelTestingSetTickSource(nullptr);
}

TEST(Builtins, MessageBoxesAreShownByTheGuiThreadOnly) {
    ScriptStore store;
    // Headless: nothing installed, nothing shown, 0 at once.
    InstallScriptMessageBox(nullptr);
    EXPECT_EQ(Evaluate(store, "MESSAGEBOX('x', 4)"), "0");

    std::vector<std::string> shown;
    std::atomic<int> wakeUps{0};
    // The 6 returned here must arrive as the value of MESSAGEBOX in the script, even though
    // another thread evaluates it.
    ScriptMessageBoxRelay relay(
        [&](const std::string& text, std::uint32_t style) {
            shown.push_back(text + "/" + std::to_string(style));
            return 6;
        },
        nullptr, [&] { ++wakeUps; });
    InstallScriptMessageBox(&relay);
    std::string answer;
    // The worker waits inside MESSAGEBOX until this thread shows the box, so the box has to be
    // served before the join; joining first would keep both waiting.
    std::thread worker([&] { answer = Evaluate(store, "MESSAGEBOX('Pump 3 failed', 4)"); });
    while (wakeUps.load() == 0) {
        std::this_thread::yield();
    }
    // ShowPending returns how many boxes it has shown, so the loop ends once the worker's box has
    // been answered.
    while (relay.ShowPending() == 0) {
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(answer, "6");
    EXPECT_EQ(shown, (std::vector<std::string>{"Pump 3 failed/4"}));
    // On the GUI thread itself the box is shown at once; not executing, never.
    EXPECT_EQ(Evaluate(store, "IF 0 THEN MESSAGEBOX('x', 0); END_IF; MESSAGEBOX('y', 1)"), "6");
    // Only 'y' was added to the first box; the 'x' in the branch not taken left no entry.
    EXPECT_EQ(shown.size(), 2u);
    // The relay is a local of this test, so its pointer has to be withdrawn before it goes out of
    // scope.
    InstallScriptMessageBox(nullptr);

    // A box nobody shows gives 0 after the bound and is not shown later.
    ScriptMessageBoxRelay slow([&](const std::string&, std::uint32_t) { return 7; }, nullptr,
                               nullptr, std::chrono::milliseconds(20));
    InstallScriptMessageBox(&slow);
    // A thread of its own is needed here, since on this one the box would be shown directly.
    // Nobody calls ShowPending, so the join returns once the 20 ms are over.
    std::thread late([&] { answer = Evaluate(store, "MESSAGEBOX('late', 0)"); });
    late.join();
    EXPECT_EQ(answer, "0");
    // The request was withdrawn when its time ran out; a box shown now would ask for an answer
    // that nobody is waiting for.
    EXPECT_EQ(slow.ShowPending(), 0);
    InstallScriptMessageBox(nullptr);

    // The data-store server's build has no MESSAGEBOX.
    ScriptStore dataStore;
    dataStore.UseBuild(ScriptBuild::DataStore);
    // The script is 18 characters long, so the position points to its end and not to the
    // function's name.
    EXPECT_EQ(Evaluate(dataStore, "MESSAGEBOX('x', 0)"),
              "<error: MESSAGEBOX ist nicht verfügbar @18>");
}

} // namespace
