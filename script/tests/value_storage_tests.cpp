// The value store's entry points: evaluation, syntax check and EVAL with
// their error records and bounds, values by name in their order, the two
// modes, the system variables on a test clock, the plant-data references
// and their messages, and the two locks under several threads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/profile.h"
#include "base/scoped_lock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/test_locale.h"
#include "script/tests/support/plant_test_clients.h"
#include "script/tests/support/script_test_support.h"
#include "script/value_storage.h"

namespace {

using script_test::EvalBuiltins;
using script_test::FixedClock;
using script_test::InstallTestClients;
using script_test::PlantRecord;
using script_test::ScriptStore;

constexpr ScriptMode kFull = ScriptMode::Full;
constexpr ScriptMode kReadOnly = ScriptMode::SideEffectFree;

// The store and the fake plant are joined by a shared record: tests put values and errors into it
// and read back the calls that arrived. Its keys have the forms "server|topic!item" for DDE,
// "server@node::item" for OPC and "agent/community/oid" for SNMP.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() : plant(InstallTestClients(store)) { store.SetBuiltins(&builtins); }

    // The record is read as the variable "$ERROR", so "<unset>" means that there is no error.
    std::string Error() { return store.Variable("$ERROR"); }

    // Must be declared before the plant record, since the constructor installs the clients into
    // the store to get that record.
    ScriptStore store;
    std::shared_ptr<PlantRecord> plant;
    // The store is given the address only, so the object has to live as long as evaluations run.
    EvalBuiltins builtins;
};

// --- evaluation entry points ---

TEST_F(StoreTest, AnEmptyTextSucceedsAndLeavesTheValue) {
    // The start values differ from any default, so a result that was cleared or converted from
    // nothing would show.
    std::int32_t number = 42;
    std::string text = "kept";
    store.SetError("old");
    EXPECT_TRUE(store.EvaluateInt("", number, kFull));
    EXPECT_TRUE(store.EvaluateText("", text, kReadOnly));
    EXPECT_EQ(number, 42);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(store.CheckSyntax("", true), 0);
    EXPECT_EQ(Error(), "old"); // nothing was evaluated
}

// Statements take effect as they are read. In "x := 5; y := (" the first is done before the error
// is met, and position 14 is the open parenthesis, counted from 1. A caller that gets false must
// therefore still expect changed variables.
TEST_F(StoreTest, AnAssignmentBeforeASyntaxErrorStaysAndTheResultIsNotDelivered) {
    std::int32_t number = 42;
    std::string error;
    EXPECT_FALSE(store.EvaluateInt("x := 5; y := (", number, kFull, &error));
    EXPECT_EQ(number, 42);
    EXPECT_EQ(store.Variable("x"), "5");
    EXPECT_EQ(store.Variable("y"), "<unset>");
    EXPECT_EQ(error, "Syntaxfehler @14");
    // One failure is reported in three places: the output argument, "$ERROR" and the last error
    // text.
    EXPECT_EQ(Error(), error);
    EXPECT_EQ(store.GetLastErrorText(), error);

    // The next evaluation clears the record first.
    std::string text;
    EXPECT_TRUE(store.EvaluateText("x * 2", text, kFull));
    EXPECT_EQ(text, "10");
    EXPECT_EQ(Error(), "<unset>");
    EXPECT_EQ(store.GetLastErrorText(), "");
}

// The LEN of these built-ins throws. The store turns the exception into a failed evaluation whose
// record begins with "Internal: ". Unlike with a syntax error, the caller's error text is not
// filled, so the details are in the record only.
TEST_F(StoreTest, AnExceptionInsideIsInternalAndTheStoreStaysUsable) {
    std::int32_t number = 42;
    std::string error = "untouched";
    EXPECT_FALSE(store.EvaluateInt("x := 1; LEN('a')", number, kFull, &error));
    EXPECT_EQ(Error(), "Internal: LEN broke");
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(number, 42);
    EXPECT_EQ(store.CheckSyntax("LEN('a')", false), 0); // a check calls no built-in
    // A lock left held after the exception would block the evaluations of every other thread.
    EXPECT_FALSE(store.GetEvaluationLock().IsHeldByCurrentThread());
    EXPECT_TRUE(store.EvaluateInt("x + 1", number, kFull));
    // x was set to 1 before the exception and keeps that value, so x + 1 gives 2.
    EXPECT_EQ(number, 2);
}

