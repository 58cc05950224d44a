// Signal conditions that may wait run on the script worker: the engine
// turns go on while a condition reads SNMP from an agent that never
// answers, the outcome is taken in the turn after it is ready (with the
// variables the script changed), and a condition still running at its
// time-out on the test clock is abandoned with the failed outcome.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "script/script_waits.h"
#include "script/plant/snmp_client.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/udp_listener.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

namespace {

using engine_test::FreeTcpPort;

// The real SNMP client with a time-out of its own and no retries.
class QuickSnmp final : public SnmpClient {
public:
    explicit QuickSnmp(std::uint32_t timeoutMs) : m_timeoutMs(timeoutMs) {}
    Read GetValue(const std::string& agent, const std::string& community, const std::string& oid,
                  std::string& value) override {
        CSnmpConnection* connection = m_client.GetConnection(agent, community);
        if (connection == nullptr) {
            return Read::NoAgent;
        }
        connection->SetTimeout(m_timeoutMs);
        connection->SetRetries(0);
        return connection->GetValue(oid, value) ? Read::Done : Read::NoValue;
    }
    [[nodiscard]] std::unique_ptr<SnmpClient> Fresh() const override {
        return std::make_unique<QuickSnmp>(m_timeoutMs);
    }

private:
    std::uint32_t m_timeoutMs;
    CSnmpClient m_client;
};

class RecordingRouter : public ICommandReplyRouter {
public:
    void RouteReply(const CMoltraneMessage& reply) override {
        std::lock_guard lock(mutex);
        replies.push_back(reply.Text);
    }
    void SetRefuseConnections(bool) override {}
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return replies.size();
    }
    std::mutex mutex;
    std::vector<std::string> replies;
};

class ScriptWorkerTest : public ::testing::Test {
protected:
    ScriptWorkerTest() : settings(folder.Path("moltrane.ini")) {
        (void)settings.WriteInt("Settings", "CheckLimitsPeriod", 2);
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        engine.SetSettingsFile(&settings);
        engine.SetProcessorLoadMeter([] { return 0; });
        auto* receiver = new CReceiver;
        receiver->m_name = "Nobody";
        receiver->m_providerType = 44;
        (void)engine.GetTargetList().Add(receiver);
        EXPECT_TRUE(engine.Start());
        EXPECT_TRUE(engine.Activate(true));
        engine.SetStartupComplete();
        engine.GetCommandQueue().SetReplyRouter(&router);
        (void)engine.DoCommandHandling(); // opens the queue
    }
    ~ScriptWorkerTest() override { engine.Stop(); }

