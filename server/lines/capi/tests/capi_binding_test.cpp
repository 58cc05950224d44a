/*
 * Checks how the program binds to the CAPI library in three situations: the library is missing,
 * the real one has no controller, and the simulator stands in for it. The first two make a
 * `CCapiInit` of their own from a library name. The process-wide binding behind the free `Capi...`
 * functions is made once, from an environment variable, so its missing case has to run in a child
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "server/lines/capi/capi_automat.h"
#include "server/lines/capi/capi_binding.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_test_support.h"

namespace {

// What callers may rely on without a library: an application id of 0, null pointers, and
// `kCapiNotInstalled` from the calls that return a code.
void ExpectEveryMissingAnswer(const CCapiInit& binding) {
    EXPECT_FALSE(binding.Installed());
    unsigned error = 0x4711;
    EXPECT_EQ(binding.Register(3072, 2, 7, 2048, &error), 0);
    EXPECT_EQ(error, 0x4711u) << "the error out stays unchanged";
    EXPECT_EQ(binding.Release(1), kCapiNotInstalled);
    unsigned char message[16] = {16};
    EXPECT_EQ(binding.PutMessage(message, 1), kCapiNotInstalled);
    unsigned char* fetched = nullptr;
    EXPECT_EQ(binding.GetMessage(1, &fetched), kCapiNotInstalled);
    char manufacturer[64] = {};
    EXPECT_EQ(binding.GetManufacturer(manufacturer), nullptr);
    std::uint8_t version[4] = {};
    EXPECT_EQ(binding.GetVersion(version), nullptr);
    std::uint8_t profile[64] = {};
    EXPECT_EQ(binding.GetProfile(0, profile), kCapiNotInstalled);
}

TEST(CapiBinding, ALibraryThatDoesNotExistGivesEveryMissingAnswer) {
    const CCapiInit binding("libmoltrane-no-such-capi.so.3");
    EXPECT_FALSE(binding.IsLoaded());
    ExpectEveryMissingAnswer(binding);
}

TEST(CapiBinding, TheRealLibraryWithoutAControllerReportsNotInstalled) {
    // With a controller present, `Installed` would be true and the registration could succeed, so
    // the expectations below would not hold.
    if (access("/dev/capi20", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a CAPI controller";
    }
    const CCapiInit binding(kCapiDefaultLibrary);
    // The real library has to be installed on the test machine; without it the test fails instead
    // of being skipped.
    ASSERT_TRUE(binding.IsLoaded());
    EXPECT_NE(binding.EntryPoints().putMessage, nullptr);
    EXPECT_FALSE(binding.Installed());
    unsigned error = 0;
    EXPECT_EQ(binding.Register(3072, 2, 7, 2048, &error), 0);
    // Unlike with a missing library, the call does reach the library, which reports its reason.
    EXPECT_NE(error, 0u);
}

TEST(CapiBinding, TheProcessBindsTheSimulatorThroughTheVariable) {
    capisim::Reset();
    capisim::SetControllers(2);
    // The variable must already name the simulator when the process first asks for its binding;
    // this test does not set it.
    const CapiEntryPoints& e = CCapiInit::Process().EntryPoints();
    // The entry points have different function types; casting them to plain pointers lets one loop
    // check them.
    for (const void* p :
         {reinterpret_cast<const void*>(e.installed),
          reinterpret_cast<const void*>(e.registerApplication),
          reinterpret_cast<const void*>(e.release), reinterpret_cast<const void*>(e.putMessage),
          reinterpret_cast<const void*>(e.getMessage),
          reinterpret_cast<const void*>(e.waitForSignal),
          reinterpret_cast<const void*>(e.getManufacturer),
          reinterpret_cast<const void*>(e.getVersion),
          reinterpret_cast<const void*>(e.getSerialNumber),
          reinterpret_cast<const void*>(e.getProfile)}) {
        EXPECT_NE(p, nullptr);
    }
    EXPECT_TRUE(CapiInstalled());
    char manufacturer[64] = {};
    ASSERT_EQ(CapiGetManufacturer(manufacturer), manufacturer);
    EXPECT_STREQ(manufacturer, "Simulated controller");
    std::uint8_t version[4] = {};
    ASSERT_EQ(CapiGetVersion(version), version);
    EXPECT_EQ(std::vector<int>(version, version + 4), (std::vector<int>{2, 0, 1, 5}));
    std::uint8_t profile[64] = {};
    EXPECT_EQ(CapiGetProfile(0, profile), 0u);
    // The two controllers set through `capisim` show up through the bound library, so both work on
    // the same simulator state.
    EXPECT_EQ(profile[0], 2);
    unsigned error = 0x4711;
    const std::uint16_t id = CapiRegister(3072, 2, 7, 2048, &error);
    EXPECT_NE(id, 0);
    EXPECT_EQ(error, 0u);
    unsigned char* fetched = nullptr;
    // An empty queue has its own code, distinct from a missing driver.
    EXPECT_EQ(CapiGetMessage(id, &fetched), kCapiQueueEmpty);
    EXPECT_EQ(CapiRelease(id), 0u);
}

// The child of the test below: TRUE when everything says "no driver".
bool NoDriverAnywhere() {
    ProcessTraceViewer trace;
    CCapiAutomat automat;
    unsigned error = 0x4711;
    const std::vector<std::string> expected = {"CAPI No CAPI 2.0 ISDN-driver installed\n",
                                               "CAPI No CAPI 2.0 ISDN-driver installed\n"};
    // The operands run from left to right and stop at the first failure; the trace comes last
    // because it is compared with the lines written up to then.
    return !CCapiInit::Process().IsLoaded() && !automat.IsInstalled() &&
           !automat.Register(1, 1, &error) && error == 0x4711 &&
           CapiRelease(1) == kCapiNotInstalled &&
           capitest::TraceLines(trace, "CAPI No") == expected;
}

// The binding is made once per process: a process started with a missing
// library sees no driver at all.
TEST(CapiBinding, AProcessWithoutTheDriverReportsItMissing) {
    // In this style the child starts the test program afresh, so it makes its own binding. A plain
    // fork would inherit one that an earlier test had already made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set before the child starts, which inherits the environment.
    setenv(kCapiLibraryVariable, "libmoltrane-no-such-capi.so.3", 1);
    // The exit code carries the result to the parent; `_Exit` ends the child without running
    // static destructors.
    EXPECT_EXIT(std::_Exit(NoDriverAnywhere() ? 0 : 1), testing::ExitedWithCode(0), "");
    // Puts the simulator back for whatever runs later in this process.
    setenv(kCapiLibraryVariable, CAPI_SIMULATOR_PATH, 1);
}

} // namespace
