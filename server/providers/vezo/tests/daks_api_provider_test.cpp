// The VEZO-API provider against the stand-in: its calls through the real
// line automaton on the rig's line (slot 0) on the test clock, the keys of
// each acknowledgement step, the plain calling name and text, the causes,
// refused logins, unanswered and failed dials; then the resident instance
// with failure 16, reconnects and keep-alives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "server/activity/activity_automat.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/vezo/service_provider_daks_api.h"
#include "server/providers/vezo/tests/support/vezo_test_fixture.h"

namespace {

using provider_test::RecordedFailure;
using provider_test::RigClock;
using vezo_test::kSection;
using vezo_test::VezoFixture;
using Fields = std::map<std::string, std::string>;

// Lies outside every result these tests expect (0 to 133), so a call that never comes back to
// ready shows up as a mismatch and cannot pass for a real outcome.
constexpr std::int32_t kNotRun = -1000;

// Drives the provider in two ways: RunCall sends a call through the real line automaton, while
// tests that must stop halfway hold a provider themselves and call Run. Both share the one VEZO
// client. The fixture resets it only between tests, so a connection or login left by one call is
// still there for the next call of the same test.
class DAKSapiTest : public VezoFixture {
protected:
    DAKSapiTest() {
        // RunCall only names type 103 on its calls and hands no provider to the automaton, so the
        // class has to be registered before the first call.
        rig.Engine().GetProviders().Add(CServiceProviderDAKSapi::kTypeId,
                                        RUNTIME_CLASS(CServiceProviderDAKSapi));
    }

    // One call through the line automaton: its result once the line is
    // ready again after the attempt.
    std::int32_t RunCall(const std::string& text, const std::string& signSteps = "",
                         std::uint32_t limitMs = 400000) {
        provider_test::RigLineServices line(rig);
        CActivityAutomat automat(line);
        line.automat = &automat;
        automat.Start(0);
        // Kept in the fixture's counted pointer, so a test can still read the result and the
        // acknowledgement after the line and the automaton have gone out of scope.
        call = line.AddCall(text, CServiceProviderDAKSapi::kTypeId,
                            CPhoneNumber("", "", "0301234", false));
        call->GetReceiver().m_signSteps = signSteps;
        // The automaton can report ready before it has picked up the call. The flag latches the
        // first status other than ready, and only a ready after that counts as the end of the
        // attempt.
        bool busy = false;
        if (!StepUntil(
                [&] {
                    (void)automat.Run();
                    busy |= automat.GetStatus() != CActivityAutomat::kStatusReady;
                },
                [&] { return busy && automat.GetStatus() == CActivityAutomat::kStatusReady; },
                limitMs)) {
            return kNotRun;
        }
        return call->m_result.GetCode();
    }

    int Notifications(Fields& last) { return standIn.Last("notifications", last); }

