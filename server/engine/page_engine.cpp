/*
 * Joins the lines, call lists, command intake, providers and system values into one engine, and
 * serves as the object through which the intake and the model reach them. Start brings up the
 * connections, the DDE service and the lines; Activate then lets calls flow, and Stop ends the
 * threads that call in before it takes down what they use. Commands enter through the intake's
 * queue, and events leave through PostEvent to the event list and the TCP clients. A changed
 * failure can become both such an event and a system message, which is submitted like other
 * messages. ISDN flags and a given CAPI detection must be set before Start, because Start reads
 * them.
 */
#include "server/engine/page_engine.h"
#include "server/engine/xml_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/system.h"
#include "base/text.h"
#include "base/trace.h"
#include "iomanager/pivdex.h"
#include "platform/bus_connection.h"
#include "platform/tick_count.h"
#include "server/engine/system_values.h"
#include "server/lines/capi/capi_automat.h"
#include "server/lines/telegram/telegram.h"
#include "server/model/call_target.h"
#include "server/providers/voice/service_provider_voice.h"
#include "server/providers/voice/service_provider_voice_isdn.h"
#include "server/providers/voice/voice_call_media.h"
#include "server/config/setup.h"

namespace {

// Not an owner: the destructor withdraws the pointer but nothing here deletes through it. It is
// atomic so that a thread can read it while another publishes or withdraws.
std::atomic<CPageEngine*> g_pPageEngine{nullptr};

// The CAPI profile's bit for T.30 fax group 3 (B3 protocol bit 4).
constexpr int kCapiFaxFeature = 30;
// The highest id itself is still tried when the providers that run with the engine are created.
constexpr int kHighestProviderType = 119;
// The longest time without a line step, compared with minutes already rounded to whole ones; see
// GetLineHealth.
constexpr double kLineStepMinutes = 2.0;

// Built on first use and shared by the engines of the process that have no rights object of their
// own.
CPasswordCommandRights& DefaultRights() {
    // Without a rights object: what an empty user-rights password grants.
    static CPasswordCommandRights rights{CPassword()};
    return rights;
}

} // namespace

// Null until an engine has been published, and again after the published engine is destroyed, so
// callers must test the result.
CPageEngine* GetPageEngine() {
    return g_pPageEngine.load();
}

void PublishPageEngine(CPageEngine* engine) {
    g_pPageEngine.store(engine);
}

// Wires the parts to each other. The callbacks given to the line set and the DDE server hold a
// plain pointer to this engine, which is sound only while both remain its members.
CPageEngine::CPageEngine()
    : m_intake(*this, *this, *this), m_modelServices(*this), m_jobServices(*this) {
    m_intake.Queue().SetRemoteLink(&m_remoteLink);
    SetLockRank(m_logWriterLock, enginelocks::kLogWriter);
    SetLockRank(m_ownScriptValues.GetEvaluationLock(), enginelocks::kEvaluation);
    // CreateLines relies on this factory, so it has to be set before the first Rebuild.
    m_lineSet.SetFactory([this] { return CreateActivityLine(); });
    m_ddeServer.SetCallInfoRefresh([this] { RefreshCallInfo(); });
    // The first sign code is between 0 and 999: a tick count of 1234567 gives 567.
    m_nSignCode = static_cast<std::int32_t>(platform::GetTickCount() % 1000U);
}

CPageEngine::~CPageEngine() {
    // The application stops first; a forgotten Stop must not leave threads
    // running into the members about to go.
    if (m_bStarted && !m_bStopped) {
        Stop();
    }
    // Also reached after Stop, and by an engine that was never started, so the socket server must
    // accept being stopped more than once.
    m_intake.SocketServer().Stop();
    // The automata reach the call lists and failure sets, which member
    // order would destroy first.
    m_lineSet.Clear();
    // Jobs and nodes go while the model still reaches the engine's lists.
    m_store.RemoveJobsAndNodes();
    // Another engine may have been published in the meantime; its pointer stays.
    if (GetPageEngine() == this) {
        PublishPageEngine(nullptr);
    }
}

// The first flag keeps Start from looking for CAPI, the second is a condition in
// RegisterProviderTypes; both must be set before those calls.
void CPageEngine::SetIsdnFlags(bool disabled, bool forced) {
    m_bIsdnDisabled = disabled;
    m_bIsdnForced = forced;
}

void CPageEngine::SetRemoteServer(const std::string& address, std::int32_t port) {
    m_strRemoteServer = address;
    m_nRemotePort = port;
    m_remoteLink.SetServer(address, static_cast<std::uint16_t>(port));
}

void CPageEngine::SetSetup(EngineSetup setup) {
    m_configuration.SetSetup(std::move(setup));
}

void CPageEngine::SetLinePorts(std::vector<std::int32_t> ports) {
    m_configuration.SetLinePorts(std::move(ports));
}

