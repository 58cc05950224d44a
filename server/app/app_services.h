// The application's help, diagnosis and call-log commands. Help pages and
// the trace viewer go through the dialogs component (created anew for each
// call); the call log is opened or printed by the desktop's programs, only
// started, never waited for, since this thread is the engine's.
//
// Everything here runs on the GUI thread.
#pragma once

#include <functional>
#include <string>

#include "base/system.h"
#include "platform/com_panterin.h"

class CApplicationServices {
public:
    static constexpr int kNoHtmlProgramText = 4119;
    static constexpr int kHelpFileMissingText = 4120;
    static constexpr const char* kDiagnosisXml =
        "<Maltrow>  <TraceUser1>VEZO</TraceUser1>  <TraceUser2>Commands and Events</TraceUser2>  "
        "<TraceUser3>Expressions</TraceUser3>  <TraceUser4>SMTP</TraceUser4></Maltrow>";

    struct Hooks {
        // A new dialogs object with one reference, or the failure.
        std::function<HRESULT(IPanterin** object)> createPanterin;
        // A message by its string number (4119, 4120).
        std::function<void(int text)> showMessage;
        // The user-interface language's index (0 German).
        std::function<int()> languageIndex;
        // "HelpIndex" of the settings.
        std::function<std::string()> helpIndex;
        // The call log's current file; empty when there is none.
        std::function<std::string()> callLogFileName;
    };

    explicit CApplicationServices(Hooks hooks, DesktopShell shell = DesktopShell());

    // True only when the page was opened.
    bool OpenHelp(const std::string& path, bool showErrors);
    // The language's folder first without messages, then the German one.
    bool ShowHelpTopic(const std::string& topic);
    void OnHelpIndex();
    void OnDiagnosis();
    // kShellSuccess once started; kShellNotFound when the log file is missing.
    int OnShowLog();
    int OnPrintLog();
    // Both log commands, while the file exists.
    [[nodiscard]] bool IsLogCommandEnabled() const;

private:
    [[nodiscard]] std::string ExistingLogFile() const;

    Hooks m_hooks;
    DesktopShell m_shell;
};
