// Acknowledgement of a call: an answer is matched against the receiver's
// current sign step and the call's sign code, moves the call on, and is
// announced (notification, configured script, sign log).
#include <array>
#include <string>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/model/page_call.h"
#include "server/model/value_storage.h"
#include "server/xml/xml_document.h"

namespace {

constexpr std::uint32_t kExpressionTraceCategory = 0x40000;
constexpr std::uint32_t kErrorTraceColor = 0x800000FF;

enum SignResult { kRejected = 0, kSigned = 1, kInProcess = 2, kProcessDone = 3 };

struct Announcement {
    const char* scriptAttribute;
    const char* notification;
};

constexpr std::array<Announcement, 4> kAnnouncements = {{
    {"NAKSCRIPT", "CallRejected"},
    {"ACKSCRIPT", "CallSigned"},
    {"PROCSCRIPT", "CallInProcess"},
    {"DONESCRIPT", "CallProcessDone"},
}};

} // namespace

bool MatchSignCode(const std::string& pattern, const std::string& answer, int& signResult) {
    signResult = kRejected;
    if (answer.size() != pattern.size()) {
        return false;
    }
    signResult = kSigned;
    if (answer == pattern) {
        return true;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char given = answer[i];
        switch (pattern[i]) {
        case '%':
            if (given != '0' && given != '1') {
                return false;
            }
            signResult = given == '1' ? kSigned : kRejected;
            break;
        case '&':
            if (given != '0' && given != '1' && given != '3') {
                return false;
            }
            signResult = given == '1' ? kInProcess : (given == '3' ? kProcessDone : kRejected);
            break;
        case '*':
            break;
        default:
            if (given != pattern[i]) {
                return false;
            }
            break;
        }
    }
    return true;
}

