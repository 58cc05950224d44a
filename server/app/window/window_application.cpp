// The window program around the application; see the header.
#include "server/app/window/window_application.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QSessionManager>
#include <QItemSelectionModel>
#include <QTreeView>

#include <poll.h>

#include <cstdio>

#include "base/files.h"
#include "base/trace.h"
#include "platform/tick_count.h"
#include "server/app/app_services.h"
#include "server/app/configuration.h"
#include "server/app/moltrane_app.h"
#include "server/app/moltrane_com.h"
#include "server/app/window/auto_setup.h"
#include "server/app/window/barring_pane.h"
#include "server/app/window/html_status_page.h"
#include "server/app/window/pager_view.h"
#include "server/app/window/entry_commands.h"
#include "server/app/window/settings_commands.h"
#include "server/app/window/message_commands.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/shutdown_guard.h"
#include "server/app/window/line_commands.h"
#include "server/app/window/window_language.h"
#include "server/config/code_texts.h"
#include "server/config/line_setup.h"
#include "server/engine/page_engine.h"
#include "widgets/window_placement.h"

// The status document's shell: the frame's title and its state.
class CWindowApplication::WindowHost final : public HeadlessHost {
public:
    // The owner is kept by reference and its frame and view are looked up on each call, because
    // the host is made in Start before either of them exists.
    WindowHost(CMoltraneApp& app, CWindowApplication& owner) : HeadlessHost(app), m_owner(owner) {}
    // Gathered afresh for each title. Without an engine the remote server keeps its default, and
    // without a frame the window counts as neither present nor minimised.
    [[nodiscard]] TitleInputs GetTitleInputs() override {
        TitleInputs inputs;
        if (CPageEngine* engine = m_app.GetEngine()) {
            inputs.remoteServer = engine->GetRemoteServer();
        }
        inputs.hasMainWindow = m_owner.m_pFrame != nullptr;
        inputs.minimised = m_owner.m_pFrame != nullptr && m_owner.m_pFrame->isMinimized();
        inputs.startingProgram = m_app.GetStartingProgram();
        return inputs;
    }
    // The hints are dropped while there is no view: before CreateView has run, and between the
    // deletion and the renewal in RecreateView.
    void UpdateAllViews(std::uint32_t hints) override {
        if (m_owner.m_pView != nullptr) {
            m_owner.m_pView->OnUpdate(hints);
        }
    }
    void SetWindowTitle(const std::string& title) override {
        if (m_owner.m_pFrame) {
            m_owner.m_pFrame->setWindowTitle(QString::fromStdString(title));
        }
    }

private:
    CWindowApplication& m_owner;
};

CWindowApplication::CWindowApplication() = default;

// The order matters: the setup commands work on the application and go before it. The application
// lets go of the language host before that object is destroyed, so it is not left with a dangling
// pointer. The view pointer is cleared ahead of the frame, so a late UpdateAllViews finds null.
CWindowApplication::~CWindowApplication() {
    m_pSetupCommands.reset();
    if (m_pApp) {
        m_pApp->SetLanguageHost(nullptr);
    }
    m_pLanguage.reset();
    m_pView = nullptr;
    m_pFrame.reset();
    m_pLists.reset();
    m_pApp.reset();
}

// True only with Shift, Control and Alt down together. The mask drops other modifiers:
// Shift+Control+Alt+Meta still counts, Shift+Control alone does not.
bool CWindowApplication::OverrideKeysHeld() const {
    // A source that was set replaces the keyboard. Otherwise the window system is asked for the
    // keys held at this moment, not those of the last event.
    const Qt::KeyboardModifiers keys =
        m_modifiers ? m_modifiers() : QGuiApplication::queryKeyboardModifiers();
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    return (keys & all) == all;
}

// With a sink set no box opens and the call returns at once. Otherwise exec blocks in a nested
// event loop until the box is closed, so timers and other events still run during the call. The
// frame may be null here; the box then has no parent.
void CWindowApplication::ShowMessage(const QString& text, QMessageBox::Icon icon) {
    if (m_messageSink) {
        m_messageSink(text, icon);
        return;
    }
    QMessageBox box(icon, QStringLiteral("Moltrane"), text, QMessageBox::Ok, m_pFrame.get());
    (void)box.exec();
}

