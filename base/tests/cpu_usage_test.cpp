/*
 * Checks the load figures of CCpuUsage, first against counters the test writes and then against
 * real processes. FakeProc lays out a small /proc in a temporary folder whose root is handed to
 * CCpuUsage, so a test writes counters, asks for the load and writes the next ones. The figure
 * comes from the difference between two samples, which makes the order of writes and calls part of
 * each test. The last test reads the real system instead, with a sleeping child and a spinning
 * thread as known loads.
 */
#include "base/cpu_usage.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>

namespace {

namespace fs = std::filesystem;

// A folder laid out like /proc whose counters the test writes.
class FakeProc {
public:
    // Creates the parent folder first, so that names such as 42/stat work. The temporary stream
    // closes at the end of its statement, which puts the whole text in place before a reader opens
    // the file.
    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((fs::path(m_folder.Root()) / name).parent_path());
        std::ofstream(fs::path(m_folder.Root()) / name) << text;
    }
    // On the cpu line of /proc/stat the first number is user time and the fourth is idle time; the
    // rest stay 0, so the total is exactly busy plus idle.
    void Machine(long idle, long busy) {
        Write("stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                          " 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
    }
    // User and system ticks land in fields 14 and 15 of the stat line, as in the real /proc. The
    // uptime is one file for the whole folder, so writing one process moves the clock for the
    // others as well.
    void Process(int pid, const std::string& name, long user, long system, double uptime) {
        Write(std::to_string(pid) + "/stat",
              std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 0 0 0 0 0 " +
                  std::to_string(user) + " " + std::to_string(system) + " 0 0 20 0 1 0 0\n");
        Write(std::to_string(pid) + "/comm", name + "\n");
        Write("uptime", std::to_string(uptime) + " 1.00\n");
    }
    [[nodiscard]] const std::string& Root() const { return m_folder.Root(); }

private:
    TempFolder m_folder;
};

// A child process that only sleeps, named so that it can be found by name.
class IdleChild {
public:
    explicit IdleChild(const char* name) {
        m_pid = fork();
        // The child never leaves this loop, so it runs no test code. Linux keeps at most 15
        // characters of the name set here. pause() returns after a handled signal, hence the loop.
        if (m_pid == 0) {
            prctl(PR_SET_NAME, name);
            for (;;) {
                pause();
            }
        }
    }
    ~IdleChild() {
        kill(m_pid, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie.
        waitpid(m_pid, nullptr, 0);
    }
    [[nodiscard]] pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid;
};

void SpinFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    // Volatile keeps the compiler from dropping the additions.
    volatile unsigned long sink = 0;
    while (std::chrono::steady_clock::now() < end) {
        sink = sink + 1;
    }
}

} // namespace

TEST(CpuUsage, MachineLoadComparesIdleTimeOfTwoSamplesRoundedToTheNearest) {
    FakeProc proc;
    CCpuUsage usage(proc.Root());
    proc.Machine(1000, 1000);
    EXPECT_EQ(usage.GetCpuUsage(), 0); // the first call only primes
    proc.Machine(1025, 1075);          // 25 of 100 ticks idle
    EXPECT_EQ(usage.GetCpuUsage(), 75);
    proc.Machine(1028, 1080); // 3 of 8 idle: 62.5 rounds up
    EXPECT_EQ(usage.GetCpuUsage(), 63);
    proc.Machine(1128, 1080); // all idle
    EXPECT_EQ(usage.GetCpuUsage(), 0);
    // The counters are unchanged, so the total difference is 0 and there is nothing to divide by.
    EXPECT_EQ(usage.GetCpuUsage(), 0); // no tick passed
}

