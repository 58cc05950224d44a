// The application object: it owns the server's start-up and shut-down, its
// idle loop, the configuration watch and the user rights. One exists per
// process; the headless server creates it in main.
#pragma once

#include "server/app/db_connections.h"
#include "server/app/rights.h"

class CPageEngine;
class CPagerDoc;

class CMoltraneApp {
public:
    CMoltraneApp(const CMoltraneApp&) = delete;
    CMoltraneApp& operator=(const CMoltraneApp&) = delete;

    // --- Start-up, shut-down, log writers and application services ---

    // --- Idle loop, configuration watch and reload ---

    // --- User rights and database connections ---

    // Every operating and setup command asks first.
    [[nodiscard]] bool CheckRight(int right, bool prompt) const {
        return m_userRights.CheckRight(right, prompt);
    }
    // At start-up and on every reload; `handler` gets the password copy.
    void LoadRights(CProfile& settings, CCommandHandler* handler) {
        m_userRights.LoadRights(settings, handler);
    }
    void LoadDbConnections(CProfile& settings, CDataValueStorage& values) {
        ::LoadDbConnections(settings, values);
    }
    // Also the engine's command rights (CPageEngine::SetCommandRights).
    [[nodiscard]] CUserRights& GetUserRights() { return m_userRights; }

private:
    // --- Start-up, shut-down, log writers and application services ---

    // --- Idle loop, configuration watch and reload ---

    // --- User rights and database connections ---
    CUserRights m_userRights;
};
