/*
 * Reads the settings file, settles which user is logged in, loads the model from the server and
 * tells the views what changed. LoadSettingsAndLogin is the one full pass: login, logout, refresh,
 * settings and an automatic update prepare its input and call it. Between passes CheckLastChange
 * compares the server's stamp with the newest one seen. m_loadedStamp belongs to the model held
 * here and m_newestStamp to the server; a difference between them marks the model as behind.
 */
#include "clients/harbick/harbick_doc.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/password.h"
#include "base/profile.h"
#include "base/regexp.h"
#include "base/text.h"
#include "clients/harbick/password_hash.h"

namespace {

constexpr const char* kServer = "Server";

// An empty filter and one that is no valid expression both let every name through, so a mistyped
// filter shows too much rather than nothing.
bool Matches(const std::string& filter, const std::string& name) {
    if (filter.empty()) {
        return true;
    }
    CRegExp expression(filter);
    if (!expression.IsValid()) {
        return true;
    }
    return expression.Match(name);
}

// A port as the file holds it: C number rules, 1 to 65535; else none.
bool ReadPort(const std::string& text, std::uint16_t& port) {
    // The character check comes first because the conversion gets base 0: "0x1F90" is read as
    // 8080, while a sign or another letter is turned away here. On failure port stays untouched,
    // so the caller's default holds.
    if (text.empty() || text.find_first_not_of(" 0123456789xXabcdefABCDEF") != std::string::npos) {
        return false;
    }
    const std::uint32_t value = TextToULong(text, 0);
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

CHarbickDoc::CHarbickDoc() {
    // A bare name gives "Harbick.cfg", relative to the working directory, until SetSettingsPath
    // names another file.
    m_settingsPath = SettingsPathFor("Harbick");
}

std::string CHarbickDoc::SettingsPathFor(const std::string& programPath) {
    return std::filesystem::path(programPath).replace_extension(".cfg").string();
}

void CHarbickDoc::UpdateViews(int hint) {
    if (m_hooks.updateViews) {
        m_hooks.updateViews(hint);
    }
}

void CHarbickDoc::OnNewDocument() {
    m_title = kNotLoggedIn;
}

void CHarbickDoc::LoadSettingsAndLogin() {
    // Off until the login is through: a timer check that arrives while the login hook runs would
    // otherwise start this method again from CheckLastChange.
    m_autoUpdate = 0;
    CProfile profile(m_settingsPath);
    CSection server(profile, kServer);
    m_client.SetHost(server.GetString("Name", m_client.GetHost()));
    std::uint16_t port = m_client.GetPort();
    if (ReadPort(server.GetString("Port", std::to_string(m_client.GetPort())), port)) {
        m_client.SetPort(port);
    }
    // The server's own command password, kept scrambled; never shown.
    const std::string stored = server.GetString("CommandPassword", "");
    m_client.SetCommandPassword(stored.empty() ? std::string() : CPassword(stored).GetPassword());

    std::vector<std::string> sections;
    (void)profile.GetSectionNames(sections);
    m_loginMode = sections.size() > 1;
    if (m_hooks.loginModeChanged) {
        m_hooks.loginModeChanged(m_loginMode);
    }
    if (!m_loginMode) {
        m_groupFilter = server.GetString("Groups", std::string_view(m_groupFilter));
        m_receiverFilter = server.GetString("Receivers", std::string_view(m_receiverFilter));
    } else if (m_userName != "*") {
        int dialogs = 0;
        // The name and password already held are tried before the hook is asked, so a refresh by a
        // logged-in user passes without a dialog. Each answer is checked on the next turn: after
        // the third wrong one the loop meets dialogs == 3 and ends the program.
        for (;;) {
            const std::string hash = m_userName.empty()
                                         ? std::string()
                                         : CSection(profile, m_userName).GetString("Password", "");
            if (!m_userName.empty() && harbick::CheckPasswordHash(m_password, hash)) {
                break;
            }
            if (dialogs == 3) {
                // The hook may return, so the load stops here and the model stays as it was.
                if (m_hooks.exitProgram) {
                    m_hooks.exitProgram();
                    return;
                }
                std::exit(0);
            }
            ++dialogs;
            if (m_hooks.login) {
                m_hooks.login(m_userName, m_password);
            }
        }
        m_title = m_userName;
        CSection user(profile, m_userName);
        m_groupFilter = user.GetString("Groups", std::string_view(m_groupFilter));
        m_receiverFilter = user.GetString("Receivers", std::string_view(m_receiverFilter));
    }
    m_autoUpdate = server.GetInt("AutoUpdate", 0);

    m_serverProblem = m_model.RefreshFromServer(m_client);
    m_newestStamp = m_client.GetLastChange();
    if (m_serverProblem.empty() && m_newestStamp.empty() && m_model.empty() &&
        m_model.m_groups.empty() && m_client.GetFailure() == CMoltraneClient::Failure::None) {
        // Connected, but every command answered empty: a server that wants
        // its command password.
        m_serverProblem = "Der Server hat die Befehle abgelehnt";
    }
    m_loadedStamp = m_newestStamp;
    UpdateViews(kHintAll);
}

void CHarbickDoc::CheckLastChange(bool byTimer) {
    const std::string stamp = m_client.GetLastChange();
    if (stamp == m_newestStamp) {
        return;
    }
    m_newestStamp = stamp;
    if (byTimer) {
        if (m_autoUpdate != 0) {
            LoadSettingsAndLogin();
        } else {
            UpdateViews(kHintStatus);
        }
        return;
    }
    // Called after the program's own write: the model carries that change itself, so the loaded
    // stamp follows without a reload.
    m_loadedStamp = m_newestStamp;
    UpdateViews(kHintStatus);
}

void CHarbickDoc::OnLogin() {
    // In login mode an empty name can't pass the password check, so the dialog comes up even while
    // the last user's password is still held.
    m_userName.clear();
    LoadSettingsAndLogin();
}

void CHarbickDoc::OnLogout() {
    m_autoUpdate = 0;
    m_password.clear();
    // The name "*" makes LoadSettingsAndLogin skip the login loop and the user's section, so in
    // login mode the title and filters set here stay in force.
    m_userName = "*";
    m_title = kNotLoggedIn;
    m_groupFilter = "------";
    m_receiverFilter = "------";
    LoadSettingsAndLogin();
}

void CHarbickDoc::OnRefresh() {
    LoadSettingsAndLogin();
}

void CHarbickDoc::OnSettings() {
    Settings settings{m_client.GetHost(), m_client.GetPort(), m_groupFilter, m_receiverFilter,
                      m_autoUpdate != 0};
    if (!m_hooks.settings || !m_hooks.settings(settings)) {
        return;
    }
    // The dialog refuses any other port; a wrapped one would reach another.
    if (settings.port < 1 || settings.port > 65535) {
        return;
    }
    m_client.SetHost(settings.host);
    m_client.SetPort(static_cast<std::uint16_t>(settings.port));
    m_client.Disconnect();
    m_groupFilter = settings.groups;
    m_receiverFilter = settings.receivers;
    m_autoUpdate = settings.autoUpdate ? 1 : 0;
    CProfile profile(m_settingsPath);
    {
        // The block ends the batch before the reload below, which reads the same file and sets the
        // members from it again.
        ProfileWriteBatch batch(profile);
        CSection server(profile, kServer);
        (void)server.WriteString("Name", settings.host);
        (void)server.WriteLong("Port", static_cast<std::int32_t>(settings.port));
        (void)server.WriteString("Groups", settings.groups);
        (void)server.WriteString("Receivers", settings.receivers);
        (void)server.WriteInt("AutoUpdate", m_autoUpdate);
        (void)batch.Commit();
    }
    LoadSettingsAndLogin();
}

bool CHarbickDoc::IsCommandEnabled(int command) const {
    switch (command) {
    case kCommandLogin:
        return m_loginMode && (m_userName.empty() || m_userName == "*");
    case kCommandLogout:
        return m_loginMode && m_userName != "*";
    case kCommandSettings:
        // In login mode the filters come from the user's section, while OnSettings writes those of
        // the server section.
        return !m_loginMode;
    case kCommandRefresh:
        return true;
    default:
        return false;
    }
}

bool CHarbickDoc::MatchesReceiverFilter(const std::string& name) const {
    return Matches(m_receiverFilter, name);
}

bool CHarbickDoc::MatchesGroupFilter(const std::string& name) const {
    return Matches(m_groupFilter, name);
}
