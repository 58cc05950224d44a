// The engine's side of the signals, the port check and the remote-control
// codes: the signal list it holds and hands the idle step, the messages and
// acknowledgements signals fire, the line failure the port check asks for,
// and the script worker that takes a condition which may wait.
#include <cstdint>

#include "script/script_waits.h"
#include "server/engine/page_engine.h"

platform::Result<std::string> CPageEngine::SubmitSignalMessage(const SignalMessage& message) {
    MessageSubmission submission;
    submission.automatic = true;
    submission.source = message.source;
    submission.target = message.targetText;
    submission.priority = message.priority;
    submission.text = message.text;
    submission.numericText = message.numericText;
    submission.sendTime = message.sendTime;
    return SubmitMessage(submission);
}

bool CPageEngine::SignByCode(const std::string& code, const std::string& text) {
    return SignByCode("Signal", code, text);
}

bool CPageEngine::EvaluateAside(const std::string& text,
                                std::function<void(const ScriptOutcome&)> done) {
    if (!ScriptMayWait(text)) {
        return false;
    }
    m_scriptWorker.Run(GetValueStorage(), text, CScriptWorker::Kind::Text,
                       [done = std::move(done)](const CScriptWorker::Outcome& outcome) {
                           done(ScriptOutcome{outcome.ok, outcome.value, outcome.error});
                       });
    return true;
}

bool CPageEngine::IsLineFailureSet(int line, int id) {
    return IsFailureSet(line, id);
}

bool CPageEngine::ExecuteRemoteControl(const RemoteSender& sender, const std::string& code) {
    return m_signals.ProcessRemoteControl(code, sender);
}

CPageEngine::SignalListDriver::SignalListDriver(CPageEngine& engine) : m_list(engine.m_signals) {
    engine.SetSignals(this);
}

void CPageEngine::SignalListDriver::ProcessDigitalInputs() {
    (void)m_list.ProcessInput(CSignal::kKindDigitalInput, std::string());
}
