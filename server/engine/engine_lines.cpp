/*
 * Connects each line's automat to the engine. The engine's side creates lines, passes their status
 * on and copies their settings out of the installed setup. The services object is what an automat
 * calls back: most requests go straight to the engine, while line setups, failure sets and
 * sign-call providers are looked up here by line or port, with null where nothing matches. The
 * line set owns the lines, builds them through its factory and passes status and activity to the
 * installed handlers.
 */
#include "server/engine/engine_lines.h"

#include "base/scoped_lock.h"
#include "base/text.h"
#include "server/engine/page_engine.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"
#include "server/providers/voice/service_provider_voice.h"
#include "server/providers/voice/service_provider_voice_isdn.h"
#include "base/trace.h"

// --- the engine's side ----------------------------------------------------

std::unique_ptr<IEngineLine> CPageEngine::CreateActivityLine() {
    // The line's services call back into this engine, so the engine must outlive the line.
    return std::make_unique<CEngineActivityLine>(*this);
}

void CPageEngine::ReportLineStatus(int line, int status) {
    // The published line states and counts first, then whoever listens.
    ReportLineActivity(line, status);
    m_lineSet.ReportStatus(line, status);
}

LineActivitySettings CPageEngine::GetLineActivitySettings() {
    // The configuration load keeps them in the setup object, and a reload
    // changes them there.
    const CSetup* setup = GetInstalledSetup();
    if (setup == nullptr) {
        return {};
    }
    // Copied field by field, so a caller sees a reload only when it asks again.
    LineActivitySettings settings;
    settings.checkPorts = setup->m_checkPorts;
    settings.checkPortsInterval = setup->m_checkPortsInterval;
    settings.checkLines = setup->m_checkLines;
    settings.checkLinesInterval = setup->m_checkLinesInterval;
    settings.controlRasService = setup->m_controlRasService;
    settings.signModeLine = setup->m_signModeLine;
    return settings;
}

std::int32_t CPageEngine::GetPortLock() {
    return TextToLong(GetDdeItem("System", "PortLock"), 10);
}

// --- the services the automata ask of it ----------------------------------

LineActivitySettings CEngineLineServices::GetActivitySettings() {
    return m_engine.GetLineActivitySettings();
}

int CEngineLineServices::GetLineCount() {
    return m_engine.GetConfiguredLineCount();
}

CLineSetup* CEngineLineServices::GetLineSetup(int line) {
    CSetup* setup = GetInstalledSetup();
    // Valid indexes run from 0 to one below the size: with 4 configured lines, 3 passes and 4
    // gives null. The pointer leads into the setup's own list, so it must not be kept once that
    // list is replaced or resized.
    if (setup == nullptr || line < 0 || line >= static_cast<int>(setup->m_lines.size())) {
        return nullptr;
    }
    return &setup->m_lines[static_cast<std::size_t>(line)];
}

CFailure* CEngineLineServices::GetLineFailures(int line) {
    // GetFailureEntry answers the system set beyond the lines; a line must
    // never read or clear that one.
    return line >= 0 && line < m_engine.m_system.LineFailures().GetSize()
               ? &m_engine.GetFailureEntry(line)
               : nullptr;
}

void CEngineLineServices::SetLineFailure(int line, int id, std::int32_t value,
                                         const std::string& text) {
    (void)m_engine.SetFailure(line, id, value, text.c_str(), true);
}

void CEngineLineServices::SetLineStatus(int line, int status) {
    m_engine.ReportLineStatus(line, status);
}

bool CEngineLineServices::IsIsdnAvailable() {
    return m_engine.HasCapi();
}

std::int32_t CEngineLineServices::GetPortLock() {
    return m_engine.GetPortLock();
}

bool CEngineLineServices::HasActiveCalls() {
    return m_engine.GetActiveCalls().GetCount() != 0;
}

CCountedObjectPtr<CPageCall> CEngineLineServices::GetNextCallForLine(bool lookAhead, int lineKind) {
    return m_engine.GetNextCallForLine(lookAhead, static_cast<std::uint32_t>(lineKind));
}

bool CEngineLineServices::HasWaitingCall() {
    return m_engine.HasWaitingCall();
}

