// `CServiceProviderMenu`: the provider side of a service's text menu over a
// modem, for the providers that drive such menus (the Cityruf menu, the
// menu-dialogue SMS services). A derived class gives its menu's state table
// and the entries of its states; this class polls the modem layer while a
// menu state runs, types a text one echoed character at a time with
// `CMenuTyping`, and ends a state on the abort flag or its time-out.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/model/call_result_codes.h"
#include "server/providers/tap/menu_typing.h"
#include "server/providers/tap/service_provider_tap.h"

class CServiceProviderMenu : public CServiceProviderTAP {
public:
    // In the menu, the modem's command text and result before every step.
    void OnStep() override;

protected:
    static constexpr std::uint32_t kMenuWaitMs = 10000;
    static constexpr std::uint32_t kEchoWaitMs = 5000;

    static constexpr std::uint32_t Prompt(int n) { return CMenuTyping::Prompt(n); }

    // The menu's states.
    [[nodiscard]] virtual const AutomatStateRecord* MenuStates() const = 0;
    // Switches to a menu state and runs its entry at once, so that its
    // prompts are in place before the next characters are read.
    virtual void EnterState(std::int32_t id) = 0;

    // Types the character at the dialogue counter; false when the text is
    // complete.
    bool SendNextChar(const std::string& text) { return m_typing.SendNextChar(text); }
    // A typing state's entry: `text` from its first character. An empty
    // text is complete at once: `done` is sent and `next` entered, and the
    // answer is false.
    bool StartTyping(const std::string& text, const char* done, std::int32_t next);
    // In a typing state: on the echo the next character of `text`, or, with
    // the text complete, `done` and `next`. False when no echo came.
    bool TypeOnEcho(const std::string& text, const char* done, std::int32_t next);
    // Every menu state's end: the abort flag, then the time-out.
    void FinishOnAbortOrTimeout();

    CMenuTyping m_typing{m_linePort};
    CTimeout m_timeout;
};
