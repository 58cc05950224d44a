// Grammar and execution: results, syntax errors with their positions,
// conversions, operators, statements and the IF skip logic.
#include <atomic>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "script/script_error.h"
#include "script/script_run.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;

// "INTEGER 5", "REAL 3.5", "TEXT abc", or "ERROR <text> @<position>".
std::string Describe(const ScriptRunResult& result) {
    // An error flag or a non-zero parse status counts as failure, so a case that expects a result
    // also requires a parse status of 0.
    if (result.error || result.parse != 0) {
        return "ERROR " + result.errorText + " @" + std::to_string(result.errorPosition);
    }
    switch (result.type) {
    case CScriptValue::kInteger:
        return "INTEGER " + result.ResultText();
    case CScriptValue::kReal:
        return "REAL " + result.ResultText();
    default:
        return "TEXT " + result.ResultText();
    }
}

// One script with the Describe() text expected from it. variables has a default, so cases that
// check no variable leave it out.
struct EvalCase {
    const char* text;
    const char* result;
    // "name=value" after the run; "name=<unset>" for a variable that must not exist.
    std::vector<const char*> variables = {};
};

// GoogleTest finds this overload through the argument's namespace and shows the script text in its
// messages instead of the bytes of the struct.
void PrintTo(const EvalCase& c, std::ostream* out) {
    *out << c.text;
}

class ExecutionTableTest : public ::testing::TestWithParam<EvalCase> {};

// Every case gets a fresh store, so no case sees the variables of another. The preset values are
// texts, which is why a - b + c gives the real 11 while 1 + 2 * 3 - 4 / 2 on literals stays an
// integer.
TEST_P(ExecutionTableTest, GivesTheResultAndTheVariables) {
    const EvalCase& c = GetParam();
    ScriptStore store;
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"a", "10"}, {"b", "2"}, {"c", "3"}, {"p", "8"}, {"q", "4"}, {"seven", "7"}}) {
        store.SetVariable(name, value);
    }
    EXPECT_EQ(Describe(RunScript(&store, std::string_view(c.text))), c.result);
    for (const std::string assignment : c.variables) {
        // The first = after at least one character of name ends the name; further ones belong to
        // the value.
        const std::size_t equals = assignment.find('=', 1);
        const std::string name = assignment.substr(0, equals);
        // A missing variable reads as "<unset>", so one comparison covers both set and absent
        // variables.
        EXPECT_EQ(store.Variable(name), assignment.substr(equals + 1)) << name;
    }
}

