#include "server/model/failure.h"

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

class LineEngine : public RecordingEngine {
public:
    std::string GetCompanionDisplayName(int index) override {
        return index == 1 ? "AlarmControl" : std::string();
    }
    int GetConfiguredLineCount() override { return lines; }
    std::int32_t GetLinePortValue(int line) override {
        return line < static_cast<int>(ports.size()) ? ports[static_cast<std::size_t>(line)] : 0;
    }
    int lines = 0;
    std::vector<std::int32_t> ports;
};

class FailureTest : public ::testing::Test {
protected:
    FailureTest() { clock.SetUnixSeconds(1'800'000'000); }
    ManualClock clock;
    LineEngine engine;
    CFailure failures;
};

TEST_F(FailureTest, RaisingAndClearingLogsOnlyChanges) {
    EXPECT_FALSE(failures.SetFailure(4, 0, nullptr)); // a clear of what is not set
    EXPECT_TRUE(engine.TakeLog().empty());

    EXPECT_TRUE(failures.SetFailure(4, 17, "first"));
    clock.Advance(5000);
    EXPECT_FALSE(failures.SetFailure(4, 18, "second"));
    const auto log = engine.TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first.GetCode(), 17);
    EXPECT_EQ(log[0].first.GetClass(), 5);
    EXPECT_EQ(log[0].second, "ID=4: first");
    EXPECT_EQ(failures.GetValue(4), 18);
    EXPECT_EQ(failures.GetText(4), "second");
    clock.Advance(3000);
    EXPECT_EQ(failures.GetDurationSeconds(4), 3); // from the second raise

    EXPECT_TRUE(failures.SetFailure(4, 0, nullptr));
    EXPECT_FALSE(failures.IsSet(4));
    EXPECT_EQ(failures.GetValue(4), 18); // kept until raised again
    EXPECT_EQ(engine.TakeLog().size(), 1u);
}

TEST_F(FailureTest, IdsOutsideTheSetChangeNothing) {
    for (int id : {31, -1, 32}) {
        EXPECT_FALSE(failures.SetFailure(id, 5, "x")) << id;
        EXPECT_FALSE(failures.IsSet(id));
        EXPECT_EQ(failures.GetValue(id), 0);
        EXPECT_EQ(failures.GetText(id), "");
        EXPECT_EQ(failures.GetDurationSeconds(id), 0);
    }
    EXPECT_EQ(failures.GetMask(), 0u);
    EXPECT_TRUE(engine.TakeLog().empty());
}

TEST_F(FailureTest, LogTexts) {
    engine.codeTexts[{3, 3}] = "I/O manager";
    failures.SetFailure(7, 1, nullptr);
    failures.SetFailure(3, 36, "");
    failures.SetFailure(9, 1, "lost");   // companion 1 has a name
    failures.SetFailure(10, 1, nullptr); // companion 2 has none
    const auto log = engine.TakeLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].second, "ID=7");
    EXPECT_EQ(log[1].second, "I/O manager");
    EXPECT_EQ(log[1].first.GetCode(), 36);
    EXPECT_EQ(log[2].second, "ID=9: AlarmControl: lost");
    EXPECT_EQ(log[3].second, "ID=10");
    // The first failure text: lowest id, catalogue only.
    EXPECT_EQ(failures.GetFirstFailureText(), "I/O manager");
    failures.SetFailure(3, 0, nullptr);
    EXPECT_EQ(failures.GetFirstFailureText(), "");
}

TEST_F(FailureTest, LineSetsCountOnlyForLinesInUse) {
    CFailureArray lines;
    lines.SetSize(3);
    engine.lines = 2;
    engine.ports = {0, 1, 1};
    lines.GetAt(0)->SetFailure(1, 5, nullptr); // port 0: not in use
    lines.GetAt(2)->SetFailure(2, 5, nullptr); // beyond the configured lines
    EXPECT_EQ(lines.GetCombinedMask(), 0u);
    EXPECT_FALSE(lines.HasAnyFailure());
    lines.GetAt(1)->SetFailure(0, 5, nullptr);
    EXPECT_EQ(lines.GetCombinedMask(), 1u);
    EXPECT_TRUE(lines.IsSetOnAnyLine(0));
    EXPECT_FALSE(lines.IsSetOnAnyLine(1));
    engine.codeTexts[{3, 0}] = "Modem";
    EXPECT_EQ(lines.GetFirstFailureText(), "Modem");
    lines.SetSize(1);
    EXPECT_EQ(lines.GetAt(1), nullptr);
    EXPECT_EQ(lines.GetCombinedMask(), 0u);
}

} // namespace
