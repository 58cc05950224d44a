// The engine side of the status document's tests: the turn's steps written
// down in the order they were asked for, line automata whose run state and
// activity the test sets, and a hook to run inside a line's step.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/app/engine_turn_steps.h"
#include "server/app/pager_doc.h"

class RecordingTurnSteps : public EngineTurnSteps {
public:
    struct Line {
        int runState = 0;
        bool active = false;
        std::int32_t port = 0;
        std::optional<std::string> failureText;
    };
    static Line MakeLine(int runState, bool active = false) {
        Line line;
        line.runState = runState;
        line.active = active;
        return line;
    }

    void HandleMessageLink() override { Note("HandleMessageLink"); }
    void DoCommandHandling() override { Note("DoCommandHandling"); }
    void DoJobHandling() override { Note("DoJobHandling"); }
    void PollProviders() override { Note("PollProviders"); }
    std::int32_t GetCyclePeriod() override { return cyclePeriod; }
    void RunSystemProgram() override { Note("RunSystemProgram"); }
    void CheckCallTimeouts() override { Note("CheckCallTimeouts"); }
    bool MoveDoneCallsToLog() override {
        Note("MoveDoneCallsToLog");
        return false;
    }
    void RefreshStatus() override { Note("RefreshStatus"); }
    void CheckMessageLimitsTimer() override { Note("CheckMessageLimitsTimer"); }
    bool IdleStep() override {
        Note("IdleStep");
        return idleStepWantsMore;
    }

    // Work waits for as many more asks as `workWaitingTurns` says.
    bool HasWorkWaiting() override {
        if (workWaitingTurns <= 0) {
            return false;
        }
        --workWaitingTurns;
        if (onWorkWaiting) {
            onWorkWaiting();
        }
        return true;
    }

    int GetConfiguredLineCount() override { return configuredLines; }
    int GetLineAutomatCount() override { return static_cast<int>(lines.size()); }
    void CreateLines(int count) override {
        Note("CreateLines(" + std::to_string(count) + ")");
        lines.assign(static_cast<std::size_t>(count), Line{});
    }
    int GetLineRunState(int index) override {
        return index >= 0 && index < GetLineAutomatCount() ? lines[index].runState : -2;
    }
    void RunLine(int index) override {
        Note("RunLine(" + std::to_string(index) + ")");
        if (insideLineStep) {
            const auto hook = std::move(insideLineStep);
            insideLineStep = nullptr;
            hook();
        }
    }
    bool IsLineActive(int index) override { return lines.at(index).active; }

    std::int32_t GetLinePort(int index) override {
        return index >= 0 && index < GetLineAutomatCount() ? lines[index].port : 0;
    }
    std::optional<std::string> GetLineFailureText(int index) override {
        return lines.at(index).failureText;
    }
    bool ControlsRasService() override { return controlsRas; }
    RasServerState GetRasServerState() override { return rasState; }
    void SetLineStateHandler(LineStateHandler handler) override {
        lineStateHandler = std::move(handler);
    }

    // How often a step was asked for since the last Clear.
    [[nodiscard]] int Count(const std::string& step) const {
        int count = 0;
        for (const auto& name : steps) {
            count += name == step ? 1 : 0;
        }
        return count;
    }
    void Clear() { steps.clear(); }

    std::vector<std::string> steps;
    std::int32_t cyclePeriod = 0;
    bool idleStepWantsMore = false;
    int configuredLines = 0;
    std::vector<Line> lines;
    bool controlsRas = false;
    RasServerState rasState = RasServerState::NotRunning;
    LineStateHandler lineStateHandler;
    // Runs once, inside the next line step.
    std::function<void()> insideLineStep;
    int workWaitingTurns = 0;
    // Runs on each ask that finds work waiting.
    std::function<void()> onWorkWaiting;

private:
    void Note(std::string step) { steps.push_back(std::move(step)); }
};

// The application side: views and title written down.
class RecordingDocHost : public CPagerDoc::Host {
public:
    bool IsQuickConfigurationRunning() override { return quickConfiguration; }
    bool IsEnding() override { return isEnding ? isEnding() : false; }
    TitleInputs GetTitleInputs() override { return title; }
    void SetWindowTitle(const std::string& text) override { windowTitles.push_back(text); }
    void UpdateAllViews(std::uint32_t hints) override { viewUpdates.push_back(hints); }
    bool RunsAsService() override { return service; }

    bool quickConfiguration = false;
    std::function<bool()> isEnding;
    TitleInputs title;
    bool service = false;
    std::vector<std::string> windowTitles;
    std::vector<std::uint32_t> viewUpdates;
};