// The position is one past the end of the token that cannot follow, at most the text length: in 1
// < 2 < 3 the second < ends at 7 and gives 8, while 1 + gives 3. Statements run while the text is
// parsed, so what came before the error stays done: x := 1; y := ; leaves x at 1. Empty statements
// may follow a first one, as in a;;b, but ;a is an error.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ExecutionTableTest,
    ::testing::Values(
        EvalCase{"a - b + c", "REAL 11"}, EvalCase{"p / b * q", "REAL 16"},
        EvalCase{"a - b - c", "REAL 5"}, EvalCase{"2 ** 3 ** 2", "REAL 64"},
        EvalCase{"-2 ** 2", "REAL -4"}, EvalCase{"2 ** -1 ** 2", "REAL 0.5"},
        EvalCase{"1 + 2 * 3 - 4 / 2", "INTEGER 5"}, EvalCase{"NOT 0 AND 0", "INTEGER 0"},
        EvalCase{"1 OR 2 XOR 3 AND 1", "INTEGER 3"}, // 1 OR (2 XOR (3 AND 1))
        EvalCase{"1 < 2 < 3", "ERROR Syntaxfehler @8"}, EvalCase{"(1 < 2) < 3", "INTEGER 1"},
        EvalCase{"(1 < 2) < 3 < 4", "ERROR Syntaxfehler @14"},
        EvalCase{"1 = 1 = 1", "ERROR Syntaxfehler @8"},
        EvalCase{"1 <> 2 <> 3", "ERROR Syntaxfehler @10"},
        EvalCase{"3 <> 2 = 2", "INTEGER 1"}, // 3 <> (2 = 2)
        EvalCase{"2 = 2 <> 3", "INTEGER 1"}, // (2 = 2) <> 3
        EvalCase{"1 < 2 = 3 > 4", "INTEGER 0"},
        EvalCase{"x := 1; y := ;", "ERROR Syntaxfehler @14", {"x=1", "y=<unset>"}},
        EvalCase{"x := y := 1", "ERROR Syntaxfehler @10", {"x="}},
        EvalCase{"x := 1 2", "ERROR Syntaxfehler @8", {"x=1"}},
        EvalCase{"IF c THEN END_IF", "ERROR Syntaxfehler @16"},
        EvalCase{"IF c THEN a END_IF", "TEXT 10"}, EvalCase{"a;;b", "TEXT 2"},
        EvalCase{"a;", "TEXT 10"}, EvalCase{";a", "ERROR Syntaxfehler @2"},
        EvalCase{"(* nothing *)", "ERROR Syntaxfehler @13"},
        EvalCase{"CONCAT()", "ERROR Syntaxfehler @8"}, EvalCase{"LEN", "ERROR Syntaxfehler @3"},
        EvalCase{"MID('t', 2, 3, 4)", "ERROR Syntaxfehler @15"},
        EvalCase{"REPLACE('a', 'b')", "ERROR Syntaxfehler @17"},
        EvalCase{"QIMPULSE(1, 2)", "ERROR Syntaxfehler @11"},
        EvalCase{"%I1 := 1", "ERROR Syntaxfehler @7"}, EvalCase{"1 +", "ERROR Syntaxfehler @3"},
        EvalCase{"1 2 + 3", "ERROR Syntaxfehler @4"},
        EvalCase{"x := 1 # 2", "ERROR Ungültiges Zeichen '#'=23H @9", {"x=1"}}));

