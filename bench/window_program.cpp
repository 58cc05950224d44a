// The window program in this process on the GSM modem simulator's line:
// "idle_cpu_percent" is the processor time of 10 s without work (bound 2 %
// of one core), "gui_stall_ms" the longest the GUI thread left a 1-ms timer
// waiting while 25 messages went out over the line (bound 20 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/tests/support/temp_folder.h"
#include "server/app/moltrane_app.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/window_application.h"

namespace {

constexpr double kIdleBoundPercent = 2;
constexpr double kStallBoundMs = 20;
constexpr int kMessages = 25;
constexpr int kIdleMs = 10000;

// Function-local statics, because QApplication keeps references to argc and argv, which must live
// as long as it does. The platform name is set first, as Qt reads it while the application is
// constructed.
QApplication& Application() {
    static int argc = 1;
    static char name[] = "bench_window_program";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

// User plus system time of the whole process, so work on any thread counts, not just the GUI
// thread's. With 1.5 s of user and 0.25 s of system time the result is 1.75.
double CpuSeconds() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The timers set up here do nothing until window.Run() turns the event loop. They then lead from
// one phase to the next: settle, idle, sending, and at last the end of the loop.
void BM_WindowProgram(benchmark::State& state) {
    (void)Application();
    for (auto _ : state) {
        TempFolder folder;
        server_run::ServerRun run{folder.Path("run")};
        if (!run.StartModem({})) {
            state.SkipWithError("the GSM modem simulator did not start");
            return;
        }
        std::string receivers;
        // Index 3 gives section [Receiver3] with the name R3 and the number 491701000003; the
        // client thread below addresses it as R3.
        for (int index = 1; index <= kMessages; ++index) {
            receivers += "[Receiver" + std::to_string(index) + "]\nName=R" + std::to_string(index) +
                         "\nType=44\nNumber=49170" + std::to_string(1000000 + index) + "\n";
        }
        run.WriteSettings("", receivers + "[Modem]\nCommPort=1\nGSM=1\n");
        ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
        ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
        ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);

        CWindowApplication window;
        window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
        const char* argv[] = {"moltrane-gui", nullptr};
        if (!window.Start(1, argv)) {
            state.SkipWithError("the window program did not start");
            return;
        }
        enum class Phase { Settle, Idle, Sending } phase = Phase::Settle;
        double idleStart = 0;
        double idlePercent = 0;
        double longestStall = 0;
        // Written by the client thread and read by the GUI thread, hence atomic.
        std::atomic<bool> sent{false};
        std::thread client;
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.elapsed();
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (phase == Phase::Sending) {
                // The timer's own 1 ms is taken off: beats at 100 and 106 ms make a stall of 5 ms,
                // beats 1 ms apart make none.
                longestStall = std::max(longestStall, static_cast<double>(now - last - 1));
            }
            last = now;
        });
        beat.start(1);
        // A second for start-up, 10 s idle, then the messages.
        QTimer::singleShot(1000, [&] {
            // The beat would wake the process up to 1000 times a second, and that work would count
            // as the program's idle load.
            beat.stop();
            phase = Phase::Idle;
            idleStart = CpuSeconds();
            QTimer::singleShot(kIdleMs, [&] {
                // 0.1 s of processor time in the 10,000 ms gives 0.1 * 100 * 1000 / 10000 = 1 %.
                idlePercent = (CpuSeconds() - idleStart) * 100.0 * 1000.0 / kIdleMs;
                phase = Phase::Sending;
                // Without this the first beat would measure from before the idle phase and report
                // a stall of about 10 s.
                last = clock.elapsed();
                beat.start(1);
                // A thread of its own, so that sending and polling the log do not hold up the GUI
                // thread being measured.
                client = std::thread([&] {
                    platform::UniqueFd tcp = run.Connect();
                    for (int index = 1; index <= kMessages; ++index) {
                        const std::string line = "[send(E|R" + std::to_string(index) + "|Alarm " +
                                                 std::to_string(index) + "|||||)]\r\n";
                        (void)::send(tcp.Get(), line.data(), line.size(), MSG_NOSIGNAL);
                    }
                    // Waits at most 12000 * 10 ms, two minutes of sleeping. `sent` is set after
                    // that too, so lost messages end the run and show up in the delivered count.
                    for (int wait = 0; wait < 12000; ++wait) {
                        if (server_run::ReadSmsLog(run.smsLog).size() >=
                            static_cast<std::size_t>(kMessages)) {
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    sent = true;
                });
            });
        });
        QTimer end;
        // The client thread just raises the flag; the window's ending is asked for here, on the
        // GUI thread.
        QObject::connect(&end, &QTimer::timeout, [&] {
            if (sent) {
                window.GetApp().SetEndingMode(1);
            }
        });
        end.start(50);
        window.Run();
        beat.stop();
        // The thread uses this scope's variables and must end before they go. It was never started
        // if Run() returned before the sending phase.
        if (client.joinable()) {
            client.join();
        }
        (void)window.Finish();
        const std::size_t delivered = server_run::ReadSmsLog(run.smsLog).size();
        run.StopModem();
        state.counters["idle_cpu_percent"] = idlePercent;
        state.counters["gui_stall_ms"] = longestStall;
        state.counters["delivered"] = static_cast<double>(delivered);
        // Printed before the bounds are checked, so the figures can be read even when the run is
        // marked as failed.
        std::fprintf(stderr, "idle %.2f %% of a core, longest GUI stall %.0f ms, %zu delivered\n",
                     idlePercent, longestStall, delivered);
        if (delivered < static_cast<std::size_t>(kMessages)) {
            state.SkipWithError("not every message reached the simulator");
        } else if (idlePercent > kIdleBoundPercent) {
            state.SkipWithError("the idle window program took more than 2 % of a core");
        } else if (longestStall > kStallBoundMs) {
            state.SkipWithError("the GUI thread stalled longer than 20 ms");
        }
    }
}

} // namespace

BENCHMARK(BM_WindowProgram)->Unit(benchmark::kSecond)->Iterations(1);
