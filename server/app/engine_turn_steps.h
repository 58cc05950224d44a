// What the status document asks of the message engine: the steps of one
// engine turn in the order the turn runs them, the line automata it steps,
// and what the line texts and the title read. The engine implements it
// through a thin adapter (`PageEngineTurnSteps`); the tests of the turn
// give one that writes down what was asked.
//
// Everything here is called on the engine's own thread, inside the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the remote-access server of this machine reports, for the status
// text while "ControlRasService" is on.
enum class RasServerState { NotRunning, Ready, InUse };

class EngineTurnSteps {
public:
    EngineTurnSteps() = default;
    EngineTurnSteps(const EngineTurnSteps&) = delete;
    EngineTurnSteps& operator=(const EngineTurnSteps&) = delete;
    virtual ~EngineTurnSteps() = default;

    // Around each turn, on the turn's thread (the clients reached in a turn
    // are woken once, at its end).
    virtual void BeginTurn() {}
    virtual void EndTurn() {}
    // The turn's steps, each one bounded unit of work.
    virtual void HandleMessageLink() = 0;
    virtual void DoCommandHandling() = 0;
    virtual void DoJobHandling() = 0;
    // Does nothing while the engine is not activated.
    virtual void PollProviders() = 0;
    // The cycle program's period in seconds ("SystemProgramCycle", 0 = off).
    [[nodiscard]] virtual std::int32_t GetCyclePeriod() = 0;
    virtual void RunSystemProgram() = 0;
    virtual void CheckCallTimeouts() = 0;
    // True when it moved or removed a call.
    virtual bool MoveDoneCallsToLog() = 0;
    // The published status: the cycle program's status variables and the
    // lists' items.
    virtual void RefreshStatus() = 0;
    // Acts once a minute by its own deadline.
    virtual void CheckMessageLimitsTimer() = 0;
    // The engine's idle work outside the turn; true when it wants more.
    virtual bool IdleStep() = 0;
    // True while the next turn has work that waits for no line and no
    // deadline (a queued command or message, jobs that acted last time).
    [[nodiscard]] virtual bool HasWorkWaiting() = 0;

    // The line automata.
    // The lines of the setup.
    [[nodiscard]] virtual int GetConfiguredLineCount() = 0;
    [[nodiscard]] virtual int GetLineAutomatCount() = 0;
    virtual void CreateLines(int count) = 0;
    // -2 not usable (or no such automaton), -3 to -5 a line failure, else
    // the line status 0 to 13.
    [[nodiscard]] virtual int GetLineRunState(int index) = 0;
    // One step of the automaton.
    virtual void RunLine(int index) = 0;
    // While its activity is none of idle, done and failed.
    [[nodiscard]] virtual bool IsLineActive(int index) = 0;

    // What the texts read.
    // The serial port of the line's setup; 0 without one, also for an
    // index outside the lines.
    [[nodiscard]] virtual std::int32_t GetLinePort(int index) = 0;
    // The text of the lowest failure set on the line; none while no
    // failure is set (a set failure may have an empty text).
    [[nodiscard]] virtual std::optional<std::string> GetLineFailureText(int index) = 0;
    // "ControlRasService".
    [[nodiscard]] virtual bool ControlsRasService() = 0;
    [[nodiscard]] virtual RasServerState GetRasServerState() = 0;

    // The slot the engine calls with (line index, status) after a line's
    // status changed; an empty function clears it.
    using LineStateHandler = std::function<void(int line, int status)>;
    virtual void SetLineStateHandler(LineStateHandler handler) = 0;
};
