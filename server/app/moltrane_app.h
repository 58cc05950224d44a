// The application object: it owns the server's start-up and shut-down, its
// idle loop, the configuration watch and the user rights. One exists per
// process; the headless server creates it in main.
#pragma once

#include "server/app/db_connections.h"
#include "server/app/rights.h"
#include "server/app/idle_loop.h"
#include "server/app/server_loop.h"

class CPageEngine;
class CPagerDoc;

class CMoltraneApp {
public:
    CMoltraneApp(const CMoltraneApp&) = delete;
    CMoltraneApp& operator=(const CMoltraneApp&) = delete;

    // --- Start-up, shut-down, log writers and application services ---

    // --- Idle loop, configuration watch and reload ---

    // The framework's idle call (a window program); true for more idle time.
    bool OnIdle();
    // Reloads the configuration once the settings file has stayed unchanged
    // for a second; the engine turns go on meanwhile.
    void ReloadConfiguration();
    // Ends the program by the ending mode.
    void EndApplication();
    // The headless server: ticks every 100 ms until the application ends.
    void RunServerLoop();
    // 1 end the program, 2 end it at once; only the first request counts.
    // Safe in a signal handler: it also wakes the loop.
    void SetEndingMode(int mode) noexcept;
    [[nodiscard]] int GetEndingMode() const noexcept { return m_idle.GetEndingMode(); }
    // Start-up hands the idle work what it drives and arms the engine step.
    [[nodiscard]] IdleHandler& GetIdleHandler() { return m_idle; }
    // Other parts add their descriptors here, or wake it.
    [[nodiscard]] ServerLoop& GetServerLoop() { return m_serverLoop; }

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
    IdleHandler m_idle;
    ServerLoop m_serverLoop;

    // --- User rights and database connections ---
    CUserRights m_userRights;
};
