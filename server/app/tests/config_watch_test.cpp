// The configuration watch on the test clock, over a real settings file
// whose modification time the test sets: outside edits, files still being
// written, changes during the reload, the server's own writes and a file
// that went missing.
#include "server/app/config_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "base/profile.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

// The stamp as the configuration load keeps it: modification time to the
// nanosecond and size; a file that cannot be examined is no change.
class SettingsFileStamp {
public:
    explicit SettingsFileStamp(std::string path) : m_path(std::move(path)) { Update(); }
    void Update() { m_seen = Read(); }
    [[nodiscard]] bool IsChanged() const {
        const auto now = Read();
        return now.valid && now != m_seen;
    }

private:
    struct Stamp {
        bool valid = false;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        std::int64_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    [[nodiscard]] Stamp Read() const {
        struct stat info {};
        if (::stat(m_path.c_str(), &info) != 0) {
            return {};
        }
        return {true, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size};
    }
    std::string m_path;
    Stamp m_seen;
};

class ConfigWatchTest : public ::testing::Test {
protected:
    ConfigWatchTest() {
        Write("[Settings]\nCurrentShift=2\n");
        stamp.Update();
        ConfigurationLoaders loaders;
        loaders.isConfigFileChanged = [this] {
            ++changeTests;
            return stamp.IsChanged();
        };
        loaders.updateConfigTimeStamp = [this] { stamp.Update(); };
        const auto note = [this](const char* name) {
            return [this, name] {
                steps.push_back(name);
                if (std::string(name) == "loadConfiguration" && duringReload) {
                    std::exchange(duringReload, nullptr)();
                }
            };
        };
        loaders.applyShiftAndCycleProgram = note("applyShiftAndCycleProgram");
        loaders.loadRights = note("loadRights");
        loaders.loadDbConnections = note("loadDbConnections");
        loaders.loadConfiguration = note("loadConfiguration");
        loaders.loadTargets = note("loadTargets");
        loaders.loadDefaultMessages = note("loadDefaultMessages");
        loaders.loadSignals = note("loadSignals");
        watch.SetLoaders(std::move(loaders));
    }

