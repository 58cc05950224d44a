// The crash report writer in this process: names, exclusive creation,
// the private folder, the system-log datagram and the signal path's
// time-zone table. Reports from real crashes are tested in base
// (crash_guard_test), where a child process fails on purpose.
#include "platform/crash_report.h"
#include "platform/system_log.h"

#include <gtest/gtest.h>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/system_log_sink.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/tests/support/test_locale.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder, log socket and program name. These settings belong to
// the whole process, so TearDown has to put them back for the tests that follow.
class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sink = std::make_unique<SystemLogSink>((m_temp / "log").string());
        platform::SetSystemLogPath((m_temp / "log").string());
        platform::SetCrashProgramName("Moltrane");
        // Comes last because it prepares the folder from settings that must already be in place:
        // TMPDIR from the member below and the program name.
        ASSERT_TRUE(platform::PrepareCrashReports().ok());
    }
    void TearDown() override {
        m_sink.reset();
        platform::SetSystemLogPath("/dev/log");
        platform::SetCrashProgramName("");
        // TMPDIR is given back before the reports are prepared once more; the other way round, the
        // prepared folder would still lie in the temporary folder that is about to vanish.
        m_tmpdir.reset();
        (void)platform::PrepareCrashReports();
    }

    // The expected folder name, for example moltrane-1000 for effective user id 1000.
    fs::path PrivateFolder() const { return m_temp / ("moltrane-" + std::to_string(::geteuid())); }

    // Turns a local date into a time_t with the offsets that std::tm wants: 2026 and 12 become 126
    // and 11. The -1 lets mktime find out whether daylight saving applies, so that the report name
    // shows the same hour again.
    static std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        parts.tm_isdst = -1;
        return std::mktime(&parts);
    }

    TempFolder m_folder;
    // The order of these members matters: the path is taken from the folder, and TMPDIR from the
    // path.
    const fs::path m_temp{m_folder.Root()};
    std::optional<ScopedEnvironmentVariable> m_tmpdir{std::in_place, "TMPDIR", m_temp.string()};
    std::unique_ptr<SystemLogSink> m_sink;
};

TEST_F(CrashReportTest, NamesReportsByLocalTimeAndNeverOverwritesOne) {
    const std::time_t when = LocalTime(2026, 12, 15, 14, 5, 9);
    const auto first = platform::WriteCrashReport({}, when);
    // Same second as the first report, so the plain name is taken and the second one gets _2.
    const auto second = platform::WriteCrashReport({}, when);

    const fs::path folder = PrivateFolder();
    EXPECT_TRUE(first.saved);
    EXPECT_TRUE(second.saved);
    EXPECT_EQ(first.fileName, (folder / "Moltrane_20261215_140509.dmp").string());
    EXPECT_EQ(second.fileName, (folder / "Moltrane_20261215_140509_2.dmp").string());
    EXPECT_EQ(platform::GetCrashReportFileName(), second.fileName);
    EXPECT_NE(ReadFile(first.fileName), "");

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the folder is open to its
    // owner only, and so are the reports, which hold memory details of the process.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& name : {first.fileName, second.fileName}) {
        ASSERT_EQ(::stat(name.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    const std::string tail = "Saved dump file to: " + first.fileName + ".";
    EXPECT_TRUE(first.eventText.ends_with(tail)) << first.eventText;
    const auto entry = m_sink->Next(1000);
    ASSERT_TRUE(entry);
    // The number in front is the syslog priority, facility times 8 plus severity: 1 * 8 + 3 = 11,
    // an error of a user program.
    EXPECT_EQ(*entry, "<11>Moltrane[" + std::to_string(::getpid()) + "]: " + first.eventText);
    EXPECT_TRUE(m_sink->Next(1000));
}

// A second thread is parked on a condition variable while the report is written, so there is
// certainly more than one thread to list.
TEST_F(CrashReportTest, ReportHoldsTheBacktraceEveryThreadAndTheMemoryMap) {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    long otherTid = 0;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        otherTid = ::syscall(SYS_gettid);
        wake.notify_all();
        wake.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        // Waits until the other thread has stored its id. The predicate also covers the case that
        // it did so before this wait began.
        wake.wait(lock, [&] { return otherTid != 0; });
    }

    platform::CrashDetails details;
    details.cause = "Dump on request";
    const auto outcome = platform::WriteCrashReport(details);
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so that the other thread cannot miss the wake-up between testing
        // the flag and going to sleep.
        done = true;
    }
    wake.notify_all();
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
    // that is still joinable ends the process.
    other.join();

    ASSERT_TRUE(outcome.saved) << outcome.eventText;
    const std::string report = ReadFile(outcome.fileName);
    const std::string self = std::to_string(::syscall(SYS_gettid));
    EXPECT_NE(report.find("Crash report of Moltrane\n"), std::string::npos);
    EXPECT_NE(report.find("Reason: 0\n"), std::string::npos);
    EXPECT_NE(report.find("Cause: Dump on request\n"), std::string::npos);
    EXPECT_NE(report.find("Backtrace of thread " + self + ":\n"), std::string::npos);

    const auto threads = report.find("\nThreads:\n");
    const auto map = report.find("\nMemory map:\n");
    ASSERT_NE(threads, std::string::npos);
    ASSERT_NE(map, std::string::npos);
    // Cut down to the thread section, because the own id also stands in the backtrace heading. The
    // line breaks around each id keep 123 from matching within 1234.
    const std::string threadList = report.substr(threads, map - threads);
    EXPECT_NE(threadList.find("\n" + self + "\n"), std::string::npos);
    EXPECT_NE(threadList.find("\n" + std::to_string(otherTid) + "\n"), std::string::npos);
    // The search starts at the map; [stack] is the kernel's name there for the main thread's
    // stack.
    EXPECT_NE(report.find("[stack]", map), std::string::npos);
}