    CCountedObjectPtr<CPageCall> call;
};

TEST_F(DAKSapiTest, TheConstantsAndTheSwitchOfApiServer) {
    CServiceProviderDAKSapi provider;
    EXPECT_EQ(provider.GetTypeId(), 103);
    EXPECT_EQ(provider.GetName(), "VEZO-API");
    EXPECT_EQ(provider.GetDisplayName(), "VEZO-API");
    EXPECT_EQ(provider.GetLineKindMask(), 32U);
    EXPECT_EQ(provider.GetDefaultAccessNumber().GetNumber(), "-");
    EXPECT_TRUE(provider.IsOffline());
    // The same instance answers 4 and then 0, which shows that the settings are read again at each
    // question and not once at construction.
    EXPECT_EQ(provider.GetCapabilities(), 4U);
    rig.SetSetting(kSection, "ApiServer", "");
    EXPECT_EQ(provider.GetCapabilities(), 0U);
    EXPECT_EQ(RunCall("Feuer"), 11);
    EXPECT_EQ(standIn.GetStats().connections, 0);
}

TEST_F(DAKSapiTest, WithoutAStepTheKeyOneFinishesAndOtherKeysAreDropped) {
    ASSERT_EQ(standIn.Command("notify input 51"), "ok");
    EXPECT_EQ(RunCall("Feuer Halle 3"), 0) << call->m_result.GetInfoText();
    EXPECT_TRUE(call->m_signSource.empty());
    Fields notification;
    ASSERT_EQ(Notifications(notification), 1);
    // Thirteen characters are few enough for the client's padding, so 16 spaces and a dot follow
    // and 30 characters go out.
    EXPECT_EQ(notification["text"], "Feuer Halle 3" + std::string(16, ' ') + ".");
    // Two fields read as one string. The client sends 0 and 1 here for mode 0, so a call without a
    // step goes out in that mode.
    EXPECT_EQ(notification["b69"] + notification["b84"], "01");
    // The recipient hangs up after the text: within 10 s 34, later 0.
    ASSERT_EQ(standIn.Command("notify hangup 16"), "ok");
    EXPECT_EQ(RunCall("Feuer Halle 4"), 34);
    ASSERT_EQ(standIn.Command("notify input 7"), "ok");
    // Key 7 is not the 1 that finishes such a call, so it counts as no answer and the result is
    // 20.
    EXPECT_EQ(RunCall("Feuer Halle 5", "", 400000), 20);
}

TEST_F(DAKSapiTest, ThePercentStepAcknowledgesWithTheKey) {
    struct Case {
        std::string step;
        std::string keys;
        std::string answer;
    };
    // In the second case the 9 is passed over and the 1 behind it acknowledges. The step "&" is
    // treated like "%", down to the same notification fields.
    const std::vector<Case> cases = {{"%", "0", "0"}, {"%", "91", "1"}, {"&", "1", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step + " " + c.keys);
        ASSERT_EQ(standIn.Command("notify input " + c.keys), "ok");
        EXPECT_EQ(RunCall("Gas Keller", c.step), 0) << call->m_result.GetInfoText();
        // The source is filled in only when a step was acknowledged; the call without a step above
        // leaves it empty although it also ends with 0.
        EXPECT_EQ(call->m_signSource, "VEZO");
        Fields notification;
        ASSERT_GE(Notifications(notification), 1);
        // This pair belongs to the client's mode 1, unlike the 0 and 1 of a call without a step.
        EXPECT_EQ(notification["b69"] + notification["b84"], "21");
    }
}

TEST_F(DAKSapiTest, AnotherStepWhoseKeysNobodyTakesSendsTheTextAgain) {
    // The two cues are used up in turn: the first text is answered with 99, which does not match
    // step 42, so the text goes out again and meets the hang-up. That gives two notifications and
    // result 34.
    ASSERT_EQ(standIn.Command("notify input 99"), "ok");
    ASSERT_EQ(standIn.Command("notify hangup 16"), "ok");
    EXPECT_EQ(RunCall("Wasser", "42"), 34);
    Fields notification;
    EXPECT_EQ(Notifications(notification), 2);
    // The pair of mode 2, which the provider uses for a step that expects its own keys.
    EXPECT_EQ(notification["b69"] + notification["b84"], "30");
}

TEST_F(DAKSapiTest, PlainCallingNamesAndTextsCutTo250) {
    EXPECT_EQ(CServiceProviderDAKSapi::MakePlain("Büro Süd"), "Buero Sued");
    // The last letter takes two bytes in UTF-8 but gives a single "?", because characters are
    // counted and not bytes.
    EXPECT_EQ(CServiceProviderDAKSapi::MakePlain("Café"), "Caf?");
    // The seven German letters are spelt out and the space stays. The remaining five characters
    // all lie above "z" and give one "?" each, even the euro sign with its three bytes.
    EXPECT_EQ(CServiceProviderDAKSapi::MakePlain("ÄÖÜäöüß {|}~€"), "AeOeUeaeoeuess ?????");
    rig.SetSetting(kSection, "CallingName", "Büro Süd");
    rig.SetSetting(kSection, "CallingNumber", "0309876");
    ASSERT_EQ(standIn.Command("notify input 1"), "ok");
    // The text has 300 characters, the last of them outside ASCII. The cut to 250 falls before it,
    // and at that length no padding is added.
    EXPECT_EQ(RunCall(std::string(299, 'a') + "é"), 0);
    Fields placed;
    ASSERT_EQ(standIn.Last("calls", placed), 1);
    EXPECT_EQ(placed["callingName"], "Buero Sued");
    EXPECT_EQ(placed["callingNumber"], "0309876");
    EXPECT_EQ(placed["called"], "0301234");
    Fields notification;
    ASSERT_EQ(Notifications(notification), 1);
    EXPECT_EQ(notification["text"], std::string(250, 'a'));
    // The second call must pick up the changed setting, although the client is the same as for the
    // first.
    rig.SetSetting(kSection, "CallingName", "Café");
    ASSERT_EQ(standIn.Command("notify input 1"), "ok");
    EXPECT_EQ(RunCall("Feuer"), 0);
    ASSERT_EQ(standIn.Last("calls", placed), 2);
    EXPECT_EQ(placed["callingName"], "Caf?");
}

TEST_F(DAKSapiTest, EndedConnectionsGiveTheirCausesResult) {
    struct Case {
        std::string events;
        std::int32_t result;
    };
    // Plain numbers are connection states in order; "d" ends the connection with the cause behind
    // it. So "1 d17" rings, ends with cause 17 and gives 10, "d34" ends before any state, and the
    // last case falls back to state 0 without a cause and gives 11, just as cause 0 does.
    const std::vector<Case> cases = {{"1 d17", 10}, {"1 d0", 11},   {"1 4 d21", 34}, {"1 d29", 33},
                                     {"d34", 6},    {"1 d52", 133}, {"1 2 3 0", 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        ASSERT_EQ(standIn.Command("events " + c.events), "ok");
        EXPECT_EQ(RunCall("Feuer"), c.result);
    }
    // Further causes are asked for directly, without a call. Several causes can share one result:
    // 57 gives 6, as 34 does above.
    EXPECT_EQ(CServiceProviderDAKSapi::ResultOfCause(87), 23);
    EXPECT_EQ(CServiceProviderDAKSapi::ResultOfCause(38), 47);
    EXPECT_EQ(CServiceProviderDAKSapi::ResultOfCause(57), 6);
}

TEST_F(DAKSapiTest, FourRefusedLoginsGive39AndDisconnect) {
    // Cause 5 is a refusal; the client's own login test shows that 0 and 6 are accepted.
    ASSERT_EQ(standIn.Command("login 5"), "ok");
    EXPECT_EQ(RunCall("Feuer"), 39);
    Fields login;
    // One login and three repeats, all refused, before the provider gives up.
    EXPECT_EQ(standIn.Last("logins", login), 4);
    // The provider closes the connection after the last refusal, so the call below has to connect
    // anew.
    EXPECT_FALSE(Server().IsConnected());
    // Unanswered logins count the same, 30 s each.
    ASSERT_EQ(standIn.Command("login 0"), "ok");
    ASSERT_EQ(standIn.Command("silent on"), "ok");
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(RunCall("Feuer"), 39);
    // Four waits of 30 s make 120 s on the test clock, which StepUntil advances; no real time of
    // that length passes.
    EXPECT_GE(RigClock::Elapsed() - start, 4U * 30000U);
}

TEST_F(DAKSapiTest, UnansweredAndUndialledCallsGive11) {
    // The connection gets as far as state 4 but never to 10, the answered state, so only the 120 s
    // answer deadline ends the call.
    ASSERT_EQ(standIn.Command("events 1 4"), "ok");
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(RunCall("Feuer"), 11);
    EXPECT_GE(RigClock::Elapsed() - start, 120000U);
    // The first call must have released its C-Group by now: a slot that still had one would dial
    // at once, and the count of calls below would be 2 instead of 1.
    ASSERT_EQ(standIn.Command("cgroup none"), "ok");
    EXPECT_EQ(RunCall("Feuer"), 11);
    Fields placed;
    EXPECT_EQ(standIn.Last("calls", placed), 1);
    // Nobody listens: two attempts, then 11.
    ASSERT_EQ(standIn.Command("down"), "ok");
    // Drops the session that is still open; otherwise the call would go on using it and never try
    // to connect.
    Server().DisconnectServer();
    EXPECT_EQ(RunCall("Feuer"), 11);
}

TEST_F(DAKSapiTest, ALineOutsideTheSlotsCannotDial) {
    CServiceProviderDAKSapi provider;
    // The client refuses to dial on slot 240, and the provider must turn that into a result
    // instead of waiting for a C-Group that cannot come.
    provider.SetLine(240);
    CPageCall page;
    page.GetReceiver().m_phoneNumber = CPhoneNumber("", "", "0301234", false);
    ASSERT_TRUE(provider.CheckCall(page));
    provider.ConnectToService();
    bool finished = false;
    // Without an automaton the test calls Run itself; it returns true once the operation under way
    // has ended.
    ASSERT_TRUE(StepUntil([&] { finished = provider.Run(); }, [&] { return finished; }));
    EXPECT_EQ(provider.GetResult(), 11);
    // A receiver without a number is turned down in CheckCall with 23, before any connection is
    // tried.
    CPageCall nobody;
    EXPECT_FALSE(provider.CheckCall(nobody));
    EXPECT_EQ(provider.GetResult(), 23);
}

TEST_F(DAKSapiTest, AnAbortWhileRingingAndAConnectionThatIsNotCleared) {
    CServiceProviderDAKSapi provider;
    provider.SetLine(0);
    CPageCall page;
    page.GetReceiver().m_phoneNumber = CPhoneNumber("", "", "0301234", false);
    ASSERT_TRUE(provider.CheckCall(page));
    // Only the ringing state is played, so the call stays unanswered until the abort.
    ASSERT_EQ(standIn.Command("events 1"), "ok");
    provider.ConnectToService();
    bool finished = false;
    // Stops as soon as the slot has a connection id (0xFFFF means none). The assertion behind it
    // makes sure that the ringing ended the loop and not an early failure.
    ASSERT_TRUE(StepUntil([&] { finished = provider.Run(); },
                          [&] { return finished || Server().GetSlot(0).connectionId != 0xFFFF; }));
    ASSERT_FALSE(finished);
    provider.Abort();
    // An abort does not finish at once; Run has to go on being called until it reports the end
    // with result 2.
    ASSERT_TRUE(StepUntil([&] { finished = provider.Run(); }, [&] { return finished; }));
    EXPECT_EQ(provider.GetResult(), 2);
    // The ringing call was released.
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetSlot(0).cGroupId == 0xFFFF; }));
    // Answered, then the server does not clear the connection: 12 after 10 s.
    ASSERT_EQ(standIn.Command("events 1 10"), "ok");
    provider.ConnectToService();
    // The flag is still true from the abort, but StepUntil runs the step before it asks, so the
    // old value is overwritten first.
    ASSERT_TRUE(StepUntil([&] { finished = provider.Run(); }, [&] { return finished; }));
    ASSERT_EQ(provider.GetResult(), 0);
    EXPECT_TRUE(provider.IsConnected());
    // Silenced only after the answer, so that the call connects normally and just the clearing
    // stays unconfirmed.
    ASSERT_EQ(standIn.Command("silent on"), "ok");
    provider.DisconnectFromService();
    // Reading the time after the request loses nothing, because the clock moves only inside
    // StepUntil.
    const std::uint32_t start = RigClock::Elapsed();
    ASSERT_TRUE(StepUntil([&] { finished = provider.Run(); }, [&] { return finished; }));
    EXPECT_EQ(provider.GetResult(), 12);
    EXPECT_GE(RigClock::Elapsed() - start, 10000U);
}

