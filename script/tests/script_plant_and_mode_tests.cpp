// Plant inputs and outputs through a private Pivdex copy with the simulated
// plug-in, and the modes that must leave plant and variables untouched: the
// check-only parse and the side-effect-free evaluation.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "script/script_run.h"
#include "script/tests/support/plant_test_clients.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;
using script_test::SimulatedPlant;

// Begins with an assignment, so a mode that refuses writes names Zuweisung first, and ends with a
// read of an input and of x. A new kind of write statement belongs in here, or the tests that use
// it no longer cover every write.
constexpr const char* kEveryWrite =
    "x := 1; arr[1] := 2; VAR('v') := 3; DBFIELD('f') := 4; %Q1 := 1; %QX2 := 1; "
    "%QA1 := 5; DDE('s', 't', 'i') := 6; OPC('s', 'i') := 7; DDEEXEC('s', 't', 'c'); "
    "CLRVAR('keep'); %I1 + x";

class PlantTest : public ::testing::Test {
protected:
    // Channels count from 0 and script addresses from 1, so %I1 reads 10 and %I8 reads 17. keep is
    // the one variable at the start, which ExpectUntouched() relies on.
    PlantTest() : plant(store) {
        for (int channel = 0; channel < 8; ++channel) {
            plant.simulator.SetInput(channel, 10 + channel);
        }
        store.SetVariable("keep", "kept");
    }

    // The write counter is checked besides the outputs because a written 0 would leave them
    // looking unchanged. The variable count of 1 rules out additions, $ERROR among them.
    void ExpectUntouched() {
        for (int channel = 0; channel < 8; ++channel) {
            EXPECT_EQ(plant.simulator.Output(channel), 0) << channel;
        }
        EXPECT_EQ(plant.simulator.Record().outputWrites, 0);
        EXPECT_EQ(store.VariableCount(), 1u);
        EXPECT_EQ(store.Variable("keep"), "kept");
    }

    // Must stay declared before plant: members are constructed in this order, and plant's
    // constructor receives store.
    ScriptStore store;
    SimulatedPlant plant;
};

TEST_F(PlantTest, BitsReadAndSwitchThroughPivdex) {
    // %I2 is channel 1 with 11 and %IX8 is channel 7 with 17, so y becomes 28; the form with X
    // addresses the same channels. The result is %Q3 + %Q4 = 1 + 0.
    const ScriptRunResult run =
        RunScript(&store, std::string_view("%Q3 := 2; %QX4 := 0; y := %I2 + %IX8; %Q3 + %Q4"));
    ASSERT_TRUE(run.Succeeded()) << run.errorText;
    EXPECT_EQ(run.integer, 1);
    EXPECT_EQ(plant.simulator.Output(2), 1); // the value switched on, as 1
    EXPECT_EQ(plant.simulator.Output(3), 0);
    EXPECT_EQ(store.Variable("y"), "28");
    // Analog addresses touch no plant I/O.
    const int writes = plant.simulator.Record().outputWrites;
    EXPECT_TRUE(RunScript(&store, std::string_view("%QA1 := 5; %IA1")).Succeeded());
    // Compared with the count taken before, not with 0, as the bit outputs switched above may have
    // raised it already.
    EXPECT_EQ(plant.simulator.Record().outputWrites, writes);
}

TEST_F(PlantTest, UntakenBranchesReachNoOutput) {
    // %I1 is 10, so the first branch is taken. The ELSIF condition is true as well, which shows
    // that a later true condition does not run its branch.
    ASSERT_TRUE(RunScript(&store, std::string_view("IF %I1 = 10 THEN %Q1 := 1 ELSIF 1 THEN "
                                                   "%Q2 := 1 ELSE %Q3 := 1 END_IF"))
                    .Succeeded());
    EXPECT_EQ(plant.simulator.Output(0), 1);
    EXPECT_EQ(plant.simulator.Output(1), 0);
    EXPECT_EQ(plant.simulator.Output(2), 0);
}

TEST_F(PlantTest, ACheckOnlyParseOfEveryWriteTouchesNothing) {
    ScriptRunOptions check;
    check.checkOnly = true;
    const ScriptRunResult run = RunScript(&store, std::string_view(kEveryWrite), check);
    // The run has to succeed, unlike in the side-effect-free mode, which refuses the same script.
    EXPECT_TRUE(run.Succeeded()) << run.errorText;
    ExpectUntouched();
}

TEST_F(PlantTest, ASideEffectFreeEvaluationRefusesEveryWrite) {
    ScriptRunOptions readOnly;
    readOnly.mode = ScriptMode::SideEffectFree;
    const ScriptRunResult run = RunScript(&store, std::string_view(kEveryWrite), readOnly);
    EXPECT_FALSE(run.Succeeded());
    // The error names the first write of the script, x := 1, and nothing after it may have run.
    EXPECT_EQ(run.errorText, "Im nebenwirkungsfreien Modus nicht erlaubt: Zuweisung");
    ExpectUntouched();

    // Each writing statement on its own, in a branch not taken too.
    for (const auto& [text, what] : std::initializer_list<std::pair<const char*, const char*>>{
             {"x := 1", "Zuweisung"},
             {"arr[1] := 1", "Zuweisung"},
             {"VAR('v') := 1", "VAR"},
             {"DBFIELD('f') := 1", "DBFIELD"},
             {"%Q1 := 1", "Ausgang"},
             {"%QA1 := 1", "Ausgang"},
             {"DDE('s', 't', 'i') := 1", "DDE"},
             {"OPC('s', 'i') := 1", "OPC"},
             {"DDEEXEC('s', 't', 'c')", "DDEEXEC"},
             {"CLRVAR('keep')", "CLRVAR"},
             {"IF 0 THEN CLRVAR('keep') END_IF", "CLRVAR"}}) {
        // The last entry is refused although its branch is not taken: the refusal does not depend
        // on whether the statement would execute.
        const ScriptRunResult one = RunScript(&store, std::string_view(text), readOnly);
        EXPECT_EQ(one.errorText, std::string("Im nebenwirkungsfreien Modus nicht erlaubt: ") + what)
            << text;
    }
    ExpectUntouched();

    // Variables, system variables and pure functions stay readable.
    const ScriptRunResult read = RunScript(
        &store, std::string_view("IF $YEAR > 2000 THEN VAR('keep') ELSE 0 END_IF"), readOnly);
    EXPECT_TRUE(read.Succeeded()) << read.errorText;
    EXPECT_EQ(read.text, "kept");
}