TEST(CpuUsage, ProcessLoadIsCutNotRoundedAndMayExceedOneProcessor) {
    FakeProc proc;
    CCpuUsage usage(proc.Root());
    proc.Process(42, "Pager Daemon", 100, 50, 10.00);
    EXPECT_EQ(usage.GetProcessCpuUsageById(42), 0);
    // The ticks go from 150 to 249 while the uptime grows by one second, which is 100 ticks.
    proc.Process(42, "Pager Daemon", 150, 99, 11.00); // 99 of 100 ticks
    EXPECT_EQ(usage.GetProcessCpuUsageById(42), 99);
    // 249 to 449 is 200 ticks in one second, so the figure is not capped at 100.
    proc.Process(42, "Pager Daemon", 250, 199, 12.00); // two processors busy
    EXPECT_EQ(usage.GetProcessCpuUsageById(42), 200);
    proc.Process(42, "Pager Daemon", 250, 200, 14.00); // 1 of 200: 0.5 is cut
    EXPECT_EQ(usage.GetProcessCpuUsageById(42), 0);

    // A new reader holds no earlier sample, so its first question by name primes it again.
    CCpuUsage byName(proc.Root());
    proc.Process(7, "Other", 0, 0, 20.00);
    EXPECT_EQ(byName.GetProcessCpuUsage(""), 0);
    EXPECT_EQ(byName.GetProcessCpuUsage("pager daemon"), 0);
    // 450 to 500 is 50 ticks in half a second, a full processor. The name matches in either case.
    proc.Process(42, "Pager Daemon", 300, 200, 20.50);
    EXPECT_EQ(byName.GetProcessCpuUsage("PAGER DAEMON"), 100);
}

TEST(CpuUsage, UnreadableOrMalformedCountersGiveNoLoad) {
    FakeProc proc;
    CCpuUsage machine(proc.Root());
    EXPECT_EQ(machine.GetCpuUsage(), -1); // no stat file
    proc.Write("stat", "cpu  12 x 3 4\n");
    EXPECT_EQ(machine.GetCpuUsage(), -1);
    proc.Write("stat", "intr 1 2 3\n");
    EXPECT_EQ(machine.GetCpuUsage(), -1);

    // A process that is missing reads as -1 and the load as 0.
    CCpuUsage process(proc.Root());
    proc.Write("uptime", "5.00 1.00\n");
    EXPECT_EQ(process.GetProcessCpuUsageById(99), 0);
    // The clock moves on between the two calls, so the second 0 comes from a real comparison and
    // not just from priming.
    proc.Write("uptime", "6.00 1.00\n");
    EXPECT_EQ(process.GetProcessCpuUsageById(99), 0);
    // An entry cut off inside the name must not upset the search by name.
    proc.Write("99/stat", "99 (truncated");
    EXPECT_EQ(process.GetProcessCpuUsage("nobody"), 0);
}

TEST(CpuUsage, ABusyThreadLoadsItsProcessAndASleepingProcessDoesNot) {
    IdleChild idle("cpuusage-idle");
    CCpuUsage self;
    CCpuUsage sleeper;
    CCpuUsage machine;
    EXPECT_EQ(GetWindowsKind(), 1);
    EXPECT_GE(self.GetProcessorCount(), 1);
    // These first calls take the starting samples; the figures further down cover the time since
    // then.
    ASSERT_EQ(sleeper.GetProcessCpuUsage("CPUUSAGE-IDLE"), 0);
    ASSERT_EQ(machine.GetCpuUsage(), 0);

    // What the process really got, by its own clocks over the same span: on
    // an idle machine the busy thread has a whole core, near 100 %; on a
    // loaded one less, and the measurement must follow.
    ASSERT_EQ(self.GetProcessCpuUsageById(static_cast<std::uint32_t>(getpid())), 0);
    timespec cpuStart{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    const auto wallStart = std::chrono::steady_clock::now();
    std::thread busy(SpinFor, std::chrono::milliseconds(400));
    // Joined before the second sample, so that the whole spin lies inside the measured span.
    busy.join();
    const int selfLoad = self.GetProcessCpuUsageById(static_cast<std::uint32_t>(getpid()));
    timespec cpuEnd{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
            .count();
    // Seconds and nanoseconds both become milliseconds: 400 ms of processor time in 400 ms of wall
    // time gives 100.
    const double cpuMs =
        (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
    const double expected = cpuMs / wallMs * 100.0;

    // At 100 ticks a second, 400 ms is only 40 ticks, so one tick already shifts the figure by 2.5
    // points.
    EXPECT_NEAR(selfLoad, expected, 10.0) << "one core kept busy";
    EXPECT_LE(selfLoad, 115);
    EXPECT_LE(sleeper.GetProcessCpuUsage("cpuusage-idle"), 5);
    // Other programs count towards the machine's load, so only its range can be checked.
    const int machineLoad = machine.GetCpuUsage();
    EXPECT_GE(machineLoad, 0);
    EXPECT_LE(machineLoad, 100);
}