// Called through the frame's paneTexts service. Until the application has an engine, all texts
// keep their defaults, so the frame may ask for them at any time.
FramePaneTexts CWindowApplication::ComposePaneTexts() {
    FramePaneTexts texts;
    CPageEngine* engine = m_pApp ? m_pApp->GetEngine() : nullptr;
    if (engine == nullptr) {
        return texts;
    }
    const CPagerDoc* document = m_pApp->GetStatusDocument();
    const bool failure = engine->HasFailure();
    // The failure text is fetched only while a failure stands; otherwise an empty one is passed. A
    // missing document likewise gives an empty status text.
    texts.status = GetStatusPaneText(failure, failure ? engine->GetFailureText() : std::string(),
                                     document != nullptr ? document->GetStatusText() : "",
                                     platform::GetTickCount());
    texts.sendJobs = GetSendJobsPaneText(engine->GetActiveCalls().GetCount());
    texts.shift = GetShiftPaneText(engine->GetCurrentShift());
    texts.limits = GetMessageLimitsPaneText(engine->GetMessageLimitCount());
    texts.barring = OnUpdateBarringPane(*engine, m_pApp->GetSetup());
    return texts;
}

// Fills a table of functions that capture this and read the application when they are called, not
// now. Setup or rights that change later are therefore seen. Each call makes an independent set:
// the frame gets one, and OpenShutdownGuard takes two functions out of another. The application
// must exist whenever one of them runs.
FrameServices CWindowApplication::MakeFrameServices() {
    FrameServices services;
    services.closeInputs = [this] {
        CloseInputs inputs;
        inputs.hiddenStart = m_pApp->IsHiddenStart();
        // Handed over as a function, so the right is checked only if the close rules call it. The
        // same holds for the override keys below and for the right in the end-of-session inputs.
        inputs.exitRightGranted = [this] { return m_pApp->CheckRight(10, true); };
        CMoltraneComServer* com = m_pApp->GetComServer();
        // No COM server counts as zero objects.
        inputs.comObjectCount = com != nullptr ? static_cast<int>(com->GetObjectCount()) : 0;
        inputs.startingProgram = m_pApp->GetStartingProgram();
        inputs.overrideKeysHeld = [this] { return OverrideKeysHeld(); };
        return inputs;
    };
    services.endSessionInputs = [this] {
        EndSessionInputs inputs;
        inputs.lockShutdown = m_pApp->GetSetup().m_lockShutdown ? 1 : 0;
        inputs.startingProgram = m_pApp->GetStartingProgram();
        CMoltraneComServer* com = m_pApp->GetComServer();
        inputs.comObjectCount = com != nullptr ? static_cast<int>(com->GetObjectCount()) : 0;
        inputs.shutdownRightGranted = [this] { return m_pApp->CheckRight(28, false); };
        return inputs;
    };
    services.saveWindowPlacement = [this] {
        if (m_pFrame) {
            SaveWindowPlacement(m_pApp->GetSettings(), m_pFrame->frameGeometry());
        }
    };
    services.setEndingMode = [this](int mode) { m_pApp->SetEndingMode(mode); };
    services.updateTitle = [this] {
        if (CPagerDoc* document = m_pApp->GetStatusDocument()) {
            document->UpdateTitle();
        }
    };
    services.paneTexts = [this] { return ComposePaneTexts(); };
    // The view has the first say. If it takes the command, the check marks are brought in line
    // with it and the application never sees the command; if not, or without a view, it goes on to
    // OnApplicationCommand.
    services.command = [this](int command) {
        if (m_pView != nullptr && m_pView->OnCommand(command)) {
            SyncViewChecks();
            return;
        }
        OnApplicationCommand(command);
    };
    services.showMessage = [this](const QString& text, QMessageBox::Icon icon) {
        ShowMessage(text, icon);
    };
    // Acts on the language command alone and ignores other numbers. Unlike the same command in
    // OnApplicationCommand, this path passes true to OnLanguage. The command's enabled state is
    // read again afterwards, since the call may have changed it.
    services.menuCommand = [this](int command) {
        if (command == kLanguageCommand) {
            m_pApp->OnLanguage(true);
            m_pFrame->SetLanguageCommandEnabled(m_pApp->IsLanguageCommandEnabled());
        }
    };
    return services;
}

