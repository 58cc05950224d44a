// The engine's own signal list: driven by the idle step on the test's
// clock, and the remote-control codes keyed in a call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"

namespace {

struct Acknowledgements : IEngineAcknowledgements {
    bool SignByCode(const std::string&, const std::string& code, const std::string&) override {
        codes.push_back(code);
        return true;
    }
    bool SignById(const std::string&, const std::string&, int, const std::string&, int) override {
        return false;
    }
    std::vector<std::string> codes;
};

class EngineSignalsTest : public ::testing::Test {
protected:
    EngineSignalsTest() : settings(folder.Path("moltrane.ini")) {
        (void)settings.WriteInt("Settings", "CheckLimitsPeriod", 2);
        engine.SetSettingsFile(&settings);
        engine.SetAcknowledgements(&acks);
        engine.SetProcessorLoadMeter([] { return 0; });
    }
    CSignal* Add(std::int32_t kind, const std::string& name) {
        auto* signal = new CSignal;
        signal->m_nKind = kind;
        signal->m_sName = name;
        signal->m_nUsage = 1; // acknowledges: seen through the neighbour
        signal->ResetState();
        engine.GetSignalList().Append(signal);
        return signal;
    }

    ManualClock clock;
    TempFolder folder;
    CProfile settings;
    Acknowledgements acks;
    CPageEngine engine;
};

TEST_F(EngineSignalsTest, TheIdleStepEvaluatesTheEnginesOwnList) {
    CSignal* level = Add(CSignal::kKindExpression, "Level");
    level->m_sExpression = "X";
    level->m_bOnChange = true;
    engine.GetValueStorage().SetVariable("X", "1");
    std::size_t signedCodes = 0;
    // Steps closer than the 500 ms watchdog, which takes a step of its own.
    for (int i = 0; i < 200 && signedCodes == 0; ++i) {
        clock.Advance(100);
        (void)engine.IdleStep();
        signedCodes = acks.codes.size();
    }
    EXPECT_EQ(acks.codes, (std::vector<std::string>{"Signal/Level"}));
    // Another list in its place: the engine's own is no longer driven.
    engine.SetSignals(nullptr);
    engine.GetValueStorage().SetVariable("X", "2");
    for (int i = 0; i < 200; ++i) {
        clock.Advance(100);
        (void)engine.IdleStep();
    }
    EXPECT_EQ(acks.codes.size(), 1u);
}

TEST_F(EngineSignalsTest, ARemoteControlCodeIsTakenOnlyFromTheCalledReceiver) {
    Add(CSignal::kKindRemoteControl, "Gate")->m_sRemoteControlCode = "OPEN";
    EXPECT_FALSE(engine.ExecuteRemoteControl({"+4930123", "+4940999"}, "OPEN"));
    EXPECT_TRUE(acks.codes.empty());
    EXPECT_TRUE(engine.ExecuteRemoteControl({"+4930123", "+4930123"}, "OPEN"));
    EXPECT_FALSE(engine.ExecuteRemoteControl({"+4930123", ""}, "CLOSE"));
    EXPECT_EQ(acks.codes, (std::vector<std::string>{"Signal/Gate"}));
}

} // namespace
