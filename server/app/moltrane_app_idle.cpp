// The application object's idle loop, configuration watch and reload: thin
// forwards to the idle work and the headless loop it owns.
#include "server/app/moltrane_app.h"

#include "server/engine/page_engine.h"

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
    m_pLoop->SetTick([this] {
        switch (m_idle.ServerTick()) {
        case IdleHandler::TickOutcome::kWorkWaiting:
            m_pLoop->SetNextTickIn(0);
            break;
        case IdleHandler::TickOutcome::kLineActive:
            m_pLoop->SetNextTickIn(kActiveLineTickMs);
            break;
        case IdleHandler::TickOutcome::kIdle:
            break;
        }
    });
    // A command's arrival ends the loop's sleep.
    if (m_pEngine) {
        m_pEngine->GetCommandQueue().SetWakeUp([this] { m_pLoop->Wake(); });
    }
    m_pLoop->Run();
    if (m_pEngine) {
        m_pEngine->GetCommandQueue().SetWakeUp({});
    }
}

void CMoltraneApp::SetEndingMode(int mode) noexcept {
    if (m_idle.SetEndingMode(mode)) {
        m_pLoop->Wake();
    }
}