bool CEngineLineServices::HasSignPendingCall() {
    CPageCallArray& calls = m_engine.GetActiveCalls();
    // Held over the whole loop so that the count and the indexes stay in step; the counted pointer
    // keeps each call alive while it is examined.
    ScopedLock lock(calls.GetLock());
    for (int i = 0; i < calls.GetCount(); ++i) {
        const CCountedObjectPtr<CPageCall> call = calls.GetAt(i);
        if (IsValidPageCall(call.Get()) && call->IsSignPending()) {
            return true;
        }
    }
    return false;
}

void CEngineLineServices::CheckCallTimeouts() {
    m_engine.CheckCallTimeouts();
}

void CEngineLineServices::MoveDoneCallsToLog() {
    (void)m_engine.MoveDoneCallsToLog();
}

void CEngineLineServices::CountSentCall() {
    // A sent call moves two counters: the line set's own and the engine's event count.
    m_engine.m_lineSet.CountSentCall();
    m_engine.CountEvent(CPageEngine::EngineCount::CallSent);
}

CServiceProviderInfoArray& CEngineLineServices::GetProviders() {
    // The registry the model asks for line kinds and capabilities.
    return GetEngineServices().GetProviders();
}

void CEngineLineServices::PrepareProvider(ServiceProvider& provider) {
    m_engine.AttachVoiceMedia(provider);
}

// The caller owns the provider. Null means no setup or no configured line with this port. The ISDN
// ports are decided first, so the range check further down concerns modem ports alone.
std::unique_ptr<ServiceProvider> CEngineLineServices::CreateSignCallProvider(std::int32_t port) {
    CSetup* setup = GetInstalledSetup();
    if (setup == nullptr) {
        return nullptr;
    }
    // ISDN lines answer callers through their connection.
    if (port == kPortIsdn || port == kPortIsdnSecond) {
        for (const CLineSetup& line : setup->m_lines) {
            // The match only proves that the port is configured; nothing else of the line goes
            // into the provider.
            if (line.m_port == port) {
                auto provider =
                    std::make_unique<CServiceProviderVoiceIsdn>(m_engine.GetReceivedCodeHandler());
                m_engine.AttachVoiceMedia(*provider);
                return provider;
            }
        }
        return nullptr;
    }
    // Without this check, port 0 would match a line whose own port is 0.
    if (port < 1) {
        return nullptr;
    }
    // Every modem line listens: mobile lines for short messages and rings,
    // voice modems answer the caller and ask for the code.
    for (const CLineSetup& line : setup->m_lines) {
        if (line.m_port == port) {
            auto provider =
                std::make_unique<CServiceProviderVoice>(m_engine.GetReceivedCodeHandler());
            m_engine.AttachVoiceMedia(*provider);
            return provider;
        }
    }
    return nullptr;
}

// --- the line -------------------------------------------------------------

CEngineActivityLine::CEngineActivityLine(CPageEngine& engine)
    : m_services(engine), m_automat(std::make_unique<CActivityAutomat>(m_services)) {}

CEngineActivityLine::~CEngineActivityLine() = default;

bool CEngineActivityLine::IsValid() const {
    // The order matters: the index is asked only of an automat that passed the first test. A
    // negative index also counts as invalid.
    return CActivityAutomat::IsValid(m_automat.get()) && m_automat->GetLineIndex() >= 0;
}

void CEngineLineSet::Rebuild(int count) {
    // The old lines are destroyed before the first new one is made, so an old and a new line never
    // share an index. With a count of 0, or without a factory, the set stays empty.
    m_lines.clear();
    for (int line = 0; line < count; ++line) {
        std::unique_ptr<IEngineLine> automat = m_factory ? m_factory() : nullptr;
        if (automat) {
            automat->StartLine(line);
            m_lines.push_back(std::move(automat));
        }
    }
}

IEngineLine* CEngineLineSet::Get(int line) {
    // The index is the position in the list; with 3 lines held, 0 to 2 answer and anything else
    // gives null. The set keeps ownership, so the pointer ends with the next Rebuild.
    return line >= 0 && line < GetCount() ? m_lines[static_cast<std::size_t>(line)].get() : nullptr;
}

void CEngineLineSet::RestartAll() {
    // The line objects stay in place, so pointers from Get remain good, unlike after Rebuild.
    for (const auto& line : m_lines) {
        line->Restart();
    }
}

void CEngineLineSet::ReportStatus(int line, int status) {
    // Calling an empty std::function would throw; without a handler the status is dropped.
    if (m_statusHandler) {
        m_statusHandler(line, status);
    }
}

void CEngineLineSet::CallActivityHook(int line, int activity) {
    if (m_activityHook) {
        m_activityHook(line, activity);
    }
}
