#include "server/app/idle_loop.h"

#include <cstdlib>

#include "server/app/pager_doc.h"

namespace {

void Run(const std::function<void()>& step) {
    if (step) {
        step();
    }
}

} // namespace

bool IdleHandler::SetEndingMode(int mode) noexcept {
    if (mode != kEnd && mode != kEndAtOnce) {
        return false;
    }
    int running = kRunning;
    return m_endingMode.compare_exchange_strong(running, mode);
}

bool IdleHandler::IsQuickConfigurationRunning() const {
    return m_hooks.isQuickConfigurationRunning && m_hooks.isQuickConfigurationRunning();
}

bool IdleHandler::OnIdle() {
    bool moreWork = false;
    Run(m_hooks.fireComEvents);
    m_watch.Step();
    if (m_engineStep.IsExpired()) {
        // While the quick configuration runs the step stays due and is
        // tried again on the next call.
        if (IsQuickConfigurationRunning()) {
            return moreWork;
        }
        moreWork = RunEngineStep(1);
        m_engineStep.Start(kEngineStepMs);
    }
    return moreWork;
}

void IdleHandler::ServerTick() {
    Run(m_hooks.fireComEvents);
    m_watch.Step();
    // The tick is the loop's 100 ms rhythm; before start-up armed the step
    // there is no engine to drive.
    if (!m_engineStep.IsRunning() || IsQuickConfigurationRunning()) {
        return;
    }
    (void)RunEngineStep(kMaxTurnsPerTick);
}

bool IdleHandler::RunEngineStep(int maxTurns) {
    if (GetEndingMode() != kRunning) {
        EndApplication();
    }
    bool moreWork = m_hooks.idleStep && m_hooks.idleStep();
    if (CPagerDoc* document = m_hooks.statusDocument ? m_hooks.statusDocument() : nullptr) {
        for (int turn = 0; turn < maxTurns; ++turn) {
            if (!document->EngineTurn()) {
                break;
            }
        }
    }
    return moreWork;
}

void IdleHandler::EndApplication() {
    const int mode = GetEndingMode();
    Run(m_hooks.deactivateEngine);
    if (mode == kEndAtOnce) {
        // No shut-down follows: stop what runs and keep the work first.
        Run(m_hooks.stopEngine);
        if (CPagerDoc* document = m_hooks.statusDocument ? m_hooks.statusDocument() : nullptr) {
            (void)document->SaveModified();
        }
    }
    Run(m_hooks.clearStartingProgram);
    Run(m_hooks.leaveLoop);
    if (mode == kEndAtOnce) {
        if (m_hooks.exitProcess) {
            m_hooks.exitProcess(0);
        } else {
            std::exit(0);
        }
    }
}
