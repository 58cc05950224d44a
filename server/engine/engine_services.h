// What the command interfaces need of the rest of the server, each as a
// narrow interface: the engine object, the message submission, the failure
// sets and system states, the engine logs and the XML command documents come
// later and implement them; until one is attached, the command that needs it
// answers its error reply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/val_directory.h"
#include "platform/ole_date.h"
#include "platform/result.h"

#include "server/engine/client_ids.h"
#include "server/engine/moltrane_message.h"
#include "server/engine/target_spec.h"
#include "server/config/phone_number.h"

class CCallTarget;
class CServiceProviderInfoArray;
class CTargetList;

// Who sent a command and how it was authenticated.
struct CommandCaller {
    std::uint32_t clientId = 0;
    std::string clientName;
    // A command password is configured and the text carried it.
    bool passwordGiven = false;
};

// The rights that commands ask before they act (numbered as in the
// user-rights mask).
enum class CommandRight : int {
    None = -1,
    // Changing the password: protected whenever a password is set.
    Password = 0,
    SendMessage = 2,
    AbortCalls = 3,
    CallInformation = 4,
    Acknowledge = 5,
    SetShift = 6,
    DeleteLog = 7,
    CloseServer = 10,
    Targets = 11,
    AutomaticTriggering = 12,
    StandardMessages = 13,
    GeneralSettings = 14,
    SystemMessages = 15,
    Lines = 16,
    Location = 17,
    DigitalIo = 18,
    AcknowledgeSetup = 19,
    ShiftSetup = 20,
    Services = 22,
    MessageLimits = 24,
};

// The user-rights object as the command handler asks it.
class ICommandRights {
public:
    virtual ~ICommandRights() = default;
    // Whether `caller` may run `command` (its word in lower case), which
    // needs `right`. Every command asks, also those that need no right.
    [[nodiscard]] virtual bool MayRun(const CommandCaller& caller, const std::string& command,
                                      CommandRight right) = 0;
    // Whether `caller` may operate the server where no command right
    // applies (a companion's check-in clears failures): a peer of the
    // command pipe, which only the server's user or group can reach, or a
    // caller that gave the command password.
    [[nodiscard]] virtual bool MayOperateServer(const CommandCaller& caller) {
        return (caller.clientId >> 24) == static_cast<std::uint32_t>(ClientKind::Pipe) ||
               caller.passwordGiven;
    }
};

// A message as a send command hands it to the engine.
struct MessageSubmission {
    bool automatic = true;
    std::string source = "DDE";
    std::string clientId;
    // A name, or the text of a target specification.
    std::string target;
    // Filled when the command gave a target specification.
    std::optional<CTargetSpec> targetSpec;
    // Who handed the message in, where a command interface tells it; none
    // for the server's own messages (follow-ups, system events, signals).
    // A target specification that acts on the server is taken only from a
    // caller that may operate it.
    std::optional<CommandCaller> caller;
    int priority = 0;
    std::string text;
    std::string numericText;
    COleDateTime sendTime;
    // Named attributes and values of the message; null: none. They must
    // outlive the submission.
    const CValDirectory* attributes = nullptr;
    const CValDirectory* values = nullptr;
};

// What the commands ask of the application around the engine: one hook,
// which the headless program and the window program each install. Every
// call comes on the thread that runs the command and returns at once,
// except SetupTarget, whose reply is the dialog's answer.
class IEngineApplication {
public:
    virtual ~IEngineApplication() = default;
    // reloadsettings: the configuration is reloaded as after an outside change.
    virtual void ReloadSettings() = 0;
    // The ending flag: 1 end the program, 2 end it at once.
    virtual void RequestEnding(int mode) = 0;
    // The user-interface language, -1 (the system's) to 9.
    virtual void SetLanguage(int language) = 0;
    // The receivers-and-groups dialog on one target: the edited reference,
    // empty when nothing was edited or no dialog can open.
    virtual std::string SetupTarget(const std::string& reference) = 0;
    // Opens the setup dialog of `code` without waiting for it; `closed`
    // runs, on any thread, once it closed. False when none can open.
    virtual bool StartSetup(const std::string& code, std::function<void()> closed) = 0;
    // "CurrentShift" into the settings file, stamped, off the engine's thread.
    virtual void SaveCurrentShift(std::int32_t shift) = 0;
};

// The engine as the command handler reaches it.
class IEngineCommandServices {
public:
    virtual ~IEngineCommandServices() = default;
    [[nodiscard]] virtual bool IsActivated() = 0;
    // Acknowledgement by sign code; true when a call took it.
    virtual bool SignByCode(const std::string& /*source*/, const std::string& /*code*/,
                            const std::string& /*text*/) {
        return false;
    }
    // The reply text of the acknowledgement the command just forwarded to
    // the remote server, which the command's reply carries until the remote
    // answers; empty when nothing was forwarded.
    virtual std::string AwaitForwardedSign(const std::string& /*signedText*/,
                                           const std::string& /*refusedText*/) {
        return {};
    }
    // The prefix of the engine's trace lines and the first word of check.
    [[nodiscard]] virtual std::string GetTraceName() = 0;
    // A companion application's check-in text.
    virtual void CompanionCheckIn(const std::string& text) = 0;
    // The new or merged job's id (or the reply of a remote server, or "1"
    // and "0" for an acknowledgement); empty when nothing was done.
    virtual platform::Result<std::string> SubmitMessage(const MessageSubmission& message) = 0;
    // One command-log entry: result code 0 with an empty text, or 4 with the
    // reason; the command text carries no password.
    virtual void WriteCommandLog(int resultCode, const std::string& resultText,
                                 const std::string& clientName, const std::string& command) = 0;
    // The reply document of an XML command document; the interpreter asks
    // the rights object for each command as the bracket commands do.
    virtual std::string ExecuteXmlCommand(const CommandCaller& caller, const std::string& xml) = 0;
    // The XML notification form of a text reply (may be empty).
    virtual std::string BuildXmlNotification(const std::string& text) = 0;
    // The assignment form "ITEM=value": a writable item of the engine's DDE
    // System topic takes the value when the caller's rights allow it; "1"
    // then, else the empty reply. No item can be set without a DDE server.
    virtual std::string AssignSystemItem(const CommandCaller& /*caller*/,
                                         const std::string& /*item*/,
                                         const std::string& /*value*/) {
        return std::string();
    }

