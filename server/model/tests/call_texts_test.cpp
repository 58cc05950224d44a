// What a call says of itself: the text its provider sends, the variables it
// publishes to scripts (message values never replace the server's own), its
// state text and the lines of the call lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/counted_object.h"
#include "platform/tests/support/manual_clock.h"
#include "server/model/page_call.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"

namespace {

class CallTextsTest : public ::testing::Test {
protected:
    CallTextsTest() { clock.SetUnixSeconds(1'800'000'000); }

    // The receiver is freed on return, so the call must hold its own. Tests that need another name
    // change it through GetReceiver.
    CCountedObjectPtr<CPageCall> MakeCall(const std::string& signSteps,
                                          const std::string& handling = "") {
        CCountedObjectPtr<CPageCall> call(new CPageCall("Ops", 0));
        std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna"));
        receiver->m_signSteps = signSteps;
        receiver->m_msgHandling = handling;
        call->SetReceiver(receiver.get());
        call->m_messageText = "Boiler pressure high";
        return call;
    }

    // Relies on GetValue leaving value untouched when the name is missing, so "<unset>" tells a
    // missing variable from an empty one.
    std::string Variable(const std::string& name) {
        std::string value = "<unset>";
        (void)engine.GetValueStorage().GetValue(name, value);
        return value;
    }

    ManualClock clock;
    RecordingEngine engine;
};

// With step "%" and code 17 the text sent gains " (+17)". XML stays as it is, since text after the
// closing tag would make it malformed. With false as first argument the message comes back without
// the code.
TEST_F(CallTextsTest, TheSignCodeIsAppendedOnlyWhereAStepWaitsAndTheTextIsNoXml) {
    struct Case {
        const char* steps;
        const char* message;
        const char* sent;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"%", "Boiler pressure high", "Boiler pressure high (+17)"},
             {"", "Boiler pressure high", "Boiler pressure high"},
             {"%", "<Alarm><Text>hot</Text></Alarm>", "<Alarm><Text>hot</Text></Alarm>"},
         }) {
        CCountedObjectPtr<CPageCall> call = MakeCall(c.steps);
        call->m_signCode = "17";
        call->m_messageText = c.message;
        EXPECT_EQ(call->GetMessageText(true, false), c.sent) << c.steps << " " << c.message;
        EXPECT_EQ(call->GetMessageText(false, false), c.message);
    }
}

TEST_F(CallTextsTest, MessageHandlingShapesTheTextAndTakesItsPrefixes) {
    // The bracketed prefix becomes the attribute PRIO and does not appear in the text. The part in
    // double braces is evaluated with $MESSAGE standing for the call's message.
    CCountedObjectPtr<CPageCall> call = MakeCall("", "[PRIO:high]{{CONCAT($MESSAGE, ' at once')}}");
    EXPECT_EQ(call->GetMessageText(true, false), "Boiler pressure high at once");
    std::string prio;
    EXPECT_TRUE(call->LookupAttribute("PRIO", prio));
    EXPECT_EQ(prio, "high");

    // A message holding script text is read, never run: the handling's second
    // pass sees it only as inserted text.
    CCountedObjectPtr<CPageCall> hostile = MakeCall("", "{{$MESSAGE}}");
    // If the inserted text were run as script, x would hold 1 afterwards. The returned text is
    // dropped because this side effect is what counts.
    hostile->m_messageText = "Alarm {{x := 1}}{{%Q1 := 1}}";
    (void)hostile->GetMessageText(true, false);
    EXPECT_EQ(Variable("x"), "<unset>");
}

TEST_F(CallTextsTest, ValuesNeverReplaceTheServersOwnVariables) {
    CCountedObjectPtr<CPageCall> call = MakeCall("%/&");
    // VALUES is a list of name=value pieces separated by semicolons. Trimming works on the whole
    // piece, so " pump = 3 " yields the name "pump " and the value " 3", both with their inner
    // space.
    call->m_attributes.SetAt("VALUES", " pump = 3 ;$CALLID=forged; level=7;DB1=Driver=evil");
    call->m_values.SetAt("unit", "north");
    call->m_values.SetAt("$TIME", "forged");
    // The engine has no $DB2 of its own, yet the name must stay unset: a message may not introduce
    // it either.
    call->m_values.SetAt("$DB2", "forged");
    call->m_callId = "C1";
    call->m_source = "Plant";
    call->m_priority = 3;
    // Has to be set before SetScriptVariables, so that there is a server value which the forged
    // DB1 could overwrite.
    engine.GetValueStorage().SetVariable("DB1", "Driver=SQLite3");
    call->SetScriptVariables(engine.GetValueStorage());
    EXPECT_EQ(Variable("pump "), " 3"); // each piece is trimmed, not its name and value
    EXPECT_EQ(Variable("pump"), "<unset>");
    EXPECT_EQ(Variable("level"), "7");
    EXPECT_EQ(Variable("unit"), "north");
    EXPECT_EQ(Variable("$CALLID"), "C1");
    EXPECT_EQ(Variable("DB1"), "Driver=SQLite3");
    EXPECT_EQ(Variable("$DB2"), "<unset>");
    // The call has the steps "%/&" and has not moved on, so the first of them is published.
    EXPECT_EQ(Variable("$SIGNCODE"), "%");
    EXPECT_EQ(Variable("$TRIGGER"), "Plant");
    EXPECT_EQ(Variable("$RECEIVER"), "Anna");
    EXPECT_EQ(Variable("$MESSAGE"), "Boiler pressure high");
    EXPECT_EQ(Variable("$PRIORITY"), "3");
}

TEST_F(CallTextsTest, StateTextsShowTheSignStepInTheListsButTheMessageList) {
    engine.codeTexts[{1, kCallWaitingForSign}] = "wait sign";
    engine.codeTexts[{1, kCallFailed}] = "failed";
    engine.codeTexts[{12, 3}] = "line fault";
    CCountedObjectPtr<CPageCall> call = MakeCall("%/%/%");
    call->m_state = kCallWaitingForSign;
    // Steps count from 0 inside the call and from 1 in the text, so step 1 of three shows as
    // "(2/3)".
    call->m_signStep = 1;
    EXPECT_EQ(call->GetStateText(false), "wait sign (2/3)");
    EXPECT_EQ(call->GetStateText(true), "wait sign");
    EXPECT_TRUE(call->FormatSendListLine().ends_with("\twait sign (2/3)"));
    EXPECT_TRUE(call->FormatLogListLine().find("\twait sign (2/3)") != std::string::npos);
    EXPECT_TRUE(call->FormatMessageListLine().ends_with("\tBoiler pressure high\twait sign"));

    call->m_state = kCallFailed;
    call->m_result = CCallResult(35, "busy");
    // The text for result class 3 takes the place of the state's own text. The test asks the
    // result for its class instead of assuming which one code 35 has.
    EXPECT_EQ(call->GetStateText(false), call->m_result.GetClass() == 3 ? "line fault" : "failed");
    EXPECT_TRUE(call->FormatLogListLine().ends_with(" (0035)"));
}

// The span runs from the reference to the done time, and the day part appears only from one full
// day on. Short names are padded to 45 characters: "Anna" gets 41 spaces. A name of 47 passes
// whole, while one of 50 keeps its first 45 and gets three dots, 48 in total.
TEST_F(CallTextsTest, HistoryLinesShowTheSpanAndAFixedNameWidth) {
    const COleDateTime reference(46000.0);
    struct Case {
        double doneAfterDays;
        std::size_t nameLength;
        const char* span;
        std::string name;
    };
    const std::string fifty(50, 'n');
    const std::string fortySeven(47, 'n');
    for (const Case& c : {
             Case{1.0 + 2.0 / 24 + 3.0 / 86400, 4, "1d +02:00:03\t", "Anna" + std::string(41, ' ')},
             Case{2.0 / 24 + 3.0 / 86400, 4, "+02:00:03\t", "Anna" + std::string(41, ' ')},
             Case{0.5, 50, "+12:00:00\t", std::string(45, 'n') + "..."},
             Case{0.5, 47, "+12:00:00\t", fortySeven},
         }) {
        CCountedObjectPtr<CPageCall> call = MakeCall("");
        // MakeCall sets the group "Ops". Without clearing it, the name column would not be the
        // receiver's name alone.
        call->m_groupName.clear();
        call->GetReceiver().m_name = c.nameLength == 4 ? "Anna" : std::string(c.nameLength, 'n');
        call->m_doneTime = COleDateTime(46000.0 + c.doneAfterDays);
        call->m_state = kCallSent;
        call->m_result = CCallResult(0, "delivered");
        const std::string line = call->FormatHistoryLine(reference);
        // The tabs on both sides make this a check of the complete columns, so missing padding or
        // extra characters fail it.
        EXPECT_NE(line.find("\t" + std::string(c.span) + c.name + "\t"), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with("\tdelivered")) << line;
    }
}

TEST_F(CallTextsTest, StatusTextUsesTheBuiltInStateNames) {
    CCountedObjectPtr<CPageCall> call = MakeCall("");
    call->m_state = kCallRevoked;
    EXPECT_TRUE(call->GetStatusText(false).ends_with("|revoked"));
    EngineSettings german = engine.GetSettings();
    // Index 0 selects the German names. The settings are fetched, changed and set again, so the
    // other settings keep their values.
    german.languageIndex = 0;
    engine.SetSettings(german);
    EXPECT_TRUE(call->GetStatusText(false).ends_with("|zurückgezogen"));
    call->m_state = kCallProcessDoneOptions;
    // This state has no built-in name, so nothing follows the last bar.
    EXPECT_TRUE(call->GetStatusText(true).ends_with("|"));
    EXPECT_TRUE(call->GetStatusText(true).starts_with("Anna|"));
}

// Numbers below, just above and far above the known states give an empty string. EXPECT_STREQ
// treats a null pointer as different from "", so the function must not return null for them.
TEST(BuiltInCallStateName, EachStateInBothLanguagesAndNothingOutsideThem) {
    struct Case {
        int state;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {kCallSent, "gesendet", "sent"},
        {kCallWaitingForSign, "quittieren", "wait sign"},
        {kCallInProcess, "wird bearbeitet", "in process"},
        {kCallRevoked, "zurückgezogen", "revoked"},
        {-1, "", ""},
        {21, "", ""},
        {1000, "", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.state);
        EXPECT_STREQ(GetBuiltInCallStateName(row.state, true), row.german);
        EXPECT_STREQ(GetBuiltInCallStateName(row.state, false), row.english);
    }
}

} // namespace