// Arithmetic on a text makes a real, so seven / 2 is 3.5 while 7 / 2 is 3. Bit operators read a
// text as an integer with its prefix: 0x10 is 16 and 010 is 8. Two texts are compared as texts for
// =, but as numbers for <: '9' < '10' holds, and 'abc' < 'abd' fails as both read as 0. MOD cuts
// or clamps first: 7.9 MOD 2.5 is 7 MOD 2, and 3.9e9 MOD 10 is 2147483647 MOD 10 = 7. DT# values
// count in seconds: DT#NOW is 07:08:09 in this store, 9 after 07:08:00.
INSTANTIATE_TEST_SUITE_P(
    Values, ExecutionTableTest,
    ::testing::Values(
        EvalCase{"x := 5; x", "TEXT 5", {"x=5"}}, EvalCase{"x := 7 / 2", "INTEGER 3", {"x=3"}},
        EvalCase{"x := 7.0 / 2", "REAL 3.5", {"x=3.5"}},
        EvalCase{"x := 1.0 / 3", "REAL 0.333333", {"x=0.333333"}},
        EvalCase{"seven / 2", "REAL 3.5"}, EvalCase{"7 / 2", "INTEGER 3"},
        EvalCase{"-5", "INTEGER -5"}, EvalCase{"-2147483647 - 1", "INTEGER -2147483648"},
        EvalCase{"- '3'", "REAL -3"}, EvalCase{"+ 'abc'", "TEXT abc"},
        EvalCase{"'0x10' AND 255", "INTEGER 16"}, EvalCase{"'010' AND 255", "INTEGER 8"},
        EvalCase{"'12abc' OR 0", "INTEGER 12"}, EvalCase{"'' OR 0", "INTEGER 0"},
        EvalCase{"x := 2.5 * 2", "REAL 5", {"x=5"}}, EvalCase{"x := 1.0E7", "REAL 1e+07"},
        EvalCase{"'abc' = 'abc'", "INTEGER 1"}, EvalCase{"'abc' = 'ABC'", "INTEGER 0"},
        EvalCase{"'10' = 10.0", "INTEGER 1"}, EvalCase{"'abc' < 'abd'", "INTEGER 0"},
        EvalCase{"'9' < '10'", "INTEGER 1"}, EvalCase{"'a' <> 'a'", "INTEGER 0"},
        EvalCase{"3 AND 5", "INTEGER 1"}, EvalCase{"NOT 5", "INTEGER 0"},
        EvalCase{"1 XOR 3", "INTEGER 2"}, EvalCase{"3 & 6", "INTEGER 2"},
        EvalCase{"10 MOD 0", "INTEGER 0"}, EvalCase{"-7 MOD 3", "INTEGER -1"},
        EvalCase{"7.9 MOD 2.5", "REAL 1"}, EvalCase{"7.9 MOD 0.5", "REAL 0"},
        EvalCase{"5 / 0", "INTEGER 0"}, EvalCase{"5.0 / 0", "REAL 0"},
        // 32-bit arithmetic wraps.
        EvalCase{"2147483647 + 1", "INTEGER -2147483648"},
        EvalCase{"(-2147483647 - 1) - 1", "INTEGER 2147483647"},
        EvalCase{"65536 * 65536", "INTEGER 0"},
        EvalCase{"-(-2147483647 - 1)", "INTEGER -2147483648"},
        EvalCase{"(-2147483647 - 1) / -1", "INTEGER -2147483648"},
        EvalCase{"(-2147483647 - 1) MOD -1", "INTEGER 0"},
        // Reals that no integer holds convert to the nearest limit, NaN to 0.
        EvalCase{"(10.0 ** 400) AND -1", "INTEGER 2147483647"},
        EvalCase{"(-10.0 ** 400) AND -1", "INTEGER -2147483648"},
        EvalCase{"((-1.0) ** 0.5) OR 0", "INTEGER 0"}, EvalCase{"3.9e9 MOD 10", "REAL 7"},
        EvalCase{"DT#2024-1-1-0:0:0 + 60", "TEXT DT#2024-01-01-00:01:00"},
        EvalCase{"DT#2024-1-2-0:0:0 - DT#2024-1-1-0:0:0", "INTEGER 86400"},
        EvalCase{"DT#2024-1-1-0:0:0 + -86400", "TEXT DT#2023-12-31-00:00:00"},
        EvalCase{"'DT#NOW' + 1", "TEXT DT#2024-05-06-07:08:10"},
        EvalCase{"DT#NOW - DT#2024-5-6-7:8:0", "INTEGER 9"},
        EvalCase{"'DT#junk' + 0", "TEXT DT#1899-12-30-00:00:00"},
        EvalCase{"'dt#2024' + 1", "REAL 1"}, // "DT#" is case-sensitive
        EvalCase{"%IA1", "REAL 0"}, EvalCase{"%QA1 := 5", "REAL 5"}));

