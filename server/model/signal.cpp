#include "server/model/signal.h"

#include <utility>

#include "base/date_parse.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "platform/tick_count.h"
#include "server/model/engine_services.h"

IMPLEMENT_CREATABLE_CLASS(CSignal, CCountedObject)

namespace {

// The viewer's "Expressions" trace.
constexpr int kExpressionTrace = 3;
constexpr std::uint32_t kErrorColour = 0x800000FF;

bool ExpressionTraceOn() {
    return (TraceGetMask() & trace::UserTraceCategory(kExpressionTrace)) != 0;
}

// A catalogue text used as a pattern fills in the name for its first "%s"
// only; nothing else in it is a conversion.
std::string FillInName(const std::string& pattern, const std::string& name) {
    const std::size_t at = pattern.find("%s");
    if (at == std::string::npos) {
        return pattern;
    }
    return pattern.substr(0, at) + name + pattern.substr(at + 2);
}

} // namespace

bool IsValidSignal(const CSignal* signal) {
    return IsValidObject(signal, CSignal::ThisClass());
}

void CSignal::ResetState() {
    m_nLastLevel = static_cast<std::uint8_t>((m_bInverted ? 1 : 0) + 1);
    m_nRepeatCount = 1;
    m_sLastValue.clear();
}

bool CSignal::Process(const std::string& data) {
    switch (m_nKind) {
    case kKindDigitalInput:
        return ProcessDigitalInput();
    case kKindExpression:
        return EvaluateExpression();
    case kKindRemoteControl:
        return ProcessRemoteControl(data);
    default:
        return false;
    }
}

bool CSignal::ProcessDigitalInput() {
    PageEngineServices& engine = GetEngineServices();
    const PlantIo& io = engine.GetValueStorage().Io();
    bool level = false;
    if (io.getInput != nullptr) {
        if (m_nInput >= 0) {
            level = io.getInput(m_nInput) != 0;
        } else {
            std::uint16_t mask = 0;
            for (int input = 0; input < 8; ++input) {
                if (io.getInput(input) != 0) {
                    mask = static_cast<std::uint16_t>(mask | (1U << input));
                }
            }
            level = mask == static_cast<std::uint16_t>(~m_nInput);
        }
    }
    if (ExpressionTraceOn()) {
        TraceSetCategory(trace::UserTraceCategory(kExpressionTrace));
        TraceText(engine.GetProgramName() +
                  FormatText(": %%I%d = %d\n", m_nInput + 1, level ? 1 : 0));
    }
    const std::uint8_t levelValue = level ? 1 : 0;
    if (levelValue != m_nLastLevel) {
        m_nRepeatCount = 0;
    } else if (m_nRepeatCount < 1) {
        m_nRepeatCount = 1;
        if (level != m_bInverted) {
            Fire();
        }
    }
    m_nLastLevel = levelValue;
    return true;
}

bool CSignal::EvaluateExpression() {
    PageEngineServices& engine = GetEngineServices();
    if (m_bEvaluating) {
        return true; // its outcome comes in a later turn
    }
    const std::uint32_t started = platform::GetTickCount();
    // A condition that may wait runs off the engine's thread.
    CCountedObjectPtr<CSignal> self(this);
    if (engine.EvaluateAside(m_sExpression, [self, started](
                                                const PageEngineServices::ScriptOutcome& outcome) {
            self->m_bEvaluating = false;
            (void)self->TakeExpressionOutcome(outcome.ok, outcome.value, outcome.error, started);
        })) {
        m_bEvaluating = true;
        return true;
    }
    CDataValueStorage& store = engine.GetValueStorage();
    std::string valueText;
    std::string errorText;
    bool ok = false;
    {
        ScopedLock evaluation(store.GetEvaluationLock());
        store.RemoveVariable("$ERROR");
        ok = store.EvaluateText(m_sExpression, valueText, ScriptMode::Full, &errorText);
        if (errorText.empty()) {
            (void)store.GetValue("$ERROR", errorText);
        }
    }
    return TakeExpressionOutcome(ok, std::move(valueText), errorText, started);
}