    // What the target, value and call-information commands need; without
    // an engine behind them they find nothing.
    // The target list the commands read and change; null: none.
    [[nodiscard]] virtual CTargetList* GetCommandTargets() { return nullptr; }
    // The text of an item of the engine's DDE server (topic and item in any
    // letter case); none when either does not exist.
    [[nodiscard]] virtual std::optional<std::string> GetValueItem(const std::string& /*topic*/,
                                                                  const std::string& /*item*/) {
        return std::nullopt;
    }
    // A writable item takes the value as a poke would give it (the item's
    // right, then its reaction): "1", else the empty reply.
    virtual std::string SetValueItem(const CommandCaller& /*caller*/, const std::string& /*topic*/,
                                     const std::string& /*item*/, const std::string& /*value*/) {
        return std::string();
    }
    // Logs a target in or out: the state before ("1", "0"), empty for none.
    virtual std::string ActivateTarget(CCallTarget* /*target*/, bool /*activate*/,
                                       const std::string& /*source*/, int /*mode*/) {
        return std::string();
    }
    // Sets a group's members (TAB-separated): "1", or "0" for no group.
    virtual std::string AssignGroupMembers(const std::string& /*groupName*/,
                                           const std::string& /*members*/) {
        return "0";
    }
    // The call-information record of the `index`-th call (0 the first,
    // active calls first) whose key of `kind` (0 call id, 1 client id) is
    // `key`; empty when there is none.
    [[nodiscard]] virtual std::string GetCallInfoRecord(const std::string& /*key*/, int /*kind*/,
                                                        int /*index*/) {
        return std::string();
    }
    // The country code and network prefix a provider type gives new
    // recipients; none when no provider of the type can be made.
    [[nodiscard]] virtual std::optional<CPhoneNumber> GetDefaultRecipientPrefix(int /*type*/) {
        return std::nullopt;
    }
    // Writes the changed targets; stamps the settings file when it wrote.
    virtual void SaveChangedTargets() {}
    // Every group member naming `oldName` names `newName` (groups marked).
    virtual void RenameGroupMember(const std::string& /*oldName*/, const std::string& /*newName*/) {
    }

    // The call, job and log operations of the acknowledge, abort, gone and
    // delete commands. Key kinds of calls: 0 call id, 1 client id, 6 job
    // id; of jobs: 0 job id, 1 client id. `handled` may be null.
    virtual bool SignById(const std::string& /*source*/, const std::string& /*key*/, int /*kind*/,
                          const std::string& /*text*/, int /*signResult*/) {
        return false;
    }
    virtual bool AbortFirstCall() { return false; }
    virtual void AbortAllCalls() {}
    virtual bool AbortCallById(const std::string& /*key*/, int /*kind*/,
                               std::vector<std::string>* /*handled*/) {
        return false;
    }
    virtual bool AbortCallsByClientId(const std::string& /*key*/, int /*kind*/,
                                      std::vector<std::string>* /*handled*/) {
        return false;
    }
    virtual bool GoneCallsByClientId(const std::string& /*key*/, int /*kind*/,
                                     std::vector<std::string>* /*handled*/) {
        return false;
    }
    virtual bool DeleteLastLog() { return false; }
    virtual void DeleteAllLogEntries() {}
    // False when shifts are not set by hand or the shift is negative.
    virtual bool SetCurrentShift(std::int32_t /*shift*/) { return false; }
    // Kinds 2 and 3 only; false for any other.
    virtual bool AddMessageLimit(int /*kind*/, int /*priority*/, const std::string& /*value*/,
                                 const std::string& /*filter*/, std::int32_t /*seconds*/) {
        return false;
    }
    // The provider registry of the type queries; null: none.
    [[nodiscard]] virtual CServiceProviderInfoArray* GetCommandProviders() { return nullptr; }
    // The application's hook; null: no application around the engine.
    [[nodiscard]] virtual IEngineApplication* GetApplication() { return nullptr; }
};

// The system failures and system states that the command queue sets.
class ISystemStates {
public:
    virtual ~ISystemStates() = default;
    virtual void SetSystemState(int state, long value) = 0;
    // The value of system failure `failure`; 0 when it is not set.
    [[nodiscard]] virtual long GetSystemFailureValue(int failure) = 0;
    // Sets it with a notification; value 0 clears it.
    virtual void SetSystemFailure(int failure, long value, const std::string& text) = 0;
};

// The TCP command server as the command queue reaches it.
class ICommandReplyRouter {
public:
    virtual ~ICommandReplyRouter() = default;
    virtual void RouteReply(const CMoltraneMessage& reply) = 0;
    virtual void SetRefuseConnections(bool refuse) = 0;
};