void CPageEngine::SetCallLogConnection(std::string connection) {
    m_configuration.SetCallLogConnection(std::move(connection));
}

// Replaces the detection in Start, which would otherwise overwrite these values. Fax without CAPI
// is stored as no fax.
void CPageEngine::SetCapiDetected(bool present, bool fax) {
    m_bCapiDetectionGiven = true;
    m_bCapiPresent = present;
    m_bCapiFax = present && fax;
}

void CPageEngine::TraceLine(const char* format, ...) {
    // Tested first so that a switched-off category costs no formatting.
    if ((TraceGetMask() & kTraceCategory) == 0) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::string text;
    char buffer[512];
    // At most 511 characters of the message remain; a longer one is cut. The engine name is put in
    // front afterwards and does not count.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    text = m_strEngineName + ": " + buffer;
    // The finished text goes through "%s", because it may contain percent signs that must not be
    // read as a format.
    TraceCategoryPrintf(kTraceCategory, "%s", text.c_str());
}

// --- life cycle ---------------------------------------------------------

bool CPageEngine::Start() {
    // A second call does nothing and reports success. Stop does not reset the flag, so an engine
    // that was stopped cannot be started again.
    if (m_bStarted) {
        return true;
    }
    // Set before the work begins. A connection that fails to open below is traced and the start
    // goes on, which is why the result stays true without a socket server or pipe.
    m_bStarted = true;

    // One byte less than the buffer is offered, so the last one stays zero and the name is
    // terminated even if it was cut. If the call fails, the name is empty.
    char name[16] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        name[0] = '\0';
    }
    m_strComputerName = name;
    // Asks CAPI itself only when nobody has given the answer and ISDN is not switched off.
    if (!m_bCapiDetectionGiven && !m_bIsdnDisabled) {
        CCapiAutomat capi;
        m_bCapiPresent = capi.IsInstalled();
        unsigned error = 0;
        // The profile is asked only after a successful registration; otherwise the fax flag keeps
        // its earlier value.
        if (m_bCapiPresent && capi.Register(1, 1, &error)) {
            m_bCapiFax = capi.HasProfileFeature(kCapiFaxFeature);
        }
    }

    const std::filesystem::path catalogue =
        std::filesystem::path(m_strProgramFolder) / "PageEngine.dat";
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    // An empty folder is excluded because the name alone would be looked up in the current
    // directory.
    std::error_code error;
    if (!m_strProgramFolder.empty() && std::filesystem::is_regular_file(catalogue, error)) {
        m_catalogue.Open(catalogue.string());
        m_bCatalogueOpen = true;
    }

    if (m_bStartSocketServer) {
        const SocketServerSettings settings = m_pSettings != nullptr
                                                  ? ReadSocketServerSettings(*m_pSettings)
                                                  : SocketServerSettings();
        // The limit is set before the server starts, so that it already holds for the first
        // client.
        m_intake.SocketServer().SetClientLimit(settings.clientLimit);
        if (!m_intake.SocketServer().Start(settings.port)) {
            TraceLine("SocketServer: %d\n", errno);
        }
    }
    if (m_bStartMessageLink && m_intake.MessageLink() != nullptr) {
        StartMessageLink();
    }
    // The pipe reports success as 0, unlike the socket server, whose Start returns true.
    if (m_bStartPipe && m_intake.Pipe() != nullptr &&
        m_intake.Pipe()->Start(m_strEngineName) != 0) {
        TraceLine("Could not start PipeServer.\n");
    }

    // Read once for both users: the speech worker and the DDE server choose their bus from the
    // same setting.
    const std::string bus = m_pSettings != nullptr
                                ? m_pSettings->GetString("Settings", "MessageBus", "")
                                : std::string();
    // The speech converter is asked whether it is there on the worker's
    // thread, never on this one.
    m_voiceMedia = std::make_unique<CWorkerVoiceMedia>(
        std::make_unique<SpeechConversionWorker>(platform::ChooseBus(bus, IsRunningAsSystem())),
        IsRunningAsSystem());
    // Has to follow the creation of m_voiceMedia, because SetVoiceSpeechLanguage does nothing
    // without it.
    if (const CSetup* setup = GetInstalledSetup(); setup != nullptr) {
        SetVoiceSpeechLanguage(static_cast<int>(setup->m_languageId), setup->m_gender);
    }

    // The DDE service, then the lists and the status it shows.
    if (!m_ddeServer.Create(CMoltraneDdeServer::kServiceName,
                            platform::ChooseBus(bus, IsRunningAsSystem()))) {
        TraceLine("DdeServer: %s\n", m_ddeServer.GetLastError().c_str());
    } else if (m_ddeServer.IsPublished() && !m_ddeServer.OwnsServiceName()) {
        TraceLine("DdeServer: %s\n", m_ddeServer.GetServiceNameError().c_str());
    }
    m_targets.PublishLists();
    RefreshStatus();
    InitCompanions();

    // Stop calls the matching exit functions, so a module added here needs its counterpart there.
    tapTelInitModule();
    TapProtTelInitModule();
    ucpTelInitModule();
    UcpProtTelInitModule();
    (void)PivdexOpen();

    // Comes after the modules and the voice media, so both are there when the first line is built.
    CreateLines(GetConfiguredLineCount());
    SetSystemState(kJobsTotal, 0);
    (void)MoveDoneCallsToLog();
    return true;
}