    CSignal* AddCondition(const std::string& expression) {
        auto* signal = new CSignal;
        signal->m_nKind = CSignal::kKindExpression;
        signal->m_sName = "Condition";
        signal->m_nUsage = 0; // sends a message: a job of the engine
        signal->m_sReceiver = "Nobody";
        signal->m_sMessageText = "fired";
        signal->m_sExpression = expression;
        signal->ResetState();
        engine.GetSignalList().Append(signal);
        return signal;
    }
    // An idle step and a turn's command step, 100 ms apart on the test clock.
    void Step() {
        clock.Advance(100);
        (void)engine.IdleStep();
        (void)engine.DoCommandHandling();
    }
    // Steps until `done`, a millisecond of real time apart; the steps taken.
    template <typename Done> int StepUntil(Done done, int steps = 3000) {
        for (int step = 1; step <= steps; ++step) {
            Step();
            if (done()) {
                return step;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
    int Messages() { return engine.GetJobArray().GetCount(); }

    ManualClock clock;
    TempFolder folder;
    CProfile settings;
    RecordingRouter router;
    CPageEngine engine;
};

TEST_F(ScriptWorkerTest, OnlyScriptsThatReadPlantDataHostsOrDatabasesOrAskAPersonWait) {
    const std::pair<const char*, bool> cases[] = {
        {"SNMP('127.0.0.1:161', '1.3.6.1.2.1.1.5.0')", true},
        {"VAR('Server|Topic!Item')", true},
        {"OPC('Plant.Server.1', 'Hall3.Door')", true},
        {"DBCOUNT('DB1', 't', '')", true},
        {"PING('host') > 0", true},
        {"EXECUTE('ssh host true')", true},
        {"MESSAGEBOX('Go on?', 4)", true},
        {"EVAL(X)", true},
        {"X := X + 1; X > 3", false},
        {"CONCAT(LEFT(A, 2), 'SNMP')", false},
        {"%I1 AND NOT %Q2", false},
        {"", false},
    };
    for (const auto& [text, waits] : cases) {
        EXPECT_EQ(ScriptMayWait(text), waits) << text;
    }
}

TEST_F(ScriptWorkerTest, TurnsGoOnWhileAConditionWaitsForASilentAgentItsOutcomeComesWhenReady) {
    UdpListener agent;
    engine.GetValueStorage().SetSnmpClient(std::make_unique<QuickSnmp>(200));
    CSignal* signal = AddCondition("N := 7; SNMP('" + agent.Host() + "', '1.3.6.1.2.1.1.5.0')");
    // The condition's round starts with the expression period.
    ASSERT_GT(StepUntil([&] { return signal->m_bEvaluating; }), 0);
    ASSERT_TRUE(agent.Asked());
    // While it waits: a second client's check is answered in the turn that takes it.
    CMoltraneMessage check(0x03000002, "NET:127.0.0.1");
    check.Text = "[check()]";
    ASSERT_TRUE(engine.GetCommandQueue().InsertCommand(check));
    (void)engine.DoCommandHandling();
    EXPECT_EQ(router.Count(), 1U);
    // The agent's silence ends the read; the turn after takes the outcome,
    // with what the script set.
    ASSERT_GT(StepUntil([&] { return !signal->m_bEvaluating; }), 0);
    EXPECT_EQ(engine.GetScriptWorker().GetPendingCount(), 0U);
    std::string value;
    EXPECT_TRUE(engine.GetValueStorage().GetValue("N", value));
    EXPECT_EQ(value, "7");
    EXPECT_EQ(Messages(), 0); // a failed read fires nothing
}

TEST_F(ScriptWorkerTest, AConditionThatFiresDoesSoWhenItsOutcomeIsTaken) {
    const std::string file = folder.Path("level.txt");
    { std::ofstream(file) << "1"; }
    CSignal* signal = AddCondition("FILETEXT('" + file + "') = '1'");
    signal->m_bOnChange = true;
    ASSERT_GT(StepUntil([&] { return Messages() == 1; }), 0);
    EXPECT_FALSE(signal->m_bEvaluating);
}

TEST_F(ScriptWorkerTest, AConditionStillRunningAtItsTimeOutIsAbandonedWithTheFailedOutcome) {
    UdpListener agent;
    engine.GetValueStorage().SetSnmpClient(std::make_unique<QuickSnmp>(800));
    CSignal* signal = AddCondition("N := 7; SNMP('" + agent.Host() + "', '1.3.6.1.2.1.1.5.0')");
    ASSERT_GT(StepUntil([&] { return signal->m_bEvaluating; }), 0);
    ASSERT_TRUE(agent.Asked());
    clock.Advance(CScriptWorker::kTimeoutMs - 200);
    (void)engine.DoCommandHandling();
    EXPECT_TRUE(signal->m_bEvaluating);
    clock.Advance(200);
    (void)engine.DoCommandHandling();
    EXPECT_FALSE(signal->m_bEvaluating);
    EXPECT_EQ(engine.GetScriptWorker().GetPendingCount(), 0U);
    std::string value;
    EXPECT_FALSE(engine.GetValueStorage().GetValue("N", value)); // nothing of it stays
    // The next round evaluates again, on a new thread.
    ASSERT_GT(StepUntil([&] { return signal->m_bEvaluating; }), 0);
    EXPECT_TRUE(agent.Asked());
}

TEST_F(ScriptWorkerTest, TheCycleProgramAndTheAcknowledgementScriptThatMayWaitRunOnTheWorker) {
    UdpListener agent;
    engine.GetValueStorage().SetSnmpClient(std::make_unique<QuickSnmp>(200));
    (void)settings.WriteString(
        "Settings", "SystemProgram",
        ("N := $JOBCOUNT + 3; SNMP('" + agent.Host() + "', '1.3.6.1.2.1.1.5.0')").c_str());
    engine.InvalidateSettings();
    // The turn goes on at once; a cycle while one runs starts none.
    engine.RunSystemProgram();
    engine.RunSystemProgram();
    EXPECT_EQ(engine.GetScriptWorker().GetPendingCount(), 1U);
    ASSERT_TRUE(agent.Asked());

    const std::string file = folder.Path("ack.txt");
    { std::ofstream(file) << "ok"; }
    (void)settings.WriteString("Settings", "SignNotifyScript",
                               ("M := 5; FILETEXT('" + file + "')").c_str());
    auto* call = new CPageCall;
    CCountedObjectPtr<CPageCall> held(call);
    call->Release();
    engine.NotifyScript(*call);
    EXPECT_EQ(engine.GetScriptWorker().GetPendingCount(), 2U);

    // Taken in their order, each with what it set.
    ASSERT_GT(StepUntil([&] { return engine.GetScriptWorker().GetPendingCount() == 0; }), 0);
    std::string value;
    EXPECT_TRUE(engine.GetValueStorage().GetValue("N", value));
    EXPECT_EQ(value, "3");
    EXPECT_TRUE(engine.GetValueStorage().GetValue("M", value));
    EXPECT_EQ(value, "5");
}

} // namespace
