// The window program around the application: the Qt loop, the main frame
// (created hidden before start-up, shown by its start steps), the status
// document's window host, the frame's services over the application, and
// the start-up failures as message boxes.
#pragma once

#include <QGuiApplication>
#include <QTimer>

#include <functional>
#include <memory>

#include "server/app/application_wiring.h"
#include "server/app/window/main_frame.h"
#include "server/app/window/qt_loop.h"
#include "server/app/window/start_window.h"

class CHtmlStatusPage;
class CWindowLanguage;
class CMoltraneApp;
class CPagerView;
class PagerViewLists;
class CWindowSetupCommands;
class CEntryCommands;
class CShutdownGuard;

class CWindowApplication {
public:
    // The key state at close and start; tests set it.
    using ModifierSource = std::function<Qt::KeyboardModifiers()>;

    CWindowApplication();
    ~CWindowApplication();

    void SetStartWindowComponent(StartWindowComponent* component) { m_pStartWindow = component; }
    void SetModifierSource(ModifierSource source) { m_modifiers = std::move(source); }
    // Message boxes of start-up and of the frame; empty: real boxes.
    void SetMessageSink(std::function<void(const QString&, QMessageBox::Icon)> sink) {
        m_messageSink = std::move(sink);
    }

    // Start-up; false: ExitInstance follows at once.
    bool Start(int argc, const char* const* argv);
    // The loop until the application ends.
    void Run();
    // The shut-down; the exit status.
    int Finish();

    [[nodiscard]] CMoltraneApp& GetApp() { return *m_pApp; }
    [[nodiscard]] CMainFrame& GetFrame() { return *m_pFrame; }
    [[nodiscard]] QtApplicationLoop& GetLoop() { return m_loop; }
    // A later start asked: shown, restored and activated with its dialog.
    void Raise();
    // The texts the panes show now.
    [[nodiscard]] FramePaneTexts ComposePaneTexts();
    // Null until start-up succeeded.
    [[nodiscard]] CWindowSetupCommands* GetSetupCommands() { return m_pSetupCommands.get(); }

private:
    class WindowHost;

    FrameServices MakeFrameServices();
    void ShowMainWindow();
    void ShowMessage(const QString& text, QMessageBox::Icon icon);
    [[nodiscard]] bool OverrideKeysHeld() const;
    void NoteNoWindowControl();
    // The main view over the engine's lists, once the engine runs.
    void CreateView();
    // Help, diagnosis and the call log's commands of the application.
    void OnApplicationCommand(int command);
    // The view menu's check marks from the view.
    void SyncViewChecks();
    // The language switch's part of the window program.
    void CreateLanguage();
    void RecreateView();

    static constexpr int kHelpIndexCommand = 57666;
    static constexpr int kDiagnosisCommand = 32797;
    static constexpr int kShowLogCommand = 32798;
    static constexpr int kPrintLogCommand = 57607;
    static constexpr int kLanguageCommand = 32802;
    static constexpr int kAboutCommand = 57664;
    static constexpr int kSystemInfoCommand = 32805;
    static constexpr const char* kNoHtmlProgramMessage =
        "Sie haben kein Programm installiert mit dem Dateien im HTML-Format angezeigt werden "
        "können. Bitte installieren Sie ein geeignetes Programm bevor Sie die Hilfe benutzen.";
    static constexpr const char* kHelpFileMissingMessage =
        "Die Hilfedatei wurde nicht gefunden. Bitte legen Sie die Valdrin CD in Ihr CD Laufwerk "
        "ein und wiederholen Sie den Vorgang.";

    QtApplicationLoop m_loop;
    std::unique_ptr<WindowHost> m_pHost;
    std::unique_ptr<StatusDocument> m_pDocument;
    std::unique_ptr<CMoltraneApp> m_pApp;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::unique_ptr<PagerViewLists> m_pLists;
    CPagerView* m_pView = nullptr;
    std::unique_ptr<CHtmlStatusPage> m_pHtmlPage;
    std::unique_ptr<CWindowLanguage> m_pLanguage;
    // The setup commands and their settings writer, once the engine runs.
    std::unique_ptr<CWindowSetupCommands> m_pSetupCommands;
    // The commands on the view's selected call and the document's send,
    // acknowledge and clear commands; made with each view.
    std::unique_ptr<CEntryCommands> m_pEntryCommands;
    void CreateEntryCommands(CPageEngine& engine);
    // The lines list's double click and the lines commands' view update.
    void ConnectLinesList();
    LoopTickTimer m_tick;
    // The machine's shut-down under the end-of-session rules; null without
    // a login manager.
    std::unique_ptr<CShutdownGuard> m_pShutdownGuard;
    QTimer m_shutdownRules;
    void OpenShutdownGuard();
    void StartShutdownGuard();
    StartWindowComponent* m_pStartWindow = nullptr;
    ModifierSource m_modifiers;
    std::function<void(const QString&, QMessageBox::Icon)> m_messageSink;
    bool m_started = false;
    bool m_toldNoActivation = false;
};