// Null before Start has created it. The engine keeps ownership.
VoiceCallMedia* CPageEngine::GetVoiceMedia() const {
    return m_voiceMedia.get();
}

void CPageEngine::SetVoiceSpeechLanguage(int languageId, int gender) {
    if (m_voiceMedia) {
        SetSpeechLanguage(m_voiceMedia->Language(), languageId, gender);
    }
}

// The two voice classes are tried one after the other, and a provider of another kind is left as
// it is. The provider gets a plain pointer to the engine's media, so it must not use it after the
// engine is gone.
void CPageEngine::AttachVoiceMedia(ServiceProvider& provider) {
    if (!m_voiceMedia) {
        return;
    }
    if (auto* voice = dynamic_cast<CServiceProviderVoice*>(&provider); voice != nullptr) {
        voice->SetMedia(m_voiceMedia.get());
    } else if (auto* isdn = dynamic_cast<CServiceProviderVoiceIsdn*>(&provider); isdn != nullptr) {
        isdn->SetMedia(m_voiceMedia.get());
    }
}

// Returns true only when the state really changed. Asking for the state the engine already has
// returns false and sends no notification.
bool CPageEngine::Activate(bool active) {
    if (m_bActivated.load() && !active) {
        // Cleared before providers and calls are touched: from here on GetNextCallForLine gives
        // the lines nothing, so no line picks up a call while the list is being discarded.
        m_bActivated.store(false);
        DeactivateProviders();
        // At the end the work stays for the next start: pending deliveries
        // continue there, and an attempt cut here is repeated.
        if (!m_bEnding.load()) {
            DiscardCalls("Deactivated");
        }
        // Done when the engine is ending as well: the lines let go of their calls even though the
        // lists are kept.
        for (const auto& line : m_lineSet.All()) {
            line->ReleaseCurrentCall();
        }
        Notify("[SystemState(A,,,2,Deactivated)]");
        return true;
    }
    if (!m_bActivated.load() && active) {
        // Calls left from the time before are dropped while the lines still get nothing, and the
        // providers are active before the flag is set. With the flag first, a line could take a
        // call that is about to be discarded.
        DiscardCalls("Activated");
        ActivateProviders();
        m_bActivated.store(true);
        Notify("[SystemState(A,,,0,Activated)]");
        // SetFailure sends a system message only on an active engine and only for a changed value.
        // A redundancy failure that was set earlier is therefore cleared and set again, so that
        // its message goes out now. Both calls pass false for notify, so clients see no extra
        // SystemState event.
        if (IsFailureSet(-1, kRedundancyFailure)) {
            const std::string node = m_configuration.ReadSetup(
                [](const EngineSetup& setup) { return setup.primaryNodeName; });
            (void)SetFailure(-1, kRedundancyFailure, 0, nullptr, false);
            (void)SetFailure(-1, kRedundancyFailure, kRedundancyValue, node.c_str(), false);
        }
        return true;
    }
    return false;
}

bool CPageEngine::IsAnyLineCarryingCall() const {
    return std::any_of(m_lineSet.All().begin(), m_lineSet.All().end(), [](const auto& line) {
        return line && line->IsValid() && line->GetCurrentCall() != nullptr;
    });
}

// Empties the nodes and both call lists. Active calls are written to the log with the given reason
// first, because they would otherwise vanish without a trace.
void CPageEngine::DiscardCalls(const char* reason) {
    m_store.Nodes().RemoveAll();
    {
        // The lock is held from the walk to RemoveAll, so a thread that takes it to add a call
        // cannot slip one in that would be removed without being logged. The index also stays
        // right, since the loop itself removes nothing.
        ScopedLock lock(m_store.ActiveCalls().GetLock());
        const COleDateTime now = COleDateTime::GetCurrentTime();
        for (int i = 0; i < m_store.ActiveCalls().GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> call = m_store.ActiveCalls().GetAt(i);
            if (!call) {
                continue;
            }
            // A call that already has its result keeps it; it is only logged.
            if (!call->IsFinished()) {
                call->m_state = kCallAborted;
                call->m_result.Set(kAbortedResult, reason);
                call->m_doneTime = now;
            }
            LogCall(*call, false);
        }
        m_store.ActiveCalls().RemoveAll();
    }
    // Each of these was logged when it entered the log list.
    m_store.DoneCalls().RemoveAll();
}

