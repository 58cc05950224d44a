/*
 * Answers the XML commands of the server's clients: a PageCmd document comes in as text and a
 * PageResult document goes back as one line. ExecuteXmlCommand parses the request, looks its name
 * up in kCommands, checks the caller's right and then the activation, and runs the XmlCommands
 * method of that row. The method reads the request and fills the reply, both handed over in one
 * XmlCall, while it works on the engine's calls, jobs, targets and settings. An empty string in
 * place of a reply means that the request gets no answer; a method asks for that by returning
 * false.
 */
#include "server/engine/xml_commands.h"

#include <strings.h>

#include <cmath>
#include <set>
#include <vector>

#include "base/crash_guard.h"
#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/dial_string.h"
#include "base/files.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/version.h"
#include "base/web_text.h"
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"
#include "server/xml/xml_document.h"
#include "server/model/call_result.h"
#include "server/model/group.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/model/priority.h"
#include "server/model/receiver.h"
#include "server/config/code_texts.h"
#include "server/config/setup.h"

namespace {

constexpr const char* kClientProgram = "Delvisk";

// The commands whose failure is the root text "0".
bool AnswersZero(const std::string& name) {
    return name == "Sign" || name == "Abort" || name == "Gone" || name == "OptionDone" ||
           name == "SetMsgLimit";
}

// Takes its argument by value, so the caller's text stays as it was and a temporary can be passed.
std::string Trimmed(std::string text) {
    TrimText(text);
    return text;
}

// The call sources that GetCallList and CallDetails leave out on request.
bool IsSpecialSource(const std::string& source) {
    return source == "<<Gone>>" || source == "<<Option>>" || source == "<<Processing>>" ||
           source == "<<LogIn>>" || source == "<<LogOut>>";
}

// The three things a command method works with. They are references to objects in
// ExecuteXmlCommand, so an XmlCall must not be kept beyond the command.
struct XmlCall {
    const CommandCaller& caller;
    const CXmlDocument& request;
    CXmlDocument& reply;
};

} // namespace

// Clients read by lines, so the document must not contain a raw line break. The notice event of
// Check goes through here as well as the replies.
std::string SerializeXmlReply(const CXmlDocument& reply) {
    std::string text = reply.GetFormattedXml(false, false, "us-ascii");
    // Without indentation a raw line break can only stand inside a text.
    std::string line;
    line.reserve(text.size());
    // Trailing breaks go first. The loop below would turn them into character references behind
    // the root element, where XML allows no text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // A text of "a", CR, LF, "b" leaves as "a&#13;&#10;b". The reference for CR also preserves it,
    // since an XML parser turns a raw CR LF into a single LF.
    for (const char c : text) {
        if (c == '\n') {
            line += "&#10;";
        } else if (c == '\r') {
            line += "&#13;";
        } else {
            line += c;
        }
    }
    return line;
}

// The reply for a caller without the needed right. It carries the command's name, so the client
// can match it to its request, and no further explanation.
std::string BuildRefusedXmlReply(const std::string& commandName) {
    CXmlDocument reply("PageResult");
    (void)reply.SetAttribute("", "Name", commandName);
    // For these commands a refusal looks the same as an attempt that failed.
    if (AnswersZero(commandName)) {
        (void)reply.SetRootText("0");
    }
    return SerializeXmlReply(reply);
}

// Works on the raw text without parsing it, so a malformed request can be shown too. The attribute
// goes together with the white space before it: <PageCmd Name="Exit" Password="x"> becomes
// <PageCmd Name="Exit">. The loop treats further occurrences in the same way.
std::string WithoutXmlPassword(std::string_view text) {
    // An attribute needs white space before its name, and its value holds
    // no raw quote of its own kind, so this finds exactly the attribute.
    static constexpr std::string_view kName = "Password";
    std::string shown;
    shown.reserve(text.size());
    // Everything before i is already copied to shown or deliberately left out.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t found = text.find(kName, i);
        if (found == std::string_view::npos) {
            break;
        }
        std::size_t start = found;
        // Steps back over the white space before the name, but not beyond i, because the text
        // before i is already dealt with.
        while (start > i && (text[start - 1] == ' ' || text[start - 1] == '\t' ||
                             text[start - 1] == '\r' || text[start - 1] == '\n')) {
            --start;
        }
        std::size_t j = found + kName.size();
        while (j < text.size() &&
               (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) {
            ++j;
        }
        // Not the attribute: either no white space stands before the name, as in "OldPassword=",
        // or no equals sign follows. The text is copied up to the end of the name and the search
        // goes on from there.
        if (start == found || j >= text.size() || text[j] != '=') {
            shown.append(text.substr(i, found + kName.size() - i));
            i = found + kName.size();
            continue;
        }
        ++j;
        while (j < text.size() &&
               (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) {
            ++j;
        }
        std::size_t end = std::string_view::npos;
        // The value ends at the next quote of the kind that opened it. Without an opening quote
        // end stays npos, and the value is handled like an unclosed one.
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            end = text.find(text[j], j + 1);
        }
        shown.append(text.substr(i, start - i));
        if (end == std::string_view::npos) {
            // An unclosed value: nothing of it is shown.
            return shown;
        }
        i = end + 1;
    }
    // Copies what follows the last attribute. When that attribute ended the text, i equals its
    // size, for which substr gives an empty view.
    shown.append(text.substr(i));
    return shown;
}

namespace {

// One method per command, all with the same signature, so that kCommands can hold pointers to
// them. A method returns true when the reply is to be sent, even if the command itself achieved
// nothing, and false when the client is to get no answer. The object holds no state between
// commands: ExecuteXmlCommand makes a new one for every request.
class XmlCommands {
public:
    explicit XmlCommands(CPageEngine& engine) : m_engine(engine) {}

    bool Check(XmlCall& x);
    bool Info(XmlCall& x);
    bool CallDetails(XmlCall& x);
    bool GetStateDescriptions(XmlCall& x);
    bool GetResultDescriptions(XmlCall& x);
    bool GetPriorityDescriptions(XmlCall& x);
    bool GetTypeDescriptions(XmlCall& x);
    bool GetTypeInfo(XmlCall& x);
    bool GetTargetNames(XmlCall& x);
    bool GetTarget(XmlCall& x);
    bool SetTarget(XmlCall& x);
    bool GetTargets(XmlCall& x);
    bool GetMessages(XmlCall& x);
    bool GetLineStates(XmlCall& x);
    bool Send(XmlCall& x);
    bool Sign(XmlCall& x);
    bool Abort(XmlCall& x);
    bool Gone(XmlCall& x);
    bool OptionDone(XmlCall& x);
    bool GetCallList(XmlCall& x);
    bool GetBarring(XmlCall& x);
    bool SetBarring(XmlCall& x);
    bool GetSysValue(XmlCall& x);
    bool ActivateTarget(XmlCall& x);
    bool WriteDump(XmlCall& x);
    bool GetFailures(XmlCall& x);
    bool SetMsgLimit(XmlCall& x);
    bool Exit(XmlCall& x);
    bool SetShift(XmlCall& x);

private:
    // Selects the engine operation inside Keyed, which Abort, Gone and OptionDone share because
    // they choose their key and report the handled calls in the same way.
    enum class KeyedOperation { Abort, Gone, OptionDone };
    bool Keyed(XmlCall& x, KeyedOperation operation);
    CCallTarget* ResolveTarget(const CXmlDocument& request, std::string& base,
                               std::string& dispatchingId);
    void Trace(const std::string& text);