// The engine's failures as the engine keeps them: a set failure stays set.
struct FailureKeepingServices : provider_test::RigEngineServices {
    // Searches from the newest record back, so the latest report for this line and id decides.
    // After 11 the failure is set, after a later 0 it is clear, and without a record it counts as
    // clear.
    bool IsLineFailureSet(int line, int id) override {
        for (auto it = failures.rbegin(); it != failures.rend(); ++it) {
            if (it->line == line && it->id == id) {
                return it->value != 0;
            }
        }
        return false;
    }
};

TEST_F(DAKSapiTest, TheResidentInstanceKeepsTheClientUpAndShowsItsLoss) {
    FailureKeepingServices services;
    // The order of these three matters: they are destroyed in reverse, so the provider goes first,
    // while the replaced engine services are still in place.
    ScopedEngineServices scope(services);
    CServiceProviderDAKSapi resident;
    resident.Activate();
    ASSERT_TRUE(StepUntil([&] { resident.Poll(); },
                          [&] { return Server().GetLoginState() == 2 && resident.IsClientUp(); }));
    // A single record although Poll ran many times; line -1 stands where a real line number would
    // be.
    EXPECT_EQ(services.failures, (std::vector<RecordedFailure>{{-1, 16, 0, ""}}));
    // A minute without sending: one keep-alive.
    ASSERT_TRUE(StepUntil([&] { resident.Poll(); },
                          [&] { return standIn.GetStats().keepAlives == 1; }, 70000, 1000));
    // The stand-in stops: failure 16 with 11, once, and a try every 60 s
    // (the first at once, the last deadline having passed long ago).
    ProcessTraceViewer viewer;
    ASSERT_EQ(standIn.Command("down"), "ok");
    // Emptying the list also makes the failure read as clear, which agrees with the 0 reported
    // last, so the loss must be reported anew.
    services.failures.clear();
    ASSERT_TRUE(StepUntil([&] { resident.Poll(); }, [&] { return !services.failures.empty(); },
                          10000, 1000));
    const std::uint32_t down = RigClock::Elapsed();
    // 125 s cover the tries at about 0, 60 and 120 s, which are the three counted below, and stop
    // well before a fourth.
    ASSERT_TRUE(StepUntil([&] { resident.Poll(); },
                          [&] { return RigClock::Elapsed() - down > 125000; }, 200000, 1000));
    // Still one record after three failed tries, because a failure that is already set is not
    // reported again.
    EXPECT_EQ(services.failures, (std::vector<RecordedFailure>{{-1, 16, 11, ""}}));
    EXPECT_FALSE(resident.IsClientUp());
    ASSERT_TRUE(viewer.Settle());
    const std::vector<std::string> texts = viewer.Texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) {
                                // Each failed try leaves one text with this beginning; address and
                                // error number follow, so only the start is compared.
                                return text.find("VEZO Connecting to server") == 0;
                            }),
              3);
    // Back: the next try connects, logs in and clears the failure.
    ASSERT_EQ(standIn.Command("up"), "ok");
    ASSERT_TRUE(StepUntil([&] { resident.Poll(); },
                          [&] { return Server().GetLoginState() == 2 && resident.IsClientUp(); },
                          70000, 1000));
    EXPECT_EQ(services.failures.back(), (RecordedFailure{-1, 16, 0, ""}));
    EXPECT_EQ(standIn.GetStats().connections, 2);
    // Deactivated: logged out, disconnected 100 ms later.
    resident.Deactivate();
    // Poll is no longer called after Deactivate; servicing the client must be enough to send the
    // logout and then close the socket.
    ASSERT_TRUE(ServiceUntil([&] { return !Server().IsSocketOpen(); }));
    const std::vector<std::string> names = standIn.Received();
    EXPECT_EQ(names.back(), "Request: Logout");
}

} // namespace