void CPageEngine::Stop() {
    if (m_bStopped) {
        return;
    }
    // Set at the beginning, so that a second call, such as the one the destructor would make,
    // returns at once.
    m_bStopped = true;
    // Every thread that calls into the engine ends first.
    if (m_intake.Pipe() != nullptr) {
        m_intake.Pipe()->Stop();
    }
    m_intake.SocketServer().Stop();
    if (m_intake.MessageLink() != nullptr) {
        m_intake.MessageLink()->Stop();
    }
    // The resident providers go before the module exit functions below, so they can still use the
    // modules while they terminate.
    StopResidentProviders();
    tapTelExitModule();
    TapProtTelExitModule();
    ucpTelExitModule();
    UcpProtTelExitModule();
    PivdexClose();
    m_ddeServer.Shutdown();
    // The rows of the calls that ended on the way are written.
    m_callLogWriter.Stop();
}

// The try block is inside the loop, so a provider that throws does not keep the next ones from
// being stopped. If Deactivate throws, Terminate is left out for that provider, but it is still
// deleted.
void CPageEngine::StopResidentProviders() {
    for (std::unique_ptr<ServiceProvider>& provider : m_residentProviders) {
        try {
            provider->Deactivate();
            provider->Terminate();
        } catch (...) {
            // The provider goes all the same.
            TraceCaughtException("CPageEngine::StopResidentProviders",
                                 "a provider did not stop cleanly");
        }
        provider.reset();
    }
    m_residentProviders.clear();
}

void CPageEngine::RegisterProviderTypes(const std::vector<std::int32_t>& offeredTypes) {
    RegisterProviderTypes(offeredTypes, GetProviderTypeRegistrations());
}

// Registers the offered types first, then creates those that run with the engine. The conditions
// use the CAPI flags as they are at this moment, so the detection has to be over: call it after
// Start or SetCapiDetected.
void CPageEngine::RegisterProviderTypes(const std::vector<std::int32_t>& offeredTypes,
                                        const std::vector<ProviderTypeRegistration>& table) {
    const ProviderTypeConditions conditions{m_bCapiPresent, m_bCapiFax, m_bIsdnForced};
    for (const ProviderTypeRegistration& row : table) {
        // A row needs both: the type is among the offered ones and its condition is met. A type
        // offered without the needed hardware is passed over silently.
        if (std::find(offeredTypes.begin(), offeredTypes.end(), row.typeId) == offeredTypes.end() ||
            !IsProviderTypeConditionMet(row.condition, conditions)) {
            continue;
        }
        m_providers.Add(row.typeId, row.runtimeClass);
    }
    for (int type = 0; type <= kHighestProviderType; ++type) {
        const auto typeId = static_cast<std::uint16_t>(type);
        // Types that were not registered are asked too; the capability decides which ones are
        // created here.
        if (!m_providers.HasCapability(typeId, kCapabilityRunsWithEngine)) {
            continue;
        }
        std::unique_ptr<ServiceProvider> provider = m_providers.Create(typeId);
        if (!provider || !provider->IsEnabled()) {
            continue; // deleted at once
        }
        // The provider enters the list before Initialize, and is then reached through back()
        // because the local pointer is empty after the move. If Initialize throws,
        // StopResidentProviders can still clean it up.
        m_residentProviders.push_back(std::move(provider));
        m_residentProviders.back()->Initialize();
    }
}

void CPageEngine::ActivateProviders() {
    for (const std::unique_ptr<ServiceProvider>& provider : m_residentProviders) {
        provider->Activate();
    }
}

void CPageEngine::DeactivateProviders() {
    for (const std::unique_ptr<ServiceProvider>& provider : m_residentProviders) {
        provider->Deactivate();
    }
}

void CPageEngine::SetStartupComplete() {
    m_bStartupComplete.store(true);
    m_intake.Queue().SetStarted();
}

// The time stamp is written before the flag, so whoever sees the start as complete also finds its
// time.
void CPageEngine::MarkStartupComplete() {
    SetSystemVariable(kStartupTimeStamp, FormatIsoDateTime(COleDateTime::GetCurrentTime()));
    SetStartupComplete();
}

// The old lines go before the line count changes and the new ones come after it, because lines
// reach into the failure sets that m_system keeps per line. A negative count is taken as 0.
void CPageEngine::CreateLines(int count) {
    count = std::max(0, count);
    m_lineSet.Clear();
    m_system.SetLineCount(count);
    m_lineSet.Rebuild(count);
}

IEngineLine* CPageEngine::GetLine(int line) {
    return m_lineSet.Get(line);
}

