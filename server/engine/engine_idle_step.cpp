// The engine's idle step: every 10 s the per-minute rates,
// shift control by script or by digital inputs, every 500 ms the watchdog of
// the processor load and the I/O manager, and the cyclic evaluation of the
// signal expressions. Each part runs only when its deadline has passed, so
// the step returns at once on most calls; the signal expressions take at
// most 50 ms a call (the signal list's own bound).
#include <algorithm>
#include <cstdio>

#include "base/caught_exception.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "iomanager/pivdex.h"
#include "platform/tick_count.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"

namespace {

constexpr std::uint32_t kRatesPeriodMs = 10000;
constexpr std::uint32_t kWatchdogMs = 500;
constexpr std::uint32_t kWatchdogAfterErrorMs = 5000;
constexpr std::uint32_t kIoReopenMs = 30000;
constexpr int kLoadFailure = 5;
constexpr std::int32_t kLoadFailureValue = 63;
constexpr int kIoFailure = 3;
constexpr std::int32_t kIoFailureValue = 36;
constexpr int kLoadAlarmAbove = 90;
constexpr int kLoadAlarmClearBelow = 10;
constexpr std::uint32_t kSignalTrace = 0x40000;

} // namespace

EngineIdleState::Deadline EngineIdleState::Deadline::StartedFor(std::uint32_t ms) {
    Deadline deadline;
    deadline.Start(ms);
    return deadline;
}

void EngineIdleState::Deadline::Start(std::uint32_t ms) {
    due = platform::GetTickCount() + ms;
    running = true;
}

bool EngineIdleState::Deadline::IsExpired() const {
    return running && platform::TickReached(platform::GetTickCount(), due);
}

void CPageEngine::PublishShift(std::int32_t shift) {
    m_nCurrentShift.store(shift);
    SetDdeItem("System", "Shift", std::to_string(shift));
    GetValueStorage().SetVariableInt("$CURRENTSHIFT", shift);
}

void CPageEngine::UpdateRates() {
    // e: the milliseconds since the period started, 10000 plus the time by
    // which it is overdue; the counts of about 10 s become counts per minute.
    const auto overdue =
        static_cast<std::int32_t>(platform::GetTickCount() - m_idle.ratesDeadline.due);
    const double elapsed = static_cast<double>(kRatesPeriodMs) + static_cast<double>(overdue);
    const double factor = elapsed > 0 ? kRatesPeriodMs / elapsed : 1.0;
    float rates[4];
    for (std::size_t i = 0; i < 4; ++i) {
        rates[i] = static_cast<float>(m_idle.eventCounts[i].exchange(0) * factor * 6.0);
    }
    // The jobs and sent-calls rates show the mean of the new value and the
    // value shown before.
    m_idle.jobsSum += rates[0];
    rates[0] = m_idle.jobsSum / 2;
    m_idle.jobsSum -= rates[0];
    m_idle.sentSum += rates[1];
    rates[1] = m_idle.sentSum / 2;
    m_idle.sentSum -= rates[1];

    static constexpr const char* kVariables[] = {"$INJOBSPERMIN", "$SENTCALLSPERMIN",
                                                 "$CALLSPERMIN", "$ERRORSPERMIN"};
    static constexpr int kSystemValues[] = {kInJobsPerMin, kSentCallsPerMin, kCallsPerMin,
                                            kErrorsPerMin};
    CDataValueStorage& store = GetValueStorage();
    for (std::size_t i = 0; i < 4; ++i) {
        m_idle.rates[i].store(rates[i]);
        const std::string text = DoubleToText(rates[i]);
        store.SetVariable(kVariables[i], text);
        SetSystemVariable(kSystemValues[i], text);
    }
    m_idle.ratesDeadline.StartInterval(kRatesPeriodMs);
}

void CPageEngine::WatchProcessorLoad() {
    const int sample =
        m_idle.processorLoadMeter ? m_idle.processorLoadMeter() : m_idle.cpuUsage.GetCpuUsage();
    if (sample < 0) {
        return; // the counters cannot be read: no sample, no alarm
    }
    const int load = m_idle.loadAverage.Add(sample);
    m_idle.processorLoad.store(load);
    if (!m_idle.loadAlarm && load > kLoadAlarmAbove) {
        m_idle.loadAlarm = true;
        const std::string text = GetCodeText(7, 8, "") + FormatText(" %d%%", load);
        WriteLog(CCallResult(kLoadFailureValue, text), text);
        (void)SetFailure(-1, kLoadFailure, kLoadFailureValue, text.c_str(), true);
    } else if (m_idle.loadAlarm && load < kLoadAlarmClearBelow) {
        m_idle.loadAlarm = false;
        // A failure 5 of the command queue (value 65) is not ours to clear.
        if (GetSystemFailureValue(kLoadFailure) == kLoadFailureValue) {
            (void)SetFailure(-1, kLoadFailure, 0, nullptr, true);
        }
    }
}

