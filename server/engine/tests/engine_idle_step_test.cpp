// The engine's idle step on a clock the test moves: the per-minute rates
// (smoothed or not, scaled by the true length of a late period), the
// processor-load alarm with its hysteresis, the shift by digital inputs and
// by script, the I/O manager's reopening in its error and initialising
// states, and the cyclic signal expressions.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"

namespace {

using namespace engine_test;
using Count = CPageEngine::EngineCount;

class FakeIoManager : public IEngineIoManager {
public:
    std::int32_t GetState() override { return state; }
    std::int32_t Open() override {
        ++opens;
        return 0;
    }
    void Close() override { ++closes; }
    std::int32_t GetInput(std::int32_t input) override {
        asked.push_back(input);
        return input >= 0 && input < static_cast<int>(inputs.size()) ? inputs[input] : 0;
    }
    std::int32_t state = 2;
    int opens = 0;
    int closes = 0;
    std::vector<std::int32_t> inputs = std::vector<std::int32_t>(8, 0);
    std::vector<std::int32_t> asked;
};

class FakeSignals : public IEngineSignals {
public:
    bool IsEmpty() override { return empty; }
    void ProcessDigitalInputs() override { ++inputRounds; }
    bool EvaluateCyclic(bool restart) override {
        calls.push_back(restart);
        if (unfinished.empty()) {
            return false;
        }
        const bool result = unfinished.front();
        unfinished.pop_front();
        return result;
    }
    bool empty = false;
    int inputRounds = 0;
    std::vector<bool> calls;
    std::deque<bool> unfinished;
};

// The engine's error, warning and information entries of the log list,
// oldest first: result code and text.
std::vector<std::pair<int, std::string>> EngineLogEntries(CPageEngine& engine) {
    std::vector<std::pair<int, std::string>> entries;
    CPageCallArray& done = engine.GetDoneCalls();
    for (int i = done.GetCount() - 1; i >= 0; --i) {
        const CCountedObjectPtr<CPageCall> call = done.GetAt(i);
        const std::string& tag = call->m_serviceCallId;
        if (tag == "<ErrorLog>" || tag == "<WarningLog>" || tag == "<InfoLog>") {
            entries.emplace_back(call->m_result.GetCode(), call->m_messageText);
        }
    }
    return entries;
}

struct IdleBench {
    IdleBench() : settings(folder.Path("moltrane.ini")) {
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        engine->SetLogWriter(&log);
        engine->SetIoManager(&io);
        engine->SetProcessorLoadMeter([this] { return load; });
    }
    // Moves the clock and runs one idle step.
    bool After(std::int64_t ms) {
        clock.Advance(ms);
        return engine->IdleStep();
    }
    std::vector<std::string> Events() {
        std::vector<std::string> texts;
        for (CPageEngineEvent e = engine->GetEventQueue().Pop(); !e.Text.empty();
             e = engine->GetEventQueue().Pop()) {
            texts.push_back(e.Text);
        }
        return texts;
    }
    std::string Variable(const std::string& name) {
        std::string value;
        (void)engine->GetValueStorage().GetValue(name, value);
        return value;
    }

    ManualClock clock; // before the engine, whose deadlines start at construction
    TempFolder folder;
    CProfile settings;
    RecordingLogWriter log;
    FakeIoManager io;
    int load = 0;
    std::unique_ptr<CPageEngine> engine;
};

void Count6Each(CPageEngine& engine) {
    for (int i = 0; i < 6; ++i) {
        for (Count what :
             {Count::JobSubmitted, Count::CallSent, Count::CallCreated, Count::CallError}) {
            engine.CountEvent(what);
        }
    }
}

TEST(EngineIdleStep, RatesOverExactlyTenSecondsSmoothTheJobsAndSentCalls) {
    IdleBench bench;
    Count6Each(*bench.engine);
    (void)bench.After(10000);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::JobSubmitted), 18);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::CallSent), 18);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::CallCreated), 36);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::CallError), 36);
    EXPECT_EQ(bench.Variable("$INJOBSPERMIN"), "18");
    EXPECT_EQ(bench.Variable("$CALLSPERMIN"), "36");
    EXPECT_EQ(bench.engine->GetSystemVariable(kSentCallsPerMin), "18");
    EXPECT_EQ(bench.engine->GetSystemVariable(kErrorsPerMin), "36");

    // Nothing in the next period: the smoothed rates halve, the others are 0.
    (void)bench.After(5000);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::CallCreated), 36); // not yet due
    (void)bench.After(5000);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::JobSubmitted), 9);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::CallCreated), 0);
    EXPECT_EQ(bench.Variable("$ERRORSPERMIN"), "0");
}