// One pass over the jobs. The result tells whether the pass did something, and HasWorkWaiting
// reads the same answer from m_bJobsActed.
bool CPageEngine::DoJobHandling() {
    // Reset first, so that an early return or an exception does not leave the answer of the
    // previous pass behind.
    m_bJobsActed = false;
    try {
        // Filled in here rather than in the constructor, because the computer name is known only
        // after Start; a name that was set explicitly stays.
        if (m_strOwnNodeName.empty()) {
            m_strOwnNodeName = m_strComputerName;
        }
        const std::string connection = m_configuration.ReadSetup(
            [](const EngineSetup& setup) { return setup.callLogConnection; });
        // A closed call-log database is opened again, on the writer's thread.
        m_callLogWriter.RequestOpen(connection);
        // Tested after the request above, so a closed call log is opened again even while the
        // engine is deactivated or has no jobs.
        if (!m_bActivated.load() || m_store.Jobs().GetCount() == 0) {
            return false;
        }
        // The pass keeps its own bounds: as many jobs as lines, 500 ms.
        m_bJobsActed = m_store.Jobs().HandleJobs();
        return m_bJobsActed;
    } catch (...) {
        TraceCaughtException("CPageEngine::DoJobHandling", "the job pass failed");
        return false;
    }
}

bool CPageEngine::HasWorkWaiting() {
    if (m_bJobsActed || m_intake.Queue().GetPendingCount() > 0) {
        return true;
    }
    // Messages of the link count only while the engine is active; queued commands count in either
    // state.
    return m_bActivated.load() && m_intake.MessageLink() != nullptr &&
           m_intake.MessageLink()->GetMessageCount() > 0;
}

// --- notifications -------------------------------------------------------

void CPageEngine::Notify(const std::string& text) {
    PostEvent(text, BuildXmlNotificationForListeners(text));
}

std::string CPageEngine::BuildXmlNotificationForListeners(const std::string& text) {
    // The XML form is built only if some connected client reads it. Otherwise the empty text is
    // passed on, which saves the conversion for each event.
    return m_intake.SocketServer().HasXmlListener() ? BuildXmlNotification(text) : std::string();
}

void CPageEngine::BeginWakeBatch() {
    m_intake.SocketServer().BeginWakeBatch();
}

void CPageEngine::EndWakeBatch() {
    m_intake.SocketServer().EndWakeBatch();
}

void CPageEngine::PostEvent(const std::string& text, const std::string& xmlText) {
    // An event goes to the engine's own event list and to the TCP clients. Code that already has
    // both forms calls this directly; Notify is for those with the text alone.
    m_events.Push(text, xmlText);
    m_intake.SocketServer().Broadcast(text, xmlText);
}

// --- failures ------------------------------------------------------------

CFailure& CPageEngine::GetFailureEntry(int line) {
    return m_system.GetEntry(line);
}

bool CPageEngine::HasFailure() {
    return m_system.SystemFailures().GetMask() != 0 || m_system.LineFailures().HasAnyFailure();
}

// System failures come before line failures, so a line's text shows up only when the system itself
// has none.
std::string CPageEngine::GetFailureText() {
    if (m_system.SystemFailures().GetMask() != 0) {
        return m_system.SystemFailures().GetFirstFailureText();
    }
    return m_system.LineFailures().GetFirstFailureText();
}

// Line -1 stands for the system, and an unknown line is ignored. Unlike SetFailure, it posts no
// event and leaves the DeviceState item alone.
void CPageEngine::ClearFailureEntry(int line) {
    if (line == -1) {
        m_system.SystemFailures().ClearMask();
    } else if (CFailure* set = m_system.FindLineFailures(line)) {
        set->ClearMask();
    }
}

// A line that does not exist counts as having no failure; SetFailure and GetFailure return an
// error for it.
bool CPageEngine::IsFailureSet(int line, int id) {
    if (line == -1) {
        return m_system.SystemFailures().IsSet(id);
    }
    CFailure* set = m_system.FindLineFailures(line);
    return set != nullptr && set->IsSet(id);
}

// Stores a failure, or clears it with value 0, and tells the outside about it if something
// changed. Lines count from 0, and -1 is the system.
platform::Status CPageEngine::SetFailure(int line, int id, std::int32_t value, const char* text,
                                         bool notify) {
    bool changed = false;
    if (line == -1) {
        changed = m_system.SystemFailures().SetFailure(id, value, text);
    } else {
        CFailure* set = m_system.FindLineFailures(line);
        if (set == nullptr) {
            return platform::Error{"CPageEngine::SetFailure: invalid argument: line " +
                                   std::to_string(line)};
        }
        changed = set->SetFailure(id, value, text);
        // Stands before the test for a change, so the DDE item is written again even when the
        // failure was already set.
        SetDdeItem("System", "DeviceState",
                   std::to_string(m_system.LineFailures().GetCombinedMask()));
    }
    // A failure reported again with nothing new ends here, so a fault that is reported over and
    // over causes one event and one system message, not a stream of them.
    if (!changed) {
        return {};
    }
    const std::string failureText = text != nullptr ? text : "";
    if (notify) {
        std::string notification = "[SystemState(";
        notification += line == -1
                            ? "S," + std::to_string(id) + ",,"
                            : "L," + std::to_string(id) + "," + std::to_string(line + 1) + ",";
        notification += std::to_string(value) + ",\"" + failureText + "\")]";
        Notify(notification);
    }
    // Does not depend on notify: that flag silences only the event above. Clearing a failure sends
    // no system message, and neither does an inactive engine.
    if (value != 0 && m_bActivated.load()) {
        if (const std::optional<SystemMessage> message = FindSystemMessage(id)) {
            SendSystemMessage(*message, failureText, nullptr);
        }
    }
    return {};
}

