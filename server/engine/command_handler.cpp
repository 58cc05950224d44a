/*
 * Turns the command texts of clients into calls on the engine and gives back the reply text.
 * ExecuteCommand checks and removes the password prefix, cuts the text into single commands and
 * sends each through ParseCommand to DispatchCommand, which finds its row in the command table,
 * asks rights and activation and runs the handler. Command documents take their own way through
 * ExecuteXmlText. The send commands fill a MessageSubmission that Submit passes to the engine. The
 * password must be set before commands come in, since the handler starts with an empty one that
 * lets everybody through.
 */
#include "server/engine/command_handler.h"

#include <array>

#include "base/crash_guard.h"
#include "base/date_parse.h"
#include "base/files.h"
#include "base/regexp.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/version.h"
#include "platform/system_log.h"
#include "server/engine/client_ids.h"
#include "server/engine/remote_command.h"
#include "server/engine/xml_commands.h"
#include "server/xml/xml_document.h"

namespace {

// Lets one word have several rows: "delete" with no arguments and "delete" with "*" run different
// handlers, and "delete" with "5" fits neither row and gives an empty reply.
enum class Arguments { Any, Empty, Star };
// Needs: refused while deactivated. ReplyOnly: acts in any case, answers
// "1" only while activated.
enum class Activation { None, Needs, ReplyOnly };

// ParseCommand lets through ASCII letters and digits as names, so folding A to Z is enough. The
// words in the table must be lower case to be found.
std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool ArgumentsFit(Arguments rule, const std::string& arguments) {
    switch (rule) {
    case Arguments::Empty:
        return arguments.empty();
    case Arguments::Star:
        return arguments == "*";
    case Arguments::Any:
        break;
    }
    return true;
}

} // namespace

// An '@' ends a password if it comes before the first '[' and the first '<'. "pw@[check()]" gives
// prefix "pw" and body "[check()]"; in "[sign(a@b)]" the bracket comes first, so there is no
// prefix. A prefix can therefore hold none of these three characters. "@[check()]" has a prefix,
// an empty one.
CommandPassword SplitCommandPassword(std::string_view text) {
    CommandPassword split;
    const std::size_t at = text.find('@');
    const std::size_t bracket = text.find('[');
    const std::size_t markup = text.find('<');
    if (at != std::string_view::npos && (bracket == std::string_view::npos || at < bracket) &&
        (markup == std::string_view::npos || at < markup)) {
        split.hasPrefix = true;
        split.prefix = std::string(text.substr(0, at));
        split.body = std::string(text.substr(at + 1));
    } else {
        split.body = std::string(text);
    }
    return split;
}

std::string WithoutCommandPassword(std::string_view text) {
    CommandPassword split = SplitCommandPassword(text);
    // A command document carries the password in its root's attribute.
    if (std::string_view(split.body).substr(0, 1) == "<") {
        return WithoutXmlPassword(split.body);
    }
    // A member is not moved on return by itself; without std::move the text would be copied.
    return std::move(split.body);
}

// With no password set, everything may run. Otherwise a protected right needs a caller who gave
// the password, and an unprotected one is open to all. The command word plays no part.
bool CPasswordCommandRights::MayRun(const CommandCaller& caller, const std::string&,
                                    CommandRight right) {
    if (right == CommandRight::None || m_rights.GetPassword().empty()) {
        return true;
    }
    return !m_rights.IsProtected(static_cast<int>(right)) || caller.passwordGiven;
}

// The table rows fill this by position, so a change in the field order must be made in each row
// too.
struct CCommandHandler::CommandWord {
    const char* word;
    Arguments arguments;
    CommandRight right;
    Activation activation;
    std::string (CCommandHandler::*run)(const CommandCaller&, const std::string&);
    // The reply when the command is refused (rights, activation).
    const char* refused;
};