    CPageEngine& m_engine;
};

void XmlCommands::Trace(const std::string& text) {
    // The mask is tested first, so the line is not put together when nobody traces. The text may
    // come from a client and hold percent signs, so it is passed as an argument and not as the
    // format.
    if ((TraceGetMask() & CPageEngine::kTraceCategory) != 0) {
        const std::string line = m_engine.GetTraceName() + ": " + text + "\n";
        TraceCategoryPrintf(CPageEngine::kTraceCategory, "%s", line.c_str());
    }
}

// The first differing position of the two dotted versions decides; the
// client's third part counts with its first three digits.
bool IsClientVersionBelow(const std::string& client, const std::string& minimum) {
    // Without a configured minimum no client is too old.
    if (minimum.empty()) {
        return false;
    }
    std::vector<std::string> clientParts;
    std::vector<std::string> minimumParts;
    (void)SplitText(client, clientParts, '.');
    (void)SplitText(minimum, minimumParts, '.');
    // Only the parts both versions have are compared, so "2.1" is not below "2.1.5".
    for (std::size_t i = 0; i < clientParts.size() && i < minimumParts.size(); ++i) {
        std::string part = Trimmed(clientParts[i]);
        // A client "2.1.4567" against a minimum of "2.1.460" is compared by 456 and 460 in the
        // third place, and so counts as below.
        if (i == 2 && part.size() > 3) {
            part.resize(3);
        }
        const std::int32_t have = TextToLong(part, 10);
        const std::int32_t need = TextToLong(Trimmed(minimumParts[i]), 10);
        if (have != need) {
            return have < need;
        }
    }
    return false;
}

// Apart from reporting the server's status, this changes state: it can switch the client's
// notifications, set a notice for the client and check in a companion program. The order matters
// for the notice, which is stored in the first half and sent in the second.
bool XmlCommands::Check(XmlCall& x) {
    const std::string redundancy = x.request.GetAttribute("", "Redundancy");
    // Without the attribute the client's setting stays as it is. The value 0 switches
    // notifications on, another number switches them off.
    if (!redundancy.empty()) {
        m_engine.GetSocketServer().SetClientNotify(x.caller.clientId,
                                                   TextToLong(redundancy, 0) == 0);
    }
    const std::string app = x.request.GetAttribute("", "App");
    CProfile* settings = m_engine.GetSettingsFile();
    auto setting = [settings](const char* key) {
        return settings != nullptr ? settings->GetString("Settings", key, "") : std::string();
    };
    if (app.rfind(kClientProgram, 0) == 0) {
        // Skips the program name and the one separator after it: in "Delvisk 2.1.4" these are 8
        // characters, which leaves "2.1.4". The bare name gives an empty version.
        const std::size_t skip = std::string_view(kClientProgram).size() + 1;
        const std::string version = app.size() > skip ? app.substr(skip) : std::string();
        const std::string minimum = setting("MinClientVersion");
        // The notice is kept under the client id in the socket server. It is read back further
        // down, so an outdated client hears of it within the same Check.
        if (IsClientVersionBelow(version, minimum)) {
            m_engine.GetSocketServer().SetClientNotice(
                x.caller.clientId, std::string(kClientProgram) + " Version is " + version +
                                       ", minimum required is " + minimum);
        }
    } else if (!app.empty()) {
        // A check-in clears the companion failures: not from just anyone.
        if (m_engine.MayOperateServer(x.caller)) {
            m_engine.CompanionCheckIn(app);
        } else {
            Trace("check-in ignored from " + x.caller.clientName);
        }
    }
    (void)x.reply.SetElementInt("Active", m_engine.IsActivated() ? 1 : 0);
    const std::string primary = setting("PrimaryNodeName");
    const std::string secondary = setting("SecondaryNodeName");
    // The Primary element appears only when both nodes are configured; its absence tells the
    // client that there is no pair. The own name is compared without regard to case.
    if (!primary.empty() && !secondary.empty()) {
        (void)x.reply.SetElementInt(
            "Primary", strcasecmp(m_engine.GetOwnNodeName().c_str(), primary.c_str()) == 0 ? 1 : 0);
    }
    (void)m_engine.GetLineHealth();
    (void)x.reply.SetElementInt("Health", m_engine.GetHealthValue());
    (void)x.reply.SetElementInt("Load", m_engine.GetProcessorLoad());
    (void)x.reply.SetElementText("ExtApp", m_engine.GetCompanionStatesText());
    const std::string notice = m_engine.GetSocketServer().GetClientNotice(x.caller.clientId);
    if (!notice.empty()) {
        // The notice does not travel in the reply but as an event of its own, shaped like the
        // start of a call with the id "SYSTEM". A client that shows call events can thus show it
        // without knowing about notices; the text stands in MessageText.
        CXmlDocument event("PageEvent");
        (void)event.SetAttribute("", "Type", "CallStart");
        (void)event.SetElementText("CallId", "SYSTEM");
        (void)event.SetElementText("CallSubId", m_engine.GetComputerName());
        (void)event.SetElementInt("CurrentState", 3);
        (void)event.SetElementInt("ResultCode", 5);
        (void)event.SetElementText("Receiver", x.caller.clientName);
        (void)event.SetElementText("MessageText", notice);
        m_engine.PostEvent(std::string(), SerializeXmlReply(event));
    }
    return true;
}

bool XmlCommands::Info(XmlCall& x) {
    // Version and date are both read from the program's file and not from constants in the code.
    const std::string program = GetProgramFilePath();
    (void)x.reply.SetElementText("App", m_engine.GetEngineName());
    (void)x.reply.SetElementText("Version", GetVersionString(program.c_str(), "FileVersion"));
    (void)x.reply.SetElementText("Date", GetFileDateText(program.c_str()));
    return true;
}

void AppendDate(CXmlDocument& reply, const char* name, const COleDateTime& value) {
    (void)reply.SetElementText(name, FormatLocaleDateTime(value, kDatePartDateTime));
}

void AppendMap(CXmlDocument& reply, const char* listName, const char* entryName,
               const CValDirectory& map) {
    // An empty map leaves no list element at all, so a client must not expect an empty one.
    if (map.GetCount() == 0) {
        return;
    }
    const CXmlNode list = reply.AppendNode(listName);
    for (const auto& [key, value] : map) {
        const CXmlNode entry = list.AppendChild(entryName);
        (void)entry.SetAttribute("", "Name", key);
        (void)entry.SetText(value);
    }
}

// Looks for a single call by CallSubId first, then for a job by CallId and last for a job by
// ClientId. The reply has one of two forms, since a job and a call have different fields. When
// nothing is found it holds only the ids the client asked with.
bool XmlCommands::CallDetails(XmlCall& x) {
    const std::string callId = x.request.GetElementText("CallId");
    const std::string callSubId = x.request.GetElementText("CallSubId");
    const std::string clientId = x.request.GetElementText("ClientId");
    const int index = x.request.GetElementInt("Index", 0);
    const bool includeSpecial = x.request.GetElementInt("IncludeQuorvane", 1) != 0;
    CCountedObjectPtr<CPageCall> call;
    if (!callSubId.empty()) {
        call = m_engine.FindCall(callSubId, 0, index, includeSpecial);
    }
    CCountedObjectPtr<CPageJob> job;
    // Also drops a call that was found but is no longer valid. From here on either call or job can
    // be set, never both, which the two branches below rely on.
    if (!IsValidPageCall(call.Get())) {
        call = CCountedObjectPtr<CPageCall>();
        if (!callId.empty()) {
            job = m_engine.GetJobById(callId);
        }
        // The client id is a fallback: it is used only when the job id is missing or finds
        // nothing.
        if (!job && !clientId.empty()) {
            job = m_engine.GetJobByClientId(clientId);
        }
        // Returns the ids that were given, so the client can tell which question an otherwise
        // empty answer belongs to. For a job found below, CallId is then set from the job itself.
        for (const auto& [name, value] :
             {std::pair{"CallId", callId}, {"CallSubId", callSubId}, {"ClientId", clientId}}) {
            if (!value.empty()) {
                (void)x.reply.SetElementText(name, value);
            }
        }
    }
    CXmlDocument& r = x.reply;
    if (job && IsValidPageJob(job.Get())) {
        // A removed job counts as done just like a finished one, and only then does the reply
        // carry a DoneTime.
        const bool done = job->m_state == kJobFinished || job->m_state == kJobRemoved;
        (void)r.SetElementText("CallId", job->m_jobId);
        (void)r.SetElementText("Source", job->m_source);
        (void)r.SetElementInt("Priority", job->m_priority);
        AppendDate(r, "SendTime", job->m_sendTime);
        AppendDate(r, "NextAction", job->m_nextActionTime);
        (void)r.SetElementInt("ResultCode", job->m_result.GetCode());
        if (!job->m_result.GetInfoText().empty()) {
            (void)r.SetElementText("ResultInfo", job->m_result.GetInfoText());
        }
        if (done) {
            AppendDate(r, "DoneTime", job->m_doneTime);
        }
        (void)r.SetElementInt("Done", done ? 1 : 0);
        (void)r.SetElementText("Receiver", job->m_target);
        (void)r.SetElementText("MessageText", job->m_messageText);
        if (!job->m_numericMessage.empty()) {
            (void)r.SetElementText("MessageNumeric", job->m_numericMessage);
        }
        (void)r.SetElementInt("EscalationLevel", job->m_escalationLevel);
        AppendMap(r, "Attributes", "Attribute", job->m_attributes);
        AppendMap(r, "Values", "Value", job->m_values);
        return true;
    }
    if (!call) {
        return true;
    }
    (void)r.SetElementText("CallId", call->GetJobId());
    (void)r.SetElementText("CallSubId", call->GetCallId());
    if (!call->m_clientId.empty()) {
        (void)r.SetElementText("ClientId", call->m_clientId);
    }
    (void)r.SetElementInt("Priority", call->GetPriority());
    if (const std::string receiver = call->GetReceiverFullName(); !receiver.empty()) {
        (void)r.SetElementText("Receiver", receiver);
        (void)r.SetElementInt("ReceiverType", call->GetReceiverType());
        (void)r.SetElementText("ReceiverNumber", call->GetReceiverNumber().ApplyTemplate("EFG"));
    }
    // Group and GroupType come as a pair and are left out together for a call without a group.
    if (!call->m_groupName.empty()) {
        (void)r.SetElementText("Group", call->m_groupName);
        (void)r.SetElementInt("GroupType", call->m_groupType);
    }
    (void)r.SetElementText("MessageText", call->GetMessageText(true, false));
    if (!call->m_numericMessage.empty()) {
        (void)r.SetElementText("MessageNumeric", call->m_numericMessage);
    }
    if (const std::string code = call->GetCurrentSignStepText(); !code.empty()) {
        (void)r.SetElementText("SignCode", code);
    }
    (void)r.SetElementInt("IsSigned", call->IsFullySigned() ? 1 : 0);
    (void)r.SetElementText("SignText", call->m_signText);
    (void)r.SetElementText("CallSource", call->m_source);
    (void)r.SetElementText("SignSource", call->m_signSource);
    // State 16 is reported with Done 0 even when IsFinished holds. DoneTime further down depends
    // on IsFinished alone.
    const int state = call->m_state;
    (void)r.SetElementInt("CurrentState", state);
    (void)r.SetElementInt("Done", state != 16 && call->IsFinished() ? 1 : 0);
    (void)r.SetElementInt("ResultCode", call->m_result.GetCode());
    if (!call->m_result.GetInfoText().empty()) {
        (void)r.SetElementText("ResultInfo", call->m_result.GetInfoText());
    }
    AppendDate(r, "SendTime", call->m_sendTime);
    AppendDate(r, "NextAction", call->m_nextActionTime);
    AppendDate(r, "CallDeadline", call->m_callDeadline);
    AppendDate(r, "SignDeadline", call->m_signDeadline);
    if (call->IsFinished()) {
        AppendDate(r, "DoneTime", call->m_doneTime);
    }
    (void)r.SetElementInt("EscalationLevel", call->m_escalationLevel);
    (void)r.SetElementText("EscalationLevelText", call->m_escalationText);
    (void)r.SetElementInt("SendCount", call->m_sendCount);
    // Zero totals are left out, here and for the online time, so an absent element is to be read
    // as none.
    if (call->m_chargeUnits != 0) {
        (void)r.SetElementInt("TotalChargeUnits", static_cast<std::int32_t>(call->m_chargeUnits));
    }
    if (call->m_onlineTime != 0) {
        (void)r.SetElementInt("TotalOnlineTime", static_cast<std::int32_t>(call->m_onlineTime));
    }
    if (!call->GetReceiver().m_remoteNumber.empty()) {
        (void)r.SetElementText("RemoteNumber", call->GetReceiver().m_remoteNumber);
    }
    if (!call->GetReceiver().m_remoteId.empty()) {
        (void)r.SetElementText("RemoteId", call->GetReceiver().m_remoteId);
    }
    return true;
}

bool XmlCommands::GetStateDescriptions(XmlCall& x) {
    std::vector<std::string> texts;
    // The states are numbered without gaps from 0, and the first one without a text ends the list.
    // The client finds a state's text by its position, so no entry may be skipped.
    for (int state = 0;; ++state) {
        std::string text = GetCallStateText(state);
        if (text.empty()) {
            break;
        }
        texts.push_back(std::move(text));
    }
    (void)x.reply.SetRootText(JoinText(texts, ";"));
    return true;
}

bool XmlCommands::GetResultDescriptions(XmlCall& x) {
    std::vector<std::string> texts;
    // Codes 0 to 158 give 159 texts, and a text's position in the list is its code.
    for (int code = 0; code <= 158; ++code) {
        texts.push_back(CCallResult(code, "").GetText());
    }
    (void)x.reply.SetRootText(JoinText(texts, ";"));
    return true;
}

bool XmlCommands::GetPriorityDescriptions(XmlCall& x) {
    std::vector<std::string> texts;
    // A value without a name of its own is named by its number, and the first such value ends the
    // list: if 0 to 3 have names and 4 is called "4", four names are sent. The upper limit only
    // keeps the loop finite over the 16-bit range.
    for (int value = 0; value < 0x10000; ++value) {
        std::string name = CPriority(value).GetName();
        if (name == std::to_string(value)) {
            break;
        }
        texts.push_back(std::move(name));
    }
    (void)x.reply.SetRootText(JoinText(texts, ";"));
    return true;
}

bool XmlCommands::GetTypeDescriptions(XmlCall& x) {
    const bool enabledOnly = x.request.GetElementInt("EnabledOnly", 0) != 0;
    CServiceProviderInfoArray& providers = m_engine.GetProviders();
    std::string list;
    // A type that is filtered out still gets its separator, so positions keep matching ids: with
    // type 1 disabled, three types read "A;;C".
    for (int id = 0; id <= providers.GetHighestId(); ++id) {
        if (id > 0) {
            list += ';';
        }
        if (!enabledOnly || providers.IsEnabled(id)) {
            list += providers.GetDisplayText(id);
        }
    }
    (void)x.reply.SetRootText(list);
    return true;
}

bool XmlCommands::GetTypeInfo(XmlCall& x) {
    // The type id is the text of the request's root element, not a child element as in most other
    // commands.
    const ProviderTypeInfo info =
        GetProviderTypeInfo(m_engine, TextToLong(x.request.GetRootText(), 0));
    (void)x.reply.SetElementInt("Enabled", info.enabled ? 1 : 0);
    (void)x.reply.SetElementText("DisplayName", info.displayName);
    (void)x.reply.SetElementInt("Image", info.image);
    return true;
}

bool XmlCommands::GetTargetNames(XmlCall& x) {
    const bool comments = x.request.GetElementInt("Comments", 0) != 0;
    std::string list;
    // A flag and not a test for an empty list, because a first target with an empty name would
    // otherwise lose its separator. With comments an entry reads "Pump|main hall".
    bool first = true;
    for (const auto& target : m_engine.GetTargetList().GetSnapshot()) {
        if (!first) {
            list += ';';
        }
        first = false;
        list += target->GetFullName();
        if (comments) {
            list += '|' + target->m_comment;
        }
    }
    (void)x.reply.SetRootText(list);
    return true;
}

// The full name first, then the base name: "Pump.2" is Pump.2 even where
// Pump exists too.
CCallTarget* XmlCommands::ResolveTarget(const CXmlDocument& request, std::string& base,
                                        std::string& dispatchingId) {
    // base and dispatchingId are filled even when no target is found, since SetTarget builds a new
    // target from them.
    std::string name = request.GetElementText("Name");
    base = name;
    dispatchingId = request.GetElementText("DispatchingID");
    const std::string ext = GetFileExtension(name);
    // A numeric ending counts as the dispatching id and replaces the DispatchingID element:
    // "Pump.2" gives base "Pump" and id "2", while name stays whole for the first search. An
    // ending that is not a number remains part of the name.
    if (!ext.empty() && IsDigitsOnly(ext.c_str())) {
        base = GetFileTitle(name);
        dispatchingId = ext;
    } else if (!dispatchingId.empty()) {
        // Name "Pump" with DispatchingID "2" is searched as "Pump.2", just as if it had been
        // written in one.
        name = base + "." + dispatchingId;
    }
    CTargetList& targets = m_engine.GetTargetList();
    CCallTarget* target = targets.FindByName(name, CTargetList::kByFullNameOrId);
    // Falls back to the base name, so a request for "Pump.2" yields Pump where only Pump exists. A
    // caller that needs the exact target has to compare the name it gets.
    if (target == nullptr) {
        target = targets.FindByName(base, CTargetList::kByFullNameOrId);
    }
    return target;
}

std::string MembersText(const CGroup& group, Quotes quotes) {
    return JoinText(group.m_members, ";", quotes);
}

// An unknown target gives a reply without elements and not a failure text.
bool XmlCommands::GetTarget(XmlCall& x) {
    std::string base;
    std::string dispatchingId;
    const CCallTarget* target = ResolveTarget(x.request, base, dispatchingId);
    if (target == nullptr) {
        return true;
    }
    CXmlDocument& r = x.reply;
    (void)r.SetElementText("Name", target->m_name);
    (void)r.SetElementText("ID", target->m_id);
    (void)r.SetElementText("FullName", target->GetFullName());
    (void)r.SetElementText("Comment", target->m_comment);
    (void)r.SetElementText("CostCentre", target->m_costCentre);
    (void)r.SetElementInt("Priority", target->GetPriority());
    (void)r.SetElementInt("Active", target->m_active ? 1 : 0);
    (void)r.SetElementText("DispatchingID", target->m_shift);
    (void)r.SetElementInt("DisplayColor", static_cast<std::int32_t>(target->m_color));
    (void)r.SetElementText("Condition", target->m_condition);
    (void)r.SetElementInt("CombineDelay", target->m_combineDelay);
    (void)r.SetElementInt("CombineLength", target->m_combineLength);
    // Groups and receivers share the Type element. A group type g is sent as -(g + 1), so 0
    // becomes -1 and 2 becomes -3. This keeps group type 0 apart from the 0 with which SetTarget
    // removes a target.
    if (const auto* group = dynamic_cast<const CGroup*>(target); group != nullptr) {
        (void)r.SetElementInt("Type", -(static_cast<std::int32_t>(group->m_groupType) + 1));
        (void)r.SetElementText("Members", MembersText(*group, Quotes::Off));
    } else if (const auto* receiver = dynamic_cast<const CReceiver*>(target); receiver != nullptr) {
        const CPhoneNumber& number = receiver->m_phoneNumber;
        (void)r.SetElementInt("Type", receiver->m_providerType);
        (void)r.SetElementText("Number", number.GetNumber());
        (void)r.SetElementText("AreaCode", number.GetAreaCode());
        (void)r.SetElementText("CountryCode", number.GetCountryCode());
        (void)r.SetElementInt("DialInternal", number.IsInternal() ? 1 : 0);
        (void)r.SetElementText("SignCode", receiver->m_signSteps);
        (void)r.SetElementText("MsgHandling", receiver->m_msgHandling);
    }
    return true;
}

// Removes, creates or changes a target, depending on Type and on whether the name is found. The
// checks come first: a refused number or a change of kind is answered with "0" before any target
// is created or altered. Afterwards the given elements are applied and the list is saved.
bool XmlCommands::SetTarget(XmlCall& x) {
    const CXmlDocument& q = x.request;
    if (q.GetElementText("Name").empty()) {
        return true;
    }
    std::string base;
    std::string dispatchingId;
    CCallTarget* target = ResolveTarget(q, base, dispatchingId);
    const std::int32_t type = q.GetElementInt("Type", 0);
    CTargetList& targets = m_engine.GetTargetList();
    // Type 0, which is also what a missing Type element gives, means removal. If no target is
    // found, nothing is saved and the reply looks the same.
    if (type == 0) {
        if (target != nullptr) {
            const std::string fullName = target->GetFullName();
            if (target->IsGroup()) {
                (void)targets.RemoveGroup(fullName);
            } else {
                (void)targets.RemoveReceiver(fullName);
            }
            m_engine.SaveTargetsOfCommand();
        }
        return true;
    }
    // Numbers go to a modem: nothing but dial characters, checked before
    // anything changes.
    if (type > 0 || (target != nullptr && !target->IsGroup())) {
        const auto* receiver = dynamic_cast<const CReceiver*>(target);
        // The stored number is the default for missing elements, so the check covers the parts the
        // receiver would have after the change. For a new receiver the defaults are those of an
        // empty CPhoneNumber. Empty parts are accepted.
        const CPhoneNumber current = receiver != nullptr ? receiver->m_phoneNumber : CPhoneNumber();
        for (const auto& [element, value] : {std::pair{"Number", current.GetNumber()},
                                             {"AreaCode", current.GetAreaCode()},
                                             {"CountryCode", current.GetCountryCode()}}) {
            const std::string number = q.GetElementText(element, value);
            if (!number.empty() && !IsValidDialString(number)) {
                Trace(std::string("SetTarget: ") + element + " refused");
                (void)x.reply.SetRootText("0");
                return true;
            }
        }
    }
    if (target != nullptr && (type < 0) != target->IsGroup()) {
        // A receiver does not become a group, nor the other way round.
        (void)x.reply.SetRootText("0");
        return true;
    }
    if (target == nullptr) {
        // A negative Type makes a group, a positive one a receiver; 0 has already returned above.
        // The new target gets its names from ResolveTarget, and the remaining fields are filled by
        // the common code below.
        CCountedObjectPtr<CCallTarget> created =
            type < 0 ? CCountedObjectPtr<CCallTarget>(MakeCounted<CGroup>())
                     : CCountedObjectPtr<CCallTarget>(MakeCounted<CReceiver>());
        created->m_id = CreateGuidString(GuidForm::Registry);
        created->m_name = base;
        created->m_modified = true;
        created->m_shift = dispatchingId;
        // Detach empties the smart pointer, so the plain pointer is taken first. It stays usable
        // after Add because the list then holds the reference.
        CCallTarget* const made = created.Get();
        if (!targets.Add(created.Detach())) { // the list takes the creator's reference
            return true;
        }
        target = made;
    }
    // From here on the current value is the default of each element, so a request changes only
    // what it names and a partial one leaves the rest alone.
    target->m_comment = q.GetElementText("Comment", target->m_comment);
    target->m_costCentre = q.GetElementText("CostCentre", target->m_costCentre);
    const std::int32_t priority = q.GetElementInt("Priority", target->m_priority);
    if (priority != target->m_priority) {
        // The field has 16 bits, so only the low 16 bits of the given number are kept.
        target->m_priority = static_cast<std::uint16_t>(priority);
        target->m_modified = true;
    }
    const bool active = q.GetElementInt("Active", target->m_active ? 1 : 0) != 0;
    target->SetLoggedIn(active, x.caller.clientName, 0);
    target->m_shift = q.GetElementText("DispatchingID", target->m_shift);
    // The colour travels as a signed number in both directions: 0xFFFFFFFF is sent as -1 by
    // GetTarget and becomes 0xFFFFFFFF again here.
    target->m_color = static_cast<std::uint32_t>(
        q.GetElementInt("DisplayColor", static_cast<std::int32_t>(target->m_color)));
    target->m_condition = q.GetElementText("Condition", target->m_condition);
    target->m_combineDelay = q.GetElementInt("CombineDelay", target->m_combineDelay);
    target->m_combineLength = q.GetElementInt("CombineLength", target->m_combineLength);
    if (auto* group = dynamic_cast<CGroup*>(target); group != nullptr) {
        // The reverse of the encoding in GetTarget: -3 gives group type 2. The check of the kind
        // above ensures that type is negative here, and positive in the receiver branch.
        group->m_groupType = static_cast<std::uint16_t>(-type - 1);
        group->m_modified = true;
        // The default is joined with the same quoting with which it is split two lines further
        // down, so a request without Members rebuilds the list the group already had.
        const std::string members = q.GetElementText("Members", MembersText(*group, Quotes::On));
        std::vector<std::string> list;
        (void)SplitText(members, list, ';', Quotes::On);
        // The new list is split from a separate text, so the old members can be cleared before the
        // new ones are added.
        group->m_members.clear();
        for (std::string& member : list) {
            TrimText(member);
            group->m_members.push_back(std::move(member));
        }
    } else if (auto* receiver = dynamic_cast<CReceiver*>(target); receiver != nullptr) {
        receiver->m_providerType = static_cast<std::uint16_t>(type);
        receiver->m_modified = true;
        // This refers to the receiver's own number and does not copy it. It must be read
        // completely, templates included, before m_phoneNumber is overwritten below.
        const CPhoneNumber& old = receiver->m_phoneNumber;
        CPhoneNumber number(q.GetElementText("CountryCode", old.GetCountryCode()),
                            q.GetElementText("AreaCode", old.GetAreaCode()),
                            q.GetElementText("Number", old.GetNumber()),
                            q.GetElementInt("DialInternal", old.IsInternal() ? 1 : 0) != 0);
        // The dialling templates are not part of the request. Without this step a changed number
        // would lose those the receiver had.
        number.SetTemplates(old.GetInternationalTemplate(), old.GetNationalTemplate(),
                            old.GetLocalTemplate());
        receiver->m_phoneNumber = number;
        receiver->m_signSteps = q.GetElementText("SignCode", receiver->m_signSteps);
        receiver->m_msgHandling = q.GetElementText("MsgHandling", receiver->m_msgHandling);
    }
    m_engine.SaveTargetsOfCommand();
    return true;
}

// The short form of the whole list: GetTarget delivers the remaining fields of one target. Type is
// encoded as there, negative for groups, and a group has Members where a receiver has Number and
// SignCode.
bool XmlCommands::GetTargets(XmlCall& x) {
    for (const auto& target : m_engine.GetTargetList().GetSnapshot()) {
        const CXmlNode node = x.reply.AppendNode("Target");
        (void)node.SetAttribute("", "Name", target->GetFullName());
        (void)node.SetAttributeInt("", "Active", target->m_active ? 1 : 0);
        (void)node.SetAttributeInt("", "Priority", target->GetPriority());
        if (const auto* group = dynamic_cast<const CGroup*>(target.Get()); group != nullptr) {
            (void)node.SetAttributeInt("", "Type",
                                       -(static_cast<std::int32_t>(group->m_groupType) + 1));
            (void)node.SetChildText("Members", MembersText(*group, Quotes::On));
        } else if (const auto* receiver = dynamic_cast<const CReceiver*>(target.Get());
                   receiver != nullptr) {
            (void)node.SetAttributeInt("", "Type", receiver->m_providerType);
            (void)node.SetChildText("Number", receiver->GetPhoneNumber().GetNumber());
            (void)node.SetChildText("SignCode", receiver->m_signSteps);
        }
    }
    return true;
}

bool XmlCommands::GetMessages(XmlCall& x) {
    // Without an installed setup the reply has no Message elements and is still a success.
    if (const CSetup* setup = GetInstalledSetup(); setup != nullptr) {
        for (const CStdMessage& message : setup->GetStdMessages()) {
            (void)x.reply.AppendNode("Message").SetText(message.m_text);
        }
    }
    return true;
}

bool XmlCommands::GetLineStates(XmlCall& x) {
    // Count is the number of configured lines, and a Line element follows for each, used or not.
    const int count = m_engine.GetConfiguredLineCount();
    (void)x.reply.SetElementInt("Count", count);
    CSetup* setup = GetInstalledSetup();
    NoCodeTexts texts;
    for (int i = 0; i < count; ++i) {
        const std::int32_t port = m_engine.GetLinePortValue(i);
        // Lines are counted from 0 inside the server and from 1 in the reply, so index 0 is sent
        // as Number 1.
        const CXmlNode line = x.reply.AppendNode("Line");
        (void)line.SetAttributeInt("", "Number", i + 1);
        (void)line.SetAttributeInt("", "InUse", port != 0 ? 1 : 0);
        // A line can lack a setup entry, or the setup as a whole can be missing. The line is then
        // still listed, with an empty description and no signal strength.
        const CLineSetup* lineSetup = setup != nullptr ? setup->FindLine(i) : nullptr;
        (void)line.SetChildText("Description",
                                lineSetup != nullptr ? lineSetup->GetDescription(texts) : "");
        (void)line.SetChildInt("State", m_engine.GetLineRunState(i));
        // The signal is reported only for a mobile line with a positive port value. InUse is
        // wider, since any port value other than 0 sets it.
        if (port >= 1 && lineSetup != nullptr && lineSetup->IsMobileLine()) {
            (void)line.SetChildInt("SignalStrength", lineSetup->GetSignalQuality());
        }
    }
    return true;
}

// Translates the request into a MessageSubmission and hands it to the engine, which does the
// actual work. The reply's root text is what SubmitMessage returned, or empty when it failed.
bool XmlCommands::Send(XmlCall& x) {
    const CXmlDocument& q = x.request;
    MessageSubmission message;
    message.automatic = true;
    message.source = q.GetElementText("Source");
    message.clientId = q.GetElementText("ClientId");
    message.target = q.GetElementText("Target");
    message.text = q.GetElementText("MessageText");
    message.numericText = q.GetElementText("MessageNumeric");
    message.priority = q.GetElementInt("Priority", 0);
    // Now is the default send time. It is also the base for parsing a given one, and a SendTime
    // that cannot be parsed leaves it in place without an error.
    message.sendTime = COleDateTime::GetCurrentTime();
    if (const std::string time = q.GetElementText("SendTime"); !time.empty()) {
        COleDateTime parsed;
        if (ParseDateTime(time, parsed, message.sendTime)) {
            message.sendTime = parsed;
        }
    }
    CValDirectory attributes;
    CValDirectory values;
    CXmlMessageElementArray children;
    (void)q.GetChildNodes("", children);
    // Value and Attribute elements may occur any number of times, so they are collected by walking
    // the children. Elements with other names were read above or are ignored.
    for (const CXmlNode& child : children) {
        const std::string name = child.GetName();
        if (name == "Value") {
            values.SetAt(child.GetAttribute("", "Name"), child.GetText());
        } else if (name == "Attribute") {
            attributes.SetAt(child.GetAttribute("", "Name"), child.GetText());
        }
    }
    // The submission only points to the two maps, so they are declared outside the loop and must
    // live until SubmitMessage has returned.
    message.attributes = &attributes;
    message.values = &values;
    message.caller = x.caller;
    platform::Result<std::string> result = m_engine.SubmitMessage(message);
    // Checked after submitting, not before: a deactivated server still passes the message to the
    // engine but leaves the client without an answer. This is why the row of Send in kCommands
    // does not ask for activation.
    if (!m_engine.IsActivated()) {
        return false;
    }
    (void)x.reply.SetRootText(result ? result.value() : std::string());
    return true;
}

// Signs either by a code or by an id. A given Code decides alone, and the ids and Result are then
// not looked at.
bool XmlCommands::Sign(XmlCall& x) {
    const CXmlDocument& q = x.request;
    const std::string code = q.GetElementText("Code");
    const std::string text = q.GetElementText("Text");
    bool signedOk = false;
    if (!code.empty()) {
        signedOk = m_engine.SignByCode(x.caller.clientName, code, text);
        // A text returned here is the answer in place of the local result; an empty one means that
        // signedOk counts.
        if (std::string awaited = m_engine.AwaitForwardedSign("1", "0"); !awaited.empty()) {
            (void)x.reply.SetRootText(awaited);
            return true;
        }
    } else {
        // Result is 1 unless a number from 0 to 3 is given. A value such as 7 is ignored and
        // leaves the 1.
        int result = 1;
        if (const std::string given = q.GetElementText("Result"); !given.empty()) {
            const std::int32_t value = TextToLong(given, 0);
            if (value >= 0 && value <= 3) {
                result = value;
            }
        }
        // Job id, call id, client id: the call operations' key kinds.
        for (const auto& [element, kind] :
             {std::pair{"CallId", 6}, {"CallSubId", 0}, {"ClientId", 1}}) {
            const std::string key = q.GetElementText(element);
            if (!key.empty()) {
                signedOk = m_engine.SignById(x.caller.clientName, key, kind, text, result);
                break;
            }
        }
    }
    (void)x.reply.SetRootText(signedOk ? "1" : "0");
    return true;
}

// The common body of Abort, Gone and OptionDone. It picks the key, runs the operation and lists
// the calls the engine reports in handled. The root text says whether the operation succeeded,
// independently of how many calls are listed.
bool XmlCommands::Keyed(XmlCall& x, KeyedOperation operation) {
    const CXmlDocument& q = x.request;
    const std::string clientId = q.GetElementText("ClientId");
    const std::string callId = q.GetElementText("CallId");
    const std::string callSubId = q.GetElementText("CallSubId");
    std::vector<std::string> handled;
    bool done = false;
    // Job operations: kind 1 client id, 0 job id.
    std::string key;
    int kind = -1;
    // The client id wins over the job id. With neither, kind stays -1, and only then do Abort and
    // Gone turn to the single call in CallSubId.
    if (!clientId.empty()) {
        key = clientId;
        kind = 1;
    } else if (!callId.empty()) {
        key = callId;
        kind = 0;
    }
    switch (operation) {
    case KeyedOperation::Abort:
        if (kind >= 0) {
            done = m_engine.AbortCallsByClientId(key, kind, &handled);
        } else if (!callSubId.empty()) {
            done = m_engine.AbortCallById(callSubId, 0, &handled);
        }
        break;
    case KeyedOperation::Gone:
        if (kind >= 0) {
            done = m_engine.GoneCallsByClientId(key, kind, &handled);
        } else if (!callSubId.empty()) {
            done = m_engine.EndCallsByKey(callSubId, 0, &handled);
        }
        break;
    case KeyedOperation::OptionDone:
        // There is no form for a single call here: a request with only a CallSubId changes nothing
        // and is answered with "0".
        if (kind >= 0) {
            done = m_engine.OptionDoneForJobs(
                static_cast<std::uint16_t>(q.GetElementInt("Options", 0)),
                static_cast<std::uint16_t>(q.GetElementInt("ResultCode", 0)),
                q.GetElementText("ResultInfo"), key, kind, &handled);
        }
        break;
    }
    (void)x.reply.SetRootText(done ? "1" : "0");
    for (const std::string& entry : handled) {
        std::vector<std::string> fields;
        // An entry consists of client id, job id and call id with dots between: "Cli.J7.42" gives
        // ClientId Cli, CallId J7 and CallSubId 42. Entries with another number of fields are left
        // out of the list.
        if (SplitText(entry, fields, '.') != 3) {
            continue;
        }
        const CXmlNode call = x.reply.AppendNode("Call");
        (void)call.SetChildText("ClientId", Trimmed(fields[0]));
        (void)call.SetChildText("CallId", Trimmed(fields[1]));
        (void)call.SetChildText("CallSubId", Trimmed(fields[2]));
    }
    return true;
}

bool XmlCommands::Abort(XmlCall& x) {
    return Keyed(x, KeyedOperation::Abort);
}

bool XmlCommands::Gone(XmlCall& x) {
    return Keyed(x, KeyedOperation::Gone);
}

bool XmlCommands::OptionDone(XmlCall& x) {
    return Keyed(x, KeyedOperation::OptionDone);
}

// Lists the ids of the calls that pass all given filters. An empty filter lets everything through,
// so a request without elements returns all valid active calls.
bool XmlCommands::GetCallList(XmlCall& x) {
    const CXmlDocument& q = x.request;
    const std::string source = q.GetElementText("Source");
    const std::string callId = q.GetElementText("CallId");
    const std::string callSubId = q.GetElementText("CallSubId");
    const std::string clientId = q.GetElementText("ClientId");
    const bool includeDone = q.GetElementInt("IncludeDone", 0) != 0;
    const bool includeSpecial = q.GetElementInt("IncludeQuorvane", 1) != 0;
    // Shared by both scans, so a call that stands among the active and the done calls is listed
    // once.
    std::set<std::string> listed;
    auto scan = [&](CPageCallArray& calls) {
        // Held for the whole walk, because the count and the positions are valid only while the
        // array does not change. Each scan locks its own array, so the two locks are never held
        // together.
        ScopedLock lock(calls.GetLock());
        for (int i = 0; i < calls.GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> call = calls.GetSortedAt(i);
            if (!IsValidPageCall(call.Get())) {
                continue;
            }
            const std::string jobId = call->GetJobId();
            if ((!source.empty() && source != call->m_source) ||
                (!callId.empty() && callId != jobId) ||
                (!callSubId.empty() && callSubId != call->GetCallId()) ||
                (!clientId.empty() && clientId != call->m_clientId) ||
                (!includeSpecial && IsSpecialSource(call->m_source))) {
                continue;
            }
            // insert reports false for a key that is already in the set. The key joins job and
            // call, so different calls of one job are all listed.
            if (!listed.insert(call->GetJobCallId()).second) {
                continue;
            }
            const CXmlNode node = x.reply.AppendNode("Call");
            (void)node.SetChildText("CallId", jobId);
            (void)node.SetChildText("CallSubId", call->GetCallId());
            (void)node.SetChildText("ClientId", call->m_clientId);
        }
    };
    // The active calls come first in the reply; the done ones are added only on request.
    scan(m_engine.GetActiveCalls());
    if (includeDone) {
        scan(m_engine.GetDoneCalls());
    }
    return true;
}

bool XmlCommands::GetBarring(XmlCall& x) {
    // The same names serve twice. Moved on by the 7 characters of "Barring", the pointer gives the
    // element names Active, Level and Delay.
    for (const char* item : {"BarringActive", "BarringLevel", "BarringDelay"}) {
        (void)x.reply.SetElementText(item + std::string_view("Barring").size(),
                                     m_engine.GetDdeItem("System", item));
    }
    return true;
}

bool XmlCommands::SetBarring(XmlCall& x) {
    CMoltraneDdeServer& dde = m_engine.GetDdeServer();
    // Only values that differ are written, and the event is posted once after the loop, however
    // many of the three changed. Sending the current values again causes no event.
    bool changed = false;
    for (const char* item : {"BarringActive", "BarringLevel", "BarringDelay"}) {
        const std::string value =
            x.request.GetElementText(item + std::string_view("Barring").size());
        if (m_engine.GetDdeItem("System", item) != value) {
            m_engine.SetDdeItem("System", item, value);
            changed = true;
        }
    }
    // Deactivated, the values are still taken, so the reply is the same.
    if (changed && m_engine.IsActivated()) {
        dde.PostBarringChangedEvent();
    }
    return true;
}

int FindSystemValue(const std::string& name) {
    // Ids without a name have an empty text, so an empty name has to be refused here or it would
    // match the first of them.
    if (name.empty()) {
        return -1;
    }
    for (int id = 0; id <= kErrorsPerMin; ++id) {
        if (GetSystemValueName(id) == name) {
            return id;
        }
    }
    return -1;
}

// The name "*" lists all named values with their types; a single name returns the value without
// its type. An unknown name gives a reply without a Value element.
bool XmlCommands::GetSysValue(XmlCall& x) {
    const std::string name = x.request.GetElementText("Name");
    if (name == "*") {
        for (int id = 0; id <= kErrorsPerMin; ++id) {
            const std::string valueName = GetSystemValueName(id);
            if (valueName.empty()) {
                continue;
            }
            const CXmlNode node = x.reply.AppendNode("Value");
            (void)node.SetAttribute("", "Name", valueName);
            (void)node.SetAttributeInt("", "Type", GetSystemValueType(id));
            (void)node.SetText(m_engine.GetSystemVariable(id));
        }
        return true;
    }
    if (const int id = FindSystemValue(name); id >= 0) {
        const CXmlNode node = x.reply.AppendNode("Value");
        (void)node.SetAttribute("", "Name", name);
        (void)node.SetText(m_engine.GetSystemVariable(id));
    }
    return true;
}

bool XmlCommands::ActivateTarget(XmlCall& x) {
    const std::string name = Trimmed(x.request.GetElementText("Name"));
    const std::string activate = Trimmed(x.request.GetElementText("Activate"));
    CCallTarget* target = m_engine.GetTargetList().FindByName(name, CTargetList::kByFullNameOrId);
    std::string activation;
    // For an unknown target Activation stays empty, which tells it apart from the "0" of an
    // inactive one.
    if (target != nullptr) {
        // "2" only asks for the state and changes nothing, so nothing is saved. "1" activates, and
        // any other text, an empty one included, deactivates.
        if (activate == "2") {
            activation.assign(1, target->m_active ? '1' : '0');
        } else {
            activation = m_engine.ActivateTarget(target, activate == "1", x.caller.clientName, 0);
            m_engine.SaveTargetsOfCommand();
        }
    }
    (void)x.reply.SetElementText("Name", name);
    (void)x.reply.SetElementText("Activation", activation);
    return true;
}

bool XmlCommands::WriteDump(XmlCall& x) {
    const std::string program = m_engine.GetEngineName();
    // Created before the dump is written and kept until the method ends, so it is in place for
    // both the writing and the request for the file name.
    const CrashGuard guard(program.c_str());
    CrashGuard::WriteDumpNow();
    // The name alone: the folder is no client's business.
    const std::string file = CrashGuard::GetDumpFileName();
    const std::size_t slash = file.rfind('/');
    (void)x.reply.SetRootText(slash == std::string::npos ? file : file.substr(slash + 1));
    return true;
}

bool XmlCommands::GetFailures(XmlCall& x) {
    auto append = [&](int line, int id) {
        std::int32_t value = 0;
        std::string text;
        (void)m_engine.GetFailure(line, id, value, text);
        const CXmlNode node = x.reply.AppendNode("Failure");
        (void)node.SetAttribute("", "Type", line < 0 ? "S" : "L");
        (void)node.SetChildInt("Failure", id);
        if (line >= 0) {
            (void)node.SetChildInt("Line", line + 1);
        }
        (void)node.SetChildInt("ResultCode", value);
        (void)node.SetChildText("ResultInfo", text);
    };
    for (int id = 0; id <= 30; ++id) {
        if (m_engine.IsFailureSet(-1, id)) {
            append(-1, id);
        }
    }
    const int lines = m_engine.GetConfiguredLineCount();
    for (int line = 0; line < lines; ++line) {
        for (int id = 0; id <= 2; ++id) {
            if (m_engine.IsFailureSet(line, id)) {
                append(line, id);
            }
        }
    }
    return true;
}

// Answers "1" only when the limit was added. A missing result from AddMessageLimitUntil counts as
// a failure, just like false.
bool XmlCommands::SetMsgLimit(XmlCall& x) {
    const CXmlDocument& q = x.request;
    // "Time" counts from now, as the bracket form's does.
    const std::optional<bool> added =
        AddMessageLimitUntil(m_engine, q.GetElementInt("Type", 0), q.GetElementInt("Priority", 0),
                             q.GetElementText("Value"), q.GetElementText("Filter"),
                             q.GetElementText("Time"), COleDateTime::GetCurrentTime());
    (void)x.reply.SetRootText(added.value_or(false) ? "1" : "0");
    return true;
}

bool XmlCommands::Exit(XmlCall& x) {
    // The request is made first, and the activation only decides on the answer. A deactivated
    // server still acts on the command but sends a reply without the "1".
    if (RequestEndingByCommand(m_engine, x.request.GetElementInt("Mode", 0)) &&
        m_engine.IsActivated()) {
        (void)x.reply.SetRootText("1");
    }
    return true;
}

bool XmlCommands::SetShift(XmlCall& x) {
    // As in Exit, the shift is set before the activation is looked at, which affects nothing but
    // the root text.
    if (m_engine.SetCurrentShift(x.request.GetElementInt("Shift", 0)) && m_engine.IsActivated()) {
        (void)x.reply.SetRootText("1");
    }
    return true;
}

// One command of the table: its name, the right the caller needs and the method to run.
// needsActivation makes a deactivated server leave the request unanswered without running the
// method. Commands that have to act in that state too carry false and, like Send, check the
// activation themselves.
struct CommandRow {
    const char* name;
    CommandRight right;
    bool needsActivation;
    bool (XmlCommands::*run)(XmlCall&);
};

// The order decides: the first matching name runs.
constexpr CommandRow kCommands[] = {
    {"Check", CommandRight::None, false, &XmlCommands::Check},
    {"Info", CommandRight::None, false, &XmlCommands::Info},
    {"CallDetails", CommandRight::CallInformation, true, &XmlCommands::CallDetails},
    {"GetStateDescriptions", CommandRight::None, false, &XmlCommands::GetStateDescriptions},
    {"GetResultDescriptions", CommandRight::None, false, &XmlCommands::GetResultDescriptions},
    {"GetPriorityDescriptions", CommandRight::None, false, &XmlCommands::GetPriorityDescriptions},
    {"GetTypeDescriptions", CommandRight::None, false, &XmlCommands::GetTypeDescriptions},
    {"GetTypeInfo", CommandRight::None, false, &XmlCommands::GetTypeInfo},
    {"GetTargetNames", CommandRight::None, false, &XmlCommands::GetTargetNames},
    // Target records carry numbers.
    {"GetTarget", CommandRight::Targets, false, &XmlCommands::GetTarget},
    {"SetTarget", CommandRight::Targets, false, &XmlCommands::SetTarget},
    {"GetTargets", CommandRight::Targets, false, &XmlCommands::GetTargets},
    {"GetMessages", CommandRight::None, false, &XmlCommands::GetMessages},
    {"GetLineStates", CommandRight::None, false, &XmlCommands::GetLineStates},
    {"Send", CommandRight::SendMessage, false, &XmlCommands::Send},
    {"Sign", CommandRight::Acknowledge, true, &XmlCommands::Sign},
    {"Abort", CommandRight::AbortCalls, true, &XmlCommands::Abort},
    {"Gone", CommandRight::AbortCalls, true, &XmlCommands::Gone},
    {"OptionDone", CommandRight::AbortCalls, true, &XmlCommands::OptionDone},
    {"GetCallList", CommandRight::CallInformation, true, &XmlCommands::GetCallList},
    {"GetBarring", CommandRight::None, true, &XmlCommands::GetBarring},
    {"SetBarring", CommandRight::GeneralSettings, false, &XmlCommands::SetBarring},
    {"GetSysValue", CommandRight::None, false, &XmlCommands::GetSysValue},
    {"ActivateTarget", CommandRight::Targets, true, &XmlCommands::ActivateTarget},
    {"WriteDump", CommandRight::Password, false, &XmlCommands::WriteDump},
    {"GetFailures", CommandRight::None, false, &XmlCommands::GetFailures},
    {"SetMsgLimit", CommandRight::GeneralSettings, false, &XmlCommands::SetMsgLimit},
    {"Exit", CommandRight::CloseServer, false, &XmlCommands::Exit},
    {"SetShift", CommandRight::SetShift, false, &XmlCommands::SetShift},
};

} // namespace

