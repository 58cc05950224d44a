// An activated engine on the test clock, as the submission and call-list
// tests need it: its settings file, receivers of provider types that are
// registered (an offline one, an ISDN one and one that needs no line), the
// line automata it is given, and a call log that records every call it is
// handed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/model/receiver.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace engine_test {

inline constexpr std::uint16_t kOfflineType = 7; // line-kind mask 0
inline constexpr std::uint16_t kIsdnType = 8;    // line-kind mask 4
inline constexpr std::uint16_t kAnyLineType = 9; // line-kind mask 32

class NamedProvider : public ServiceProvider {
public:
    explicit NamedProvider(std::uint32_t mask) : m_mask(mask) {}
    std::string GetName() const override { return "Test" + std::to_string(m_mask); }
    std::uint32_t GetLineKindMask() const override { return m_mask; }

private:
    std::uint32_t m_mask;
};

struct SubmissionBench {
    explicit SubmissionBench(int lineCount = 0) : settings(folder.Path("moltrane.ini")) {
        clock.SetLocalTime(2026, 3, 2, 12, 0, 0);
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        EngineSetup setup;
        for (int i = 0; i < lineCount; ++i) {
            setup.linePorts.push_back(i + 1);
        }
        engine->SetSetup(setup);
        engine->SetLineFactory([this] { return std::make_unique<TestLine>(&lines); });
        engine->SetCapiDetected(false, false);
        engine->SetCallLogHandler([this](const CCountedObjectPtr<CPageCall>& call) {
            log.LogCall(*call);
            std::lock_guard lock(log.mutex);
            logged.push_back(call->m_state == kCallStarted ? "started " + call->GetCallId()
                                                           : call->GetCallId());
        });
        for (const auto& [type, mask] : {std::pair{kOfflineType, 0U}, std::pair{kIsdnType, 4U},
                                         std::pair{kAnyLineType, 32U}}) {
            ServiceProviderInfo info;
            info.lineKindMask = mask;
            const std::uint32_t objectMask = mask;
            info.create = [objectMask] { return std::make_unique<NamedProvider>(objectMask); };
            (void)engine->GetProviders().Register(type, std::move(info));
        }
        engine->CreateLines(lineCount);
        (void)engine->Activate(true);
    }
    ~SubmissionBench() { engine.reset(); }

    CReceiver* AddReceiver(const std::string& name, std::uint16_t type = kOfflineType) {
        auto* receiver = new CReceiver;
        receiver->m_name = name;
        receiver->m_id = name;
        receiver->m_providerType = type;
        EXPECT_TRUE(engine->GetTargetList().Add(receiver));
        return receiver;
    }

    std::string Submit(const std::string& target, const std::string& text) {
        MessageSubmission message;
        message.target = target;
        message.text = text;
        message.sendTime = COleDateTime::GetCurrentTime();
        platform::Result<std::string> result = engine->SubmitMessage(message);
        return result ? result.value() : std::string("<error>");
    }

    // Job passes until nothing moves, then the move to the log list.
    void RunTurns(int turns = 5) {
        for (int i = 0; i < turns; ++i) {
            (void)engine->DoJobHandling();
        }
        (void)engine->MoveDoneCallsToLog();
    }

    // The result codes of the log list, newest first.
    std::vector<std::int32_t> LoggedCodes() {
        std::vector<std::int32_t> codes;
        for (int i = 0; i < engine->GetDoneCalls().GetCount(); ++i) {
            codes.push_back(engine->GetDoneCalls().GetAt(i)->m_result.GetCode());
        }
        return codes;
    }

    // A call in the active list, the list owning it.
    CPageCall* AddActiveCall(std::uint16_t state, std::uint16_t priority,
                             const COleDateTime& nextAction, std::uint16_t type = kOfflineType) {
        auto* call = new CPageCall;
        CReceiver receiver;
        receiver.m_name = "R" + std::to_string(engine->GetActiveCalls().GetCount());
        receiver.m_providerType = type;
        call->SetReceiver(&receiver);
        call->m_reference = "node";
        call->m_state = state;
        call->m_priority = priority;
        call->m_nextActionTime = nextAction;
        engine->GetActiveCalls().Add(call, false);
        return call;
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    TempFolder folder;
    CProfile settings;
    RecordingLogWriter log;
    // What the call log was handed, once the writer thread is idle.
    std::vector<std::string> Logged() {
        EXPECT_TRUE(engine->GetCallLogWriter().WaitUntilIdle(10000));
        std::lock_guard lock(log.mutex);
        return logged;
    }
    std::vector<std::string> logged;
    std::vector<TestLine*> lines;
    std::unique_ptr<CPageEngine> engine;
};

inline COleDateTime At(int day, int hour, int minute, int second = 0) {
    return COleDateTime(2026, 3, day, hour, minute, second);
}

} // namespace engine_test