// Runs as the application's showMainWindow part, so Start must have made the frame before
// InitInstance. Place and pane texts are settled first and the window is shown last, so it does
// not appear and then jump.
void CWindowApplication::ShowMainWindow() {
    ShowStartWindow(m_pApp->GetCommandLineInfo(), m_pStartWindow, GetProgramFilePath() + ".EXE");
    CMainFrame& frame = *m_pFrame;
    frame.SetStartingProgram(m_pApp->GetStartingProgram());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->geometry();
        // Both sides must be small: a 640 x 480 screen centres the frame, an 800 x 480 screen does
        // not.
        if (area.width() <= 640 && area.height() <= 480) {
            PositionWindow(&frame, kPlaceCentre);
        }
        // Applied after the centring, so a stored placement wins over it on a small screen.
        if (const std::optional<QRect> placed = LoadWindowPlacement(m_pApp->GetSettings(), area)) {
            frame.setGeometry(*placed);
            NoteNoWindowControl();
        }
    }
    if (CPagerDoc* document = m_pApp->GetStatusDocument()) {
        // Before RefreshPanes, whose status text comes from this document.
        document->RefreshLineStates();
    }
    frame.RefreshPanes();
    switch (GetWindowShowState(m_pApp->GetCommandLineInfo())) {
    // The frame stays created but unseen; Raise can still show it later.
    case WindowShowState::kHidden:
        break;
    case WindowShowState::kNormal:
        frame.show();
        break;
    case WindowShowState::kMaximized:
        frame.showMaximized();
        break;
    case WindowShowState::kMinimized:
        frame.showMinimized();
        break;
    }
}

