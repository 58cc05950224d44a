// A message text from outside that names plant values, databases and hosts
// reaches none of them: the command that carries it is answered in the turn
// that takes it, and a UDP listener on loopback, the host the text names,
// sees no datagram.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "server/engine/tests/support/udp_listener.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/engine/tests/support/turn_driver.h"
#include "server/model/page_call.h"

namespace {

using namespace engine_test;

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

TEST(OutsideTextNetwork, PlantDatabaseAndHostReadsInAMessageReachNothing) {
    SubmissionBench bench;
    bench.AddReceiver("Otto");
    UdpListener listener;
    ASSERT_NE(listener.Port(), 0);
    const std::string host = listener.Host();
    const std::string database = bench.folder.Path("plant.db");
    const std::string file = bench.folder.Path("secret.txt");
    { std::ofstream(file) << "secret"; }
    // Each expression alone, between plain words that stay.
    const std::vector<std::string> reads = {
        "SNMP('" + host + "', '1.1.0')",
        "CONCAT(SNMP('" + host + "', 'system.sysName.0'), 'x')",
        "DDE('" + host + "', 'topic', 'item')",
        "VAR('" + host + "|topic!item')",
        "OPC('Plant.Server.1', 'Hall3.Door')",
        "VAR('Plant.Server.1@" + host + "::Hall3.Door')",
        "DBLOOKUP('Driver=SQLite3;Database=" + database + "', 'a', 't')",
        "DBCOUNT('Driver=PostgreSQL;Server=127.0.0.1;Port=" + std::to_string(listener.Port()) +
            "', 't', '')",
        "PING('127.0.0.1')",
        "FILETEXT('" + file + "')",
        "INILOOKUP('s', '" + file + "', 'k')",
        "%I1",
    };
    std::string text = "Alarm";
    std::string expected = "Alarm";
    for (std::size_t i = 0; i < reads.size(); ++i) {
        text += "{{" + reads[i] + "}}-" + std::to_string(i);
        expected += "-" + std::to_string(i);
    }

    RecordingRouter router;
    CEngineCommandQueue& queue = bench.engine->GetCommandQueue();
    queue.SetReplyRouter(&router);
    queue.SetStarted();
    TurnDriver driver(*bench.engine);
    (void)driver.Turn(); // opens the queue
    ASSERT_TRUE(queue.IsOpen());

    CMoltraneMessage command(0x03000001, "NET:127.0.0.1");
    command.Text = "[send2(\"Otto\",\"" + text + "\")]";
    ASSERT_TRUE(queue.InsertCommand(command));
    (void)driver.Turn(); // the turn that takes it answers it
    ASSERT_EQ(router.Count(), 1U);
    EXPECT_EQ(router.replies[0].size(), 32U) << router.replies[0]; // the job id
    EXPECT_EQ(queue.GetPendingCount(), 0U);
    std::string error;
    (void)bench.engine->GetValueStorage().GetValue("$ERROR", error);
    EXPECT_EQ(error.rfind("Im nebenwirkungsfreien Modus nicht erlaubt: ", 0), 0U) << error;

    for (int turn = 0; turn < 5; ++turn) {
        (void)driver.Turn();
    }
    ASSERT_GE(bench.engine->GetActiveCalls().GetCount() + bench.engine->GetDoneCalls().GetCount(),
              1);
    const CPageCall* call = bench.engine->GetActiveCalls().GetCount() > 0
                                ? bench.engine->GetActiveCalls().GetAt(0)
                                : bench.engine->GetDoneCalls().GetAt(0);
    EXPECT_EQ(call->m_messageText, expected);
    EXPECT_EQ(listener.Take(), 0);
    EXPECT_FALSE(std::filesystem::exists(database));

    // Each read alone is refused with its own name, in the mode every outside
    // text is expanded in.
    CDataValueStorage& store = bench.engine->GetValueStorage();
    for (const std::string& read : reads) {
        std::string value;
        EXPECT_FALSE(store.EvaluateText(read, value, ScriptMode::SideEffectFree, &error)) << read;
        EXPECT_EQ(error.rfind("Im nebenwirkungsfreien Modus nicht erlaubt: ", 0), 0U)
            << read << ": " << error;
    }
    EXPECT_EQ(listener.Take(), 0);
}

} // namespace
