/*
 * Turns a finished call into text and appends it to two log files, one for calls and one for
 * charges. The free functions only build strings; CCallTextLogs owns the files and decides whether
 * and in which form to write. The call log is either tab-separated with a header or free text over
 * several lines, fixed at construction, while the charge log is tab-separated in both cases. Both
 * go through WriteEntry, which handles the header and shares one lock between them.
 */
#include "server/model/call_text_log.h"

#include <vector>

#include "base/date_format.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"

namespace {

constexpr std::size_t kMaxLoggedText = 250;

// Keeps a column visibly filled when its value is empty.
std::string OrDash(std::string text) {
    return text.empty() ? std::string("-") : text;
}

std::string Cut(const std::string& text) {
    return LeadingCharacters(text, kMaxLoggedText);
}

constexpr std::size_t kReadableMessageLength = 60;
// The tab indents the further lines of an entry, which sets them apart from the first line of the
// next one.
constexpr const char* kReadableBreak = "\r\n\t";

} // namespace

std::string GetCallLogTrigger(const CPageCall& call) {
    if (!call.m_source.empty())
        return call.m_source;
    return GetEngineServices().GetCodeText(1, -1, std::string());
}

std::string GetCallLogTarget(const CPageCall& call) {
    // With group type 0xFFFF the group name alone stands for the target, and no receiver name is
    // added.
    if (call.m_groupType == 0xFFFF)
        return call.m_groupName;
    const std::string fullName = call.GetReceiverFullName();
    if (call.m_groupName.empty())
        return fullName;
    // Group "Service" and receiver "Desk.Night" give "Service/Desk.Night"; if one is empty, the
    // other stands without a slash.
    return fullName.empty() ? call.m_groupName : call.m_groupName + "/" + fullName;
}

std::string FormatCallLogLine(CPageCall& call) {
    // These lines stand under kCallLogHeader, so the order and number of the values must stay in
    // step with it. Info and message text are cut to 250 characters.
    return MakeTabSeparatedLine({
        FormatLocaleDateTime(call.m_doneTime, kDatePartDate),
        FormatLocaleDateTime(call.m_doneTime, kDatePartTime),
        GetCallLogTrigger(call),
        std::to_string(call.GetPriority()),
        std::to_string(call.m_escalationLevel),
        OrDash(call.m_escalationText),
        OrDash(GetCallLogTarget(call)),
        OrDash(call.m_clientId),
        call.GetJobCallId(),
        std::to_string(call.m_state),
        std::to_string(call.m_result.GetCode()),
        OrDash(Cut(call.m_result.GetInfoText())),
        Cut(call.GetMessageText(true, false)),
    });
}

std::string FormatCallLogText(CPageCall& call) {
    const bool logEntry = call.m_groupType == 0xFFFF;
    std::string text =
        FormatLocaleDateTime(call.m_doneTime, kDatePartDayTime) + " " + GetCallLogTrigger(call);
    if (!logEntry) {
        const std::string message = call.GetMessageText(true, false);
        if (!message.empty()) {
            text += ": " + LeadingCharacters(message, kReadableMessageLength);
        }
    }
    text += kReadableBreak;
    text += call.m_groupName;
    // Such an entry ends here: it has no receiver, send time or call ID to show.
    if (logEntry) {
        return text + " " + call.GetStateText(false);
    }
    const std::string fullName = call.GetReceiverFullName();
    if (!call.m_groupName.empty() && !fullName.empty()) {
        text += ".";
    }
    // Only the last four characters of the ID are shown: "AB12345" gives "2345", and an ID of four
    // or fewer appears whole. The size test keeps the subtraction from wrapping below zero.
    const std::string& id = call.m_callId;
    text += fullName + " (" + FormatLocaleDateTime(call.m_sendTime, kDatePartDayTime) + "/" +
            id.substr(id.size() > 4 ? id.size() - 4 : 0) + ") " + call.GetStateText(false);
    const std::int32_t code = call.m_result.GetCode();
    // Codes 0 and 1 and aborted calls get no result line. The code is padded to four digits, so 58
    // appears as "0058:" before its text.
    if (call.m_state != kCallAborted && code != 0 && code != 1) {
        text += kReadableBreak + FormatText("%04d:%s", code, call.m_result.GetText().c_str());
        if (!call.m_result.GetInfoText().empty()) {
            text += ", " + call.m_result.GetInfoText();
        }
    }
    const CReceiver& receiver = call.m_receiver;
    if (call.m_state == kCallSent && IsValidReceiver(&receiver) &&
        (!receiver.m_remoteNumber.empty() || !receiver.m_remoteId.empty())) {
        text += kReadableBreak;
        text += ">>" + receiver.m_remoteNumber + "    " + receiver.m_remoteId;
    }
    return text;
}