// Does nothing before the frame exists. The calls build on each other: the state is corrected,
// then the window is shown, which a hidden start needs, and only then raised and activated.
void CWindowApplication::Raise() {
    if (!m_pFrame) {
        return;
    }
    CMainFrame& frame = *m_pFrame;
    std::fputs("CWindowApplication::Raise: a later start raised the window.\n", stderr);
    // Only the minimised bit is cleared, the rest stays: a window both maximised and minimised
    // comes back maximised.
    frame.setWindowState((frame.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    frame.show();
    frame.raise();
    frame.activateWindow();
    // An open dialog comes to the front with its window.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // An application-modal dialog blocks input to the frame, so raising the frame alone could
        // leave the user with a window that does not respond and its dialog behind it.
        modal->raise();
        modal->activateWindow();
    }
    NoteNoWindowControl();
}

void CWindowApplication::NoteNoWindowControl() {
    // Some platforms (Wayland) do not let a program place or activate its
    // window: said once, and the program goes on.
    if (!m_toldNoActivation && QGuiApplication::platformName() == QStringLiteral("wayland")) {
        // One flag serves both callers, ShowMainWindow and Raise, so the note appears once per run
        // whichever comes first.
        m_toldNoActivation = true;
        TracePrintf("CWindowApplication::NoteNoWindowControl: the platform does not let the "
                    "window be placed or activated; it is shown where the platform puts it.\n");
    }
}

// Builds the parts in order of dependence: document, application, host, frame, language, then
// InitInstance. The setup commands, the view and the tick follow only when that succeeded. Finish
// copes with either result, because it tests for the parts that a failed start leaves out.
bool CWindowApplication::Start(int argc, const char* const* argv) {
    // Made without a host to break a circle: the application needs the document's parts, the host
    // needs the application, and the document needs the host, which SetHost supplies below.
    m_pDocument = std::make_unique<StatusDocument>(nullptr);
    ApplicationParts parts = m_pDocument->MakeParts();
    parts.showMainWindow = [this](CMoltraneApp&) { ShowMainWindow(); };
    m_pApp = std::make_unique<CMoltraneApp>(std::move(parts));
    m_pHost = std::make_unique<WindowHost>(*m_pApp, *this);
    m_pDocument->SetHost(m_pHost.get());
    m_pApp->SetLoop(m_loop);
    m_pApp->SetProgramTitle("moltrane");
    m_pApp->SetRaiseHandler([this] { Raise(); });
    m_pApp->SetFailureReporter([this](const std::string& text) {
        ShowMessage(QString::fromStdString(text), QMessageBox::Critical);
    });
    m_pApp->InstallSignalHandlers();
    // Frame and view exist, hidden, before the document is opened.
    m_pFrame = std::make_unique<CMainFrame>(MakeFrameServices());
    // The probe tests the frame itself, so the application may ask at any time, also after the
    // frame is gone.
    m_pApp->SetQuickConfigurationProbe(
        [this] { return m_pFrame != nullptr && m_pFrame->IsQuickConfigurationRunning(); });
    // After the frame, which the language hooks use without a test, and before InitInstance, so
    // the language host is in place during start-up.
    CreateLanguage();
    // The end of the desktop session asks the frame's rules; a refusal cancels it.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The frame is the connection's context object: when the frame is destroyed the connection
        // ends with it.
        QObject::connect(gui, &QGuiApplication::commitDataRequest, m_pFrame.get(),
                         [this](QSessionManager& manager) {
                             if (m_pFrame && !m_pFrame->QueryEndSession()) {
                                 manager.cancel();
                             }
                         });
    }
    OpenShutdownGuard();
    // This may show the window through the part set above, before the view is made.
    m_started = m_pApp->InitInstance(argc, argv);
    if (m_started) {
        StartShutdownGuard();
        m_pApp->SetHelpMessageHandler([this](int text) {
            ShowMessage(QString::fromUtf8(text == CApplicationServices::kNoHtmlProgramText
                                              ? kNoHtmlProgramMessage
                                              : kHelpFileMissingMessage),
                        QMessageBox::Warning);
        });
        SetupDialogServices dialogs;
        dialogs.showMessage = [this](const QString& text) {
            ShowMessage(text, QMessageBox::Warning);
        };
        dialogs.showHelp = [this](const std::string& topic) { (void)m_pApp->ShowHelpTopic(topic); };
        // The parent is given as a function and so looked up when a dialog needs it.
        m_pSetupCommands = std::make_unique<CWindowSetupCommands>(
            *m_pApp, [this]() -> QWidget* { return m_pFrame.get(); }, std::move(dialogs));
        // After the setup commands: ConnectLinesList, reached from here, returns early without
        // them, and the lines list would have no double click.
        CreateView();
        // The stored language into the frame and the view.
        m_pApp->ApplyLanguage();
        m_pFrame->SetLanguageCommandEnabled(m_pApp->IsLanguageCommandEnabled());
        // In the stored language, before the loop's first tick.
        if (m_pApp->IsQuickConfigurationAsked()) {
            // The setup commands are handed over as a lookup, so the steps get the present object,
            // or null once Finish has dropped it.
            m_pFrame->StartQuickConfiguration(
                MakeAutoSetupServices(*m_pApp, [this] { return m_pSetupCommands.get(); }));
        }
        ConnectIdleWork(*m_pApp, *m_pDocument);
        // Last, so that the first tick finds view, language and idle work in place.
        m_tick.Start(*m_pApp);
    }
    return m_started;
}

