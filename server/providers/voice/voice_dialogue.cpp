// The dialogue rules the voice providers share.
#include "server/providers/voice/voice_dialogue.h"

#include "base/files.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/config/setup.h"
#include "server/model/engine_services.h"

// Assigning a fresh object gives each member its default, including members added later.
void CVoiceDialogue::Reset() {
    *this = CVoiceDialogue{};
}

bool CVoiceDialogue::IsFastAndEasy() {
    const CSetup* setup = GetInstalledSetup();
    return setup != nullptr && setup->m_signFastAndEasy;
}

bool CVoiceDialogue::HasRemotePassword() {
    const CSetup* setup = GetInstalledSetup();
    return setup != nullptr && !setup->m_remoteControlPassword.empty();
}

bool CVoiceDialogue::SamePassword(const std::string& code, const std::string& password) {
    // The loop covers the whole password without an early exit, and a different length already
    // counts as a difference. Two empty texts are equal, so callers must rule out an empty
    // password first.
    unsigned difference = code.size() == password.size() ? 0u : 1u;
    for (std::size_t i = 0; i < password.size(); ++i) {
        const char c = i < code.size() ? code[i] : '\0';
        difference |= static_cast<unsigned char>(c ^ password[i]);
    }
    return difference == 0;
}

std::string CVoiceDialogue::SpokenPauses(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the pair CR LF becomes a pause: "a\r\nb" turns into "a\pau=300\b", while a lone CR
        // or LF is copied.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\\pau=300\\";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool CVoiceDialogue::EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::string upper = ToUpperText(text);
    // Only the text is converted, so the suffix must be passed in upper case. The length test
    // comes first because the subtraction would wrap for a shorter text.
    const std::string end = suffix;
    return upper.size() >= end.size() &&
           upper.compare(upper.size() - end.size(), end.size(), end) == 0;
}

std::string CVoiceDialogue::NamedFile(const std::string& folder, const std::string& name,
                                      const char* tracer) {
    // The name must be a single entry of the folder. Two dots are refused anywhere, so "a..b"
    // fails as well; the caller gets an empty path and has to check for it.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
        TracePrintf("%s: the file name is refused\n", tracer);
        return {};
    }
    return AppendPath(folder, name);
}

std::int32_t CVoiceDialogue::ChoosePrompt(bool anySignPending) {
    if (m_bRemoteControl) {
        // The result is announced once: after a command the first call gives -7 or -8 and clears
        // the flag, the next gives -6 again.
        if (m_bRemoteResultPending) {
            m_bRemoteResultPending = false;
            return m_bCodeAccepted ? -7 : -8;
        }
        return -6;
    }
    return m_bKeyPressed || anySignPending ? -1 : -4;
}

CVoiceDialogue::InputOutcome CVoiceDialogue::OnInputKey(std::uint32_t key, const std::string& label,
                                                        CPageCall* call,
                                                        const CPhoneNumber& receiverNumber,
                                                        std::string& queryAnswer) {
    if (IsDigitKey(key) || IsLetterKey(key)) {
        m_sCode += static_cast<char>(key);
        return InputOutcome::Collected;
    }
    if (key == '*') {
        m_sCode.clear();
        return InputOutcome::Request;
    }
    if (key != '#') {
        return InputOutcome::None;
    }
    const CSetup* setup = GetInstalledSetup();
    // Without a setup the password is empty, and remote control cannot be entered.
    const std::string password = setup != nullptr ? setup->m_remoteControlPassword : "";
    if (!m_bRemoteControl) {
        // The password is tried before the code is taken as a signature. The test for an empty
        // password matters, since otherwise a bare '#' would match it.
        if (!password.empty() && SamePassword(m_sCode, password)) {
            m_bRemoteControl = true;
            m_bPasswordKeyed = true;
            m_sCode.clear();
            return InputOutcome::Request;
        }
        // EvaluateCode reads m_sCode, so the code is cleared only afterwards.
        m_bCodeAccepted = EvaluateCode(label, call);
        if (!m_bCodeAccepted) {
            ++m_nWrongCodes;
        }
        m_sCode.clear();
        return InputOutcome::Acknowledge;
    }
    // In remote control a '#' with no code before it leaves that mode.
    if (m_sCode.empty()) {
        m_bRemoteControl = false;
        return InputOutcome::Request;
    }
    PageEngineServices& engine = GetEngineServices();
    RemoteSender sender;
    sender.calledNumber = call != nullptr ? receiverNumber.GetNumber() : std::string();
    std::string answer;
    // The code is tried as a query first and runs as a command only when it is none.
    if (engine.AnswerRemoteQuery(m_sCode, sender, answer)) {
        engine.GetValueStorage().ExpandOutsideText(answer, false, 1);
        m_bQueryPending = true;
        // Pauses are put in after the expansion, so line ends that come from expanded values
        // become pauses too.
        queryAnswer = SpokenPauses(answer);
        m_sCode.clear();
        return InputOutcome::Query;
    }
    const std::string receiver = call != nullptr ? call->GetReceiver().GetId() : std::string();
    m_bCodeAccepted =
        engine.ExecuteKeyedRemoteControl(label, m_sCode, receiver, call, m_bPasswordKeyed);
    if (!m_bCodeAccepted) {
        ++m_nWrongCodes;
    }
    // Makes the next ChoosePrompt announce the outcome kept in m_bCodeAccepted.
    m_bRemoteResultPending = true;
    m_sCode.clear();
    return IsTooManyWrongCodes() ? InputOutcome::Acknowledge : InputOutcome::Request;
}

bool CVoiceDialogue::EvaluateCode(const std::string& label, CPageCall* call) {
    // An empty code signs nothing, and OnInputKey counts it as a wrong one.
    if (m_sCode.empty()) {
        return false;
    }
    PageEngineServices& engine = GetEngineServices();
    if (call == nullptr) {
        return engine.SignByCodeFrom(label, m_sCode, m_sRemark);
    }
    if (!call->MatchSignStep(m_sCode)) {
        return false;
    }
    bool accepted = call->Sign(label, m_sCode, m_sRemark);
    const CSetup* setup = GetInstalledSetup();
    // This runs even when the call itself was signed, because the code may sign further messages;
    // a missing setup counts as the option being on. One success of the two is enough.
    if ((setup == nullptr || setup->m_signAllActiveVoice) &&
        engine.SignByCodeFrom(label, m_sCode, m_sRemark)) {
        accepted = true;
    }
    return accepted;
}
