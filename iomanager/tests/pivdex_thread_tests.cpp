// Plug-in calls from several threads: no entry point runs under the
// manager's lock, so a settings dialog left open or a plug-in that calls
// the manager back from a thread of its own holds nobody up, and unloading
// a plug-in waits for the calls still inside it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "iomanager/tests/support/pivdex_fixture.h"

using namespace std::chrono_literals;

namespace pivdex_test {
namespace {

constexpr uint32_t kAlpha = 0;
constexpr uint32_t kBravo = 1u << 24;
// Waits end with the event they wait for; the bound only catches a hang,
// far above what a loaded machine needs.
constexpr auto kBound = 30s;
constexpr int32_t kBoundMs = 30000;

using PivdexThreadTest = PivdexFixture;

// Runs work on a thread of its own. Threads that deadlocked cannot be
// joined, so when the work has not ended within the bound the test program
// ends at once with a failure.
template <typename Work> void EndsWithoutDeadlock(const char* what, Work work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(kBound) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s\n", what);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    done.get();
}

TEST_F(PivdexThreadTest, ASettingsDialogLeftOpenHoldsUpNoReadsAndItsUnloadWaitsForIt) {
    OpenTwoServices();
    bravo.HoldConfig(1);
    auto dialog =
        std::async(std::launch::async, [&] { return pivdex->ServiceConfig(kBravo, nullptr); });
    ASSERT_EQ(bravo.WaitForConfig(kBoundMs), 1);

    auto reads = std::async(std::launch::async, [&] {
        EXPECT_EQ(pivdex->GetInput(0), 100);
        EXPECT_EQ(pivdex->GetInput(9), 201) << "the dialog's own plug-in goes on working";
        pivdex->SetOutput(10, 1);
        EXPECT_EQ(pivdex->GetOutput(10), 1);
        EXPECT_EQ(pivdex->State(), PIVDEX_STATE_READY);
        EXPECT_EQ(pivdex->ServiceState(kAlpha), PIVDEX_STATE_READY);
    });
    const bool flowed = reads.wait_for(kBound) == std::future_status::ready;

    // Closing unloads BRAVO only once its dialog has ended.
    auto closing = std::async(std::launch::async, [&] { pivdex->Close(); });
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    bravo.EndConfig();
    EXPECT_EQ(dialog.get(), 1);
    reads.get();
    closing.get();
    EXPECT_TRUE(flowed) << "the reads waited for the dialog";
    EXPECT_EQ(bravo.Record().closes, 1);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_INACTIVE);
}

// ALPHA's own thread reads BRAVO's channel 1 through the manager while it
// holds ALPHA's lock; meanwhile another thread asks ALPHA's state and reads
// its inputs, which needs that lock, and at last closes the manager.
TEST_F(PivdexThreadTest, APluginCallingBackFromItsOwnThreadNeverDeadlocks) {
    OpenTwoServices();
    alpha.StartCallbacks(pivdex->GetInput, 9);
    int32_t last = 0;
    ASSERT_GE(alpha.WaitForCallbacks(1, kBoundMs, &last), 1);

    EndsWithoutDeadlock("state and reads against the plug-in's own thread", [&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(pivdex->State(), PIVDEX_STATE_READY);
            EXPECT_EQ(pivdex->GetInput(3), 103);
        }
    });
    const int32_t made = alpha.WaitForCallbacks(0, 0, nullptr);
    EXPECT_GE(alpha.WaitForCallbacks(made + 20, kBoundMs, &last), made + 20)
        << "the plug-in's own reads keep flowing";
    EXPECT_EQ(last, 201);

    EndsWithoutDeadlock("close against the plug-in's own thread", [&] { pivdex->Close(); });
    alpha.StopCallbacks();
    EXPECT_EQ(alpha.Record().closes, 1);
    EXPECT_EQ(bravo.Record().closes, 1);
}

// A dialog that closes the manager from inside the plug-in: the close does
// not wait for the call it is made from, and the plug-in is unloaded once
// that call has returned.
TEST_F(PivdexThreadTest, APluginClosingTheManagerFromItsOwnDialogDoesNotWaitForItself) {
    OpenTwoServices();
    bravo.CallFromConfig(pivdex->Close);
    EndsWithoutDeadlock("close from the plug-in's dialog",
                        [&] { EXPECT_EQ(pivdex->ServiceConfig(kBravo, nullptr), 1); });
    bravo.CallFromConfig(nullptr);
    EXPECT_EQ(alpha.Record().closes, 1);
    EXPECT_EQ(bravo.Record().closes, 1);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_INACTIVE);
    EXPECT_EQ(pivdex->ServiceState(kBravo), PIVDEX_STATE_ERROR) << "no longer loaded";
    ASSERT_EQ(pivdex->Open(), 0) << "and loads again";
    EXPECT_EQ(pivdex->GetInput(9), 201);
}

// A driver that throws: the read answers 0, and the use it took of the
// plug-in is given back, so the plug-in still reads and still unloads.
TEST_F(PivdexThreadTest, AnEntryPointThatThrowsLeavesThePluginUsable) {
    OpenTwoServices();
    alpha.ThrowFromInput(1);
    EXPECT_EQ(pivdex->GetInput(2), 0);
    EXPECT_EQ(pivdex->GetInput(9), 201);
    alpha.ThrowFromInput(0);
    EXPECT_EQ(pivdex->GetInput(2), 102);
    EndsWithoutDeadlock("close after a throwing entry point", [&] { pivdex->Close(); });
    EXPECT_EQ(alpha.Record().closes, 1);
}

} // namespace
} // namespace pivdex_test
