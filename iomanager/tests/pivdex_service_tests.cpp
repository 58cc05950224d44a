// The service-level exports: handles, enumeration, availability and the
// forwarding of the caller's arguments to the plug-in.
#include <vector>

#include <gtest/gtest.h>

#include "iomanager/tests/support/pivdex_fixture.h"

namespace pivdex_test {
namespace {

constexpr uint32_t kAlpha = 0;
// The index sits in the top 8 bits and the channel in the lower 24: kBravo | 3 means channel 3 of
// the second service.
constexpr uint32_t kBravo = 1u << 24;

using PivdexServiceTest = PivdexFixture;

TEST_F(PivdexServiceTest, EnumerationVisitsTheLoadedServicesAndStartsOver) {
    for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"}) {
        copy.AddSimulator(name);
    }
    copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService2=BRAVO\nService3=CHARLIE\n");
    pivdex = &copy.Load();
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->GetFirstService(), 0u);
    EXPECT_EQ(pivdex->GetNextService(), 1u << 24);
    EXPECT_EQ(pivdex->GetNextService(), 2u << 24);
    // The zero after CHARLIE is ALPHA's handle again, not a separate end mark, so the next call
    // goes on with BRAVO. A caller walking the services stops when zero comes back.
    EXPECT_EQ(pivdex->GetNextService(), 0u);
    EXPECT_EQ(pivdex->GetNextService(), 1u << 24);
}

TEST_F(PivdexServiceTest, ForwardsTheCallersArgumentsToThePlugin) {
    OpenTwoServices();
    // Channel bits are set on purpose: the plug-in must receive the handle whole, not reduced to
    // its service part.
    const uint32_t handle = kBravo | 5;

    bravo.SetName("Bravo board");
    char name[80] = {};
    // The result is the length without the terminating zero: "Bravo board" has 11 characters.
    EXPECT_EQ(pivdex->ServiceGetName(handle, name, sizeof name), 11);
    EXPECT_STREQ(name, "Bravo board");

    EXPECT_EQ(pivdex->ServiceGetInfo(handle, 42), 1);
    EXPECT_EQ(bravo.Record().lastService, handle);
    EXPECT_EQ(bravo.Record().lastInfoArgument, 42u);

    // Only the address matters, to show that the caller's pointer arrives unchanged.
    int window = 0;
    EXPECT_EQ(pivdex->ServiceConfig(handle, &window), 1);
    EXPECT_EQ(bravo.Record().lastParentWindow, &window);

    // The plug-in's answer now, not the manager's cache.
    EXPECT_EQ(pivdex->GetInput(8), 200);
    bravo.SetCounts(6, 3);
    EXPECT_EQ(pivdex->ServiceGetNumberInputs(handle), 6);
    EXPECT_EQ(pivdex->ServiceGetNumberOutputs(handle), 3);

    bravo.ForceState(PIVDEX_STATE_INVALID_CONFIGURATION);
    EXPECT_EQ(pivdex->ServiceState(handle), PIVDEX_STATE_INVALID_CONFIGURATION);
    pivdex->ServiceClose(handle);
    EXPECT_EQ(bravo.Record().closes, 1);
    bravo.SetOpenResult(9);
    EXPECT_EQ(pivdex->ServiceOpen(handle), 9);
    EXPECT_EQ(bravo.Record().lastService, handle);
    // Closing and opening through BRAVO's handle left ALPHA alone; its one open is from the start
    // of the test.
    EXPECT_EQ(alpha.Record().opens, 1);
}

TEST_F(PivdexServiceTest, HandlesOfServicesThatAreNotLoadedAreRefused) {
    OpenTwoServices();
    char name[8] = "keep";
    // The indices run from 2, the first one without a service here, to 0xFF, the largest that 8
    // bits hold. The last handle adds a channel, which must not change the answer.
    for (uint32_t handle : {2u << 24, 19u << 24, 20u << 24, 0xFFu << 24, (20u << 24) | 1}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(pivdex->ServiceGetName(handle, name, sizeof name), 0);
        EXPECT_EQ(pivdex->ServiceGetNumberInputs(handle), 0);
        EXPECT_EQ(pivdex->ServiceGetNumberOutputs(handle), 0);
        EXPECT_EQ(pivdex->ServiceGetInfo(handle, 0), 0);
        EXPECT_EQ(pivdex->ServiceConfig(handle, nullptr), 0);
        EXPECT_EQ(pivdex->ServiceOpen(handle), 2);
        pivdex->ServiceClose(handle);
        EXPECT_EQ(pivdex->ServiceState(handle), PIVDEX_STATE_ERROR);
        EXPECT_EQ(pivdex->IsInputAvailable(handle), 0);
        EXPECT_EQ(pivdex->IsOutputAvailable(handle), 0);
    }
    // A refused handle leaves the caller's buffer untouched instead of emptying it.
    EXPECT_STREQ(name, "keep");
}

TEST_F(PivdexServiceTest, AvailabilityComparesTheChannelWithTheCountNow) {
    OpenTwoServices();
    // Channels count from 0, so with 4 inputs channel 3 is the last available and 4 is refused;
    // with 2 outputs the same holds for 1 and 2.
    bravo.SetCounts(4, 2);
    EXPECT_EQ(pivdex->IsInputAvailable(kBravo | 3), 1);
    EXPECT_EQ(pivdex->IsInputAvailable(kBravo | 4), 0);
    EXPECT_EQ(pivdex->IsOutputAvailable(kBravo | 1), 1);
    EXPECT_EQ(pivdex->IsOutputAvailable(kBravo | 2), 0);
    EXPECT_EQ(pivdex->IsInputAvailable(kAlpha | 7), 1);
    // A count not known yet admits every channel.
    bravo.SetCounts(-1, -1);
    // 0xFFFFFF is the highest channel the lower 24 bits can carry.
    EXPECT_EQ(pivdex->IsInputAvailable(kBravo | 0xFFFFFF), 1);
    EXPECT_EQ(pivdex->IsOutputAvailable(kBravo | 0xFFFFFF), 1);
}

} // namespace
} // namespace pivdex_test