    // A write by another program: new content and a new time.
    void Write(const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
        ++edits;
        const timespec times[2] = {{1700000000 + edits, 0}, {1700000000 + edits, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    void OutsideEdit() { Write("[Settings]\nCurrentShift=" + std::to_string(edits) + "\n"); }
    // The loop's steps every 100 ms for `ms`; `during` runs before each.
    void RunFor(std::int64_t ms, const std::function<void(std::int64_t)>& during = {}) {
        for (std::int64_t passed = 0; passed < ms; passed += 100) {
            clock.Advance(100);
            elapsed += 100;
            if (during) {
                during(elapsed);
            }
            watch.Step();
        }
    }
    // The test-clock time of the next reload, -1 when none comes in `limitMs`.
    std::int64_t RunUntilReload(std::int64_t limitMs) {
        const int before = watch.GetReloadCount();
        for (std::int64_t passed = 0; passed < limitMs; passed += 100) {
            RunFor(100);
            if (watch.GetReloadCount() != before) {
                return elapsed;
            }
        }
        return -1;
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    RecordingEngine services;
    TempFolder folder;
    std::string path = folder.Path("Moltrane.cfg");
    int edits = 0;
    SettingsFileStamp stamp{path};
    int changeTests = 0;
    std::vector<std::string> steps;
    std::function<void()> duringReload;
    std::int64_t elapsed = 0;
    ConfigurationWatch watch;
};

TEST_F(ConfigWatchTest, AnOutsideEditIsReloadedOnceTheFileStayedTheSameForASecond) {
    RunFor(30000);
    OutsideEdit();
    RunFor(29900);
    EXPECT_EQ(watch.GetReloadCount(), 0);
    EXPECT_EQ(changeTests, 0); // nothing is looked at before the minute is over
    RunFor(200);               // 60.1 s: the change is seen, the file must now settle
    EXPECT_TRUE(watch.IsReloadPending());
    EXPECT_EQ(watch.GetReloadCount(), 0);
    const std::int64_t seen = elapsed;
    const std::int64_t reloaded = RunUntilReload(5000);
    EXPECT_GE(reloaded - seen, 1000);
    EXPECT_LE(reloaded - seen, 1200);
    EXPECT_FALSE(watch.IsReloadPending());
    EXPECT_EQ(steps,
              (std::vector<std::string>{"applyShiftAndCycleProgram", "loadRights",
                                        "loadDbConnections", "loadConfiguration", "loadTargets",
                                        "loadDefaultMessages", "loadSignals"}));
    // The next test a minute after this one ended.
    changeTests = 0;
    RunFor(59800);
    EXPECT_EQ(changeTests, 0);
    RunFor(300);
    EXPECT_EQ(changeTests, 1);
}

TEST_F(ConfigWatchTest, AFileStillBeingWrittenIsReloadedOnlyAfterTheLastWrite) {
    OutsideEdit();
    RunFor(60100); // seen at 60.1 s
    // The other program goes on writing every 700 ms for 4 s.
    const std::int64_t start = elapsed;
    std::int64_t lastWrite = 0;
    RunFor(4000, [&](std::int64_t now) {
        if ((now - start) % 700 == 0) {
            OutsideEdit();
            lastWrite = now;
        }
    });
    EXPECT_EQ(watch.GetReloadCount(), 0);
    const std::int64_t reloaded = RunUntilReload(5000);
    EXPECT_GE(reloaded - lastWrite, 1000);
    EXPECT_EQ(watch.GetReloadCount(), 1);
}

TEST_F(ConfigWatchTest, AChangeDuringTheReloadBringsASecondReload) {
    OutsideEdit();
    duringReload = [this] { OutsideEdit(); };
    RunFor(60100);
    const std::int64_t first = RunUntilReload(5000);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(watch.IsReloadPending());
    const std::int64_t second = RunUntilReload(5000);
    EXPECT_GE(second - first, 1000);
    EXPECT_LE(second - first, 1200);
    RunFor(5000);
    EXPECT_EQ(watch.GetReloadCount(), 2);
}

TEST_F(ConfigWatchTest, TheServersOwnWriteAndAMissingFileAreNoChange) {
    OutsideEdit();
    stamp.Update(); // the server's own dialogs stamp the file after writing it
    RunFor(61000);
    EXPECT_EQ(watch.GetReloadCount(), 0);
    std::remove(path.c_str());
    changeTests = 0;
    RunFor(130000);
    EXPECT_EQ(watch.GetReloadCount(), 0);
    EXPECT_EQ(changeTests, 2); // still once a minute, no loop on the missing file
}

TEST_F(ConfigWatchTest, AFileThatKeepsChangingIsReloadedAfterTenSecondsAndLogged) {
    RunFor(59000);
    std::int64_t seen = -1;
    std::int64_t reloaded = -1;
    RunFor(20000, [&](std::int64_t now) {
        if (now % 300 == 0) {
            OutsideEdit();
        }
        if (seen < 0 && watch.IsReloadPending()) {
            seen = now;
        }
        if (reloaded < 0 && watch.GetReloadCount() > 0) {
            reloaded = now;
        }
    });
    ASSERT_GT(seen, 0);
    ASSERT_GT(reloaded, 0);
    EXPECT_LE(reloaded - seen, 10000 + 1200);
    const auto log = services.TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].second.find("kept changing"), std::string::npos) << log[0].second;
}

TEST_F(ConfigWatchTest, AReloadOnRequestWaitsForASecondOfQuiet) {
    RunFor(1000);
    watch.ReloadConfiguration();
    const std::int64_t asked = elapsed;
    const std::int64_t reloaded = RunUntilReload(5000);
    EXPECT_GE(reloaded - asked, 1000);
    EXPECT_LE(reloaded - asked, 1200);
}

TEST(ShiftAndCycleProgram, TheReloadReadsTheShiftAndTheCycleProgramWithTheirDefaults) {
    TempFolder folder;
    const std::string path = folder.Path("Moltrane.cfg");
    std::ofstream(path) << "[Settings]\nCurrentShift=3\nSystemProgram=$A:=1;(*nl*)$B:=2;\n"
                           "SystemProgramCycle=10\n";
    const ShiftAndCycleProgram read = ReadShiftAndCycleProgram(CProfile(path));
    EXPECT_EQ(read.currentShift, 3);
    EXPECT_EQ(read.program, "$A:=1;(*nl*)$B:=2;");
    EXPECT_EQ(read.period, 10);
    const ShiftAndCycleProgram defaults = ReadShiftAndCycleProgram(CProfile(folder.Path("none")));
    EXPECT_EQ(defaults.currentShift, 0);
    EXPECT_EQ(defaults.program, "");
    EXPECT_EQ(defaults.period, 0);
}

} // namespace
