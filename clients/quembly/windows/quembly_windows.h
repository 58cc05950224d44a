// The sender's windows on a display: the command dialog CMainDlg, the help
// dialog CHelpDlg, the about box CAboutDlg, and CQuemblyWindows, which
// shows them and the message box of "/R" for CQuemblyApp. The application
// object is made on the first window, so a run that shows none never
// connects to the display.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "clients/quembly/quembly_app.h"

class QApplication;
class QLineEdit;

inline constexpr const char* kQuemblyProgramName = "Quembly";
inline constexpr const char* kMainDlgCaption = "Moltrane Send !";
inline constexpr const char* kMainDlgCommandPreset = "*|Empfänger|Text|||||";

// Whether a display is there: DISPLAY or WAYLAND_DISPLAY set and not empty.
[[nodiscard]] bool QuemblyDisplayPresent();

// Dialog 102.
class CMainDlg : public QDialog {
    Q_OBJECT

public:
    explicit CMainDlg(QWidget* parent = nullptr);
    [[nodiscard]] std::string GetCommandText() const;

private:
    QLineEdit* m_command;
};

// Dialog 103.
class CHelpDlg : public QDialog {
    Q_OBJECT

public:
    explicit CHelpDlg(QWidget* parent = nullptr);
};

// Dialog 100.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

class CQuemblyWindows final : public IQuemblyWindows {
public:
    // The program's arguments, for the application object.
    CQuemblyWindows(int& argc, char** argv);
    CQuemblyWindows(const CQuemblyWindows&) = delete;
    CQuemblyWindows& operator=(const CQuemblyWindows&) = delete;
    ~CQuemblyWindows();

    std::optional<std::string> AskForCommand() override;
    void ShowText(const std::string& text) override;

private:
    void EnsureApplication();

    int& m_argc;
    char** m_argv;
    std::unique_ptr<QApplication> m_application;
};
