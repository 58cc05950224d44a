// The simulated I/O service: channel values in memory, a state that follows
// open and close unless the test forces it, and a record of the calls. Every
// channel outside the counts it reports is counted as an out-of-range call,
// so a test can show that the manager never passed one on.
#include "iomanager/tests/support/simulated_io_service.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "iomanager/io_service.h"

#define SIMULATOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What SimulatorReset restores in one assignment, guarded by g_lock. The dialog hold, the callback
// thread and the two atomics below live outside it and survive a reset.
struct Simulator {
    std::int32_t inputCount = 8;
    std::int32_t outputCount = 8;
    std::array<std::int32_t, SIMULATOR_CHANNELS> inputs{};
    std::array<std::int32_t, SIMULATOR_CHANNELS> outputs{};
    std::int32_t openResult = 0;
    std::int32_t state = IO_SERVICE_INACTIVE;
    // A negative value means not forced; 0 is already a forced state.
    std::int32_t forcedState = -1;
    std::string name = "Simulator";
    SimulatorRecord record{};
};

Simulator g_simulator;
// Recursive: the plug-in's own thread holds it while the manager calls the
// plug-in back on that thread.
std::recursive_mutex g_lock;

// The settings dialog that stays open.
struct ConfigHold {
    // Two flags for the two directions: the test sets hold, IoServiceConfig sets open. They share
    // one condition variable, so changes use notify_all. The mutex is separate from g_lock, so
    // other entry points run while the dialog waits.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool open = false;
};
ConfigHold g_config;

// The plug-in's own thread and what its calls gave.
struct Callbacks {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable made;
    std::int32_t count = 0;
    std::int32_t last = 0;
    // Destroying a joinable std::thread ends the process, so the loop is stopped and joined first.
    // The mutex and condition variable the thread uses are destroyed only after this body.
    ~Callbacks() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
};
Callbacks g_callbacks;
std::atomic<bool> g_throwFromInput{false};
std::atomic<SimulatorConfigCallProc> g_callFromConfig{nullptr};

using Lock = std::lock_guard<std::recursive_mutex>;

// The caller holds g_lock, as a miss changes the record. With a count of 4, channel 3 passes and
// channel 4 is counted; with a count of -1 no channel passes.
bool InRange(std::int32_t channel, std::int32_t count) {
    if (channel >= 0 && channel < count && channel < SIMULATOR_CHANNELS) {
        return true;
    }
    ++g_simulator.record.outOfRange;
    return false;
}

// Limits only the top: 100 becomes 64, while -1 passes through as the unknown count.
std::int32_t Clamp(std::int32_t count) {
    return std::min(count, SIMULATOR_CHANNELS);
}

} // namespace

SIMULATOR_EXPORT int32_t IoServiceGetName(char* buffer, int32_t size) {
    const Lock lock(g_lock);
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // The size includes the terminator: the nine letters of "Simulator" in a buffer of 5 give
    // min(9, 4) = 4, so "Simu" is stored and 4 returned. The check above keeps a size of 0 from
    // wrapping to a huge length.
    const auto length =
        std::min<std::size_t>(g_simulator.name.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, g_simulator.name.data(), length);
    buffer[length] = '\0';
    return static_cast<int32_t>(length);
}

SIMULATOR_EXPORT int32_t IoServiceGetNumberInputs(uint32_t service) {
    const Lock lock(g_lock);
    g_simulator.record.lastService = service;
    return g_simulator.inputCount;
}

SIMULATOR_EXPORT int32_t IoServiceGetNumberOutputs(uint32_t service) {
    const Lock lock(g_lock);
    g_simulator.record.lastService = service;
    return g_simulator.outputCount;
}

SIMULATOR_EXPORT int32_t IoServiceGetInfo(uint32_t service, uintptr_t argument) {
    const Lock lock(g_lock);
    g_simulator.record.lastService = service;
    g_simulator.record.lastInfoArgument = argument;
    return IO_SERVICE_INFO_OWN_CONFIG;
}

