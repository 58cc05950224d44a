// The engine's side of one engine turn: the command step, the
// provider poll, the system program, the line steps, the status refresh that
// feeds the Job and Log topics, the message-limit timer, and the line
// activity report that feeds LineState and the line counts.
//
// The turn driver belongs to the application (its 100 ms rhythm, the
// re-entry guard of the line loop, the change counters and the refresh
// countdown); it calls these operations in this order:
//   HandleMessageLink (message_link.cpp),
//   DoCommandHandling, DoJobHandling, PollProviders, RunSystemProgram (every
//   "SystemProgramCycle" seconds), CreateLines (fewer lines configured),
//   RunLine for every line whose run state is 0 or more, then RunLine and
//   IsLineActive for every line, and with no line active CheckCallTimeouts
//   and MoveDoneCallsToLog; RefreshStatus after changes of the
//   call lists, else CheckMessageLimitsTimer.
//
// What a step costs grows with the work that is due, not with the number of
// calls: the refresh lists at most 100 calls and is spread out by the driver.
#include <algorithm>
#include <cstdio>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "script/script_waits.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"
#include "server/model/page_job.h"

namespace {

constexpr int kMaxCallIdList = 100;

// Line activity 0 to 11: the Job topic's state value and its texts.
struct ActivityRow {
    std::int32_t state;
    const char* english;
    const char* german;
};
constexpr ActivityRow kActivities[] = {
    {0, "Job...", "Auftrag..."},
    {30, "Connecting...", "Verbindungsaufbau..."},
    {40, "Sending Message...", "Meldung senden..."},
    {50, "Hanging Up...", "Verbindungsabbau..."},
    {-100, "User Abort...", "Abbruch durch Benutzer"},
    {-10, "Transmission Failure", "Sendefehler"},
    {300, "Checking Job State...", "Auftragsstatus prüfen..."},
    {40, "Sending Message...", "Meldung senden..."},
    {200, "Waiting For Sign...", "Warten auf Quittung..."},
    {210, "Receiving Sign Code...", "Quittung empfangen..."},
    {0, "Checking...", "Prüfung..."},
    {0, "Checking...", "Prüfung..."},
};

} // namespace

int CPageEngine::ReadSetting(const char* key, int defaultValue) const {
    return m_pSettings != nullptr ? m_pSettings->GetInt("Settings", key, defaultValue)
                                  : defaultValue;
}

std::string CPageEngine::ReadSettingText(const char* key) const {
    return m_pSettings != nullptr ? m_pSettings->GetString("Settings", key, "") : std::string();
}

void CPageEngine::CountCallResult(bool failed) {
    ++m_nProcessedResults;
    if (failed) {
        CountEvent(EngineCount::CallError);
    }
}

void CPageEngine::CountEvent(EngineCount what) {
    ++m_idle.eventCounts[static_cast<std::size_t>(what)];
}

float CPageEngine::GetRatePerMinute(EngineCount what) const {
    return m_idle.rates[static_cast<std::size_t>(what)].load();
}

bool CPageEngine::DoCommandHandling() {
    // Forwarded commands that were answered (or timed out) release their
    // replies in the queue's step.
    (void)m_remoteLink.Service();
    // The outcomes of scripts that ran on the worker, in their order.
    (void)m_scriptWorker.TakeResults();
    return m_intake.Queue().DoCommandHandling();
}

void CPageEngine::PollProviders() {
    if (!m_bActivated.load()) {
        return;
    }
    for (const std::unique_ptr<ServiceProvider>& provider : m_residentProviders) {
        try {
            provider->Poll();
        } catch (...) {
            // One provider's failure ends its poll, not the others'.
            TraceCaughtException("CPageEngine::PollProviders", "a provider's poll failed");
        }
    }
}

