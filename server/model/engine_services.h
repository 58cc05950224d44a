// What the delivery model asks of the message engine, its setup and the
// subsystems around it. The model reaches them only through these narrow
// interfaces, so that the engine, the provider framework and the script
// engine plug in by installing their own implementations.
//
// Until an engine is installed, `GetEngineServices` answers with the
// standalone services below, which do honestly what can be done without the
// missing subsystems: settings defaults, no code texts, events and
// published lists kept in memory, no calls to end or start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/counted_object.h"
#include "base/socket_client_cache.h"
#include "base/val_directory.h"
#include "platform/ole_date.h"
#include "platform/result.h"
#include "server/model/call_result.h"
#include "server/model/provider_registry.h"
#include "server/model/remote_sender.h"
#include "server/model/value_storage.h"

class CCallTarget;
class CPageCall;
class CReceiver;
class CGroup;

// The engine's general settings that the model reads (section "Settings").
struct EngineSettings {
    std::uint16_t priorityDefault = 5;     // "PriorityDefault"
    std::uint16_t groupMinSuccess = 65535; // "GroupMinSuccess"
    std::uint8_t groupRevokeOnSuccess = 1; // "GroupRevokeOnSuccess"
    std::uint16_t escalationCycles = 0;    // "EscalationCycles"
    std::int32_t currentShift = 0;         // "CurrentShift"
    bool logInOut = false;                 // "LogInOut"
    std::int32_t languageIndex = -1;       // "Language": 0 German, else English
    bool signDelUnsent = false;            // "SignDelUnsent"
    bool signUnsignUnsent = false;         // "SignUnsignUnsent"
    // Call timing without entries of its own: kind 0 to 3 (send retry
    // period, send retry interval, sign retry period, sign retry interval),
    // the second set for calls through groups of type 1 and 2.
    std::int32_t callTiming[4] = {600, 60, 3600, 900};          // "SendRetryPeriod" ...
    std::int32_t sequenceCallTiming[4] = {900, 300, 1800, 600}; // "SendRetryPeriod2" ...
};

class CProfile;

// The engine settings from the section "Settings" of the settings file,
// each key with the default above.
[[nodiscard]] EngineSettings ReadEngineSettings(const CProfile& settings);

// The system sources of calls, index 0 to 8.
enum class SpecialSource {
    System = 0,
    AutoRing = 1,
    Gone = 2,
    Option = 3,
    Processing = 4,
    LogIn = 5,
    LogOut = 6,
    Sign = 7,
    Command = 8,
};

class CPageCall;

// A message that a provider submits as a job of its own (the ring-only
// follow-up call).
struct FollowUpMessage {
    bool automatic = true;
    std::string source;
    std::string clientId;
    // A target specification, "name:type:number:".
    std::string targetText;
    int priority = 0;
    std::string text;
    COleDateTime sendTime;
};

// A message a signal submits: automatic, from the signal's name, to its
// receiver text, without client id, attributes or values.
struct SignalMessage {
    std::string source;
    std::string targetText;
    int priority = 0;
    std::string text;
    std::string numericText;
    COleDateTime sendTime;
};

class PageEngineServices {
public:
    PageEngineServices() = default;
    PageEngineServices(const PageEngineServices&) = delete;
    PageEngineServices& operator=(const PageEngineServices&) = delete;
    virtual ~PageEngineServices() = default;

    [[nodiscard]] virtual EngineSettings GetSettings() const = 0;
    // Put in front of the engine's trace lines.
    [[nodiscard]] virtual std::string GetProgramName() const = 0;
    // The text of (group, code) in the engine's user-interface language,
    // or the default text when the catalogue has none.
    [[nodiscard]] virtual std::string GetCodeText(int group, int code,
                                                  const std::string& defaultText) = 0;
    // The "Results" switch of a result code (its decimal key).
    [[nodiscard]] virtual bool IsResultCodeEnabled(const std::string& key) = 0;