// On an error, value and text are left untouched, so the caller has to check the status before
// using them.
platform::Status CPageEngine::GetFailure(int line, int id, std::int32_t& value, std::string& text) {
    CFailure* set = line == -1 ? &m_system.SystemFailures() : m_system.FindLineFailures(line);
    if (set == nullptr) {
        return platform::Error{"CPageEngine::GetFailure: invalid argument: line " +
                               std::to_string(line)};
    }
    value = set->GetValue(id);
    text = set->GetText(id);
    return {};
}

// The first entry with this id wins. The result is a copy, because the setup may be used only
// inside the ReadSetup callback.
std::optional<SystemMessage> CPageEngine::FindSystemMessage(int failureId) const {
    return m_configuration.ReadSetup([failureId](const EngineSetup& setup) {
        for (const SystemMessage& message : setup.systemMessages) {
            if (message.failureId == failureId) {
                return std::optional<SystemMessage>(message);
            }
        }
        return std::optional<SystemMessage>();
    });
}

void CPageEngine::SysEventSndError(CPageCall& call) {
    // Only calls that belong to a job are reported.
    if (call.GetJobId().empty()) {
        return;
    }
    // Without a receiver name, the second message is used, since the first could not name whom the
    // call was for.
    const int key =
        call.GetReceiverFullName().empty() ? kSecondSystemMessageOfCall : kFirstSystemMessageOfCall;
    if (const std::optional<SystemMessage> message = FindSystemMessage(key)) {
        SendSystemMessage(*message, call.m_result.GetInfoText(), &call);
    }
}

// Expands the message text once and submits it separately to each target in the list. The
// expansion changes shared script variables, which therefore keep these values afterwards.
void CPageEngine::SendSystemMessage(const SystemMessage& message, const std::string& itemValue,
                                    CPageCall* failedCall) {
    CDataValueStorage& store = GetValueStorage();
    std::string text = message.text;
    {
        // Setting the variables and expanding the text happen under one lock. Otherwise another
        // evaluation could replace $ITEMVALUE in between, and the text would mix two events. The
        // lock is released before anything is submitted.
        ScopedLock lock(store.GetEvaluationLock());
        // For a failure that has no call, both variables keep what they held before.
        if (failedCall != nullptr) {
            store.SetVariable("$FULLTARGETNAME", failedCall->GetReceiverFullName());
            store.SetVariableInt("$LASTERROR", failedCall->m_result.GetCode());
        }
        store.SetVariable("$ITEMNAME", message.itemName);
        store.SetVariable("$ITEMVALUE", itemValue);
        store.ExpandOutsideText(text, false, 1);
    }
    std::size_t start = 0;
    // The <= lets the last piece be read: "7;9" gives "7" and "9", then start is 4, past the
    // length 3, and the loop ends. An empty list yields one empty piece, which is skipped like the
    // gap in "7;;9".
    while (start <= message.targetIds.size()) {
        std::size_t end = message.targetIds.find(';', start);
        if (end == std::string::npos) {
            end = message.targetIds.size();
        }
        const std::string id = message.targetIds.substr(start, end - start);
        start = end + 1;
        if (id.empty()) {
            continue;
        }
        CCallTarget* target = m_targets.FindByName(id, CTargetList::kById);
        // A target that was deleted since the message was set up is passed over; the remaining
        // ones still get theirs.
        if (!IsValidCallTarget(target)) {
            continue;
        }
        // Marked as automatic and given the system as its source, so that it can be told from a
        // message a client sent.
        MessageSubmission submission;
        submission.automatic = true;
        submission.source = GetSpecialSourceText(static_cast<int>(SpecialSource::System));
        submission.target = target->GetFullName();
        submission.priority = message.priority;
        submission.text = text;
        submission.sendTime = COleDateTime::GetCurrentTime();
        (void)SubmitMessage(submission);
    }
}

// --- system values -------------------------------------------------------

void CPageEngine::SetSystemVariable(int id, const std::string& text) {
    m_system.SetValue(id, text);
}

// Numbers are kept as text, in the same store as the other system values; GetSystemState turns
// them back.
void CPageEngine::SetSystemState(int id, long value) {
    std::string text;
    FormatTo(text, "%ld", value);
    SetSystemVariable(id, text);
}

std::string CPageEngine::GetSystemVariable(int id) {
    return m_system.GetValue(id);
}