// The order decides: the first row whose word (and argument rule) fits runs.
const CCommandHandler::CommandWord CCommandHandler::kCommandWords[] = {
    {"check", Arguments::Any, CommandRight::None, Activation::None, &CCommandHandler::Check, ""},
    {"send", Arguments::Any, CommandRight::SendMessage, Activation::None, &CCommandHandler::Send,
     ""},
    {"send2", Arguments::Any, CommandRight::SendMessage, Activation::None, &CCommandHandler::Send2,
     ""},
    // The right is the setup code's own (Setup asks it).
    {"setup", Arguments::Any, CommandRight::None, Activation::None, &CCommandHandler::Setup, "0"},
    {"setuptarget", Arguments::Any, CommandRight::Targets, Activation::Needs,
     &CCommandHandler::SetupTarget, ""},
    {"quit", Arguments::Any, CommandRight::Acknowledge, Activation::Needs, &CCommandHandler::Sign,
     ""},
    {"sign", Arguments::Any, CommandRight::Acknowledge, Activation::Needs, &CCommandHandler::Sign,
     ""},
    {"signid", Arguments::Any, CommandRight::Acknowledge, Activation::Needs,
     &CCommandHandler::SignId, ""},
    {"signcid", Arguments::Any, CommandRight::Acknowledge, Activation::Needs,
     &CCommandHandler::SignClientId, ""},
    {"setshift", Arguments::Any, CommandRight::SetShift, Activation::ReplyOnly,
     &CCommandHandler::SetShift, ""},
    {"delete", Arguments::Empty, CommandRight::DeleteLog, Activation::Needs,
     &CCommandHandler::DeleteOldestLog, ""},
    {"delete", Arguments::Star, CommandRight::DeleteLog, Activation::Needs,
     &CCommandHandler::DeleteAllLogs, ""},
    {"abort", Arguments::Empty, CommandRight::AbortCalls, Activation::Needs,
     &CCommandHandler::AbortFirst, ""},
    {"abort", Arguments::Star, CommandRight::AbortCalls, Activation::Needs,
     &CCommandHandler::AbortAll, ""},
    {"abortid", Arguments::Any, CommandRight::AbortCalls, Activation::Needs,
     &CCommandHandler::AbortId, ""},
    {"abortcid", Arguments::Any, CommandRight::AbortCalls, Activation::Needs,
     &CCommandHandler::AbortClientId, ""},
    {"goneid", Arguments::Any, CommandRight::AbortCalls, Activation::Needs,
     &CCommandHandler::GoneId, ""},
    {"gonecid", Arguments::Any, CommandRight::AbortCalls, Activation::Needs,
     &CCommandHandler::GoneClientId, ""},
    {"setlang", Arguments::Any, CommandRight::GeneralSettings, Activation::ReplyOnly,
     &CCommandHandler::SetLanguage, ""},
    {"reloadsettings", Arguments::Empty, CommandRight::GeneralSettings, Activation::ReplyOnly,
     &CCommandHandler::ReloadSettings, ""},
    {"exit", Arguments::Any, CommandRight::CloseServer, Activation::ReplyOnly,
     &CCommandHandler::Exit, ""},
    {"getvalue", Arguments::Any, CommandRight::None, Activation::Needs, &CCommandHandler::GetValue,
     ""},
    {"setvalue", Arguments::Any, CommandRight::None, Activation::Needs, &CCommandHandler::SetValue,
     ""},
    {"activatetarget", Arguments::Any, CommandRight::Targets, Activation::Needs,
     &CCommandHandler::ActivateTarget, ""},
    {"callinfoid", Arguments::Any, CommandRight::CallInformation, Activation::Needs,
     &CCommandHandler::CallInfoById, ""},
    {"callinfocid", Arguments::Any, CommandRight::CallInformation, Activation::Needs,
     &CCommandHandler::CallInfoByClientId, ""},
    {"getgroupmembers", Arguments::Any, CommandRight::None, Activation::Needs,
     &CCommandHandler::GetGroupMembers, ""},
    {"harbickmembers", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::HarbickMembers, ""},
    {"gettarget", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::GetTarget1, ""},
    {"gettarget2", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::GetTarget2, ""},
    {"gettarget3", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::GetTarget3, ""},
    {"settarget", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::SetTarget1, ""},
    {"settarget2", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::SetTarget2, ""},
    {"settarget3", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::SetTarget3, ""},
    {"gettypename", Arguments::Any, CommandRight::None, Activation::None,
     &CCommandHandler::GetTypeName, ""},
    {"gettypeimage", Arguments::Any, CommandRight::None, Activation::None,
     &CCommandHandler::GetTypeImage, ""},
    {"gettypeenabled", Arguments::Any, CommandRight::None, Activation::None,
     &CCommandHandler::GetTypeEnabled, ""},
    {"gettypeinfos", Arguments::Any, CommandRight::None, Activation::None,
     &CCommandHandler::GetTypeInfos, ""},
    {"writedump", Arguments::Any, CommandRight::GeneralSettings, Activation::None,
     &CCommandHandler::WriteDump, ""},
    {"renametarget", Arguments::Any, CommandRight::Targets, Activation::None,
     &CCommandHandler::RenameTarget, ""},
    {"setmsglimit", Arguments::Any, CommandRight::GeneralSettings, Activation::None,
     &CCommandHandler::SetMessageLimit, ""},
};