// The result is 0 for a correct text, otherwise the position counted from 1. In "1 + + ;" the
// second plus passes as a sign, so the error is only found at the semicolon, position 7. The open
// string is reported at its end, position 10. The message carries no position here, unlike the one
// from an evaluation.
TEST_F(StoreTest, CheckSyntaxGivesPositionsAndExecutesNothing) {
    const struct {
        const char* text;
        std::int32_t position;
        const char* error;
    } cases[] = {
        {"x := 1", 0, "<unset>"},
        {"x := (", 6, "Syntaxfehler"},
        {"1 + + ;", 7, "Syntaxfehler"},
        {"a := 'open", 10, "Der Ausdruck endet innerhalb eines Strings"},
        {")", 1, "Syntaxfehler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Without this, the record of the row before could pass for the result of this one.
        store.ClearError();
        EXPECT_EQ(store.CheckSyntax(c.text, false), c.position);
        EXPECT_EQ(Error(), c.error);
    }
    // Writes of every kind parse and touch nothing.
    store.ClearError();
    plant->values["s|t!i"] = "old";
    EXPECT_EQ(store.CheckSyntax("DDE('s','t','i') := 1; DDEEXEC('s','t','c'); OPC('s','i') := 2; "
                                "x := EVAL('y := 1'); CLRVAR('keep'); SNMP('a','1.3')",
                                true),
              0);
    // Neither the plant nor the variables were touched, although the text holds writes, commands,
    // a removal and a nested EVAL.
    EXPECT_TRUE(plant->Calls().empty());
    EXPECT_EQ(store.Variable("x"), "<unset>");
    EXPECT_EQ(store.Variable("$ERROR"), "<unset>");
}

// The evaluation returns true and delivers an empty text, which replaces "before". Only the error
// record tells a failed read from a value that is really empty, so a caller who cares must look
// there too.
TEST_F(StoreTest, AFailedPlantReadDoesNotFailTheEvaluation) {
    std::string text = "before";
    EXPECT_TRUE(store.EvaluateText("DDE('s','t','i')", text, kFull));
    EXPECT_EQ(text, "");
    EXPECT_EQ(Error(), "Der Wert DDE('s','t','i') konnte nicht gelesen werden (00004009)");
    EXPECT_EQ(store.GetLastErrorText(), Error());
}

// --- EVAL ---

TEST_F(StoreTest, EvalRunsOnACopyAndNothingReachesTheCaller) {
    store.SetVariable("x", "1");
    std::string text;
    EXPECT_TRUE(store.EvaluateText("EVAL('x := 5; x')", text, kFull));
    EXPECT_EQ(text, "5");
    // The inner script saw x and set it to 5, but in its copy; the caller's x is still 1.
    EXPECT_EQ(store.Variable("x"), "1");
    // An error inside stays inside; the result is the value so far.
    EXPECT_TRUE(store.EvaluateText("EVAL('x + 1; (')", text, kFull));
    // The copy has x = 1, so "x + 1" gives 2 before the open parenthesis ends the script.
    EXPECT_EQ(text, "2");
    EXPECT_EQ(Error(), "<unset>");
    // A literal longer than 100 characters is an ordinary token there.
    const std::string literal(300, 'a');
    // "$'" stands for a quote inside a string, so the inner script is the 300 letters in quotes of
    // their own.
    EXPECT_TRUE(store.EvaluateText("EVAL('$'" + literal + "$'')", text, kFull));
    EXPECT_EQ(text, literal);
    // A read-only evaluation's EVAL is read-only too (its refusal stays inside it).
    EXPECT_TRUE(store.EvaluateText("EVAL('y := 1'); 0", text, kReadOnly));
    EXPECT_EQ(store.Variable("y"), "<unset>");
    // With nothing to evaluate against, the result is empty even for a script as simple as "1".
    EXPECT_EQ(CDataValueStorage::EvaluateIsolated(nullptr, "1", kFull, nullptr), "");
}

TEST_F(StoreTest, BoundsFailTheEvaluationWithAScriptError) {
    std::int32_t number = 0;
    std::string error;
    // A self-feeding EVAL ends at the depth bound, not in a stack overflow.
    store.SetVariable("x", "EVAL(x)");
    EXPECT_FALSE(store.EvaluateInt("EVAL(x)", number, kFull, &error));
    EXPECT_EQ(error, "EVAL ist zu tief verschachtelt");

    ScriptLimits limits;
    // The sum has 11 ones and 10 plus signs, 21 tokens. One EVAL stays within 30 steps; two need
    // 42 for the sums alone.
    limits.steps = 30;
    limits.textBytes = 1000;
    // These limits hold for the rest of the test, for the text checks below as well.
    store.SetLimits(limits);
    // One budget for the evaluation and its EVALs: one EVAL of 21 tokens fits, two do not.
    const std::string sum = "1+1+1+1+1+1+1+1+1+1+1";
    EXPECT_TRUE(store.EvaluateInt("EVAL('" + sum + "')", number, kFull));
    EXPECT_EQ(number, 11);
    EXPECT_FALSE(
        store.EvaluateInt("EVAL('" + sum + "') + EVAL('" + sum + "')", number, kFull, &error));
    EXPECT_EQ(error, "Die Auswertung überschreitet ihr Schrittbudget");

    // The script "big; 1" is short, but reading the variable brings in 2000 bytes where 1000 are
    // allowed. Values count, not just the script's own text.
    store.SetVariable("big", std::string(2000, 'b'));
    EXPECT_FALSE(store.EvaluateInt("big; 1", number, kFull, &error));
    // Only the beginning is compared, because the message may go on after it.
    EXPECT_EQ(error.rfind("Die Texte der Auswertung sind zu lang", 0), 0u) << error;
    // 1001 spaces and a digit exceed the bound of 1000 before anything is evaluated, and this has
    // a message of its own.
    EXPECT_FALSE(store.EvaluateInt(std::string(1001, ' ') + "1", number, kFull, &error));
    EXPECT_EQ(error, "Das Skript ist zu lang");
}

// --- values by name ---

TEST_F(StoreTest, GetValueAsksInOrderAndStopsAtTheFirstThatKnows) {
    ScopedEnvironmentVariable environment("MOLTRANE_STORE_TEST", "from the environment");
    ScopedEnvironmentVariable shadowed("shadowed", "from the environment");
    // The order is system variables, then variables, then plant references, then the environment.
    // A variable named "$TIME" can be set but is not reached by this lookup, while "$time" is an
    // ordinary name because case counts.
    store.SetVariable("$TIME", "a variable"); // system variables come first
    store.SetVariable("$time", "lower case");
    store.SetVariable("shadowed", "the variable");
    plant->values["s|t!i"] = "dde value";
    plant->values["srv@node::it"] = "opc value";
    const struct {
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"$TIME", true, "07:08"},
        {"$time", true, "lower case"},
        {"shadowed", true, "the variable"},
        {"s|t!i", true, "dde value"},
        {"DDE('s','t','i')", true, "dde value"},
        {"srv@node::it", true, "opc value"},
        {"MOLTRANE_STORE_TEST", true, "from the environment"},
        {"nowhere", false, "unchanged"},
    };
    // "$TIME" follows the locale, so the expected "07:08" holds only with a fixed one.
    ScopedTestEnvironment locale("de_DE.UTF-8");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value = "unchanged";
        EXPECT_EQ(store.GetValue(c.name, value, kFull), c.found);
        // For the unknown name this checks that the caller's value is left alone.
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(Error(), "<unset>"); // an unknown name is no error

    // "$ERROR" is the error record, not a system variable.
    store.SetError("the record");
    std::string value;
    ASSERT_TRUE(store.GetValue("$ERROR", value));
    EXPECT_EQ(value, "the record");
    // A reference that fails ends the search.
    EXPECT_FALSE(store.GetValue("s|t!missing", value, kFull));
    EXPECT_EQ(Error(), "Der Wert DDE('s','t','missing') konnte nicht gelesen werden (00004009)");
}

