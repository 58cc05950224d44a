// The turn's steps over the server's engine object, as far as the engine
// has them.
#include "server/app/page_engine_turn_steps.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/tests/support/manual_clock.h"
#include "server/engine/page_engine.h"
#include "server/model/page_call.h"

namespace {

class IdleLine : public IEngineLine {
public:
    void StartLine(int) override {}
    void ReleaseCurrentCall() override {}
    bool IsValid() const override { return true; }
    const CPageCall* GetCurrentCall() const override { return nullptr; }
    int GetStatus() const override { return 0; }
    std::uint32_t GetLineKind() const override { return 0; }
    bool Run() override {
        ++steps;
        return false;
    }
    bool IsActive() override { return false; }
    int GetRunCondition() override { return 0; }
    int steps = 0;
};

TEST(PageEngineTurnSteps, LinesFailuresCallsAndTheLineStateSlotReachTheEngine) {
    ManualClock clock;
    CPageEngine engine;
    EngineSetup setup;
    setup.linePorts = {3, 0};
    engine.SetSetup(setup);
    engine.SetLineFactory([] { return std::make_unique<IdleLine>(); });
    PageEngineTurnSteps steps(engine);

    EXPECT_EQ(steps.GetConfiguredLineCount(), 2);
    steps.CreateLines(2);
    EXPECT_EQ(steps.GetLineAutomatCount(), 2);
    EXPECT_EQ(steps.GetLinePort(0), 3);
    EXPECT_EQ(steps.GetLinePort(1), 0);
    EXPECT_EQ(steps.GetLinePort(7), 0);

    ASSERT_TRUE(engine.SetFailure(0, 2, 1, "", false).ok());
    ASSERT_TRUE(engine.SetFailure(-1, 3, 1, "", false).ok());
    // Set, though without a catalogue its text is empty.
    EXPECT_EQ(steps.GetLineFailureText(0), std::optional<std::string>(""));
    EXPECT_EQ(steps.GetLineFailureText(1), std::nullopt);
    EXPECT_EQ(steps.GetLineFailureText(9), std::nullopt); // not the system's set

    auto* call = new CPageCall;
    call->m_state = kCallOk;
    engine.GetActiveCalls().Add(call, false);
    auto* late = new CPageCall;
    late->m_state = kCallWaiting;
    late->m_callDeadline = COleDateTime::GetCurrentTime() - COleDateTimeSpan(0, 0, 1, 0);
    engine.GetActiveCalls().Add(late, false);
    steps.CheckCallTimeouts();
    EXPECT_TRUE(late->IsFinished()); // its call deadline had passed
    EXPECT_EQ(&GetStatusFileLists(engine).activeCalls, &engine.GetActiveCalls());
    EXPECT_TRUE(steps.MoveDoneCallsToLog());
    EXPECT_EQ(engine.GetActiveCalls().GetCount(), 0);

    std::pair<int, int> notified{-1, -1};
    steps.SetLineStateHandler([&](int line, int status) { notified = {line, status}; });
    steps.NotifyLineState(1, 8);
    EXPECT_EQ(notified, std::make_pair(1, 8));
    steps.SetLineStateHandler({});
    steps.NotifyLineState(0, 0); // nobody listens: nothing happens
}

} // namespace
