// Crash handling end to end: a helper program fails on purpose under a
// CrashGuard; the test checks how it ended, the report it left and the
// system-log entry, which goes to a datagram socket of the test standing in
// for /dev/log (so the test needs no syslog daemon).
#include "base/crash_guard.h"

#include <gtest/gtest.h>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/system_log_sink.h"
#include "platform/tests/support/temp_folder.h"

#include "base/trace_record.h"
#include "support/test_trace_viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; Run copies the list for the helper.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// NAME_YYYYMMDD_HHMMSS.dmp
bool IsReportName(const std::string& name, const std::string& program) {
    // A d in the pattern stands for one digit; all other characters must match as they are.
    const std::string pattern = program + "_dddddddd_dddddd.dmp";
    if (name.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The two bounds keep a d in the program name and the one in .dmp literal. For Moltrane
        // the pattern has 28 characters, so only positions 8 to 23 can be digit places and the d
        // at 25 is compared as a letter.
        const bool digit = i >= program.size() && i + 4 < pattern.size() && pattern[i] == 'd';
        // The cast matters because isdigit is undefined for negative char values.
        if (digit ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != pattern[i])
            return false;
    }
    return true;
}

// The local time now as report names write it.
std::string LocalStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    // Fixed width with the largest unit first, so comparing two stamps as strings also compares
    // their times.
    std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &parts);
    return text;
}

// The status is the raw value from waitpid, to be read through the WIFEXITED and WIFSIGNALED
// macros.
struct ChildEnd {
    pid_t pid = 0;
    int status = 0;
    std::string output;
};

class CrashGuardTest : public ::testing::Test {
protected:
    // The log socket, the run-time folder and the viewer must all be in place before a test starts
    // the helper, which inherits the folder through its environment.
    void SetUp() override {
        m_sink = std::make_unique<SystemLogSink>((m_temp / "log").string());
        // The child finds the test's trace viewer through the run-time folder.
        m_runtimeDir.emplace("MOLTRANE_RUNTIME_DIR", (m_temp / "run").string());
        m_viewer = std::make_unique<TestTraceViewer>(
            platform::PipeAddress::Local(trace::kTracePipeName).value());
        ASSERT_TRUE(m_viewer->IsListening());
        m_viewer->SetMask(0xFFFFFFFF);
    }
    // Undoes SetUp in reverse, so the viewer is gone before the variable that led to it is
    // restored.
    void TearDown() override {
        m_viewer.reset();
        m_runtimeDir.reset();
        m_sink.reset();
    }

    // Runs the helper; waits at most 30 s for it.
    ChildEnd Run(const std::string& mode) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            // Both variables are left out here and added again below; a second entry of the same
            // name could leave the inherited value in force.
            if (!text.starts_with("TMPDIR=") && !text.starts_with("ASAN_OPTIONS="))
                environment.emplace_back(text);
        }
        environment.push_back("TMPDIR=" + m_temp.string());
        // The sanitizers would take the fatal signals for themselves.
        environment.push_back("ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:"
                              "handle_sigfpe=0:handle_sigill=0:detect_leaks=0");
        // These pointers lead into the strings of the vector above, which must not change from
        // here until the spawn. The closing null marks the end of the list.
        std::vector<char*> envp;
        for (auto& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);

        std::string program = CRASH_HELPER_PATH;
        std::string socket = (m_temp / "log").string();
        // The helper gets the mode as its first argument and the path of the log socket as its
        // second.
        char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), socket.data(), nullptr};

        const fs::path outputPath = m_temp / "output";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to a file, not a pipe, so the helper cannot block on a full pipe
        // while nobody reads. The mode only applies when the file is created.
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ChildEnd end;
        // posix_spawn returns the error number itself, so 0 means that the child was started.
        const int spawned =
            ::posix_spawn(&end.pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0)
            return end;

        // Polling without blocking is what makes the time limit possible; a plain waitpid would
        // hang along with a stuck helper.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const pid_t done = ::waitpid(end.pid, &end.status, WNOHANG);
            if (done == end.pid)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(end.pid, SIGKILL);
                ::waitpid(end.pid, &end.status, 0);
                // By now the helper is killed and collected, so the status holds SIGKILL and the
                // caller's own checks fail as well.
                ADD_FAILURE() << "helper did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        end.output = ReadFile(outputPath);
        return end;
    }

    std::vector<fs::path> Reports() const {
        std::vector<fs::path> found;
        // The helper's TMPDIR is the test's folder, so only reports from this test can turn up
        // here. No folder simply means no reports.
        const fs::path folder = m_temp / ("moltrane-" + std::to_string(::geteuid()));
        if (!fs::exists(folder))
            return found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path());
        // Directory order is unspecified. Sorting puts the names in order of program first and
        // time second, which the tests rely on when they index the list.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Every text the viewer received, joined.
    std::string TracedTexts() const {
        std::string texts;
        // A first byte of 0x04 marks a text record, with the text right behind it. Other records,
        // such as colours, are passed over, and the test for empty comes before the first byte is
        // read.
        for (const auto& record : m_viewer->Records())
            if (!record.empty() && record[0] == 0x04)
                texts += record.substr(1);
        return texts;
    }

    TempFolder m_folder;
    // Initialized from the folder above, so the two must keep this order.
    const fs::path m_temp{m_folder.Root()};
    // Held indirectly, like the two members below, so that SetUp and TearDown decide when each one
    // starts and ends.
    std::optional<ScopedEnvironmentVariable> m_runtimeDir;
    std::unique_ptr<SystemLogSink> m_sink;
    std::unique_ptr<TestTraceViewer> m_viewer;
};

