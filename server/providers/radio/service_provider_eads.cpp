/*
 * Sends a call as a text message to a radio device through a shared gateway object and turns the
 * gateway's answer into the call's result. Connecting only copies the settings into the gateway.
 * `SendCall` then works out the device address, the text, the id of an earlier message and the
 * waiting time, and starts a sequence with a single state. That state hands the message over in
 * its first step and afterwards asks the gateway about the device, step by step, until there is a
 * result or an abort.
 */
#include "server/providers/radio/service_provider_eads.h"

#include <arpa/inet.h>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "script/value_storage.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/providers/radio/eads_gateway.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderEADS, CServiceProviderAutomatOffline)

struct EADSStates {
    static void Transfer(CAutomat& a) { static_cast<CServiceProviderEADS&>(a).StateTransfer(); }
};

namespace {

constexpr AutomatStateRecord kSendStates[] = {
    {CServiceProviderEADS::kStateTransfer, &EADSStates::Transfer, "HandleMessageTransfer"},
    kAutomatEndState};

} // namespace

CServiceProviderEADS::CServiceProviderEADS() : m_pGateway(&CEADSGateway::Shared()) {}

CServiceProviderEADS::~CServiceProviderEADS() = default;

CPhoneNumber CServiceProviderEADS::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderEADS::ConnectToService() {
    EADSSettings s;
    // The value a field of `EADSSettings` already has is passed as the default, so a setting that
    // is missing leaves it unchanged.
    auto read = [this](const char* key, std::uint32_t value) {
        return static_cast<std::uint32_t>(GetSettingLong(key, static_cast<std::int32_t>(value)));
    };
    s.pingReplyPort = read("AppPort1", s.pingReplyPort);
    s.messageSourcePort = read("AppSrcPort2", s.messageSourcePort);
    s.messageDestinationPort = read("AppDstPort2", s.messageDestinationPort);
    s.confirmPort = read("AppPort3", s.confirmPort);
    s.signPort = read("AppPort4", s.signPort);
    s.pingSourcePort = read("AppSrcPort5", s.pingSourcePort);
    s.pingDestinationPort = read("AppDstPort5", s.pingDestinationPort);
    s.sendDelayMs = read("TxDelay", s.sendDelayMs);
    s.pingReplyTimeoutS = read("ToPingReply", s.pingReplyTimeoutS);
    s.confirmTimeoutS = read("ToMessageConfirm", s.confirmTimeoutS);
    s.networkId = read("DeviceNetworkId", s.networkId);
    s.subNetworkId = read("DeviceSubNetworkId", s.subNetworkId);
    m_pGateway->SetSettings(s);
    CServiceProviderAutomatOffline::ConnectToService();
}

void CServiceProviderEADS::SendCall(CPageCall& call) {
    m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
    // A leading "!" turns off the ping before the message and is not part of the address: "!1234"
    // gives device 1234 without a ping.
    m_bPingFirst = m_sRecipient.empty() || m_sRecipient[0] != '!';
    if (!m_bPingFirst) {
        m_sRecipient.erase(0, 1);
    }
    m_nDeviceAddress = static_cast<std::uint32_t>(TextToLong(m_sRecipient));
    m_sMessageText = call.GetMessageText(true, true);
    m_sCallId = call.GetCallId();
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        // The call's variables and the expansion that reads them stay under one lock, so another
        // evaluation cannot put its own variables in between.
        ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        store.ExpandText(m_sMessageText, false, 1, ScriptMode::SideEffectFree);
    }
    // Cut after the expansion, which can make the text longer.
    if (m_sMessageText.size() > kMaxText) {
        m_sMessageText.resize(kMaxText);
    }
    SetServiceCallId(std::string());
    // These two sources replace the text by a single sign and carry the id of the earlier message,
    // which `StateTransfer` passes on. For other calls the id stays empty and goes out as 0.
    if (call.IsSpecialSource(static_cast<int>(SpecialSource::Gone))) {
        m_sMessageText = "#";
        SetServiceCallId(call.m_serviceCallId);
    } else if (call.IsSpecialSource(static_cast<int>(SpecialSource::Processing))) {
        m_sMessageText = "*";
        SetServiceCallId(call.m_serviceCallId);
    }
    // The pending entry waits for its acknowledgement until the call's
    // sign deadline, else the gateway's default bound.
    m_nBoundMs = 0;
    if (call.m_signDeadline.GetStatus() == COleDateTime::valid) {
        const double seconds =
            (call.m_signDeadline - COleDateTime::GetCurrentTime()).GetTotalSeconds();
        // A deadline that has passed or is 24 days or more away leaves the bound at 0. Below that
        // the milliseconds fit the 32 bits: 90 seconds give 90000, and 24 days would be
        // 2073600000.
        if (seconds > 0 && seconds < 86400.0 * 24) {
            m_nBoundMs = static_cast<std::uint32_t>(seconds * 1000);
        }
    }
    StartSequence("SendMessage", kSendStates);
    if (m_sRecipient.find('.') != std::string::npos) {
        in_addr in{};
        m_nDeviceAddress =
            inet_pton(AF_INET, m_sRecipient.c_str(), &in) == 1 ? ntohl(in.s_addr) : 0;
    } else if (m_nDeviceAddress == 0) {
        FinishWithError(kResultRecipientUnknown, "no device address");
        return;
    } else if (m_nDeviceAddress > kMaxDeviceAddress) {
        FinishWithError(kResultRecipientAddressInvalid, "device address above 999999");
        return;
    } else {
        m_sRecipient = m_pGateway->GetDeviceAddressText(m_nDeviceAddress);
    }
}

void CServiceProviderEADS::StateTransfer() {
    if (TakeStateChanged()) {
        (void)m_pGateway->QueryState(m_nDeviceAddress, m_sRecipient);
        const std::string previous = GetServiceCallId();
        const std::int32_t id = m_pGateway->SendMessage(
            m_bPingFirst, m_nDeviceAddress, m_sRecipient, m_sMessageText,
            previous.empty() ? 0 : TextToLong(previous), m_sCallId, m_nBoundMs);
        SetServiceCallId(std::to_string(id));
        // Without a ping source port the call ends as good right after the hand-over, whatever id
        // came back, and no confirmation is awaited.
        if (m_pGateway->GetSettings().pingSourcePort == 0) {
            Finish(kResultOk);
            return;
        }
        if (id == 0) {
            FinishWithError(kResultBusy, "the device is busy with another message");
            return;
        }
        m_repeat.Start(kRepeatPingMs);
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    // Any other value means that the message is still pending. This state has no time limit of its
    // own: the wait ends by the gateway's answer or by an abort.
    switch (m_pGateway->QueryState(m_nDeviceAddress, m_sRecipient)) {
    case 1:
        Finish(kResultOk);
        return;
    case 2:
        FinishWithError(kResultNoConfirmation, "no confirmation in time");
        return;
    case 3:
        FinishWithError(27, "no PING reply in time");
        return;
    case 4:
        FinishWithError(kResultTransmissionFailed, "refused or unknown device");
        return;
    default:
        break;
    }
    if (m_repeat.IsExpired()) {
        // Stopped first, so that the ping is repeated once per call and not in every later step.
        m_repeat.Stop();
        m_pGateway->RepeatPing(m_nDeviceAddress, m_sRecipient);
    }
}
