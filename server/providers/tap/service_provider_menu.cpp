// The provider side of a service's text menu: polling, echoed typing, the
// end of a state.
#include "server/providers/tap/service_provider_menu.h"

void CServiceProviderMenu::OnStep() {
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

bool CServiceProviderMenu::StartTyping(const std::string& text, const char* done,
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

bool CServiceProviderMenu::TypeOnEcho(const std::string& text, const char* done,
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

void CServiceProviderMenu::FinishOnAbortOrTimeout() {
    if (IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_timeout.IsExpired()) {
        Finish(kResultNoAnswer);
    }
}
