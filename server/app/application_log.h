// The engine's log writer of the running server: the engine's entries go
// to the system log (journald), and to standard error as well when the
// server was started by hand. It owns the call-log database, which the
// engine writes the rows of every call into and opens through it, and the
// text call and charge logs, which the application's two call-log hooks
// write.
//
// The text logs are set up once the configuration is loaded; until then
// the hooks write nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/system_log.h"
#include "server/engine/engine_neighbours.h"
#include "server/model/call_log_database.h"
#include "server/model/call_text_log.h"
#include "server/app/terminal_echo.h"

class CApplicationLogWriter : public IEngineLogWriter {
public:
    // `echo`: every entry also on standard error, which the engine never
    // waits for.
    explicit CApplicationLogWriter(bool echo);
    // Standard error of a start by hand, or null.
    [[nodiscard]] TerminalEcho* GetEcho() { return m_echo.get(); }

    void SetTextLogs(const CallTextLogSettings& settings);
    [[nodiscard]] CCallTextLogs* GetTextLogs() { return m_textLogs.get(); }

    // The engine's error, warning and info entries (start, end, failures)
    // to the system log; the engine also keeps them in its log list.
    void WriteSystemLog(const CCallResult& result, const std::string& text) override {
        WriteLog(result, text);
    }
    void WriteLog(const CCallResult& result, const std::string& text);
    void WriteCommandLog(int resultCode, const std::string& resultText,
                         const std::string& clientName, const std::string& command);
    void WriteLogInOutLog(const std::string& who, const std::string& targetName, bool loggedIn);
    // The setting the connection came from, as the entries name it: "the
    // setting CallLogConnection in FILE".
    void SetCallLogSource(std::string source) { m_strCallLogSource = std::move(source); }
    // A database that cannot be opened, or is lost, is said once in the
    // system log, and said again when it is back.
    int OpenCallLog(const std::string& connection) override;
    bool IsCallLogOpen() override;
    void CloseCallLog() override;

    // The database the engine writes the call rows into.
    [[nodiscard]] CCallLogDatabase& GetDatabase() { return m_database; }

    // The text logs (the application's two hooks).
    bool WriteCallLog(CPageCall& call);
    bool WriteChargeLog(CPageCall& call);

private:
    std::unique_ptr<TerminalEcho> m_echo;
    std::unique_ptr<CCallTextLogs> m_textLogs;
    // Opening, closing and the open test; these and the rows run on the
    // engine's call-log writer thread.
    std::mutex m_databaseLock;
    CCallLogDatabase m_database;
    std::string m_strCallLogSource = "the setting CallLogConnection";
    // What the system log was last told: the database works, or it does not.
    enum class CallLogState { Unknown, Open, Failed };
    CallLogState m_callLogState = CallLogState::Unknown;
    void SayCallLogFailed();
    // To the system log, and to standard error with `m_echo`.
    void Say(platform::SystemLogPriority priority, const std::string& entry);
};
