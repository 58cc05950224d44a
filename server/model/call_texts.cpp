// What a call says of itself: the message text a provider sends, the script
// variables it publishes before texts are evaluated for it, its state and
// status texts and the lines of the call lists.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/regexp.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/web_text.h"
#include "server/model/page_call.h"
#include "server/model/priority.h"
#include "server/model/value_storage.h"
#include "server/xml/xml_document.h"

namespace {

constexpr std::size_t kHistoryNameWidth = 45;
constexpr std::size_t kHistoryNameLimit = 47;

// The built-in state names, German and English, by state number.
struct StateNames {
    const char* german;
    const char* english;
};

constexpr StateNames kStateNames[] = {
    {"gesendet", "sent"},
    {"quittiert", "signed"},
    {"wiederholen", "retry"},
    {"aktiv", "active"},
    {"abgebrochen", "aborted"},
    {"fehlerhaft", "failed"},
    {"warten", "waiting"},
    {"warten", "waiting"},
    {"quittieren", "wait sign"},
    {"aktiv", "active"},
    {"aktiv", "active"},
    {"ok", "ok"},
    {"fehlerhaft", "failed"},
    {"warten", "waiting"},
    {"bereit", "ready"},
    {"abgewiesen", "rejected"},
    {"gestartet", "started"},
    {"wird bearbeitet", "in process"},
    {"gegangen", "gone"},
    {"zurückgezogen", "revoked"},
    {"bearbeitet", "process done"},
    {"", ""},
};

bool IsXmlDocument(const std::string& text) {
    CXmlDocument document;
    return document.LoadXml(text);
}

} // namespace

std::string GetCallStateText(int state) {
    return GetEngineServices().GetCodeText(1, state, std::string());
}

const char* GetBuiltInCallStateName(int state, bool german) {
    if (state < 0 || static_cast<std::size_t>(state) >= std::size(kStateNames)) {
        return "";
    }
    return german ? kStateNames[state].german : kStateNames[state].english;
}

std::string CPageCall::GetSignStep(int index) const {
    if (!IsValidReceiver(&m_receiver)) {
        return {};
    }
    return m_receiver.GetSignStep(index < 0 ? m_signStep : index);
}

std::string CPageCall::GetPreviousSignStep() const {
    if (m_signStep == 0 || !IsValidReceiver(&m_receiver)) {
        return {};
    }
    return m_receiver.GetSignStep(m_signStep - 1);
}

std::string CPageCall::GetCurrentSignStepText() const {
    return GetSignStep(-1) + m_signCode;
}

std::string CPageCall::GetMessageText(bool withHandling, bool signalling) {
    std::string text = m_messageText;
    if (withHandling && !m_signCode.empty() && !IsXmlDocument(text) && !GetSignStep(-1).empty()) {
        text += " (+" + m_signCode + ")";
    }
    if (withHandling && IsValidReceiver(&m_receiver) && !m_receiver.GetMsgHandling().empty()) {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        ScopedLock evaluation(store.GetEvaluationLock());
        SetScriptVariables(store);
        store.SetVariable("$MESSAGE", text);
        const std::string configured = m_receiver.GetMsgHandling();
        std::string handled = configured;
        // The handling text is configured; what its first pass inserts (the
        // message above all) is read in the second pass but never run.
        store.ExpandText(handled, IsHtmlText(handled), 2, ScriptMode::Full);
        text = ParseMessagePrefix(handled, &configured);
    }
    if (signalling && m_signallingKind > 0 && !IsXmlDocument(text)) {
        const std::int32_t kind = m_signallingKind;
        m_signallingKind = 0;
        if (std::optional<std::string> xml = GetEngineServices().BuildSignallingXml(*this, kind)) {
            text = *xml;
            TrimRightText(text);
        }
        m_signallingKind = kind;
    }
    return text;
}

std::string CPageCall::GetOptionText() const {
    return m_optionText;
}

void CPageCall::SetScriptVariables(CDataValueStorage& store) {
    try {
        SetCallVariables(store);
        SetValueVariables(store);
    } catch (...) {
        // A call that cannot publish its variables leaves what it set.
        TraceCaughtException("CPageCall::SetScriptVariables",
                             "the variables stay as far as they were set");
    }
}

void CPageCall::SetCallVariables(CDataValueStorage& store) {
    store.SetVariable("$CALLID", m_callId);
    store.SetVariable("$CALLCID", m_clientId);
    store.SetVariable("$SIGNCODE", GetSignStep(-1));
    store.SetVariable("$TRIGGER", m_source);
    store.SetVariable("$CALLSOURCE", m_source);
    store.SetVariable("$SIGNSOURCE", m_signSource);
    store.SetVariable("$GROUP", m_groupName);
    store.SetVariable("$RECEIVER", GetReceiverFullName());
    store.SetVariable("$MESSAGE", GetMessageText(false, false));
    store.SetVariableInt("$PRIORITY", GetPriority());
    store.SetVariableInt("$ESCALATIONLEVEL", m_escalationLevel);
    if (IsValidReceiver(&m_receiver) && !m_receiver.GetMsgHandling().empty()) {
        std::string handling = m_receiver.GetMsgHandling();
        store.ExpandText(handling, IsHtmlText(handling), 1, ScriptMode::Full);
    }
}

