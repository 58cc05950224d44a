// The Cityruf providers: TAP without logon and the German text menu over a
// modem; the TAP-over-ISDN core after three 01 bytes over ISDN.
#include "server/providers/tap/service_provider_cityruf.h"

#include "server/model/page_call.h"
#include "server/providers/tap/cityruf_texts.h"
#include "server/providers/tap/tap_texts.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderCityrufText, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCityrufNumeric, CServiceProviderCityrufText)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCityrufTone, CServiceProviderCityrufNumeric)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCityrufTextIsdn, CServiceProviderTAPIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCityrufNumericIsdn, CServiceProviderCityrufTextIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCityrufToneIsdn, CServiceProviderCityrufNumericIsdn)

namespace {

// TAP without logon: a 10 s wait before the block, ten polls a step.
constexpr CServiceProviderTAP::NoLogonDialogue kTapDialogue{
    "CServiceProviderCityrufText",
    CServiceProviderCityrufText::kStateTapGetValidateData,
    CServiceProviderCityrufText::kStateTapWaitReady,
    CServiceProviderCityrufText::kStateTapSendMessage,
    CServiceProviderCityrufText::kStateTapDisconnect,
    10000,
    10};

} // namespace

struct CityrufStates {
    using C = CServiceProviderCityrufText;
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void TapOpenTelegram(CAutomat& a) { Of(a).NoLogonOpenTelegram(kTapDialogue); }
    static void TapGetValidateData(CAutomat& a) { Of(a).NoLogonGetValidateData(kTapDialogue); }
    static void TapWaitReady(CAutomat& a) { Of(a).NoLogonWaitReady(kTapDialogue); }
    static void TapSendMessage(CAutomat& a) { Of(a).NoLogonSendMessage(kTapDialogue); }
    static void TapDisconnect(CAutomat& a) { Of(a).NoLogonDisconnect(kTapDialogue); }
    static void WaitConnect(CAutomat& a) { Of(a).StateWaitConnect(); }
    static void SendNumber(CAutomat& a) { Of(a).StateSendNumber(); }
    static void CheckNumber(CAutomat& a) { Of(a).StateCheckNumber(); }
    static void SendMessage(CAutomat& a) { Of(a).StateMenuSendMessage(); }
    static void SendConfirmation(CAutomat& a) { Of(a).StateSendConfirmation(); }
};

namespace {

using C = CServiceProviderCityrufText;
using S = CityrufStates;

constexpr AutomatStateRecord kTapStates[] = {
    {C::kStateTapOpenTelegram, &S::TapOpenTelegram, "TapOpenTelegram"},
    {C::kStateTapGetValidateData, &S::TapGetValidateData, "TapGetValidateData"},
    {C::kStateTapWaitReady, &S::TapWaitReady, "TapWaitReady"},
    {C::kStateTapSendMessage, &S::TapSendMessage, "TapSendMessage"},
    {C::kStateTapDisconnect, &S::TapDisconnect, "TapDisconnect"},
    kAutomatEndState};

constexpr AutomatStateRecord kMenuStates[] = {
    {C::kStateWaitConnect, &S::WaitConnect, "WaitConnect"},
    {C::kStateSendNumber, &S::SendNumber, "SendNumber"},
    {C::kStateCheckNumber, &S::CheckNumber, "CheckNumber"},
    {C::kStateMenuSendMessage, &S::SendMessage, "SendMessage"},
    {C::kStateSendConfirmation, &S::SendConfirmation, "SendConfirmation"},
    kAutomatEndState};

constexpr std::int32_t kRetries = 3;

} // namespace

// --- modem classes ------------------------------------------------------------

CServiceProviderCityrufText::CServiceProviderCityrufText() {
    m_bUseTap = GetSettingLong("UseTAP", 1) != 0;
}