struct CrashCase {
    const char* mode;
    int signalNumber;
    const char* function; // must appear in the backtrace
    int reason;           // event id
    const char* detail;   // a line the report holds
    const char* traced;   // a text the trace viewer receives, or none (signals)
};

// Joins the fixture with the rows, so each crash runs as a test of its own with a fresh folder,
// log socket and viewer.
class CrashCaseTest : public CrashGuardTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashCaseTest, LeavesANamedReportWithBacktraceAndASystemLogEntry) {
    const CrashCase& c = GetParam();
    // Taken before and after the run, the two stamps enclose the moment at which the report was
    // named.
    const std::string before = LocalStamp();
    const ChildEnd end = Run(c.mode);
    const std::string after = LocalStamp();

    // A crash ends with a failure status, so that systemd restarts a service.
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "status " << end.status;
    EXPECT_EQ(WTERMSIG(end.status), c.signalNumber);

    const auto reports = Reports();
    // Exactly one report, so a crash that is handled twice fails here.
    ASSERT_EQ(reports.size(), 1u);
    const std::string name = reports[0].filename().string();
    EXPECT_TRUE(IsReportName(name, "Moltrane")) << name;
    // The signal handler's own local time agrees with the C library's.
    const std::string stamp = name.substr(9, 15);
    // Plain string comparison is enough: a time part of 095959 sorts before 100000, just as it
    // comes earlier.
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    struct stat info {};
    ASSERT_EQ(::stat(reports[0].c_str(), &info), 0);
    // The owner may read and write the report and nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string report = ReadFile(reports[0]);
    const auto backtrace = report.find("\nBacktrace of thread ");
    const auto threads = report.find("\nThreads:\n");
    ASSERT_NE(backtrace, std::string::npos) << report;
    ASSERT_NE(threads, std::string::npos) << report;
    // Cut down to the part between the two headings, so that a function name elsewhere in the
    // report cannot satisfy the next check.
    const std::string frames = report.substr(backtrace, threads - backtrace);
    // The bracket and the plus sign enclose the name, so a longer name that merely contains it
    // does not match.
    EXPECT_NE(frames.find(std::string("(") + c.function + "+"), std::string::npos) << frames;
    EXPECT_NE(report.find(c.detail), std::string::npos) << report;
    EXPECT_NE(report.find("Process: " + std::to_string(end.pid) + "\n"), std::string::npos);
    EXPECT_NE(report.find("\nMemory map:\n"), std::string::npos);
    EXPECT_EQ(report.find("secret text"), std::string::npos);

    const auto entry = m_sink->Next(2000);
    ASSERT_TRUE(entry);
    // The 11 is the syslog priority: facility user (1) times 8 plus severity error (3).
    const std::string head = "<11>Moltrane[" + std::to_string(end.pid) +
                             "]: CrashGuard::WriteDump: event " + std::to_string(c.reason) + ":";
    EXPECT_TRUE(entry->starts_with(head)) << *entry;
    EXPECT_TRUE(entry->ends_with("Saved dump file to: " + reports[0].string() + ".")) << *entry;
    EXPECT_FALSE(m_sink->Next(0)) << "one entry per crash";

    // Colour and text of the handler's line, colour and text of the event.
    if (c.traced != nullptr) {
        // The records come from another process through a pipe, so the test has to wait before it
        // looks at them.
        EXPECT_TRUE(m_viewer->WaitForRecords(4));
    }
    const std::string traced = TracedTexts();
    if (c.traced != nullptr) {
        EXPECT_NE(traced.find(c.traced), std::string::npos) << traced;
        EXPECT_NE(traced.find("Saved dump file to: " + reports[0].string()), std::string::npos)
            << traced;
    } else {
        // For a crash by signal the viewer must have received no text at all.
        EXPECT_EQ(traced, "");
    }
}

