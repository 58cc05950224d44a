// The user rights, the password check and the load of the stored form.
#include "server/app/rights.h"

#include <functional>

#include "base/profile.h"
#include "base/trace.h"
#include "platform/system_log.h"
#include "server/engine/command_handler.h"

bool CUserRights::IsProtected(int right) const {
    return m_rights != nullptr && (m_locked || m_rights->IsProtected(right));
}

bool CUserRights::CheckRight(int right, bool prompt) const {
    PasswordPrompt ask;
    {
        std::lock_guard lock(m_lock);
        if (!IsProtected(right)) {
            return true;
        }
        // In the locked state no typed password could succeed, so the user is not asked.
        if (!prompt || !m_prompt || m_locked) {
            return false;
        }
        // Copied, so that SetPasswordPrompt may replace the prompt while the dialog is open.
        ask = m_prompt;
    }
    // Not under the lock: the dialog waits for the user.
    const std::optional<std::string> typed = ask();
    if (!typed) {
        TracePrintf("CUserRights::CheckRight: right %d refused, the prompt was cancelled\n", right);
        return false;
    }
    std::function<void()> notice;
    {
        std::lock_guard lock(m_lock);
        // Tested afresh, because the rights may have been replaced or locked while the dialog was
        // open; the typed text is held against the present password.
        if (m_rights != nullptr && !m_locked && m_rights->CheckPassword(typed->c_str())) {
            return true;
        }
        // Copied here and called after the lock is released, so the notice may itself call into
        // this object.
        notice = m_wrongPassword;
    }
    // Never the typed text.
    TracePrintf("CUserRights::CheckRight: right %d refused, the password was wrong\n", right);
    if (notice) {
        notice();
    }
    return false;
}

void CUserRights::SetWrongPasswordNotice(std::function<void()> notice) {
    std::lock_guard lock(m_lock);
    m_wrongPassword = std::move(notice);
}

std::unique_ptr<CMoltraneRights> CUserRights::CopyRights() const {
    std::lock_guard lock(m_lock);
    if (m_rights == nullptr) {
        return nullptr;
    }
    auto copy = std::make_unique<CMoltraneRights>(*m_rights);
    if (m_locked) {
        // An undecodable value: nothing of it is offered as the password.
        (void)copy->SetPassword("");
    }
    return copy;
}

// Null rights open everything, as IsProtected then answers false. Forgetting the fingerprint lets
// the same damaged value be logged again if it returns.
void CUserRights::ReplaceRights(std::unique_ptr<CMoltraneRights> rights) {
    std::lock_guard lock(m_lock);
    m_rights = std::move(rights);
    m_locked = false;
    m_loggedUndecodable.clear();
}

int CMoltraneRights::SetupPassword(const SetupPasswordDialog& dialog) {
    SetupPasswordFields fields;
    fields.hasPassword = !m_password.empty();
    // One bit stands for its whole group here: 11 for 11 to 27, and 2 for 2 to 7.
    fields.settings = IsProtected(11);
    fields.operating = IsProtected(2);
    fields.exit = IsProtected(10);
    fields.shutdown = IsProtected(28);
    if (!dialog || !dialog(fields)) {
        return kCancelled;
    }
    // Keeping the password counts only if there is one. The password is settled before the mask,
    // so a refused one leaves the protection unchanged.
    if (!(fields.keepPassword && fields.hasPassword)) {
        if (fields.password.empty()) {
            return kEmptyPassword;
        }
        if (!SetPassword(fields.password)) {
            TracePrintf("CMoltraneRights::SetupPassword: the password holds a character the "
                        "stored form cannot keep; nothing changed\n");
            return kCancelled;
        }
    }
    // Starts with all bits set, so rights outside the four groups stay protected. With all four
    // switched off, bits 0, 1, 8, 9 and 29 to 31 remain, which is 0xE0000303.
    std::uint32_t mask = 0xFFFFFFFF;
    const auto clear = [&mask](int first, int last) {
        for (int bit = first; bit <= last; ++bit) {
            mask &= ~(std::uint32_t{1} << bit);
        }
    };
    if (!fields.settings) {
        clear(11, 27);
    }
    if (!fields.operating) {
        clear(2, 7);
    }
    if (!fields.exit) {
        clear(10, 10);
    }
    if (!fields.shutdown) {
        clear(28, 28);
    }
    m_protectionMask = mask;
    return kSetAnew;
}

void CUserRights::SetPasswordPrompt(PasswordPrompt prompt) {
    std::lock_guard lock(m_lock);
    m_prompt = std::move(prompt);
}

void CUserRights::LoadRights(CProfile& settings, CCommandHandler* handler) {
    const CSection section(settings, "Settings");
    const std::string stored = section.GetString("Password", "");
    // No stored password leaves the present rights as they are.
    if (stored.empty()) {
        return;
    }
    auto rights = std::make_unique<CMoltraneRights>(PasswordScrambler::FromSettings(section));
    const bool decoded = rights->Decode(stored);
    std::lock_guard lock(m_lock);
    if (decoded) {
        // A refusal by the handler is only traced; the new rights take effect all the same.
        if (handler != nullptr && !handler->SetPassword(rights->GetPassword())) {
            TracePrintf("LoadRights: the command interfaces keep their former password");
        }
        m_rights = std::move(rights);
        m_locked = false;
        m_loggedUndecodable.clear();
        return;
    }
    // Taking the damage for "no password" would open every right.
    rights->SetProtectionMask(0xFFFFFFFF);
    m_rights = std::move(rights);
    // From here CheckRight and MayRun refuse every protected right, even for a caller who gave a
    // password.
    m_locked = true;
    if (handler != nullptr) {
        (void)handler->SetPassword("");
    }
    // A hash is enough to recognise the same damaged value, so repeated loads log it once and the
    // stored text is not kept.
    const std::string fingerprint = std::to_string(std::hash<std::string>{}(stored));
    if (m_loggedUndecodable != fingerprint) {
        m_loggedUndecodable = fingerprint;
        const char* text = "LoadRights: the stored password does not decode; every right stays "
                           "protected until a new password is set";
        TracePrintf("%s", text);
        (void)platform::WriteSystemLog(platform::SystemLogPriority::Warning, "moltrane", text);
    }
}

bool CUserRights::HasPassword() const {
    std::lock_guard lock(m_lock);
    // Also true in the locked state, where the rights exist but their password could not be
    // decoded.
    return m_rights != nullptr;
}

std::uint32_t CUserRights::GetProtectionMask() const {
    std::lock_guard lock(m_lock);
    return m_rights != nullptr ? m_rights->GetProtectionMask() : 0;
}

bool CUserRights::MayRun(const CommandCaller& caller, const std::string& /*command*/,
                         CommandRight right) {
    if (right == CommandRight::None) {
        return true;
    }
    std::lock_guard lock(m_lock);
    if (!IsProtected(static_cast<int>(right))) {
        return true;
    }
    // A protected right needs a caller who gave the password, and the locked state overrides even
    // that.
    return !m_locked && caller.passwordGiven;
}
