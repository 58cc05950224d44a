// The engine with its line automata: a message submitted to a receiver
// goes out over a configured line through a scripted provider type, one
// engine turn after the other on the test's clock, and ends in the log
// list; a failed connect leaves the call to be retried; the port lock, the
// line status and the line failures pass between the lines and the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/engine_lines.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/activity/tests/support/scripted_provider.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "server/config/setup.h"
#include "server/providers/voice/service_provider_voice.h"
#include "server/providers/voice/service_provider_voice_isdn.h"
#include "server/providers/voice/voice_call_media.h"

using ::testing::ElementsAre;

namespace {

constexpr std::uint16_t kScriptedType = 10;
constexpr std::uint32_t kStepMs = 100;

// An activated engine with `lineCount` modem lines on COM 1, 2 ... of the
// installed setup, its own default lines, and a receiver of the scripted
// type; the periodic port checks and sign waits are off. The ports lead to
// no device: a port check that a line failure starts fails, and reaches
// nothing of the machine.
struct LinesBench {
    explicit LinesBench(int lineCount)
        : tambrelSettings("TAMBREL_SYSTEM_INI", folder.Path("SYSTEM.INI")),
          settings(folder.Path("moltrane.ini")) {
        clock.SetLocalTime(2026, 3, 2, 12, 0, 0);
        std::ofstream ports(folder.Path("SYSTEM.INI"));
        ports << "[Ports]\n";
        for (int i = 1; i <= lineCount; ++i) {
            ports << "COM" << i << "=" << folder.Path("no-device-" + std::to_string(i)) << "\n";
        }
        ports.close();
        setup.m_checkPorts = false;
        setup.m_signModeLine = 0;
        EngineSetup engineSetup;
        for (int i = 0; i < lineCount; ++i) {
            CLineSetup line(i);
            line.m_port = i + 1;
            setup.m_lines.push_back(line);
            engineSetup.linePorts.push_back(i + 1);
        }
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        engine->SetSetup(engineSetup);
        engine->SetLineStatusHandler(
            [this](int line, int status) { statuses.emplace_back(line, status); });
        script->typeId = kScriptedType;
        line_test::RegisterScriptedType(engine->GetProviders(), script);
        auto* receiver = new CReceiver;
        receiver->m_name = "Smith";
        receiver->m_id = "Smith";
        receiver->m_providerType = kScriptedType;
        EXPECT_TRUE(engine->GetTargetList().Add(receiver));
        engine->CreateLines(lineCount);
        (void)engine->Activate(true);
    }
    ~LinesBench() { engine.reset(); }

    void Submit(const std::string& text) {
        MessageSubmission message;
        message.target = "Smith";
        message.text = text;
        message.sendTime = COleDateTime::GetCurrentTime();
        ASSERT_TRUE(engine->SubmitMessage(message).ok());
    }
    // One engine turn as far as the lines go: the jobs, then one step of
    // every line; then the time moves on.
    void Turn() {
        (void)engine->DoJobHandling();
        for (int line = 0; line < engine->GetLineCount(); ++line) {
            auto* automat = dynamic_cast<CEngineActivityLine*>(engine->GetLine(line));
            ASSERT_NE(automat, nullptr);
            (void)automat->Run();
        }
        clock.Advance(kStepMs);
    }
    template <typename Done> bool RunUntil(Done done, std::uint32_t limitMs = 3600000) {
        for (std::uint32_t elapsed = 0; elapsed < limitMs; elapsed += kStepMs) {
            Turn();
            if (done()) {
                return true;
            }
        }
        return false;
    }
    // Until the active list is empty and every provider gone.
    bool RunUntilQuiet() {
        return RunUntil(
            [this] { return engine->GetActiveCalls().GetCount() == 0 && script->live == 0; });
    }
    [[nodiscard]] CCountedObjectPtr<CPageCall> Logged(const std::string& text) {
        (void)engine->MoveDoneCallsToLog();
        CPageCallArray& done = engine->GetDoneCalls();
        for (int i = 0; i < done.GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> call = done.GetAt(i);
            if (call.IsAlive() && call->m_messageText == text) {
                return call;
            }
        }
        return {};
    }
    [[nodiscard]] CCountedObjectPtr<CPageCall> Active(const std::string& text) {
        CPageCallArray& active = engine->GetActiveCalls();
        for (int i = 0; i < active.GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> call = active.GetAt(i);
            if (call.IsAlive() && call->m_messageText == text) {
                return call;
            }
        }
        return {};
    }
    // What the lines asked of the scripted providers: the journal without
    // the objects the model made and dropped unused while it queued the
    // call (it asks a provider to format the receiver's number).
    [[nodiscard]] std::vector<std::string> LineJournal() const {
        std::vector<std::string> journal = script->journal;
        while (journal.size() >= 2 && journal[0] == "create" && journal[1] == "delete") {
            journal.erase(journal.begin(), journal.begin() + 2);
        }
        return journal;
    }
    [[nodiscard]] bool SawStatus(int status) const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [status](const auto& entry) { return entry.second == status; });
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    TempFolder folder;
    ScopedEnvironmentVariable tambrelSettings;
    CProfile settings;
    CSetup setup;
    ScopedSetup installed{setup};
    std::shared_ptr<line_test::ProviderScript> script =
        std::make_shared<line_test::ProviderScript>();
    std::vector<std::pair<int, int>> statuses;
    std::unique_ptr<CPageEngine> engine;
};

