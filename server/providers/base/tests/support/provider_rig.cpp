#include "server/providers/base/tests/support/provider_rig.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "comm/tambrel.h"
#include "comm/tambrel_testing.h"
#include "platform/odbc.h"
#include "platform/tick_count.h"
#include "server/lines/capi/capi_binding.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/service_provider_automat.h"

namespace provider_test {
namespace {

std::atomic<std::uint32_t> g_base{0};
std::atomic<std::uint32_t> g_offset{0};

// The clock moves in steps (kTimeStepMs unless set) once the line has been quiet for
// kQuietChecks checks kQuietCheckMs apart; after kStepsBeforeJump quiet
// steps it jumps to the modem automaton's next deadline, so that the long
// waits of a modem (the wait for carrier) need few checks.
constexpr std::uint32_t kTimeStepMs = 250;
constexpr int kStepsBeforeJump = 4;
constexpr int kQuietChecks = 15;
constexpr auto kQuietCheckMs = std::chrono::milliseconds(2);

// Before the first CAPI call of the process: the simulated controller.
void BindSimulatedCapi() {
    static const bool bound = [] {
        setenv(kCapiLibraryVariable, CAPI_SIMULATOR_PATH, 0);
        return true;
    }();
    (void)bound;
}

std::uint32_t NextDeadline(CModemCommand& modem) {
    const std::uint32_t now = RigClock::Now();
    std::uint32_t next = 0;
    for (const std::uint32_t deadline :
         {modem.m_tCommandTimeout, modem.m_tRingbackTimer, modem.m_tDialDurationTimeout,
          modem.m_tRegistrationTimeout}) {
        const auto ahead = static_cast<std::int32_t>(deadline - now);
        if (deadline != 0 && ahead > 0 && (next == 0 || static_cast<std::uint32_t>(ahead) < next)) {
            next = static_cast<std::uint32_t>(ahead);
        }
    }
    return next != 0 ? next : kTimeStepMs;
}

} // namespace

RigClock::RigClock() {
    g_base = platform::GetTickCount();
    g_offset = 0;
    TambrelTestingSetTickSource(&RigClock::Now);
}

RigClock::~RigClock() {
    TambrelTestingSetTickSource(nullptr);
}

void RigClock::Advance(std::uint32_t ms) {
    g_offset += ms;
}

std::uint32_t RigClock::Now() {
    return g_base.load() + g_offset.load();
}

std::uint32_t RigClock::Elapsed() {
    return g_offset.load();
}

// --- the engine's services ---------------------------------------------------

platform::Status RigEngineServices::SetFailure(int line, int id, std::int32_t value,
                                               const char* text, bool /*notify*/) {
    failures.push_back({line, id, value, text != nullptr ? text : ""});
    return {};
}

void RigEngineServices::LogCosts(CPageCall& call) {
    loggedCosts.push_back(call.m_callId);
}

void RigEngineServices::InsertLogCost(CPageCall& call) {
    ++costRows;
    if (database != nullptr) {
        ::InsertLogCost(call, *database);
    }
}

platform::Result<std::string> RigEngineServices::SubmitMessage(const FollowUpMessage& message) {
    submitted.push_back(message);
    return std::to_string(submitted.size());
}

std::string RigEngineServices::GetCodeText(int group, int code, const std::string& defaultText) {
    const auto found = codeTexts.find({group, code});
    return found != codeTexts.end() ? found->second : defaultText;
}

// --- the line ----------------------------------------------------------------

ProviderLineRig::ProviderLineRig()
    : m_settingsPath(m_folder.Path("moltrane.cfg")),
      m_tambrelSettings("TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")),
      m_profile(m_settingsPath), m_setupScope(m_setup), m_servicesScope(m_services) {
    BindSimulatedCapi();
    std::string ports = "[Ports]\n";
    for (int i = 0; i < 2; ++i) {
        m_modems[i] = std::make_unique<simulator::PtyModemSimulator>(&RigClock::Now);
        m_sets[i] = std::make_shared<simulator::ModemCommandSets>();
        if (m_modems[i]->IsRunning()) {
            m_modems[i]->SetExtension(m_sets[i]);
            ports += FormatText("COM%d=%s\n", i + 1, m_modems[i]->DevicePath().c_str());
        }
    }
    std::ofstream(m_folder.Path("SYSTEM.INI")) << ports;
    (void)m_profile.WriteString("Settings", "LocationCountry", "49");
    (void)m_profile.WriteString("Settings", "LocationArea", "30");
    (void)m_profile.WriteString("Settings", "LocationNumber", "1234");
    (void)m_profile.WriteString("Modem", "CommPort", "1");
    (void)m_profile.WriteString("Modem", "MaxBaudrate", "57600");
    Reload();
}

ProviderLineRig::~ProviderLineRig() {
    m_services.database = nullptr;
}

bool ProviderLineRig::IsReady() const {
    return m_modems[0]->IsRunning() && m_modems[1]->IsRunning();
}

simulator::PtyModemSimulator& ProviderLineRig::Modem(int port) {
    return *m_modems[port == 2 ? 1 : 0];
}

simulator::ModemCommandSets& ProviderLineRig::Sets(int port) {
    return *m_sets[port == 2 ? 1 : 0];
}

void ProviderLineRig::Reload() {
    m_setup.Read(m_profile, 1);
}

