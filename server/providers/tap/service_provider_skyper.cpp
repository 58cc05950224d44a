// The Skyper providers: the per-receiver access number, TAP without logon
// over a modem, and the TAP-over-ISDN core without logon over ISDN.
#include "server/providers/tap/service_provider_skyper.h"

#include "server/model/page_call.h"
#include "server/providers/tap/tap_texts.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderSkyper, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSkyperIsdn, CServiceProviderTAPIsdn)

namespace {

// TAP without logon: a 15 s wait before the block, one poll a step.
constexpr CServiceProviderTAP::NoLogonDialogue kDialogue{
    "CServiceProviderSkyper",
    CServiceProviderSkyper::kStateGetValidateData,
    CServiceProviderSkyper::kStateWaitReady,
    CServiceProviderSkyper::kStateSendMessage,
    CServiceProviderSkyper::kStateDisconnect,
    15000,
    1};

} // namespace

struct SkyperStates {
    using K = CServiceProviderSkyper;
    static K& Of(CAutomat& a) { return static_cast<K&>(a); }
    static void OpenTelegram(CAutomat& a) { Of(a).NoLogonOpenTelegram(kDialogue); }
    static void GetValidateData(CAutomat& a) { Of(a).NoLogonGetValidateData(kDialogue); }
    static void WaitReady(CAutomat& a) { Of(a).NoLogonWaitReady(kDialogue); }
    static void SendMessage(CAutomat& a) { Of(a).NoLogonSendMessage(kDialogue); }
    static void Disconnect(CAutomat& a) { Of(a).NoLogonDisconnect(kDialogue); }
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

constexpr std::int32_t kRetries = 3;
constexpr std::size_t kMaxTextCharacters = 80;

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