bool CSignal::TakeExpressionOutcome(bool ok, std::string valueText, const std::string& errorText,
                                    std::uint32_t started) {
    PageEngineServices& engine = GetEngineServices();
    const std::int32_t value = TextToLong(valueText);
    const long elapsed = static_cast<long>(platform::GetTickCount() - started);
    const bool failed = !ok || !errorText.empty();
    if (ExpressionTraceOn()) {
        if (failed) {
            TraceSetColor(kErrorColour);
            TraceText(engine.GetProgramName() +
                      FormatText(": Signal(%s)\r\n\tExpression(%s)[%ldms]\r\n\tERROR: %s\n",
                                 m_sName.c_str(), m_sExpression.c_str(), elapsed,
                                 errorText.c_str()));
        } else {
            TraceText(engine.GetProgramName() + FormatText(": Expression(%s)[%ldms] = %s\n",
                                                           m_sExpression.c_str(), elapsed,
                                                           valueText.c_str()));
        }
    }
    if (failed) {
        return false;
    }
    const std::uint8_t level = value != 0 ? 1 : 0;
    if ((level == 1 && m_nLastLevel == 0) || (m_bOnChange && valueText != m_sLastValue)) {
        Fire();
    }
    m_nLastLevel = level;
    m_sLastValue = std::move(valueText);
    return true;
}

bool CSignal::ProcessRemoteControl(const std::string& received) {
    std::string code = m_sRemoteControlCode;
    if (!code.empty() && code.back() == '&') {
        code.pop_back();
        if (received.compare(0, code.size(), code) != 0) {
            return false;
        }
    } else if (code.empty() || GetToken(received, 1, ' ') != code) {
        // An empty code is no code: it would answer every text.
        return false;
    }
    std::string parameter = received.substr(code.size());
    TrimText(parameter);
    GetEngineServices().GetValueStorage().SetValue("$PARAMETER", parameter);
    Fire();
    return true;
}

void CSignal::Fire() {
    PageEngineServices& engine = GetEngineServices();
    COleDateTime messageTime = COleDateTime::GetCurrentTime();
    if (!m_sMessageTime.empty()) {
        // Only a time that parsed replaces the present one.
        COleDateTime parsed;
        if (ParseDateTime(m_sMessageTime, parsed) && parsed.GetStatus() == COleDateTime::valid) {
            messageTime = parsed;
        }
    }
    if (m_nUsage == 0) {
        SignalMessage message;
        message.source = m_sName;
        message.targetText = m_sReceiver;
        message.priority = m_nPriority;
        message.text = m_sMessageText;
        message.numericText = m_sNumericMessage;
        message.sendTime = messageTime;
        (void)engine.SubmitSignalMessage(message);
    } else {
        (void)engine.SignByCode(GetSignCode(), m_sMessageText);
    }
}

std::string CSignal::GetListText() const {
    PageEngineServices& engine = GetEngineServices();
    std::string text;
    switch (m_nKind) {
    case kKindDigitalInput:
        text = FormatText("%6ld%c\t%s", static_cast<long>(m_nInput) + 1, m_bInverted ? '-' : ' ',
                          m_sName.c_str());
        break;
    case kKindExpression:
        text = FillInName(engine.GetCodeText(4, 1, ""), m_sName);
        break;
    case kKindRemoteControl:
        text = FormatText("#%s\t%s", m_sRemoteControlCode.c_str(), m_sName.c_str());
        break;
    default:
        break;
    }
    return text + engine.GetCodeText(4, m_nUsage == 0 ? 2 : 3, "");
}

void CSignalList::Append(CSignal* signal) {
    m_signals.emplace_back(signal);
    if (signal != nullptr) {
        signal->Release();
    }
}

bool CSignalList::ProcessInput(std::int32_t kind, const std::string& data) {
    bool handled = false;
    for (std::size_t i = 0; i < m_signals.size(); ++i) {
        // A walk goes on over an entry that is no longer a live signal.
        const CCountedObjectPtr<CSignal> signal = m_signals[i];
        if (!signal.IsAlive() || signal->m_nKind != kind) {
            continue;
        }
        if (signal->Process(data)) {
            handled = true;
        }
    }
    return handled;
}

bool CSignalList::ProcessRemoteControl(const std::string& code, const RemoteSender& sender) {
    if (!IsAllowedSender(sender)) {
        return false;
    }
    return ProcessInput(CSignal::kKindRemoteControl, code);
}

bool CSignalList::EvaluateCyclic(bool restart) {
    if (restart) {
        m_nCursor = 0;
        m_bCursorSet = true;
    }
    if (!m_bCursorSet || m_nCursor >= m_signals.size()) {
        return false;
    }
    // Milliseconds on the one clock: a Tambrel deadline would round the
    // slice up to its timer resolution, twice the bound.
    const std::uint32_t started = platform::GetTickCount();
    while (m_nCursor < m_signals.size() && platform::GetTickCount() - started < kSliceMs) {
        const CCountedObjectPtr<CSignal> signal = m_signals[m_nCursor];
        ++m_nCursor;
        if (signal.IsAlive() && signal->m_nKind == CSignal::kKindExpression) {
            (void)signal->Process(std::string());
        }
    }
    return m_nCursor < m_signals.size();
}

void CSignalList::DeleteAll() {
    m_signals.clear();
    m_nCursor = 0;
    m_bCursorSet = false;
}
