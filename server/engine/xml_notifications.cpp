// The XML form of the engine's bracket notifications: a "PageEvent"
// document whose "Type" is the notification's kind, with the kind's
// arguments as elements and what the call lists know of the named call.
#include <array>
#include <string_view>

#include "base/caught_exception.h"
#include "base/regexp.h"
#include "base/text.h"
#include "server/engine/page_engine.h"
#include "server/xml/xml_document.h"
#include "server/model/page_call.h"

namespace {

struct NotificationKind {
    std::string_view kind;
    const char* names;
};

constexpr std::array<NotificationKind, 10> kKinds{{
    {"CallStart", "CallId,ClientId"},
    {"CallDone", "CallId,ClientId,ResultCode"},
    {"CallSigned", "SignCode,CallId,ClientId"},
    {"CallRejected", "SignCode,CallId,ClientId"},
    {"CallInProcess", "SignCode,CallId,ClientId"},
    {"CallProcessDone", "SignCode,CallId,ClientId"},
    {"ConfigChanged", "Type"},
    {"Terminate", ""},
    {"SystemState", "Type,Failure,Line,ResultCode,ResultInfo"},
    {"IncommingCall", "Line,CallingNumber,CalledNumber"},
}};

// The fields of a notification's argument text: split at "," outside
// double quotes, each trimmed and without one pair of enclosing quotes.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> fields;
    (void)SplitText(text, fields, ',', Quotes::On);
    for (std::string& field : fields) {
        TrimText(field);
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
            field = field.substr(1, field.size() - 2);
        }
    }
    return fields;
}

std::string Argument(const std::string& arguments, std::size_t index) {
    const std::vector<std::string> fields = SplitArguments(arguments);
    return index < fields.size() ? fields[index] : std::string();
}

std::string ReceiverOrGroup(const CPageCall& call, bool group) {
    const std::string name = group ? std::string() : call.GetReceiverFullName();
    return name.empty() ? call.m_groupName : name;
}

} // namespace

void CPageEngine::FillNotificationElements(CXmlDocument& document, const std::string& arguments,
                                           const std::string& names) {
    const std::vector<std::string> values = SplitArguments(arguments);
    const std::vector<std::string> keys = SplitArguments(names);
    for (std::size_t i = 0; i < values.size() && i < keys.size(); ++i) {
        if (keys[i] == "CallId") {
            (void)document.SetElementText("CallId", GetToken(values[i], 1, '.'));
            (void)document.SetElementText("CallSubId", GetToken(values[i], 2, '.'));
        } else {
            (void)document.SetElementText(keys[i], values[i]);
        }
    }
}

std::string CPageEngine::BuildXmlNotification(const std::string& text) {
    try {
        static const CRegExp kForm("^\\[([^\\(]*)\\((.*)\\)\\]$");
        CRegExp form = kForm;
        if (!form.Match(text)) {
            return {};
        }
        const std::string kind = form.GetSubMatch(1);
        const std::string arguments = form.GetSubMatch(2);
        CXmlDocument document("PageEvent");
        (void)document.SetAttribute("", "Type", kind);
        const NotificationKind* row = nullptr;
        for (const NotificationKind& candidate : kKinds) {
            if (candidate.kind == kind) {
                row = &candidate;
            }
        }
        if (row != nullptr) {
            FillNotificationElements(document, arguments, row->names);
        }

        if (kind == "CallStart") {
            if (CCountedObjectPtr<CPageCall> call = FindCall(Argument(arguments, 0), 3, 0, true);
                IsValidPageCall(call.Get())) {
                (void)document.SetElementText("CallId", call->GetJobId());
                (void)document.SetElementText("CallSubId", call->GetCallId());
                (void)document.SetElementText("Receiver", ReceiverOrGroup(*call, false));
            }
        } else if (kind == "CallDone") {
            const std::string key = Argument(arguments, 0);
            bool byJob = false;
            CCountedObjectPtr<CPageCall> call = FindCall(key, 3, 0, true);
            if (!IsValidPageCall(call.Get())) {
                call = FindCall(GetToken(key, 1, '.'), 6, 0, true);
                byJob = true;
            }
            if (IsValidPageCall(call.Get())) {
                (void)document.SetElementText("CallId", call->GetJobId());
                if (!byJob) {
                    (void)document.SetElementText("CallSubId", call->GetCallId());
                }
                (void)document.SetElementInt("CurrentState",
                                             call->GetStateForResult(call->m_result));
                (void)document.SetElementText("Receiver", ReceiverOrGroup(*call, byJob));
            }
        } else if (kind == "CallSigned" || kind == "CallRejected" || kind == "CallInProcess" ||
                   kind == "CallProcessDone") {
            if (CCountedObjectPtr<CPageCall> call = FindCall(Argument(arguments, 1), 3, 0, true);
                IsValidPageCall(call.Get())) {
                (void)document.SetElementText("CallId", call->GetJobId());
                (void)document.SetElementText("CallSubId", call->GetCallId());
                (void)document.SetElementInt("CurrentState", call->m_state);
                (void)document.SetElementInt("ResultCode", call->m_result.GetCode());
                (void)document.SetElementText("Receiver", ReceiverOrGroup(*call, false));
            }
        }
        return document.GetXml();
    } catch (...) {
        TraceCaughtException("CPageEngine::BuildXmlNotification", "no notification");
        return {};
    }
}
