#include "server/model/engine_services.h"

#include <atomic>

#include "base/profile.h"
#include "server/model/page_call.h"
#include "base/text.h"

namespace {

std::atomic<PageEngineServices*> g_installed{nullptr};

StandaloneEngineServices& Standalone() {
    // Never destroyed: targets with static storage may still ask at exit.
    static auto* services = new StandaloneEngineServices;
    return *services;
}

} // namespace

EngineSettings ReadEngineSettings(const CProfile& settings) {
    const EngineSettings defaults;
    EngineSettings read;
    const auto get = [&settings](const char* key, int defaultValue) {
        return settings.GetInt("Settings", key, defaultValue);
    };
    read.priorityDefault =
        static_cast<std::uint16_t>(get("PriorityDefault", defaults.priorityDefault));
    read.groupMinSuccess =
        static_cast<std::uint16_t>(get("GroupMinSuccess", defaults.groupMinSuccess));
    read.groupRevokeOnSuccess =
        static_cast<std::uint8_t>(get("GroupRevokeOnSuccess", defaults.groupRevokeOnSuccess));
    read.escalationCycles =
        static_cast<std::uint16_t>(get("EscalationCycles", defaults.escalationCycles));
    read.currentShift = get("CurrentShift", defaults.currentShift);
    read.logInOut = get("LogInOut", defaults.logInOut ? 1 : 0) != 0;
    read.languageIndex = get("Language", defaults.languageIndex);
    read.signDelUnsent = get("SignDelUnsent", defaults.signDelUnsent ? 1 : 0) != 0;
    read.signUnsignUnsent = get("SignUnsignUnsent", defaults.signUnsignUnsent ? 1 : 0) != 0;
    const char* timingKeys[4] = {"SendRetryPeriod", "SendRetryInterval", "SignRetryPeriod",
                                 "SignRetryInterval"};
    for (int kind = 0; kind < 4; ++kind) {
        read.callTiming[kind] = get(timingKeys[kind], defaults.callTiming[kind]);
        const std::string second = std::string(timingKeys[kind]) + "2";
        read.sequenceCallTiming[kind] = get(second.c_str(), defaults.sequenceCallTiming[kind]);
    }
    return read;
}

PageEngineServices& GetEngineServices() {
    PageEngineServices* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : Standalone();
}

PageEngineServices* SetEngineServices(PageEngineServices* services) {
    return g_installed.exchange(services, std::memory_order_acq_rel);
}

platform::Status PageEngineServices::SetFailure(int /*line*/, int /*id*/, std::int32_t /*value*/,
                                                const char* /*text*/, bool /*notify*/) {
    return {};
}

void PageEngineServices::LogCosts(CPageCall& /*call*/) {}

void PageEngineServices::InsertLogCost(CPageCall& /*call*/) {}

platform::Result<std::string>
PageEngineServices::SubmitMessage(const FollowUpMessage& /*message*/) {
    return platform::Error{"PageEngineServices::SubmitMessage: no engine to take the message"};
}

platform::Result<std::string>
PageEngineServices::SubmitSignalMessage(const SignalMessage& /*message*/) {
    return platform::Error{
        "PageEngineServices::SubmitSignalMessage: no engine to take the message"};
}

bool PageEngineServices::SignByCode(const std::string& /*code*/, const std::string& /*text*/) {
    return false;
}

bool PageEngineServices::EvaluateAside(const std::string& /*text*/,
                                       std::function<void(const ScriptOutcome&)> /*done*/) {
    return false;
}

std::string PageEngineServices::ExecuteClientCommand(std::uint32_t /*clientKind*/,
                                                     const std::string& /*ownText*/,
                                                     const std::string& /*command*/) {
    return {};
}

CCountedObjectPtr<CPageCall> PageEngineServices::FindActiveCallByText(const std::string& /*text*/,
                                                                      int /*mode*/) {
    return {};
}

void PageEngineServices::HandleReceivedCode(const std::string& /*source*/,
                                            const std::string& /*sender*/,
                                            const std::string& /*text*/, CPageCall* /*call*/,
                                            CReceiver* /*target*/,
                                            const std::string& /*tracePrefix*/) {}

bool PageEngineServices::SignById(const std::string& /*source*/, const std::string& /*key*/,
                                  int /*kind*/, const std::string& /*text*/, int /*signResult*/) {
    return false;
}

bool PageEngineServices::PostEngineWork(std::function<void()> /*work*/) {
    return false;
}

