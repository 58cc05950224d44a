// The common side of the menu-dialogue SMS services.
#include "server/providers/menu/service_provider_menu_sms.h"

#include "server/model/page_call.h"
#include "server/providers/menu/menu_texts.h"

void CServiceProviderMenuSms::SendCall(CPageCall& call) {
    m_sRecipient = menu_sms::TypedText(FormatRecipientNumber(call.GetReceiverNumber()));
    m_sMessage = menu_sms::TypedText(call.GetMessageText(true, true), kMaxMessageCharacters);
    m_sServiceCallId.clear();
    m_typing.Reset();
    // No prompt of an earlier call on this port stays.
    m_typing.ClearPrompts();
    const AutomatStateRecord* states = MenuStates();
    StartSequence("SendMessage", states);
    EnterState(states[0].id);
}
