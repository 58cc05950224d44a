// The VT100 screen of the Italian SMS service.
#include "server/providers/menu/service_provider_sms_tim.h"

#include "server/model/call_result_codes.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSTIM, CServiceProviderTAP)

struct SmsTimStates {
    using C = CServiceProviderSMSTIM;
    // Unchecked cast: this table is valid only for a CServiceProviderSMSTIM.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void WaitConnect(CAutomat& a) { Of(a).StateWaitConnect(); }
    static void SendNumber(CAutomat& a) { Of(a).StateSendNumber(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void CheckResult(CAutomat& a) { Of(a).StateCheckResult(); }
};

namespace {

using C = CServiceProviderSMSTIM;
using S = SmsTimStates;

// WaitConnect must remain first, since SendCall starts with the first record.
constexpr AutomatStateRecord kStates[] = {{C::kStateWaitConnect, &S::WaitConnect, "WaitConnect"},
                                          {C::kStateSendNumber, &S::SendNumber, "SendNumber"},
                                          {C::kStateSendMessage, &S::SendMessage, "SendMessage"},
                                          {C::kStateCheckResult, &S::CheckResult, "CheckResult"},
                                          kAutomatEndState};
// Limits the wait for the form and, started anew, the wait for the outcome. With returns a second
// apart the tenth is due 9 s after the first, still inside these 10 s if "VT100" comes early.
constexpr std::uint32_t kScreenWaitMs = 10000;
constexpr std::uint32_t kRepeatMs = 1000;

} // namespace

CPhoneNumber CServiceProviderSMSTIM::GetDefaultAccessNumber() const {
    return CPhoneNumber("39", "335", "9609600", false);
}

CPhoneNumber CServiceProviderSMSTIM::GetDefaultRecipientPrefix() const {
    return CPhoneNumber("39", "335", "", false);
}

std::string CServiceProviderSMSTIM::GetNetworkPrefix(int index) const {
    // One prefix exists, so every index but 0 gives an empty string.
    return index == 0 ? "335" : "";
}

std::string CServiceProviderSMSTIM::FormatRecipientNumber(const CPhoneNumber& number) const {
    // With 39, 335 and 1234567 the form gets "3351234567"; the country code is left out.
    return number.ApplyTemplate("FG");
}

const AutomatStateRecord* CServiceProviderSMSTIM::MenuStates() const {
    return kStates;
}

// Used for the first return and for the repeats, so that both restart the one-second timer and
// count towards the limit.
void CServiceProviderSMSTIM::SendCarriageReturn() {
    m_typing.SendCommand("\r");
    m_repeatTimeout.Start(kRepeatMs);
    m_typing.SetCounter(m_typing.Counter() + 1);
}

void CServiceProviderSMSTIM::EnterState(std::int32_t id) {
    GoState(id);
    switch (id) {
    case kStateWaitConnect:
        m_typing.SetCounter(0);
        m_typing.SetPrompt(1, "VT100");
        m_typing.SetPrompt(2, "Testo messaggio");
        // Starts as long as the whole wait, so no return goes out before "VT100" was seen;
        // SendCarriageReturn then shortens it to a second.
        m_repeatTimeout.Start(kScreenWaitMs);
        m_timeout.Start(kScreenWaitMs);
        break;
    // "Testo messaggio" stays in slot 2, which lets StateSendNumber notice that the form was drawn
    // again.
    case kStateSendNumber:
        (void)StartTyping(m_sRecipient, "\t\t\t\t\t", kStateSendMessage);
        break;
    case kStateSendMessage:
        // Nothing to type: the empty text is complete.
        if (StartTyping(m_sMessage, "\t\r", kStateCheckResult)) {
            // Needed only while the text is being typed. An empty text has already led on to
            // CheckResult, whose "MESSAGGIO NON INVIATO" in slot 2 must not be overwritten.
            m_typing.SetPrompt(2, "Ungueltiges Zeichen");
        }
        break;
    case kStateCheckResult:
        // The refusal does not contain the success text, because "NON" stands between its words,
        // so the two slots cannot be confused.
        m_typing.SetPrompt(1, "MESSAGGIO INVIATO");
        m_typing.SetPrompt(2, "MESSAGGIO NON INVIATO");
        m_typing.SetPrompt(3, "DESTINATARIO DEVE ESSERE COMPOSTO DA SOLI CARATTERI NUMERICI");
        m_timeout.Start(kScreenWaitMs);
        break;
    default:
        break;
    }
}

// Every state: the last modem result first, then the abort flag, then the
// time-out.

void CServiceProviderSMSTIM::StateWaitConnect() {
    (void)TakeStateChanged();
    if (m_nLastModemResult == Prompt(1)) {
        SendCarriageReturn();
        return;
    }
    if (m_nLastModemResult == Prompt(2)) {
        // The form is there: a pause before the number.
        m_typing.SendCommand("~");
        EnterState(kStateSendNumber);
        return;
    }
    // Abort and time-out are spelled out here, since this state has a repeat to look after once
    // neither applies.
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    // Has to come before the repeat: without "VT100" both timers run out together after 10 s, and
    // the call must then end without sending a return.
    if (m_timeout.IsExpired()) {
        Finish(kResultNoAnswer);
        return;
    }
    if (m_repeatTimeout.IsExpired() && m_typing.Counter() < kMaxCarriageReturns) {
        SendCarriageReturn();
    }
}

void CServiceProviderSMSTIM::StateSendNumber() {
    (void)TakeStateChanged();
    if (TypeOnEcho(m_sRecipient, "\t\t\t\t\t", kStateSendMessage)) {
        return;
    }
    if (m_nLastModemResult == Prompt(2)) {
        // The form again: the number from its first character.
        EnterState(kStateSendNumber);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderSMSTIM::StateSendMessage() {
    (void)TakeStateChanged();
    // Text, ending and next state are the same as in EnterState's StartTyping; keep the two alike.
    if (TypeOnEcho(m_sMessage, "\t\r", kStateCheckResult)) {
        return;
    }
    // The service refused a typed character, so the rest of the text is not typed.
    if (m_nLastModemResult == Prompt(2)) {
        Finish(kResultInvalidCharacter);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderSMSTIM::StateCheckResult() {
    (void)TakeStateChanged();
    // Stands for "no outcome yet"; it has to be negative because kResultOk is 0.
    std::int32_t result = -1;
    switch (m_nLastModemResult) {
    case Prompt(1):
        result = kResultOk;
        break;
    case Prompt(2):
        result = kResultTransmissionFailed;
        break;
    case Prompt(3):
        result = kResultRecipientAddressInvalid;
        break;
    default:
        break;
    }
    // "qY" goes out only after an outcome was recognised; an abort or a time-out ends the call
    // without it.
    if (result >= 0) {
        m_typing.SendCommand("qY");
        Finish(result);
        return;
    }
    FinishOnAbortOrTimeout();
}
