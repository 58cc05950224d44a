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

void CServiceProviderMenuSms::OnStep() {
    if (m_modemCommand.CanRun() || m_linePort.modemHandle == 0) {
        return;
    }
    bool inMenu = false;
    for (const AutomatStateRecord* state = MenuStates(); state->id != 0; ++state) {
        inMenu = inMenu || IsInState(state->id);
    }
    if (inMenu) {
        m_nLastModemResult = m_typing.Poll();
    }
}

bool CServiceProviderMenuSms::StartTyping(const std::string& text, const char* done,
                                          std::int32_t next) {
    m_typing.SetCounter(0);
    m_timeout.Start(kEchoWaitMs);
    if (SendNextChar(text)) {
        return true;
    }
    m_typing.SendCommand(done);
    EnterState(next);
    return false;
}

bool CServiceProviderMenuSms::TypeOnEcho(const std::string& text, const char* done,
                                         std::int32_t next) {
    if (!m_typing.EchoMatched(m_nLastModemResult)) {
        return false;
    }
    if (SendNextChar(text)) {
        m_timeout.Start(kEchoWaitMs);
    } else {
        m_typing.SendCommand(done);
        EnterState(next);
    }
    return true;
}

void CServiceProviderMenuSms::FinishOnAbortOrTimeout() {
    if (IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_timeout.IsExpired()) {
        Finish(kResultNoAnswer);
    }
}