// What a name looks like decides where the value goes. "s|t!gone" is a reference even though the
// plant does not know it, so the write fails with a message and does not fall back to a variable
// of that name.
TEST_F(StoreTest, SetValueWritesReferencesThroughAndSetsAnythingElse) {
    plant->values["s|t!i"] = "old";
    // An OPC reference without a node has an empty part between "@" and "::" in the record's key.
    plant->values["srv@::it"] = "old";
    store.SetValue("s|t!i", "1");
    store.SetValue("OPC('srv','it')", "2");
    store.SetValue("plain", "3");
    store.SetValue("s|t!gone", "4");
    EXPECT_EQ(plant->values["s|t!i"], "1");
    EXPECT_EQ(plant->values["srv@::it"], "2");
    EXPECT_EQ(store.Variable("plain"), "3");
    EXPECT_EQ(Error(), "Der Wert DDE('s','t','gone') konnte nicht gesetzt werden (00004009)");
    // The error record is stored among the variables and is counted with them. The three
    // references added none.
    EXPECT_EQ(store.VariableCount(), 2u); // "plain" and "$ERROR"
}

// An element is a name that starts with the array's name and an opening bracket, whatever follows.
// "A" itself stays, and so do "AB[1]" and "a[1]", since the whole name and its case must match.
TEST_F(StoreTest, RemoveArrayRemovesOnlyTheElements) {
    for (const char* name : {"A", "A[1]", "A[x]", "A[]", "AB[1]", "a[1]", "B[1]"}) {
        store.SetVariable(name, "v");
    }
    store.RemoveArray("A");
    for (const auto& [name, kept] : std::vector<std::pair<const char*, bool>>{{"A", true},
                                                                              {"A[1]", false},
                                                                              {"A[x]", false},
                                                                              {"A[]", false},
                                                                              {"AB[1]", true},
                                                                              {"a[1]", true},
                                                                              {"B[1]", true}}) {
        EXPECT_EQ(store.Variable(name) != "<unset>", kept) << name;
    }
}