// Puts the machine's shut-down under the same rules as the end of the desktop session by reusing
// the frame's own functions. The guard is built locally and becomes a member only once its
// connection is open. On failure the member stays null, which StartShutdownGuard and Finish take
// as nothing to do.
void CWindowApplication::OpenShutdownGuard() {
    ShutdownGuardServices services;
    FrameServices frame = MakeFrameServices();
    services.endSessionInputs = std::move(frame.endSessionInputs);
    services.setEndingMode = std::move(frame.setEndingMode);
    services.log = [this](const std::string& text) { m_pApp->WriteEngineLog(text); };
    services.warn = [this](const std::string& text) { m_pApp->ReportWarning(text); };
    auto guard = std::make_unique<CShutdownGuard>(std::move(services));
    // Before the engine runs: the connection is the only wait.
    const platform::Result<bool> opened = guard->Open({platform::BusKind::System, {}});
    if (!opened) {
        m_pApp->SayOnTerminal("CWindowApplication::OpenShutdownGuard: no login manager (" +
                              opened.error() +
                              "); a shut-down of the machine is neither delayed nor blocked.");
        return;
    }
    m_pShutdownGuard = std::move(guard);
}

// Called only after a successful InitInstance. The watch and the timer both hold the bare guard
// pointer, so the guard must not be destroyed before Finish has stopped the one and removed the
// other.
void CWindowApplication::StartShutdownGuard() {
    if (!m_pShutdownGuard) {
        return;
    }
    CShutdownGuard* guard = m_pShutdownGuard.get();
    (void)m_loop.WatchDescriptor(guard->GetDescriptor(), POLLIN,
                                 [guard](short) { guard->Process(); });
    guard->Start();
    // Once by hand, without waiting for the descriptor to become readable or for the first timer
    // tick.
    guard->Process();
    // Clients come and go and settings change: the block follows each second.
    m_shutdownRules.setInterval(1000);
    QObject::connect(&m_shutdownRules, &QTimer::timeout, [guard] {
        guard->Refresh();
        guard->Process();
    });
    m_shutdownRules.start();
}

// After a failed start there is no loop to run, and the call returns at once. The tick stops as
// soon as the loop ends, so it no longer drives the application during Finish.
void CWindowApplication::Run() {
    if (m_started) {
        m_pApp->RunServerLoop();
        m_tick.Stop();
    }
}

// Needs Start to have been called, but not to have succeeded. The window is hidden first, so the
// user does not face a dead frame while the shut-down runs.
int CWindowApplication::Finish() {
    if (m_pFrame) {
        m_pFrame->hide();
    }
    // Its writer's batches are on disk before the shut-down writes.
    m_pSetupCommands.reset();
    // The guard is still in place here, so that the machine's shut-down can wait for this call.
    const int status = m_pApp->ExitInstance();
    // The status is saved: the shut-down may go on.
    m_shutdownRules.stop();
    if (m_pShutdownGuard) {
        // Before the reset: the descriptor is read from the guard, and the watch's handler would
        // otherwise call into a destroyed object.
        m_loop.UnwatchDescriptor(m_pShutdownGuard->GetDescriptor());
        m_pShutdownGuard.reset();
    }
    return status;
}

// The view decides and the menu follows. Commands without an action in the frame are skipped, and
// without a view all four marks are cleared.
void CWindowApplication::SyncViewChecks() {
    for (int command : {CPagerView::kShowSendList, CPagerView::kShowMessageList,
                        CPagerView::kShowLogList, CPagerView::kShowLinesList}) {
        if (QAction* action = m_pFrame->GetAction(command)) {
            action->setChecked(m_pView != nullptr && m_pView->IsChecked(command));
        }
    }
}

// Takes what the view has declined. Numbers not listed here go to the entry commands first and to
// the setup commands only if those decline. A number nobody knows is dropped without a message.
void CWindowApplication::OnApplicationCommand(int command) {
    switch (command) {
    case kHelpIndexCommand:
        m_pApp->OnHelpIndex();
        break;
    case kDiagnosisCommand:
        m_pApp->OnDiagnosis();
        break;
    case kShowLogCommand:
        (void)m_pApp->OnShowLog();
        break;
    case kPrintLogCommand:
        (void)m_pApp->OnPrintLog();
        break;
    case kLanguageCommand:
        m_pApp->OnLanguage(false);
        m_pFrame->SetLanguageCommandEnabled(m_pApp->IsLanguageCommandEnabled());
        break;
    case kAboutCommand:
        m_pApp->OnAppAbout();
        break;
    case kSystemInfoCommand:
        m_pApp->OnSystemInfo();
        break;
    default:
        if (m_pEntryCommands && m_pEntryCommands->OnCommand(command)) {
            break;
        }
        if (m_pSetupCommands) {
            (void)m_pSetupCommands->OnCommand(command);
        }
        break;
    }
}