// The result is that of the last statement executed, so 7; IF 0 THEN 5 END_IF gives 7. A branch
// not taken is parsed but sets no variable, also when IFs are nested, and after the first true
// condition the later ELSIF and ELSE parts are skipped. A write to a system variable is refused
// even in a branch not taken. Conditions are cut to integers, so 0.5 and 'x' count as false. A
// failed DDE or OPC access or an analog output does not fail the run; its message goes to $ERROR.
INSTANTIATE_TEST_SUITE_P(
    Statements, ExecutionTableTest,
    ::testing::Values(
        EvalCase{
            "IF 0 THEN x := 1; ELSIF 1 THEN x := 2; ELSE x := 3; END_IF", "INTEGER 2", {"x=2"}},
        EvalCase{"IF 1 THEN 5; ELSE 6; END_IF", "INTEGER 5"},
        EvalCase{"IF 0 THEN 5; ELSE 6; END_IF", "INTEGER 6"},
        EvalCase{"7; IF 0 THEN 5 END_IF", "INTEGER 7"},
        EvalCase{"IF 1 THEN x:=1 ELSIF 1 THEN y:=1 ELSE z:=1 END_IF",
                 "INTEGER 1",
                 {"x=1", "y=<unset>", "z=<unset>"}},
        EvalCase{"IF 0 THEN x:=1 ELSIF 0 THEN y:=1 ELSIF 1 THEN z:=1 ELSIF 1 THEN u:=1 "
                 "ELSE w:=1 END_IF",
                 "INTEGER 1",
                 {"x=<unset>", "y=<unset>", "z=1", "u=<unset>", "w=<unset>"}},
        EvalCase{"IF 0 THEN x:=1 ELSIF 0 THEN y:=1 ELSE w:=1; v:=2 END_IF",
                 "INTEGER 2",
                 {"x=<unset>", "y=<unset>", "w=1", "v=2"}},
        EvalCase{"IF 0 THEN IF 1 THEN x := 1; END_IF; y := 1; ELSE IF 0 THEN z := 1; "
                 "ELSE w := 1; END_IF; END_IF",
                 "INTEGER 1",
                 {"x=<unset>", "y=<unset>", "z=<unset>", "w=1"}},
        EvalCase{"IF 0 THEN IF 1 THEN a1:=1 ELSIF 1 THEN a2:=1 ELSE a3:=1 END_IF ELSIF 0 THEN "
                 "IF 1 THEN b1:=1 END_IF ELSE IF 0 THEN c1:=1 ELSIF 1 THEN c2:=1 END_IF END_IF",
                 "INTEGER 1",
                 {"a1=<unset>", "a2=<unset>", "a3=<unset>", "b1=<unset>", "c1=<unset>", "c2=1"}},
        EvalCase{"IF 1 THEN IF 0 THEN x:=1 END_IF; y:=2 END_IF; z:=3",
                 "INTEGER 3",
                 {"x=<unset>", "y=2", "z=3"}},
        EvalCase{"IF 'x' THEN x:=1 ELSE x:=2 END_IF", "INTEGER 2", {"x=2"}},
        EvalCase{"IF 0.5 THEN x:=1 ELSE x:=2 END_IF", "INTEGER 2", {"x=2"}},
        EvalCase{"$X := 1", "ERROR Systemvariablen sind schreibgeschützt @7", {"$X=<unset>"}},
        EvalCase{"IF 0 THEN $X[1] := 1 END_IF", "ERROR Systemvariablen sind schreibgeschützt @27"},
        // "$$" in a literal is "$"; VAR's target goes unchecked.
        EvalCase{"VAR('$$X') := 1; VAR('$$X')", "TEXT 1", {"$X=1"}},
        EvalCase{"$X := 1; y := 2", "ERROR Systemvariablen sind schreibgeschützt @9", {"y=2"}},
        EvalCase{"arr[ 1 ] := 5; arr[1]", "TEXT 5", {"arr[1]=5"}},
        EvalCase{"arr[' 2 '] := 3 + 1; arr[2]", "TEXT 4", {"arr[2]=4"}},
        EvalCase{"arr[1.5] := 1", "TEXT 1", {"arr[1.5]=1"}},
        EvalCase{"x := 1; CLRVAR('x'); x", "TEXT ", {"x=<unset>"}},
        EvalCase{"CLRVAR('nothing')", "INTEGER 0"},
        EvalCase{"DBFIELD('n') := 4; DBFIELD('n') + 1", "REAL 5", {"DB_n=4"}},
        EvalCase{"VAR(CONCAT('a'))", "TEXT "}, // no built-ins bound: CONCAT gives 0
        EvalCase{"unknown + 1", "REAL 1"}, EvalCase{"x := unknown", "TEXT ", {"x="}},
        EvalCase{"%QA1 := 5",
                 "REAL 5",
                 {"$ERROR=Analoge Ausgänge gibt es nicht: %QA1 ist nicht gesetzt"}},
        EvalCase{"DDE('s', 't', 'i')",
                 "TEXT ",
                 {"$ERROR=Der Wert DDE('s','t','i') konnte nicht gelesen werden (0000400A)"}},
        EvalCase{"OPC('s', 'i') := 1",
                 "TEXT 1",
                 {"$ERROR=Der Wert OPC('s','i') konnte nicht gesetzt werden, Could not connect "
                  "to server 's'"}},
        EvalCase{"DDEEXEC('s', 't', 'c')", "INTEGER 0"}, EvalCase{"SNMP('h', MIB2)", "TEXT "},
        EvalCase{"MID('abc', 2)", "INTEGER 0", {"$ERROR=MID ist nicht verfügbar"}}));