void CPageCall::SetValueVariables(CDataValueStorage& store) {
    // Values come with the message: they never replace a system variable, an
    // engine variable or a connection string.
    std::string assignments;
    if (LookupAttribute("VALUES", assignments)) {
        std::vector<std::string> pieces;
        SplitText(assignments, pieces, ';');
        CRegExp assignment("^([^=]*)=(.*)$");
        for (std::string& piece : pieces) {
            TrimText(piece);
            if (assignment.Match(piece)) {
                const std::string name = assignment.GetSubMatch(1);
                if (IsPlainVariableName(name)) {
                    store.SetVariable(name, assignment.GetSubMatch(2));
                }
            }
        }
    }
    for (const auto& [name, value] : m_values) {
        if (IsPlainVariableName(name)) {
            store.SetVariable(name, value);
        }
    }
}

std::string CPageCall::GetStateText(bool withoutStep) const {
    std::string text = GetCallStateText(m_state);
    if (m_state == kCallFailed) {
        std::string failure =
            GetEngineServices().GetCodeText(12, m_result.GetClass(), std::string());
        if (!failure.empty()) {
            text = failure;
        }
    }
    const int steps = GetSignStepCount();
    if ((m_state == kCallWaitingForSign || m_state == kCallSigned) && steps > 1 && !withoutStep) {
        const int step = m_state == kCallWaitingForSign ? m_signStep + 1 : m_signStep;
        text += FormatText(" (%d/%d)", step, steps);
    }
    return text;
}

std::string CPageCall::GetStatusText(bool nextAction) const {
    std::string text = IsValidReceiver(&m_receiver) ? GetReceiverFullName() : "<ErrorLog>";
    text += "|";
    text += FormatLocaleDateTime(nextAction ? m_nextActionTime : m_doneTime, kDatePartDateTime);
    text += "|";
    text += GetBuiltInCallStateName(m_state, GetEngineServices().GetSettings().languageIndex == 0);
    return text;
}

std::string CPageCall::GetAttributesText() const {
    std::string text;
    for (const auto& [name, value] : m_attributes) {
        if (!text.empty()) {
            text += "\r\n";
        }
        text += name + ":" + value;
    }
    return text;
}

std::string CPageCall::GetListName() const {
    const std::string receiver = GetReceiverFullName();
    if (!m_groupName.empty() && !receiver.empty()) {
        return m_groupName + "/" + receiver;
    }
    return receiver;
}

std::string CPageCall::FormatSendListLine() const {
    return CPriority(GetPriority()).GetSymbol() + "\t" + GetListName() + "\t" +
           FormatLocaleDateTime(m_nextActionTime, kDatePartDayTime) + "\t" + GetStateText(false);
}

std::string CPageCall::FormatMessageListLine() {
    return FormatLocaleDateTime(m_sendTime, kDatePartDayTime) + "\t" + GetMessageText(true, false) +
           "\t" + GetStateText(true);
}

std::string CPageCall::FormatLogListLine() const {
    std::string line;
    if (m_groupType == 0xFFFF) {
        const char kind = m_serviceCallId.size() > 1 ? m_serviceCallId[1] : ' ';
        line = FormatText("[%c]\t", kind) + m_groupName + ": " + m_messageText;
    } else {
        line = CPriority(GetPriority()).GetSymbol() + "\t" + GetListName();
    }
    line += "\t" + FormatLocaleDateTime(m_doneTime, kDatePartDayTime) + "\t" + GetStateText(false);
    if (m_state == kCallFailed) {
        line += FormatText(" (%04d)", m_result.GetCode());
    }
    return line;
}

std::string CPageCall::FormatHistoryLine(const COleDateTime& reference) const {
    std::string line = FormatLocaleDateTime(m_doneTime, kDatePartDayTime) + "\t";
    const double seconds = std::round((m_doneTime - reference).GetTotalSeconds());
    const auto whole = static_cast<long long>(std::fabs(seconds));
    const long long days = whole / 86400;
    if (days > 0) {
        line += FormatText("%lldd ", days);
    }
    line += FormatText("+%02lld:%02lld:%02lld\t", (whole % 86400) / 3600, (whole % 3600) / 60,
                       whole % 60);
    // Names are counted in characters, so no character is cut in two.
    std::string name = m_groupType == 0xFFFF ? GetReceiverFullName() : GetListName();
    const std::size_t length = static_cast<std::size_t>(SafeTextLength(name));
    if (length > kHistoryNameLimit) {
        name = LeadingCharacters(name, kHistoryNameWidth) + "...";
    } else if (length < kHistoryNameWidth) {
        name.append(kHistoryNameWidth - length, ' ');
    }
    line += name + "\t" + GetStateText(false);
    if (m_state == kCallFailed) {
        line += FormatText(" (%04d)", m_result.GetCode());
    }
    return line + "\t" + m_result.GetInfoText();
}
