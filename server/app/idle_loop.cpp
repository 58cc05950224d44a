/*
 * Drives the engine from one of two entry points, both of which fire the events and step the watch
 * first. OnIdle waits for the timeout and makes one turn; ServerTick ignores its expiry, can make
 * turns back to back and reports what is left. A set ending mode is acted on in RunIdleStep, which
 * OnIdle reaches directly, while ServerTick first lets FinishLineAttempts hold it back.
 */
#include "server/app/idle_loop.h"

#include <cstdlib>

#include "platform/tick_count.h"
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
    // Swaps only from 0, so the first request wins: after mode 1 a request for 2 returns false and
    // the mode stays 1.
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
        moreWork = RunIdleStep();
        (void)RunTurns(false);
        // Started again only after the work, so the step's own duration adds to the 100 ms.
        m_engineStep.Start(kEngineStepMs);
    }
    return moreWork;
}

IdleHandler::TickOutcome IdleHandler::ServerTick() {
    Run(m_hooks.fireComEvents);
    m_watch.Step();
    // Before start-up armed the step there is no engine to drive.
    if (!m_engineStep.IsRunning() || IsQuickConfigurationRunning()) {
        return TickOutcome::kIdle;
    }
    if (FinishLineAttempts()) {
        return TickOutcome::kLineActive;
    }
    (void)RunIdleStep();
    return RunTurns(true);
}

bool IdleHandler::FinishLineAttempts() {
    CPagerDoc* document = m_hooks.statusDocument ? m_hooks.statusDocument() : nullptr;
    if (GetEndingMode() != kEnd || document == nullptr || !m_hooks.linesCarryCalls) {
        return false;
    }
    // Started once, on the first ending tick; a new start on each later tick would keep pushing
    // the limit ahead.
    if (!m_endingLines.IsRunning()) {
        Run(m_hooks.beginEnding);
        m_endingLines.Start(kEndingLinesMs);
    }
    if (m_endingLines.IsExpired() || !m_hooks.linesCarryCalls()) {
        document->MoveDoneCallsToLog();
        return false;
    }
    document->StepLines();
    return true;
}

bool IdleHandler::RunIdleStep() {
    if (GetEndingMode() != kRunning) {
        EndApplication();
    }
    return m_hooks.idleStep && m_hooks.idleStep();
}

IdleHandler::TickOutcome IdleHandler::RunTurns(bool backToBack) {
    CPagerDoc* document = m_hooks.statusDocument ? m_hooks.statusDocument() : nullptr;
    if (document == nullptr) {
        return TickOutcome::kIdle;
    }
    const std::uint32_t started = platform::GetTickCount();
    int lineTurns = 0;
    for (;;) {
        const bool lineActive = document->EngineTurn();
        const bool waiting = document->HasWorkWaiting();
        const TickOutcome outcome = waiting      ? TickOutcome::kWorkWaiting
                                    : lineActive ? TickOutcome::kLineActive
                                                 : TickOutcome::kIdle;
        // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 4 it gives
        // 20, which ends the slice.
        if (!backToBack || outcome == TickOutcome::kIdle ||
            platform::GetTickCount() - started >= kTurnSliceMs) {
            return outcome;
        }
        if (!waiting && ++lineTurns >= kMaxLineTurnsPerTick) {
            return outcome;
        }
    }
}

// Can run on several steps until the loop is left, and beginEnding may already have run in
// FinishLineAttempts, so the hooks must bear repeated calls.
void IdleHandler::EndApplication() {
    const int mode = GetEndingMode();
    Run(m_hooks.beginEnding);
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