// A dialog that stays open waits without the plug-in's lock, as a modal
// dialog runs its own message loop: the plug-in keeps working meanwhile.
SIMULATOR_EXPORT int32_t IoServiceConfig(void* parentWindow) {
    {
        const Lock lock(g_lock);
        g_simulator.record.lastParentWindow = parentWindow;
    }
    // A test sets the hold, calls this on another thread, waits for open and then ends the hold.
    // The wait releases the mutex, without which SimulatorEndConfig could not get in.
    std::unique_lock hold(g_config.mutex);
    if (g_config.hold) {
        g_config.open = true;
        g_config.changed.notify_all();
        g_config.changed.wait(hold, [] { return !g_config.hold; });
        g_config.open = false;
    }
    // Released before the call, so the called function may itself use the hold functions without
    // blocking on this mutex.
    hold.unlock();
    if (const SimulatorConfigCallProc call = g_callFromConfig.load()) {
        call();
    }
    return 1;
}

SIMULATOR_EXPORT int32_t IoServiceOpen(uint32_t service) {
    const Lock lock(g_lock);
    g_simulator.record.lastService = service;
    ++g_simulator.record.opens;
    // A failed open is counted in opens too, and the state stays at error until the next open or
    // close. Outputs are left alone here and in IoServiceClose, so a test can still read them
    // after closing.
    g_simulator.state = g_simulator.openResult == 0 ? IO_SERVICE_READY : IO_SERVICE_ERROR;
    return g_simulator.openResult;
}

SIMULATOR_EXPORT void IoServiceClose(uint32_t service) {
    const Lock lock(g_lock);
    g_simulator.record.lastService = service;
    ++g_simulator.record.closes;
    g_simulator.state = IO_SERVICE_INACTIVE;
}

SIMULATOR_EXPORT int32_t IoServiceState(uint32_t service) {
    const Lock lock(g_lock);
    g_simulator.record.lastService = service;
    // Forcing changes only the answer. The real state keeps following open and close underneath,
    // so a service opened while forced reports ready once the force is set back to -1.
    return g_simulator.forcedState >= 0 ? g_simulator.forcedState : g_simulator.state;
}

SIMULATOR_EXPORT void IoServiceSetOutput(int32_t channel, int32_t value) {
    const Lock lock(g_lock);
    // Counted before the range check: a write to a bad channel raises both outputWrites and
    // outOfRange, and it is logged below as well.
    ++g_simulator.record.outputWrites;
    if (InRange(channel, g_simulator.outputCount)) {
        g_simulator.outputs[static_cast<std::size_t>(channel)] = value;
    }
    // A program under test in a process of its own (the built server) shows
    // its writes in a file: "<channel> <value>" a line.
    if (const char* path = std::getenv("SIMULATOR_IOS_OUTPUT_LOG"); path != nullptr && *path) {
        // Opened and closed for each write, so the line has left this process's buffer when the
        // call returns. A log that cannot be opened is skipped silently.
        if (std::FILE* log = std::fopen(path, "a"); log != nullptr) {
            std::fprintf(log, "%d %d\n", static_cast<int>(channel), static_cast<int>(value));
            std::fclose(log);
        }
    }
}

SIMULATOR_EXPORT int32_t IoServiceGetOutput(int32_t channel) {
    const Lock lock(g_lock);
    return InRange(channel, g_simulator.outputCount)
               ? g_simulator.outputs[static_cast<std::size_t>(channel)]
               : 0;
}

#ifndef SIMULATOR_WITHOUT_GET_INPUT
SIMULATOR_EXPORT int32_t IoServiceGetInput(int32_t channel) {
    const Lock lock(g_lock);
    // Tested before the range, so a throwing call is never counted as out of range. The lock guard
    // releases g_lock as the exception leaves.
    if (g_throwFromInput) {
        throw std::runtime_error("the simulated driver failed");
    }
    return InRange(channel, g_simulator.inputCount)
               ? g_simulator.inputs[static_cast<std::size_t>(channel)]
               : 0;
}
#endif

SIMULATOR_EXPORT void SimulatorSetCounts(int32_t inputs, int32_t outputs) {
    const Lock lock(g_lock);
    g_simulator.inputCount = Clamp(inputs);
    g_simulator.outputCount = Clamp(outputs);
}

SIMULATOR_EXPORT void SimulatorSetInput(int32_t channel, int32_t value) {
    const Lock lock(g_lock);
    // Checked against the array and not the reported count, so a test may preset channel 6 of a
    // service that reports 4 inputs. Nothing is added to outOfRange.
    if (channel >= 0 && channel < SIMULATOR_CHANNELS) {
        g_simulator.inputs[static_cast<std::size_t>(channel)] = value;
    }
}

