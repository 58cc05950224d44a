// Test implementations of the engine's interfaces: an engine that records
// what commands hand it, failure sets and states in maps, and rights that
// refuse chosen commands.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/engine/command_handler.h"
#include "server/engine/command_queue.h"
#include "server/engine/engine_services.h"

namespace engine_test {

struct LogEntry {
    int code;
    std::string resultText;
    std::string clientName;
    std::string command;
};

class TestEngine : public IEngineCommandServices {
public:
    bool IsActivated() override { return activated; }
    std::string GetTraceName() override { return "Moltrane"; }
    void CompanionCheckIn(const std::string& text) override {
        std::lock_guard lock(mutex);
        checkIns.push_back(text);
    }
    platform::Result<std::string> SubmitMessage(const MessageSubmission& message) override {
        std::lock_guard lock(mutex);
        if (throwOnSubmit) {
            throw std::runtime_error("submission failed");
        }
        if (!activated) {
            return platform::Error{"not activated"};
        }
        submissions.push_back(message);
        if (onSubmit) {
            onSubmit();
        }
        return std::to_string(1000 + submissions.size());
    }
    void WriteCommandLog(int code, const std::string& resultText, const std::string& clientName,
                         const std::string& command) override {
        std::lock_guard lock(mutex);
        log.push_back({code, resultText, clientName, command});
    }
    std::string ExecuteXmlCommand(const CommandCaller&, const std::string& xml) override {
        std::lock_guard lock(mutex);
        xmlCommands.push_back(xml);
        return xmlReply;
    }
    std::string BuildXmlNotification(const std::string& text) override {
        return "<PageEvent Text=\"" + text + "\"/>";
    }

    std::mutex mutex;
    bool activated = true;
    bool throwOnSubmit = false;
    // Runs for each accepted submission (a journal record, say).
    std::function<void()> onSubmit;
    std::string xmlReply = "<PageResult Result=\"1\"/>";
    std::vector<std::string> checkIns;
    std::vector<MessageSubmission> submissions;
    std::vector<LogEntry> log;
    std::vector<std::string> xmlCommands;
};

class TestStates : public ISystemStates {
public:
    void SetSystemState(int state, long value) override {
        std::lock_guard lock(mutex);
        states[state] = value;
        highest[state] = std::max(highest[state], value);
    }
    long GetSystemFailureValue(int failure) override {
        std::lock_guard lock(mutex);
        return failures.count(failure) != 0 ? failures[failure] : 0;
    }
    void SetSystemFailure(int failure, long value, const std::string& text) override {
        std::lock_guard lock(mutex);
        if (value == 0) {
            failures.erase(failure);
            failureTexts.erase(failure);
        } else {
            failures[failure] = value;
            failureTexts[failure] = text;
        }
    }
    long State(int state) {
        std::lock_guard lock(mutex);
        return states[state];
    }

    std::mutex mutex;
    std::map<int, long> states;
    std::map<int, long> highest; // the largest value each state had
    std::map<int, long> failures;
    std::map<int, std::string> failureTexts;
};

// Refuses the listed command words; records every question.
class TestRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller&, const std::string& command, CommandRight right) override {
        std::lock_guard lock(mutex);
        asked.emplace_back(command, right);
        return refused.count(command) == 0;
    }
    std::mutex mutex;
    std::set<std::string> refused;
    std::vector<std::pair<std::string, CommandRight>> asked;
};

// An engine, its handler and its command queue.
struct EngineFixture {
    TestEngine engine;
    TestStates states;
    TestRights rights;
    CCommandHandler handler{engine, rights};
    CEngineCommandQueue queue{handler, engine, states};

    EngineFixture() {
        handler.SetClock([] { return COleDateTime(2026, 3, 1, 12, 0, 0); });
    }
    // Start-up finished and the first turn opened the queue.
    void Open() {
        queue.SetStarted();
        (void)queue.DoCommandHandling();
    }
};

} // namespace engine_test
