// The engine's side of acknowledgements and call endings: the state row of
// a call and the configured acknowledgement notification (the report to the
// time-control program is in time_control.cpp).
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/trace.h"
#include "script/script_waits.h"
#include "server/engine/page_engine.h"
#include "server/model/call_log_database.h"

namespace {

constexpr std::uint32_t kExpressionTraceCategory = 0x40000;

// A script setting with its line breaks written as "(*nl*)".
std::string ScriptFromSettingText(std::string text) {
    static constexpr std::string_view kLineBreak = "(*nl*)";
    for (std::size_t at = 0; (at = text.find(kLineBreak, at)) != std::string::npos; at += 2) {
        text.replace(at, kLineBreak.size(), "\r\n");
    }
    return text;
}

} // namespace

void CPageEngine::InsertCallLogState(CPageCall& call) {
    ScopedLock lock(m_logWriterLock);
    ::InsertLogState(call, m_callLogWriter);
}

void CPageEngine::NotifyScript(CPageCall& call) {
    if (!IsValidPageCall(&call) || m_pSettings == nullptr) {
        return;
    }
    // Configured by the operator: the full language.
    const std::string script =
        ScriptFromSettingText(m_pSettings->GetString("Settings", "SignNotifyScript", ""));
    if (script.empty()) {
        return;
    }
    const auto trace = [name = m_strEngineName, script](bool evaluated, const std::string& value,
                                                        const std::string& error) {
        if ((TraceGetMask() & kExpressionTraceCategory) != 0) {
            TraceSetCategory(kExpressionTraceCategory);
            if (evaluated) {
                TracePrintf("%s: NotifyScript: %s = %s\n", name.c_str(), script.c_str(),
                            value.c_str());
            } else {
                TracePrintf("%s: NotifyScript: %s ERROR: %s\n", name.c_str(), script.c_str(),
                            error.c_str());
            }
        }
    };
    CDataValueStorage& store = GetValueStorage();
    ScopedLock evaluation(store.GetEvaluationLock());
    call.SetScriptVariables(store);
    store.SetVariable("$SIGNCODE", call.GetPreviousSignStep());
    if (ScriptMayWait(script)) {
        // It runs on the worker with the call's values as set here; the
        // acknowledgement stands whatever it gives.
        m_scriptWorker.Run(store, script, CScriptWorker::Kind::Text,
                           [trace](const CScriptWorker::Outcome& outcome) {
                               trace(outcome.ok, outcome.value, outcome.error);
                           });
        return;
    }
    std::string value;
    std::string error;
    const bool evaluated = store.EvaluateText(script, value, error);
    trace(evaluated, value, store.GetLastErrorText());
}