void PageEngineServices::ExecuteQuorvaneCommand(const std::string& /*clientName*/,
                                                const std::string& /*sender*/,
                                                const std::string& /*xml*/) {}

std::uint32_t PageEngineServices::NewNetworkClientId() {
    return 0;
}

void PageEngineServices::ReleaseNetworkClientId(std::uint32_t /*clientId*/) {}

std::string PageEngineServices::GetNetworkClientName(std::uint32_t /*clientId*/,
                                                     const std::string& ownText) {
    return "NET:" + ownText;
}

bool PageEngineServices::IsLineFailureSet(int /*line*/, int /*id*/) {
    return false;
}

std::string PageEngineServices::GetSignFileName(std::int32_t /*number*/) {
    return {};
}

bool PageEngineServices::SignByCodeFrom(const std::string& /*source*/, const std::string& /*code*/,
                                        const std::string& /*remark*/) {
    return false;
}

bool PageEngineServices::AnswerRemoteQuery(const std::string& /*code*/,
                                           const RemoteSender& /*sender*/,
                                           std::string& /*answer*/) {
    return false;
}

bool PageEngineServices::IsAnyCallSignPending() {
    return false;
}

bool PageEngineServices::ExecuteKeyedRemoteControl(const std::string& /*source*/,
                                                   const std::string& /*code*/,
                                                   const std::string& /*receiverId*/,
                                                   CPageCall* /*call*/, bool /*passwordKeyed*/) {
    return false;
}

EngineSettings StandaloneEngineServices::GetSettings() const {
    const std::lock_guard lock(m_mutex);
    return m_settings;
}

void StandaloneEngineServices::SetSettings(const EngineSettings& settings) {
    const std::lock_guard lock(m_mutex);
    m_settings = settings;
}

std::string StandaloneEngineServices::GetCodeText(int /*group*/, int /*code*/,
                                                  const std::string& defaultText) {
    return defaultText;
}

bool StandaloneEngineServices::IsResultCodeEnabled(const std::string& /*key*/) {
    return true;
}

void StandaloneEngineServices::WriteLogInOutLog(const std::string& /*who*/,
                                                const std::string& /*targetName*/,
                                                bool /*loggedIn*/) {}

void StandaloneEngineServices::EndCallsOfTarget(bool /*includeFinished*/,
                                                const std::string& /*targetId*/,
                                                const std::string& /*reasonText*/,
                                                std::vector<std::string>* /*endedCalls*/) {}

void StandaloneEngineServices::SendSystemCall(SpecialSource /*kind*/, const CReceiver& /*receiver*/,
                                              const std::string& /*text*/) {}

void StandaloneEngineServices::PostEvent(const std::string& bracketNotification,
                                         const std::string& xmlNotification) {
    const std::lock_guard lock(m_mutex);
    m_events.emplace_back(bracketNotification, xmlNotification);
}

std::vector<std::pair<std::string, std::string>> StandaloneEngineServices::TakeEvents() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
}

int StandaloneEngineServices::HandleTimeCmdDelay(const CCallTarget& /*target*/,
                                                 const CGroup* /*parent*/,
                                                 const CValDirectory* /*values*/,
                                                 const std::string& shiftText, int /*priority*/,
                                                 const COleDateTime& /*earliest*/,
                                                 COleDateTime& /*earliestChanged*/) {
    const std::int32_t shift = TextToLong(shiftText);
    const std::int32_t current = GetSettings().currentShift;
    if (shift != 0 && current != 0 && shift != current) {
        return 3;
    }
    return 0;
}

void StandaloneEngineServices::WriteLog(const CCallResult& result, const std::string& text) {
    const std::lock_guard lock(m_mutex);
    m_log.emplace_back(result, text);
}

std::vector<std::pair<CCallResult, std::string>> StandaloneEngineServices::TakeLog() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_log, {});
}

std::string StandaloneEngineServices::GetCompanionDisplayName(int /*index*/) {
    return {};
}

std::string StandaloneEngineServices::GetJobIdOfNode(const std::string& /*nodeId*/) {
    return {};
}

void StandaloneEngineServices::SetDdeItem(const std::string& topic, const std::string& item,
                                          const std::string& value) {
    const std::lock_guard lock(m_mutex);
    m_ddeItems[{topic, item}] = value;
}

std::string StandaloneEngineServices::GetDdeItem(const std::string& topic,
                                                 const std::string& item) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_ddeItems.find({topic, item});
    return found != m_ddeItems.end() ? found->second : std::string();
}
