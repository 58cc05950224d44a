// What the engine object needs of the subsystems around it that are not
// built yet, each as a narrow interface that the subsystem implements and
// hands to the engine: the line automata, the jobs with their delivery
// tree, the command pipe and the message link, the message submission, the
// engine logs with the call log, and the XML command documents with the XML
// notifications. Without one, the engine does without it: no line
// automaton, no job to handle, no thread started, nothing submitted (an
// error), no log written, empty XML forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "server/engine/engine_services.h"
#include "server/model/call_result.h"

class CPageCall;

// One line automaton, started on its line and stepped by the engine turn.
class IEngineLine {
public:
    virtual ~IEngineLine() = default;
    // Binds to the line (0-based), starts its timers, enters its idle state.
    virtual void StartLine(int line) = 0;
    // Lets go of the call it holds (its current-call reference is emptied).
    virtual void ReleaseCurrentCall() = 0;
};
// A new automaton, or null when none can be made.
using EngineLineFactory = std::function<std::unique_ptr<IEngineLine>()>;

// The job array and the delivery tree.
class IEngineJobs {
public:
    virtual ~IEngineJobs() = default;
    // One scheduling pass: at most `maxJobs` jobs and `maxMs` milliseconds;
    // true when it did work.
    [[nodiscard]] virtual bool HandleJobs(int maxJobs, int maxMs) = 0;
    // Releases every delivery-tree node (the jobs stay).
    virtual void RemoveAllNodes() = 0;
    // The job id of a live node; empty when there is none.
    [[nodiscard]] virtual std::string GetJobIdOfNode(const std::string& nodeId) = 0;
};

// A command interface with threads of its own (command pipe, message link).
class IEngineServerThread {
public:
    virtual ~IEngineServerThread() = default;
    // 0 when it runs, else its error.
    [[nodiscard]] virtual int Start(const std::string& engineName) = 0;
    // Returns only when none of its threads runs any longer.
    virtual void Stop() = 0;
};

// The message submission: a message into a job; its id, or an error.
class IMessageSubmission {
public:
    virtual ~IMessageSubmission() = default;
    [[nodiscard]] virtual platform::Result<std::string>
    SubmitMessage(const MessageSubmission& message) = 0;
};

// The engine's log writers and the call log.
class IEngineLogWriter {
public:
    virtual ~IEngineLogWriter() = default;
    virtual void WriteLog(const CCallResult& result, const std::string& text) = 0;
    virtual void WriteCommandLog(int resultCode, const std::string& resultText,
                                 const std::string& clientName, const std::string& command) = 0;
    virtual void WriteLogInOutLog(const std::string& who, const std::string& targetName,
                                  bool loggedIn) = 0;
    // A finished call leaves the active list: its call-log entry.
    virtual void LogCall(CPageCall& call) = 0;
    // A provider books a call's costs: the charge-log line, and the row in
    // the call-log table PageCallCost. Nothing by default.
    virtual void LogCosts(CPageCall& /*call*/) {}
    virtual void InsertLogCost(CPageCall& /*call*/) {}
    // The call-log database: open it with the connection text (negative:
    // failed), ask and close.
    [[nodiscard]] virtual int OpenCallLog(const std::string& connection) = 0;
    [[nodiscard]] virtual bool IsCallLogOpen() = 0;
    virtual void CloseCallLog() = 0;
};

// The XML command documents and the XML form of notifications.
class IXmlCommands {
public:
    virtual ~IXmlCommands() = default;
    [[nodiscard]] virtual std::string ExecuteXmlCommand(const CommandCaller& caller,
                                                        const std::string& xml) = 0;
    // Empty when the text is not of the notification form.
    [[nodiscard]] virtual std::string BuildXmlNotification(const std::string& text) = 0;
};

// A system message: sent to its targets when its failure is set.
struct SystemMessage {
    std::int32_t failureId = -1;
    std::string itemName;
    // Target ids separated by ";".
    std::string targetIds;
    std::int32_t priority = 5;
    // May hold "{{ }}" expressions.
    std::string text;
};

// The loaded configuration as far as the engine object reads it.
struct EngineSetup {
    // One port value per configured line (0: not in use).
    std::vector<std::int32_t> linePorts;
    std::vector<SystemMessage> systemMessages;
    std::string primaryNodeName;
    std::string callLogConnection;
};
