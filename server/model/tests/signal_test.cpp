// Signals against a private Pivdex copy with the simulated plug-in, with
// the value store's evaluations and the 50 ms slices on the test's clock.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/date_format.h"
#include "platform/tests/support/manual_clock.h"
#include "script/plant/plant_clients.h"
#include "script/tests/support/script_test_support.h"
#include "server/model/signal.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

// A plant read that takes `costMs` of the test's clock.
class SlowDdeClient final : public DdeClient {
public:
    SlowDdeClient(ManualClock& clock, std::int64_t costMs) : m_clock(clock), m_costMs(costMs) {}
    bool RequestText(const std::string&, const std::string&, const std::string&, std::string& value,
                     std::uint32_t&) override {
        // The time passes inside the read, so the list sees it on the clock as soon as the
        // evaluation returns.
        m_clock.Advance(m_costMs);
        value = "1";
        return true;
    }
    bool PokeText(const std::string&, const std::string&, const std::string&, const std::string&,
                  std::uint32_t&) override {
        // Writes and commands are refused, because the slice test only needs reads.
        return false;
    }
    bool ExecuteCommand(const std::string&, const std::string&, const std::string&,
                        std::uint32_t&) override {
        return false;
    }
    std::unique_ptr<DdeClient> Fresh() const override {
        // The new client refers to the same clock, so its reads count towards the same test time.
        return std::make_unique<SlowDdeClient>(m_clock, m_costMs);
    }

private:
    // Held by reference: the clock has to outlive the client and its copies. The fixture declares
    // it first for that reason.
    ManualClock& m_clock;
    std::int64_t m_costMs;
};

class SignalTest : public ::testing::Test {
protected:
    // The plant is attached to the engine's value store, so the engine must be declared before it;
    // members are constructed in the order of their declaration.
    SignalTest() : plant(engine.GetValueStorage()) {}

    // A signal as the configuration load leaves it.
    CSignal* Add(std::int32_t kind, const std::string& name) {
        // The list receives the new signal, and the returned pointer serves to adjust it
        // afterwards. It must not be used after DeleteAll.
        auto* signal = new CSignal;
        signal->m_nKind = kind;
        signal->m_sName = name;
        signal->m_nInput = 0;
        signal->m_nUsage = 0;
        signal->m_nPriority = 0;
        signal->m_sReceiver = "Alice";
        signal->m_sMessageText = name + " fired";
        // Reset comes after the fields are set. A test that later changes the input or the
        // inversion resets again.
        signal->ResetState();
        list.Append(signal);
        return signal;
    }
    // Clears all eight inputs first, so that exactly the given ones are on and nothing remains
    // from an earlier call.
    void SetInputs(const std::vector<int>& on) {
        for (int i = 0; i < 8; ++i) {
            plant.simulator.SetInput(i, 0);
        }
        for (const int i : on) {
            plant.simulator.SetInput(i, 1);
        }
    }
    std::string Parameter() {
        std::string value;
        (void)engine.GetValueStorage().GetValue("$PARAMETER", value);
        return value;
    }

    ManualClock clock;
    RecordingEngine engine;
    script_test::SimulatedPlant plant;
    CSignalList list;
};