// Used by Start and again by RecreateView. Without an engine or a frame it does nothing and
// m_pView stays null, which the other methods test for. The engine's address is captured by
// several services, so the engine must outlive the view.
void CWindowApplication::CreateView() {
    CPageEngine* engine = m_pApp->GetEngine();
    if (engine == nullptr || !m_pFrame) {
        return;
    }
    // Replaces the lists of an earlier view. RecreateView has deleted that view by now, so nothing
    // is still drawing from the old lists.
    m_pLists = std::make_unique<PagerViewLists>(engine->GetActiveCalls(), engine->GetDoneCalls(),
                                                engine->GetValueStorage());
    if (m_pApp->GetSetup().m_createHtmlPages) {
        m_pHtmlPage = std::make_unique<CHtmlStatusPage>(
            m_pApp->GetSettingsFilePath(), m_pApp->GetSetup().GetLogFolder(),
            [](const std::string& text) {
                GetEngineServices().WriteLog(CCallResult(4, ""), text);
            });
    }
    PagerViewServices services;
    // The engine turns stay on the loop's tick (the idle handler's rule);
    // the view's tick takes the status windows' states.
    services.lineTexts = [this, engine] {
        std::vector<std::string> texts;
        CSetup& setup = m_pApp->GetSetup();
        CPagerDoc* document = m_pApp->GetStatusDocument();
        NoCodeTexts codes;
        // One text per engine line, so that the position in the result is the line number. A line
        // without a setup entry gives an empty text rather than being left out, and a line without
        // a port gives its list text without the tab and state.
        for (int line = 0; line < engine->GetLineCount(); ++line) {
            const auto* entry = static_cast<const CLineSetup*>(setup.GetLine(line));
            std::string text = entry != nullptr ? entry->GetListText(codes) : std::string();
            if (entry != nullptr && entry->m_port != kPortNone && document != nullptr) {
                text += "\t" + document->GetLineText(line);
            }
            texts.push_back(std::move(text));
        }
        return texts;
    };
    services.storeChoice = [this](int which, int value) {
        StoreListChoice(m_pApp->GetSettings(), m_pApp->GetConfiguration(), which, value);
    };
    // Commands raised inside the view. The two bars are switched directly on the frame; others
    // trigger the frame's action, so they take the same path as a menu choice.
    services.command = [this](int command) {
        if (command == CPagerView::kToggleToolBar) {
            m_pFrame->ToggleToolBar();
        } else if (command == CPagerView::kToggleStatusBar) {
            m_pFrame->ToggleStatusBars();
        } else if (QAction* action = m_pFrame->GetAction(command)) {
            action->trigger();
        }
    };
    services.afterUpdate = [this] {
        if (m_pHtmlPage) {
            m_pHtmlPage->Write(m_pApp->GetEngine()->GetValueStorage());
        }
    };
    services.updateStatusWindows = [this] {
        // The log commands follow the call log's file.
        const bool logExists = m_pApp->IsLogCommandEnabled();
        if (QAction* shift = m_pFrame->GetAction(CWindowSetupCommands::kSetShiftCommand)) {
            // Without setup commands, as after Finish has dropped them, the command is switched
            // off; the remote control command below follows the same rule.
            shift->setEnabled(m_pSetupCommands && m_pSetupCommands->IsSetShiftEnabled());
        }
        if (QAction* remote = m_pFrame->GetAction(CWindowSettingsCommands::kRemoteControlCommand)) {
            remote->setEnabled(m_pSetupCommands &&
                               m_pSetupCommands->GetSettingsCommands().IsRemoteControlEnabled());
        }
        if (m_pEntryCommands) {
            for (int command :
                 {CEntryCommands::kInfo, CEntryCommands::kDelete, CEntryCommands::kGone,
                  CEntryCommands::kResend, CEntryCommands::kSendNow, CEntryCommands::kSign}) {
                if (QAction* action = m_pFrame->GetAction(command)) {
                    action->setEnabled(m_pEntryCommands->IsEnabled(command));
                }
            }
        }
        for (int command : {kShowLogCommand, kPrintLogCommand}) {
            if (QAction* action = m_pFrame->GetAction(command)) {
                action->setEnabled(logExists);
            }
        }
    };
    services.anyLineBusy = [engine] { return engine->IsAnyLineBusy(); };
    services.statusState = [engine](int index) {
        // Index 0 is the program itself, 2 with a failure and 3 without. Higher indexes are
        // shifted by one: index 3 asks for companion 2.
        return index == 0 ? (engine->HasFailure() ? 2 : 3) : engine->GetCompanionState(index - 1);
    };
    // Titles stand in the order of statusState's indexes: the program first, then companions 0 to
    // 3, five in all. Adding one means changing both places alike.
    services.statusTitles.push_back("moltrane");
    for (int companion = 0; companion < 4; ++companion) {
        services.statusTitles.push_back(engine->GetCompanionDisplayName(companion));
    }
    CProfile& settings = m_pApp->GetSettings();
    // The services are moved in, so they must be complete by now. Without stored choices the first
    // list shows the send list and the second the log list.
    auto* view = new CPagerView(*m_pLists, std::move(services),
                                settings.GetInt("Settings", "ShowList1", CPagerView::kSendList),
                                settings.GetInt("Settings", "ShowList2", CPagerView::kLogList));
    m_pFrame->SetView(view);
    // Set before the calls below: SyncViewChecks reads the marks through it and
    // CreateEntryCommands dereferences it.
    m_pView = view;
    view->OnInitialUpdate();
    SyncViewChecks();
    CreateEntryCommands(*engine);
}