std::string FormatChargeLogLine(CPageCall& call) {
    // Without a valid receiver its two columns become "-", so the later columns keep their places.
    const bool live = IsValidReceiver(&call.m_receiver);
    return MakeTabSeparatedLine({
        FormatLocaleDateTime(call.m_doneTime, kDatePartDate),
        FormatLocaleDateTime(call.m_doneTime, kDatePartTime),
        GetCallLogTrigger(call),
        OrDash(GetCallLogTarget(call)),
        live ? std::to_string(call.m_receiver.m_providerType) : std::string("-"),
        live ? OrDash(call.m_receiver.m_costCentre) : std::string("-"),
        std::to_string(call.m_chargeUnits),
        std::to_string(call.m_onlineTime),
    });
}

CCallTextLogs::CCallTextLogs(const CallTextLogSettings& settings)
    : m_tabSeparated(settings.logFormat == 1) {
    // The setting is in units of 1024 bytes: 100 gives a limit of 102400.
    const std::uint32_t maxSize = settings.maxSizeKb * 1024U;
    m_callLog.Init(settings.callLogPath, maxSize, settings.cycle);
    m_chargeLog.Init(settings.chargeLogPath, maxSize, settings.cycle);
    // A file cut to its size keeps its header as its first line.
    if (m_tabSeparated)
        m_callLog.SetKeptHead(std::string(kCallLogHeader) + "\r\n");
    m_chargeLog.SetKeptHead(std::string(kChargeLogHeader) + "\r\n");
}

void CCallTextLogs::SetClock(LogClock clock) {
    // The first log gets a copy and the second takes the original by move; the other order would
    // hand on a moved-from clock.
    m_callLog.SetClock(clock);
    m_chargeLog.SetClock(std::move(clock));
}

bool CCallTextLogs::LogCall(CPageCall& call) {
    // A result that is not enabled is skipped on purpose, and true tells the caller that nothing
    // failed.
    if (!call.m_result.IsEnabled())
        return true;
    // The free text form has no columns, so null is passed and no header is written.
    if (!m_tabSeparated)
        return WriteEntry(m_callLog, nullptr, FormatCallLogText(call));
    return WriteEntry(m_callLog, kCallLogHeader, FormatCallLogLine(call));
}

bool CCallTextLogs::LogCosts(CPageCall& call, bool costsOn) {
    if (!costsOn)
        return true;
    return WriteEntry(m_chargeLog, kChargeLogHeader, FormatChargeLogLine(call));
}

bool CCallTextLogs::WriteEntry(CTxtLogFile& log, const char* header, const std::string& entry) {
    // Held over the header test and both writes, so that two threads cannot both find the file
    // empty and write the header twice, or slip an entry in between.
    ScopedLock lock(m_lock);
    // A file removed while we run gets its header again.
    if (header != nullptr && (!log.FileExists() || log.IsEmpty())) {
        // The file stays open after the header because the entry follows at once. If the header
        // fails, the log is closed here, as the closing write below is not reached.
        if (!log.Write(header, CLogFile::CloseAfter::No)) {
            log.Close();
            return false;
        }
    }
    return log.Write(entry, CLogFile::CloseAfter::Yes);
}
