// The headless loop on the real clock, over spans of a few hundred
// milliseconds: the tick's rhythm, the sleep between ticks, the wake-up,
// descriptors, a stop from a signal handler and a tick that throws.
#include "server/app/server_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1000.0 + static_cast<double>(used.tv_nsec) / 1e6;
}

std::int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(ServerLoop, TicksEvery100MsAndSleepsInBetween) {
    ServerLoop loop;
    std::vector<Clock::time_point> ticks;
    double cpuMs = 0;
    loop.SetTick([&] { ticks.push_back(Clock::now()); });
    std::thread runner([&] {
        const double before = ThreadCpuMs();
        loop.Run();
        cpuMs = ThreadCpuMs() - before;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    loop.Stop();
    runner.join();
    ASSERT_GE(ticks.size(), 4u);
    EXPECT_LE(ticks.size(), 7u);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(MsBetween(ticks[i - 1], ticks[i]), 95);
    }
    EXPECT_LT(cpuMs, 100.0); // asleep, not spinning
}

TEST(ServerLoop, TheNextTickComes100MsAfterTheEndOfALongOne) {
    ServerLoop loop;
    std::vector<Clock::time_point> starts;
    loop.SetTick([&] {
        starts.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        if (starts.size() == 4) {
            loop.Stop();
        }
    });
    loop.Run();
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(MsBetween(starts[i - 1], starts[i]), 155);
    }
}

TEST(ServerLoop, AWakeUpEndsTheSleepAndMakesTheTickDueAtOnce) {
    ServerLoop loop;
    std::vector<Clock::time_point> ticks;
    Clock::time_point woken;
    loop.SetTick([&] {
        ticks.push_back(Clock::now());
        if (ticks.size() == 2) {
            loop.Stop();
        }
    });
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        woken = Clock::now();
        loop.Wake();
    });
    loop.Run();
    waker.join();
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_LT(MsBetween(woken, ticks[1]), 60); // not the 100 ms of the rhythm
}

TEST(ServerLoop, AReadyDescriptorRunsItsHandlerOnTheLoopsThread) {
    ServerLoop loop;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::string received;
    std::thread::id handlerThread;
    Clock::time_point written;
    Clock::time_point handled;
    ASSERT_TRUE(loop.AddDescriptor(pipeFds[0], POLLIN, [&](short events) {
        EXPECT_NE(events & POLLIN, 0);
        char byte = 0;
        ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);
        received += byte;
        handled = Clock::now();
        handlerThread = std::this_thread::get_id();
        loop.RemoveDescriptor(pipeFds[0]);
        loop.Stop();
    }));
    EXPECT_FALSE(loop.AddDescriptor(pipeFds[0], POLLIN, [](short) {}));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        written = Clock::now();
        ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    });
    loop.Run();
    writer.join();
    EXPECT_EQ(received, "x");
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_LT(MsBetween(written, handled), 60);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// A tick with work left is followed at once by the next, and a ready
// descriptor is served between the two.
TEST(ServerLoop, ATickThatAsksForMoreIsFollowedAtOnceAfterTheDescriptors) {
    ServerLoop loop;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::vector<std::string> order;
    ASSERT_TRUE(loop.AddDescriptor(pipeFds[0], POLLIN, [&](short) {
        char byte = 0;
        ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);
        order.push_back("descriptor");
    }));
    const auto start = Clock::now();
    loop.SetTick([&] {
        if (order.empty()) {
            ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
        }
        order.push_back("tick");
        if (order.size() >= 6) {
            loop.Stop();
        }
        loop.SetNextTickIn(0);
    });
    loop.Run();
    EXPECT_LT(MsBetween(start, Clock::now()), 50); // not 100 ms apart
    const std::vector<std::string> expected = {"tick", "descriptor", "tick",
                                               "tick", "tick",       "tick"};
    EXPECT_EQ(order, expected);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

ServerLoop* g_signalledLoop = nullptr;

void StopOnSignal(int) {
    g_signalledLoop->Stop();
}

TEST(ServerLoop, ASignalHandlerCanStopTheLoop) {
    ServerLoop loop;
    g_signalledLoop = &loop;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = StopOnSignal;
    ::sigaction(SIGUSR1, &action, &previous);
    const pthread_t self = ::pthread_self();
    std::thread signaller([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::pthread_kill(self, SIGUSR1);
    });
    const auto start = Clock::now();
    loop.Run();
    signaller.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_LT(MsBetween(start, Clock::now()), 200);
    // A stop before the run ends it at once.
    loop.Stop();
    loop.Run();
}

TEST(ServerLoop, ATickThatThrowsDoesNotEndTheLoop) {
    ServerLoop loop;
    int ticks = 0;
    loop.SetTick([&] {
        if (++ticks == 3) {
            loop.Stop();
        }
        throw std::runtime_error("a step failed");
    });
    loop.Run();
    EXPECT_EQ(ticks, 3);
}

} // namespace