// Ties a new set of entry commands to the present engine and view, so it runs once per view. The
// list connections use the view as their context and end with it, so they do not pile up when the
// view is made again.
void CWindowApplication::CreateEntryCommands(CPageEngine& engine) {
    EntryCommandServices services;
    services.checkRight = [this](int right) { return m_pApp->CheckRight(right, true); };
    services.showMessage = [this](const QString& text, QMessageBox::Icon icon) {
        ShowMessage(text, icon);
    };
    services.shiftHeld = [this] {
        const Qt::KeyboardModifiers keys =
            m_modifiers ? m_modifiers() : QGuiApplication::queryKeyboardModifiers();
        return (keys & Qt::ShiftModifier) != 0;
    };
    services.updateAllViews = [this](std::uint32_t hints) {
        if (m_pView != nullptr) {
            m_pView->OnUpdate(hints);
        }
    };
    services.setModified = [this] {
        if (CPagerDoc* document = m_pApp->GetStatusDocument()) {
            document->SetModifiedFlag();
        }
    };
    services.programFolder = [] { return QCoreApplication::applicationDirPath().toStdString(); };
    // Built anew for each request, so the shift is the one current at that time. The capture
    // refers to the engine itself, not to the parameter, and stays valid after this method returns
    // for as long as the engine lives.
    services.sendEnvironment = [this, &engine] {
        SendCallEnvironment environment;
        environment.shiftOperation = true;
        environment.currentShift = engine.GetCurrentShift();
        environment.stdMessages = [this] { return m_pApp->GetSetup().GetStdMessages(); };
        environment.setupStdMessages = [this] {
            // Tested on each call, because Finish drops the setup commands before this object.
            if (m_pSetupCommands) {
                m_pSetupCommands->GetMessages().OnSetupStdMessages();
            }
        };
        return environment;
    };
    services.parent = [this]() -> QWidget* { return m_pFrame.get(); };
    services.dialogs.showMessage = [this](const QString& text) {
        ShowMessage(text, QMessageBox::Warning);
    };
    services.dialogs.showHelp = [this](const std::string& topic) {
        (void)m_pApp->ShowHelpTopic(topic);
    };
    m_pEntryCommands = std::make_unique<CEntryCommands>(engine, *m_pView, std::move(services));
    ConnectLinesList();
    // These three lists share one behaviour: a double click opens the info command. The lines list
    // is left out, as ConnectLinesList gives it a double click of its own.
    for (QTreeView* list :
         {&m_pView->GetSendList(), &m_pView->GetLogList(), &m_pView->GetMessageList()}) {
        QObject::connect(list, &QTreeView::doubleClicked, m_pView,
                         [this] { (void)m_pEntryCommands->OnCommand(CEntryCommands::kInfo); });
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QTreeView::customContextMenuRequested, m_pView,
                         [this, list](const QPoint& at) {
                             // The signal gives the point in the viewport's coordinates. Mapping
                             // it through the list itself would shift the menu by the header's
                             // height.
                             m_pEntryCommands->ShowContextMenu(list->viewport()->mapToGlobal(at));
                         });
        QObject::connect(list, &QTreeView::clicked, m_pView,
                         [this] { m_pEntryCommands->UpdateTips(); });
        if (QItemSelectionModel* selection = list->selectionModel()) {
            // Covers moves by keyboard or program, which bring no click; the clicked signal above
            // covers a click on the row that is already current.
            QObject::connect(selection, &QItemSelectionModel::currentChanged, m_pView,
                             [this] { m_pEntryCommands->UpdateTips(); });
        }
    }
}

