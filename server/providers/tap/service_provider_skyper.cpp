// The Skyper providers: the per-receiver access number, TAP without logon
// over a modem, and the TAP-over-ISDN core without logon over ISDN.
#include "server/providers/tap/service_provider_skyper.h"

#include <cstring>

#include "base/trace.h"
#include "server/lines/telegram/telegram.h"
#include "server/model/page_call.h"
#include "server/providers/tap/tap_texts.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderSkyper, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSkyperIsdn, CServiceProviderTAPIsdn)

struct SkyperStates {
    using K = CServiceProviderSkyper;
    static K& Of(CAutomat& a) { return static_cast<K&>(a); }
    static void OpenTelegram(CAutomat& a) { Of(a).StateOpenTelegram(); }
    static void GetValidateData(CAutomat& a) { Of(a).StateGetValidateData(); }
    static void WaitReady(CAutomat& a) { Of(a).StateWaitReady(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void Disconnect(CAutomat& a) { Of(a).StateDisconnect(); }
};

namespace {

using K = CServiceProviderSkyper;

constexpr AutomatStateRecord kSendMessageStates[] = {
    {K::kStateOpenTelegram, &SkyperStates::OpenTelegram, "OpenTelegram"},
    {K::kStateGetValidateData, &SkyperStates::GetValidateData, "GetValidateData"},
    {K::kStateWaitReady, &SkyperStates::WaitReady, "WaitReady"},
    {K::kStateSendMessage, &SkyperStates::SendMessage, "SendMessage"},
    {K::kStateDisconnect, &SkyperStates::Disconnect, "Disconnect"},
    kAutomatEndState};

constexpr std::int32_t kResultTelegramFailed = 4;
constexpr std::int32_t kResultNoAnswer = 13;
constexpr int kSendLoggedOff = 2;
constexpr std::int32_t kRetries = 3;
constexpr std::size_t kMaxTextCharacters = 80;
constexpr std::uint32_t kGreetingWaitMs = 30000;
constexpr std::uint32_t kReadyWaitMs = 15000;
constexpr std::uint32_t kMessageReplyMs = 20000;
constexpr std::uint32_t kLogoffReplyMs = 10000;
constexpr std::size_t kReplyBufferSize = 80;

CPhoneNumber SkyperDefault() {
    return CPhoneNumber("49", "1692", "", false);
}

// The service's number with the receiver's subscriber number.
CPhoneNumber WithSubscriber(const CPhoneNumber& access, const CPageCall& call) {
    CPhoneNumber number(access.GetCountryCode(), access.GetAreaCode(),
                        call.GetReceiverNumber().GetNumber(), access.IsInternal());
    number.SetTemplates(access.GetInternationalTemplate(), access.GetNationalTemplate(),
                        access.GetLocalTemplate());
    return number;
}

} // namespace

// --- modem ------------------------------------------------------------------------

CPhoneNumber CServiceProviderSkyper::GetDefaultAccessNumber() const {
    return SkyperDefault();
}

bool CServiceProviderSkyper::CheckCall(CPageCall& call) {
    const bool checked = CServiceProviderTAP::CheckCall(call);
    m_accessNumber = WithSubscriber(CServiceProviderAutomat::GetAccessNumber(), call);
    return checked;
}

void CServiceProviderSkyper::SendCall(CPageCall& call) {
    m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
    m_sMessage = tap::ConvertByTable(
        tap::FirstCharacters(call.GetMessageText(true, true), kMaxTextCharacters));
    m_sServiceCallId.clear();
    m_nRetryCounter = kRetries;
    StartSequence("SendMessage", kSendMessageStates);
}

void CServiceProviderSkyper::StateOpenTelegram() {
    for (int i = 0; i < 3; ++i) {
        (void)SerSendChar(m_linePort.serialHandle, 0x01);
    }
    m_nTelegram = tapTelOpen(m_linePort.serialHandle, 0);
    if (m_nTelegram == 0) {
        FinishWithError(kResultTelegramFailed,
                        "CServiceProviderSkyper::OpenTelegram: Could not open protocol.");
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    GoState(kStateGetValidateData);
}

void CServiceProviderSkyper::StateGetValidateData() {
    if (TakeStateChanged()) {
        m_timeout.Start(kGreetingWaitMs);
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (tapTelReceiveReady(m_nTelegram) != 0) {
        (void)TakeReply(m_nTelegram, kReplyBufferSize);
        (void)SerSendChar(m_linePort.serialHandle, 0x11);
        (void)SerSendChar(m_linePort.serialHandle, 0x0D);
        GoState(kStateWaitReady);
        return;
    }
    if (m_timeout.IsExpired()) {
        Finish(kResultNoAnswer);
    }
}

void CServiceProviderSkyper::StateWaitReady() {
    if (TakeStateChanged()) {
        m_timeout.Start(kReadyWaitMs);
    }
    if (m_timeout.IsExpired()) {
        SerReceiveFlush(m_linePort.serialHandle);
        GoState(kStateSendMessage);
    }
}

void CServiceProviderSkyper::StateSendMessage() {
    if (TakeStateChanged()) {
        const std::string data = tap::MessageData(m_sRecipient, m_sMessage);
        if (tapTelSend(m_nTelegram, TAP_KIND_BLOCK, data.data(),
                       static_cast<std::uint32_t>(data.size())) == 0) {
            FinishWithError(kResultTelegramFailed,
                            "CServiceProviderSkyper::SendMessage: Failed to send data.");
            return;
        }
        m_timeout.Start(kMessageReplyMs);
    }
    EvaluateBlockAnswer(tapTelSendDone(m_nTelegram) != 0, m_timeout, kStateDisconnect,
                        kStateSendMessage);
}

void CServiceProviderSkyper::StateDisconnect() {
    if (TakeStateChanged()) {
        if (tapTelSend(m_nTelegram, TAP_KIND_LOGOFF, nullptr, 0) == 0) {
            FinishWithError(kResultTelegramFailed,
                            "CServiceProviderSkyper::Disconnect: Failed to send data.");
            return;
        }
        m_timeout.Start(kLogoffReplyMs);
    }
    if (tapTelSendDone(m_nTelegram) != 0 && tapTelSendState(m_nTelegram) == kSendLoggedOff) {
        Finish(kResultOk);
        return;
    }
    if (m_timeout.IsExpired()) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        // The centre took the message already: a failure would page twice.
        TracePrintf("CServiceProviderSkyper::Disconnect: %s: no answer to the logoff; the message "
                    "was accepted\n",
                    GetName().c_str());
        Finish(kResultOk);
    }
}

// --- ISDN ---------------------------------------------------------------------------

CPhoneNumber CServiceProviderSkyperIsdn::GetDefaultAccessNumber() const {
    return SkyperDefault();
}

bool CServiceProviderSkyperIsdn::CheckCall(CPageCall& call) {
    const bool checked = CServiceProviderTAPIsdn::CheckCall(call);
    m_accessNumber = WithSubscriber(CServiceProviderAutomat::GetAccessNumber(), call);
    return checked;
}

void CServiceProviderSkyperIsdn::ConnectToService() {
    if (m_pConnection) {
        (void)m_pConnection->SetBProtocol("T.70NL");
    }
    m_bLogonPath = false;
    ConnectIsdn(0, std::string(), kConnectTimeoutSeconds);
}

void CServiceProviderSkyperIsdn::SendCall(CPageCall& call) {
    const std::string text =
        tap::FirstCharacters(call.GetMessageText(true, true), kMaxTextCharacters);
    if (m_pConnection) {
        for (int i = 0; i < 3; ++i) {
            m_pConnection->SendByte(0x01);
        }
    }
    SendMessageIsdn(call, text);
}