void CPageEngine::RunSystemProgram() {
    CDataValueStorage& store = GetValueStorage();
    const auto itemNumber = [this](const char* topic, const char* item) {
        return TextToLong(GetDdeItem(topic, item), 0);
    };
    const std::string program = ReadSettingText("SystemProgram");
    std::string error;
    // The lists' counts before the evaluation lock: a list takes that lock
    // under its own when it checks a call's target.
    const int jobCount = m_store.ActiveCalls().GetCount();
    const int logCount = m_store.DoneCalls().GetCount();
    {
        // The values and the evaluation as one: no other evaluation sees
        // them half set.
        ScopedLock lock(store.GetEvaluationLock());
        store.SetVariableInt("$DEVICESTATE", itemNumber("System", "DeviceState"));
        store.SetVariableInt("$BARRINGACTIVE", itemNumber("System", "BarringActive"));
        store.SetVariableInt("$JOBSTATE", itemNumber("Job", "State"));
        store.SetVariableInt("$JOBCOUNT", jobCount);
        store.SetVariableInt("$LOGCOUNT", logCount);
        if (ScriptMayWait(program)) {
            // On the worker with the values as set here; one run at a time.
            if (!m_bSystemProgramAside) {
                m_bSystemProgramAside = true;
                m_scriptWorker.Run(store, program, CScriptWorker::Kind::Integer,
                                   [this](const CScriptWorker::Outcome& outcome) {
                                       m_bSystemProgramAside = false;
                                       if (!outcome.ok && (TraceGetMask() & 0x40000) != 0) {
                                           TraceCategoryPrintf(
                                               0x40000, "%s: SystemProgram ERROR: %s\n",
                                               m_strEngineName.c_str(), outcome.error.c_str());
                                       }
                                   });
            }
            return;
        }
        std::int32_t value = 0;
        if (program.empty() || store.EvaluateInt(program, value)) {
            return;
        }
        error = store.GetLastErrorText();
    }
    if ((TraceGetMask() & 0x40000) != 0) {
        TraceCategoryPrintf(0x40000, "%s: SystemProgram ERROR: %s\n", m_strEngineName.c_str(),
                            error.c_str());
    }
}

bool CPageEngine::RunLine(int line) {
    IEngineLine* automat = GetLine(line);
    if (automat == nullptr) {
        return false;
    }
    SetLastLineStep(COleDateTime::GetCurrentTime());
    try {
        return automat->Run();
    } catch (...) {
        TraceCaughtException("CPageEngine::RunLine", "the line's step failed");
        return false; // the automaton's next step tries again
    }
}

int CPageEngine::GetLineRunState(int line) {
    IEngineLine* automat = GetLine(line);
    return automat != nullptr ? automat->GetRunCondition() : -2;
}

bool CPageEngine::IsLineActive(int line) {
    IEngineLine* automat = GetLine(line);
    return automat != nullptr && automat->IsActive();
}

bool CPageEngine::IsAnyLineBusy() {
    for (const auto& line : m_lineSet.All()) {
        if (line && line->IsActive()) {
            return true;
        }
    }
    return false;
}

std::string CPageEngine::GetCallStatusText(const CPageCall& call, bool nextAction) const {
    std::string name = call.GetReceiverFullName();
    if (name.empty()) {
        name = "<ErrorLog>";
    }
    const COleDateTime& time = nextAction ? call.m_nextActionTime : call.m_doneTime;
    const char* state = GetBuiltInCallStateName(call.m_state, ReadSetting("Language", 0) == 0);
    return name + "|" + FormatLocaleDateTime(time, kDatePartDateTime) + "|" + state;
}

std::string CPageEngine::BuildSignedIdList() {
    std::string list;
    const auto append = [&list](const std::string& entry) {
        if (!list.empty()) {
            list += '\t';
        }
        list += entry;
    };
    ScopedLock lock(m_store.DoneCalls().GetLock());
    // Read each turn the status is published: only the signed ones are taken.
    for (const CCountedObjectPtr<CPageCall>& call : m_store.DoneCalls().GetCallsWhere(
             [](const CPageCall& done) { return done.IsFullySigned(); })) {
        append(call->GetCallId());
        const std::string jobId = call->GetJobId();
        int jobState = -1;
        if (!jobId.empty()) {
            if (CCountedObjectPtr<CPageJob> job = m_store.Jobs().GetById(jobId);
                IsValidPageJob(job.Get())) {
                jobState = job->m_state;
            }
        }
        if (jobState == kJobFinished || jobState == kJobRemoved) {
            append(jobId);
        }
    }
    return list;
}

