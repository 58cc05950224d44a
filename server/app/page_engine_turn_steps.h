// The engine turn's steps on the server's `CPageEngine`. The engine carries
// the steps it has; those it does not have yet (the providers' poll, the cycle program, the
// published status, the message limits' minute, the idle step, the line automata's run state and
// step) do nothing here until the engine brings them, and the line-state slot waits for the
// engine's notification.
#pragma once

#include "server/app/engine_turn_steps.h"

#include "server/model/status_file.h"

class CPageEngine;

// The engine's four lists as the status file holds them.
[[nodiscard]] StatusFileLists GetStatusFileLists(CPageEngine& engine);

class PageEngineTurnSteps final : public EngineTurnSteps {
public:
    // The engine outlives the steps.
    explicit PageEngineTurnSteps(CPageEngine& engine) : m_engine(engine) {}

    void BeginTurn() override;
    void EndTurn() override;
    void HandleMessageLink() override;
    void DoCommandHandling() override;
    void DoJobHandling() override;
    void PollProviders() override;
    [[nodiscard]] std::int32_t GetCyclePeriod() override;
    void RunSystemProgram() override;
    void CheckCallTimeouts() override;
    bool MoveDoneCallsToLog() override;
    void RefreshStatus() override;
    void CheckMessageLimitsTimer() override;
    // The DDE transactions that arrived, then the engine's idle work.
    bool IdleStep() override;
    [[nodiscard]] bool HasWorkWaiting() override;

    [[nodiscard]] int GetConfiguredLineCount() override;
    [[nodiscard]] int GetLineAutomatCount() override;
    void CreateLines(int count) override;
    [[nodiscard]] int GetLineRunState(int index) override;
    void RunLine(int index) override;
    [[nodiscard]] bool IsLineActive(int index) override;

    [[nodiscard]] std::int32_t GetLinePort(int index) override;
    [[nodiscard]] std::optional<std::string> GetLineFailureText(int index) override;
    // No remote-access server is watched on this platform.
    [[nodiscard]] bool ControlsRasService() override { return false; }
    [[nodiscard]] RasServerState GetRasServerState() override { return RasServerState::NotRunning; }

    void SetLineStateHandler(LineStateHandler handler) override;
    // The engine's line-state notification.
    void NotifyLineState(int line, int status) {
        if (m_handler) {
            m_handler(line, status);
        }
    }

private:
    CPageEngine& m_engine;
    LineStateHandler m_handler;
};
