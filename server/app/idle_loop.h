// The application's idle work, without a window framework: the
// automation objects' events and the configuration watch on every call, and every 100 ms the engine
// step (the end of the program when it was asked for, the engine's idle step and the engine turns
// of the status document). A window program calls OnIdle from its framework's idle handler; the
// headless server calls ServerTick from its own loop (`ServerLoop`), which runs turns back to
// back while work waits (a command, a message, jobs acting), for at most 20 ms on the one
// clock, and up to ten in a row while only a line reports work; the outcome tells the loop
// when the next tick is due.
//
// The ending mode: 0 running, 1 end the program, 2 end it at once. It is
// set from commands and signals and only ever leaves 0; once set, every
// engine step ends the application until the loop is left. Ending at once
// still stops the engine and writes the status file before the process
// ends. The end keeps the pending work for the next start: no line takes
// another call, and on the headless loop's regular end the lines finish the
// attempts they carry (at most 10 s) before the engine is deactivated.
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
    static constexpr std::uint32_t kTurnSliceMs = 20;
    // Turns in a row while only a line reports work.
    static constexpr int kMaxLineTurnsPerTick = 10;
    // A regular end waits this long for the lines' attempts.
    static constexpr std::uint32_t kEndingLinesMs = 10000;

    enum EndingMode : int { kRunning = 0, kEnd = 1, kEndAtOnce = 2 };
    // What a server tick left behind it.
    enum class TickOutcome { kIdle, kLineActive, kWorkWaiting };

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
        // From the end on no line takes another call.
        std::function<void()> beginEnding;
        // True while a line carries a call.
        std::function<bool()> linesCarryCalls;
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
    TickOutcome ServerTick();
    // Ends the program by the ending mode.
    void EndApplication();

    // From 0 to 1 or 2 only; false when it was set already. Safe in a
    // signal handler.
    bool SetEndingMode(int mode) noexcept;
    [[nodiscard]] int GetEndingMode() const noexcept { return m_endingMode.load(); }

private:
    [[nodiscard]] bool IsQuickConfigurationRunning() const;
    // The ending and the engine's idle step; true when it wants more.
    bool RunIdleStep();
    // One turn, or turns back to back as the tick allows.
    TickOutcome RunTurns(bool backToBack);
    // On a regular end: true while the lines still finish their attempts.
    bool FinishLineAttempts();

    Hooks m_hooks;
    ConfigurationWatch m_watch;
    CTimeout m_engineStep;
    CTimeout m_endingLines;
    std::atomic<int> m_endingMode{kRunning};
};
