// `CMenuTyping`: the typing side of a service's text menu over a modem, for
// the providers that drive such menus (Cityruf, the menu-dialogue SMS
// services). The modem layer's eight user prompts recognise the menu's
// texts: prompt n yields the modem result n << 16 in the step in which it
// matches, and setting a prompt restarts the matching. A text is typed one
// character at a time: prompt 1 becomes the character, which the service
// echoes.
//
// Typed characters go to the port as raw bytes, never through the modem
// layer's command text, so that "^" and "~" of a number or message stay
// themselves; each waits until the modem layer has sent its pending command
// text. A fixed command text that ends in "~" holds the typing for that
// pause as well (the modem layer's pause ends no command text of its own).
//
// The helper works on its provider's open port record, which it reads at
// every call; it keeps the dialogue counter the menu states share.
#pragma once

#include <cstdint>
#include <string_view>

#include "comm/tambrel.h"
#include "comm/timeout.h"
#include "server/lines/line_port.h"

class CMenuTyping {
public:
    // The modem result of user prompt n.
    static constexpr std::uint32_t Prompt(int n) {
        return static_cast<std::uint32_t>(n) * MODEM_RESULT_PROMPT;
    }

    explicit CMenuTyping(const CLinePort& port) : m_port(port) {}

    // Nothing waiting to be typed, no pause held, the counter 0.
    void Reset();

    // Prompt n (1 to 8); null or empty clears it.
    void SetPrompt(int n, const char* text) const;
    void ClearPrompts() const;
    // A fixed command text through the modem layer ("^X", "~" as it says).
    void SendCommand(const char* text);

    // Before a menu step: the modem layer's due command text, a typed
    // character due behind it, and the modem layer's result.
    [[nodiscard]] std::uint32_t Poll();

    // Types the character at the counter and raises the counter; prompt 1
    // becomes its echo. False, and nothing typed, when the text is complete.
    bool SendNextChar(std::string_view text);
    // The echo of the typed character came. An echo that also starts a
    // modem answer ("O" of "OK") leaves the result open, so the matched
    // prompt counts as well, unless prompt 2 is the result.
    [[nodiscard]] bool EchoMatched(std::uint32_t lastResult) const;

    [[nodiscard]] std::int32_t Counter() const { return m_nDialogueCounter; }
    void SetCounter(std::int32_t value) { m_nDialogueCounter = value; }

private:
    void TypePending();

    static constexpr std::uint32_t kPauseMs = 3000;

    const CLinePort& m_port;
    std::int32_t m_nDialogueCounter = 0;
    int m_nPendingChar = -1;
    bool m_bPauseAfterCommand = false;
    CTimeout m_pause;
};
