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
        if (!prompt || !m_prompt || m_locked) {
            return false;
        }
        ask = m_prompt;
    }
    // Not under the lock: the dialog waits for the user.
    const std::optional<std::string> typed = ask();
    if (!typed) {
        return false;
    }
    std::lock_guard lock(m_lock);
    return m_rights != nullptr && !m_locked && m_rights->CheckPassword(typed->c_str());
}

void CUserRights::SetPasswordPrompt(PasswordPrompt prompt) {
    std::lock_guard lock(m_lock);
    m_prompt = std::move(prompt);
}

void CUserRights::LoadRights(CProfile& settings, CCommandHandler* handler) {
    const CSection section(settings, "Settings");
    const std::string stored = section.GetString("Password", "");
    if (stored.empty()) {
        return;
    }
    auto rights = std::make_unique<CMoltraneRights>(PasswordScrambler::FromSettings(section));
    const bool decoded = rights->Decode(stored);
    std::lock_guard lock(m_lock);
    if (decoded) {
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
    m_locked = true;
    if (handler != nullptr) {
        (void)handler->SetPassword("");
    }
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
    return !m_locked && caller.passwordGiven;
}