TEST(ExecutionTest, NestingIsBoundedByTheStackDepthAndLengthIsNot) {
    ScriptStore store;
    // Gives depth opening parentheses, a 1 and as many closing ones: nested(2) is ((1)). The limit
    // is tested from both sides, 160 levels failing and 140 passing.
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "1" +
               std::string(static_cast<std::size_t>(depth), ')');
    };
    const ScriptRunResult deep = RunScript(&store, std::string_view(nested(160)));
    EXPECT_EQ(deep.parse, 1);
    EXPECT_EQ(deep.errorText, "Parser stack overflow");
    // The same store runs a valid script right after the overflow, so the failed run must leave
    // nothing behind that hinders the next one.
    EXPECT_EQ(Describe(RunScript(&store, std::string_view(nested(140)))), "INTEGER 1");
    // A prefix operator waits for its operand, so 160 minus signs fill the stack as parentheses
    // do.
    EXPECT_EQ(RunScript(&store, std::string_view(std::string(160, '-') + "1")).errorText,
              "Parser stack overflow");

    std::string sum = "0";
    std::string list = "CONCAT(1";
    std::string statements = "x := 0";
    // Each text grows to about 1000 elements, far beyond the nesting limit. They pass because an
    // element is finished before the next is read and does not stay on the stack.
    for (int i = 1; i < 1000; ++i) {
        sum += " + " + std::to_string(i);
        list += ", " + std::to_string(i);
        statements += "; x := x + 1";
    }
    // The numbers 0 to 999 add up to 999 * 1000 / 2 = 499500.
    EXPECT_EQ(Describe(RunScript(&store, std::string_view(sum))), "INTEGER 499500");
    EXPECT_EQ(Describe(RunScript(&store, std::string_view(list + ")"))), "INTEGER 0");
    // x is read back as a text, so the additions are real; the 999 appended statements count it up
    // from 0.
    EXPECT_EQ(Describe(RunScript(&store, std::string_view(statements))), "REAL 999");

    // Each pending ELSIF holds an entry until END_IF.
    std::string chain = "IF 0 THEN 1";
    for (int i = 0; i < 160; ++i) {
        chain += " ELSIF 0 THEN 1";
    }
    // Every condition is 0, so no branch runs, and the depth is used up all the same: skipped
    // parts cost stack like executed ones.
    EXPECT_EQ(RunScript(&store, std::string_view(chain + " END_IF")).errorText,
              "Parser stack overflow");
}

TEST(ExecutionTest, ACheckOnlyParseExecutesNothingButChecksTargets) {
    ScriptStore store;
    store.SetVariable("x", "old");
    ScriptRunOptions check;
    check.checkOnly = true;
    // Each of the first three statements would leave a trace if it ran: x changed to 1, x removed,
    // y created. The store checks below rule out all three.
    const ScriptRunResult ok =
        RunScript(&store, std::string_view("x := 1; CLRVAR('x'); VAR('y') := x; x"), check);
    EXPECT_TRUE(ok.Succeeded());
    EXPECT_EQ(Describe(ok), "INTEGER 0"); // the result never changes
    EXPECT_EQ(store.Variable("x"), "old");
    EXPECT_EQ(store.Variable("y"), "<unset>");
    // The target's name is judged during the parse, so the check reports a forbidden write without
    // carrying it out.
    EXPECT_EQ(RunScript(&store, std::string_view("$X := 1"), check).errorText,
              "Systemvariablen sind schreibgeschützt");
    EXPECT_EQ(RunScript(&store, std::string_view("x := "), check).errorText, "Syntaxfehler");
    EXPECT_EQ(store.VariableCount(), 1u); // no "$ERROR" either
}

