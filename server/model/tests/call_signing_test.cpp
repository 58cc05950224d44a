// Acknowledgements: sign codes against patterns, the road of a call through
// its sign steps, what is announced and run, and what is refused.
#include <gtest/gtest.h>

#include <memory>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "server/model/page_call.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"
#include "server/xml/xml_document.h"

namespace {

class CallSigningTest : public ::testing::Test {
protected:
    CallSigningTest() { clock.SetUnixSeconds(1'800'000'000); }

    // A delivered call waiting for its acknowledgement (state 8).
    CCountedObjectPtr<CPageCall> MakeCall(const std::string& signSteps,
                                          const std::string& signCode = "",
                                          const std::string& handling = "") {
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", 1));
        receiver->m_signSteps = signSteps;
        receiver->m_msgHandling = handling;
        call->SetReceiver(receiver.get());
        call->m_signCode = signCode;
        call->m_jobId = "J1";
        call->m_clientId = "C1";
        call->m_messageText = "Boiler pressure high";
        call->m_state = kCallWaitingForSign;
        call->m_successSent = 1;
        return call;
    }

    std::string Variable(const std::string& name) {
        std::string value = "<unset>";
        (void)engine.GetValueStorage().GetValue(name, value);
        return value;
    }

    ManualClock clock;
    RecordingEngine engine;
};

TEST(MatchSignCode, PatternCharactersAndTheSignResultTheyGive) {
    const struct {
        const char* pattern;
        const char* answer;
        bool match;
        int signResult;
    } cases[] = {
        {"%42", "142", true, 1},  {"%42", "042", true, 0}, {"%42", "12", false, 0},
        {"%42", "242", false, 1}, {"&", "1", true, 2},     {"&", "3", true, 3},
        {"&", "0", true, 0},      {"&", "2", false, 1},    {"*%", "x1", true, 1},
        {"%%", "10", true, 0},    {"%&", "13", true, 3},   {"AB", "AB", true, 1},
        {"AB", "AC", false, 1},   {"", "", true, 1},       {"%", "%", true, 1},
    };
    for (const auto& c : cases) {
        int signResult = -1;
        EXPECT_EQ(MatchSignCode(c.pattern, c.answer, signResult), c.match)
            << c.pattern << " " << c.answer;
        if (c.match) {
            EXPECT_EQ(signResult, c.signResult) << c.pattern << " " << c.answer;
        }
    }
}

TEST_F(CallSigningTest, SignCodeCases) {
    // One step "%" with the sign code 42; another call waits with 77.
    const struct {
        const char* answer;
        bool taken;
        std::uint16_t state;
        std::int32_t signLogCode;
    } cases[] = {
        {"142", true, kCallSigned, 1},            // the right code signs
        {"042", true, kCallRejected, 50},         // the right code rejects
        {"143", false, kCallWaitingForSign, -1},  // a wrong code
        {"177", false, kCallWaitingForSign, -1},  // the code of the other call
        {"42", false, kCallWaitingForSign, -1},   // the step's digit missing
        {"1420", false, kCallWaitingForSign, -1}, // too long
    };
    for (const auto& c : cases) {
        engine.signLog.clear();
        CCountedObjectPtr<CPageCall> call = MakeCall("%", "42");
        CCountedObjectPtr<CPageCall> other = MakeCall("%", "77");
        EXPECT_EQ(call->Sign("Desk", c.answer, ""), c.taken) << c.answer;
        EXPECT_EQ(call->m_state, c.state) << c.answer;
        EXPECT_EQ(call->m_signStep, c.taken ? 1 : 0) << c.answer;
        if (c.taken) {
            ASSERT_EQ(engine.signLog.size(), 1u);
            EXPECT_EQ(engine.signLog[0].code, c.signLogCode);
            EXPECT_EQ(engine.signLog[0].answer, c.answer);
            EXPECT_EQ(call->m_signSource, "Desk");
        } else {
            EXPECT_TRUE(engine.signLog.empty()) << c.answer;
        }
        EXPECT_TRUE(other->Sign("Desk", "177", "")); // that code is the other call's
    }
}

TEST_F(CallSigningTest, SignStepsAreAnsweredInOrder) {
    // First "%", then "&": in process, then process done.
    CCountedObjectPtr<CPageCall> call = MakeCall("%/&");
    EXPECT_FALSE(call->Sign("Desk", "3", "")); // the first step takes 0 or 1 only
    EXPECT_TRUE(call->Sign("Desk", "1", "seen"));
    EXPECT_EQ(call->m_state, kCallWaitingForSign);
    EXPECT_EQ(call->m_signStep, 1);
    EXPECT_EQ(engine.notified, std::vector<std::string>{"%"}); // the step just answered

    EXPECT_TRUE(call->Sign("Desk", "1", "on my way"));
    EXPECT_EQ(call->m_state, kCallInProcess);
    EXPECT_EQ(call->m_signStep, 1); // "process done" of the same step is still to come
    // The first step's acknowledgement, then "in process", each a logged copy.
    ASSERT_EQ(engine.logged.size(), 2u);
    EXPECT_EQ(engine.logged[0]->m_state, kCallSigned);
    EXPECT_EQ(engine.logged[1]->m_state, kCallInProcess);
    EXPECT_EQ(engine.logged[1]->GetCallId(), call->GetCallId());

    EXPECT_TRUE(call->Sign("Desk", "3", "fixed"));
    EXPECT_EQ(call->m_state, kCallProcessDone);
    EXPECT_EQ(call->m_signStep, 2);
    EXPECT_EQ(call->m_successSigned, 1);
    EXPECT_EQ(call->m_signText, "1 seen, 1 on my way, 3 fixed");
    ASSERT_EQ(engine.signLog.size(), 3u);
    EXPECT_EQ(engine.signLog[0].code, 1);
    EXPECT_EQ(engine.signLog[1].code, 56);
    EXPECT_EQ(engine.signLog[2].code, 60);
    EXPECT_EQ(engine.signLog[2].logText, "CPageCall::Sign");
    EXPECT_FALSE(call->Sign("Desk", "3", "")); // finished: nothing more is taken
}

TEST_F(CallSigningTest, ProcessDoneWhileWaitingIsInProcessFirstAndEndsTheCall) {
    for (const std::uint32_t optionMask : {0u, 4u}) {
        engine.logged.clear();
        engine.signLog.clear();
        CCountedObjectPtr<CPageCall> call = MakeCall("&");
        call->m_optionMask = optionMask;
        EXPECT_TRUE(call->Sign("Desk", "3", ""));
        // Both answers reach the call log; none leaves the call waiting.
        ASSERT_EQ(engine.logged.size(), 1u);
        EXPECT_EQ(engine.logged[0]->m_state, kCallInProcess);
        ASSERT_EQ(engine.signLog.size(), 2u);
        EXPECT_EQ(engine.signLog[0].answer, "1");
        EXPECT_EQ(engine.signLog[0].code, 56);
        EXPECT_EQ(engine.signLog[1].code, 60);
        if (optionMask == 0) {
            EXPECT_EQ(call->m_state, kCallProcessDone);
            EXPECT_TRUE(call->IsFinished());
        } else {
            // Waits for its options without a deadline; the last answer ends it.
            EXPECT_EQ(call->m_state, kCallProcessDoneOptions);
            EXPECT_FALSE(call->IsSignPending());
            call->OptionDone(4, 1, "ok");
            EXPECT_TRUE(call->IsFinished());
            EXPECT_EQ(call->m_result.GetCode(), 101);
            EXPECT_EQ(call->m_result.GetInfoText(), "1: ok");
        }
    }
}

TEST_F(CallSigningTest, NotificationTextsByteForByte) {
    const std::string callId = "0123456789ABCDEF0123456789ABCDEF";
    const struct {
        const char* steps;
        const char* answer;
        const char* text;
    } cases[] = {
        {"%", "1", "[CallSigned(\"1\",\"J1.%s\",\"Cl\\\"ent\\\\\")]"},
        {"%", "0", "[CallRejected(\"0\",\"J1.%s\",\"Cl\\\"ent\\\\\")]"},
        {"&", "1", "[CallInProcess(\"1\",\"J1.%s\",\"Cl\\\"ent\\\\\")]"},
        {"*", "\"", "[CallSigned(\"\\\"\",\"J1.%s\",\"Cl\\\"ent\\\\\")]"},
    };
    for (const auto& c : cases) {
        (void)engine.TakeEvents();
        CCountedObjectPtr<CPageCall> call = MakeCall(c.steps);
        call->m_callId = callId;
        call->m_clientId = "Cl\"ent\\";
        ASSERT_TRUE(call->Sign("Desk", c.answer, "says \"done\" <now>"));
        const auto events = engine.TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        std::string expected = c.text;
        expected.replace(expected.find("%s"), 2, callId);
        EXPECT_EQ(events[0].first, expected);
        // The XML form: what the engine built, with the receiver and the text.
        CXmlDocument xml;
        ASSERT_TRUE(xml.LoadXml(events[0].second)) << events[0].second;
        EXPECT_EQ(xml.GetElementText("Receiver", "missing"), "Anna");
        EXPECT_EQ(xml.GetElementText("SignText", "missing"), "says \"done\" <now>");
        EXPECT_TRUE(xml.GetNode("Options").IsEmpty()); // none outstanding
        EXPECT_NE(events[0].second.find("says \"done\" &lt;now&gt;"), std::string::npos);
    }
    // "Process done" after "in process", without a sign text in the XML.
    (void)engine.TakeEvents();
    CCountedObjectPtr<CPageCall> call = MakeCall("&");
    call->m_callId = callId;
    call->m_state = kCallInProcess;
    ASSERT_TRUE(call->Sign("Desk", "3", ""));
    const auto events = engine.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "[CallProcessDone(\"3\",\"J1." + callId + "\",\"C1\")]");
    CXmlDocument xml;
    ASSERT_TRUE(xml.LoadXml(events[0].second));
    EXPECT_TRUE(xml.GetNode("SignText").IsEmpty());
}

TEST_F(CallSigningTest, SignWithCodeBuildsTheAnswerFromTheStep) {
    const struct {
        const char* steps;
        const char* signCode;
        int signResult;
        const char* answer; // as the sign log got it; empty: refused
        std::uint16_t state;
    } cases[] = {
        {"*%", "", 1, "11", kCallSigned},      // two characters: the asterisk too
        {"*", "", 1, "*", kCallSigned},        // alone it stays, and equals its pattern
        {"%", "42", 1, "142", kCallSigned},    // the sign code is appended
        {"%", "42", 0, "042", kCallRejected},  // a rejection by id reaches the call
        {"&", "", 2, "1", kCallInProcess},     // in process
        {"&", "", 3, "1", kCallProcessDone},   // registered in process first
        {"%", "", 3, "", kCallWaitingForSign}, // "3" does not fit "%"
        {"%", "", 7, "", kCallWaitingForSign}, // no such sign result
    };
    for (const auto& c : cases) {
        engine.signLog.clear();
        CCountedObjectPtr<CPageCall> call = MakeCall(c.steps, c.signCode);
        EXPECT_EQ(call->SignWithCode("ID", c.signResult, ""), *c.answer != '\0') << c.steps;
        EXPECT_EQ(call->m_state, c.state) << c.steps << " " << c.signResult;
        if (*c.answer != '\0') {
            ASSERT_FALSE(engine.signLog.empty());
            EXPECT_EQ(engine.signLog[0].answer, c.answer) << c.steps;
        }
    }
    // Keyed digits are tested against the pattern without changing the call.
    CCountedObjectPtr<CPageCall> call = MakeCall("%", "42");
    EXPECT_TRUE(call->MatchSignStep("042"));
    EXPECT_FALSE(call->MatchSignStep("42"));
    EXPECT_EQ(call->m_state, kCallWaitingForSign);
}

TEST_F(CallSigningTest, AnswersToACallThatWaitsForNoneAreRefusedWithoutATrace) {
    for (const std::uint16_t state : {kCallWaiting, kCallReady, kCallRetry, kCallSent}) {
        CCountedObjectPtr<CPageCall> call = MakeCall("%");
        call->m_state = state;
        EXPECT_FALSE(call->Sign("Desk", "1", "x")) << state;
        EXPECT_EQ(call->m_state, state);
        EXPECT_EQ(call->m_signStep, 0);
        EXPECT_TRUE(call->m_signText.empty());
    }
    EXPECT_TRUE(engine.TakeEvents().empty());
    EXPECT_TRUE(engine.signLog.empty());
    EXPECT_TRUE(engine.logged.empty());

    // An automatic ring ends with any answer, as aborted.
    CCountedObjectPtr<CPageCall> ring = MakeCall("");
    ring->m_source = "<<AutoRing>>";
    EXPECT_TRUE(ring->Sign("Desk", "whatever", ""));
    EXPECT_EQ(ring->m_state, kCallAborted);
}

TEST_F(CallSigningTest, AnAnswerBeforeTheSendIsLoggedAndTheCallStillGoesOut) {
    EngineSettings settings;
    settings.signUnsignUnsent = true;
    engine.SetSettings(settings);
    CCountedObjectPtr<CPageCall> call = MakeCall("%");
    call->m_state = kCallReady;
    EXPECT_TRUE(call->Sign("Desk", "1", ""));
    EXPECT_EQ(call->m_state, kCallReady);
    ASSERT_EQ(engine.logged.size(), 1u);
    EXPECT_EQ(engine.logged[0]->m_state, kCallSigned);
    EXPECT_EQ(engine.stateRows, std::vector<std::uint16_t>{kCallReady});
    ASSERT_EQ(engine.signLog.size(), 1u);
    EXPECT_EQ(engine.signLog[0].code, 4);
    EXPECT_EQ(engine.signLog[0].logText, "CPageCall::Sign: CurrentState=14");

    // With "SignDelUnsent" as well, the answer ends the call.
    settings.signDelUnsent = true;
    engine.SetSettings(settings);
    CCountedObjectPtr<CPageCall> dropped = MakeCall("%");
    dropped->m_state = kCallReady;
    EXPECT_TRUE(dropped->Sign("Desk", "1", ""));
    EXPECT_EQ(dropped->m_state, kCallSigned);
}

TEST_F(CallSigningTest, OnlyTheReceiversConfigurationNamesTheScriptsThatRun) {
    // From the submitting client (a message attribute): never run.
    CCountedObjectPtr<CPageCall> submitted = MakeCall("%");
    submitted->SetMessageText("[ACKSCRIPT:fired := 1]Boiler pressure high");
    std::string script;
    ASSERT_TRUE(submitted->LookupAttribute("ACKSCRIPT", script));
    submitted->m_attributes.SetAt("NAKSCRIPT", "fired := 2");
    EXPECT_TRUE(submitted->Sign("Desk", "1", ""));
    EXPECT_EQ(Variable("fired"), "<unset>");

    // From the receiver's message handling: run, with the call's variables.
    CCountedObjectPtr<CPageCall> configured =
        MakeCall("%", "", "[ACKSCRIPT:fired := $CALLCID]{{$MESSAGE}}");
    (void)configured->GetMessageText(true, false);
    EXPECT_TRUE(configured->Sign("Desk", "1", ""));
    EXPECT_EQ(Variable("fired"), "C1");

    // A prefix the message smuggles in through the handling is the
    // client's, as is one the client overwrote afterwards.
    engine.GetValueStorage().RemoveVariable("fired");
    CCountedObjectPtr<CPageCall> smuggled = MakeCall("%/%", "", "{{$MESSAGE}}");
    smuggled->m_messageText = "[ACKSCRIPT:fired := 3]Boiler pressure high";
    EXPECT_EQ(smuggled->GetMessageText(true, false), "Boiler pressure high");
    ASSERT_TRUE(smuggled->LookupAttribute("ACKSCRIPT", script));
    EXPECT_TRUE(smuggled->Sign("Desk", "1", ""));
    CCountedObjectPtr<CPageCall> overwritten =
        MakeCall("%", "", "[PROCSCRIPT:fired := 4][ACKSCRIPT:x]{{$MESSAGE}}");
    (void)overwritten->GetMessageText(true, false);
    overwritten->SetMessageText("[ACKSCRIPT:fired := 5]again");
    EXPECT_TRUE(overwritten->Sign("Desk", "1", ""));
    EXPECT_EQ(Variable("fired"), "<unset>");
}

TEST_F(CallSigningTest, TextsThatTravelWithAnAnswerAreDataAndNothingRuns) {
    CCountedObjectPtr<CPageCall> call = MakeCall("*");
    call->m_messageText = "Alarm {{fired := 1}}";
    ASSERT_TRUE(call->Sign("Desk", "*", "{{fired := 2}}"));
    const auto events = engine.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].second.find("{{fired := 2}}"), std::string::npos); // sent as text
    EXPECT_EQ(call->m_signText, "* {{fired := 2}}");
    EXPECT_EQ(Variable("fired"), "<unset>");
    ASSERT_EQ(engine.signLog.size(), 1u);
    EXPECT_EQ(engine.signLog[0].text, "{{fired := 2}}");
}

TEST_F(CallSigningTest, ATimeControlledCallIsReportedWhenSignedOrUnanswered) {
    CCountedObjectPtr<CPageCall> call = MakeCall("%");
    call->m_source = "Chronvale";
    EXPECT_TRUE(call->Sign("Desk", "1", ""));
    EXPECT_EQ(engine.timeCmdResponses, std::vector<std::string>{call->GetCallId()});

    // So is one whose wait for the acknowledgement ran out.
    CCountedObjectPtr<CPageCall> unanswered = MakeCall("%");
    unanswered->m_source = "Chronvale";
    unanswered->Done(CCallResult(16, ""), true);
    EXPECT_TRUE(unanswered->IsFinished());
    EXPECT_EQ(engine.timeCmdResponses.back(), unanswered->GetCallId());
    EXPECT_EQ(engine.timeCmdResponses.size(), 2u);
}

} // namespace
