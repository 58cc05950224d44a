// One engine turn: the one routine that advances the engine, called by the
// loop every 100 ms and up to ten times in a row while a line has work.
// Every step is a polled deadline or one bounded unit of work, so a turn
// never blocks the loop.
#include <algorithm>
#include <chrono>

#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/app/pager_doc.h"
#include "server/model/page_call_array.h"

namespace {

// The timing traces' category.
constexpr std::uint32_t kTimingTraceCategory = 0x40000;

// The longest period a Tambrel deadline can hold, in seconds.
constexpr std::int32_t kMaxCyclePeriod = 0x7FFFFFFF / 1000;

// A running deadline is never 0.
std::uint32_t Running(std::uint32_t deadline) {
    return deadline != 0 ? deadline : 1;
}

// Keeps the flag set while the line step runs, also when a step throws.
class LineStepGuard {
public:
    explicit LineStepGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    LineStepGuard(const LineStepGuard&) = delete;
    LineStepGuard& operator=(const LineStepGuard&) = delete;
    ~LineStepGuard() { m_flag = false; }

private:
    bool& m_flag;
};

} // namespace

bool CPagerDoc::EngineTurn() {
    if (m_host.IsQuickConfigurationRunning() || m_host.IsEnding()) {
        return false;
    }
    // A measure, not a deadline: the real clock, also under a test's clock.
    const auto started = std::chrono::steady_clock::now();
    const bool lineActive = RunTurn();
    const std::int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
    if (took > m_longestTurnUs) {
        m_longestTurnUs = took;
        if ((TraceGetMask() & kTimingTraceCategory) != 0) {
            TraceCategoryPrintf(kTimingTraceCategory,
                                "CPagerDoc::EngineTurn: longest turn %lld us\n",
                                static_cast<long long>(took));
        }
    }
    return lineActive;
}

bool CPagerDoc::HasWorkWaiting() {
    if (m_host.IsQuickConfigurationRunning() || m_host.IsEnding()) {
        return false;
    }
    return m_engine.HasWorkWaiting();
}

void CPagerDoc::StepLines() {
    if (!m_inLineStep) {
        LineStepGuard guard(m_inLineStep);
        bool lineActive = false;
        RunLineSteps(lineActive);
    }
}

bool CPagerDoc::RunTurn() {
    struct TurnBracket {
        EngineTurnSteps& steps;
        explicit TurnBracket(EngineTurnSteps& s) : steps(s) { steps.BeginTurn(); }
        TurnBracket(const TurnBracket&) = delete;
        TurnBracket& operator=(const TurnBracket&) = delete;
        ~TurnBracket() { steps.EndTurn(); }
    } bracket(m_engine);
    bool lineActive = false;
    m_engine.HandleMessageLink();
    m_engine.DoCommandHandling();
    m_engine.DoJobHandling();
    m_engine.PollProviders();
    RunCycleProgram();

    (void)CollectBackgroundSave();
    if (m_saveDeadline.IsExpired()) {
        if (IsModified()) {
            (void)StartBackgroundSave();
        }
        m_saveDeadline.Start(kSaveCheckMs);
    }

    const int configured = m_engine.GetConfiguredLineCount();
    if (configured < m_engine.GetLineAutomatCount()) {
        m_engine.CreateLines(configured);
        AddHints(kHintLines);
    }

    // A turn nested inside a line's step (a message loop run from there)
    // leaves the lines alone.
    if (!m_inLineStep) {
        LineStepGuard guard(m_inLineStep);
        RunLineSteps(lineActive);
    }

    if (const std::int32_t count = m_lists.activeCalls.GetChangeCounter();
        count != m_seenActiveCount) {
        m_seenActiveCount = count;
        AddHints(kHintActiveCalls);
    }
    if (const std::int32_t count = m_lists.doneCalls.GetChangeCounter(); count != m_seenDoneCount) {
        m_seenDoneCount = count;
        AddHints(kHintDoneCalls);
    }
    RefreshViews();
    if (m_jobJournal) {
        m_jobJournal->WriteChanged();
    }
    return lineActive;
}

// The next expiry counts from the previous one, so turns held up catch up
// one run per turn.
void CPagerDoc::RunCycleProgram() {
    const std::int32_t period = std::min(m_engine.GetCyclePeriod(), kMaxCyclePeriod);
    if (period <= 0) {
        return;
    }
    const auto interval = static_cast<std::uint32_t>(period) * 1000u;
    if (m_cycleDeadline != 0 && TimerTimeout(m_cycleDeadline) != 0) {
        m_engine.RunSystemProgram();
        m_cycleDeadline = Running(TimerStartInterval(m_cycleDeadline, interval));
    } else if (m_cycleDeadline == 0) {
        m_cycleDeadline = Running(TimerStart(interval));
    }
}

void CPagerDoc::RunLineSteps(bool& lineActive) {
    for (int line = 0; line < m_engine.GetLineAutomatCount(); ++line) {
        if (m_engine.GetLineRunState(line) >= 0) {
            m_engine.RunLine(line);
        }
    }
    for (int line = 0; line < m_engine.GetLineAutomatCount(); ++line) {
        m_engine.RunLine(line);
        if (m_engine.IsLineActive(line)) {
            lineActive = true;
        }
    }
    // Under continuous line activity the deadlines and the log list would
    // wait for ever: they run at least once a second.
    if (!lineActive || m_callCheckDeadline.IsExpired()) {
        m_engine.CheckCallTimeouts();
        (void)m_engine.MoveDoneCallsToLog();
        ArmCallCheck();
    }
}

// Tambrel adds its resolution to every deadline; taken off here, so that
// the check comes within the second.
void CPagerDoc::ArmCallCheck() {
    m_callCheckDeadline.Start(kCallCheckMs - TimerGetResolution());
}

// The views are rebuilt at most every n + 1 turns for n active calls, so
// the refresh rate falls as the load rises; hints are gathered meanwhile.
void CPagerDoc::RefreshViews() {
    if (m_pendingHints == 0) {
        m_engine.CheckMessageLimitsTimer();
        return;
    }
    if (m_refreshCountdown > 0) {
        --m_refreshCountdown;
        return;
    }
    m_engine.RefreshStatus();
    const std::uint32_t hints = m_pendingHints;
    m_pendingHints = 0;
    m_host.UpdateAllViews(hints);
    m_refreshCountdown = std::min(m_lists.activeCalls.GetCount(), kMaxRefreshCountdown);
}