void ProviderLineRig::SetSetting(const std::string& section, const std::string& key,
                                 const std::string& value) {
    (void)m_profile.WriteString(section.c_str(), key.c_str(), value.c_str());
    Reload();
}

void ProviderLineRig::SetLine(const std::string& key, const std::string& value) {
    SetSetting("Modem", key, value);
}

void ProviderLineRig::SetLinePort(std::int32_t port) {
    SetLine("CommPort", std::to_string(port));
}

void ProviderLineRig::ResetCapi() {
    BindSimulatedCapi();
    capisim::Reset();
}

std::int32_t ProviderLineRig::Drive(CServiceProviderAutomat& provider, std::uint32_t limitMs) {
    return DriveUntil(provider, {}, limitMs);
}

std::int32_t ProviderLineRig::DriveUntil(CServiceProviderAutomat& provider,
                                         const std::function<bool()>& stop, std::uint32_t limitMs) {
    const std::uint32_t start = RigClock::Elapsed();
    int quiet = 0;
    int quietSteps = 0;
    std::size_t received[2] = {m_modems[0]->AllReceived().size(),
                               m_modems[1]->AllReceived().size()};
    for (;;) {
        if (stop && stop()) {
            return kStopped;
        }
        const int state = provider.GetStateIndex();
        if (provider.Run()) {
            return provider.GetResult();
        }
        if (!provider.IsActive()) {
            return kNotRunning;
        }
        const int serial = provider.GetLinePort().serialHandle;
        // A finished modem automaton keeps its last result: only a running
        // one's counts.
        bool busy = provider.GetStateIndex() != state ||
                    (provider.GetModemCommand().CanRun() &&
                     provider.GetModemCommand().GetLastModemResult() != 0);
        for (int i = 0; i < 2; ++i) {
            const std::size_t now = m_modems[i]->AllReceived().size();
            busy = busy || now != received[i] || !m_modems[i]->IsIdle();
            received[i] = now;
        }
        busy = busy || (serial != 0 && (SerReceiveReady(serial) > 0 || SerSendDone(serial) == 0));
        if (busy) {
            quiet = 0;
            quietSteps = 0;
            continue;
        }
        std::this_thread::sleep_for(kQuietCheckMs);
        if (++quiet < kQuietChecks) {
            continue;
        }
        quiet = 0;
        if (RigClock::Elapsed() - start >= limitMs) {
            return kDriveTimedOut;
        }
        const int modem = provider.GetLinePort().modemHandle;
        // The modem automaton's deadlines count only while it runs: a
        // finished dial leaves its carrier wait behind, and a jump to it
        // would pass the provider's own shorter deadlines at once.
        const bool stepwise = ++quietSteps <= kStepsBeforeJump ||
                              !provider.GetModemCommand().CanRun() ||
                              (modem != 0 && ModemSendCommandDone(modem) == 0);
        RigClock::Advance(stepwise ? m_timeStepMs : NextDeadline(provider.GetModemCommand()));
    }
}

bool ProviderLineRig::StepUntil(const std::function<void()>& step,
                                const std::function<bool()>& done, std::uint32_t limitMs) {
    const std::uint32_t start = RigClock::Elapsed();
    int quiet = 0;
    std::size_t received[2] = {m_modems[0]->AllReceived().size(),
                               m_modems[1]->AllReceived().size()};
    while (!done()) {
        step();
        bool busy = false;
        for (int i = 0; i < 2; ++i) {
            const std::size_t now = m_modems[i]->AllReceived().size();
            busy = busy || now != received[i] || !m_modems[i]->IsIdle();
            received[i] = now;
        }
        if (busy) {
            quiet = 0;
            continue;
        }
        std::this_thread::sleep_for(kQuietCheckMs);
        if (++quiet < kQuietChecks) {
            continue;
        }
        quiet = 0;
        if (RigClock::Elapsed() - start >= limitMs) {
            return false;
        }
        RigClock::Advance(m_timeStepMs);
    }
    return true;
}

void ProviderLineRig::Step(CServiceProviderAutomat& provider, int count) {
    for (int i = 0; i < count; ++i) {
        (void)provider.Run();
    }
}

std::vector<std::string> ProviderLineRig::TakeCommands(int port) {
    const int i = port == 2 ? 1 : 0;
    const auto records = m_modems[i]->Commands();
    std::vector<std::string> lines;
    for (std::size_t n = m_commandsTaken[i]; n < records.size(); ++n) {
        lines.push_back("AT" + records[n].line);
    }
    m_commandsTaken[i] = records.size();
    return lines;
}

std::string ProviderLineRig::CallLogConnection() const {
    return "Driver=SQLite3;Database=" + m_folder.Path("calls.db");
}

bool ProviderLineRig::OpenCallLog() {
    platform::OdbcConnection admin;
    if (!admin.Connect(CallLogConnection()).ok()) {
        return false;
    }
    for (const std::string& sql : CCallLogDatabase::GetCreateTableStatements(false)) {
        if (!admin.Execute(sql).ok()) {
            return false;
        }
    }
    m_database = std::make_unique<CCallLogDatabase>();
    if (!m_database->Open(CallLogConnection())) {
        return false;
    }
    m_services.database = m_database.get();
    return true;
}

} // namespace provider_test
