// CHarbickDoc: the group tool's document: its settings file with the user
// sections, the login, the model read from the server and the check of the
// server's last-change stamp. The window reaches the user through the
// hooks; the document itself has no windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "clients/harbick/harbick_model.h"
#include "clients/harbick/moltrane_client.h"

class CHarbickDoc {
public:
    static constexpr int kCommandSettings = 32772;
    static constexpr int kCommandRefresh = 32771;
    static constexpr int kCommandLogin = 32777;
    static constexpr int kCommandLogout = 32779;
    static constexpr int kHintAll = 0;
    static constexpr int kHintStatus = 4;
    static constexpr const char* kNotLoggedIn = "Nicht Angemeldet";

    struct Settings {
        std::string host;
        std::uint32_t port = 0; // as entered; 1 to 65535 is taken
        std::string groups;
        std::string receivers;
        bool autoUpdate = false;
    };

    struct Hooks {
        // Shows the login dialog with the values; they come back however
        // it was closed.
        std::function<void(std::string& user, std::string& password)> login;
        // The settings dialog; true on OK.
        std::function<bool(Settings&)> settings;
        std::function<void(int hint)> updateViews;
        // Three failed logins: the program ends (exit code 0).
        std::function<void()> exitProgram;
        // Without login mode the caption is the template's title alone.
        std::function<void(bool loginMode)> loginModeChanged;
    };

    CHarbickDoc();
    virtual ~CHarbickDoc() = default;

    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    void SetSettingsPath(const std::string& path) { m_settingsPath = path; }
    [[nodiscard]] const std::string& GetSettingsPath() const { return m_settingsPath; }

    void OnNewDocument();
    void LoadSettingsAndLogin();
    void CheckLastChange(bool byTimer);
    void OnLogin();
    void OnLogout();
    void OnRefresh();
    void OnSettings();
    [[nodiscard]] bool IsCommandEnabled(int command) const;

    [[nodiscard]] bool MatchesReceiverFilter(const std::string& name) const;
    [[nodiscard]] bool MatchesGroupFilter(const std::string& name) const;

    CMoltraneClient& GetClient() { return m_client; }
    harbick::CReceiverArray& GetModel() { return m_model; }
    [[nodiscard]] const std::string& GetLoadedStamp() const { return m_loadedStamp; }
    [[nodiscard]] const std::string& GetNewestStamp() const { return m_newestStamp; }
    [[nodiscard]] bool IsLoginMode() const { return m_loginMode; }
    [[nodiscard]] const std::string& GetUserName() const { return m_userName; }
    [[nodiscard]] const std::string& GetGroupFilter() const { return m_groupFilter; }
    [[nodiscard]] const std::string& GetReceiverFilter() const { return m_receiverFilter; }
    [[nodiscard]] bool GetAutoUpdate() const { return m_autoUpdate != 0; }
    [[nodiscard]] const std::string& GetTitle() const { return m_title; }
    // Why the last load could not read the server; empty when it could.
    [[nodiscard]] const std::string& GetServerProblem() const { return m_serverProblem; }
    void SetServerProblem(const std::string& problem) { m_serverProblem = problem; }

    // The settings file beside a program: its path with the extension ".cfg".
    [[nodiscard]] static std::string SettingsPathFor(const std::string& programPath);

private:
    void UpdateViews(int hint);

    CMoltraneClient m_client;
    std::string m_loadedStamp;
    std::string m_newestStamp;
    harbick::CReceiverArray m_model;
    bool m_loginMode = false;
    std::string m_userName;
    std::string m_password;
    std::string m_groupFilter = ".*";
    std::string m_receiverFilter = ".*";
    std::int32_t m_autoUpdate = 0;

    std::string m_settingsPath;
    std::string m_title;
    std::string m_serverProblem;
    Hooks m_hooks;
};