long CPageEngine::GetSystemState(int id) {
    // A value that was never set, or does not begin with a number, reads as 0 and cannot be told
    // from a stored 0.
    return std::strtol(GetSystemVariable(id).c_str(), nullptr, 10);
}

// --- shift ---------------------------------------------------------------

bool CPageEngine::SetCurrentShift(std::int32_t shift) {
    const int mode =
        m_pSettings != nullptr ? m_pSettings->GetInt("Settings", "ShiftControlMode", 0) : 0;
    // The shift can be set by command only in control mode 0, which also applies when there are no
    // settings.
    if (mode != 0 || shift < 0) {
        return false;
    }
    // Success without doing anything: the shift is neither published nor saved again.
    if (shift == m_nCurrentShift.load()) {
        return true;
    }
    m_nCurrentShift.store(shift);
    SetDdeItem("System", "Shift", std::to_string(shift));
    GetValueStorage().SetVariableInt("$CURRENTSHIFT", shift);
    // The settings file is the application's to write, off this thread;
    // an engine without one (a tool, a test) writes it itself.
    if (m_pApplication != nullptr) {
        m_pApplication->SaveCurrentShift(shift);
    } else if (m_pSettings != nullptr) {
        SaveCurrentShift(*m_pSettings, shift);
    }
    return true;
}

// --- message limits ------------------------------------------------------

CMessageLimitList& CPageEngine::GetMessageLimitList(int index) {
    return m_system.GetLimitList(index);
}

std::int32_t CPageEngine::GetMessageLimitCount() {
    return m_system.GetLimitCount();
}

void CPageEngine::RemoveExpiredMessageLimits() {
    m_system.RemoveExpiredLimits();
}

bool CPageEngine::AddMessageLimit(int kind, int priority, const std::string& value,
                                  const std::string& filter, std::int32_t seconds) {
    return m_system.AddLimit(kind, priority, value, filter, seconds);
}

// --- line health ---------------------------------------------------------

void CPageEngine::SetLastLineStep(const COleDateTime& when) {
    m_system.SetLastLineStep(when);
}

// True means that the lines have not moved for too long, or that no valid step time exists; false
// is the good case. Either way the health value is stored, and GetHealthValue returns it later
// without computing it anew.
bool CPageEngine::GetLineHealth() {
    const COleDateTime last = m_system.GetLastLineStep();
    const double minutes = (COleDateTime::GetCurrentTime() - last).GetTotalMinutes();
    // The rounding moves the real limit to two and a half minutes: 2.4 becomes 2 and passes, 2.5
    // becomes 3 and does not.
    if (last.GetStatus() != COleDateTime::valid || std::round(minutes) > kLineStepMinutes) {
        m_system.SetLineHealth(0);
        return true;
    }
    const long total = GetSystemState(kLinesTotal);
    const long failed = GetSystemState(kLinesFailed);
    // The share of working lines in percent, rounded down: 8 lines with 1 failed give 700 / 8 =
    // 87. No lines at all give 0, which also avoids the division by zero.
    m_system.SetLineHealth(total > 0 ? static_cast<std::int32_t>((total - failed) * 100 / total)
                                     : 0);
    return false;
}

// While system failure 4 is set, the lines count for nothing and the value is 0.
std::int32_t CPageEngine::GetHealthValue() {
    return m_system.SystemFailures().IsSet(4) ? 0 : m_system.GetLineHealth();
}

// --- the command side ----------------------------------------------------

std::uint32_t CPageEngine::NewClientId(ClientKind kind) {
    return m_intake.ClientIds().NewClientId(static_cast<std::uint32_t>(kind));
}

void CPageEngine::ReleaseClientId(std::uint32_t clientId) {
    m_intake.ClientIds().ReleaseClientId(clientId);
}

std::string CPageEngine::ExecuteCommand(std::uint32_t clientId, const std::string& clientName,
                                        const std::string& text) {
    return m_intake.Queue().ExecuteCommand(clientId, clientName, text);
}

// Borrows a client id for a single command. The id is released only after the reply is there, so
// no other client can be given it while the command runs.
std::string CPageEngine::ExecuteClientCommand(std::uint32_t clientKind, const std::string& ownText,
                                              const std::string& command) {
    const std::uint32_t clientId = NewClientId(static_cast<ClientKind>(clientKind));
    std::string reply =
        ExecuteCommand(clientId, CClientIds::GetClientName(clientId, ownText), command);
    ReleaseClientId(clientId);
    return reply;
}

platform::Result<std::string> CPageEngine::SubmitMessage(const FollowUpMessage& message) {
    MessageSubmission submission;
    submission.automatic = message.automatic;
    submission.source = message.source;
    submission.clientId = message.clientId;
    submission.target = message.targetText;
    CTargetSpec spec;
    ::ParseTargetSpec(spec, message.targetText);
    // The parsed form is attached only if the text is a proper target specification; otherwise the
    // submission carries the target text alone.
    if (spec.valid) {
        submission.targetSpec = spec;
    }
    submission.priority = message.priority;
    submission.text = message.text;
    submission.sendTime = message.sendTime;
    return SubmitMessage(submission);
}