// Both references must outlive the handler. m_now is the clock from which Send and Send2 take the
// send time.
CCommandHandler::CCommandHandler(IEngineCommandServices& engine, ICommandRights& rights)
    : m_engine(engine), m_rights(rights), m_now([] { return COleDateTime::GetCurrentTime(); }) {
    (void)m_password.SetPassword(""); // the empty password always fits
}

bool CCommandHandler::SetPassword(const std::string& password) {
    return m_password.SetPassword(password);
}

// Without a password any text is accepted, even one with a prefix. With one, the prefix must be
// there: hasPrefix keeps a missing prefix from being tested as an empty password.
bool CCommandHandler::PasswordAccepted(const CommandPassword& split) const {
    if (m_password.GetPassword().empty()) {
        return true;
    }
    return split.hasPrefix && m_password.CheckPassword(split.prefix.c_str());
}

void CCommandHandler::Trace(const char* before, const std::string& text, const char* after) {
    // Asked first, so that no line is put together while the category is off.
    if ((TraceGetMask() & kTraceCategory) == 0) {
        return;
    }
    const std::string line = m_engine.GetTraceName() + before + text + after;
    // The line holds client text and goes in as an argument, so that a '%' in it is not read as a
    // format.
    TraceCategoryPrintf(kTraceCategory, "%s", line.c_str());
}

namespace {

// Looks at the first and last character alone, so a document followed by a line break does not
// count as one.
bool IsXmlText(const std::string& text) {
    return !text.empty() && text.front() == '<' && text.back() == '>';
}

} // namespace

// Runs a document whose root is "PageCmd". Any other root, or a text that does not load, leaves
// the reply empty and is logged as such. A missing or wrong password gets a refusal document
// instead, built with the root's "Name".
std::string CCommandHandler::ExecuteXmlText(std::uint32_t clientId, const std::string& clientName,
                                            const std::string& text) {
    // Nothing of a "Password" attribute reaches a trace or the command log.
    const bool tracing = (TraceGetMask() & kTraceCategory) != 0;
    // The cleaned text is made just when a trace or the command log will show it.
    const std::string shown = tracing || m_bLogCommands ? WithoutXmlPassword(text) : std::string();
    Trace(": ExecuteCommand(", shown, ")\n");
    CXmlDocument request;
    std::string reply;
    if (request.LoadXml(text) && request.GetName() == "PageCmd") {
        bool given = false;
        if (!m_password.GetPassword().empty()) {
            const std::string offered = request.GetAttribute("", "Password");
            if (offered.empty() || !m_password.CheckPassword(offered.c_str())) {
                // As a refused prefix: no result trace, no command-log entry.
                return BuildRefusedXmlReply(request.GetAttribute("", "Name"));
            }
            given = true;
        }
        // `given` is true only if a password is set and fitted; with none set the caller counts as
        // not having given one.
        reply = m_engine.ExecuteXmlCommand(CommandCaller{clientId, clientName, given}, text);
    }
    Trace(": Result = ", reply, "\n");
    if (m_bLogCommands) {
        m_engine.WriteCommandLog(reply.empty() ? 4 : 0, reply.empty() ? kEmptyResultText : "",
                                 clientName, shown);
    }
    return reply;
}