TEST_F(SignalTest, DigitalInputsFireOnceAfterTwoEqualReadings) {
    struct Case {
        const char* what;
        bool inverted;
        std::vector<int> levels; // input 3, one per evaluation
        std::size_t messages;
    };
    // A level counts once two evaluations in a row agree, and a message follows only when that
    // changes the state to the active level. In 0, 0, 1, 0, 0 the single 1 is never confirmed. In
    // the last case the first 0 is enough to count as off, so both pairs of 1 fire. A steady 1
    // after a reset is no change, but a steady 0 fires an inverted signal once.
    const Case cases[] = {
        {"on already at load", false, {1, 1, 1}, 0},
        {"a new level seen twice", false, {0, 0, 1, 1, 1}, 1},
        {"on for one evaluation only", false, {0, 0, 1, 0, 0}, 0},
        {"inverted, off at load", true, {0, 0, 0}, 1},
        {"each change to the active level", false, {0, 1, 1, 0, 0, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.DeleteAll();
        engine.signalMessages.clear();
        CSignal* door = Add(CSignal::kKindDigitalInput, "Door");
        door->m_nInput = 3;
        door->m_bInverted = c.inverted;
        // Add reset the state before the input and the inversion were set, so it is done again
        // with the final values.
        door->ResetState();
        for (const int level : c.levels) {
            plant.simulator.SetInput(3, level);
            // For inputs the result is true on each evaluation, whether or not a message was sent;
            // for remote control codes it tells whether one matched.
            EXPECT_TRUE(list.ProcessInput(CSignal::kKindDigitalInput, ""));
        }
        EXPECT_EQ(engine.signalMessages.size(), c.messages);
    }
    // The messages are cleared at the start of each case, so those checked here belong to the last
    // one. The assertion protects the index.
    ASSERT_FALSE(engine.signalMessages.empty());
    EXPECT_EQ(engine.signalMessages[0].source, "Door");
    EXPECT_EQ(engine.signalMessages[0].targetText, "Alice");
    EXPECT_EQ(engine.signalMessages[0].text, "Door fired");
}

TEST_F(SignalTest, APatternSignalFiresOnExactlyItsInputs) {
    CSignal* pattern = Add(CSignal::kKindDigitalInput, "Pattern");
    // A negative number stands for a set of inputs as its bitwise complement: ~(-6) is 5, binary
    // 101, hence bits 0 and 2.
    pattern->m_nInput = -6; // inputs 0 and 2
    // Input 1 is on in addition, so the pattern does not hold even though both its inputs are on.
    // Each setting is evaluated twice, because a single reading does not count.
    SetInputs({0, 1, 2});
    (void)list.ProcessInput(CSignal::kKindDigitalInput, "");
    (void)list.ProcessInput(CSignal::kKindDigitalInput, "");
    EXPECT_TRUE(engine.signalMessages.empty());
    SetInputs({0, 2});
    (void)list.ProcessInput(CSignal::kKindDigitalInput, "");
    (void)list.ProcessInput(CSignal::kKindDigitalInput, "");
    EXPECT_EQ(engine.signalMessages.size(), 1u);
}

TEST_F(SignalTest, ExpressionsFireOnARisingEdgeOrAChangedValue) {
    CDataValueStorage& store = engine.GetValueStorage();
    CSignal* level = Add(CSignal::kKindExpression, "Level");
    level->m_sExpression = "X";
    CSignal* change = Add(CSignal::kKindExpression, "Change");
    change->m_sExpression = "Y";
    change->m_bOnChange = true;
    CSignal* broken = Add(CSignal::kKindExpression, "Broken");
    broken->m_sExpression = "1 +* (";
    // Returns the names of the signals that fired since the last call and clears the record, so
    // each check sees one pass only.
    const auto fired = [&] {
        std::vector<std::string> names;
        for (const SignalMessage& message : engine.signalMessages) {
            names.push_back(message.source);
        }
        engine.signalMessages.clear();
        return names;
    };
    // The pass with X at 0 puts Level into the off state; without it the later 1 would not be an
    // edge.
    store.SetVariable("X", "0");
    store.SetVariable("Y", "3");
    // The pass succeeds although Broken fails in it: one bad expression must not keep the others
    // from being evaluated.
    EXPECT_TRUE(list.ProcessInput(CSignal::kKindExpression, ""));
    // Y's first value is a change and a rising edge; X stays off.
    EXPECT_EQ(fired(), (std::vector<std::string>{"Change"}));
    store.SetVariable("X", "1");
    // From 3 to 4 the value stays on, so there is no edge. Change fires only because m_bOnChange
    // compares values.
    store.SetVariable("Y", "4");
    (void)list.ProcessInput(CSignal::kKindExpression, "");
    EXPECT_EQ(fired(), (std::vector<std::string>{"Level", "Change"}));
    (void)list.ProcessInput(CSignal::kKindExpression, "");
    EXPECT_TRUE(fired().empty());
    // A failing expression neither fires nor moves its state.
    EXPECT_FALSE(broken->Process(""));
    // Still the 1 that ResetState left, after three passes and one direct call.
    EXPECT_EQ(broken->m_nLastLevel, 1);
    EXPECT_TRUE(broken->m_sLastValue.empty());
}

TEST_F(SignalTest, APassLongerThanASliceGoesOnInTheNextCalls) {
    engine.GetValueStorage().SetDdeClient(std::make_unique<SlowDdeClient>(clock, 20));
    for (int i = 0; i < 4; ++i) {
        CSignal* slow = Add(CSignal::kKindExpression, "Slow" + std::to_string(i));
        slow->m_sExpression = "DDE('plc', 'values', 'v')";
        slow->m_nLastLevel = 0; // seen off before: the value 1 is an edge
    }
    // Belongs to another kind, so the cyclic pass must step over it; it adds neither time nor a
    // message to the counts below.
    Add(CSignal::kKindDigitalInput, "NotAnExpression");
    // The argument true begins a pass, false only goes on with one. Here the call returns true
    // while Slow3 is still waiting and false once the pass is through or none is running.
    EXPECT_FALSE(list.EvaluateCyclic(false)); // no pass begun yet
    // 0, 20 and 40 ms: the third evaluation ends the slice at 60 ms.
    EXPECT_TRUE(list.EvaluateCyclic(true));
    EXPECT_EQ(engine.signalMessages.size(), 3u);
    // Goes on with Slow3 and does not start again at Slow0, which takes the count from 3 to 4.
    EXPECT_FALSE(list.EvaluateCyclic(false));
    EXPECT_EQ(engine.signalMessages.size(), 4u);
    EXPECT_FALSE(list.EvaluateCyclic(false));
    // A new pass sees no new edge.
    EXPECT_TRUE(list.EvaluateCyclic(true));
    EXPECT_FALSE(list.EvaluateCyclic(false));
    EXPECT_EQ(engine.signalMessages.size(), 4u);
}

TEST_F(SignalTest, RemoteControlCodesMatchAndPassTheirParameter) {
    struct Case {
        const char* code;
        const char* received;
        bool matches;
        const char* parameter;
    };
    // With a trailing "&" the code is a beginning, and whatever follows becomes the parameter:
    // "OPENDOOR 12" leaves "DOOR 12". Without it the code must end at a blank or at the end of the
    // text, and the rest is trimmed, so "OPEN 12 " leaves "12". Case matters, and an empty code
    // does not match even empty text.
    const Case cases[] = {
        {"OPEN&", "OPENDOOR 12", true, "DOOR 12"},
        {"OPEN&", "OPEN", true, ""},
        {"OPEN&", "OPE", false, ""},
        {"OPEN", "OPEN 12 ", true, "12"},
        {"OPEN", "OPENDOOR", false, ""},
        {"OPEN", "open 12", false, ""},
        {"", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.received);
        list.DeleteAll();
        engine.signalMessages.clear();
        // The marker shows that a code that does not match leaves $PARAMETER alone and does not
        // empty it.
        engine.GetValueStorage().SetValue("$PARAMETER", "before");
        Add(CSignal::kKindRemoteControl, "Gate")->m_sRemoteControlCode = c.code;
        EXPECT_EQ(list.ProcessInput(CSignal::kKindRemoteControl, c.received), c.matches);
        EXPECT_EQ(engine.signalMessages.size(), c.matches ? 1u : 0u);
        EXPECT_EQ(Parameter(), c.matches ? c.parameter : "before");
    }
}

TEST_F(SignalTest, ACodeFromAnotherTelephoneThanTheCalledReceiverIsRefused) {
    Add(CSignal::kKindRemoteControl, "Gate")->m_sRemoteControlCode = "OPEN";
    // The pair holds the called number, then the sender's. A sender that is reported must equal
    // the called number, so an empty called number refuses it too.
    EXPECT_FALSE(list.ProcessRemoteControl("OPEN", {"+4930123", "+4940999"}));
    EXPECT_FALSE(list.ProcessRemoteControl("OPEN", {"", "+4940999"}));
    EXPECT_TRUE(engine.signalMessages.empty());
    EXPECT_TRUE(list.ProcessRemoteControl("OPEN", {"+4930123", "+4930123"}));
    // A channel that reports no sender: the code's own check decides.
    EXPECT_TRUE(list.ProcessRemoteControl("OPEN", {"+4930123", ""}));
    EXPECT_EQ(engine.signalMessages.size(), 2u);
}

TEST_F(SignalTest, AnAcknowledgingSignalSignsItsCodeAndSubmitsNothing) {
    CSignal* gate = Add(CSignal::kKindRemoteControl, "Gate");
    gate->m_sRemoteControlCode = "9&";
    // Usage 1 signs instead of sending a message. What gets signed is the signal's own text
    // "seen", not the received "95", and the source is "Signal/" plus the name.
    gate->m_nUsage = 1;
    gate->m_sMessageText = "seen";
    EXPECT_TRUE(list.ProcessInput(CSignal::kKindRemoteControl, "95"));
    EXPECT_TRUE(engine.signalMessages.empty());
    ASSERT_EQ(engine.signCodes.size(), 1u);
    EXPECT_EQ(engine.signCodes[0], (std::pair<std::string, std::string>{"Signal/Gate", "seen"}));
}

TEST_F(SignalTest, TheMessageTimeIsUsedOnlyWhenItParsed) {
    clock.SetLocalTime(2024, 5, 6, 7, 8, 9);
    CSignal* timed = Add(CSignal::kKindRemoteControl, "Timed");
    timed->m_sRemoteControlCode = "T";
    timed->m_sMessageTime = "2030-01-02 03:04:05";
    CSignal* unparsed = Add(CSignal::kKindRemoteControl, "Unparsed");
    // Both signals share the code "T", and one call fires both in list order; the search does not
    // end at the first match.
    unparsed->m_sRemoteControlCode = "T";
    // Neither the day nor the hour exists, so the send time falls back to the clock's current
    // local time.
    unparsed->m_sMessageTime = "31.02.2030 25:00";
    ASSERT_TRUE(list.ProcessInput(CSignal::kKindRemoteControl, "T"));
    ASSERT_EQ(engine.signalMessages.size(), 2u);
    EXPECT_EQ(FormatIsoDateTime(engine.signalMessages[0].sendTime), "2030-01-02 03:04:05");
    EXPECT_EQ(FormatIsoDateTime(engine.signalMessages[1].sendTime), "2024-05-06 07:08:09");
}

TEST_F(SignalTest, KindsOutsideTheThreeAreSkippedAndListTextsShowEachKind) {
    CSignal* odd = Add(7, "Odd");
    EXPECT_FALSE(odd->Process(""));
    // Text 1 labels expressions; 2 and 3 are the endings for usage 0 and usage 1.
    engine.codeTexts[{4, 1}] = "Ausdruck\t%s %d";
    engine.codeTexts[{4, 2}] = "\tsenden";
    engine.codeTexts[{4, 3}] = "\tquittieren";
    CSignal* input = Add(CSignal::kKindDigitalInput, "Door");
    input->m_nInput = 4;
    input->m_bInverted = true;
    // Inputs count from 0 inside but from 1 in the list, so 4 appears as 5, padded to six
    // characters. The minus sign marks the inversion.
    EXPECT_EQ(input->GetListText(), "     5-\tDoor\tsenden");
    // A catalogue text fills in the name and nothing else.
    CSignal* expression = Add(CSignal::kKindExpression, "Level");
    EXPECT_EQ(expression->GetListText(), "Ausdruck\tLevel %d\tsenden");
    CSignal* code = Add(CSignal::kKindRemoteControl, "Gate");
    code->m_sRemoteControlCode = "77";
    code->m_nUsage = 1;
    EXPECT_EQ(code->GetListText(), "#77\tGate\tquittieren");
}

} // namespace
