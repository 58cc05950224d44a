// `CVoiceDialogue`: the dialogue rules both voice providers (modem and
// ISDN) follow once the called person or a caller listens: the code typed on
// the telephone keys, the remote-control password and its commands, remote
// queries, the choice of the prompt, the evaluation of a code and of a
// hang-up, and which file a message text may name. The providers keep the
// telephony (what plays, which key came, when a step ends); this class keeps
// what a key means.
#pragma once

#include <cstdint>
#include <string>

#include "server/model/page_call.h"
#include "server/config/phone_number.h"

class CVoiceDialogue {
public:
    // Codes in one call that are neither accepted nor the password.
    static constexpr int kMaxWrongCodes = 3;

    // What a key in the code input leads to.
    enum class InputOutcome {
        None,        // nothing for the dialogue
        Collected,   // a digit or letter went into the code (input deadline anew)
        Request,     // ask again (a new prompt, a command's result)
        Query,       // speak the query answer, then ask again
        Acknowledge, // confirm the evaluated code
    };

    // A fresh dialogue of a new call or an answered caller.
    void Reset();

    // The prompt to play at the request: -6 to -8 in remote-control mode
    // (a command's result once), else -1 when a call waits for a code or a
    // key was pressed, else -4.
    [[nodiscard]] std::int32_t ChoosePrompt(bool anySignPending);

    // A key of the code input. `label` names the line, `call` the call the
    // dialogue belongs to (none for an answered caller), `receiverNumber`
    // its receiver. A query answer goes into `queryAnswer` (with the
    // spoken pauses).
    InputOutcome OnInputKey(std::uint32_t key, const std::string& label, CPageCall* call,
                            const CPhoneNumber& receiverNumber, std::string& queryAnswer);

    // The code buffer against the call, or against every waiting call.
    bool EvaluateCode(const std::string& label, CPageCall* call);
    // The hang-up evaluation; `callerCode` is tried first while a code is
    // awaited and nothing was typed (true when it acknowledged).
    template <typename CallerCode>
    void EvaluateOnHangUp(const std::string& label, CPageCall* call, CallerCode callerCode);
    void EvaluateOnHangUp(const std::string& label, CPageCall* call) {
        EvaluateOnHangUp(label, call, [] { return false; });
    }

    [[nodiscard]] bool IsTooManyWrongCodes() const { return m_nWrongCodes >= kMaxWrongCodes; }

    // --- rules without state ---
    // Every character of the password is compared, whatever the code holds.
    [[nodiscard]] static bool SamePassword(const std::string& code, const std::string& password);
    // CR LF as a spoken pause.
    [[nodiscard]] static std::string SpokenPauses(const std::string& text);
    [[nodiscard]] static bool EndsWithNoCase(const std::string& text, const char* suffix);
    // A file named in a message text is a bare name in `folder`; any other
    // (a "/", "..", a NUL, empty) is refused with an empty answer.
    [[nodiscard]] static std::string NamedFile(const std::string& folder, const std::string& name,
                                               const char* tracer);
    [[nodiscard]] static bool IsDigitKey(std::uint32_t key) { return key >= '0' && key <= '9'; }
    [[nodiscard]] static bool IsLetterKey(std::uint32_t key) { return key >= 'A' && key <= 'D'; }
    [[nodiscard]] static bool IsFastAndEasy();
    [[nodiscard]] static bool HasRemotePassword();

    std::string m_sCode;
    std::string m_sRemark;
    bool m_bCodeAwaited = false;
    bool m_bCodeAccepted = false;
    bool m_bKeyPressed = false;
    bool m_bHashInPrompt = false;
    bool m_bRemoteControl = false;
    bool m_bPasswordKeyed = false;
    bool m_bQueryPending = false;
    bool m_bRemoteResultPending = false;
    int m_nWrongCodes = 0;
};

template <typename CallerCode>
void CVoiceDialogue::EvaluateOnHangUp(const std::string& label, CPageCall* call,
                                      CallerCode callerCode) {
    if (m_bCodeAwaited && m_sCode.empty()) {
        m_bCodeAccepted = callerCode();
        if (!m_bCodeAccepted) {
            m_sCode = "*";
            m_bCodeAccepted = EvaluateCode(label, call);
        }
        m_sCode.clear();
    } else if (IsFastAndEasy()) {
        m_bCodeAccepted = EvaluateCode(label, call);
        m_sCode.clear();
    }
}
