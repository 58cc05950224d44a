// The server's main window: the main toolbar and the hidden image toolbar,
// the view between them and the two status bars (the state bar above the
// message bar), the close and end-of-session rules, the minimum size and the
// refresh of the panes. What it asks of the application comes through
// FrameServices, so that the frame does not reach into the engine.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "server/app/line_texts.h"
#include "server/app/window/close_rules.h"

class OwnerDrawMenu;
class CAutoSetupAutomat;
class CAutoSetupDlg;
struct AutoSetupServices;
class QMenu;
class QAction;
class QToolBar;
class XStatusBar;

// What the panes show, read every 100 ms.
struct FramePaneTexts {
    PaneText status;
    PaneText sendJobs{" Keine Sendeaufträge ", false};
    std::string shift = " Keine Schicht ";
    PaneText barring{" Keine Rufsperre ", true};
    std::string limits = " Keine Meldesperren";
};

struct FrameServices {
    std::function<CloseInputs()> closeInputs;
    std::function<EndSessionInputs()> endSessionInputs;
    std::function<void()> saveWindowPlacement;
    // The frame's own close ends the application; an agreed end of the
    // session ends it at once (mode 2).
    std::function<void(int mode)> setEndingMode;
    std::function<void()> updateTitle;
    // Menu, toolbar and pane commands by id.
    std::function<void(int command)> command;
    // A command chosen in a menu where that differs (the language command).
    std::function<void(int command)> menuCommand;
    std::function<FramePaneTexts()> paneTexts;
    // A message box; tests record it instead.
    std::function<void(const QString& text, QMessageBox::Icon icon)> showMessage;
};

class CMainFrame : public QMainWindow {
public:
    static constexpr int kMinimumWidth = 450;
    static constexpr int kMinimumHeight = 400;
    static constexpr int kPaneRefreshMs = 100;
    static constexpr int kExitCommand = 57665;
    static constexpr int kLanguageCommand = 32802;

    // Created hidden; `startingProgram` disables the exit command.
    explicit CMainFrame(FrameServices services, const std::string& startingProgram = {});
    ~CMainFrame() override;

    [[nodiscard]] XStatusBar& GetMessageBar() { return *m_pMessageBar; }
    [[nodiscard]] XStatusBar& GetStateBar() { return *m_pStateBar; }
    [[nodiscard]] QToolBar& GetMainToolBar() { return *m_pMainToolBar; }
    [[nodiscard]] QToolBar& GetImageToolBar() { return *m_pImageToolBar; }
    [[nodiscard]] QAction* GetAction(int command) const;

    // Exit only when no program started the server.
    void SetStartingProgram(const std::string& program);
    void SetPaneTips();
    // The menus' and actions' texts again from the current language; the
    // number of texts that changed.
    int ReloadMenuTexts();
    // The language command's toolbar button, shortcut and menu entry.
    void SetLanguageCommandEnabled(bool enabled);
    [[nodiscard]] QAction* GetLanguageMenuAction() const { return m_pLanguageMenuAction; }
    void ToggleToolBar();
    void ToggleStatusBars();
    // The pane texts from the services, as the refresh timer does.
    void RefreshPanes();
    void ApplyPaneTexts(const FramePaneTexts& texts);
    // The end of the desktop session asked; true when it may end.
    bool QueryEndSession();
    // The view between the toolbars and the bars.
    void SetView(QWidget* view);

    // The quick configuration: its automaton (which shows its dialog) and
    // the 100 ms timer that steps it.
    static constexpr int kQuickConfigurationMs = 100;
    void StartQuickConfiguration(AutoSetupServices services);
    [[nodiscard]] bool IsQuickConfigurationRunning() const {
        return m_pQuickConfiguration != nullptr;
    }
    // One tick of that timer: a finished automaton is deleted; its dialog
    // stays open in its last state until closed.
    void OnQuickConfigurationTick();
    [[nodiscard]] CAutoSetupAutomat* GetQuickConfiguration() { return m_pQuickConfiguration.get(); }
    // The open dialog, with or without its automaton.
    [[nodiscard]] CAutoSetupDlg* GetQuickConfigurationDialog();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QAction* AddAction(int command, const QString& text, QToolBar* bar);
    QMenu* AddMenu(const QString& german);
    QAction* AddLanguageMenuAction();
    void BuildMenusAndToolBars();
    void BuildStatusBars();
    void ShowMessage(const QString& text, QMessageBox::Icon icon);

    FrameServices m_services;
    std::string m_startingProgram;
    std::unique_ptr<OwnerDrawMenu> m_pMenuStyle;
    QToolBar* m_pMainToolBar = nullptr;
    QToolBar* m_pImageToolBar = nullptr;
    XStatusBar* m_pMessageBar = nullptr;
    XStatusBar* m_pStateBar = nullptr;
    QWidget* m_pViewHolder = nullptr;
    std::map<int, QAction*> m_actions;
    QAction* m_pLanguageMenuAction = nullptr;
    QTimer m_paneTimer;
    void RestartQuickConfiguration();
    std::shared_ptr<const AutoSetupServices> m_pQuickServices;
    std::unique_ptr<CAutoSetupAutomat> m_pQuickConfiguration;
    std::unique_ptr<CAutoSetupDlg> m_pKeptQuickDialog;
    QTimer m_quickTimer;
};