    virtual void WriteLogInOutLog(const std::string& who, const std::string& targetName,
                                  bool loggedIn) = 0;
    // Ends the active calls whose receiver has the target ID; appends the
    // short ids of the ended calls to `endedCalls` when given.
    virtual void EndCallsOfTarget(bool includeFinished, const std::string& targetId,
                                  const std::string& reasonText,
                                  std::vector<std::string>* endedCalls) = 0;
    virtual void SendSystemCall(SpecialSource kind, const CReceiver& receiver,
                                const std::string& text) = 0;
    virtual void PostEvent(const std::string& bracketNotification,
                           const std::string& xmlNotification) = 0;
    // The dispatch check: 0 go on, 1 not to be dispatched, 2 delay to the
    // changed earliest time, 3 not the current shift.
    [[nodiscard]] virtual int HandleTimeCmdDelay(const CCallTarget& target, const CGroup* parent,
                                                 const CValDirectory* values,
                                                 const std::string& shiftText, int priority,
                                                 const COleDateTime& earliest,
                                                 COleDateTime& earliestChanged) = 0;
    // An entry of the engine's log, filed by the result's class.
    virtual void WriteLog(const CCallResult& result, const std::string& text) = 0;
    // Counts one processed call result for the engine's rates; `failed` for
    // a result of class 4 or higher. Best effort: nothing without an engine.
    virtual void CountCallResult(bool /*failed*/) {}
    // The display name of companion program 0 to 5; empty for any other.
    [[nodiscard]] virtual std::string GetCompanionDisplayName(int index) = 0;
    // The configured lines and the port value of each (0: not in use).
    [[nodiscard]] virtual int GetConfiguredLineCount() = 0;
    [[nodiscard]] virtual std::int32_t GetLinePortValue(int line) = 0;
    // The job id of a live delivery-tree node; empty when there is none.
    [[nodiscard]] virtual std::string GetJobIdOfNode(const std::string& nodeId) = 0;
    // An item of the engine's DDE topics ("Setup", "CallInfo").
    virtual void SetDdeItem(const std::string& topic, const std::string& item,
                            const std::string& value) = 0;

    // The signalling form of the call's message for a signalling kind
    // above 0; none while the engine has no XML message link to build it,
    // and the message goes as it is.
    [[nodiscard]] virtual std::optional<std::string> BuildSignallingXml(CPageCall& /*call*/,
                                                                        int /*kind*/) {
        return std::nullopt;
    }

    [[nodiscard]] virtual CDataValueStorage& GetValueStorage() = 0;
    [[nodiscard]] virtual CServiceProviderInfoArray& GetProviders() = 0;
    // The pool of client sockets that network providers keep open between
    // calls, one client per host and port.
    [[nodiscard]] virtual CSocketClientCache& GetClientSockets() = 0;

    // --- What acknowledgements and call endings ask of the engine ---
    // A finished call (a logged copy) into the call log and the done calls;
    // with `moveDoneCalls` the done calls are brought up to date first.
    virtual void LogCall(CPageCall& call, bool moveDoneCalls) = 0;
    // The call's state row in the call-log database.
    virtual void InsertCallLogState(CPageCall& call) = 0;
    // The XML form of a bracket notification; empty when none can be built.
    [[nodiscard]] virtual std::string BuildXmlNotification(const std::string& text) = 0;
    // The same for a notification to the clients: empty when no client
    // takes the XML form (it costs a call look-up and a document).
    [[nodiscard]] virtual std::string BuildXmlNotificationForListeners(const std::string& text) {
        return BuildXmlNotification(text);
    }
    // The configured acknowledgement notification for a call just signed.
    virtual void NotifyScript(CPageCall& call) = 0;
    // An entry of the sign log: result and log text, who, the answer, the text.
    virtual void WriteSignLog(const CCallResult& result, const std::string& signSource,
                              const std::string& answer, const std::string& text) = 0;
    // The call's result to the time-control program.
    virtual void HandleTimeCmdResponse(CPageCall& call) = 0;

    // What the providers ask of the engine. Without an engine: no failure
    // is kept, no cost is logged or booked, nothing can be submitted.
    //
    // Sets failure `id` of line `line` (value 0 clears it) and, with
    // `notify`, announces a change; an invalid line is an error.
    virtual platform::Status SetFailure(int line, int id, std::int32_t value, const char* text,
                                        bool notify);
    // The cost-logging step of a call's charges (the charge log).
    virtual void LogCosts(CPageCall& call);
    // The call's row in the call-log table PageCallCost.
    virtual void InsertLogCost(CPageCall& call);
    // The new job's id, or an error when nothing was submitted.
    virtual platform::Result<std::string> SubmitMessage(const FollowUpMessage& message);

