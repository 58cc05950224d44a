// The application object's idle loop, configuration watch and reload: thin
// forwards to the idle work and the headless loop it owns.
#include "server/app/moltrane_app.h"

bool CMoltraneApp::OnIdle() {
    return m_idle.OnIdle();
}

void CMoltraneApp::ReloadConfiguration() {
    m_idle.GetConfigurationWatch().ReloadConfiguration();
}

void CMoltraneApp::EndApplication() {
    m_idle.EndApplication();
}

void CMoltraneApp::RunServerLoop() {
    m_serverLoop.SetTick([this] { m_idle.ServerTick(); });
    m_serverLoop.Run();
}

void CMoltraneApp::SetEndingMode(int mode) noexcept {
    if (m_idle.SetEndingMode(mode)) {
        m_serverLoop.Wake();
    }
}
