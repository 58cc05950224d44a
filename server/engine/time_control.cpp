// The time-control requests: the pipe client, the dispatch check before a
// target is called and the report after a call of the source "Chronvale"
// was acknowledged or timed out.
#include "server/engine/time_control.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/message_pipe.h"
#include "platform/text_encoding.h"
#include "server/engine/page_engine.h"
#include "server/xml/xml_document.h"
#include "server/model/group.h"
#include "server/model/page_call.h"

namespace {

constexpr std::uint32_t kTraceCategory = 0x20000;

// The request in the ANSI code page: every character outside ASCII as a
// character reference, so that nothing is lost and the bytes read the same
// in any code page a reader assumes.
std::string ToAnsi(const std::string& utf8) {
    std::string out;
    // The loop has no step of its own, because DecodeUtf8 moves pos past the character it reads.
    // For example the two bytes of U+00FC become the six characters "&#252;". This suits XML text
    // only, where the reader turns the reference back into the character.
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = platform::DecodeUtf8(utf8, pos);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ';';
        }
    }
    return out;
}

} // namespace

// A text of digits is taken as the user id itself, without asking whether such a user exists;
// anything else is looked up as a name.
std::optional<uid_t> ResolveUser(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (IsDigitsOnly(text.c_str())) {
        return static_cast<uid_t>(TextToULong(text, 10));
    }
    // getpwnam_r places the strings of the entry in this buffer, so it must live as long as the
    // entry is used. Only the numeric id leaves the function.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown name is no error for getpwnam_r: it returns 0 and leaves the result pointer null,
    // so both have to be tested.
    if (::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

// A cheap test before a request is built. It proves only that a socket file exists; whether
// somebody serves it shows when SendChronvaleRequest connects.
bool IsChronvaleListening(const TimeControlLink& link) {
    auto address = platform::PipeAddress::Local(link.pipeName);
    struct stat status {};
    // Without its socket every attempt fails at once: the request is not
    // even made (it is asked for every target that is called).
    return address && ::stat(address->SocketPath().c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode);
}

// Connects, checks who serves the pipe, sends and reads one reply, in that order. Callers cannot
// tell the kinds of failure apart, since an empty text stands for all of them.
std::string SendChronvaleRequest(const std::string& request, const TimeControlLink& link) {
    auto address = platform::PipeAddress::Local(link.pipeName);
    if (!address) {
        return {};
    }
    std::optional<platform::PipeConnection> connection;
    // A connect that fails early is tried again, up to link.attempts times. One that used up the
    // whole busyWait ends the request at once, so with the defaults a busy pipe does not cost
    // three full waits of 1000 ms.
    for (int attempt = 0; attempt < link.attempts && !connection; ++attempt) {
        const auto started = std::chrono::steady_clock::now();
        auto connected =
            platform::PipeConnection::Connect(*address, platform::PipeMode::Message, link.busyWait);
        if (connected) {
            connection = std::move(connected.value());
        } else if (std::chrono::steady_clock::now() - started >= link.busyWait) {
            return {}; // busy for the whole wait
        }
    }
    if (!connection) {
        return {};
    }
    // The peer is checked before anything is sent, so the request text does not reach a process of
    // another user. Missing credentials count as a refusal and are traced as user -1.
    const auto peer = connection->GetPeerCredentials();
    if (!peer ||
        (peer->uid != ::geteuid() && (!link.allowedUser || peer->uid != *link.allowedUser))) {
        TraceCategoryPrintf(kTraceCategory, "Chronvale: pipe served by user %d refused\n",
                            peer ? static_cast<int>(peer->uid) : -1);
        return {};
    }
    std::string message = request;
    // The NUL belongs to the message, so it is appended to the string and counted in its length.
    message.push_back('\0');
    // replyWait applies twice, once to sending and once to receiving.
    if (!connection->Send(message, link.replyWait)) {
        return {};
    }
    std::string reply;
    if (!connection->Receive(reply, TimeControlLink::kMaxReply, link.replyWait)) {
        return {};
    }
    // Without a NUL find gives npos, and substr then returns the whole reply.
    return reply.substr(0, reply.find('\0'));
}

// Works on a copy of m_timeControl, so a changed setting takes effect with the next request. An
// empty or unknown ChronvaleUser leaves the user already in the link untouched.
TimeControlLink CPageEngine::GetTimeControlLink() const {
    TimeControlLink link = m_timeControl;
    if (m_pSettings != nullptr) {
        if (auto user = ResolveUser(m_pSettings->GetString("Settings", "ChronvaleUser", ""))) {
            link.allowedUser = user;
        }
    }
    return link;
}

// Returns 3 for a target of another shift, the program's DispatchingResult when it answers, and 0
// whenever no usable answer comes. An absent or failing program therefore never holds a call back.
int CPageEngine::HandleTimeCmdDelay(const CCallTarget& target, const CGroup* parent,
                                    const CValDirectory* values, const std::string& shiftText,
                                    int priority, const COleDateTime& earliest,
                                    COleDateTime& earliestChanged) {
    const std::int32_t shift = TextToLong(shiftText);
    const std::int32_t current = m_nCurrentShift.load();
    // Shift 0 on either side fits everything. A target of shift 2 while shift 1 is current gives
    // 3, and the program is not asked.
    if (shift != 0 && current != 0 && shift != current) {
        return 3;
    }
    if (!IsChronvaleListening(m_timeControl)) {
        return 0;
    }
    try {
        CXmlDocument request("TimeCmd");
        (void)request.SetAttribute("", "Name", "CheckDispatching");
        (void)request.AppendNode("DispatchingID").SetText(target.GetId());
        if (parent != nullptr) {
            (void)request.AppendNode("GroupID").SetText(parent->GetId());
        }
        (void)request.AppendNode("Time").SetText(FormatLocaleDateTime(earliest, kDatePartDateTime));
        (void)request.AppendNode("Priority").SetText(std::to_string(priority));
        if (values != nullptr) {
            const CXmlNode list = request.AppendNode("Values");
            for (const auto& [name, value] : *values) {
                const CXmlNode entry = list.AppendChild("Value");
                (void)entry.SetAttribute("", "Name", name);
                (void)entry.SetText(value);
            }
        }
        const std::string reply =
            SendChronvaleRequest(ToAnsi(request.GetXml()), GetTimeControlLink());
        if (reply.empty()) {
            return 0;
        }
        CXmlDocument answer;
        // The reply is converted from Windows-1252 before parsing, and it counts only as a TimeCmd
        // that names the same request.
        if (!answer.LoadXml(platform::Windows1252ToUtf8(reply)) || answer.GetName() != "TimeCmd" ||
            answer.GetAttribute("", "Name") != "CheckDispatching") {
            return 0;
        }
        const int result = answer.GetElementInt("DispatchingResult", 0);
        // ParseDateTime writes into earliestChanged, so the base it works from is passed as a
        // separate copy.
        const COleDateTime base = earliestChanged;
        (void)ParseDateTime(answer.GetElementText("DelayTo"), earliestChanged, base);
        return result;
    } catch (...) {
        TraceCaughtException("CPageEngine::HandleTimeCmdDelay", "no delay");
        return 0;
    }
}

// Result is "1" only when the receiver has sign steps and all were made: with two steps,
// m_signStep 1 gives "0" and 2 gives "1". Timeout is "1" for a finished call with result code 16.
// The reply is waited for within the link's limits and then ignored.
void CPageEngine::HandleTimeCmdResponse(CPageCall& call) {
    try {
        CXmlDocument request("TimeCmd");
        (void)request.SetAttribute("", "Name", "HandleResponse");
        (void)request.AppendNode("ClientID").SetText(call.m_clientId);
        (void)request.AppendNode("TargetID").SetText(call.GetReceiver().GetId());
        // Acknowledged: each accepted acknowledgement raised the sign step,
        // and it reached the receiver's number of steps.
        const int steps = call.GetSignStepCount();
        (void)request.AppendNode("Result").SetText(steps >= 1 && call.m_signStep >= steps ? "1"
                                                                                          : "0");
        (void)request.AppendNode("Timeout").SetText(
            call.IsFinished() && call.m_result.GetCode() == 16 ? "1" : "0");
        (void)SendChronvaleRequest(ToAnsi(request.GetXml()), GetTimeControlLink());
    } catch (...) {
        // The report is lost, never the caller's step.
        TraceCaughtException("CPageEngine::HandleTimeCmdResponse", "the report is lost");
    }
}
