// CPageEngine: the centre of the server. One object owns the provider
// registry, the failure sets, the system values, the message limits, the
// call lists, the command handler with its queue and client ids, the TCP
// command server and the event queue; the application shell drives it from
// its user-interface thread and publishes it through the one process-wide
// pointer (PublishPageEngine).
//
// Calling order: construct; load the configuration (SetSetup, the settings
// file, the target list); Start; Activate(true); RegisterProviderTypes;
// open the status file; SetStartupComplete; ActivateProviders; engine turns
// with activations and deactivations as commanded; Stop; destroy.
//
// Neither a deactivation nor an activation lets a call vanish: every call
// still in the active list is finished (as aborted when it was not) and
// goes to the call log before the lists are emptied. Stop ends every thread
// that calls into the engine (command pipe, TCP connections and listener,
// message link) before any member is destroyed.
//
// The engine is also the model's `PageEngineServices` and the command
// side's `IEngineCommandServices` and `ISystemStates`, installed for the
// model from construction to destruction.
//
// Its state is kept in parts it owns, each with a header of its own: the
// command intake (engine_intake.h), the job and call store
// (engine_call_store.h), the lines (engine_lines.h), the event queue
// (engine_events.h), the failures, system values and message limits
// (system_values.h), the setup and settings (engine_configuration.h) and
// the idle step's state (engine_idle_state.h). The operations named here
// keep their names and delegate to them.
//
// Thread contract: the application drives the engine from one thread (the
// engine's thread): the life cycle, the turn's steps and the idle step.
// Commands that run at once (the command pipe, DDE, automation, scripts)
// reach the operations of the command side from their own threads; the
// providers report received codes from theirs. Each part names the locks
// that guard its state; the engine object itself has no lock, and the locks
// are taken in the one order of engine_lock_order.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <optional>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/code_text.h"
#include "base/cpu_usage.h"
#include "base/socket_client_cache.h"
#include "server/engine/call_log_writer.h"
#include "server/engine/command_handler.h"
#include "server/engine/command_queue.h"
#include "server/engine/durable_replies.h"
#include "server/engine/engine_call_store.h"
#include "server/engine/engine_configuration.h"
#include "server/engine/engine_events.h"
#include "server/engine/engine_idle_state.h"
#include "server/engine/engine_intake.h"
#include "server/engine/engine_lines.h"
#include "server/engine/engine_lock_order.h"
#include "server/engine/engine_neighbours.h"
#include "server/engine/engine_work_queue.h"
#include "server/engine/engine_services.h"
#include "server/engine/idle_step_neighbours.h"
#include "server/engine/moltrane_dde_server.h"
#include "server/engine/pivdex_io.h"
#include "server/engine/remote_link.h"
#include "server/engine/script_worker.h"
#include "server/engine/socket_server.h"
#include "server/engine/system_values.h"
#include "server/engine/time_control.h"
#include "server/activity/line_activity_services.h"
#include "server/model/engine_services.h"
#include "server/model/failure.h"
#include "server/model/job_array.h"
#include "server/model/job_journal.h"
#include "server/model/job_services.h"
#include "server/model/message_limit.h"
#include "server/model/processing_info.h"
#include "server/model/signal.h"
#include "server/model/target_states.h"
#include "server/model/page_call_array.h"
#include "server/model/provider_registry.h"
#include "server/model/target_list.h"
#include "server/model/value_storage.h"
#include "server/providers/base/provider_type_registration.h"
#include "server/providers/voice/received_code_handler.h"

class CCallLogDatabase;
class CWorkerVoiceMedia;
class VoiceCallMedia;
class CXmlDocument;
class CGroup;
class CProfile;