    // What the signals, the port check and the standard messages ask.
    // Without an engine: nothing is submitted or acknowledged, no line
    // failure is set, no voice file exists.
    virtual platform::Result<std::string> SubmitSignalMessage(const SignalMessage& message);
    // Acknowledges the calls that wait for the sign code; true when one did.
    virtual bool SignByCode(const std::string& code, const std::string& text);
    // Acknowledges the calls of `key` (kind 0 call id, 1 client id, 6 job
    // id) with `signResult`; true when one was. Without an engine: none.
    virtual bool SignById(const std::string& source, const std::string& key, int kind,
                          const std::string& text, int signResult);
    [[nodiscard]] virtual bool IsLineFailureSet(int line, int id);
    // The speech file of a voice message number (folder, "%08lX.spc").
    [[nodiscard]] virtual std::string GetSignFileName(std::int32_t number);
    // What the voice providers ask; `source` is the line label. Without an
    // engine: no code is accepted, no call waits, nothing is switched.
    virtual bool SignByCodeFrom(const std::string& source, const std::string& code,
                                const std::string& remark);
    [[nodiscard]] virtual bool IsAnyCallSignPending();
    // A code keyed in a call to `receiverId`; a caller nobody knows (empty)
    // switches outputs only with `passwordKeyed`.
    virtual bool ExecuteKeyedRemoteControl(const std::string& source, const std::string& code,
                                           const std::string& receiverId, CPageCall* call,
                                           bool passwordKeyed);
    // The answer of the first remote query that matches a keyed code.
    virtual bool AnswerRemoteQuery(const std::string& code, const RemoteSender& sender,
                                   std::string& answer);

    // A configured script that may wait (plant reads, databases, hosts, a
    // person): true when the engine started it off its thread and `done`
    // gets the outcome in a later turn; false when the caller evaluates it
    // itself (it never waits, or there is no engine).
    struct ScriptOutcome {
        bool ok = false;
        std::string value;
        std::string error; // the failure's text, else "$ERROR" as the script left it
    };
    virtual bool EvaluateAside(const std::string& text,
                               std::function<void(const ScriptOutcome&)> done);

    // What the script provider asks: a bracket command run at once on the
    // calling thread by a new client of kind `clientKind` whose name is its
    // kind's and `ownText`; the reply. Without an engine no command runs and
    // the reply is empty.
    virtual std::string ExecuteClientCommand(std::uint32_t clientKind, const std::string& ownText,
                                             const std::string& command);

    // What a provider that receives texts from targets asks. Without an
    // engine: no call matches and a received text does nothing.
    //
    // The first active call whose message text matches (mode 1: the first
    // max(80, length) characters; 2: contained; else equal); none for an
    // empty text.
    [[nodiscard]] virtual CCountedObjectPtr<CPageCall> FindActiveCallByText(const std::string& text,
                                                                            int mode);
    // A text `sender` sent: log-in, log-out or an acknowledgement, as far as
    // the sender's number vouches for it (the engine's checks).
    virtual void HandleReceivedCode(const std::string& source, const std::string& sender,
                                    const std::string& text, CPageCall* call, CReceiver* target,
                                    const std::string& tracePrefix);

    // What the listener threads of the network providers ask. They never
    // call into the engine themselves: work handed over here runs on the
    // engine's thread between turns. False when it was refused (the queue
    // is full, or there is no engine); the work is then dropped.
    virtual bool PostEngineWork(std::function<void()> work);
    // A gateway document from an app client's own connection, on the
    // engine's thread. Without an engine: nothing.
    virtual void ExecuteQuorvaneCommand(const std::string& clientName, const std::string& sender,
                                        const std::string& xml);
    // A client id of the network kind, reserved until released, and the
    // client name of an id with the connection's own text. Without an
    // engine: 0 and "NET:" with the text.
    [[nodiscard]] virtual std::uint32_t NewNetworkClientId();
    virtual void ReleaseNetworkClientId(std::uint32_t clientId);
    [[nodiscard]] virtual std::string GetNetworkClientName(std::uint32_t clientId,
                                                           const std::string& ownText);
};

// The services without an engine. Everything it keeps is under its own lock.
class StandaloneEngineServices : public PageEngineServices {
public:
    StandaloneEngineServices() = default;

