// The application's idle work, without a window framework: the
// automation objects' events and the configuration watch on every call, and every 100 ms the engine
// step (the end of the program when it was asked for, the engine's idle step and the engine turns
// of the status document). A window program calls OnIdle from its framework's idle handler; the
// headless server calls ServerTick from its own loop (`ServerLoop`), which also runs the view
// timer's turns: up to ten in a row while a line reports work.
//
// The ending mode: 0 running, 1 end the program, 2 end it at once. It is
// set from commands and signals and only ever leaves 0; once set, every
// engine step ends the application until the loop is left. Ending at once
// still stops the engine and writes the status file before the process
// ends.
//
// Everything but SetEndingMode runs on the engine's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "comm/timeout.h"
#include "server/app/config_watch.h"

class CPagerDoc;

class IdleHandler {
public:
    static constexpr std::uint32_t kEngineStepMs = 100;
    static constexpr int kMaxTurnsPerTick = 10;

    enum EndingMode : int { kRunning = 0, kEnd = 1, kEndAtOnce = 2 };

    // What the idle work drives; each may be empty.
    struct Hooks {
        // The engine's events to the automation objects, on every call.
        std::function<void()> fireComEvents;
        // The main frame holds the quick-configuration automaton.
        std::function<bool()> isQuickConfigurationRunning;
        // The engine's idle step; true when it wants more idle time.
        std::function<bool()> idleStep;
        // Null before the document exists.
        std::function<CPagerDoc*()> statusDocument;
        // Sets the engine's ending flag and deactivates it.
        std::function<void()> deactivateEngine;
        // Stops what the engine's start started (ending at once only; else
        // the normal shut-down does it).
        std::function<void()> stopEngine;
        std::function<void()> clearStartingProgram;
        // Leaves the loop (destroys the main window); the shut-down follows.
        std::function<void()> leaveLoop;
        // Ends the process; std::exit when empty.
        std::function<void(int exitCode)> exitProcess;
    };

    IdleHandler() = default;
    IdleHandler(const IdleHandler&) = delete;
    IdleHandler& operator=(const IdleHandler&) = delete;

    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    [[nodiscard]] ConfigurationWatch& GetConfigurationWatch() { return m_watch; }

    // Start-up arms the engine step once the engine runs; before that no
    // engine step is made.
    void StartEngineStep() { m_engineStep.Start(kEngineStepMs); }

    // The framework's idle call; true when more idle time is wanted.
    bool OnIdle();
    // One tick of the headless loop.
    void ServerTick();
    // Ends the program by the ending mode.
    void EndApplication();

    // From 0 to 1 or 2 only; false when it was set already. Safe in a
    // signal handler.
    bool SetEndingMode(int mode) noexcept;
    [[nodiscard]] int GetEndingMode() const noexcept { return m_endingMode.load(); }

private:
    [[nodiscard]] bool IsQuickConfigurationRunning() const;
    // The ending, the engine's idle step and up to `maxTurns` turns.
    bool RunEngineStep(int maxTurns);

    Hooks m_hooks;
    ConfigurationWatch m_watch;
    CTimeout m_engineStep;
    std::atomic<int> m_endingMode{kRunning};
};
