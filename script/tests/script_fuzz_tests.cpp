// Hostile input: random bytes and random token soup must end every
// evaluation with a result or a recorded error, in every mode, without a
// crash, a leak or a hang (the suite runs under the sanitizers).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/script_run.h"
#include "script/tests/support/script_test_support.h"

namespace {

// Runs the text with default options, as a check only and without side effects. The store is
// shared between the runs and between the rounds of a test, so variables set by one text may still
// be there for the next.
void RunEveryMode(CDataValueStorage& store, const std::string& text) {
    ScriptRunOptions check;
    check.checkOnly = true;
    ScriptRunOptions readOnly;
    readOnly.mode = ScriptMode::SideEffectFree;
    for (const ScriptRunOptions& options : {ScriptRunOptions{}, check, readOnly}) {
        // The view carries the length, so zero bytes inside the text do not end it.
        const ScriptRunResult run = RunScript(&store, std::string_view(text), options);
        // A failed parse always says why.
        if (run.parse != 0) {
            // A failing ASSERT leaves this helper only; the caller's loop goes on with its next
            // text.
            ASSERT_TRUE(run.error) << text;
            ASSERT_FALSE(run.errorText.empty()) << text;
        }
        // A position equal to the length is allowed: it lies just behind the last character, where
        // an unfinished text ends.
        ASSERT_LE(run.errorPosition, static_cast<int>(text.size())) << text;
    }
}

class FuzzTest : public ::testing::Test {
protected:
    FuzzTest() { store.SetPlantIo(PlantIo{}); } // no plant: reads give 0, writes go nowhere

    script_test::ScriptStore store;
    // The seed is fixed and the fixture is built anew for each test, so a failing text comes up
    // again on the next run with the same standard library.
    std::mt19937 random{4711};
};

TEST_F(FuzzTest, RandomBytesNeverCrashOrHang) {
    // Both ends are included, so the empty text is among the inputs.
    std::uniform_int_distribution<int> length(0, 300);
    // Drawn as int and cast afterwards, because the standard distribution is not defined for
    // character types.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 1500; ++round) {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : text) {
            c = static_cast<char>(byte(random));
        }
        RunEveryMode(store, text);
    }
}

TEST_F(FuzzTest, TokenSoupNeverCrashesOrHangs) {
    // Whole tokens get past the scanner far more often than random bytes and so exercise the
    // parser and the evaluation. Some pieces are broken on purpose: 'open and (* open can swallow
    // what follows them, and \xFF is not valid UTF-8. 2147483647 is the largest 32-bit integer, so
    // a following + 1 goes over the edge.
    static const std::vector<std::string> kPieces = {"x",          "arr",
                                                     "$ERROR",     "$X",
                                                     "[",          "]",
                                                     "(",          ")",
                                                     ",",          ";",
                                                     ":=",         "+",
                                                     "-",          "*",
                                                     "/",          "**",
                                                     "<",          ">",
                                                     "<=",         ">=",
                                                     "<>",         "=",
                                                     "&",          "MOD",
                                                     "NOT",        "AND",
                                                     "OR",         "XOR",
                                                     "IF",         "THEN",
                                                     "ELSIF",      "ELSE",
                                                     "END_IF",     "VAR",
                                                     "CLRVAR",     "DBFIELD",
                                                     "DDE",        "DDEEXEC",
                                                     "OPC",        "SNMP",
                                                     "CONCAT",     "QIMPULSE",
                                                     "MID",        "LEN",
                                                     "DBREAD",     "EVAL",
                                                     "%Q1",        "%I2",
                                                     "%QA3",       "%IA4",
                                                     "0",          "1",
                                                     "2147483647", "1.5",
                                                     ".5e3",       "16#ff",
                                                     "DT#NOW",     "DT#2024-1-2-3:4:5",
                                                     "'a$'b'",     "'$x41$101$N'",
                                                     "'open",      "(* c *)",
                                                     "(* open",    "#",
                                                     "MIB2",       "TRUE",
                                                     "\n",         "\xC3\xA4",
                                                     "\xFF",       "\xE2\x82\xAC"};
    std::uniform_int_distribution<int> count(0, 80);
    // The upper bound is included in the range, hence the - 1.
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int pieces = count(random);
        for (int i = 0; i < pieces; ++i) {
            text += kPieces[piece(random)];
            // The blank keeps neighbours apart: "<" followed by "=" stays two tokens instead of
            // becoming "<=".
            text += ' ';
        }
        RunEveryMode(store, text);
    }
}

TEST_F(FuzzTest, DeepAndLongInputsEndCleanly) {
    // The parentheses and minus signs ask for one nesting level per character, which would exhaust
    // the stack if the parser followed them without a limit. The IF puts such a nest inside a
    // branch that is taken. The semicolons are long but flat, and the last text opens a string,
    // fills it with the escape character and never closes it.
    for (const std::string& text :
         {std::string(100000, '('), std::string(100000, '-'), std::string(100000, ';'),
          "IF 1 THEN " + std::string(20000, '(') + "1", std::string(50000, '\''),
          std::string(50000, '$'), "'" + std::string(100000, '$')}) {
        RunEveryMode(store, text);
    }
}

} // namespace