TEST_F(PlantTest, AnEditorEvaluationAssignsAndReadsButNeverActs) {
    ScriptRunOptions editor;
    editor.mode = ScriptMode::Editor;
    for (const auto& [text, what] : std::initializer_list<std::pair<const char*, const char*>>{
             {"%Q1 := 1", "Ausgang"},
             {"%QA1 := 1", "Ausgang"},
             {"DDE('s', 't', 'i') := 1", "DDE"},
             {"OPC('s', 'i') := 1", "OPC"},
             {"DDEEXEC('s', 't', 'c')", "DDEEXEC"},
             {"IF 0 THEN DDEEXEC('s', 't', 'c') END_IF", "DDEEXEC"}}) {
        // These statements act outside the store, and the editor mode refuses them with the same
        // text as the side-effect-free mode. Unlike that mode it permits assignments and input
        // reads, as the run below shows.
        const ScriptRunResult run = RunScript(&store, std::string_view(text), editor);
        EXPECT_FALSE(run.Succeeded()) << text;
        EXPECT_EQ(run.errorText, std::string("Im nebenwirkungsfreien Modus nicht erlaubt: ") + what)
            << text;
    }
    // Has to come before the run below, which adds n and m and so changes the variable count.
    ExpectUntouched();
    // Its own variables and the plant's inputs work.
    const ScriptRunResult run =
        RunScript(&store, std::string_view("n := 1; VAR('m') := 2; n + VAR('m') + %I1"), editor);
    EXPECT_TRUE(run.Succeeded()) << run.errorText;
    // 1 + 2 + 10, the last from %I1.
    EXPECT_EQ(run.ResultInteger(), 13);
    EXPECT_EQ(store.Variable("n"), "1");
}

TEST_F(PlantTest, ASideEffectFreeEvaluationReadsNoPlantValue) {
    // The record of the calls that reach the installed clients. It stays empty as long as each
    // read is refused before a client is asked.
    const std::shared_ptr<script_test::PlantRecord> clients =
        script_test::InstallTestClients(store);
    ScriptRunOptions readOnly;
    readOnly.mode = ScriptMode::SideEffectFree;
    for (const auto& [text, what] : std::initializer_list<std::pair<const char*, const char*>>{
             {"%I1", "Eingang"},
             {"%IX2 + 1", "Eingang"},
             {"%IA1", "Eingang"},
             {"%Q1", "Ausgang"},
             {"y := 0; y + %QX1", "Zuweisung"},
             {"DDE('s', 't', 'i')", "DDE"},
             {"DDE('s', 't', 'i') + 1", "DDE"},
             {"1 + DDE('s', 't', 'i')", "DDE"},
             {"OPC('s', 'i')", "OPC"},
             {"(OPC('s', 'i'))", "OPC"},
             {"SNMP('127.0.0.1', '1.1.0')", "SNMP"},
             {"VAR('s|t!i')", "DDE"},
             {"VAR('s@node::item')", "OPC"},
             {"IF 0 THEN SNMP('127.0.0.1', '1.1.0') END_IF", "SNMP"}}) {
        // y := 0; y + %QX1 is refused at the assignment, ahead of the output. VAR is judged by the
        // text it is given: s|t!i counts as a DDE reference and s@node::item as an OPC one.
        const ScriptRunResult run = RunScript(&store, std::string_view(text), readOnly);
        EXPECT_FALSE(run.Succeeded()) << text;
        EXPECT_EQ(run.errorText, std::string("Im nebenwirkungsfreien Modus nicht erlaubt: ") + what)
            << text;
        // Tested inside the loop so that the message names the text after which the count was
        // wrong; the check after the loop could not tell them apart.
        if (store.VariableCount() != 1) {
            ADD_FAILURE() << "DEBUG " << text;
        }
    }
    EXPECT_TRUE(clients->Calls().empty());
    ExpectUntouched();
    // A variable that happens to carry a reference's form is a variable.
    store.SetVariable("a::b", "plain");
    const ScriptRunResult named = RunScript(&store, std::string_view("VAR('a::b')"), readOnly);
    EXPECT_TRUE(named.Succeeded()) << named.errorText;
    EXPECT_EQ(named.text, "plain");
    store.RemoveVariable("a::b");
    // The same reads in a configured text reach the clients.
    EXPECT_TRUE(
        RunScript(&store, std::string_view("DDE('s', 't', 'i'); OPC('s', 'i')")).Succeeded());
    // Shows that the record does fill when a read gets through; without this the empty record
    // above would prove nothing.
    EXPECT_FALSE(clients->Calls().empty());
}

} // namespace