std::string CXmlCommandInterpreter::ExecuteXmlCommand(const CommandCaller& caller,
                                                      const std::string& xml) {
    CXmlDocument request;
    // Text that is not XML or has another root element gets no answer at all, because there is no
    // command name to reply with.
    if (!request.LoadXml(xml) || request.GetName() != "PageCmd") {
        return std::string();
    }
    const std::string name = request.GetAttribute("", "Name");
    CXmlDocument reply("PageResult");
    (void)reply.SetAttribute("", "Name", name);
    XmlCommands commands(m_engine);
    // If no row matches, the loop ends without effect and the client receives a PageResult that
    // has only the name it sent.
    for (const CommandRow& row : kCommands) {
        if (name != row.name) {
            continue;
        }
        // The right is checked before the activation, so a caller without it is refused with a
        // reply even where the server is deactivated and would otherwise stay silent.
        if (!m_engine.MayRun(caller, name, row.right)) {
            return BuildRefusedXmlReply(name);
        }
        if (row.needsActivation && !m_engine.IsActivated()) {
            return std::string();
        }
        XmlCall call{caller, request, reply};
        // On false the reply is dropped, together with anything the method had already written
        // into it.
        if (!(commands.*row.run)(call)) {
            return std::string();
        }
        break;
    }
    return SerializeXmlReply(reply);
}
