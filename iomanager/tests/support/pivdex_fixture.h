// The common start of the manager tests: a private library copy with the
// simulated services ALPHA (8 inputs, 8 outputs) and BRAVO (4 and 4)
// configured in that order, their inputs preset so that every channel reads
// a value of its own (ALPHA channel c reads 100 + c, BRAVO 200 + c).
#pragma once

#include <gtest/gtest.h>

#include "iomanager/tests/support/pivdex_copy.h"

namespace pivdex_test {

class PivdexFixture : public ::testing::Test {
protected:
    void LoadTwoServices() {
        copy.AddSimulator("ALPHA");
        copy.AddSimulator("BRAVO");
        copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService2=BRAVO\n");
        alpha = copy.Simulator("ALPHA");
        bravo = copy.Simulator("BRAVO");
        bravo.SetCounts(4, 4);
        for (int channel = 0; channel < 8; ++channel) {
            alpha.SetInput(channel, 100 + channel);
            bravo.SetInput(channel, 200 + channel);
        }
        pivdex = &copy.Load();
    }

    void OpenTwoServices() {
        LoadTwoServices();
        ASSERT_EQ(pivdex->Open(), 0);
        ASSERT_EQ(pivdex->State(), PIVDEX_STATE_READY);
    }

    PivdexCopy copy;
    SimulatorControl alpha;
    SimulatorControl bravo;
    const PivdexExports* pivdex = nullptr;
};

} // namespace pivdex_test