// Without an interpreter that was set from outside, a new one is made for each command, so it
// keeps nothing from one command to the next.
std::string CPageEngine::ExecuteXmlCommand(const CommandCaller& caller, const std::string& xml) {
    if (m_pXml != nullptr) {
        return m_pXml->ExecuteXmlCommand(caller, xml);
    }
    return CXmlCommandInterpreter(*this).ExecuteXmlCommand(caller, xml);
}

void CPageEngine::SaveTargetsOfCommand() {
    // The time stamp moves only after a successful save, so it never announces targets that were
    // not written.
    if (m_pTargetWriter != nullptr && m_pTargetWriter->SaveTargets()) {
        m_pTargetWriter->UpdateConfigTimeStamp();
    }
}

long CPageEngine::GetSystemFailureValue(int failure) {
    CFailure& failures = m_system.SystemFailures();
    return failures.IsSet(failure) ? failures.GetValue(failure) : 0;
}

void CPageEngine::SetSystemFailure(int failure, long value, const std::string& text) {
    (void)SetFailure(-1, failure, static_cast<std::int32_t>(value), text.c_str(), true);
}

bool CPageEngine::MayRun(const CommandCaller& caller, const std::string& command,
                         CommandRight right) {
    ICommandRights& rights = m_pRights != nullptr ? *m_pRights : DefaultRights();
    return rights.MayRun(caller, command, right);
}

// --- the model's services ------------------------------------------------

void CPageEngine::InvalidateSettings() {
    // The cached settings go first; refiling the calls before that would sort them by the old
    // values.
    m_configuration.InvalidateSettings();
    m_store.ActiveCalls().RefileAll();
    m_store.DoneCalls().RefileAll();
}

EngineSettings CPageEngine::GetSettings() const {
    // The thread that is walking the calls gets the snapshot taken for it, so the settings cannot
    // change under it halfway. Other threads never read m_walkSettings here, which is why it needs
    // no lock.
    if (m_walkThread.load() == std::this_thread::get_id()) {
        return m_walkSettings;
    }
    EngineSettings settings = m_configuration.GetSettings(m_pSettings);
    // The shift changes without the settings being invalidated, so it is added to the copy each
    // time.
    settings.currentShift = m_nCurrentShift.load();
    return settings;
}

std::string CPageEngine::GetCodeText(int group, int code, const std::string& defaultText) {
    return m_bCatalogueOpen ? m_catalogue.GetThreadText(group, code, defaultText) : defaultText;
}

bool CPageEngine::IsResultCodeEnabled(const std::string& key) {
    // Without settings, each result code counts as enabled. The leading :: calls the free
    // function; without it the name would mean this method.
    return m_pSettings == nullptr || ::IsResultCodeEnabled(*m_pSettings, key);
}

// One line per configured port, so the line index is also the index into the ports.
int CPageEngine::GetConfiguredLineCount() {
    return m_configuration.ReadSetup(
        [](const EngineSetup& setup) { return static_cast<int>(setup.linePorts.size()); });
}

std::int32_t CPageEngine::GetLinePortValue(int line) {
    return m_configuration.ReadSetup([line](const EngineSetup& setup) {
        // An index outside the list gives 0, which looks the same as a port stored as 0.
        return line >= 0 && line < static_cast<int>(setup.linePorts.size())
                   ? setup.linePorts[static_cast<std::size_t>(line)]
                   : 0;
    });
}

std::string CPageEngine::GetJobIdOfNode(const std::string& nodeId) {
    // The counted pointer keeps the node alive while its job id is copied, even if the node leaves
    // the list meanwhile. An unknown node gives an empty id.
    CCountedObjectPtr<CPageProcessingInfo> node = m_store.Nodes().GetById(nodeId);
    return IsValidProcessingInfo(node.Get()) ? node->m_jobId : std::string();
}

void CPageEngine::SetDdeItem(const std::string& topic, const std::string& item,
                             const std::string& value) {
    (void)m_ddeServer.SetItemText(topic, item, value);
}

std::string CPageEngine::GetDdeItem(const std::string& topic, const std::string& item) {
    // An item that does not exist and one with an empty text both come back empty.
    return m_ddeServer.GetItemText(topic, item).value_or(std::string());
}

// The storage set from outside takes the place of the engine's own. Whoever needs the evaluation
// lock must take it from the storage returned here, as SendSystemMessage does, because each
// storage has its own.
CDataValueStorage& CPageEngine::GetValueStorage() {
    return m_pScriptValues != nullptr ? *m_pScriptValues : m_ownScriptValues;
}
