// The engine's side of the signals, the port check and the remote-control
// codes: the signal list it holds, the idle step's signal work (digital
// inputs every 500 ms, the expressions' passes on a grid of the evaluation
// period), the messages and acknowledgements signals fire, and the line
// failure the port check asks for.
#include <cstdint>

#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "iomanager/pivdex.h"
#include "platform/tick_count.h"
#include "server/engine/page_engine.h"

namespace {

constexpr std::uint32_t kSignalInputPeriodMs = 500;
constexpr std::int32_t kDefaultEvaluationPeriodSeconds = 10;
constexpr int kExpressionTrace = 3;

} // namespace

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
    return m_pAcknowledgements != nullptr && m_pAcknowledgements->SignByCode("Signal", code, text);
}

bool CPageEngine::IsLineFailureSet(int line, int id) {
    return IsFailureSet(line, id);
}

bool CPageEngine::ExecuteRemoteControl(const RemoteSender& sender, const std::string& code) {
    return m_signals.ProcessRemoteControl(code, sender);
}

std::int32_t CPageEngine::GetSignalEvaluationPeriod() const {
    return m_pSettings != nullptr ? m_pSettings->GetInt("Settings", "CheckLimitsPeriod",
                                                        kDefaultEvaluationPeriodSeconds)
                                  : kDefaultEvaluationPeriodSeconds;
}

void CPageEngine::ProcessSignals() {
    const std::uint32_t now = platform::GetTickCount();
    if (!m_bSignalInputDue || static_cast<std::int32_t>(now - m_nSignalInputDue) >= 0) {
        m_bSignalInputDue = true;
        m_nSignalInputDue = now + kSignalInputPeriodMs;
        if (!m_signals.IsEmpty() && PivdexState() == PIVDEX_STATE_READY) {
            (void)m_signals.ProcessInput(CSignal::kKindDigitalInput, std::string());
        }
        return;
    }
    if (m_signals.EvaluateCyclic(false)) {
        return;
    }
    const std::int32_t period = GetSignalEvaluationPeriod();
    if (period <= 0) {
        m_bSignalPassDue = false;
        return;
    }
    const std::uint32_t periodMs = static_cast<std::uint32_t>(period) * 1000U;
    if (!m_bSignalPassDue) {
        m_bSignalPassDue = true;
        m_nSignalPassDue = now + periodMs;
        return;
    }
    if (static_cast<std::int32_t>(now - m_nSignalPassDue) < 0) {
        return;
    }
    const std::uint32_t previousDue = m_nSignalPassDue;
    m_nSignalPassDue += periodMs;
    if (static_cast<std::int32_t>(now - m_nSignalPassDue) >= 0) {
        // The passes fell behind: the grid starts again from now.
        m_nSignalPassDue = now + periodMs;
        if ((TraceGetMask() & trace::UserTraceCategory(kExpressionTrace)) != 0) {
            TraceText(m_strEngineName +
                      FormatText(": WARNING Evaluating expressions took %f seconds\n",
                                 static_cast<double>(now - previousDue) / 1000.0));
        }
    }
    (void)m_signals.EvaluateCyclic(true);
}