TEST(EngineLines, TheEngineMakesOneLineAutomatonPerConfiguredLine) {
    LinesBench bench(2);
    ASSERT_EQ(bench.engine->GetLineCount(), 2);
    for (int line = 0; line < 2; ++line) {
        auto* automat = dynamic_cast<CEngineActivityLine*>(bench.engine->GetLine(line));
        ASSERT_NE(automat, nullptr);
        EXPECT_TRUE(automat->IsValid());
        EXPECT_EQ(automat->GetAutomat().GetLineIndex(), line);
        EXPECT_EQ(automat->GetLineKind(), static_cast<std::uint32_t>(CActivityAutomat::kLineModem));
        EXPECT_EQ(automat->GetRunCondition(), CActivityAutomat::kStatusReady);
    }
    // A line failure set through the engine is the line's run condition.
    ASSERT_TRUE(bench.engine->SetFailure(1, 1, 7, "no modem", false).ok());
    EXPECT_EQ(dynamic_cast<CEngineActivityLine*>(bench.engine->GetLine(1))->GetRunCondition(),
              CActivityAutomat::kRunFailure1);
}

TEST(EngineLines, ThePortCheckFollowsTheSetupAndFailsOnAMissingDevice) {
    for (const bool checkPorts : {false, true}) {
        SCOPED_TRACE(checkPorts ? "CheckPorts on" : "CheckPorts off");
        LinesBench bench(1);
        bench.setup.m_checkPorts = checkPorts;
        (void)bench.RunUntil([&] { return bench.engine->GetFailureEntry(0).GetMask() != 0; },
                             CActivityAutomat::kCheckPortsGuardMs + 10000);
        EXPECT_EQ(bench.engine->GetFailureEntry(0).GetMask() != 0, checkPorts);
        EXPECT_EQ(bench.engine->GetFailureEntry(-1).GetMask(), 0U); // the system set untouched
    }
}

TEST(EngineLines, ASubmittedMessageIsSentOverALineAndLogged) {
    // Two lines and a send that takes a while: the call the first line
    // carries is not handed to the second one.
    LinesBench bench(2);
    bench.script->send.push_back({2000, 0, ""});
    bench.Submit("hello");

    ASSERT_TRUE(bench.RunUntilQuiet());
    const CCountedObjectPtr<CPageCall> call = bench.Logged("hello");
    ASSERT_TRUE(call.IsAlive());
    EXPECT_EQ(call->m_state, kCallSent);
    EXPECT_EQ(call->m_result.GetCode(), 0);
    EXPECT_THAT(bench.LineJournal(), ElementsAre("create", "connect", "send hello", "after hello",
                                                 "disconnect", "complete hello", "delete"));
    EXPECT_EQ(bench.engine->GetSentCallCount(), 1);
    // The line status reached the engine's line status update.
    EXPECT_TRUE(bench.SawStatus(CActivityAutomat::kStatusConnecting));
    EXPECT_TRUE(bench.SawStatus(CActivityAutomat::kStatusSending));
    ASSERT_FALSE(bench.statuses.empty());
    EXPECT_EQ(bench.statuses.back().second, CActivityAutomat::kStatusReady);
}

TEST(EngineLines, AFailedConnectLeavesTheCallToBeRetried) {
    LinesBench bench(1);
    bench.script->connect.push_back({500, 11, "no carrier"});
    bench.Submit("hello");

    ASSERT_TRUE(bench.RunUntil([&] {
        const std::vector<std::string> journal = bench.LineJournal();
        return std::count(journal.begin(), journal.end(), "delete") == 1;
    }));
    const CCountedObjectPtr<CPageCall> waiting = bench.Active("hello");
    ASSERT_TRUE(waiting.IsAlive()) << "the call left the active list";
    EXPECT_FALSE(waiting->IsFinished());
    // The failed attempt is in the log as a copy of the call.
    const CCountedObjectPtr<CPageCall> attempt = bench.Logged("hello");
    ASSERT_TRUE(attempt.IsAlive());
    EXPECT_EQ(attempt->m_state, kCallFailed);
    EXPECT_EQ(attempt->GetCallId(), waiting->GetCallId());

    ASSERT_TRUE(bench.RunUntilQuiet());
    const CCountedObjectPtr<CPageCall> call = bench.Logged("hello");
    ASSERT_TRUE(call.IsAlive());
    EXPECT_EQ(call->m_state, kCallSent);
    EXPECT_THAT(bench.LineJournal(),
                ElementsAre("create", "connect", "release hello", "delete", "create", "connect",
                            "send hello", "after hello", "disconnect", "complete hello", "delete"));
}