// Each class reads "UseTAP" of its own section again: a base constructor
// sees only its own name.
CServiceProviderCityrufNumeric::CServiceProviderCityrufNumeric() {
    m_bUseTap = GetSettingLong("UseTAP", 1) != 0;
}

CServiceProviderCityrufTone::CServiceProviderCityrufTone() {
    m_bUseTap = GetSettingLong("UseTAP", 1) != 0;
    m_bTone = true;
}

CPhoneNumber CServiceProviderCityrufText::GetDefaultAccessNumber() const {
    return CPhoneNumber("49", "16911", "", false);
}

void CServiceProviderCityrufText::ConnectToService() {
    CServiceProviderAutomat::ConnectToService();
    // Not the analogue connection type; T.70 on.
    m_modemCommand.m_nConnectionType = 0;
    m_modemCommand.m_nT70 = 1;
}

void CServiceProviderCityrufText::PrepareMessage(CPageCall& /*call*/) {}

void CServiceProviderCityrufNumeric::PrepareMessage(CPageCall& call) {
    m_sMessage = cityruf::NumericMessage(call.m_numericMessage);
}

void CServiceProviderCityrufText::SendCall(CPageCall& call) {
    m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
    m_sMessage = tap::FirstCharacters(call.GetMessageText(true, true), kMaxTextCharacters);
    m_sMessage = m_bUseTap ? tap::ConvertByTable(m_sMessage)
                           : cityruf::ConvertTextToCityrufCharset(m_sMessage);
    PrepareMessage(call);
    if (m_bTone) {
        m_sMessage.clear();
    }
    m_sServiceCallId.clear();
    m_nRetryCounter = kRetries;
    m_typing.Reset();
    if (m_bUseTap) {
        StartSequence("TapSendMessage", kTapStates);
        return;
    }
    StartSequence("SendMessage", kMenuStates);
    EnterState(kStateWaitConnect);
}

// --- the text menu --------------------------------------------------------------

const AutomatStateRecord* CServiceProviderCityrufText::MenuStates() const {
    return kMenuStates;
}

void CServiceProviderCityrufText::OnStep() {
    if (!m_bUseTap) {
        CServiceProviderMenu::OnStep();
    }
}

void CServiceProviderCityrufText::EnterState(std::int32_t id) {
    GoState(id);
    m_timeout.Start(id == kStateSendNumber || id == kStateMenuSendMessage ? kEchoWaitMs
                                                                          : kMenuWaitMs);
    switch (id) {
    case kStateWaitConnect:
        SetPrompt(1, "Funkrufnummer eingeben");
        if (m_modemCommand.m_bIsdnConnection == 0) {
            SendCommand(".\r");
        }
        break;
    case kStateSendNumber:
        (void)StartTyping(m_sRecipient, "\r", AfterNumber());
        break;
    case kStateCheckNumber:
        SetPrompt(1, "Bitte Nachricht eingeben");
        SetPrompt(2, "Die Rufzone");
        SetPrompt(3, "Die Funkrufnummer");
        SetPrompt(4, "Bitte Funkrufnummer vervollstaendigen");
        SetPrompt(5, "Stoerung. Die Aussendung");
        SetPrompt(6, "Funkruf absenden");
        m_typing.SetCounter(0);
        break;
    case kStateMenuSendMessage:
        // Nothing to type: the empty text is complete.
        if (StartTyping(m_sMessage, "\r", kStateSendConfirmation)) {
            SetPrompt(2, "Ungueltiges Zeichen");
        }
        break;
    case kStateSendConfirmation:
        SetPrompt(1, "absenden");
        break;
    default:
        break;
    }
}

std::int32_t CServiceProviderCityrufText::AfterNumber() const {
    return m_bTone ? kStateSendConfirmation : kStateCheckNumber;
}

// Every menu state: the last modem result first, then the abort flag, then
// the time-out.