TEST(EngineIdleStep, ALatePeriodIsScaledByItsTrueLength) {
    IdleBench bench;
    for (int i = 0; i < 10; ++i) {
        bench.engine->CountEvent(Count::CallCreated);
    }
    (void)bench.After(15000);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::CallCreated), 40); // 10 * 10/15 * 6
    // The next period runs from the last due time on: 5 s later it is due.
    bench.engine->CountEvent(Count::CallCreated);
    (void)bench.After(5000);
    EXPECT_FLOAT_EQ(bench.engine->GetRatePerMinute(Count::CallCreated), 6);
}

TEST(EngineIdleStep, AHighProcessorLoadSetsFailureFiveOnceAndOnlyALowOneClearsIt) {
    IdleBench bench;
    bench.load = 95;
    for (int i = 0; i < 100; ++i) {
        (void)bench.After(500);
    }
    EXPECT_GT(bench.engine->GetProcessorLoad(), 90);
    EXPECT_EQ(bench.engine->GetSystemFailureValue(5), 63);
    std::vector<std::string> events = bench.Events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].rfind("[SystemState(S,5,,63,\" 9", 0), 0U) << events[0];
    // One error-log entry of the alarm (" 95%" behind the code text), one of
    // the failure set itself.
    std::vector<std::pair<int, std::string>> logged = EngineLogEntries(*bench.engine);
    ASSERT_EQ(logged.size(), 2U);
    EXPECT_EQ(logged[0].first, 63);
    EXPECT_EQ(logged[0].second.rfind(" 9", 0), 0U);
    EXPECT_EQ(logged[0].second.back(), '%');

    bench.load = 50;
    for (int i = 0; i < 100; ++i) {
        (void)bench.After(500);
    }
    EXPECT_EQ(bench.engine->GetProcessorLoad(), 50);
    EXPECT_EQ(bench.engine->GetSystemFailureValue(5), 63);
    bench.load = 5;
    for (int i = 0; i < 100 && bench.engine->GetSystemFailureValue(5) != 0; ++i) {
        (void)bench.After(500);
    }
    EXPECT_EQ(bench.engine->GetSystemFailureValue(5), 0);
    EXPECT_EQ(bench.Events(), std::vector<std::string>{"[SystemState(S,5,,0,\"\")]"});
    // Beside the failure set's own entries of the set and the cleared failure.
    logged = EngineLogEntries(*bench.engine);
    ASSERT_EQ(logged.size(), 3U);
    EXPECT_EQ(logged[2].first, 0);
}

TEST(EngineIdleStep, TheLoadAlarmLeavesAFailureFiveOfTheCommandQueueAlone) {
    IdleBench bench;
    bench.load = 100;
    for (int i = 0; i < 100; ++i) {
        (void)bench.After(500);
    }
    ASSERT_EQ(bench.engine->GetSystemFailureValue(5), 63);
    bench.engine->SetSystemFailure(5, 65, "2000 commands pending");
    bench.load = 0;
    for (int i = 0; i < 100; ++i) {
        (void)bench.After(500);
    }
    EXPECT_EQ(bench.engine->GetSystemFailureValue(5), 65);
}

TEST(EngineIdleStep, ShiftByDigitalInputs) {
    IdleBench bench;
    (void)bench.settings.WriteInt("Settings", "ShiftControlMode", 2);
    (void)bench.settings.WriteInt("Settings", "ShiftControlBase", 10);
    (void)bench.settings.WriteInt("Settings", "ShiftControlInput1", 3);
    (void)bench.settings.WriteInt("Settings", "ShiftControlInput2", 5);
    bench.io.state = 0;
    bench.io.inputs[2] = 1; // input 3 on, input 5 off, no third input
    (void)bench.After(5000);
    EXPECT_EQ(bench.engine->GetCurrentShift(), 11);
    EXPECT_EQ(bench.engine->GetDdeItem("System", "Shift"), "11");
    EXPECT_EQ(bench.Variable("$CURRENTSHIFT"), "11");
    EXPECT_EQ(bench.io.asked, (std::vector<std::int32_t>{2, 4}));

    // Input 1 not configured is still read, as number -1.
    (void)bench.settings.WriteInt("Settings", "ShiftControlInput1", 0);
    bench.io.asked.clear();
    (void)bench.After(500);
    EXPECT_EQ(bench.engine->GetCurrentShift(), 10);
    EXPECT_EQ(bench.io.asked.front(), -1);
}

TEST(EngineIdleStep, ShiftByScriptAndZeroForAFailingScript) {
    IdleBench bench;
    (void)bench.settings.WriteInt("Settings", "ShiftControlMode", 1);
    (void)bench.settings.WriteInt("Settings", "ShiftPollTime", 2);
    (void)bench.settings.WriteString("Settings", "ShiftCtrlScript", "3 + 4");
    (void)bench.After(4999);
    EXPECT_EQ(bench.engine->GetCurrentShift(), 0);
    (void)bench.After(1);
    EXPECT_EQ(bench.engine->GetCurrentShift(), 7);
    EXPECT_EQ(bench.engine->GetDdeItem("System", "Shift"), "7");
    (void)bench.settings.WriteString("Settings", "ShiftCtrlScript", "3 + (");
    (void)bench.After(1000);
    EXPECT_EQ(bench.engine->GetCurrentShift(), 7); // the poll time has not passed
    (void)bench.After(1000);
    EXPECT_EQ(bench.engine->GetCurrentShift(), 0);
}