void CPageEngine::RefreshStatus() {
    try {
        RunSystemProgram();

        SetDdeItem("Job", "Count", std::to_string(m_store.ActiveCalls().GetCount()));
        const CCountedObjectPtr<CPageCall> next = m_store.ActiveCalls().GetSortedAt(0);
        SetDdeItem("Job", "Next", next ? GetCallStatusText(*next, true) : std::string());

        SetDdeItem("Log", "Count", std::to_string(m_store.DoneCalls().GetCount()));
        // The log list keeps the newest call in front.
        const CCountedObjectPtr<CPageCall> last = m_store.DoneCalls().GetAt(0);
        SetDdeItem("Log", "Last", last ? GetCallStatusText(*last, false) : std::string());

        std::string ids;
        {
            ScopedLock lock(m_store.ActiveCalls().GetLock());
            const int count = m_store.ActiveCalls().GetCount();
            int listed = 0;
            for (int position = 0; position < count && listed < kMaxCallIdList; ++position) {
                const CCountedObjectPtr<CPageCall> call =
                    m_store.ActiveCalls().GetSortedAt(position);
                if (!call) {
                    continue;
                }
                ++listed;
                if (call->IsFinished()) {
                    continue;
                }
                if (!ids.empty()) {
                    ids += '\t';
                }
                ids += call->GetCallId();
            }
        }
        SetDdeItem("Job", "CallIdList", ids);
        SetDdeItem("Log", "SignedIdList", BuildSignedIdList());
    } catch (...) {
        // The refresh of the next change tries again.
        TraceCaughtException("CPageEngine::RefreshStatus", "the status items are not refreshed");
    }
}

void CPageEngine::CheckMessageLimitsTimer() {
    if (!m_idle.limitsDeadline.IsExpired()) {
        return;
    }
    m_idle.limitsDeadline.Start(60000);
    RemoveExpiredMessageLimits();
}

void CPageEngine::ReportLineActivity(int line, int activity) {
    // "ControlRasService" stops a running remote-access service while calls
    // are active and its server is not in use. Linux has no such service
    // (dial-up runs through pppd per call): none is found, nothing stopped.
    std::string states;
    long total = 0;
    long active = 0;
    long failed = 0;
    for (const auto& automat : m_lineSet.All()) {
        if (!automat) {
            continue;
        }
        const int condition = automat->GetRunCondition();
        if (!states.empty()) {
            states += ',';
        }
        states += std::to_string(condition);
        total += condition != -2 ? 1 : 0;
        active += condition > 0 ? 1 : 0;
        failed += condition < -2 ? 1 : 0;
    }
    SetDdeItem("System", "LineState", states);
    SetSystemState(kLinesTotal, total);
    SetSystemState(kLinesActive, active);
    SetSystemState(kLinesFailed, failed);
    if (activity >= 0 && activity < static_cast<int>(std::size(kActivities))) {
        const ActivityRow& row = kActivities[activity];
        SetDdeItem("Job", "State", std::to_string(row.state));
        SetDdeItem("Job", "StateText", ReadSetting("Language", 0) == 0 ? row.german : row.english);
    }
    m_lineSet.CallActivityHook(line, activity);
}

bool IsRasServerInstalled() {
    return false;
}

bool IsRasServerInUse() {
    return false;
}

bool CPageEngine::ProcessDdeTransactions() {
    return m_ddeServer.ProcessTransactions();
}

std::string CPageEngine::AssignSystemItem(const CommandCaller& caller, const std::string& item,
                                          const std::string& value) {
    return m_ddeServer.AssignSystemItem(caller, item, value);
}