// --- the side-effect-free mode ---

TEST_F(StoreTest, TheReadOnlyModeRefusesActsAndPlantReadsAndKeepsSecrets) {
    // This mode refuses plant access and every change with an error, but it answers a read of a
    // secret with a masked or empty value. The evaluation then succeeds, so a caller cannot tell
    // from the result alone that something was held back.
    ScopedEnvironmentVariable environment("MOLTRANE_STORE_SECRET", "env secret");
    store.SetVariable("DB1", "Driver=SQLite3;Database=/var/x.db;Pwd=hunter2");
    store.SetVariable("$DB2", "Provider=SQLOLEDB;Password=s3cret;User ID=sa");
    store.SetVariable("level", "7");
    plant->values["s|t!i"] = "dde";
    plant->values["srv@::it"] = "opc";
    // The entry without an object makes the agent itself answer; without it the read would fail
    // before asking for the object.
    plant->values["agent/public"] = "";
    plant->values["agent/public/1.3.6"] = "snmp";

    // Each kind of act must be refused by itself: assignment, DDE and OPC writes, a DDE command,
    // removing a variable, and setting one through VAR.
    for (const char* text : {"x := 1", "DDE('s','t','i') := 1", "OPC('srv','it') := 1",
                             "DDEEXEC('s','t','c')", "CLRVAR('level')", "VAR('x') := 1"}) {
        SCOPED_TRACE(text);
        std::string value = "unchanged";
        EXPECT_FALSE(store.EvaluateText(text, value, kReadOnly));
        EXPECT_EQ(value, "unchanged");
        // Only the common beginning is compared; what was refused follows it.
        EXPECT_EQ(Error().rfind("Im nebenwirkungsfreien Modus nicht erlaubt: ", 0), 0u) << Error();
    }
    // Refusal comes before the client is asked, not after a failed call.
    EXPECT_EQ(plant->Calls().size(), 0u);
    EXPECT_EQ(store.Variable("x"), "<unset>");
    EXPECT_EQ(store.Variable("level"), "7");

    // A null pointer in the read-only column means that the read is refused; an empty text means
    // that it succeeds and yields nothing.
    const struct {
        const char* text;
        const char* readOnly;
        const char* full;
    } reads[] = {
        {"level * 2", "14", "14"},
        {"$HOUR", "07", "07"},
        {"DDE('s','t','i')", nullptr, "dde"},
        {"OPC('srv','it')", nullptr, "opc"},
        {"SNMP('agent','1.3.6')", nullptr, "snmp"},
        {"MOLTRANE_STORE_SECRET", "", "env secret"},
        {"DB1", "Driver=SQLite3;Database=/var/x.db;Pwd=****",
         "Driver=SQLite3;Database=/var/x.db;Pwd=hunter2"},
        {"$DB2", "Provider=SQLOLEDB;Password=****;User ID=sa",
         "Provider=SQLOLEDB;Password=s3cret;User ID=sa"},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        std::string value;
        if (r.readOnly == nullptr) { // a plant read
            // The count is taken for each row, because the full-mode reads of earlier rows do
            // reach the plant.
            const std::size_t calls = plant->Calls().size();
            EXPECT_FALSE(store.EvaluateText(r.text, value, kReadOnly));
            EXPECT_EQ(Error().rfind("Im nebenwirkungsfreien Modus nicht erlaubt: ", 0), 0u);
            EXPECT_EQ(plant->Calls().size(), calls);
        } else {
            EXPECT_TRUE(store.EvaluateText(r.text, value, kReadOnly)) << Error();
            EXPECT_EQ(value, r.readOnly);
        }
        // The same text works in full mode, so the refusal above came from the mode and not from
        // the text.
        EXPECT_TRUE(store.EvaluateText(r.text, value, kFull)) << Error();
        EXPECT_EQ(value, r.full);
    }
    std::string value = "unchanged";
    // Asked by name, the environment counts as unknown here and the value stays as it was; inside
    // a script the same name gave an empty text and success.
    EXPECT_FALSE(store.GetValue("MOLTRANE_STORE_SECRET", value, kReadOnly));
    EXPECT_EQ(value, "unchanged");
}