TEST(EngineIdleStep, AnIoManagerInErrorIsReopenedAtOnceAndThenEveryFiveSeconds) {
    IdleBench bench;
    bench.io.state = 3;
    (void)bench.After(5000);
    EXPECT_EQ(bench.io.opens, 1);
    EXPECT_EQ(bench.io.closes, 1);
    EXPECT_EQ(bench.engine->GetSystemFailureValue(3), 36);
    (void)bench.After(4500);
    EXPECT_EQ(bench.io.opens, 1);
    (void)bench.After(500);
    EXPECT_EQ(bench.io.opens, 2);
    bench.io.state = 0;
    (void)bench.After(5000);
    EXPECT_EQ(bench.engine->GetSystemFailureValue(3), 0);
}

TEST(EngineIdleStep, AnInitialisingIoManagerIsReopenedAfterThirtySeconds) {
    IdleBench bench;
    bench.io.state = 1;
    (void)bench.After(5000);
    EXPECT_EQ(bench.io.opens, 0);
    for (int i = 0; i < 59; ++i) {
        (void)bench.After(500);
    }
    EXPECT_EQ(bench.io.opens, 0);
    (void)bench.After(500);
    EXPECT_EQ(bench.io.opens, 1);
    EXPECT_EQ(bench.engine->GetSystemFailureValue(3), 36);
}

TEST(EngineIdleStep, DigitalInputSignalsAreEvaluatedWhileTheIoManagerIsReady) {
    IdleBench bench;
    FakeSignals signals;
    bench.engine->SetSignals(&signals);
    bench.io.state = 0;
    (void)bench.After(5000);
    EXPECT_EQ(signals.inputRounds, 1);
    signals.empty = true;
    (void)bench.After(500);
    EXPECT_EQ(signals.inputRounds, 1);
}

TEST(EngineIdleStep, AnUnfinishedRoundOfExpressionsAsksForMoreIdleTime) {
    IdleBench bench;
    FakeSignals signals;
    bench.engine->SetSignals(&signals);
    signals.unfinished = {true, true, false};
    EXPECT_TRUE(bench.engine->IdleStep());
    EXPECT_TRUE(bench.engine->IdleStep());
    EXPECT_FALSE(bench.engine->IdleStep());
    EXPECT_EQ(signals.calls, (std::vector<bool>{false, false, false}));

    // The watchdog's steps evaluate nothing; once the period has passed a
    // new round starts.
    signals.calls.clear();
    (void)bench.After(5000); // the watchdog
    EXPECT_TRUE(signals.calls.empty());
    (void)bench.After(100);
    EXPECT_EQ(signals.calls, (std::vector<bool>{false}));
    signals.calls.clear();
    (void)bench.After(4900); // 10 s: the watchdog again
    (void)bench.After(100);
    EXPECT_EQ(signals.calls, (std::vector<bool>{false, true}));
}

TEST(EngineIdleStep, APeriodOfZeroStopsTheExpressionRounds) {
    IdleBench bench;
    FakeSignals signals;
    bench.engine->SetSignals(&signals);
    (void)bench.settings.WriteInt("Settings", "CheckLimitsPeriod", 0);
    (void)bench.After(10000); // the watchdog
    (void)bench.After(1);     // the period: its deadline stops, one last round
    signals.calls.clear();
    for (int i = 0; i < 10; ++i) {
        (void)bench.After(20000);
        (void)bench.After(1);
    }
    for (bool restart : signals.calls) {
        EXPECT_FALSE(restart);
    }
}

} // namespace

TEST(EngineIdleStep, TheLoadValueIsTheIntegerRunningAverageOfTheRecordedSamples) {
    // A recorded series with a step, a spike, an unreadable sample (-1: no
    // sample) and a fall back to idle.
    const std::vector<int> samples = {3,  4,  2,   97, 99, 100, 98, -1, 100, 40,
                                      41, 39, 100, 0,  0,  0,   0,  0,  0,   0};
    IdleBench bench;
    bench.load = -1;
    (void)bench.After(5000); // the first watchdog step, no sample yet
    std::int64_t sum = 0;    // the integer formula, divisor 10
    for (const int sample : samples) {
        bench.load = sample;
        (void)bench.After(501); // one watchdog step each
        if (sample >= 0) {
            sum += sample;
            const std::int64_t average = sum / 10;
            sum -= average;
            EXPECT_EQ(bench.engine->GetProcessorLoad(), average) << "after " << sample;
        }
    }
}