// Returns an empty text for a refused password, with no result trace and no command-log entry.
// Accepted commands are logged as one entry, with 4 if the whole reply is empty and 0 otherwise.
std::string CCommandHandler::ExecuteCommand(std::uint32_t clientId, const std::string& clientName,
                                            const std::string& text) {
    // A command document carries the password in its root.
    if (IsXmlText(text)) {
        return ExecuteXmlText(clientId, clientName, text);
    }
    // The prefix is dropped before anything shows the text.
    const CommandPassword split = SplitCommandPassword(text);
    Trace(": ExecuteCommand(", split.body, ")\n");
    if (!PasswordAccepted(split)) {
        return std::string();
    }
    // PasswordAccepted has passed by now, so a password that is set has also been given.
    const CommandCaller caller{clientId, clientName, !m_password.GetPassword().empty()};
    const std::string& body = split.body;
    std::string reply;
    if (IsXmlText(body)) {
        // A document behind a prefix is no command text.
        reply.clear();
    } else if (body.find("][") == std::string::npos) {
        reply = ParseCommand(caller, body);
    } else {
        for (const std::string& command : SplitCommands(body)) {
            // The line break depends on the reply so far, not on the number of commands: the
            // replies "", "1", "" give "1" and one line break. An empty reply does not stop the
            // commands after it.
            if (!reply.empty()) {
                reply += "\r\n";
            }
            reply += ParseCommand(caller, command);
        }
    }
    Trace(": Result = ", reply, "\n");
    if (m_bLogCommands) {
        m_engine.WriteCommandLog(reply.empty() ? 4 : 0, reply.empty() ? kEmptyResultText : "",
                                 clientName, body);
    }
    return reply;
}

// Strips the prefix from `text` in place if the password is accepted; on refusal it returns
// nullopt and leaves `text` as it was.
std::optional<CommandCaller> CCommandHandler::AuthenticateText(std::uint32_t clientId,
                                                               const std::string& clientName,
                                                               std::string& text) const {
    CommandPassword split = SplitCommandPassword(text);
    if (!PasswordAccepted(split)) {
        return std::nullopt;
    }
    text = std::move(split.body);
    return CommandCaller{clientId, clientName, !m_password.GetPassword().empty()};
}

// Cuts between "]" and "[" outside brackets. "[check()][sign(5)]" gives two commands. In
// "[send(|a|x][y|||||)]" the "][" belongs to the message: two bars have passed, and a count from 1
// to 6 means that the eight fields of a send command are not complete, so nothing is cut there.
std::vector<std::string> CCommandHandler::SplitCommands(std::string_view text) {
    std::vector<std::string> commands;
    std::size_t start = 0;
    int depth = 0;
    int bars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '[':
            // The counters restart with each command, so that the fields
            // of every send command are kept whole, not only the first's.
            if (i > start && depth == 0 && (bars == 0 || bars >= 7) && text[i - 1] == ']') {
                commands.emplace_back(text.substr(start, i - start));
                start = i;
                bars = 0;
            }
            ++depth;
            break;
        case ']':
            --depth;
            break;
        case '|':
            ++bars;
            break;
        default:
            break;
        }
    }
    // The rest is added without a test, so an empty text gives one empty command.
    commands.emplace_back(text.substr(start));
    return commands;
}

// "[SetShift(2)]" gives the name "SetShift" and the arguments "2". The bracket form is tried
// first, so a '=' inside the arguments does not make an assignment of the command. A text that
// fits neither form gets an empty reply.
std::string CCommandHandler::ParseCommand(const CommandCaller& caller, const std::string& text) {
    CRegExp bracketForm("\\[([a-zA-Z0-9]+)\\((.*)\\)\\]");
    if (bracketForm.Match(text)) {
        return DispatchCommand(caller, bracketForm.GetSubMatch(1), bracketForm.GetSubMatch(2));
    }
    CRegExp assignmentForm("([a-zA-Z0-9]+)=(.*)");
    if (assignmentForm.Match(text)) {
        // An item of the engine's DDE System topic; the item asks the rights.
        return m_engine.AssignSystemItem(caller, assignmentForm.GetSubMatch(1),
                                         assignmentForm.GetSubMatch(2));
    }
    return std::string();
}