// The first two rows expect the same function and signal although the modes differ. An uncaught
// exception also ends in SIGABRT, because std::terminate aborts, yet it reports event 0 and its
// own cause, unlike the plain abort with 200. The mode doubles as the test name, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashCaseTest,
    ::testing::Values(CrashCase{"null", SIGSEGV, "CrashByNullWrite", 0,
                                "Signal: 11 (Segmentation fault), code 1, address 0x0\n", nullptr},
                      CrashCase{"thread", SIGSEGV, "CrashByNullWrite", 0,
                                "Signal: 11 (Segmentation fault)", nullptr},
                      CrashCase{"abort", SIGABRT, "CrashByAbort", 200, "Signal: 6 (Aborted)",
                                nullptr},
                      CrashCase{"throw", SIGABRT, "CrashByUncaughtException", 0,
                                "Cause: Uncaught exception of type std::runtime_error\n",
                                "Moltrane:TerminateHandler (LastError = "}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST_F(CrashGuardTest, DumpOnRequestKeepsTheProcessAndEveryReport) {
    const ChildEnd end = Run("dump");
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 0);

    // Two dumps under the server's guard (usually in the same second), one
    // under a request's guard, one more under the server's name again.
    std::vector<std::string> names;
    for (const auto& report : Reports()) {
        names.push_back(report.filename().string());
        const std::string text = ReadFile(report);
        EXPECT_NE(text.find("Cause: Dump on request\n"), std::string::npos);
        // The requested dump must show the calling code, so main has to be among its frames.
        EXPECT_NE(text.find("(main+"), std::string::npos) << text;
    }
    // Sorted by name, the Request report comes last although it was written third.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(names[0].starts_with("Moltrane_"));
    EXPECT_TRUE(names[1].starts_with("Moltrane_"));
    EXPECT_TRUE(names[2].starts_with("Moltrane_"));
    EXPECT_TRUE(names[3].starts_with("Request_"));
    // The helper prints a path and a line break. The break is not a path separator, so it stays at
    // the end of the filename and has to be expected here.
    EXPECT_EQ(fs::path(end.output).filename(), names[2] + "\n");

    // Log entries arrive in the order of writing, so here Request is third.
    for (const char* source : {"Moltrane", "Moltrane", "Request", "Moltrane"}) {
        const auto entry = m_sink->Next(2000);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->starts_with(std::string("<11>") + source + "["));
        EXPECT_NE(entry->find("event 0: Dump on request. Saved dump file to: "), std::string::npos)
            << *entry;
    }
}

TEST_F(CrashGuardTest, DumpAtExitIsWrittenOnce) {
    const ChildEnd end = Run("exit");
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = ReadFile(reports[0]);
    EXPECT_NE(text.find("Reason: 100\n"), std::string::npos);
    EXPECT_NE(text.find("Cause: Dump at exit\n"), std::string::npos);
    const auto entry = m_sink->Next(2000);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("event 100: Dump at exit."), std::string::npos) << *entry;
    // A second dump during exit would leave another entry.
    EXPECT_FALSE(m_sink->Next(0));
}

TEST(MemoryBlockReport, TracesEachBlockInHexAndCharactersThenTheCount) {
    ProcessTraceViewer trace;
    // 19 characters without the closing null: one full row of 16 and a second row of 3.
    const char block[] = "0123456789ABCDEF}~\x1f";
    // Builds the expected heading from the block's real address, which differs from run to run.
    // The address has at least eight hex digits, padded with zeros.
    auto header = [](const void* address, long length) {
        char text[64];
        std::snprintf(text, sizeof text, "\r\nBlock[%08lX] %ld bytes\r\n",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)),
                      length);
        return std::string(text);
    };

    TraceMemoryBlocksBegin();
    TraceMemoryBlock(block, 19);
    // A block of length 0 gets a heading and no rows, but still counts, hence the 2 at the end.
    TraceMemoryBlock(block, 0);
    TraceMemoryBlocksEnd();
    ASSERT_TRUE(trace.Viewer().WaitForRecords(4));
    // In the character column 7D appears as itself, while 7E and the control character 1F become
    // dots.
    EXPECT_EQ(trace.Texts(),
              (std::vector<std::string>{
                  header(block, 19) +
                      "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46   0123456789ABCDEF\r\n"
                      "7D 7E 1F   }..\r\n",
                  header(block, 0), "\r\n2 Blocks\r\n"}));
    const auto records = trace.Viewer().Records();
    // Texts() does not show colours, so the raw records are searched for the colour 0.
    EXPECT_NE(std::find(records.begin(), records.end(), TraceRecord::Color(0)), records.end());

    // A new report counts from 0 again.
    TraceMemoryBlocksBegin();
    // Drops the records of the first report, so the texts compared below belong to the second one
    // alone.
    trace.Viewer().ClearRecords();
    TraceMemoryBlocksEnd();
    ASSERT_TRUE(trace.Viewer().WaitForRecords(2));
    EXPECT_EQ(trace.Texts(), std::vector<std::string>{"\r\n0 Blocks\r\n"});
}

} // namespace
