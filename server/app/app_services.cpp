/*
 * Carries out the help, diagnosis and call-log commands by way of hooks given at construction and
 * the desktop shell. Hooks may be unset, and each use tests for that first. Help falls back from
 * the user's language to the "de" pages; the log commands look the file up anew each time, so they
 * cope with one that has disappeared since the command was enabled.
 */
#include "server/app/app_services.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/languages.h"
#include "platform/com_error.h"

namespace {

// The program of a desktop command line: its first word.
std::string ProgramOf(const std::string& command) {
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = command.find_first_of(" \t", start);
    // For "viewer -r %1" this gives "viewer"; a command without a blank after the program is taken
    // to its end.
    return command.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

CApplicationServices::CApplicationServices(Hooks hooks, DesktopShell shell)
    : m_hooks(std::move(hooks)), m_shell(std::move(shell)) {}

bool CApplicationServices::OpenHelp(const std::string& path, bool showErrors) {
    IPanterin* panterin = nullptr;
    HRESULT result = m_hooks.createPanterin ? m_hooks.createPanterin(&panterin) : E_FAIL;
    if (SUCCEEDED(result) && panterin != nullptr) {
        result = panterin->OpenHelp(path);
        panterin->Release();
    } else if (SUCCEEDED(result)) {
        // Success without an object must count as a failure, or the caller would be told that help
        // is open.
        result = E_FAIL;
    }
    if (SUCCEEDED(result)) {
        return true;
    }
    if (showErrors && m_hooks.showMessage) {
        // Other failures show no message, even with showErrors set; the caller just gets false.
        if (result == E_NOTIMPL) {
            m_hooks.showMessage(kNoHtmlProgramText);
        } else if (result == E_INVALIDARG) {
            m_hooks.showMessage(kHelpFileMissingText);
        }
    }
    return false;
}

bool CApplicationServices::ShowHelpTopic(const std::string& topic) {
    const int language = m_hooks.languageIndex ? m_hooks.languageIndex() : 0;
    if (language != 0) {
        const std::string code = GetLanguageCode(GetLanguageId(language));
        // Tried silently, so a topic missing in the user's language leads to the "de" page without
        // a message, and at most one message appears when both fail.
        if (OpenHelp("moltrane/" + code + "/" + topic, false)) {
            return true;
        }
    }
    return OpenHelp("moltrane/de/" + topic, true);
}

void CApplicationServices::OnHelpIndex() {
    std::string topic = m_hooks.helpIndex ? m_hooks.helpIndex() : std::string();
    (void)ShowHelpTopic(topic.empty() ? std::string("index.htm") : topic);
}

void CApplicationServices::OnDiagnosis() {
    IPanterin* panterin = nullptr;
    if (m_hooks.createPanterin && SUCCEEDED(m_hooks.createPanterin(&panterin)) &&
        panterin != nullptr) {
        (void)panterin->OpenMaltrow(kDiagnosisXml);
        panterin->Release();
    }
}

std::string CApplicationServices::ExistingLogFile() const {
    const std::string file = m_hooks.callLogFileName ? m_hooks.callLogFileName() : std::string();
    std::error_code error;
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // no file.
    return !file.empty() && std::filesystem::is_regular_file(file, error) ? file : std::string();
}

bool CApplicationServices::IsLogCommandEnabled() const {
    return !ExistingLogFile().empty();
}

int CApplicationServices::OnShowLog() {
    const std::string file = ExistingLogFile();
    if (file.empty()) {
        return kShellNotFound;
    }
    // Decided before the start, since the start is not waited for: without a
    // program for the log's own type the one for ".txt" opens it.
    const std::string extension = std::filesystem::path(file).extension().string();
    // For "calls.log" without an open command for ".log", the program of ".txt" is started with
    // the file. If there is none or its start fails, the ordinary start below still runs and its
    // code is returned.
    if (GetShellVerbCommand(extension, "open").empty()) {
        const std::string program = ProgramOf(GetShellVerbCommand(".txt", "open"));
        if (!program.empty() &&
            DesktopShell(program, m_shell.GetPrinter()).StartExecuteFile(file, 0, nullptr) ==
                kShellSuccess) {
            return kShellSuccess;
        }
    }
    return m_shell.StartExecuteFile(file, 0, nullptr);
}

int CApplicationServices::OnPrintLog() {
    const std::string file = ExistingLogFile();
    return file.empty() ? kShellNotFound : m_shell.StartExecuteFile(file, 1, nullptr);
}
