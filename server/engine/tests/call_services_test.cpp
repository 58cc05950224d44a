// The engine's side of acknowledgements and call endings: the configured
// notification script, the sign log entry, and the notice calls that the
// tree's call steps now send through the engine's own call start.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/engine/tests/support/submission_bench.h"

namespace {

using namespace engine_test;

constexpr std::uint16_t kNoticeType = 11; // both kinds of notices, no line needed

struct CallServicesBench : SubmissionBench {
    CallServicesBench() {
        ServiceProviderInfo info;
        info.capabilities = kCapabilityGroupResultNotices | kCapabilityInformationNotices;
        info.create = [] { return std::make_unique<NamedProvider>(0); };
        (void)engine->GetProviders().Register(kNoticeType, std::move(info));
    }

    // A delivered call waiting for its acknowledgement in the active list.
    CPageCall* AddWaitingCall(const std::string& signSteps) {
        CPageCall* call =
            AddActiveCall(kCallWaitingForSign, 5, COleDateTime::GetCurrentTime(), kNoticeType);
        call->GetReceiver().m_signSteps = signSteps;
        call->m_successSent = 1;
        call->m_jobId = "J1";
        call->m_clientId = "C1";
        return call;
    }

    void DrainEvents() {
        while (engine->GetEventQueue().GetCount() > 0) {
            (void)engine->GetEventQueue().Pop();
        }
    }

    std::vector<std::string> ActiveSources() {
        std::vector<std::string> sources;
        for (int i = 0; i < engine->GetActiveCalls().GetCount(); ++i) {
            sources.push_back(engine->GetActiveCalls().GetAt(i)->m_source);
        }
        return sources;
    }
};

TEST(CallServices, AnAcknowledgementRunsTheConfiguredScriptAndEntersTheSignLog) {
    CallServicesBench bench;
    (void)bench.settings.WriteString("Settings", "SignNotifyScript",
                                     "told := $SIGNCODE;(*nl*)caller := $CALLCID");
    (void)bench.settings.WriteInt("Settings", "Signing", 1);
    CPageCall* call = bench.AddWaitingCall("%");
    bench.DrainEvents();
    ASSERT_TRUE(call->Sign("Desk", "1", "ok"));
    EXPECT_EQ(call->m_state, kCallSigned);

    std::string value;
    ASSERT_TRUE(bench.engine->GetValueStorage().GetValue("told", value));
    EXPECT_EQ(value, "%"); // the step just answered
    ASSERT_TRUE(bench.engine->GetValueStorage().GetValue("caller", value));
    EXPECT_EQ(value, "C1");

    // The sign log: an engine log entry in front of the signed call, which
    // it brought to the log list.
    ASSERT_EQ(bench.engine->GetDoneCalls().GetCount(), 2);
    EXPECT_EQ(bench.engine->GetDoneCalls().GetAt(1)->GetCallId(), call->GetCallId());
    CCountedObjectPtr<CPageCall> entry = bench.engine->GetDoneCalls().GetAt(0);
    EXPECT_EQ(entry->m_serviceCallId, "<SignLog>");
    EXPECT_EQ(entry->m_groupName, "Desk");
    EXPECT_EQ(entry->m_groupType, 0xFFFF);
    EXPECT_EQ(entry->m_source, "<<Sign>>");
    EXPECT_EQ(entry->m_messageText, "1: ok");
    EXPECT_EQ(entry->m_result.GetCode(), 1);

    // The notifications went out, XML form or not: the call's end, then
    // the acknowledgement.
    ASSERT_EQ(bench.engine->GetEventQueue().GetCount(), 2u);
    EXPECT_EQ(bench.engine->GetEventQueue().Pop().Text,
              "[CallDone(\"J1." + call->GetCallId() + "\",\"C1\",1)]");
    EXPECT_EQ(bench.engine->GetEventQueue().Pop().Text,
              "[CallSigned(\"1\",\"J1." + call->GetCallId() + "\",\"C1\")]");
}

TEST(CallServices, WithoutSigningOnNoSignLogIsWritten) {
    CallServicesBench bench;
    CPageCall* call = bench.AddWaitingCall("%");
    ASSERT_TRUE(call->Sign("Desk", "1", ""));
    EXPECT_EQ(bench.engine->GetDoneCalls().GetCount(), 0);
}

TEST(CallServices, TheTreesCallStepsSendNoticesThroughTheEnginesCallStart) {
    CallServicesBench bench;
    bench.DrainEvents();
    CPageCall* signedCall = bench.AddWaitingCall("&");
    signedCall->m_state = kCallSigned;
    bench.engine->InformCallSigned(*signedCall, "Bert");
    CPageCall* waiting = bench.AddWaitingCall("%");
    bench.engine->SendGroupResult(*waiting, 100);
    EXPECT_TRUE(bench.engine->FinishCallWithResult(*waiting, 100));
    EXPECT_EQ(waiting->m_state, kCallGone);
    EXPECT_FALSE(bench.engine->FinishCallWithResult(*waiting, 100)); // finished already

    const std::vector<std::string> expected = {"<<Processing>>", "<<Gone>>", "<<Gone>>"};
    std::vector<std::string> sources = bench.ActiveSources();
    sources.erase(std::remove(sources.begin(), sources.end(), std::string()), sources.end());
    EXPECT_EQ(sources, expected);
    for (int i = 0; i < bench.engine->GetActiveCalls().GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> notice = bench.engine->GetActiveCalls().GetAt(i);
        if (notice->IsNoticeCall()) {
            EXPECT_EQ(notice->m_state, kCallWaiting); // queued to be sent
        }
    }
    // Notices announce no start; the finished call announced its end.
    ASSERT_EQ(bench.engine->GetEventQueue().GetCount(), 1u);
    EXPECT_EQ(bench.engine->GetEventQueue().Pop().Text.rfind("[CallDone(", 0), 0u);
}

} // namespace