std::string QuoteNotificationText(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

bool CPageCall::MatchSignStep(const std::string& answer) const {
    int signResult = kRejected;
    return MatchSignCode(GetCurrentSignStepText(), answer, signResult);
}

bool CPageCall::SignWithCode(const std::string& signSource, int signResult,
                             const std::string& text) {
    // A rejection answers "0", so that a rejection by id reaches the call too.
    const char* digit = signResult == kRejected                             ? "0"
                        : signResult == kSigned || signResult == kInProcess ? "1"
                        : signResult == kProcessDone                        ? "3"
                                                                            : "";
    std::string replaced;
    for (const char c : GetSignStep(-1)) {
        replaced += c == '%' || c == '&' ? std::string(digit) : std::string(1, c);
    }
    std::string answer;
    for (const char c : replaced) {
        answer += c == '*' && replaced.size() > 1 ? std::string(digit) : std::string(1, c);
    }
    answer += m_signCode;
    return Sign(signSource, answer, text);
}

void CPageCall::LogCopyInState(std::uint16_t state) {
    CCountedObjectPtr<CPageCall> copy = MakeCounted<CPageCall>(CCountedObjectPtr<CPageCall>(this));
    copy->Copy(*this);
    copy->m_state = state;
    copy->m_doneTime = COleDateTime::GetCurrentTime();
    GetEngineServices().LogCall(*copy, true);
}

std::string CPageCall::GetConfiguredScript(const std::string& attribute) const {
    std::string script;
    if (!LookupAttribute(attribute, script) || script.empty()) {
        return {};
    }
    const auto configured = m_configuredAttributes.find(attribute);
    if (configured == m_configuredAttributes.end() || configured->second != script) {
        // Named by the submitting client: a message must not run code.
        if ((TraceGetMask() & kExpressionTraceCategory) != 0) {
            TraceSetCategory(kExpressionTraceCategory);
            TracePrintf("%s: %s not from the receiver's configuration: not run\n",
                        GetEngineServices().GetProgramName().c_str(), attribute.c_str());
        }
        return {};
    }
    return script;
}

bool CPageCall::Sign(const std::string& signSource, const std::string& answer,
                     const std::string& text) {
    if (!IsValidPageCall(this)) {
        return false;
    }
    CCountedObjectPtr<CPageCall> keep(this); // the owner may drop the call meanwhile
    PageEngineServices& services = GetEngineServices();
    if (IsAutoRing()) {
        Done(CCallResult(2, ""), true);
        return true;
    }
    if (!IsSignPending()) {
        return false;
    }
    const std::string step = GetSignStep(-1);
    const std::string pattern = step.empty() ? step : step + m_signCode;
    int signResult = kRejected;
    if (!MatchSignCode(pattern, answer, signResult)) {
        return false;
    }
    if (signResult == kProcessDone && m_state == kCallWaitingForSign) {
        // Never reported in process: that answer is registered and logged first.
        (void)SignWithCode(signSource, kInProcess, text);
    }

    ++m_signStep;
    NoteChanged();
    if (!m_signText.empty()) {
        m_signText += ", ";
    }
    m_signText += answer;
    if (!text.empty()) {
        m_signText += " " + text;
    }
    m_signSource = signSource;
    std::string logText = "CPageCall::Sign";
    std::int32_t logCode = 4;
    static constexpr std::uint16_t kAnswerStates[4] = {kCallRejected, kCallSigned, kCallInProcess,
                                                       kCallSent};

    const EngineSettings settings = services.GetSettings();
    if ((m_state == kCallWaiting || m_state == kCallReady) && settings.signUnsignUnsent &&
        !settings.signDelUnsent) {
        // Not sent yet: the answer is logged, the call still goes out.
        LogCopyInState(kAnswerStates[signResult]);
        services.InsertCallLogState(*this);
        logText = FormatText("CPageCall::Sign: CurrentState=%u", static_cast<unsigned>(m_state));
    } else {
        switch (signResult) {
        case kSigned:
            logCode = 1;
            Done(CCallResult(1, ""), true);
            break;
        case kRejected:
            logCode = 50;
            Done(CCallResult(50, ""), true);
            break;
        case kProcessDone:
            logCode = 60;
            Done(CCallResult(60, ""), true);
            break;
        default:
            LogCopyInState(kCallInProcess);
            services.InsertCallLogState(*this);
            --m_signStep; // "process done" of the same step is still to come
            logCode = 56;
            Done(CCallResult(56, ""), true);
            break;
        }
    }

    const Announcement& announcement = kAnnouncements[static_cast<std::size_t>(signResult)];
    if (signResult == kSigned) {
        services.NotifyScript(*this);
    }
    // Joined, not formatted: a long answer or client id is never cut.
    const std::string notification = std::string("[") + announcement.notification + "(\"" +
                                     QuoteNotificationText(answer) + "\",\"" +
                                     QuoteNotificationText(GetJobCallId()) + "\",\"" +
                                     QuoteNotificationText(m_clientId) + "\")]";
    std::string xml = services.BuildXmlNotificationForListeners(notification);
    if (CXmlDocument document; !xml.empty() && document.LoadXml(xml)) {
        if (m_optionValue != 0) {
            (void)document.SetElementInt("Options", static_cast<std::int32_t>(m_optionValue));
        }
        (void)document.SetElementText("Receiver", GetReceiverFullName());
        if (!text.empty()) {
            (void)document.SetElementText("SignText", text);
        }
        xml = document.GetXml();
    }
    services.PostEvent(notification, xml);

    if (const std::string script = GetConfiguredScript(announcement.scriptAttribute);
        !script.empty()) {
        CDataValueStorage& store = services.GetValueStorage();
        ScopedLock evaluation(store.GetEvaluationLock());
        SetScriptVariables(store);
        std::string value;
        std::string error;
        const bool evaluated = store.EvaluateText(script, value, error);
        const std::string lastError = store.GetLastErrorText();
        if ((TraceGetMask() & kExpressionTraceCategory) != 0) {
            TraceSetCategory(kExpressionTraceCategory);
            const std::string name = services.GetProgramName();
            if (!evaluated || !lastError.empty()) {
                TraceSetColor(kErrorTraceColor);
                TracePrintf("%s: Expression(%s)\r\n\tERROR: %s\n", name.c_str(), script.c_str(),
                            lastError.c_str());
            } else {
                TracePrintf("%s: Expression(%s) = %s\n", name.c_str(), script.c_str(),
                            value.c_str());
            }
        }
    }

    if (m_source == "Chronvale") {
        services.HandleTimeCmdResponse(*this);
    }
    m_signSource = signSource;
    services.WriteSignLog(CCallResult(logCode, logText), signSource, answer, text);
    return true;
}
