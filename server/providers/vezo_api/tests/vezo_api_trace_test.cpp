// The "PANIC:" lines reach the trace viewer like every other trace, and the
// cause texts of two threads never mix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "server/providers/vezo_api/vezo_api.h"

namespace {

TEST(VezoApiTraceTest, PanicLinesGoToStandardOutputAndTheTrace) {
    // Created ahead of the calls, so that it is in place when they trace their lines.
    ProcessTraceViewer viewer;
    std::vector<std::uint8_t> bytes(24);
    const std::uint32_t code = 0x02000507;
    const std::uint32_t length = 24;
    std::memcpy(bytes.data(), &code, 4);
    std::memcpy(bytes.data() + 20, &length, 4);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(VezoApiConvert(bytes.data(), bytes.size(), VezoApiDirection::ToNetwork));
    EXPECT_EQ(VezoApiCheckSize(bytes.data(), bytes.size(), VezoApiOrder::Host), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PANIC: ConvertError: Unknown Command 0x02000507\n"
              "PANIC: CheckSizeError: Unknown Command 0x02000507, size 24\n");
    ASSERT_TRUE(viewer.Settle());
    // The lines are looked for among the collected texts, so other traces and their order do not
    // matter.
    bool convertSeen = false;
    bool checkSeen = false;
    for (const std::string& text : viewer.Texts()) {
        // The traced text carries the function's name in front; the line on standard output does
        // not.
        convertSeen |= text == "VezoApiConvert: PANIC: ConvertError: Unknown Command 0x02000507\n";
        checkSeen |=
            text ==
            "VezoApiCheckSize: PANIC: CheckSizeError: Unknown Command 0x02000507, size 24\n";
    }
    EXPECT_TRUE(convertSeen);
    EXPECT_TRUE(checkSeen);
}

// Each call returns its own string, built from a buffer on the calling thread's stack. A shared
// buffer would sooner or later show one thread's number in the other's text.
TEST(VezoApiTraceTest, CauseTextsOfTwoThreadsStayApart) {
    auto run = [](std::uint32_t cause, const std::string expected, bool* same) {
        for (int i = 0; i < 20000; ++i) {
            *same &= VezoApiCauseText(cause) == expected;
        }
    };
    // Each thread writes its own flag, and the flags are read after both joins, so the test itself
    // needs no lock.
    bool firstSame = true;
    bool secondSame = true;
    std::thread first(run, 7, "Unknown Error 7 / 0x0007", &firstSame);
    std::thread second(run, 4097, "Unknown Error 4097 / 0x1001", &secondSame);
    first.join();
    second.join();
    EXPECT_TRUE(firstSame);
    EXPECT_TRUE(secondSame);
}

} // namespace
