// The idle step's signal work on the test's clock: the expressions' passes
// on the grid of the evaluation period, its restart after a late pass and
// its end with a period of 0, and the remote-control codes of a call.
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
    // Idle steps at the present time: the input step, then the slices.
    std::size_t Steps(int count) {
        for (int i = 0; i < count; ++i) {
            engine.ProcessSignals();
        }
        return acks.codes.size();
    }

    ManualClock clock;
    TempFolder folder;
    CProfile settings;
    Acknowledgements acks;
    CPageEngine engine;
};

TEST_F(EngineSignalsTest, PassesBeginOnTheGridOfTheEvaluationPeriod) {
    CSignal* level = Add(CSignal::kKindExpression, "Level");
    level->m_sExpression = "X";
    level->m_bOnChange = true;
    CDataValueStorage& store = engine.GetValueStorage();
    store.SetVariable("X", "1");
    EXPECT_EQ(Steps(3), 0u); // the grid begins one period from now
    clock.Advance(2000);
    EXPECT_EQ(Steps(3), 1u);
    EXPECT_EQ(acks.codes[0], "Signal/Level");
    store.SetVariable("X", "2");
    clock.Advance(1000);
    EXPECT_EQ(Steps(3), 1u); // between two grid times
    clock.Advance(1000);
    EXPECT_EQ(Steps(3), 2u);
    // Far behind: one pass now, the grid from here on.
    store.SetVariable("X", "3");
    clock.Advance(10000);
    EXPECT_EQ(Steps(3), 3u);
    store.SetVariable("X", "4");
    clock.Advance(1000);
    EXPECT_EQ(Steps(3), 3u);
    clock.Advance(1000);
    EXPECT_EQ(Steps(3), 4u);
    // A period of 0 ends the passes.
    (void)settings.WriteInt("Settings", "CheckLimitsPeriod", 0);
    store.SetVariable("X", "5");
    for (int i = 0; i < 5; ++i) {
        clock.Advance(2000);
        EXPECT_EQ(Steps(3), 4u);
    }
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
