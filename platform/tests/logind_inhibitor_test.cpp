// The shut-down inhibitors against a stand-in login manager on a private
// bus: the request's words, the release seen by the manager, a refused block
// and the PrepareForShutdown signal, all driven from the test's own loop.
#include <gtest/gtest.h>

#include <poll.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/logind_inhibitor.h"
#include "platform/tests/support/fake_logind.h"
#include "platform/tests/support/private_bus.h"

namespace {

using platform::InhibitMode;
using platform::LogindInhibitor;

class LogindInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order is fixed: the bus has no address before it starts, and the manager must be on
        // it before the inhibitor sends a request. A fatal failure here keeps the test body from
        // running, so tests can use `inhibitor` without a null check.
        ASSERT_TRUE(bus.Start("system")) << bus.LastError();
        ASSERT_TRUE(logind.Start(bus.Address()));
        LogindInhibitor::Handlers handlers;
        handlers.prepareForShutdown = [this](bool starting) { prepared.push_back(starting); };
        handlers.refused = [this](InhibitMode mode, const std::string& error) {
            refusals.emplace_back(mode, error);
        };
        auto opened = LogindInhibitor::Open(bus.Location(), std::move(handlers));
        ASSERT_TRUE(opened) << opened.error();
        inhibitor = std::move(opened.value());
    }

    // Drives the inhibitor's connection as the owner's loop would.
    template <typename Condition> bool Until(Condition condition) {
        // Each round asks for the descriptor and events afresh, waits 5 ms at most and calls
        // Process even when poll reports nothing. The condition is checked after that, so it sees
        // what the round brought in.
        return FakeLogind::WaitFor([&] {
            pollfd p{inhibitor->GetDescriptor(), inhibitor->GetPollEvents(), 0};
            (void)::poll(&p, 1, 5);
            (void)inhibitor->Process();
            return condition();
        });
    }

    PrivateBus bus;
    FakeLogind logind;
    std::unique_ptr<LogindInhibitor> inhibitor;
    std::vector<bool> prepared;
    std::vector<std::pair<InhibitMode, std::string>> refusals;
};

TEST_F(LogindInhibitorTest, ADelayIsAskedHeldAndReleased) {
    inhibitor->Take(InhibitMode::Delay, "Moltrane", "the status is saved");
    // Wants is true from the moment of Take, while Holds needs the manager's answer and so has to
    // be waited for.
    EXPECT_TRUE(inhibitor->Wants(InhibitMode::Delay));
    inhibitor->Take(InhibitMode::Delay, "Moltrane", "the status is saved");
    ASSERT_TRUE(Until([&] { return inhibitor->Holds(InhibitMode::Delay); }));
    const std::vector<FakeLogind::Inhibitor> asked = logind.Inhibitors();
    ASSERT_EQ(asked.size(), 1u) << "a second Take while one is asked sends nothing";
    EXPECT_EQ(asked[0].what, "shutdown");
    EXPECT_EQ(asked[0].who, "Moltrane");
    EXPECT_EQ(asked[0].why, "the status is saved");
    EXPECT_EQ(asked[0].mode, "delay");
    EXPECT_EQ(logind.Held("delay"), 1);

    inhibitor->Release(InhibitMode::Delay);
    EXPECT_FALSE(inhibitor->Wants(InhibitMode::Delay));
    // No loop runs between the release and this check, so the release must not depend on a further
    // call to Process.
    EXPECT_EQ(logind.Held("delay"), 0) << "the manager sees the release at once";
    EXPECT_TRUE(refusals.empty());
}

// A request already sent cannot be called back. Its answer still brings an inhibitor, which has to
// be given up on arrival, or shut-down would stay blocked with nobody wanting it.
TEST_F(LogindInhibitorTest, AReleaseBeforeTheAnswerDropsTheLateInhibitor) {
    inhibitor->Take(InhibitMode::Block, "Moltrane", "clients hold the server");
    inhibitor->Release(InhibitMode::Block);
    // Waiting for the request to arrive gives the next check its meaning: before that, nothing is
    // held simply because nothing was asked.
    ASSERT_TRUE(Until([&] { return logind.Inhibitors().size() == 1; }));
    EXPECT_TRUE(FakeLogind::WaitFor([&] {
        (void)inhibitor->Process();
        return logind.Held("block") == 0;
    }));
    EXPECT_FALSE(inhibitor->Holds(InhibitMode::Block));
}

TEST_F(LogindInhibitorTest, ARefusedBlockIsReportedAndNotHeld) {
    logind.SetRefuseBlock(true);
    inhibitor->Take(InhibitMode::Block, "Moltrane", "clients hold the server");
    ASSERT_TRUE(Until([&] { return !refusals.empty(); }));
    EXPECT_EQ(refusals[0].first, InhibitMode::Block);
    EXPECT_NE(refusals[0].second.find("AccessDenied"), std::string::npos) << refusals[0].second;
    // The refusal also clears the wish. Were it kept, the Take below would count as a repeat and
    // send nothing, as in the first test.
    EXPECT_FALSE(inhibitor->Wants(InhibitMode::Block));
    EXPECT_FALSE(inhibitor->Holds(InhibitMode::Block));
    logind.SetRefuseBlock(false);
    inhibitor->Take(InhibitMode::Block, "Moltrane", "clients hold the server");
    EXPECT_TRUE(Until([&] { return inhibitor->Holds(InhibitMode::Block); })) << "asked again";
}

TEST_F(LogindInhibitorTest, PrepareForShutdownReachesTheHandler) {
    inhibitor->Take(InhibitMode::Delay, "Moltrane", "the status is saved");
    ASSERT_TRUE(Until([&] { return inhibitor->Holds(InhibitMode::Delay); }));
    // The signal carries true before a shut-down and false when it is over or called off. Each one
    // is awaited before the next is sent, so the recorded order is the order of sending.
    logind.SendPrepareForShutdown(true);
    ASSERT_TRUE(Until([&] { return !prepared.empty(); }));
    logind.SendPrepareForShutdown(false);
    ASSERT_TRUE(Until([&] { return prepared.size() == 2; }));
    EXPECT_EQ(prepared, (std::vector<bool>{true, false}));
}

TEST(LogindInhibitorOpen, NoBusIsAnError) {
    // The folder is new and empty, so no socket exists at that path and Open itself has to report
    // the failure.
    TempFolder folder;
    auto opened = LogindInhibitor::Open(
        {platform::BusKind::Address, "unix:path=" + folder.Path("no-bus")}, {});
    EXPECT_FALSE(opened);
}

} // namespace
