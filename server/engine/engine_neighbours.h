// What the engine object needs of the subsystems around it that are not
// built yet, each as a narrow interface that the subsystem implements and
// hands to the engine: the line automata, the command pipe and the message
// link, the call-log database connection, and the XML command
// documents. Without one, the engine does without
// it: no line automaton, no thread started, no call-log database, empty
// XML forms.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    // Aborts the call it carries with its providers; false when it cannot,
    // and the call is then aborted by itself.
    virtual bool AbortCurrentCall() { return false; }
    // Usable: bound to a line that can carry calls.
    [[nodiscard]] virtual bool IsValid() const = 0;
    // The call it carries; null when none.
    [[nodiscard]] virtual const CPageCall* GetCurrentCall() const = 0;
    // 0 while the line is idle.
    [[nodiscard]] virtual int GetStatus() const = 0;
    // The line-kind bits of its port (0: a line without port).
    [[nodiscard]] virtual std::uint32_t GetLineKind() const = 0;
    // One step of the automaton (CAutomat::Run); true when its sequence
    // finished. The engine turn steps a line in every state.
    virtual bool Run() = 0;
    // True while the line works and wants further turns at once.
    [[nodiscard]] virtual bool IsActive() = 0;
    // -2 line not usable, -3 to -5 a line failure, otherwise its status
    // (above 0 while it works).
    [[nodiscard]] virtual int GetRunCondition() = 0;
    // After setup changes: drops what it holds and starts idle anew with
    // the line's current settings.
    virtual void Restart() {}
};
// A new automaton, or null when none can be made.
using EngineLineFactory = std::function<std::unique_ptr<IEngineLine>()>;

// A command interface with threads of its own (command pipe, message link).
class IEngineServerThread {
public:
    virtual ~IEngineServerThread() = default;
    // 0 when it runs, else its error.
    [[nodiscard]] virtual int Start(const std::string& engineName) = 0;
    // Returns only when none of its threads runs any longer.
    virtual void Stop() = 0;
};

// One document of the message link and the user who wrote it (none when
// the link could not tell).
struct MessageLinkDocument {
    std::string text;
    std::optional<uid_t> writer;
};

// A document the link refused for its size.
struct MessageLinkRefusal {
    std::optional<uid_t> writer;
    std::size_t bytes = 0;
};

// The message link: its threads, and the cache the engine turn empties.
class IEngineMessageLink : public IEngineServerThread {
public:
    // Documents waiting; read without waiting for the writers.
    [[nodiscard]] virtual std::size_t GetMessageCount() = 0;
    // The oldest document; false when none waits.
    virtual bool GetNextMessage(MessageLinkDocument& document) = 0;
    // The next refusal for the engine's log (each writer's first); false
    // when none waits. Returns at once.
    virtual bool TakeRefusal(MessageLinkRefusal& /*refusal*/) { return false; }
};

// The call-log database connection.
class IEngineLogWriter {
public:
    virtual ~IEngineLogWriter() = default;
    // The call-log database: open it with the connection text (negative:
    // failed), ask and close.
    [[nodiscard]] virtual int OpenCallLog(const std::string& connection) = 0;
    [[nodiscard]] virtual bool IsCallLogOpen() = 0;
    virtual void CloseCallLog() = 0;
    // An error, warning or info entry of the engine's log, also for the
    // system log; nothing by default.
    virtual void WriteSystemLog(const CCallResult& /*result*/, const std::string& /*text*/) {}
};

// The writer of the target records in the settings file (the application's
// configuration), so that a log-in or log-out from outside outlives a restart.
class IEngineTargetWriter {
public:
    virtual ~IEngineTargetWriter() = default;
    // Writes the receivers and groups that changed; true when it wrote any.
    virtual bool SaveTargets() = 0;
    // Records the settings file's stamp after the server's own write.
    virtual void UpdateConfigTimeStamp() = 0;
    // Every group member naming `oldName` names `newName`, its group marked
    // for the next save.
    virtual void RenameGroupMember(const std::string& oldName, const std::string& newName) = 0;
};

// The XML command documents.
class IXmlCommands {
public:
    virtual ~IXmlCommands() = default;
    [[nodiscard]] virtual std::string ExecuteXmlCommand(const CommandCaller& caller,
                                                        const std::string& xml) = 0;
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
