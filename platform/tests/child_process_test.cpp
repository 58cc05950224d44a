// The child-process runner against real programs of the system.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using platform::ChildExit;
using platform::ChildProcess;
using platform::ChildSetup;

ChildSetup Program(std::vector<std::string> arguments, std::string workingFolder = {}) {
    ChildSetup setup;
    setup.arguments = std::move(arguments);
    setup.workingFolder = std::move(workingFolder);
    return setup;
}

// Runs the program and returns what it wrote to its standard output.
std::string OutputOf(ChildSetup setup, ChildExit* exit = nullptr) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    setup.standardOutput = ends[1];
    auto child = ChildProcess::Start(setup);
    ::close(ends[1]);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    std::string output;
    char block[4096];
    for (;;) {
        pollfd entry{ends[0], POLLIN, 0};
        if (::poll(&entry, 1, 20000) <= 0) {
            break;
        }
        const ssize_t got = ::read(ends[0], block, sizeof block);
        if (got <= 0) {
            break;
        }
        output.append(block, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    if (child.ok()) {
        const auto end = child->Wait(20s);
        EXPECT_TRUE(end.has_value());
        if (exit != nullptr && end) {
            *exit = *end;
        }
    }
    return output;
}

// The hexadecimal mask of a "/proc/PID/status" line such as "SigBlk:".
std::string StatusField(const std::string& status, const std::string& field) {
    const auto at = status.find(field);
    if (at == std::string::npos) {
        return "?";
    }
    const auto start = status.find_first_not_of(" \t", at + field.size());
    return status.substr(start, status.find('\n', start) - start);
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyStandWithoutAShell) {
    TempFolder folder;
    const std::string marker = folder.Path("touched");
    ChildExit exit;
    const std::string output = OutputOf(
        Program({"/bin/echo", "a; touch " + marker, "$(touch " + marker + ")", "*"}), &exit);
    EXPECT_EQ(output, "a; touch " + marker + " $(touch " + marker + ") *\n");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "no shell ran anything";
    EXPECT_EQ(exit.exitCode, 0);
    const std::string sub = folder.Path("sub");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    EXPECT_EQ(OutputOf(Program({"/bin/pwd"}, sub)), sub + "\n");

    auto missing = ChildProcess::Start(Program({"/nonexistent/program"}));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos);
    EXPECT_FALSE(ChildProcess::Start(ChildSetup{}).ok());
}

// Blocked or ignored signals of ours are not the child's: a child that
// cannot be stopped by SIGTERM would outlive every stop.
TEST(ChildProcess, StartsWithAnEmptySignalMaskAndDefaultSignals) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);

    const std::string status = OutputOf(Program({"/bin/cat", "/proc/self/status"}));

    ::sigaction(SIGHUP, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(StatusField(status, "SigBlk:"), "0000000000000000");
    // Signals 32 and 33 belong to the C library, which lets no program
    // change them; whatever started this test may have left them ignored.
    const unsigned long long ignored = std::stoull(StatusField(status, "SigIgn:"), nullptr, 16);
    EXPECT_EQ(ignored & ~0x180000000ULL, 0U) << StatusField(status, "SigIgn:");
}

TEST(ChildProcess, GetsOnlyTheDescriptorsItIsGiven) {
    const int leaked = ::open("/dev/null", O_RDONLY); // not close-on-exec
    ASSERT_GE(leaked, 0);
    const int handed = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handed, 0);
    ChildSetup setup = Program({"/bin/ls", "-l", "/proc/self/fd"});
    setup.extraDescriptors = {{handed, 7}};
    const std::string listing = OutputOf(setup);
    ::close(leaked);
    ::close(handed);
    EXPECT_NE(listing.find(" 7 -> /dev/zero"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 0 -> /dev/null"), std::string::npos) << listing;
    // Besides 0 to 2 and 7 only the listing's own folder descriptor.
    int entries = 0;
    for (std::size_t at = listing.find(" -> "); at != std::string::npos;
         at = listing.find(" -> ", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, 5) << listing;
}

TEST(ChildProcess, WaitsAreBoundedAndEveryChildIsReaped) {
    auto sleeper = ChildProcess::Start(Program({"/bin/sleep", "30"}));
    ASSERT_TRUE(sleeper.ok());
    const pid_t pid = sleeper->Pid();
    EXPECT_FALSE(sleeper->Wait(50ms).has_value());
    EXPECT_TRUE(sleeper->IsStarted());
    const ChildExit killed = sleeper->Kill();
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_FALSE(sleeper->IsStarted());
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "reaped already";

    ChildExit exit;
    (void)OutputOf(Program({"/bin/sh", "-c", "exit 3"}), &exit);
    EXPECT_EQ(exit.exitCode, 3);

    // One left running is reaped once it has ended, with no further start
    // and nobody asking: the zombie does not stay. (Looking at /proc, never
    // waiting for it here, which would reap it ourselves.)
    pid_t left = -1;
    {
        auto quick = ChildProcess::Start(Program({"/bin/sleep", "0.05"}));
        ASSERT_TRUE(quick.ok());
        left = quick->Pid();
    }
    const std::string stat = "/proc/" + std::to_string(left) + "/stat";
    bool reaped = false;
    for (int i = 0; i < 2000 && !reaped; ++i) {
        reaped = ::access(stat.c_str(), F_OK) != 0;
        if (!reaped) {
            ::usleep(10000);
        }
    }
    EXPECT_TRUE(reaped);
}

} // namespace
