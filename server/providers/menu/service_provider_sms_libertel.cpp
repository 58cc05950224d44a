// The text menu of the Dutch SMS service.
#include "server/providers/menu/service_provider_sms_libertel.h"

#include <array>

#include "server/model/call_result_codes.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSLibertel, CServiceProviderTAP)

struct SmsLibertelStates {
    using C = CServiceProviderSMSLibertel;
    // The cast is unchecked: the state table may be run only by an automaton that really is a
    // CServiceProviderSMSLibertel.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void WaitConnect(CAutomat& a) { Of(a).StateWaitConnect(); }
    static void SendNumber(CAutomat& a) { Of(a).StateSendNumber(); }
    static void CheckNumber(CAutomat& a) { Of(a).StateCheckNumber(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void SendConfirmation(CAutomat& a) { Of(a).StateSendConfirmation(); }
};

namespace {

using C = CServiceProviderSMSLibertel;
using S = SmsLibertelStates;

// SendCall enters the id of the first record, so WaitConnect has to stay at the top; the end state
// closes the table.
constexpr AutomatStateRecord kStates[] = {
    {C::kStateWaitConnect, &S::WaitConnect, "WaitConnect"},
    {C::kStateSendNumber, &S::SendNumber, "SendNumber"},
    {C::kStateCheckNumber, &S::CheckNumber, "CheckNumber"},
    {C::kStateSendMessage, &S::SendMessage, "SendMessage"},
    {C::kStateSendConfirmation, &S::SendConfirmation, "SendConfirmation"},
    kAutomatEndState};

constexpr std::array<const char*, 4> kNetworkPrefixes = {"621", "650", "654", "655"};
} // namespace

CPhoneNumber CServiceProviderSMSLibertel::GetDefaultAccessNumber() const {
    return CPhoneNumber("31", "654", "545000", false);
}

CPhoneNumber CServiceProviderSMSLibertel::GetDefaultRecipientPrefix() const {
    return CPhoneNumber("31", "654", "", false);
}

int CServiceProviderSMSLibertel::GetNetworkPrefixCount() const {
    return static_cast<int>(kNetworkPrefixes.size());
}

std::string CServiceProviderSMSLibertel::GetNetworkPrefix(int index) const {
    // An index outside 0 to 3 gives an empty string instead of reading past the array.
    return index >= 0 && index < GetNetworkPrefixCount()
               ? kNetworkPrefixes[static_cast<std::size_t>(index)]
               : "";
}

std::string CServiceProviderSMSLibertel::FormatRecipientNumber(const CPhoneNumber& number) const {
    // With 31, 654 and 7654321 the menu gets "316547654321", without plus sign or separators.
    return number.ApplyTemplate("EFG");
}

const AutomatStateRecord* CServiceProviderSMSLibertel::MenuStates() const {
    return kStates;
}

void CServiceProviderSMSLibertel::EnterState(std::int32_t id) {
    GoState(id);
    switch (id) {
    case kStateWaitConnect:
        // Slot 2 stays empty here, after SendCall cleared it; "\r\n>" is set only once the request
        // was seen, so an earlier ">" on the line cannot start the number.
        m_typing.SetPrompt(1, "Typ het mobiele telefoonnummer in");
        m_timeout.Start(kMenuWaitMs);
        break;
    // Sets no prompt: slot 2 still holds the "\r\n>" from WaitConnect, by which StateSendNumber
    // notices that the menu asks again.
    case kStateSendNumber:
        (void)StartTyping(m_sRecipient, "\r", kStateCheckNumber);
        break;
    case kStateCheckNumber:
        m_typing.SetPrompt(1, "Typ uw bericht in");
        // Replaces "\r\n>" in slot 2, so from here on a match of that slot means refusal and no
        // longer a repeated prompt.
        m_typing.SetPrompt(2, "Ongeldig nummer ingetypt");
        // The counter tells the two waits of this state apart: 0 until the request for the text
        // came, 1 while its ">" is awaited.
        m_typing.SetCounter(0);
        m_timeout.Start(kMenuWaitMs);
        break;
    case kStateSendMessage:
        // Nothing to type: the empty text is complete.
        (void)StartTyping(m_sMessage, "\r", kStateSendConfirmation);
        break;
    case kStateSendConfirmation:
        m_typing.SetPrompt(1, "Bericht geaccepteerd");
        m_timeout.Start(kMenuWaitMs);
        break;
    default:
        break;
    }
}

// Every state: the last modem result first, then the abort flag, then the
// time-out.

void CServiceProviderSMSLibertel::StateWaitConnect() {
    (void)TakeStateChanged();
    if (m_nLastModemResult == Prompt(1)) {
        // The number's prompt follows the request.
        m_typing.SetPrompt(2, "\r\n>");
        return;
    }
    // Cannot match before the request was seen, because slot 2 is filled in the branch above.
    if (m_nLastModemResult == Prompt(2)) {
        EnterState(kStateSendNumber);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderSMSLibertel::StateSendNumber() {
    (void)TakeStateChanged();
    // The arguments are those EnterState gives StartTyping for this state; change both places
    // together.
    if (TypeOnEcho(m_sRecipient, "\r", kStateCheckNumber)) {
        return;
    }
    if (m_nLastModemResult == Prompt(2)) {
        // The prompt again: the number from its first character.
        EnterState(kStateSendNumber);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderSMSLibertel::StateCheckNumber() {
    (void)TakeStateChanged();
    if (m_nLastModemResult == Prompt(1)) {
        // Slot 1 serves twice: first "Typ uw bericht in" sets the counter to 1, then "\r\n>" leads
        // on to the text. The state is not entered again in between, as that would put the counter
        // back to 0.
        if (m_typing.Counter() == 0) {
            // The request came; the text goes behind its prompt.
            m_typing.SetPrompt(1, "\r\n>");
            m_typing.SetCounter(1);
        } else {
            // Neither the prompt nor the refusal is to be matched while the text is typed, so both
            // slots are emptied before the state changes.
            m_typing.SetPrompt(1, nullptr);
            m_typing.SetPrompt(2, nullptr);
            EnterState(kStateSendMessage);
        }
        return;
    }
    // The refusal counts in both waits, and the call ends before EnterState could start the text.
    if (m_nLastModemResult == Prompt(2)) {
        Finish(kResultTargetNotFound);
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderSMSLibertel::StateSendMessage() {
    (void)TakeStateChanged();
    if (TypeOnEcho(m_sMessage, "\r", kStateSendConfirmation)) {
        return;
    }
    FinishOnAbortOrTimeout();
}

void CServiceProviderSMSLibertel::StateSendConfirmation() {
    (void)TakeStateChanged();
    // Success hangs on this prompt alone; if it stays out, the call ends by abort or time-out and
    // the closing CR is not sent.
    if (m_nLastModemResult == Prompt(1)) {
        m_typing.SendCommand("\r");
        Finish(kResultOk);
        return;
    }
    FinishOnAbortOrTimeout();
}