SIMULATOR_EXPORT int32_t SimulatorOutput(int32_t channel) {
    const Lock lock(g_lock);
    return channel >= 0 && channel < SIMULATOR_CHANNELS
               ? g_simulator.outputs[static_cast<std::size_t>(channel)]
               : 0;
}

SIMULATOR_EXPORT void SimulatorSetOpenResult(int32_t result) {
    const Lock lock(g_lock);
    g_simulator.openResult = result;
}

SIMULATOR_EXPORT void SimulatorForceState(int32_t state) {
    const Lock lock(g_lock);
    g_simulator.forcedState = state;
}

SIMULATOR_EXPORT void SimulatorSetName(const char* name) {
    const Lock lock(g_lock);
    // Constructing a std::string from a null pointer is undefined, so null becomes an empty name.
    g_simulator.name = name != nullptr ? name : "";
}

SIMULATOR_EXPORT void SimulatorGetRecord(SimulatorRecord* record) {
    const Lock lock(g_lock);
    if (record != nullptr) {
        *record = g_simulator.record;
    }
}

SIMULATOR_EXPORT void SimulatorReset(void) {
    const Lock lock(g_lock);
    g_simulator = Simulator{};
}

SIMULATOR_EXPORT void SimulatorHoldConfig(int32_t hold) {
    const std::lock_guard lock(g_config.mutex);
    g_config.hold = hold != 0;
    g_config.changed.notify_all();
}

SIMULATOR_EXPORT int32_t SimulatorWaitForConfig(int32_t timeoutMs) {
    std::unique_lock lock(g_config.mutex);
    // The predicate is tested before waiting, so a dialog that opened earlier gives 1 at once.
    return g_config.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [] { return g_config.open; })
               ? 1
               : 0;
}

SIMULATOR_EXPORT void SimulatorEndConfig(void) {
    SimulatorHoldConfig(0);
}

// Returns only after a callback in progress has finished. The caller must not hold g_lock, which
// the thread may be waiting for, nor be that thread itself. A repeated call finds nothing to join
// and does no harm.
SIMULATOR_EXPORT void SimulatorStopCallbacks(void) {
    g_callbacks.stop = true;
    if (g_callbacks.thread.joinable()) {
        g_callbacks.thread.join();
    }
}

SIMULATOR_EXPORT void SimulatorStartCallbacks(SimulatorCallbackProc callback, int32_t argument) {
    // Assigning to a std::thread that is still joinable ends the process, so the old one is joined
    // first. Only then are the counters cleared and stop reset; with stop still true the new loop
    // would end at once.
    SimulatorStopCallbacks();
    {
        const std::lock_guard lock(g_callbacks.mutex);
        g_callbacks.count = 0;
        g_callbacks.last = 0;
    }
    g_callbacks.stop = false;
    g_callbacks.thread = std::thread([callback, argument] {
        while (!g_callbacks.stop) {
            {
                // The order is g_lock first, then the counter mutex. Waiting tests take only the
                // second, so they do not block the callback itself.
                const Lock lock(g_lock);
                // The driver's work before it reports, under its lock.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                const std::int32_t answer = callback(argument);
                const std::lock_guard counted(g_callbacks.mutex);
                ++g_callbacks.count;
                g_callbacks.last = answer;
            }
            g_callbacks.made.notify_all();
            // Lets the other threads at the lock between two calls.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
}

SIMULATOR_EXPORT int32_t SimulatorWaitForCallbacks(int32_t count, int32_t timeoutMs,
                                                   int32_t* last) {
    std::unique_lock lock(g_callbacks.mutex);
    // A timeout is not reported as such: asking for 5 when 3 were made returns 3, so the caller
    // compares the result with its count. Before the first call the last answer is 0.
    g_callbacks.made.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [count] { return g_callbacks.count >= count; });
    if (last != nullptr) {
        *last = g_callbacks.last;
    }
    return g_callbacks.count;
}

SIMULATOR_EXPORT void SimulatorThrowFromInput(int32_t on) {
    // Set without g_lock, hence atomic; an input call already past its check still returns
    // normally.
    g_throwFromInput = on != 0;
}

SIMULATOR_EXPORT void SimulatorCallFromConfig(SimulatorConfigCallProc call) {
    g_callFromConfig = call;
}
