// The shut-down guard against a stand-in login manager on a private bus: the
// block follows the end-of-session rules, a refused block is logged once,
// and PrepareForShutdown ends the program, lets the machine go or says it
// goes against the rules.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "platform/tests/support/fake_logind.h"
#include "platform/tests/support/private_bus.h"
#include "server/app/window/shutdown_guard.h"

namespace {

// Runs the real guard against a fake login manager. The services read the fixture's fields each
// time they are called, so a test changes the rules by assigning a field and then letting the
// guard run.
class ShutdownGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bus comes first because the login manager needs its address, and the guard opens
        // last, when both are there.
        ASSERT_TRUE(bus.Start("system")) << bus.LastError();
        ASSERT_TRUE(logind.Start(bus.Address()));
        ShutdownGuardServices services;
        services.endSessionInputs = [this] {
            EndSessionInputs inputs;
            inputs.lockShutdown = lockShutdown;
            inputs.startingProgram = startingProgram;
            inputs.comObjectCount = comObjects;
            inputs.shutdownRightGranted = [this] { return rightGranted; };
            return inputs;
        };
        services.setEndingMode = [this](int mode) { modes.push_back(mode); };
        services.log = [this](const std::string& text) { logged.push_back(text); };
        // A copy of the log function, so warnings land in the same list and the count of entries
        // covers both. It must be made before the services are moved away.
        services.warn = services.log;
        guard = std::make_unique<CShutdownGuard>(std::move(services));
        // Opened but not started: each test sets its fields first and calls Start itself.
        const platform::Result<bool> opened = guard->Open(bus.Location());
        ASSERT_TRUE(opened) << opened.error();
    }

    // The guard's loop: its bus and, each round, the rules.
    template <typename Condition> bool Until(Condition condition) {
        // The guard has no thread here and moves on only when it is called. Each round waits up to
        // 5 ms for the bus, lets the rules be read again, handles what has arrived and then asks
        // the condition.
        return FakeLogind::WaitFor([&] {
            pollfd p{guard->GetDescriptor(), POLLIN, 0};
            (void)::poll(&p, 1, 5);
            guard->Refresh();
            guard->Process();
            return condition();
        });
    }

    PrivateBus bus;
    FakeLogind logind;
    std::unique_ptr<CShutdownGuard> guard;
    int lockShutdown = 1;
    std::string startingProgram;
    int comObjects = 0;
    bool rightGranted = true;
    std::vector<int> modes;
    std::vector<std::string> logged;
};

TEST_F(ShutdownGuardTest, TheBlockFollowsTheRules) {
    struct Row {
        int lockShutdown;
        const char* startingProgram;
        int comObjects;
        bool rightGranted;
        bool blocked;
    };
    // With lock 1 a starting program, a client or a missing right is each enough to block; with
    // lock 0 all three together are not. The last row repeats the first, so a block already held
    // has to be given back.
    const Row rows[] = {
        {1, "", 0, true, false}, {1, "plc", 0, true, true},   {1, "", 2, true, true},
        {1, "", 0, false, true}, {0, "plc", 2, false, false}, {1, "", 0, true, false},
    };
    guard->Start();
    ASSERT_TRUE(Until([&] { return logind.Held("delay") == 1; }));
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.startingProgram) + " lock " +
                     std::to_string(row.lockShutdown) + " clients " +
                     std::to_string(row.comObjects) + " right " + std::to_string(row.rightGranted));
        lockShutdown = row.lockShutdown;
        startingProgram = row.startingProgram;
        comObjects = row.comObjects;
        rightGranted = row.rightGranted;
        EXPECT_TRUE(Until([&] { return logind.Held("block") == (row.blocked ? 1 : 0); }));
        // The guard's own view must agree with what the login manager holds.
        EXPECT_EQ(guard->GetInhibitor()->Holds(platform::InhibitMode::Block), row.blocked);
    }
    EXPECT_EQ(logind.Held("delay"), 1) << "the delay is held throughout";
    EXPECT_TRUE(modes.empty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(ShutdownGuardTest, ARefusedBlockIsLoggedOnceAndAskedAgainWhenTheRulesChange) {
    logind.SetRefuseBlock(true);
    comObjects = 1;
    guard->Start();
    ASSERT_TRUE(Until([&] { return !logged.empty(); }));
    // Twenty more rounds under unchanged rules: asking again in each would add an entry every
    // time.
    for (int round = 0; round < 20; ++round) {
        guard->Refresh();
        guard->Process();
    }
    ASSERT_TRUE(Until([&] { return logind.Held("delay") == 1; }));
    EXPECT_EQ(logged.size(), 1u) << "asked once while the rules stay";
    EXPECT_NE(logged[0].find("refused to block the shut-down"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("AccessDenied"), std::string::npos) << logged[0];

    logind.SetRefuseBlock(false);
    comObjects = 0;
    // The guard has to see the rules without a block before they ask for one again. Setting the
    // count to 0 and back to 1 between two rounds would look like no change.
    ASSERT_TRUE(Until([&] { return !guard->GetInhibitor()->Wants(platform::InhibitMode::Block); }));
    comObjects = 1;
    EXPECT_TRUE(Until([&] { return logind.Held("block") == 1; }));
}

TEST_F(ShutdownGuardTest, PrepareForShutdownByTheRules) {
    struct Row {
        int lockShutdown;
        int comObjects;
        std::vector<int> modes;
        bool delayKept;
        const char* said;
    };
    // With lock 1 and no client the program ends with mode 2 and keeps the delay while it does. In
    // the other rows it stays and releases the delay, so the machine can go down.
    const Row rows[] = {
        {1, 0, {2}, true, "ends at once with its status saved"},
        {0, 1, {}, false, "\"LockShutdown\" 0"},
        {1, 1, {}, false, "although the program must not be ended"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.said);
        lockShutdown = row.lockShutdown;
        comObjects = row.comObjects;
        modes.clear();
        logged.clear();
        guard->Start();
        ASSERT_TRUE(Until([&] { return logind.Held("delay") == 1; }));
        logind.SendPrepareForShutdown(true);
        // Every row logs something, so the first entry tells that the signal has been handled and
        // the fields below can be compared.
        ASSERT_TRUE(Until([&] { return !logged.empty(); }));
        EXPECT_EQ(modes, row.modes);
        EXPECT_NE(logged[0].find(row.said), std::string::npos) << logged[0];
        EXPECT_EQ(logind.Held("delay"), row.delayKept ? 1 : 0);
        // Called off: the delay is taken again.
        logind.SendPrepareForShutdown(false);
        // Also leaves the delay held for the next row, which runs on the same guard.
        EXPECT_TRUE(Until([&] { return logind.Held("delay") == 1; }));
    }
}

} // namespace
