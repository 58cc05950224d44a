// The engine's own signal list: driven by the idle step on the test's
// clock, and the remote-control codes keyed in a call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/model/receiver.h"

namespace {

using engine_test::FreeTcpPort;

class EngineSignalsTest : public ::testing::Test {
protected:
    EngineSignalsTest() : settings(folder.Path("moltrane.ini")) {
        (void)settings.WriteInt("Settings", "CheckLimitsPeriod", 2);
        engine.SetSettingsFile(&settings);
        engine.SetProcessorLoadMeter([] { return 0; });
        auto* receiver = new CReceiver;
        receiver->m_name = "Nobody";
        receiver->m_providerType = 44;
        (void)engine.GetTargetList().Add(receiver);
        // Messages are taken only while the engine is activated.
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        EXPECT_TRUE(engine.Start());
        EXPECT_TRUE(engine.Activate(true));
    }
    // The jobs the signals' messages made.
    int Messages() { return engine.GetJobArray().GetCount(); }
    CSignal* Add(std::int32_t kind, const std::string& name) {
        auto* signal = new CSignal;
        signal->m_nKind = kind;
        signal->m_sName = name;
        signal->m_nUsage = 0; // sends a message: seen as a call of the engine
        signal->m_sReceiver = "Nobody";
        signal->m_sMessageText = name;
        signal->ResetState();
        engine.GetSignalList().Append(signal);
        return signal;
    }

    ManualClock clock;
    TempFolder folder;
    CProfile settings;
    CPageEngine engine;
};

TEST_F(EngineSignalsTest, TheIdleStepEvaluatesTheEnginesOwnList) {
    CSignal* level = Add(CSignal::kKindExpression, "Level");
    level->m_sExpression = "X";
    level->m_bOnChange = true;
    engine.GetValueStorage().SetVariable("X", "1");
    // Steps closer than the 500 ms watchdog, which takes a step of its own.
    for (int i = 0; i < 200 && Messages() == 0; ++i) {
        clock.Advance(100);
        (void)engine.IdleStep();
    }
    EXPECT_EQ(Messages(), 1);
    // Another list in its place: the engine's own is no longer driven.
    engine.SetSignals(nullptr);
    engine.GetValueStorage().SetVariable("X", "2");
    for (int i = 0; i < 200; ++i) {
        clock.Advance(100);
        (void)engine.IdleStep();
    }
    EXPECT_EQ(Messages(), 1);
}

TEST_F(EngineSignalsTest, ARemoteControlCodeIsTakenOnlyFromTheCalledReceiver) {
    Add(CSignal::kKindRemoteControl, "Gate")->m_sRemoteControlCode = "OPEN";
    EXPECT_FALSE(engine.ExecuteRemoteControl(RemoteSender{"+4930123", "+4940999"}, "OPEN"));
    EXPECT_EQ(Messages(), 0);
    EXPECT_TRUE(engine.ExecuteRemoteControl(RemoteSender{"+4930123", "+4930123"}, "OPEN"));
    EXPECT_FALSE(engine.ExecuteRemoteControl(RemoteSender{"+4930123", ""}, "CLOSE"));
    EXPECT_EQ(Messages(), 1);
}

} // namespace