    [[nodiscard]] EngineSettings GetSettings() const override;
    void SetSettings(const EngineSettings& settings);
    [[nodiscard]] std::string GetProgramName() const override { return "Moltrane"; }
    // No catalogue: the default text.
    [[nodiscard]] std::string GetCodeText(int group, int code,
                                          const std::string& defaultText) override;
    // No settings file: every code is on.
    [[nodiscard]] bool IsResultCodeEnabled(const std::string& key) override;
    // No engine log to write to.
    void WriteLogInOutLog(const std::string& who, const std::string& targetName,
                          bool loggedIn) override;
    // No call arrays: there is no call to end.
    void EndCallsOfTarget(bool includeFinished, const std::string& targetId,
                          const std::string& reasonText,
                          std::vector<std::string>* endedCalls) override;
    // No call arrays: no system call can be started.
    void SendSystemCall(SpecialSource kind, const CReceiver& receiver,
                        const std::string& text) override;
    // Kept in order until taken.
    void PostEvent(const std::string& bracketNotification,
                   const std::string& xmlNotification) override;
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> TakeEvents();
    // The shift rule only: no time-control program answers here.
    [[nodiscard]] int HandleTimeCmdDelay(const CCallTarget& target, const CGroup* parent,
                                         const CValDirectory* values, const std::string& shiftText,
                                         int priority, const COleDateTime& earliest,
                                         COleDateTime& earliestChanged) override;
    // Kept in order until taken.
    void WriteLog(const CCallResult& result, const std::string& text) override;
    [[nodiscard]] std::vector<std::pair<CCallResult, std::string>> TakeLog();
    // No companion programs are known.
    [[nodiscard]] std::string GetCompanionDisplayName(int index) override;
    // No line table: no lines.
    [[nodiscard]] int GetConfiguredLineCount() override { return 0; }
    [[nodiscard]] std::int32_t GetLinePortValue(int /*line*/) override { return 0; }
    // No delivery tree: no node has a job.
    [[nodiscard]] std::string GetJobIdOfNode(const std::string& nodeId) override;
    // Kept for readers; no DDE server publishes them.
    void SetDdeItem(const std::string& topic, const std::string& item,
                    const std::string& value) override;
    [[nodiscard]] std::string GetDdeItem(const std::string& topic, const std::string& item) const;

    [[nodiscard]] CDataValueStorage& GetValueStorage() override { return m_valueStorage; }
    [[nodiscard]] CServiceProviderInfoArray& GetProviders() override { return m_providers; }
    // A pool of its own.
    [[nodiscard]] CSocketClientCache& GetClientSockets() override { return m_clientSockets; }

    // No call lists, no call-log database, no XML link, no configured
    // notification, no sign log and no time-control program: each does
    // nothing (no XML form: the empty text).
    void LogCall(CPageCall& /*call*/, bool /*moveDoneCalls*/) override {}
    void InsertCallLogState(CPageCall& /*call*/) override {}
    [[nodiscard]] std::string BuildXmlNotification(const std::string& /*text*/) override {
        return {};
    }
    void NotifyScript(CPageCall& /*call*/) override {}
    void WriteSignLog(const CCallResult& /*result*/, const std::string& /*signSource*/,
                      const std::string& /*answer*/, const std::string& /*text*/) override {}
    void HandleTimeCmdResponse(CPageCall& /*call*/) override {}

private:
    mutable std::mutex m_mutex;
    EngineSettings m_settings;
    std::vector<std::pair<std::string, std::string>> m_events;
    std::vector<std::pair<CCallResult, std::string>> m_log;
    std::map<std::pair<std::string, std::string>, std::string> m_ddeItems;
    ConstantValueStorage m_valueStorage;
    CServiceProviderInfoArray m_providers;
    CSocketClientCache m_clientSockets;
};

// The services the model calls: the installed ones, else a process-wide
// standalone set.
[[nodiscard]] PageEngineServices& GetEngineServices();
// Installs `services` (null: back to the standalone set); they must outlive
// their installation. Returns the ones installed before.
PageEngineServices* SetEngineServices(PageEngineServices* services);

// Installs services for one scope (a test, the engine's lifetime).
class ScopedEngineServices {
public:
    explicit ScopedEngineServices(PageEngineServices& services)
        : m_previous(SetEngineServices(&services)) {}
    ScopedEngineServices(const ScopedEngineServices&) = delete;
    ScopedEngineServices& operator=(const ScopedEngineServices&) = delete;
    ~ScopedEngineServices() { SetEngineServices(m_previous); }

private:
    PageEngineServices* m_previous;
};