TEST_F(CrashReportTest, PlantedLinkAtTheReportNameIsNotFollowed) {
    const std::time_t when = LocalTime(2026, 3, 1, 8, 0, 0);
    const fs::path victim = m_temp / "victim";
    std::ofstream(victim) << "keep";
    // The name the report would get is already a link to another file. Exclusive creation fails on
    // an existing link instead of writing through it, so the next name is used and the target
    // keeps its text.
    fs::create_symlink(victim, PrivateFolder() / "Moltrane_20260301_080000.dmp");

    const auto outcome = platform::WriteCrashReport({}, when);
    EXPECT_TRUE(outcome.saved);
    EXPECT_EQ(outcome.fileName, (PrivateFolder() / "Moltrane_20260301_080000_2.dmp").string());
    EXPECT_EQ(ReadFile(victim), "keep");
}

TEST_F(CrashReportTest, FolderNameTakenByALinkGivesAFolderOfItsOwn) {
    const fs::path elsewhere = m_temp / "elsewhere";
    fs::create_directory(elsewhere);
    fs::remove_all(PrivateFolder());
    fs::create_directory_symlink(elsewhere, PrivateFolder());
    // Prepared again, because SetUp did so while the name was still a real folder.
    ASSERT_TRUE(platform::PrepareCrashReports().ok());

    const std::string folder = platform::GetCrashReportFolder();
    EXPECT_NE(folder, PrivateFolder().string());
    EXPECT_TRUE(folder.starts_with(PrivateFolder().string() + "-")) << folder;
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link and report the folder behind it.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_TRUE(platform::WriteCrashReport({}).saved);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(CrashReportTest, WithoutProgramNameTheReportIsAnApplicationsAndNotLogged) {
    platform::SetCrashProgramName("");
    const auto outcome = platform::WriteCrashReport({}, LocalTime(2026, 1, 2, 3, 4, 5));
    EXPECT_TRUE(outcome.saved);
    EXPECT_EQ(fs::path(outcome.fileName).filename(), "Application_20260102_030405.dmp");
    // A short wait is enough to show that nothing was sent.
    EXPECT_FALSE(m_sink->Next(50));
}

TEST_F(CrashReportTest, FailureToCreateIsReportedAndLogged) {
    // The folder is removed after it was prepared, and writing does not create it anew. Error 2 is
    // ENOENT.
    fs::remove_all(PrivateFolder());
    const auto outcome = platform::WriteCrashReport({}, LocalTime(2026, 1, 2, 3, 4, 5));
    EXPECT_FALSE(outcome.saved);
    EXPECT_TRUE(outcome.eventText.ends_with("Failed to create dump file (error 2) " +
                                            outcome.fileName + "."))
        << outcome.eventText;
    const auto entry = m_sink->Next(1000);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("Failed to create dump file"), std::string::npos);
}

TEST_F(CrashReportTest, SignalPathOffsetsFollowTheTimeZoneAcrossDaylightSaving) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    const ScopedTestEnvironment zone("", "Europe/Berlin");
    // The table made in SetUp belongs to the former time zone and has to be built again.
    ASSERT_TRUE(platform::PrepareCrashReports().ok());

    const std::time_t start = std::time(nullptr);
    int mismatches = 0;
    int changes = 0;
    long previous = 0;
    // Steps of 15 minutes over 732 days, 70,272 in all, so that every hour around a change is
    // compared with localtime_r.
    for (std::time_t t = start; t < start + 2 * 366 * 86400; t += 900) {
        std::tm parts{};
        ::localtime_r(&t, &parts);
        if (platform::CrashLocalOffsetAt(t) != parts.tm_gmtoff)
            ++mismatches;
        // The first step has no predecessor to compare with.
        if (t != start && parts.tm_gmtoff != previous)
            ++changes;
        previous = parts.tm_gmtoff;
    }
    EXPECT_EQ(mismatches, 0);
    // Two changes a year give about four in this span; the check shows that the loop really
    // crossed some.
    EXPECT_GE(changes, 3);
}

} // namespace
