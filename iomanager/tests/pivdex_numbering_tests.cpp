// The flat numbering of inputs and outputs over the loaded services.
#include <climits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "iomanager/tests/support/pivdex_fixture.h"

namespace pivdex_test {
namespace {

using PivdexNumberingTest = PivdexFixture;

TEST_F(PivdexNumberingTest, GlobalNumbersReachTheOwningServiceAndChannel) {
    OpenTwoServices();
    struct Case {
        int32_t number;
        int32_t reads; // ALPHA channel c reads 100 + c, BRAVO 200 + c; 0 unmapped
    };
    // ALPHA has 8 inputs and BRAVO 4, so 0 to 7 belong to ALPHA and 8 to 11 to BRAVO: number 9 is
    // BRAVO's channel 9 - 8 = 1 and reads 201. Number 12 is the first one past the end.
    const std::vector<Case> cases = {{0, 100}, {7, 107}, {8, 200},     {9, 201},    {11, 203},
                                     {12, 0},  {-1, 0},  {INT_MAX, 0}, {INT_MIN, 0}};
    for (const Case& test : cases) {
        EXPECT_EQ(pivdex->GetInput(test.number), test.reads) << test.number;
    }

    pivdex->SetOutput(9, 5);
    EXPECT_EQ(bravo.Output(1), 5);
    EXPECT_EQ(pivdex->GetOutput(9), 5);
    pivdex->SetOutput(3, 7);
    EXPECT_EQ(alpha.Output(3), 7);
    // Counted before the unmapped writes, so the comparison below shows whether one of them
    // reached a plug-in.
    const int alphaWrites = alpha.Record().outputWrites;
    const int bravoWrites = bravo.Record().outputWrites;
    for (int32_t unmapped : {12, 100, -1, INT_MAX}) {
        pivdex->SetOutput(unmapped, 1);
        EXPECT_EQ(pivdex->GetOutput(unmapped), 0) << unmapped;
    }
    EXPECT_EQ(alpha.Record().outputWrites, alphaWrites);
    EXPECT_EQ(bravo.Record().outputWrites, bravoWrites);
    // Numbers outside the range must be stopped by the manager, not handed on for the plug-in to
    // reject.
    EXPECT_EQ(alpha.Record().outOfRange, 0);
    EXPECT_EQ(bravo.Record().outOfRange, 0);
}

TEST_F(PivdexNumberingTest, InputsAndOutputsAreNumberedEachByTheirOwnCounts) {
    LoadTwoServices();
    // With 2 inputs and 6 outputs, input 2 is BRAVO's channel 0, while output 2 is still ALPHA's
    // and output 6 is BRAVO's channel 0.
    alpha.SetCounts(2, 6);
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->GetInput(2), 200);
    pivdex->SetOutput(2, 1);
    EXPECT_EQ(alpha.Output(2), 1);
    pivdex->SetOutput(6, 1);
    EXPECT_EQ(bravo.Output(0), 1);
}

// While ALPHA initialises its count is unknown: its numbers, and BRAVO's
// behind them, reach nobody rather than shifting onto BRAVO's channels.
TEST_F(PivdexNumberingTest, NumbersBehindAnInitialisingServiceDoNotShift) {
    LoadTwoServices();
    alpha.ForceState(PIVDEX_STATE_INITIALISING);
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_INITIALISING);
    // If ALPHA counted as having no channels, number 0 would read 200 and number 3 would read 203
    // from BRAVO.
    for (int32_t number : {0, 3, 8, 11}) {
        EXPECT_EQ(pivdex->GetInput(number), 0) << number;
        pivdex->SetOutput(number, 1);
    }
    EXPECT_EQ(bravo.Record().outputWrites, 0);
    EXPECT_EQ(alpha.Record().outputWrites, 0);

    // The numbers come back without another Open.
    alpha.ForceState(-1); // ready
    EXPECT_EQ(pivdex->GetInput(0), 100);
    EXPECT_EQ(pivdex->GetInput(8), 200);
}

TEST_F(PivdexNumberingTest, ReadyServiceWithUnknownCountHoldsTheNumbersBehindIt) {
    LoadTwoServices();
    // Here ALPHA is not held in another state; only its count of -1 says unknown. That answer must
    // not be cached, or number 8 would stay dead after the real count arrives.
    alpha.SetCounts(-1, -1);
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->GetInput(0), 0);
    EXPECT_EQ(pivdex->GetInput(8), 0);
    alpha.SetCounts(8, 8);
    EXPECT_EQ(pivdex->GetInput(8), 200);
}

TEST_F(PivdexNumberingTest, CountsStayCachedUntilTheServiceIsLoadedAgain) {
    OpenTwoServices();
    // This read makes the manager learn ALPHA's count of 8. Were the count asked anew after the
    // change to 2, number 8 would become BRAVO's channel 6, past its 4 inputs, and read 0.
    EXPECT_EQ(pivdex->GetInput(8), 200);
    alpha.SetCounts(2, 2);
    EXPECT_EQ(pivdex->GetInput(8), 200); // still ALPHA's 8 inputs
    pivdex->Close();
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->GetInput(2), 200);
}

} // namespace
} // namespace pivdex_test