void CWindowApplication::ConnectLinesList() {
    if (!m_pSetupCommands) {
        return;
    }
    // The setup commands outlive a view, so the function looks up m_pView on each call instead of
    // keeping the view's address. It goes on working after RecreateView.
    m_pSetupCommands->GetLines().SetViewUpdate([this](std::uint32_t hints) {
        if (m_pView != nullptr) {
            m_pView->OnUpdate(hints);
        }
    });
    QTreeView* list = &m_pView->GetLinesList();
    QObject::connect(list, &QTreeView::doubleClicked, m_pView, [this, list] {
        // The row's own line: rows of lines without port are left out.
        const int row = CPagerView::GetSelectedRow(*list);
        const auto* model = dynamic_cast<const ViewRowModel*>(list->model());
        // A negative row, a model of another type or a row beyond the present rows ends the double
        // click without effect.
        if (row < 0 || model == nullptr || row >= static_cast<int>(model->GetRows().size())) {
            return;
        }
        m_pSetupCommands->GetLines().OnLinesListDoubleClick(
            model->GetRows()[static_cast<std::size_t>(row)].lineIndex);
    });
}

// The hooks capture this and reach the frame and the document when a switch happens. The
// application gets only a bare pointer to the language object, which the destructor takes back
// before freeing it.
void CWindowApplication::CreateLanguage() {
    CWindowLanguage::Hooks hooks;
    hooks.recreateView = [this] { RecreateView(); };
    hooks.reloadMenu = [this] { return m_pFrame->ReloadMenuTexts(); };
    hooks.reloadTitle = [this] {
        if (CPagerDoc* document = m_pApp->GetStatusDocument()) {
            document->UpdateTitle();
        }
    };
    hooks.setPaneTips = [this] {
        m_pFrame->SetPaneTips();
        // The tips and the state of the language command are renewed together on each switch.
        m_pFrame->SetLanguageCommandEnabled(m_pApp->IsLanguageCommandEnabled());
    };
    m_pLanguage = std::make_unique<CWindowLanguage>(std::move(hooks));
    m_pApp->SetLanguageHost(m_pLanguage.get());
}

void CWindowApplication::RecreateView() {
    // The same document, frame size and place; the view's lists and
    // headers in the current language.
    if (m_pView == nullptr) {
        return;
    }
    // Before the view, which the entry commands hold by reference. CreateView makes new ones.
    m_pEntryCommands.reset();
    delete m_pView;
    // Cleared at once, so that an update arriving while CreateView works is dropped instead of
    // reaching the deleted view. If CreateView returns early, null is also the right final state.
    m_pView = nullptr;
    CreateView();
}