class CPageEngine : public PageEngineServices,
                    public PageJobServices,
                    public IEngineCommandServices,
                    public ISystemStates,
                    public ICommandRights {
public:
    static constexpr std::uint32_t kTraceCategory = 0x20000;
    static constexpr int kRedundancyFailure = 6;
    static constexpr std::int32_t kRedundancyValue = 51;
    static constexpr int kFirstSystemMessageOfCall = 29; // receiver with a full name
    static constexpr int kSecondSystemMessageOfCall = 30;
    static constexpr std::int32_t kAbortedResult = 2;
    static constexpr int kDefaultLogCount = 50;

    CPageEngine();
    CPageEngine(const CPageEngine&) = delete;
    CPageEngine& operator=(const CPageEngine&) = delete;
    ~CPageEngine() override;

    // Configuration, before Start.
    void SetEngineName(const std::string& name) { m_strEngineName = name; }
    [[nodiscard]] const std::string& GetEngineName() const { return m_strEngineName; }
    void SetIsdnFlags(bool disabled, bool forced);
    void SetRemoteServer(const std::string& address, std::int32_t port);
    // The settings file ("Settings", "Results"); it outlives the engine.
    void SetSettingsFile(CProfile* settings) {
        m_pSettings = settings;
        InvalidateSettings();
    }
    // The settings file changed (a reload, or a write of the server's own
    // that renewed its stamp): the engine's settings are read again at
    // their next use, and the call lists file their calls anew.
    void InvalidateSettings();
    [[nodiscard]] CProfile* GetSettingsFile() const { return m_pSettings; }
    void SetSetup(EngineSetup setup);
    // The port value of each configured line, as the configuration load
    // read them (the rest of the setup stays).
    void SetLinePorts(std::vector<std::int32_t> ports);
    // The call-log database's connection text; empty: none.
    void SetCallLogConnection(std::string connection);
    [[nodiscard]] CTargetList& GetTargetList() override { return m_targets; }
    // The program's folder, where "PageEngine.dat" lives.
    void SetProgramFolder(const std::string& folder) { m_strProgramFolder = folder; }
    [[nodiscard]] const std::string& GetProgramFolder() const { return m_strProgramFolder; }

    // The neighbours; each outlives the engine or its Stop.
    void SetLineFactory(EngineLineFactory factory) { m_lineSet.SetFactory(std::move(factory)); }
    void SetCommandPipe(IEngineServerThread* pipe) { m_intake.SetPipe(pipe); }
    // The job journal (null: none); the replies of every road wait for its
    // records. Outlives the engine or its next SetJobJournal.
    void SetJobJournal(CJobJournal* journal);
    [[nodiscard]] CDurableReplies& GetDurableReplies() { return m_intake.Replies(); }
    void SetMessageLink(IEngineMessageLink* link) { m_intake.SetMessageLink(link); }
    void SetLogWriter(IEngineLogWriter* writer) {
        m_pLogWriter = writer;
        m_callLogWriter.SetOpener(writer);
    }
    // Null: log-ins and log-outs stay in memory.
    void SetTargetWriter(IEngineTargetWriter* writer) { m_pTargetWriter = writer; }
    void SetXmlCommands(IXmlCommands* xml) { m_pXml = xml; }
    void SetCommandRights(ICommandRights* rights) { m_pRights = rights; }
    // The value store of the scripts (the script engine's); null: the
    // engine's own store of plain variables.
    void SetScriptValueStorage(CDataValueStorage* storage) {
        m_pScriptValues = storage;
        if (storage != nullptr) {
            SetLockRank(storage->GetEvaluationLock(), enginelocks::kEvaluation);
        }
    }

    // Life cycle.
    bool Start();
    // True when the activated state changed.
    bool Activate(bool active);
    // The application's end: no line takes another call from now on, and
    // the deactivation that follows keeps the jobs, nodes and calls for
    // the status file and the next start and logs none of them as ended.
    void BeginEnding() { m_bEnding.store(true); }
    // True while a line carries a call (an attempt not yet ended).
    [[nodiscard]] bool IsAnyLineCarryingCall() const;
    void Stop();
    // Registers the offered types of the registration table whose
    // condition holds, in table order, then creates and initialises the
    // enabled resident providers (capability 4), by ascending type id.
    void RegisterProviderTypes(const std::vector<std::int32_t>& offeredTypes);
    void RegisterProviderTypes(const std::vector<std::int32_t>& offeredTypes,
                               const std::vector<ProviderTypeRegistration>& table);
    void CreateLines(int count);
    // True when a job acted.
    bool DoJobHandling();
    // What the next turn has to do without waiting for a line or a
    // deadline: a queued command, a message-link document (while
    // activated), or jobs that acted in the last pass and may act again.
    [[nodiscard]] bool HasWorkWaiting();
    void ActivateProviders();
    void DeactivateProviders();
    void SetStartupComplete();
    // The last step of start-up: "StartupTimeStamp" is now, then the
    // command queue accepts commands.
    void MarkStartupComplete();
    [[nodiscard]] bool IsStartupComplete() const { return m_bStartupComplete.load(); }
    [[nodiscard]] bool IsStarted() const { return m_bStarted; }
    [[nodiscard]] const std::string& GetComputerName() const { return m_strComputerName; }
    [[nodiscard]] const std::string& GetOwnNodeName() const { return m_strOwnNodeName; }
    [[nodiscard]] bool HasCapi() const { return m_bCapiPresent; }
    [[nodiscard]] bool HasCapiFax() const { return m_bCapiFax; }
    // For the start without a driver: CAPI presence as the detection found it.
    void SetCapiDetected(bool present, bool fax);

    // Calls and lines.
    [[nodiscard]] CPageCallArray& GetActiveCalls() { return m_store.ActiveCalls(); }
    [[nodiscard]] CPageCallArray& GetDoneCalls() { return m_store.DoneCalls(); }
    // Finished calls leave the active list for the call log and the front
    // of the log list, which keeps at most "LogCount" of them. True when a
    // call moved or an old one left; false at once while another thread
    // moves or holds the active list.
    bool MoveDoneCallsToLog();
    [[nodiscard]] int GetLineCount() const { return m_lineSet.GetCount(); }
    [[nodiscard]] IEngineLine* GetLine(int line);
    // After the lines' settings changed: every line automaton restarts.
    void RestartAllLines() { m_lineSet.RestartAll(); }
    [[nodiscard]] int GetResidentProviderCount() const {
        return static_cast<int>(m_residentProviders.size());
    }

    // Notifications.
    void Notify(const std::string& text);
    void PostEvent(const std::string& text, const std::string& xmlText) override;
    // Around a turn on the engine's thread: the clients its replies and
    // notifications reach are woken once, at the end (nested pairs count once).
    void BeginWakeBatch();
    void EndWakeBatch();
    [[nodiscard]] CPageEngineEventQueue& GetEventQueue() { return m_events; }

    // Failures.
    [[nodiscard]] CFailure& GetFailureEntry(int line);
    // A failure set on the system or on a line in use.
    [[nodiscard]] bool HasFailure();
    // The system's lowest failure's text, else the lowest of the lines'.
    [[nodiscard]] std::string GetFailureText();
    void ClearFailureEntry(int line);
    [[nodiscard]] bool IsFailureSet(int line, int id);
    // An invalid line: an invalid-argument error, nothing changed.
    platform::Status SetFailure(int line, int id, std::int32_t value, const char* text,
                                bool notify) override;
    platform::Status GetFailure(int line, int id, std::int32_t& value, std::string& text);
    void SysEventSndError(CPageCall& call);
    // A copy: the setup may be replaced meanwhile.
    [[nodiscard]] std::optional<SystemMessage> FindSystemMessage(int failureId) const;

    // System values.
    void SetSystemVariable(int id, const std::string& text);
    void SetSystemState(int id, long value) override;
    [[nodiscard]] std::string GetSystemVariable(int id);
    [[nodiscard]] long GetSystemState(int id);

    // Shift.
    bool SetCurrentShift(std::int32_t shift) override;
    [[nodiscard]] std::int32_t GetCurrentShift() const { return m_nCurrentShift.load(); }

    // Message limits: the general, per-message and per-target lists, then
    // those of kind 2 and kind 3.
    [[nodiscard]] CMessageLimitList& GetMessageLimitList(int index);
    [[nodiscard]] std::int32_t GetMessageLimitCount();
    void RemoveExpiredMessageLimits();
    bool AddMessageLimit(int kind, int priority, const std::string& value,
                         const std::string& filter, std::int32_t seconds) override;

    // Line health.
    void SetLastLineStep(const COleDateTime& when);
    bool GetLineHealth();
    [[nodiscard]] std::int32_t GetHealthValue();

    // The command side.
    [[nodiscard]] CCommandHandler& GetCommandHandler() { return m_intake.Handler(); }
    [[nodiscard]] CEngineCommandQueue& GetCommandQueue() { return m_intake.Queue(); }
    [[nodiscard]] CMoltraneSocketServer& GetSocketServer() { return m_intake.SocketServer(); }
    [[nodiscard]] std::uint32_t NewClientId(ClientKind kind);
    void ReleaseClientId(std::uint32_t clientId);
    // The application's hook (reload, ending, language, setup dialogs, the
    // shift's settings write); it outlives the engine. Null: none.
    void SetApplication(IEngineApplication* application) { m_pApplication = application; }
    [[nodiscard]] IEngineApplication* GetApplication() override { return m_pApplication; }
    // After a command changed targets: saved through the target writer,
    // and the settings file's stamp renewed when it wrote any.
    void SaveTargetsOfCommand();
    // Pipe, DDE, COM and script commands: at once, on the caller's thread.
    [[nodiscard]] std::string ExecuteCommand(std::uint32_t clientId, const std::string& clientName,
                                             const std::string& text);

    // IEngineCommandServices.
    [[nodiscard]] bool IsActivated() override { return m_bActivated.load(); }
    [[nodiscard]] std::string GetTraceName() override { return m_strEngineName; }
    void CompanionCheckIn(const std::string& text) override;
    platform::Result<std::string> SubmitMessage(const MessageSubmission& message) override;
    void WriteCommandLog(int resultCode, const std::string& resultText,
                         const std::string& clientName, const std::string& command) override;
    std::string ExecuteXmlCommand(const CommandCaller& caller, const std::string& xml) override;
    // The "PageEvent" form of a bracket notification; empty for any other
    // text (xml_notifications.cpp).
    std::string BuildXmlNotification(const std::string& text) override;
    std::string BuildXmlNotificationForListeners(const std::string& text) override;

    // ISystemStates.
    [[nodiscard]] long GetSystemFailureValue(int failure) override;
    void SetSystemFailure(int failure, long value, const std::string& text) override;

    // ICommandRights: the installed rights; without them nothing is granted.
    [[nodiscard]] bool MayRun(const CommandCaller& caller, const std::string& command,
                              CommandRight right) override;
    [[nodiscard]] bool MayOperateServer(const CommandCaller& caller) override;

    // PageEngineServices.
    [[nodiscard]] EngineSettings GetSettings() const override;
    [[nodiscard]] std::string GetProgramName() const override { return m_strEngineName; }
    [[nodiscard]] std::string GetCodeText(int group, int code,
                                          const std::string& defaultText) override;
    [[nodiscard]] bool IsResultCodeEnabled(const std::string& key) override;
    void WriteLogInOutLog(const std::string& who, const std::string& targetName,
                          bool loggedIn) override;
    // A target logged out: its unfinished calls end (gone and option calls
    // only with `includeGoneAndOption`).
    void EndCallsOfTarget(bool includeGoneAndOption, const std::string& targetId,
                          const std::string& reasonText,
                          std::vector<std::string>* endedCalls) override;
    // A call to the receiver from a system source: no limits, node "system".
    void SendSystemCall(SpecialSource kind, const CReceiver& receiver,
                        const std::string& text) override;
    // The dispatch check with the time-control program (time_control.cpp).
    [[nodiscard]] int HandleTimeCmdDelay(const CCallTarget& target, const CGroup* parent,
                                         const CValDirectory* values, const std::string& shiftText,
                                         int priority, const COleDateTime& earliest,
                                         COleDateTime& earliestChanged) override;
    void WriteLog(const CCallResult& result, const std::string& text) override;
    [[nodiscard]] std::string GetCompanionDisplayName(int index) override;
    [[nodiscard]] int GetConfiguredLineCount() override;
    [[nodiscard]] std::int32_t GetLinePortValue(int line) override;
    [[nodiscard]] std::string GetJobIdOfNode(const std::string& nodeId) override;
    void SetDdeItem(const std::string& topic, const std::string& item,
                    const std::string& value) override;
    [[nodiscard]] std::string GetDdeItem(const std::string& topic, const std::string& item);
    [[nodiscard]] CDataValueStorage& GetValueStorage() override;
    [[nodiscard]] CServiceProviderInfoArray& GetProviders() override { return m_providers; }
    [[nodiscard]] CSocketClientCache& GetClientSockets() override { return m_clientSockets; }
    [[nodiscard]] CServiceProviderInfoArray* GetCommandProviders() override { return &m_providers; }
    // The providers' cost booking: the charge-log line and the cost row.
    void LogCosts(CPageCall& call) override;
    void InsertLogCost(CPageCall& call) override;
    // A provider's follow-up message, as a send command would submit it.
    platform::Result<std::string> SubmitMessage(const FollowUpMessage& message) override;

    // --- Message submission, target resolution and the call lists -------
    // A call handed to the application's call-log or cost-log writer: a
    // copy of the call as it was logged, on the call-log writer's thread.
    using CallLogHandler = std::function<void(const CCountedObjectPtr<CPageCall>&)>;
    // Set at start-up; either may stay empty (that log is not written).
    void SetCallLogHandler(CallLogHandler handler);
    void SetCostLogHandler(CallLogHandler handler);
    // The call-log database the call rows go to; null: none.
    void SetCallLogDatabase(CCallLogDatabase* database);
    // The thread that writes the call rows and hands the calls to the two
    // handlers (tests wait for it).
    [[nodiscard]] CCallLogWriter& GetCallLogWriter() { return m_callLogWriter; }
    [[nodiscard]] const std::string& GetRemoteServer() const { return m_strRemoteServer; }
    [[nodiscard]] std::int32_t GetRemotePort() const { return m_nRemotePort; }

    // Forwards one message to the remote server as a send2 command whose
    // arguments are quoted with every special character escaped; the reply
    // as SendRemoteCommand gives it. The local copy is finished when the
    // remote has answered (result 0) or failed (result 4).
    std::string SendRemoteCall(const std::string& target, const std::string& text,
                               const std::string& numericMessage, int priority,
                               const std::string& source, const std::string& clientId,
                               const std::string& sendTimeText);
    // Forwards `command` to the remote server without waiting. Inside a
    // client road's command the result is the placeholder its reply carries
    // until the trimmed answer (empty when the connection fails or no reply
    // comes in time) replaces it; elsewhere the empty text. `done`, when
    // given, runs with the answer once it came.
    std::string SendRemoteCommand(const std::string& command,
                                  CRemoteLink::Done done = CRemoteLink::Done());
    [[nodiscard]] CRemoteLink& GetRemoteLink() { return m_remoteLink; }
    // The scripts that may wait run on the script worker; each turn takes
    // their outcomes.
    [[nodiscard]] CScriptWorker& GetScriptWorker() { return m_scriptWorker; }
    bool EvaluateAside(const std::string& text,
                       std::function<void(const ScriptOutcome&)> done) override;
    // A provider's bracket command: a client id of the kind for this command
    // alone, released after it.
    std::string ExecuteClientCommand(std::uint32_t clientKind, const std::string& ownText,
                                     const std::string& command) override;
    // The placeholder for the acknowledgement that the command forwarded:
    // `signedText` when the remote answers "1", else `refusedText`.
    std::string AwaitForwardedSign(const std::string& signedText,
                                   const std::string& refusedText) override;
    // Takes the creator's reference of a new call: limits, discard filter,
    // message handling, barring, expansion, start and the target checks;
    // the call id, or empty when the call was discarded.
    std::string QueueCall(CPageCall* call, bool applyLimits, bool applyMessageHandling);
    void SetCallPriority(CPageCall& call, bool automatic, int priority, const CGroup* group,
                         const CCallTarget* receiver);
    struct CallBarring {
        static constexpr int kBarred = 1;
        static constexpr int kDiscard = 2;
        int bits = 0;
        COleDateTime release;
    };
    [[nodiscard]] CallBarring CheckCallBarring(const COleDateTime& sendTime, int priority);
    // The message text of an existing call once more, to the same target.
    std::string ResendCall(CPageCall* call);
    [[nodiscard]] CCountedObjectPtr<CPageJob> GetJobById(const std::string& jobId);
    [[nodiscard]] CCountedObjectPtr<CPageJob> GetJobByClientId(const std::string& clientId);
    [[nodiscard]] CCountedObjectPtr<CPageProcessingInfo>
    GetProcessingInfoById(const std::string& id);
    // Mode 1: the first max(80, length) characters equal; 2: contained; else equal.
    [[nodiscard]] CCountedObjectPtr<CPageCall> FindActiveCallByText(const std::string& text,
                                                                    int mode) override;

    // The next call a line of `lineKind` takes: the most urgent due call no
    // line carries (calls to abort or to query whatever their time).
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetNextCallForLine(bool lookAhead,
                                                                  std::uint32_t lineKind);
    [[nodiscard]] bool HasWaitingCall();
    [[nodiscard]] IEngineLine* FindLineOfCall(const CPageCall* call);
    // Call and sign deadlines. Skips this time while another thread holds
    // the active list; after kMaxSkippedTimeoutChecks skips in a row it
    // waits for the list, so deadlines pass within a bounded time (the
    // move to the log list keeps the same bound).
    void CheckCallTimeouts();
    static constexpr int kMaxSkippedTimeoutChecks = 20;
    // The call-log database row, the call-log handler, the send-error event
    // and the front of the log list, for a call whose result is logged.
    void LogCall(CPageCall& call, bool moveDoneCalls) override;

    // PageJobServices.
    [[nodiscard]] CPageProcessingInfoArray& GetProcessingInfoArray() override {
        return m_store.Nodes();
    }
    [[nodiscard]] CTargetStateArray& GetTargetStates() override { return m_store.TargetStates(); }
    [[nodiscard]] CRollingStateArray& GetRollingStates() override {
        return m_store.RollingStates();
    }
    [[nodiscard]] CPageJobArray& GetJobArray() override { return m_store.Jobs(); }
    [[nodiscard]] CCallTarget* FindTarget(bool automatic, const std::string& name) override;
    [[nodiscard]] bool ParseTargetSpec(const std::string& text, CReceiver& receiver) override;
    [[nodiscard]] TreePriorities GetTreePriorities() override;
    [[nodiscard]] std::vector<std::string> GetBlacklist() override;
    [[nodiscard]] int CheckMessageLimits(std::int32_t priority, const std::string& targetFullName,
                                         const std::string& messageText) override;
    [[nodiscard]] std::string GetLimitKindText(int kind) override;
    [[nodiscard]] CCountedObjectPtr<CPageCall> FindCall(const std::string& key, int kind,
                                                        int position, bool includeGone) override;
    [[nodiscard]] std::string CreateCall(const CallRequest& request) override;
    void ResolveTargets(CPageCall* call) override;
    void SetJobsTotal(int count) override;
    void NoteJobChanged(const std::string& jobId) override;
    [[nodiscard]] bool HasOpenCallOfJob(const std::string& jobId) override;
    // A copy with the same ids, finished with the result and logged.
    void CompleteCallCopy(CPageCall& call, const CCallResult& result) override;
    void EndCall(CPageCall& call, const CCallResult& result, bool notify) override;
    void AbortCall(CPageCall& call, const std::string& text) override;
    [[nodiscard]] bool FinishCallWithResult(CPageCall& call, std::int32_t code) override;
    void RevokeCall(CPageCall& call) override;
    void InformCallSigned(CPageCall& call, const std::string& text) override;
    void SendGroupResult(CPageCall& call, std::int32_t code) override;
    void CallOptionDone(CPageCall& call, std::uint16_t optionValue, std::uint16_t optionState,
                        const std::string& text) override;
    // --- end of message submission ---------------------------------------

    // --- what acknowledgements and call endings ask of the engine -------
    // (LogCall and BuildXmlNotification above serve them as well.)
    void InsertCallLogState(CPageCall& call) override;
    void CountCallResult(bool failed) override;
    [[nodiscard]] std::uint32_t GetProcessedResultCount() const {
        return m_nProcessedResults.load();
    }
    // The configured acknowledgement notification ("SignNotifyScript").
    void NotifyScript(CPageCall& call) override;
    // With "Signing" on: an engine log entry "<SignLog>" in the log list.
    void WriteSignLog(const CCallResult& result, const std::string& signSource,
                      const std::string& answer, const std::string& text) override;
    // The "HandleResponse" report to the time-control program (time_control.cpp).
    void HandleTimeCmdResponse(CPageCall& call) override;
    // The time-control program's pipe and waits; the setting "ChronvaleUser"
    // names the user it may run as besides the server's own.
    void SetTimeControlLink(TimeControlLink link) { m_timeControl = std::move(link); }
    [[nodiscard]] TimeControlLink GetTimeControlLink() const;
    // --- end of acknowledgements and call endings -----------------------

    // --- acknowledging, aborting and ending calls and jobs, the engine logs
    // (call_operations.cpp, remote_control.cpp, engine_logs.cpp) ---
    // Key kinds of calls: 0 call id, 1 client id, 6 job id; of jobs: 0 job
    // id, 1 client id. "*" selects all; keys are trimmed, compared exactly.
    bool SignByCode(const std::string& source, const std::string& code,
                    const std::string& text) override;
    bool SignById(const std::string& source, const std::string& key, int kind,
                  const std::string& text, int signResult) override;
    [[nodiscard]] bool HasSignPendingCall();
    // Three digits; never the code of an active call that waits for an
    // acknowledgement while a free one exists.
    [[nodiscard]] std::string NewSignCode();
    // Through the line that carries the call, else the call itself.
    bool AbortCall(CPageCall* call);
    bool AbortFirstCall() override;
    // Ends every active call; bounded also while another thread holds
    // the move to the log list (the calls left are logged).
    void AbortAllCalls() override;
    static constexpr int kMaxAbortAllPasses = 50;
    bool AbortCallById(const std::string& key, int kind,
                       std::vector<std::string>* handled) override;
    bool EndCallsByKey(const std::string& key, int kind, std::vector<std::string>* handled);
    bool AbortCallsByClientId(const std::string& key, int kind,
                              std::vector<std::string>* handled) override;
    bool GoneCallsByClientId(const std::string& key, int kind,
                             std::vector<std::string>* handled) override;
    bool OptionDoneForJobs(std::uint16_t options, std::uint16_t resultCode,
                           const std::string& resultInfo, const std::string& key, int kind,
                           std::vector<std::string>* handled);
    // The oldest log entry leaves the log list; false when there is none.
    bool DeleteLastLog() override;
    void DeleteLogEntry(CPageCall* call);
    void DeleteAllLogEntries() override;
    void ClearCalls();
    [[nodiscard]] std::uint32_t GetLineKinds();
    // The digits a called person keyed in or a short message carried.
    // Output commands run only for `receiverId`, a configured target (the
    // called receiver, the sender of a message); a third wrong check number
    // ends `call` when given, else refuses that sender for an hour.
    // A call without a known caller (`receiverId` empty) switches outputs
    // only with `passwordKeyed`: the remote-control password was keyed in it.
    bool ExecuteRemoteControl(const std::string& source, const std::string& code,
                              const std::string& receiverId = std::string(),
                              CPageCall* call = nullptr, bool passwordKeyed = false);
    void ReportRemoteControlError(std::int32_t code, const std::string& info);
    static constexpr int kMaxWrongChecks = 3;
    static constexpr std::uint32_t kWrongCheckBlockMs = 3600U * 1000U;
    // --- end of acknowledging, aborting and the engine logs ---

    // --- Engine turn steps, idle step and DDE server ---
    // The steps of one engine turn, in the order the turn driver of the
    // application calls them (engine_turn.cpp); the idle step beside them
    // (engine_idle_step.cpp). All on the engine's thread.

    // The four event counters of the per-minute rates; any thread raises them.
    enum class EngineCount { JobSubmitted = 0, CallSent = 1, CallCreated = 2, CallError = 3 };
    void CountEvent(EngineCount what);
    // The last per-minute rate of the counter.
    [[nodiscard]] float GetRatePerMinute(EngineCount what) const;

    // At most one queued command (the command queue's step).
    bool DoCommandHandling();
    // While activated: Poll of every resident provider, in list order.
    void PollProviders();
    // The script of "SystemProgram" with the engine's $-values set.
    void RunSystemProgram();
    // False outside the line array; else the time of the last line step is
    // now and the automaton steps once: its finished flag.
    bool RunLine(int line);
    // -2 outside the line array, else the automaton's run condition.
    [[nodiscard]] int GetLineRunState(int line);
    [[nodiscard]] bool IsLineActive(int line);
    [[nodiscard]] bool IsAnyLineBusy();
    // The Job and Log items and the system program.
    void RefreshStatus();
    // Every 60 s: the expired message limits go.
    void CheckMessageLimitsTimer();
    // Rates, shift control, the watchdog, signal expressions; true when it
    // wants to be called again at once (a round of expressions is unfinished).
    bool IdleStep();
    // The averaged processor load in percent (the XML Check's "Load").
    [[nodiscard]] int GetProcessorLoad() const { return m_idle.processorLoad.load(); }

    // A line automaton reports its activity 0 to 11: LineState,
    // the line counts, the Job state and the activity hook.
    void ReportLineActivity(int line, int activity);
    void SetLineActivityHook(std::function<void(int line, int activity)> hook) {
        m_lineSet.SetActivityHook(std::move(hook));
    }

    // The idle step's neighbours; each outlives the engine. Null gives back
    // Pivdex, the machine's processor counters, no signal list.
    void SetIoManager(IEngineIoManager* io) { m_pIoManager = io != nullptr ? io : &m_pivdex; }
    void SetProcessorLoadMeter(std::function<int()> meter) {
        m_idle.processorLoadMeter = std::move(meter);
    }
    void SetSignals(IEngineSignals* signals) { m_pSignals = signals; }

    // The DDE service "Moltrane"; Start publishes it on the bus that the
    // setting "MessageBus" names (platform/bus_connection.h, ChooseBus).
    [[nodiscard]] CMoltraneDdeServer& GetDdeServer() { return m_ddeServer; }
    // The owner's loop between turns: the DDE transactions that arrived and
    // the advises posted meanwhile; never waits. True when it did something.
    bool ProcessDdeTransactions();
    std::string AssignSystemItem(const CommandCaller& caller, const std::string& item,
                                 const std::string& value) override;
    // --- end of the engine turn, idle step and DDE server block ---

    // --- line automata (engine_lines.cpp) --------------------------------
    // The default line of every configured line: a line activity automaton
    // on the engine's services.
    [[nodiscard]] std::unique_ptr<IEngineLine> CreateActivityLine();
    // The line status update: every status change of a line automaton goes
    // to the handler (set before the lines run; empty: nobody is told).
    using LineStatusHandler = CEngineLineSet::StatusHandler;
    void SetLineStatusHandler(LineStatusHandler handler) {
        m_lineSet.SetStatusHandler(std::move(handler));
    }
    void ReportLineStatus(int line, int status);
    // The keys of "Settings" the lines read, as the configuration load
    // stored them in the installed setup; the defaults without one.
    [[nodiscard]] LineActivitySettings GetLineActivitySettings();
    // The System item "PortLock"; non-zero holds idle lines.
    [[nodiscard]] std::int32_t GetPortLock();
    // Calls the lines sent (the per-minute rate).
    [[nodiscard]] std::int32_t GetSentCallCount() const { return m_lineSet.GetSentCount(); }
    // Gives a voice provider (modem or ISDN) the engine's speech and voice
    // conversions, made at Start; other providers, and every provider
    // before Start, are left as they are.
    void AttachVoiceMedia(ServiceProvider& provider);
    // The speech language and voice of the voice calls' speech, from the
    // setup at Start and from a language switch; nothing before Start.
    void SetVoiceSpeechLanguage(int languageId, int gender);
    // The voice calls' speech and conversions; none before Start.
    [[nodiscard]] VoiceCallMedia* GetVoiceMedia() const;
    // --- end of line automata --------------------------------------------

private:
    // The notification's arguments as elements named by `names` (","-separated).
    static void FillNotificationElements(CXmlDocument& document, const std::string& arguments,
                                         const std::string& names);
    void TraceLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Every call of both lists leaves them, none unlogged: unfinished
    // active calls end as aborted with `reason`, then each active call
    // goes to the call log; the log list was logged call by call.
    void DiscardCalls(const char* reason);
    void SendSystemMessage(const SystemMessage& message, const std::string& itemValue,
                           CPageCall* failedCall);
    void StopResidentProviders();

    // In the order of their construction; destroyed in reverse.
    CServiceProviderInfoArray m_providers;
    CSocketClientCache m_clientSockets;
    std::string m_strEngineName = "Moltrane";
    std::string m_strComputerName;
    bool m_bIsdnDisabled = false;
    bool m_bIsdnForced = false;
    bool m_bCapiPresent = false;
    bool m_bCapiFax = false;
    bool m_bCapiDetectionGiven = false;
    std::string m_strRemoteServer;
    std::int32_t m_nRemotePort = 20000;
    bool m_bStartSocketServer = true;
    bool m_bStartMessageLink = true;
    bool m_bStartPipe = true;
    CProfile* m_pSettings = nullptr;
    // The setup and the engine's settings as last read.
    CEngineConfiguration m_configuration;
    std::string m_strProgramFolder;
    CTargetList m_targets;
    ConstantValueStorage m_ownScriptValues;
    CDataValueStorage* m_pScriptValues = nullptr;
    // The voice calls' speech and conversions, shared by every line; before
    // the lines, so that it outlives their providers.
    std::unique_ptr<CWorkerVoiceMedia> m_voiceMedia;
    // The line automata.
    CEngineLineSet m_lineSet;
    // Declared before the resident providers, so that it outlives their
    // listener threads, which post to it.
    CEngineWorkQueue m_workQueue;
    std::vector<std::unique_ptr<ServiceProvider>> m_residentProviders;
    // The jobs, the nodes and both call lists.
    CEngineCallStore m_store;
    std::atomic<std::int32_t> m_nCurrentShift{0};
    bool m_bJobsActed = false; // in the last job pass
    std::atomic<bool> m_bEnding{false};
    IEngineLogWriter* m_pLogWriter = nullptr;
    IEngineTargetWriter* m_pTargetWriter = nullptr;
    IXmlCommands* m_pXml = nullptr;
    IEngineApplication* m_pApplication = nullptr;
    ICommandRights* m_pRights = nullptr;
    std::string m_strOwnNodeName;
    std::atomic<bool> m_bActivated{false};
    std::atomic<bool> m_bStartupComplete{false};
    bool m_bStarted = false;
    bool m_bStopped = false;
    CodeTextCatalogue m_catalogue;
    bool m_bCatalogueOpen = false;
    CPageEngineEventQueue m_events;
    // Failures, system values, line health and message limits.
    CEngineSystemState m_system;
    // The command side; its threads end in Stop, before the rest goes.
    CEngineIntake m_intake;
    CRemoteLink m_remoteLink;
    CScriptWorker m_scriptWorker;
    bool m_bSystemProgramAside = false; // the cycle program runs on the worker
    // --- message submission and the call lists ---
    // The call model's start of a queued call: escalation, base row, the
    // "Initiated" copy and the start notification.
    void StartCall(CPageCall& call);
    // Expands a text from outside: side-effect-free, a second pass when an
    // expression remains (also side-effect-free).
    void ExpandOutsideText(CPageCall* call, std::string& text);
    std::string MergeIntoWaitingJob(CPageJob& job, const CCallTarget& target,
                                    const std::string& text, const COleDateTime& sendTime);
    [[nodiscard]] int GetLogCount() const;
    OrderedMutex m_handlerLock{enginelocks::kLogHandlers};
    CallLogHandler m_callLogHandler;
    CallLogHandler m_costLogHandler;
    // Hands the call (a copy the engine no longer changes) to the handler
    // on the writer's thread.
    void PostCallLogEntry(const CallLogHandler& handler, CCountedObjectPtr<CPageCall> copy);
    CCriticalSection m_logWriterLock;
    std::atomic<int> m_nSkippedTimeoutChecks{0};
    std::atomic<int> m_nSkippedMoves{0};
    std::atomic<std::uint32_t> m_nProcessedResults{0};
    // --- end of message submission ---
    // --- acknowledging, aborting and the engine logs ---
    // `step` for every live job the key selects; the jobs are chosen under
    // the job lock and stepped after it. True when any was stepped.
    bool StepJobs(const std::string& key, int kind, const std::function<void(CPageJob&)>& step);
    void WriteEngineLogEntry(const std::string& groupName, const char* tag, int source,
                             const std::string& text, const CCallResult& result);
    [[nodiscard]] bool IsLogSwitchOn(const char* key) const;
    // The settings as one walk over the active list reads them: each call
    // asks, and reading the file for each of 10,000 calls would dominate.
    class WalkSettings;
    // Offers the sign step to every live active call `takes` accepts, under
    // the list's lock; true when one took it.
    bool SignActiveCalls(const std::function<bool(CPageCall&)>& takes,
                         const std::function<bool(CPageCall&)>& sign);
    std::atomic<std::thread::id> m_walkThread{};
    EngineSettings m_walkSettings;
    OrderedMutex m_signCodeLock{enginelocks::kSignCode};
    std::int32_t m_nSignCode = 0;
    struct WrongChecks {
        int count = 0;
        std::uint32_t blockedSince = 0;
        bool blocked = false;
    };
    OrderedMutex m_remoteControlLock{enginelocks::kRemoteControl};
    std::map<std::string, WrongChecks> m_wrongChecks;
    // --- end of acknowledging, aborting and the engine logs ---
    // --- Engine turn steps, idle step and DDE server ---
    void PublishShift(std::int32_t shift);
    void WatchProcessorLoad();
    void WatchIoManager();
    // True when a round of signal expressions is unfinished.
    bool EvaluateSignalExpressions();
    void UpdateRates();
    [[nodiscard]] int ReadSetting(const char* key, int defaultValue) const;
    [[nodiscard]] std::string ReadSettingText(const char* key) const;
    [[nodiscard]] std::string GetCallStatusText(const CPageCall& call, bool nextAction) const;
    [[nodiscard]] std::string BuildSignedIdList();

    // Deadlines, rates and the processor load of the idle step.
    EngineIdleState m_idle;
    PivdexIoManager m_pivdex;
    IEngineIoManager* m_pIoManager = &m_pivdex;
    IEngineSignals* m_pSignals = nullptr;
    // Built with the engine; off the bus before the command side goes.
    CMoltraneDdeServer m_ddeServer{*this};
    // --- end of the engine turn, idle step and DDE server block ---

    // --- line automata ---
    friend class CEngineLineServices;
    // --- end of line automata ---
    // --- signals and the port check (engine_signals.cpp) ---
public:
    platform::Result<std::string> SubmitSignalMessage(const SignalMessage& message) override;
    bool SignByCode(const std::string& code, const std::string& text) override;
    [[nodiscard]] bool IsLineFailureSet(int line, int id) override;
    // The engine's signal list, filled by the configuration load and used
    // on this thread only; the idle step drives it unless SetSignals put
    // another in its place.
    [[nodiscard]] CSignalList& GetSignalList() { return m_signals; }
    // A remote-control code keyed in a call; refused for a reported sender
    // that is not the called receiver.
    bool ExecuteRemoteControl(const RemoteSender& sender, const std::string& code);
    // The voice providers' side.
    bool SignByCodeFrom(const std::string& source, const std::string& code,
                        const std::string& remark) override;
    [[nodiscard]] bool IsAnyCallSignPending() override { return HasSignPendingCall(); }
    bool ExecuteKeyedRemoteControl(const std::string& source, const std::string& code,
                                   const std::string& receiverId, CPageCall* call,
                                   bool passwordKeyed) override;
    bool AnswerRemoteQuery(const std::string& code, const RemoteSender& sender,
                           std::string& answer) override;

private:
    // The signal list as the idle step drives it; installs itself.
    class SignalListDriver final : public IEngineSignals {
    public:
        explicit SignalListDriver(CPageEngine& engine);
        [[nodiscard]] bool IsEmpty() override { return m_list.IsEmpty(); }
        void ProcessDigitalInputs() override;
        bool EvaluateCyclic(bool restart) override { return m_list.EvaluateCyclic(restart); }

    private:
        CSignalList& m_list;
    };
    CSignalList m_signals;
    SignalListDriver m_signalDriver{*this};
    // --- end of signals ---
    // --- companion applications, speech files, call information
    // (engine_companions.cpp, engine_call_info.cpp) ---
public:
    static constexpr int kCompanionCount = 6;
    static constexpr int kFirstCompanionFailure = 8;
    static constexpr std::int32_t kCompanionOverdueValue = 69;
    static constexpr std::uint32_t kCompanionCheckInPeriodS = 300;
    // Which companions are installed: an executable file of the entry's
    // program name in the program folder. Start calls it.
    void InitCompanions();
    // Publishes the state mask and sets or clears failures 8 to 13 for the
    // entries whose bit changed (the idle step's watchdog, every 500 ms).
    void UpdateCompanionStates();
    [[nodiscard]] std::string GetCompanionProgramFile(int index);
    // 0 not installed, 1 never checked in, 2 overdue, 3 checked in.
    [[nodiscard]] int GetCompanionState(int index);
    [[nodiscard]] std::uint32_t GetCompanionStateMask();
    [[nodiscard]] std::uint32_t GetCompanionInstalledMask() const {
        return m_nCompanionsInstalled.load();
    }
    [[nodiscard]] std::string GetCompanionStatesText();
    // The speech file of `number` in the setup's speech folder; 0 makes a
    // new name not yet present there and gives back its number (0 again
    // when the folder cannot take one).
    [[nodiscard]] std::string GetSpeechFileName(std::uint32_t& number, bool aLaw);
    // The voice modems' recording of a voice message number; empty for 0.
    [[nodiscard]] std::string GetSignFileName(std::int32_t number) override;
    // The CallInfo topic from the call its Id and Index name.
    void RefreshCallInfo();
    // Sets the members of a group: "1", or "0" for no such group.
    std::string AssignGroupMembers(const std::string& groupName,
                                   const std::string& members) override;
    // The target, value and call-information commands' side
    // (target_commands.cpp, engine_call_info.cpp).
    [[nodiscard]] CTargetList* GetCommandTargets() override { return &m_targets; }
    [[nodiscard]] std::optional<std::string> GetValueItem(const std::string& topic,
                                                          const std::string& item) override;
    std::string SetValueItem(const CommandCaller& caller, const std::string& topic,
                             const std::string& item, const std::string& value) override;
    [[nodiscard]] std::string GetCallInfoRecord(const std::string& key, int kind,
                                                int index) override;
    [[nodiscard]] std::optional<CPhoneNumber> GetDefaultRecipientPrefix(int type) override;
    void SaveChangedTargets() override;
    void RenameGroupMember(const std::string& oldName, const std::string& newName) override;
    // The speech folder; empty: "Speech" in the program folder.
    void SetSpeechFolder(const std::string& folder) { m_strSpeechFolder = folder; }

private:
    std::atomic<std::uint32_t> m_nCompanionsInstalled{0};
    std::atomic<std::uint32_t> m_nCompanionsCheckedIn{0};
    std::atomic<std::uint32_t> m_nCompanionsPublished{0};
    // Tambrel deadlines; 0: not running.
    std::array<std::atomic<std::uint32_t>, kCompanionCount> m_companionDeadlines{};
    std::string m_strSpeechFolder;
    // --- end of companion applications ---
    // --- received codes (engine_received_codes.cpp) ---
public:
    // A reply text a provider received from `sender`: log-in and log-out of
    // the sender's receivers, else an acknowledgement of the calls whose
    // receiver is the sender (with `call`, that call only when it is one of
    // them). XML texts are logged and refused. With a trace prefix the
    // outcome is traced.
    void HandleReceivedCode(const std::string& source, const std::string& sender,
                            const std::string& text, CPageCall* call, CReceiver* target,
                            const std::string& tracePrefix) override;
    // Logs a target in or out; the state before ("1", "0"), "" for no target.
    std::string ActivateTarget(CCallTarget* target, bool activate, const std::string& source,
                               int mode) override;
    // Where a gateway document came from: the gateway's own connection, or
    // a code some provider received from a sender it names.
    enum class GatewayOrigin { GatewayConnection, ReceivedCode };
    // A gateway document (ack, done, nak, login, logout); no reply. From a
    // received code only what the sender's number vouches for is done.
    void ExecuteQuorvaneCommand(const std::string& clientName, const std::string& sender,
                                const std::string& xml, GatewayOrigin origin);
    // PageEngineServices: an app client's own connection is the gateway's.
    void ExecuteQuorvaneCommand(const std::string& clientName, const std::string& sender,
                                const std::string& xml) override;
    // --- listener hand-off (engine_listeners.cpp) ---
    // The listeners' work, through the engine's work queue; a refusal is traced.
    bool PostEngineWork(std::function<void()> work) override;
    [[nodiscard]] std::uint32_t NewNetworkClientId() override;
    void ReleaseNetworkClientId(std::uint32_t clientId) override;
    [[nodiscard]] std::string GetNetworkClientName(std::uint32_t clientId,
                                                   const std::string& ownText) override;
    // The owner's loop watches its wake descriptor and runs it between turns.
    [[nodiscard]] CEngineWorkQueue& GetWorkQueue() { return m_workQueue; }
    // The call's signalling element, at most `maxLength` characters.
    [[nodiscard]] std::optional<std::string> BuildSignallingXml(CPageCall& call,
                                                                int maxLength) override;
    // --- end of listener hand-off ---
    // Whether `number` is the sender's, compared in full international form.
    [[nodiscard]] static bool IsSendersNumber(const CPhoneNumber& number,
                                              const std::string& sender);
    // What the acknowledgement listeners of the lines hand to the engine.
    [[nodiscard]] ReceivedCodeHandler& GetReceivedCodeHandler() { return m_receivedCodes; }
    // Wrong remote-control passwords from one sender within an hour after
    // which its remote-control texts are refused.
    static constexpr int kMaxRemoteControlFailures = 3;
    static constexpr std::uint32_t kRemoteControlFailureWindowMs = 3600000;

private:
    class ReceivedCodes final : public ReceivedCodeHandler {
    public:
        explicit ReceivedCodes(CPageEngine& engine) : m_engine(engine) {}
        void HandleReceivedText(const std::string& source, const std::string& sender,
                                const std::string& text) override;
        void HandleRingCode(const std::string& source, const std::string& caller) override;
        void HandleUnansweredRings(const std::string& source, const std::string& caller) override;
        bool HandleCallerCode(const std::string& source, const std::string& caller,
                              CPageCall* call) override;
        void HandleReleasedCall(const std::string& source, const std::string& caller) override;
        void HandleDeliveryReport(const std::string& source, const std::string& recipient,
                                  const std::string& text, DeliveryList list) override;
        [[nodiscard]] bool IsAnySignPending() override { return m_engine.HasSignPendingCall(); }

    private:
        // True when the text was a remote-control text (run or refused).
        bool HandleRemoteControl(const std::string& source, const std::string& sender,
                                 const std::string& text);
        CPageEngine& m_engine;
        // The ticks of the wrong passwords per sender (canonical number).
        std::map<std::string, std::deque<std::uint32_t>> m_failures;
    };
    // Acknowledges with `code` the sign-pending calls whose receiver is
    // `sender` (only `call` when given); false when none took it.
    bool SignForSender(const std::string& source, const std::string& sender,
                       const std::string& code, const std::string& remark, CPageCall* call);
    void TraceGatewayRefusal(const char* what, const std::string& sender);
    ReceivedCodes m_receivedCodes{*this};
    // --- end of received codes ---
    // --- message link (message_link.cpp) ---
public:
    // The first step of a turn: one document of the message link while the
    // engine is activated; while it is not, the documents wait in the link.
    void HandleMessageLink();
    // Cookies remembered per writer, oldest forgotten first.
    static constexpr std::size_t kMaxLinkCookies = 10000;
    // A link that could not be served at the start is started again this
    // often while the engine runs.
    static constexpr std::uint32_t kLinkRetryMs = 10000;
    [[nodiscard]] bool IsMessageLinkWaitingForRetry() const { return m_linkRetry.running; }

private:
    // Start of the link at the engine's start: on a failure the retries
    // begin (engine_turn's first step goes through RetryMessageLinkStart).
    void StartMessageLink();
    void RetryMessageLinkStart();
    // One size refusal of the link a turn into the engine's log.
    void LogMessageLinkRefusal();
    EngineIdleState::Deadline m_linkRetry;
    bool m_linkRetryTraced = false;
    // A writer acts on the messages of a cookie it submitted itself; the
    // server's own user and root on any.
    [[nodiscard]] bool MayActOnCookie(const std::optional<uid_t>& writer,
                                      const std::string& cookie) const;
    void RememberCookie(const std::optional<uid_t>& writer, const std::string& cookie);
    std::map<std::string, std::set<uid_t>> m_linkCookies;
    TimeControlLink m_timeControl;
    std::deque<std::string> m_linkCookieOrder;
    // --- end of message link ---
    // Its thread ends before the members it reaches through the calls go.
    CCallLogWriter m_callLogWriter;
    // Last, so the model falls back to its standalone services first.
    ScopedEngineServices m_modelServices;
    ScopedJobServices m_jobServices;
};

// The one process-wide engine, published by the application shell.
[[nodiscard]] CPageEngine* GetPageEngine();
void PublishPageEngine(CPageEngine* engine);

// The local remote-access server: Linux has neither its administration
// library nor the service, so it is never installed and never in use.
[[nodiscard]] bool IsRasServerInstalled();
[[nodiscard]] bool IsRasServerInUse();

// The provider types the engine registers, in registration order
// (provider_types.cpp).
[[nodiscard]] const std::vector<ProviderTypeRegistration>& GetProviderTypeRegistrations();
