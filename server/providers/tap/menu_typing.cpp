// Typing into a service's text menu: prompts, raw characters behind the
// modem layer's command text, the echo test.
#include "server/providers/tap/menu_typing.h"

#include <cstring>

void CMenuTyping::Reset() {
    m_nDialogueCounter = 0;
    m_nPendingChar = -1;
    m_bPauseAfterCommand = false;
    m_pause.Stop();
}

void CMenuTyping::SetPrompt(int n, const char* text) const {
    ModemSetUserPrompt(m_port.modemHandle, Prompt(n), text);
}

void CMenuTyping::ClearPrompts() const {
    for (int n = 1; n <= 8; ++n) {
        SetPrompt(n, nullptr);
    }
}

void CMenuTyping::SendCommand(const char* text) {
    (void)ModemSendCommand(m_port.modemHandle, text);
    const std::size_t length = std::strlen(text);
    if (length != 0 && text[length - 1] == '~') {
        m_bPauseAfterCommand = true;
    }
    TypePending();
}

std::uint32_t CMenuTyping::Poll() {
    ModemPoll(m_port.modemHandle);
    TypePending();
    return ModemResult(m_port.modemHandle);
}

// A typed character goes behind the command text already queued and after
// the pause that ends it.
void CMenuTyping::TypePending() {
    if (ModemSendCommandDone(m_port.modemHandle) == 0) {
        return;
    }
    if (m_bPauseAfterCommand) {
        // The last piece went out now: the pause runs from here.
        m_bPauseAfterCommand = false;
        m_pause.Start(kPauseMs);
    }
    if (m_pause.IsRunning()) {
        if (!m_pause.IsExpired()) {
            return;
        }
        m_pause.Stop();
    }
    if (m_nPendingChar < 0) {
        return;
    }
    (void)SerSendChar(m_port.serialHandle, static_cast<std::uint8_t>(m_nPendingChar));
    m_nPendingChar = -1;
}

bool CMenuTyping::SendNextChar(std::string_view text) {
    if (m_nDialogueCounter < 0 || m_nDialogueCounter >= static_cast<std::int32_t>(text.size())) {
        return false;
    }
    const char c = text[static_cast<std::size_t>(m_nDialogueCounter++)];
    const char echo[2] = {c, '\0'};
    SetPrompt(1, echo);
    m_nPendingChar = static_cast<unsigned char>(c);
    TypePending();
    return true;
}

bool CMenuTyping::EchoMatched(std::uint32_t lastResult) const {
    return lastResult == Prompt(1) ||
           (lastResult != Prompt(2) && ModemResultTriggered(m_port.modemHandle, Prompt(1)) != 0);
}