std::string CCommandHandler::DispatchCommand(const CommandCaller& caller, const std::string& name,
                                             const std::string& arguments) {
    const std::string word = ToLowerAscii(name);
    for (const CommandWord& row : kCommandWords) {
        // A row whose argument rule does not fit is passed over, and a later row with the same
        // word may still run. A refusal further down ends the search.
        if (word != row.word || !ArgumentsFit(row.arguments, arguments)) {
            continue;
        }
        if (!m_rights.MayRun(caller, word, row.right)) {
            return row.refused;
        }
        if (row.activation == Activation::Needs && !m_engine.IsActivated()) {
            return row.refused;
        }
        std::string reply = (this->*row.run)(caller, arguments);
        // The handler has already run: a ReplyOnly command takes effect while the server is
        // deactivated, but its reply is withheld. Activation is asked after the run, so a change
        // made by the handler counts.
        if (row.activation == Activation::ReplyOnly && !m_engine.IsActivated()) {
            return std::string();
        }
        return reply;
    }
    return std::string();
}

// The reply is given to every caller, even when the check-in is ignored. It ends in ";1" or ";0"
// for activated or not, which works because the table lets this command run while deactivated.
std::string CCommandHandler::Check(const CommandCaller& caller, const std::string& arguments) {
    if (!arguments.empty()) {
        // A check-in clears the companion failures: not from just anyone.
        if (m_rights.MayOperateServer(caller)) {
            m_engine.CompanionCheckIn(arguments);
        } else {
            Trace(": check-in ignored from ", caller.clientName, "\n");
        }
    }
    const std::string program = GetProgramFilePath();
    return m_engine.GetTraceName() + " " + GetVersionString(program.c_str(), "FileVersion") +
           " * " + GetFileDateText(program.c_str()) + ";" + (m_engine.IsActivated() ? "1" : "0");
}

// Takes eight fields between bars, with a ninth part allowed to be just a closing bar.
// "S|T|X|||||08:00" gives target "T", text "X" and time "08:00". Field 5 stands in for an empty
// text and field 4 is the numeric text. Since a bar separates fields, no field can contain one.
std::string CCommandHandler::Send(const CommandCaller& caller, const std::string& arguments) {
    CRegExp form(
        "([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|?");
    if (!form.Match(arguments)) {
        return std::string();
    }
    MessageSubmission message;
    // The trigger is the road the command came by.
    message.source = CClientIds::GetRoadName(caller.clientId, message.source.c_str());
    message.target = form.GetSubMatch(2);
    message.text = form.GetSubMatch(3);
    if (message.text.empty()) {
        message.text = form.GetSubMatch(5);
    }
    message.numericText = form.GetSubMatch(4);
    message.sendTime = m_now();
    const std::string time = form.GetSubMatch(8);
    if (!time.empty()) {
        // Parsed into a variable of its own, so that an unreadable time leaves the send time at
        // now.
        COleDateTime parsed;
        if (ParseDateTime(time, parsed, message.sendTime)) {
            message.sendTime = parsed;
        }
    }
    // A capital S at the very start marks the target as a full specification; otherwise it is
    // passed on as plain text.
    if (!arguments.empty() && arguments.front() == 'S') {
        CTargetSpec spec;
        ParseTargetSpec(spec, message.target, m_pDefaults);
        // The number goes to a modem: nothing but dial characters.
        if (!spec.valid || !HasDialableNumber(spec)) {
            Trace(": send: target specification refused: ", message.target, "\n");
            // Refused before any call exists: said where a call would be.
            const std::string reason =
                !spec.valid ? "it is no target specification (name:type:number:)"
                            : "its number \"" + spec.countryCode + spec.areaCode +
                                  spec.subscriberNumber + "\" holds what no modem dials";
            (void)platform::WriteSystemLog(platform::SystemLogPriority::Warning, "moltrane",
                                           "CCommandHandler::Send: the target \"" + message.target +
                                               "\" from " + caller.clientName +
                                               " is refused: " + reason + "; nothing is sent.");
            return std::string();
        }
        message.targetSpec = std::move(spec);
    }
    message.caller = caller;
    return Submit(std::move(message));
}