// Each thread has its own store and its own number in the text. Token state shared between threads
// would let one read another's number and miss 2 * t: thread 3 must get 6 in all of its 300 runs.
TEST(ExecutionTest, EvaluationsOnSeveralThreadsReadTheirOwnTokens) {
    // Four threads may count at once, hence the atomic; it is read after the block has joined
    // them.
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads; // joined at the end of the block
        for (int t = 0; t < 4; ++t) {
            // t is copied because the loop changes it while threads already run; wrong is shared
            // by reference and outlives the block.
            threads.emplace_back([t, &wrong] {
                ScriptStore store;
                const std::string text = "x := " + std::to_string(t) + "; x + " + std::to_string(t);
                for (int i = 0; i < 300; ++i) {
                    const ScriptRunResult run = RunScript(&store, std::string_view(text));
                    // x comes back from the store as a text, so the sum is in run.real. Small
                    // whole numbers are exact in a double, which allows a plain !=.
                    if (!run.Succeeded() || run.real != 2.0 * t) {
                        ++wrong;
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ExecutionTest, Utf16ScriptsRunLikeUtf8Ones) {
    ScriptStore store;
    // Letters outside ASCII have to work in a variable name as well as in a text.
    EXPECT_EQ(Describe(RunScript(&store, std::u16string_view(u"ä := 'ö€'; ä"))), "TEXT ö€");
    // The # is the fifth character, so its position is 6: the euro sign counts as one, not as its
    // three UTF-8 bytes.
    EXPECT_EQ(Describe(RunScript(&store, std::u16string_view(u"'€' # 1"))),
              "ERROR Ungültiges Zeichen '#'=23H @6");
}

TEST(ExecutionTest, MissingPartsRaiseInternalErrorsInsteadOfEndingTheProcess) {
    // Declared before the parser, which is given its address, so it is destroyed after it.
    CStringStorage strings;
    CScriptParser parser(150);
    parser.Init(nullptr, &strings);
    // These calls bypass RunScript(), so the exception itself has to reach the caller, where other
    // tests see an error text in the run result.
    EXPECT_THROW((void)parser.Parse(nullptr), ScriptInternalError);
    EXPECT_THROW(yy_scan(-1), ScriptInternalError);
}

TEST(ExecutionTest, AReleasedTextReadsAsTheEmptyText) {
    CStringStorage strings;
    // AddString() returns the address of the storage's own copy, and that address is the handle
    // for GetText() and ReleaseString().
    const std::string* kept = strings.AddString(std::string_view("kept"));
    const std::string* released = strings.AddString(std::string_view("gone"));
    const std::string foreign = "foreign";
    strings.ReleaseString(released);
    strings.ReleaseString(&foreign); // not one of its copies: nothing happens
    // Releasing one copy must leave the others readable.
    EXPECT_EQ(CScriptValue::GetText(strings, kept), "kept");
    EXPECT_EQ(CScriptValue::GetText(strings, released), "");
    // foreign is a living string with content, yet it reads as empty: what counts is whether the
    // storage holds the text, not whether the pointer is valid.
    EXPECT_EQ(CScriptValue::GetText(strings, &foreign), "");
    EXPECT_EQ(CScriptValue::GetText(strings, nullptr), "");
    // Ends the copies still held, so the handle that worked above now reads as empty too.
    strings.ReleaseAll();
    EXPECT_EQ(CScriptValue::GetText(strings, kept), "");
}

// No expected numbers are listed: ScriptTextToReal() has to agree with TextToDouble() on each
// text, including incomplete exponents such as 1e+, doubled signs and exponents beyond the range
// of a double.
TEST(ExecutionTest, TextsReadAsRealsAsTheClassLibraryReadsThem) {
    for (const char* text :
         {"1.5",   " -2.5e3", "+1",  "+-1",   "-+1",  "1e",    "1e+",    "1E-2",
          ".",     "-",       "",    "1.5.3", " \t7", "1e400", "-1e400", "1e-400",
          "12abc", "0x10",    "inf", "3,5",   "--2",  "5-3"}) {
        const double expected = TextToDouble(text);
        const double actual = ScriptTextToReal(text);
        // The second half accepts NaN on both sides, as NaN == NaN is false. Equal infinities
        // already pass through ==.
        EXPECT_TRUE(expected == actual || (std::isnan(expected) && std::isnan(actual)))
            << text << ": " << expected << " " << actual;
    }
}

} // namespace