// A name is refused when it is empty, starts with "$", reads as a plant reference, or is "DB" with
// nothing but digits after it. "DB", "DBX", "DB1a" and "db1" miss that last pattern and are
// allowed.
TEST(PlainVariableNames, MessageValuesCannotTakeSpecialNames) {
    for (const auto& [name, plain] :
         std::vector<std::pair<const char*, bool>>{{"level", true},
                                                   {"DB", true},
                                                   {"DBX", true},
                                                   {"DB1a", true},
                                                   {"db1", true},
                                                   {"a[1]", true},
                                                   {"", false},
                                                   {"$MESSAGE", false},
                                                   {"$TIME", false},
                                                   {"DB1", false},
                                                   {"$DB12", false},
                                                   {"s|t!i", false},
                                                   {"DDE('s','t','i')", false},
                                                   {"srv::item", false},
                                                   {"OPC('s','i')", false}}) {
        EXPECT_EQ(IsPlainVariableName(name), plain) << name;
    }
}

// --- references ---

TEST(References, DdeInEveryForm) {
    // In the short form "|" ends the server and the next "!" ends the topic; the rest is the item,
    // so "S|T!I!J" has the item "I!J". Quotes are removed only as a matching pair, so the mixed
    // ones in the ninth row stay. The function form is strict: capitals, no spaces, three parts
    // and a server that is not empty, whereas the short form accepts even "|!".
    const struct {
        const char* text;
        bool parses;
        const char* server;
        const char* topic;
        const char* item;
    } cases[] = {
        {"S|T!I", true, "S", "T", "I"},
        {"'S|T!I'", true, "S", "T", "I"},
        {"\"S|T!I\"", true, "S", "T", "I"},
        {"S|'T'!'I'", true, "S", "T", "I"},
        {"DDE('S','T','I')", true, "S", "T", "I"},
        {"Excel|[Book1]Sheet1!R1C1", true, "Excel", "[Book1]Sheet1", "R1C1"},
        {"S|T!", true, "S", "T", ""},
        {"|!", true, "", "", ""},
        {"'S|T!I\"", true, "'S", "T", "I\""},
        {"S|T!I!J", true, "S", "T", "I!J"},
        {"DDE('S', 'T','I')", false, "", "", ""},
        {"DDE( 'S','T','I')", false, "", "", ""},
        {"dde('S','T','I')", false, "", "", ""},
        {"DDE('S','T')", false, "", "", ""},
        {"DDE('','T','I')", false, "", "", ""},
        {"S!T|I", false, "", "", ""},
        {"S|T", false, "", "", ""},
        {"plain", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string server = "", topic = "", item = "";
        ASSERT_EQ(CDataValueStorage::ParseDdeReference(c.text, server, topic, item), c.parses);
        // The parts are compared for refused texts too, so a failed parse must not leave half a
        // reference behind.
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(topic, c.topic);
        EXPECT_EQ(item, c.item);
    }
}

TEST(References, OpcInEveryForm) {
    // The first "@" ends the server and the first "::" ends the node, so "S@N@M::I::J" gives "S",
    // "N@M" and "I::J". The function form has no place for a node and refuses a third part. Spaces
    // next to the separators are refused as well.
    const struct {
        const char* text;
        bool parses;
        const char* server;
        const char* node;
        const char* item;
    } cases[] = {
        {"OPC('S','I')", true, "S", "", "I"},
        {"S::I", true, "S", "", "I"},
        {"S@N::I", true, "S", "N", "I"},
        {"\"S@N::I\"", true, "S", "N", "I"},
        {"S@N@M::I::J", true, "S", "N@M", "I::J"},
        {"::I", true, "", "", "I"},
        {"S@N:: I", false, "", "", ""},
        {"S @N::I", false, "", "", ""},
        {"OPC('S', 'I')", false, "", "", ""},
        {"OPC('S','N','I')", false, "", "", ""},
        {"S:I", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The node starts empty and must be empty again for the forms that name none.
        std::string server, node, item;
        ASSERT_EQ(CDataValueStorage::ParseOpcReference(c.text, server, node, item), c.parses);
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(node, c.node);
        EXPECT_EQ(item, c.item);
    }
}

TEST_F(StoreTest, PlantAccessesFailWithTheirMessages) {
    // The messages show the client's code as eight hexadecimal digits, hence "0000BEEF".
    plant->ddeError = 0xBEEF;
    std::string value = "unchanged";
    // One call for each part that may not be missing: item, server and topic.
    EXPECT_FALSE(store.DdeRead("s", "t", "", value));
    EXPECT_FALSE(store.DdePoke("", "t", "i", "v"));
    EXPECT_FALSE(store.DdeExecute("s", "", "c"));
    EXPECT_EQ(Error(), "<unset>"); // empty parts fail without a message
    EXPECT_TRUE(plant->Calls().empty());

    // The accesses are kept as functions and run in the loop below. An empty value for the poke is
    // proper data, so that call reaches the client and fails with its code, unlike one with an
    // empty server. The OPC messages leave out the node although it was given.
    const std::pair<std::function<bool()>, const char*> cases[] = {
        {[&] { return store.DdeRead("s", "t", "i", value); },
         "Der Wert DDE('s','t','i') konnte nicht gelesen werden (0000BEEF)"},
        {[&] { return store.DdePoke("s", "t", "i", ""); },
         "Der Wert DDE('s','t','i') konnte nicht gesetzt werden (0000BEEF)"},
        {[&] { return store.DdeExecute("s", "t", "[Run]"); },
         "Das DDE-Kommando \"s|t([Run])\" konnte nicht ausgeführt werden (0000BEEF)"},
        {[&] { return store.OpcRead("srv", "n", "it", value); },
         "Der Wert OPC('srv','it') konnte nicht gelesen werden"},
        {[&] { return store.OpcWrite("srv", "n", "it", "1"); },
         "Der Wert OPC('srv','it') konnte nicht gesetzt werden"},
        {[&] { return store.SnmpRead("agent", "1.3", value); },
         "Der SNMP-Server \"agent\" konnte nicht gefunden werden"},
    };
    for (const auto& [access, message] : cases) {
        // A message from the access before must not satisfy the comparison.
        store.ClearError();
        EXPECT_FALSE(access());
        EXPECT_EQ(Error(), message);
    }
    // When the OPC client supplies a text of its own, it follows the store's message after a
    // comma.
    plant->opcError = "Server nicht registriert";
    EXPECT_FALSE(store.OpcRead("srv", "", "it", value));
    EXPECT_EQ(Error(), "Der Wert OPC('srv','it') konnte nicht gelesen werden, Server nicht "
                       "registriert");
    // The agent now answers but lacks the object, so the message changes from the missing server
    // to the missing value.
    plant->values["agent/public"] = "";
    EXPECT_FALSE(store.SnmpRead("agent", "1.3", value));
    EXPECT_EQ(Error(), "Der SNMP-Wert \"1.3\" konnte nicht gelesen werden");
    // None of the failed reads above wrote to the caller's value.
    EXPECT_EQ(value, "unchanged");
}

// A store without clients fails like one whose plant does not answer, and does not crash. The DDE
// code 0000400A differs from the 00004009 of an unknown item, so the message tells the two cases
// apart.
TEST(PlantClients, WithoutClientsEveryReferenceSaysSoAndYieldsNothing) {
    ScriptStore store;
    std::string value = "unchanged";
    EXPECT_FALSE(store.GetValue("s|t!i", value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_EQ(store.GetLastErrorText(),
              "Der Wert DDE('s','t','i') konnte nicht gelesen werden (0000400A)");
    EXPECT_FALSE(store.OpcRead("srv", "", "it", value));
    EXPECT_EQ(store.GetLastErrorText(),
              "Der Wert OPC('srv','it') konnte nicht gelesen werden, Could not connect to "
              "server 'srv'");
    EXPECT_FALSE(store.SnmpRead("agent", "1.3", value));
    EXPECT_EQ(store.GetLastErrorText(), "Der SNMP-Server \"agent\" konnte nicht gefunden werden");
    EXPECT_EQ(value, "unchanged");
}

TEST_F(StoreTest, TheSnmpCommunityComesFromTheSettings) {
    // Without settings the community is "public".
    EXPECT_EQ(store.SnmpCommunity("agent"), "public");
    const std::string file = ::testing::TempDir() + "store_snmp.ini";
    {
        // The writer goes out of scope before the file is opened for reading, so its entries are
        // in place by then.
        CProfile writer(file);
        ASSERT_TRUE(writer.WriteString(kSnmpSection, "Community", "plant"));
        ASSERT_TRUE(writer.WriteString(kSnmpSection, "Community_10.0.0.7", "secret7"));
    }
    CProfile settings(file);
    store.SetSettings(&settings);
    // An entry with the agent's address comes before the general "Community", which in turn
    // replaces the built-in "public".
    EXPECT_EQ(store.SnmpCommunity("10.0.0.7"), "secret7");
    EXPECT_EQ(store.SnmpCommunity("other"), "plant");
    // The record knows this agent only under "secret7", so the read below succeeds only if the
    // store passes on the community it looked up.
    plant->values["10.0.0.7/secret7"] = "";
    plant->values["10.0.0.7/secret7/1.3"] = "up";
    std::string value;
    EXPECT_TRUE(store.SnmpRead("10.0.0.7", "1.3", value));
    EXPECT_EQ(value, "up");
    // The settings object is local and ends before the fixture's store, so the store must let go
    // of the pointer first.
    store.SetSettings(nullptr);
    std::remove(file.c_str());
}

// --- system variables ---

TEST(SystemVariables, FromTheClockInTheLocalesFormats) {
    // Only the time and the date follow the locale; the other values are the same digits in both.
    const struct {
        const char* locale;
        const char* time;
        const char* date;
    } locales[] = {
        {"de_DE.UTF-8", "07:08", "06.05.2024"},
        {"en_US.UTF-8", "07:08 AM", "05/06/2024"},
    };
    for (const auto& l : locales) {
        SCOPED_TRACE(l.locale);
        // The locale is set before the store is made and lasts until after it is gone.
        ScopedTestEnvironment environment(l.locale);
        ScriptStore store; // Monday 2024-05-06 07:08:09
        // "$WEEKDAY" counts from Monday as 0 and has one digit; day, month, hour, minute, second
        // and week are padded to two.
        const std::pair<const char*, std::string> expected[] = {
            {"$TIME", l.time}, {"$HOUR", "07"},   {"$MINUTE", "08"}, {"$SECOND", "09"},
            {"$DATE", l.date}, {"$DAY", "06"},    {"$WEEKDAY", "0"}, {"$WEEK", "19"},
            {"$MONTH", "05"},  {"$YEAR", "2024"},
        };
        for (const auto& [name, value] : expected) {
            std::string read;
            EXPECT_TRUE(store.GetSystemVariable(name, read)) << name;
            EXPECT_EQ(read, value) << name;
        }
        std::string read = "unchanged";
        // The names are compared with their case, and a name that is not known leaves the output
        // alone.
        EXPECT_FALSE(store.GetSystemVariable("$Time", read));
        EXPECT_FALSE(store.GetSystemVariable("$ERROR", read));
        EXPECT_EQ(read, "unchanged");
    }
}

// Weeks follow ISO 8601: they start on Monday and belong to the year that holds their Thursday. So
// 2021-01-03, a Sunday, is still in week 53, and 2024-12-30, a Monday, is already in week 01. The
// year from "$YEAR" may therefore not fit the week on days like these.
TEST(SystemVariables, WeeksAcrossYearEndsAndTheWeekday) {
    const struct {
        int year, month, day;
        const char* week;
        const char* weekday;
    } cases[] = {
        {2020, 12, 31, "53", "3"}, {2021, 1, 3, "53", "6"},   {2021, 1, 4, "01", "0"},
        {2024, 12, 29, "52", "6"}, {2024, 12, 30, "01", "0"}, {2026, 1, 1, "01", "3"},
        {2027, 1, 1, "53", "4"},   {2024, 5, 5, "18", "6"},   {2024, 3, 2, "09", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        ScriptStore store;
        // The clock is replaced for each row, since the store's own shows one fixed day.
        const FixedClock clock(c.year, c.month, c.day, 12, 0, 0);
        store.SetClock(&clock);
        std::string week;
        std::string weekday;
        ASSERT_TRUE(store.GetSystemVariable("$WEEK", week));
        ASSERT_TRUE(store.GetSystemVariable("$WEEKDAY", weekday));
        EXPECT_EQ(week, c.week);
        EXPECT_EQ(weekday, c.weekday);
    }
}

// --- threads ---

TEST_F(StoreTest, EvaluationsRunOneAfterTheOtherWhileVariablesChange) {
    // A read of the blocking key stays inside the client until Release, which keeps the first
    // evaluation, and with it the evaluation lock, open for as long as the test needs.
    plant->values["s|t!slow"] = "read";
    plant->blockingKey = "s|t!slow";
    std::atomic<bool> secondDone{false};
    std::string first;
    std::string second;
    std::thread a([&] { EXPECT_TRUE(store.EvaluateText("DDE('s','t','slow')", first, kFull)); });
    // The second evaluation may start only when the first is known to be inside its read;
    // otherwise it could get the lock first and finish.
    plant->WaitForBlockedReader();
    std::thread b([&] {
        EXPECT_TRUE(store.EvaluateText("'b'", second, kFull));
        secondDone = true;
    });
    // A writer gets through while the first evaluation holds the store.
    std::thread c([&] {
        for (int i = 0; i < 100; ++i) {
            store.SetVariableInt("counter", i);
        }
    });
    // This join returns only if setting variables does not need the evaluation lock. If it did,
    // the test would hang here, since the first evaluation is not released until later.
    c.join();
    EXPECT_EQ(store.Variable("counter"), "99");
    // Gives the second evaluation time to finish if nothing holds it back. A slow machine can hide
    // such a fault but cannot make a correct store fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(secondDone); // still waiting for the evaluation lock
    // Has to come before the joins, because the first thread cannot end while its read is blocked.
    plant->Release();
    a.join();
    b.join();
    // The results are read only after both threads have ended, so they need no lock.
    EXPECT_EQ(first, "read");
    EXPECT_EQ(second, "b");
}

TEST_F(StoreTest, ACallerHoldingTheEvaluationLockNeverBlocksVariableWriters) {
    std::atomic<bool> stop{false};
    // The writer sets, removes and reads variables without pause while the main thread holds the
    // evaluation lock. If the two threads took the locks in opposite orders, they would sooner or
    // later wait for each other and the test would hang.
    std::thread writer([&] {
        int i = 0;
        while (!stop) {
            store.SetVariableInt("w", ++i);
            store.RemoveVariable("gone");
            std::string value;
            (void)store.GetValue("w", value);
        }
    });
    for (int round = 0; round < 200; ++round) {
        // Held for one round only, so the lock is also taken and released 200 times beside the
        // writer.
        ScopedLock evaluation(store.GetEvaluationLock());
        store.SetVariableInt("n", round);
        std::int32_t number = 0;
        // The evaluation takes the lock that this thread already holds, which works only because
        // it is recursive. The writer never touches "n", so the result is exactly round + 1.
        ASSERT_TRUE(store.EvaluateInt("n + 1", number, kFull));
        ASSERT_EQ(number, round + 1);
        // Back to the caller's own hold: the evaluation released as often as it locked.
        ASSERT_EQ(store.GetEvaluationLock().RecursionDepth(), 1);
    }
    // Must be set before the join, as the writer loops until it sees it.
    stop = true;
    writer.join();
}

} // namespace