void CPageEngine::WatchIoManager() {
    IEngineIoManager& io = *m_pIoManager;
    switch (io.GetState()) {
    case PIVDEX_STATE_READY: {
        (void)SetFailure(-1, kIoFailure, 0, nullptr, true);
        m_idle.ioReopenDeadline.Stop();
        if (ReadSetting("ShiftControlMode", 0) == 2) {
            // Inputs count from 1; the I/O manager from 0. Input 1 is read
            // even when it is not configured (0), as the design has it.
            const int input1 = ReadSetting("ShiftControlInput1", 0);
            const int input2 = ReadSetting("ShiftControlInput2", 0);
            const int input3 = ReadSetting("ShiftControlInput3", 0);
            std::int32_t shift = ReadSetting("ShiftControlBase", 0);
            shift += io.GetInput(input1 - 1) != 0 ? 1 : 0;
            shift += input2 != 0 && io.GetInput(input2 - 1) != 0 ? 2 : 0;
            shift += input3 != 0 && io.GetInput(input3 - 1) != 0 ? 4 : 0;
            if (shift != m_nCurrentShift.load()) {
                PublishShift(shift);
            }
        }
        if (m_pSignals != nullptr && !m_pSignals->IsEmpty()) {
            m_pSignals->ProcessDigitalInputs();
        }
        break;
    }
    case PIVDEX_STATE_INITIALISING:
        if (m_idle.ioReopenDeadline.IsExpired()) {
            io.Close();
            (void)io.Open();
            (void)SetFailure(-1, kIoFailure, kIoFailureValue, nullptr, true);
            m_idle.ioReopenDeadline.Stop();
        }
        if (!m_idle.ioReopenDeadline.running) {
            m_idle.ioReopenDeadline.Start(kIoReopenMs);
        }
        break;
    case PIVDEX_STATE_ERROR:
        io.Close();
        (void)io.Open();
        (void)SetFailure(-1, kIoFailure, kIoFailureValue, nullptr, true);
        m_idle.watchdogDeadline.Start(kWatchdogAfterErrorMs);
        break;
    default:
        break; // inactive: nothing to watch
    }
}

bool CPageEngine::EvaluateSignalExpressions() {
    if (m_pSignals != nullptr && m_pSignals->EvaluateCyclic(false)) {
        return true; // the round goes on in the next call
    }
    if (m_idle.expressionDeadline.IsExpired()) {
        const int period = ReadSetting("CheckLimitsPeriod", 10);
        const auto periodMs = static_cast<std::uint32_t>(std::max(0, period)) * 1000U;
        if (periodMs == 0) {
            m_idle.expressionDeadline.Stop();
        } else {
            const std::uint32_t started = m_idle.expressionDeadline.due;
            m_idle.expressionDeadline.StartInterval(periodMs);
            if (m_idle.expressionDeadline.IsExpired()) {
                // Behind by more than a period: say so, and start afresh.
                if ((TraceGetMask() & kSignalTrace) != 0) {
                    const double seconds =
                        static_cast<double>(platform::GetTickCount() - started) / 1000.0 +
                        static_cast<double>(periodMs) / 1000.0;
                    TraceCategoryPrintf(kSignalTrace,
                                        "%s: WARNING Evaluating expressions took %f seconds\n",
                                        m_strEngineName.c_str(), seconds);
                }
                m_idle.expressionDeadline.Start(0);
            }
        }
        if (m_pSignals != nullptr) {
            (void)m_pSignals->EvaluateCyclic(true);
        }
    }
    if (!m_idle.expressionDeadline.running) {
        // Read only here: a settings read asks the file system.
        const int period = ReadSetting("CheckLimitsPeriod", 10);
        if (period > 0) {
            m_idle.expressionDeadline.Start(static_cast<std::uint32_t>(period) * 1000U);
        }
    }
    return false;
}

bool CPageEngine::IdleStep() {
    try {
        // Nothing else drives the impulse timer: without this tick an
        // impulse would never end.
        m_pIoManager->RunImpulseTimer();
        if (m_idle.ratesDeadline.IsExpired()) {
            UpdateRates();
        }
        if (m_idle.shiftPollDeadline.IsExpired() && ReadSetting("ShiftControlMode", 0) == 1) {
            m_idle.shiftPollDeadline.Start(
                static_cast<std::uint32_t>(std::max(0, ReadSetting("ShiftPollTime", 0))) * 1000U);
            const std::string script = ReadSettingText("ShiftCtrlScript");
            if (!script.empty()) {
                std::int32_t shift = 0;
                CDataValueStorage& store = GetValueStorage();
                ScopedLock lock(store.GetEvaluationLock());
                if (!store.EvaluateInt(script, shift)) {
                    shift = 0; // a failing script gives shift 0
                }
                PublishShift(shift);
            }
        }
        if (m_idle.watchdogDeadline.IsExpired()) {
            m_idle.watchdogDeadline.Start(kWatchdogMs);
            UpdateCompanionStates();
            WatchProcessorLoad();
            WatchIoManager();
            return false;
        }
        return EvaluateSignalExpressions();
    } catch (...) {
        TraceCaughtException("CPageEngine::IdleStep", "the idle step failed");
        return false; // the next idle step goes on
    }
}