// Takes seven fields or the short form of target and text. The full form is tried first, because
// its text can fit the short pattern as well. The short form is taken as it stands, without
// unescaping.
std::string CCommandHandler::Send2(const CommandCaller& caller, const std::string& arguments) {
    MessageSubmission message;
    // The default source is the fallback for an unknown road. It is copied into the returned
    // string before the assignment replaces it.
    message.source = CClientIds::GetRoadName(caller.clientId, message.source.c_str());
    message.sendTime = m_now();
    CRegExp full("\"(.*)\",\"(.*)\",\"(.*)\",([0-9]*),\"(.*)\",\"(.*)\",(.*)");
    CRegExp shortForm("\"(.*)\",\"(.*)\"");
    if (full.Match(arguments)) {
        // A forwarding server sends its special characters escaped.
        message.target = UnescapeRemoteArgument(full.GetSubMatch(1));
        message.text = UnescapeRemoteArgument(full.GetSubMatch(2));
        message.numericText = UnescapeRemoteArgument(full.GetSubMatch(3));
        // The pattern allows no digits at all here; that gives priority 0.
        message.priority = TextToLong(full.GetSubMatch(4), 0);
        // A source named in the command replaces the road; an empty one leaves it.
        if (std::string source = UnescapeRemoteArgument(full.GetSubMatch(5)); !source.empty()) {
            message.source = std::move(source);
        }
        message.clientId = UnescapeRemoteArgument(full.GetSubMatch(6));
        COleDateTime parsed;
        const std::string time = UnescapeRemoteArgument(full.GetSubMatch(7));
        if (!time.empty() && ParseDateTime(time, parsed, message.sendTime)) {
            message.sendTime = parsed;
        }
    } else if (shortForm.Match(arguments)) {
        message.target = shortForm.GetSubMatch(1);
        message.text = shortForm.GetSubMatch(2);
    } else {
        return std::string();
    }
    message.caller = caller;
    return Submit(std::move(message));
}

// The client sees an empty reply on failure; the reason goes to the trace alone.
std::string CCommandHandler::Submit(MessageSubmission message) {
    platform::Result<std::string> result = m_engine.SubmitMessage(message);
    if (!result) {
        Trace(": SubmitMessage: ", result.error(), "\n");
        return std::string();
    }
    return result.value();
}

std::string CCommandHandler::WriteDump(const CommandCaller&, const std::string&) {
    // Kept in a variable declared before the guard, so that the text behind c_str() lives longer
    // than the guard.
    const std::string program = m_engine.GetTraceName();
    CrashGuard guard(program.c_str());
    CrashGuard::WriteDumpNow();
    return "1";
}

std::string CCommandHandler::Sign(const CommandCaller& caller, const std::string& arguments) {
    // A code forwarded by another server comes quoted and escaped.
    std::string code = arguments;
    // "\"12\"" has size 4, and substr(1, 2) leaves 12. The size test keeps a single quote from
    // counting as both ends, which would make size - 2 wrap around.
    if (code.size() >= 2 && code.front() == '"' && code.back() == '"') {
        code = UnescapeRemoteArgument(code.substr(1, code.size() - 2));
    }
    // Signing comes first, then the wait for a forwarded sign. If that gives a text, it replaces
    // the local result.
    const bool signedCall = m_engine.SignByCode(caller.clientName, code, std::string());
    // Forwarded: the remote's answer, when it comes.
    if (std::string awaited = m_engine.AwaitForwardedSign("1", ""); !awaited.empty()) {
        return awaited;
    }
    return signedCall ? "1" : "";
}
