// The user rights: one password and the mask of the rights it protects,
// kept as "Password" of section "Settings" in the password scrambling of
// the class library. Without a stored password every right is granted; with
// one, a protected right is granted only to whoever types the password, each
// time anew. A stored value that does not decode protects every right and
// no typed text unlocks it, until a new password is set.
//
// The same object answers the command interfaces (ICommandRights): a
// protected right is granted to a command that carried the password.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/password.h"
#include "server/engine/engine_services.h"

class CProfile;
class CCommandHandler;

// What the set-password dialog shows and gives back. The dialog never
// holds the current password: with one set, its edits start with a stand-in
// text, and edits left untouched keep the password.
struct SetupPasswordFields {
    bool hasPassword = false;
    bool keepPassword = false;
    std::string password;
    std::string repetition;
    bool settings = true;  // rights 11 to 27
    bool operating = true; // rights 2 to 7
    bool exit = true;      // right 10
    bool shutdown = true;  // right 28
};

class CMoltraneRights : public CPassword {
public:
    using CPassword::CPassword;

    static constexpr int kSetAnew = 0;
    static constexpr int kCancelled = 1;
    static constexpr int kEmptyPassword = 2;
    // Runs the dialog on the fields; false when it was cancelled.
    using SetupPasswordDialog = std::function<bool(SetupPasswordFields&)>;

    // The boxes preset from rights 11, 2, 10 and 28; kSetAnew with the
    // typed (or kept) password and the mask of the ticked boxes,
    // kCancelled, or kEmptyPassword (nothing changed either way).
    int SetupPassword(const SetupPasswordDialog& dialog);
};

class CUserRights : public ICommandRights {
public:
    // Asks for the password; none when the user cancelled. The window
    // program installs its password dialog here.
    using PasswordPrompt = std::function<std::optional<std::string>()>;

    CUserRights() = default;
    CUserRights(const CUserRights&) = delete;
    CUserRights& operator=(const CUserRights&) = delete;

    // TRUE without a rights object or for a right that is not protected.
    // A protected right needs the prompt: without a prompt (or a window to
    // show it) it is refused, as is a cancelled or wrong password.
    [[nodiscard]] bool CheckRight(int right, bool prompt) const;
    void SetPasswordPrompt(PasswordPrompt prompt);
    // Told when a typed password was wrong (not on a cancel): the window
    // program shows its message there.
    void SetWrongPasswordNotice(std::function<void()> notice);

    // A copy of the rights object for the set-password dialog; null
    // without a password.
    [[nodiscard]] std::unique_ptr<CMoltraneRights> CopyRights() const;
    // The set password takes effect (null: none any more).
    void ReplaceRights(std::unique_ptr<CMoltraneRights> rights);

    // "Password" of "Settings": empty changes nothing; a value that decodes
    // becomes the rights object and the handler's password copy; one that
    // does not protects every right (logged once, never the value).
    void LoadRights(CProfile& settings, CCommandHandler* handler);

    [[nodiscard]] bool HasPassword() const;
    [[nodiscard]] std::uint32_t GetProtectionMask() const;

    [[nodiscard]] bool MayRun(const CommandCaller& caller, const std::string& command,
                              CommandRight right) override;

private:
    [[nodiscard]] bool IsProtected(int right) const;

    mutable std::mutex m_lock;
    std::unique_ptr<CMoltraneRights> m_rights;
    // The stored value did not decode: no password unlocks anything.
    bool m_locked = false;
    std::string m_loggedUndecodable;
    PasswordPrompt m_prompt;
    std::function<void()> m_wrongPassword;
};
