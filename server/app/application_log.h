// The engine's log writer of the running server: the engine's entries go
// to the system log (journald), and to standard error as well when the
// server was started by hand; a finished call goes to the call-log
// database and the text call log, its charges to the charge log.
//
// The text logs are set up once the configuration is loaded; until then a
// call is logged to the database only.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/engine/engine_neighbours.h"
#include "server/model/call_log_database.h"
#include "server/model/call_text_log.h"

class CApplicationLogWriter : public IEngineLogWriter {
public:
    // `echo`: every entry also on standard error.
    explicit CApplicationLogWriter(bool echo);

    void SetTextLogs(const CallTextLogSettings& settings);
    [[nodiscard]] CCallTextLogs* GetTextLogs() { return m_textLogs.get(); }

    void WriteLog(const CCallResult& result, const std::string& text) override;
    void WriteCommandLog(int resultCode, const std::string& resultText,
                         const std::string& clientName, const std::string& command) override;
    void WriteLogInOutLog(const std::string& who, const std::string& targetName,
                          bool loggedIn) override;
    void LogCall(CPageCall& call) override;
    int OpenCallLog(const std::string& connection) override;
    bool IsCallLogOpen() override;
    void CloseCallLog() override;

    // The text logs alone (the application's two hooks).
    bool WriteCallLog(CPageCall& call);
    bool WriteChargeLog(CPageCall& call);

private:
    bool m_echo;
    std::unique_ptr<CCallTextLogs> m_textLogs;
    // The database is written from the thread that logs a call; the lock
    // keeps a reopening from the engine's turn apart from it.
    std::mutex m_databaseLock;
    CCallLogDatabase m_database;
};