TEST(EngineLines, APortFailureIsTheEnginesLineFailureUntilASend) {
    LinesBench bench(1);
    bench.script->connect.push_back({500, 6, "port busy"});
    bench.Submit("hello");
    auto* line = dynamic_cast<CEngineActivityLine*>(bench.engine->GetLine(0));
    ASSERT_NE(line, nullptr);

    ASSERT_TRUE(bench.RunUntil([&] { return bench.engine->IsFailureSet(0, 0); }));
    EXPECT_EQ(line->GetRunCondition(), CActivityAutomat::kRunFailure0);
    ASSERT_TRUE(bench.RunUntilQuiet());
    EXPECT_EQ(bench.Logged("hello")->m_state, kCallSent);
    EXPECT_FALSE(bench.engine->IsFailureSet(0, 0));
    std::vector<std::string> events;
    for (CPageEngineEvent e = bench.engine->GetEventQueue().Pop(); !e.Text.empty();
         e = bench.engine->GetEventQueue().Pop()) {
        if (e.Text.rfind("[SystemState(L,0,", 0) == 0) {
            events.push_back(e.Text);
        }
    }
    EXPECT_THAT(events,
                ElementsAre("[SystemState(L,0,1,6,\"port busy\")]", "[SystemState(L,0,1,0,\"\")]"));
}

TEST(EngineLines, ThePortLockHoldsTheLinesIdle) {
    LinesBench bench(1);
    bench.engine->SetDdeItem("System", "PortLock", "1");
    bench.Submit("hello");
    for (int turn = 0; turn < 100; ++turn) {
        bench.Turn();
    }
    EXPECT_TRUE(bench.LineJournal().empty());
    ASSERT_TRUE(bench.Active("hello").IsAlive());

    bench.engine->SetDdeItem("System", "PortLock", "0");
    ASSERT_TRUE(bench.RunUntilQuiet());
    EXPECT_EQ(bench.Logged("hello")->m_state, kCallSent);
}

} // namespace

namespace {

TEST(EngineLines, EveryModemAndIsdnLineGetsTheAcknowledgementListener) {
    LinesBench bench(5);
    bench.setup.m_lines[0].m_gsm = true;
    bench.setup.m_lines[1].m_tetra = true;
    bench.setup.m_lines[3].m_port = -1;
    bench.setup.m_lines[4].m_davedez = true;
    CEngineLineServices services(*bench.engine);
    // Port 3 is an analog line: its caller is answered and asked for the code.
    for (const int port : {1, 2, 3, 5}) {
        EXPECT_NE(dynamic_cast<CServiceProviderVoice*>(services.CreateSignCallProvider(port).get()),
                  nullptr)
            << port;
    }
    // The ISDN line answers through its connection.
    EXPECT_NE(dynamic_cast<CServiceProviderVoiceIsdn*>(services.CreateSignCallProvider(-1).get()),
              nullptr);
    EXPECT_EQ(services.CreateSignCallProvider(-2), nullptr);
    EXPECT_EQ(services.CreateSignCallProvider(0), nullptr);
}

// The voice providers the engine makes, for calls and as listeners, speak
// through its one speech and conversion worker, in the setup's language.
TEST(EngineLines, TheVoiceProvidersShareTheEnginesSpeechFromItsStart) {
    LinesBench bench(2);
    bench.setup.m_lines[1].m_port = -1;
    bench.setup.m_languageId = 0x0407;
    bench.setup.m_gender = 1;
    (void)bench.settings.WriteInt("Settings", "SocketPort", engine_test::FreeTcpPort());
    CEngineLineServices services(*bench.engine);
    bench.engine->SetCapiDetected(false, false);
    EXPECT_EQ(bench.engine->GetVoiceMedia(), nullptr);
    ASSERT_TRUE(bench.engine->Start());
    VoiceCallMedia* media = bench.engine->GetVoiceMedia();
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->Language().languageId, 0x0407);
    EXPECT_EQ(media->Language().gender, 1);
    bench.engine->SetVoiceSpeechLanguage(0x0409, 2);
    EXPECT_EQ(media->Language().languageId, 0x0409);

    // Each provider uses the engine's: a conversion started through the
    // engine's worker is polled to its end by the same worker.
    const auto listener = services.CreateSignCallProvider(1);
    ASSERT_NE(dynamic_cast<CServiceProviderVoice*>(listener.get()), nullptr);
    EXPECT_EQ(&static_cast<CServiceProviderVoice&>(*listener).GetMedia(), media);
    const auto isdn = services.CreateSignCallProvider(-1);
    ASSERT_NE(dynamic_cast<CServiceProviderVoiceIsdn*>(isdn.get()), nullptr);
    EXPECT_EQ(&static_cast<CServiceProviderVoiceIsdn&>(*isdn).GetMedia(), media);
    CServiceProviderVoice call;
    services.PrepareProvider(call);
    EXPECT_EQ(&call.GetMedia(), media);
    bench.engine->Stop();
}

} // namespace
