// Endings of a call from outside and the notice calls that tell a receiver
// what became of a message it got.
#include <gtest/gtest.h>

#include <memory>

#include "platform/tests/support/manual_clock.h"
#include "server/model/page_call.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/test_targets.h"

namespace {

constexpr std::uint16_t kType = 1;

class CallEndingsTest : public ::testing::Test {
protected:
    CallEndingsTest() {
        clock.SetUnixSeconds(1'800'000'000);
        SetCapabilities(kCapabilityGroupResultNotices | kCapabilityInformationNotices);
    }
    ~CallEndingsTest() override { engine.active.RemoveAll(); }

    void SetCapabilities(std::uint32_t capabilities) {
        engine.GetProviders().Register(kType, DigitsProviderInfo(capabilities));
    }

    // A delivered call waiting for its acknowledgement (state 8).
    CCountedObjectPtr<CPageCall> MakeCall(std::uint32_t optionPreset = 3,
                                          const std::string& signSteps = "%") {
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", kType));
        receiver->m_signSteps = signSteps;
        receiver->m_optionPreset = optionPreset;
        call->SetReceiver(receiver.get());
        call->m_clientId = "C1";
        call->m_jobId = "J1";
        call->m_reference = "N1";
        call->m_serviceCallId = "S1";
        call->m_messageText = "Boiler pressure high";
        call->m_state = kCallWaitingForSign;
        call->m_successSent = 1;
        return call;
    }

    // The notices handed to the engine since the last look, by source.
    std::vector<CCountedObjectPtr<CPageCall>> TakeNotices() {
        std::vector<CCountedObjectPtr<CPageCall>> notices;
        for (int i = 0; i < engine.active.GetCount(); ++i) {
            notices.push_back(engine.active.GetAt(i));
        }
        engine.active.RemoveAll();
        return notices;
    }
    static std::string Sources(const std::vector<CCountedObjectPtr<CPageCall>>& notices) {
        std::string sources;
        for (const auto& notice : notices) {
            sources += notice->m_source;
        }
        return sources;
    }

    ManualClock clock;
    JobEngine engine;
};

TEST_F(CallEndingsTest, NoticesAreCopiesWithTheCallsIdsThroughTheEnginesCallStart) {
    CCountedObjectPtr<CPageCall> call = MakeCall(3, "&");
    call->m_optionState = 7;
    call->m_optionText = "pump";
    call->SendGroupResult(100);
    call->SendOptionNotice(5);
    call->SendProcessingNotice("");
    const auto notices = TakeNotices();
    ASSERT_EQ(Sources(notices), "<<Gone>><<Option>><<Processing>>");
    for (const auto& notice : notices) {
        EXPECT_NE(notice.Get(), call.Get());
        EXPECT_TRUE(notice->IsNoticeCall());
        EXPECT_EQ(notice->GetCallId(), call->GetCallId());
        EXPECT_EQ(notice->GetShortCallId(), call->GetShortCallId());
        EXPECT_EQ(notice->m_clientId, "C1");
        EXPECT_EQ(notice->m_reference, "N1");
        EXPECT_EQ(notice->m_jobId, "J1");
        EXPECT_EQ(notice->m_serviceCallId, "S1");
        EXPECT_EQ(notice->m_messageText, "Boiler pressure high");
        EXPECT_EQ(notice->GetReceiverFullName(), "Anna");
        EXPECT_EQ(notice->m_state, kCallWaiting);
        EXPECT_EQ(notice->m_nextActionTime, COleDateTime::GetCurrentTime());
    }
    EXPECT_EQ(notices[0]->m_noticeCode, 100);
    EXPECT_EQ(notices[1]->m_optionValue, 5u);
    EXPECT_EQ(notices[1]->m_optionState, 7);
    EXPECT_EQ(notices[1]->m_optionText, "pump");
    EXPECT_EQ(notices[2]->m_noticeCode, 56);
    EXPECT_EQ(notices[2]->m_processorName, "Anna"); // an empty text: the receiver's name
    EXPECT_EQ(call->m_processorName, "Anna");
    EXPECT_EQ(call->m_state, kCallWaitingForSign); // the call itself goes on
}

TEST_F(CallEndingsTest, WhoGetsWhichNotice) {
    const struct {
        std::uint32_t capabilities;
        std::uint32_t preset;
        std::uint16_t successSent;
        const char* signSteps;
        const char* sent; // group result, option, processing
    } cases[] = {
        {3, 3, 1, "%", "<<Gone>><<Option>><<Processing>>"},
        {3, 0, 1, "%", "<<Option>>"},               // a preset of 0: only the option notice
        {3, 1, 1, "%", "<<Gone>><<Option>>"},       // no processing notices wanted
        {3, 3, 0, "%", "<<Processing>>"},           // never reached: no result notices
        {1, 3, 1, "%", "<<Gone>>"},                 // the provider cannot inform
        {2, 3, 1, "%", "<<Option>><<Processing>>"}, // nor deliver group results
        {3, 3, 1, "", "<<Gone>><<Option>>"},        // no sign mode: no processing notice
    };
    for (const auto& c : cases) {
        SetCapabilities(c.capabilities);
        CCountedObjectPtr<CPageCall> call = MakeCall(c.preset, c.signSteps);
        call->m_successSent = c.successSent;
        call->SendGroupResult(2);
        call->SendOptionNotice(1);
        call->SendProcessingNotice("Bert");
        EXPECT_EQ(Sources(TakeNotices()), c.sent) << c.capabilities << " " << c.preset;
    }
}

TEST_F(CallEndingsTest, AbortEndsTheCallAndTellsTheReceiver) {
    // Process done with options 5 outstanding: an option notice, then aborted.
    CCountedObjectPtr<CPageCall> waiting = MakeCall();
    waiting->m_state = kCallProcessDoneOptions;
    waiting->m_optionMask = 5;
    waiting->m_optionText = "old";
    waiting->Abort("deleted");
    EXPECT_EQ(waiting->m_state, kCallAborted);
    EXPECT_EQ(waiting->m_result.GetInfoText(), "deleted"); // the kept code stays (merge rule)
    auto notices = TakeNotices();
    ASSERT_EQ(Sources(notices), "<<Option>><<Gone>>");
    EXPECT_EQ(notices[0]->m_optionValue, 5u);
    EXPECT_EQ(notices[0]->m_optionState, 2);
    EXPECT_EQ(notices[0]->m_optionText, "");
    EXPECT_EQ(notices[1]->m_noticeCode, 2);

    // Never sent: aborted, nobody told.
    CCountedObjectPtr<CPageCall> unsent = MakeCall();
    unsent->m_state = kCallWaiting;
    unsent->m_successSent = 0;
    unsent->Abort("");
    EXPECT_EQ(unsent->m_state, kCallAborted);
    EXPECT_TRUE(TakeNotices().empty());

    // In process: aborted, no group result.
    CCountedObjectPtr<CPageCall> inProcess = MakeCall();
    inProcess->m_state = kCallInProcess;
    inProcess->Abort("");
    EXPECT_EQ(inProcess->m_state, kCallAborted);
    EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(CallEndingsTest, FinishWithResultCases) {
    const struct {
        std::uint16_t state;
        std::uint32_t optionMask;
        std::int32_t code;
        bool ended;
        std::uint16_t stateAfter;
        const char* notices;
    } cases[] = {
        {kCallWaitingForSign, 0, 100, true, kCallGone, "<<Gone>>"},
        {kCallSigned, 0, 100, false, kCallSigned, ""},        // finished: left alone
        {kCallSigned, 0, 102, true, kCallSigned, "<<Gone>>"}, // but for 102
        {kCallProcessDoneOptions, 1, 100, false, kCallProcessDoneOptions, ""},
        {kCallInProcess, 1, 100, false, kCallInProcess, ""}, // waits for its options
        {kCallInProcess, 0, 100, true, kCallGone, "<<Gone>>"},
    };
    for (const auto& c : cases) {
        CCountedObjectPtr<CPageCall> call = MakeCall();
        call->m_state = c.state;
        call->m_optionMask = c.optionMask;
        EXPECT_EQ(call->FinishWithResult(c.code), c.ended) << c.state << " " << c.code;
        EXPECT_EQ(call->m_state, c.stateAfter) << c.state << " " << c.code;
        if (c.ended) {
            EXPECT_EQ(call->m_result.GetCode(), c.code);
        }
        EXPECT_EQ(Sources(TakeNotices()), c.notices) << c.state << " " << c.code;
    }
}

TEST_F(CallEndingsTest, RevokeWithdrawsTheCallAndLogsTheWithdrawal) {
    CCountedObjectPtr<CPageCall> call = MakeCall();
    call->Revoke();
    EXPECT_EQ(call->m_state, kCallRevoked);
    ASSERT_EQ(engine.completed.size(), 1u);
    EXPECT_EQ(engine.completed[0]->m_result.GetCode(), 99);
    EXPECT_EQ(engine.completed[0]->GetCallId(), call->GetCallId());
    auto notices = TakeNotices();
    ASSERT_EQ(Sources(notices), "<<Gone>>");
    EXPECT_EQ(notices[0]->m_noticeCode, 99);

    const struct {
        std::uint16_t state;
        std::uint32_t preset;
        std::uint16_t successSent;
        std::uint16_t stateAfter;
    } quiet[] = {
        {kCallInProcess, 3, 1, kCallInProcess},    // in process: left alone
        {kCallWaitingForSign, 0, 1, kCallRevoked}, // no result notices wanted
        {kCallWaiting, 3, 0, kCallRevoked},        // never reached
    };
    for (const auto& c : quiet) {
        engine.completed.clear();
        CCountedObjectPtr<CPageCall> other = MakeCall(c.preset);
        other->m_state = c.state;
        other->m_successSent = c.successSent;
        other->Revoke();
        EXPECT_EQ(other->m_state, c.stateAfter);
        EXPECT_TRUE(engine.completed.empty());
        EXPECT_TRUE(TakeNotices().empty());
    }
}

TEST_F(CallEndingsTest, InformSignedTellsOrEndsByWhatTheProviderCan) {
    const struct {
        std::uint32_t capabilities;
        std::uint16_t state;
        std::uint16_t stateAfter;
        const char* notices;
    } cases[] = {
        {3, kCallSigned, kCallSigned, "<<Processing>>"},
        {3, kCallInProcess, kCallInProcess, "<<Processing>>"},
        {3, kCallWaitingForSign, kCallRevoked, "<<Gone>>"},
        {1, kCallWaitingForSign, kCallRevoked, "<<Gone>>"},
        {1, kCallInProcess, kCallInProcess, ""}, // cannot inform, in process: nothing
    };
    for (const auto& c : cases) {
        SetCapabilities(c.capabilities);
        CCountedObjectPtr<CPageCall> call = MakeCall(3, "&");
        call->m_state = c.state;
        call->InformSigned("Bert");
        EXPECT_EQ(call->m_state, c.stateAfter) << c.capabilities << " " << c.state;
        const auto notices = TakeNotices();
        EXPECT_EQ(Sources(notices), c.notices) << c.capabilities << " " << c.state;
        if (!notices.empty() && notices[0]->IsSpecialSource(4)) {
            EXPECT_EQ(notices[0]->m_processorName, "Bert");
        }
    }
}

TEST_F(CallEndingsTest, OptionAnswersEndTheCallWithTheLast) {
    CCountedObjectPtr<CPageCall> call = MakeCall();
    call->m_state = kCallProcessDoneOptions;
    call->m_optionMask = 3;
    call->OptionDone(1, 4, "valve closed");
    EXPECT_EQ(call->m_optionMask, 2u);
    EXPECT_FALSE(call->IsFinished());
    auto notices = TakeNotices();
    ASSERT_EQ(Sources(notices), "<<Option>>");
    EXPECT_EQ(notices[0]->m_optionValue, 1u);
    EXPECT_EQ(notices[0]->m_optionState, 4);
    EXPECT_EQ(notices[0]->m_optionText, "valve closed");

    call->OptionDone(2, 6, "pump off");
    EXPECT_EQ(call->m_optionMask, 0u);
    EXPECT_TRUE(call->IsFinished());
    EXPECT_EQ(call->m_result.GetCode(), 101);
    EXPECT_EQ(call->m_result.GetInfoText(), "6: pump off");
    EXPECT_EQ(Sources(TakeNotices()), "<<Option>>");

    call->OptionDone(2, 1, "late"); // a finished call is left alone
    EXPECT_EQ(call->m_optionText, "pump off");
    EXPECT_TRUE(TakeNotices().empty());
}

} // namespace
