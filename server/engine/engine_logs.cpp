// The engine's own log entries: errors, warnings and information, logins
// and logouts, acknowledgements and commands. Each is a call object that
// never reaches a provider; it goes straight to the call log and the front
// of the log list, which from then on holds its only reference.
#include "base/caught_exception.h"
#include "base/profile.h"
#include "server/engine/command_handler.h"
#include "server/engine/page_engine.h"

namespace {

constexpr std::uint16_t kLogGroupType = 0xFFFF;
constexpr int kInfoClass = 1;
constexpr int kWarningClass = 3;

} // namespace

bool CPageEngine::IsLogSwitchOn(const char* key) const {
    return m_pSettings != nullptr && m_pSettings->GetInt("Settings", key, 0) != 0;
}

void CPageEngine::WriteEngineLogEntry(const std::string& groupName, const char* tag, int source,
                                      const std::string& text, const CCallResult& result) {
    try {
        CCountedObjectPtr<CPageCall> entry = MakeCounted<CPageCall>(groupName, kLogGroupType);
        entry->m_serviceCallId = tag;
        entry->m_source = GetSpecialSourceText(source);
        entry->m_messageText = text;
        entry->m_priority = 1;
        entry->m_reference = "log";
        entry->SetResult(result);
        LogCall(*entry, true);
    } catch (...) {
        // The entry is lost; the operation that wrote it goes on.
        TraceCaughtException("CPageEngine::WriteEngineLogEntry", "the entry is lost");
    }
}

void CPageEngine::WriteLog(const CCallResult& result, const std::string& text) {
    const char* tag = result.GetClass() == kInfoClass      ? "<InfoLog>"
                      : result.GetClass() == kWarningClass ? "<WarningLog>"
                                                           : "<ErrorLog>";
    WriteEngineLogEntry(m_strComputerName, tag, static_cast<int>(SpecialSource::System), text,
                        result);
    if (m_pLogWriter != nullptr) {
        m_pLogWriter->WriteSystemLog(result, text);
    }
}

void CPageEngine::WriteLogInOutLog(const std::string& who, const std::string& targetName,
                                   bool loggedIn) {
    if (!IsLogSwitchOn("LogInOut")) {
        return;
    }
    WriteEngineLogEntry(who, "<LogInOutLog>",
                        static_cast<int>(loggedIn ? SpecialSource::LogIn : SpecialSource::LogOut),
                        (loggedIn ? "login: " : "logout: ") + targetName, CCallResult(0, ""));
}

void CPageEngine::WriteSignLog(const CCallResult& result, const std::string& signSource,
                               const std::string& answer, const std::string& text) {
    if (!IsLogSwitchOn("Signing")) {
        return;
    }
    WriteEngineLogEntry(signSource, "<SignLog>", static_cast<int>(SpecialSource::Sign),
                        text.empty() ? answer : answer + ": " + text, result);
}

void CPageEngine::WriteCommandLog(int resultCode, const std::string& resultText,
                                  const std::string& clientName, const std::string& command) {
    if (!IsLogSwitchOn("LogCommands")) {
        return;
    }
    // The log list is shown to every client: the password stays out.
    WriteEngineLogEntry(clientName, "<CommandLog>", static_cast<int>(SpecialSource::Command),
                        WithoutCommandPassword(command), CCallResult(resultCode, resultText));
}
