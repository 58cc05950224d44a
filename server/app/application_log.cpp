/*
 * Turns the engine's results into single text entries and hands each one to the system log, to the
 * trace and, when there is an echo, to standard error. Opening and testing the call-log database
 * share a remembered state, so an outage is reported when it begins and again when it ends, not at
 * every retry. That state changes under the same lock as the database. The text call and charge
 * logs are separate from it and exist only after their settings have been given.
 */
#include "server/app/application_log.h"

#include <unistd.h>

#include "base/trace.h"
#include "platform/system_log.h"
#include "server/engine/call_log_writer.h"
#include "server/model/page_call.h"

namespace {

constexpr const char* kSystemLogIdent = "moltrane";

} // namespace

CApplicationLogWriter::CApplicationLogWriter(bool echo)
    : m_echo(echo ? std::make_unique<TerminalEcho>(STDERR_FILENO) : nullptr) {}

void CApplicationLogWriter::SetTextLogs(const CallTextLogSettings& settings) {
    m_textLogs = std::make_unique<CCallTextLogs>(settings);
}

void CApplicationLogWriter::WriteLog(const CCallResult& result, const std::string& text) {
    std::string entry = text;
    // Code 0 leaves the text as it is and is logged as information; any other code is appended and
    // logged as an error. Code 4 with the info "disk full" gives "text (4: disk full)", and
    // without info "text (4)".
    if (result.GetCode() != 0) {
        const std::string info = result.GetInfoText();
        entry += " (" + std::to_string(result.GetCode()) + (info.empty() ? "" : ": " + info) + ")";
    }
    Say(result.GetCode() == 0 ? platform::SystemLogPriority::Information
                              : platform::SystemLogPriority::Error,
        entry);
}

void CApplicationLogWriter::Say(platform::SystemLogPriority priority, const std::string& entry) {
    (void)platform::WriteSystemLog(priority, kSystemLogIdent, entry);
    if (m_echo) {
        m_echo->Say(entry);
    }
    TracePrintf("%s\n", entry.c_str());
}

void CApplicationLogWriter::WriteCommandLog(int /*resultCode*/, const std::string& /*resultText*/,
                                            const std::string& /*clientName*/,
                                            const std::string& /*command*/) {
    // The command log file comes with its settings; commands may carry
    // passwords, so they reach neither the system log nor standard error.
}

void CApplicationLogWriter::WriteLogInOutLog(const std::string& who, const std::string& targetName,
                                             bool loggedIn) {
    WriteLog(CCallResult(), "CApplicationLogWriter::WriteLogInOutLog: " + who +
                                (loggedIn ? " logged in to " : " logged out of ") + targetName);
}

// Both callers already hold m_databaseLock, which is not recursive, so this must not take it
// again. The state is set on the first report, and further failures return early until a
// successful open resets it.
void CApplicationLogWriter::SayCallLogFailed() {
    if (m_callLogState == CallLogState::Failed) {
        return;
    }
    m_callLogState = CallLogState::Failed;
    Say(platform::SystemLogPriority::Error,
        "CApplicationLogWriter::OpenCallLog: the call-log database of " + m_strCallLogSource +
            " does not work: " + m_database.GetLastError() + "; the calls' rows wait (at most " +
            std::to_string(CCallLogWriter::kDefaultMaxPending) +
            ") and are written once it opens, which is tried again at every job turn");
}

int CApplicationLogWriter::OpenCallLog(const std::string& connection) {
    std::lock_guard lock(m_databaseLock);
    if (m_database.Open(connection)) {
        // Only the change from Failed to Open is announced. A first successful open comes from
        // Unknown and stays silent.
        if (m_callLogState == CallLogState::Failed) {
            Say(platform::SystemLogPriority::Information,
                "CApplicationLogWriter::OpenCallLog: the call-log database of " +
                    m_strCallLogSource + " works again; the waiting rows are written");
        }
        m_callLogState = CallLogState::Open;
        return 0;
    }
    // The trace gets every failed attempt, while the system log gets only the first of a series.
    TracePrintf("CApplicationLogWriter::OpenCallLog: %s\n", m_database.GetLastError().c_str());
    SayCallLogFailed();
    return -1;
}

bool CApplicationLogWriter::IsCallLogOpen() {
    std::lock_guard lock(m_databaseLock);
    const bool open = m_database.IsOpen();
    if (!open && m_callLogState == CallLogState::Open) {
        // A failed insert closed it: the database went away.
        SayCallLogFailed();
    }
    return open;
}

void CApplicationLogWriter::CloseCallLog() {
    std::lock_guard lock(m_databaseLock);
    m_database.Close();
}

bool CApplicationLogWriter::WriteCallLog(CPageCall& call) {
    // Before SetTextLogs the pointer is null and the result is false, as it is for the charge log.
    return m_textLogs != nullptr && m_textLogs->LogCall(call);
}

bool CApplicationLogWriter::WriteChargeLog(CPageCall& call) {
    return m_textLogs != nullptr && m_textLogs->LogCosts(call, true);
}