void CServiceProviderCityrufText::StateWaitConnect() {
    (void)TakeStateChanged();
    if (m_nLastModemResult == Prompt(1)) {
        SetPrompt(2, "\r\n>");
        return;
    }
    if (m_nLastModemResult == Prompt(2)) {
        EnterState(kStateSendNumber);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderCityrufText::StateSendNumber() {
    (void)TakeStateChanged();
    if (TypeOnEcho(m_sRecipient, "\r", AfterNumber())) {
        return;
    }
    if (m_nLastModemResult == Prompt(2)) {
        // The menu again: the number from its first character.
        EnterState(kStateSendNumber);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderCityrufText::StateCheckNumber() {
    (void)TakeStateChanged();
    const bool phase0 = m_typing.Counter() == 0;
    switch (m_nLastModemResult) {
    case Prompt(1):
        if (phase0) {
            SetPrompt(1, "\r\n>");
            m_typing.SetCounter(1);
        } else {
            m_typing.ClearPrompts();
            EnterState(kStateMenuSendMessage);
        }
        return;
    case Prompt(2):
        if (phase0) {
            SetPrompt(2, "ist unbekannt");
            SetPrompt(6, "fehlt oder ist unvollstaendig");
            m_typing.SetCounter(1);
        } else {
            Finish(21);
        }
        return;
    case Prompt(3):
        if (phase0) {
            SetPrompt(3, "ist unbekannt");
            SetPrompt(7, "ist gesperrt");
            SetPrompt(8, "ist zur Zeit nicht erreichbar");
            m_typing.SetCounter(1);
        } else {
            Finish(23);
        }
        return;
    case Prompt(4):
        Finish(24);
        return;
    case Prompt(5):
        Finish(26);
        return;
    case Prompt(6):
        Finish(phase0 ? 33 : 22);
        return;
    case Prompt(7):
        Finish(25);
        return;
    case Prompt(8):
        Finish(27);
        return;
    default:
        break;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderCityrufText::StateMenuSendMessage() {
    (void)TakeStateChanged();
    if (TypeOnEcho(m_sMessage, "\r", kStateSendConfirmation)) {
        return;
    }
    if (m_nLastModemResult == Prompt(2)) {
        Finish(30);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderCityrufText::StateSendConfirmation() {
    (void)TakeStateChanged();
    if (m_nLastModemResult == Prompt(1)) {
        SetPrompt(1, nullptr);
        SetPrompt(2, "\r\n>");
        m_timeout.Start(kEchoWaitMs);
        return;
    }
    if (m_nLastModemResult == Prompt(2)) {
        SetPrompt(2, nullptr);
        SetPrompt(3, "angenommen");
        SendCommand("J\r");
        m_timeout.Start(kMenuWaitMs);
        return;
    }
    if (m_nLastModemResult == Prompt(3)) {
        Finish(kResultOk);
        return;
    }
    FinishOnAbortOrTimeout();
}

// --- ISDN classes ------------------------------------------------------------------

CPhoneNumber CServiceProviderCityrufTextIsdn::GetDefaultAccessNumber() const {
    return CPhoneNumber("49", "16902", "", false);
}

std::string CServiceProviderCityrufTextIsdn::MessageOf(CPageCall& call) const {
    return tap::FirstCharacters(call.GetMessageText(true, true),
                                CServiceProviderCityrufText::kMaxTextCharacters);
}

std::string CServiceProviderCityrufNumericIsdn::MessageOf(CPageCall& call) const {
    return cityruf::NumericMessage(call.m_numericMessage);
}

std::string CServiceProviderCityrufToneIsdn::MessageOf(CPageCall& /*call*/) const {
    return {};
}

void CServiceProviderCityrufTextIsdn::SendCall(CPageCall& call) {
    const std::string text = MessageOf(call);
    if (m_pConnection) {
        for (int i = 0; i < 3; ++i) {
            m_pConnection->SendByte(0x01);
        }
    }
    SendMessageIsdn(call, text);
}
