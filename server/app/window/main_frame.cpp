// The main window; see the header.
#include "server/app/window/main_frame.h"

#include <QAction>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <utility>

#include "server/app/ui_texts.h"
#include "server/app/window/auto_setup.h"
#include "server/app/window/barring_pane.h"
#include "server/app/window/status_bar.h"
#include "widgets/owner_draw_menu.h"

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The German text a menu entry was made with, kept for a language switch.
constexpr const char* kSourceText = "moltraneSourceText";

// The German text itself is the lookup key in the context "CMainFrame". Qt returns the key when it
// finds no translation, so an untranslated entry appears in German.
QString FrameText(const QString& german) {
    const QByteArray source = german.toUtf8();
    return QCoreApplication::translate("CMainFrame", source.constData());
}

// Keeps the German text beside the visible one, because a later language switch must translate
// from the source and not from an already translated text. An empty text skips the lookup.
void SetSourceText(QAction* action, const QString& german) {
    action->setProperty(kSourceText, german);
    action->setText(german.isEmpty() ? german : FrameText(german));
}

} // namespace

CMainFrame::CMainFrame(FrameServices services, const std::string& startingProgram)
    : m_services(std::move(services)), m_startingProgram(startingProgram),
      m_pMenuStyle(std::make_unique<OwnerDrawMenu>()) {
    setObjectName(QStringLiteral("MoltraneAppClass"));
    setWindowTitle(QStringLiteral("Moltrane"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // Runs before the status bars and the view exist; it needs only the menu style from the
    // initialiser list.
    BuildMenusAndToolBars();
    auto* centre = new QWidget(this);
    auto* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pViewHolder = new QWidget(centre);
    m_pViewHolder->setLayout(new QVBoxLayout);
    m_pViewHolder->layout()->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the view all spare height, while the two bars added below keep their own.
    layout->addWidget(m_pViewHolder, 1);
    setCentralWidget(centre);
    BuildStatusBars();
    layout->addWidget(m_pStateBar);
    layout->addWidget(m_pMessageBar);
    // Needs both bars, so it has to follow BuildStatusBars.
    SetPaneTips();
    m_paneTimer.setInterval(kPaneRefreshMs);
    connect(&m_paneTimer, &QTimer::timeout, this, [this] { RefreshPanes(); });
    connect(&m_quickTimer, &QTimer::timeout, this, [this] { OnQuickConfigurationTick(); });
    m_paneTimer.start();
}

CMainFrame::~CMainFrame() {
    // The timers stop first, so that no tick can reach the automaton or the dialogs while they are
    // taken down.
    m_paneTimer.stop();
    // A held quick configuration lets go of its port with the window.
    m_quickTimer.stop();
    if (m_pQuickConfiguration) {
        m_pQuickConfiguration->Stop();
        m_pQuickConfiguration.reset();
    }
    m_pKeptQuickDialog.reset();
    // The menus use the style until they go.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        // Qt does not own a style set on a widget. m_pMenuStyle is destroyed after this body but
        // before the base class deletes the menus, so they must drop the pointer here.
        menu->setStyle(nullptr);
    }
}

// Keeps one QAction per command, shared by toolbars and menus, so enabling, shortcut and text
// apply everywhere at once. Only the first call for an id uses the text; a later one merely adds
// the existing action to the given bar. Command 32774, for example, is made for the toolbar and
// reappears in the "&Bearbeiten" menu.
QAction* CMainFrame::AddAction(int command, const QString& text, QToolBar* bar) {
    // A reference to the map's slot: a new id starts as null, and the assignment below stores the
    // action in the map.
    QAction*& action = m_actions[command];
    if (action == nullptr) {
        action = new QAction(this);
        SetSourceText(action, text);
        action->setObjectName(QStringLiteral("a%1").arg(command));
        connect(action, &QAction::triggered, this, [this, command] {
            if (command == kExitCommand) {
                // Exit takes the same way as the window's close button, so closeEvent decides
                // about both.
                close();
            } else if (m_services.command) {
                m_services.command(command);
            }
        });
    }
    if (bar != nullptr) {
        bar->addAction(action);
    }
    return action;
}

// Gives null for an id that AddAction has not seen and inserts nothing. Callers in this class use
// the result unchecked, so they may only ask for commands built before.
QAction* CMainFrame::GetAction(int command) const {
    const auto found = m_actions.find(command);
    return found != m_actions.end() ? found->second : nullptr;
}

// The order matters: the toolbars come first because they create the actions with their icons, and
// the menus then fetch many of them by id. A menu built earlier would get null from GetAction.
void CMainFrame::BuildMenusAndToolBars() {
    m_pMainToolBar = addToolBar(QStringLiteral("Standard"));
    m_pMainToolBar->setObjectName(QStringLiteral("c59392"));
    m_pMainToolBar->setMovable(false);
    m_pMainToolBar->setIconSize(QSize(16, 15));
    QStyle* look = style();
    const auto add = [this, look](int command, const char* text, QStyle::StandardPixmap icon) {
        QAction* action = AddAction(command, QString::fromUtf8(text), m_pMainToolBar);
        action->setIcon(look->standardIcon(icon));
        return action;
    };
    add(57607, "Logbuch &drucken...", QStyle::SP_FileDialogDetailedView);
    m_pMainToolBar->addSeparator();
    add(32774, "&Senden...", QStyle::SP_ArrowForward);
    m_pMainToolBar->addSeparator();
    add(32812, "&Erneut senden", QStyle::SP_BrowserReload);
    add(32814, "Sofort senden", QStyle::SP_MediaPlay);
    m_pMainToolBar->addSeparator();
    add(32785, "&Quittieren", QStyle::SP_DialogApplyButton);
    add(32779, "Ruf&info...", QStyle::SP_MessageBoxInformation);
    m_pMainToolBar->addSeparator();
    add(32775, "&Löschen", QStyle::SP_TrashIcon);
    m_pMainToolBar->addSeparator();
    add(32773, "&Empfänger...", QStyle::SP_DirHomeIcon);
    add(32782, "&Standardmeldungen...", QStyle::SP_FileIcon);
    add(32786, "&Automatische Rufauslösung...", QStyle::SP_MediaSeekForward);
    m_pMainToolBar->addSeparator();
    add(32802, "&Sprache...", QStyle::SP_DesktopIcon);
    add(32797, "&Diagnose...", QStyle::SP_ComputerIcon);
    add(57664, "&Info über Moltrane...", QStyle::SP_MessageBoxQuestion);

    // The image toolbar is never shown: its pictures serve the menus.
    m_pImageToolBar = new QToolBar(QStringLiteral("Bilder"), this);
    m_pImageToolBar->setObjectName(QStringLiteral("c59392i"));
    addToolBar(m_pImageToolBar);
    const auto image = [this, look](int command, const char* text, QStyle::StandardPixmap icon) {
        AddAction(command, QString::fromUtf8(text), m_pImageToolBar)
            ->setIcon(look->standardIcon(icon));
    };
    image(32809, "Datenbank&verbindungen...", QStyle::SP_DriveHDIcon);
    image(32795, "&Passwort...", QStyle::SP_DialogYesButton);
    image(32805, "&Systeminformation...", QStyle::SP_ComputerIcon);
    image(32790, "Digitale &Ein-/Ausgänge...", QStyle::SP_DriveNetIcon);
    image(32792, "Schich&t einstellen...", QStyle::SP_ArrowRight);
    GetAction(32792)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    GetAction(32773)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    image(57666, "&Inhalt", QStyle::SP_DialogHelpButton);
    // Has no text and joins none of the menus below; only the hidden image toolbar holds it.
    image(32817, "", QStyle::SP_CommandLink);
    image(32784, "&Allgemeine Einstellungen...", QStyle::SP_FileDialogListView);
    image(32818, "&Netzwerkbetrieb...", QStyle::SP_DriveNetIcon);
    m_pImageToolBar->hide();

    QMenu* file = AddMenu(QStringLiteral("&Datei"));
    file->setObjectName(QStringLiteral("m1"));
    file->addAction(AddAction(32798, QString::fromUtf8("&Logbuch anzeigen..."), nullptr));
    file->addAction(GetAction(57607));
    file->addSeparator();
    file->addAction(AddAction(kExitCommand, QStringLiteral("&Beenden"), nullptr));
    QMenu* operation = AddMenu(QStringLiteral("&Bearbeiten"));
    // All six were created for the main toolbar above, so the menu shares their icons and state.
    for (int command : {32774, 32812, 32814, 32785, 32779, 32775}) {
        operation->addAction(GetAction(command));
    }
    operation->addAction(AddAction(32826, QStringLiteral("&Meldesperre setzen..."), nullptr));
    QMenu* show = AddMenu(QStringLiteral("&Ansicht"));
    for (const auto& [command, text] :
         {std::pair{32807, "&Sendeliste"}, std::pair{32808, "&Meldungsliste"},
          std::pair{32811, "&Logbuch"}, std::pair{32813, "&Leitungen"}}) {
        // Qt flips the check mark before it emits triggered, so the command handler already finds
        // the new state.
        AddAction(command, QString::fromUtf8(text), nullptr)->setCheckable(true);
        show->addAction(GetAction(command));
    }
    show->addAction(AddAction(32828, QStringLiteral("&Aktive Meldesperren..."), nullptr));
    show->addSeparator();
    // Like the other entries these two go to the command service; ToggleToolBar and
    // ToggleStatusBars are not connected here.
    show->addAction(AddAction(59392, QStringLiteral("&Symbolleiste"), nullptr));
    show->addAction(AddAction(59393, QStringLiteral("S&tatusleiste"), nullptr));
    QMenu* setup = AddMenu(QStringLiteral("&Einstellungen"));
    // The first three ids come from the main toolbar, the other six from the image toolbar.
    for (int command : {32773, 32782, 32786, 32784, 32809, 32795, 32790, 32792, 32818}) {
        setup->addAction(GetAction(command));
    }
    // The acknowledge and shift operation sheets; message limits, message
    // handling and remote control.
    for (const auto& [command, text] :
         {std::pair{32789, "&Quittungsbetrieb..."}, std::pair{32793, "Sch&ichtbetrieb..."},
          std::pair{32796, "M&eldungsschauer..."}, std::pair{32804, "Meldungs&behandlung..."},
          std::pair{32800, "&Fernwirken..."}}) {
        setup->addAction(AddAction(command, QString::fromUtf8(text), nullptr));
    }
    setup->addAction(AddAction(32810, QString::fromUtf8("&Leitungen..."), nullptr));
    setup->addAction(
        AddAction(32772, QString::fromUtf8("Standort und &Telefonanschluß..."), nullptr));
    setup->addAction(AddAction(32787, QString::fromUtf8("System&meldungen..."), nullptr));
    setup->addAction(AddAction(32806, QString::fromUtf8("F&ernabfrage..."), nullptr));
    setup->addAction(AddAction(32799, QString::fromUtf8("Zykluspr&ogramm..."), nullptr));
    GetAction(32786)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    setup->addAction(AddAction(32788, QStringLiteral("&Dienste..."), nullptr));
    QMenu* help = AddMenu(QStringLiteral("&?"));
    for (int command : {57666, 32802, 32797, 32805, 57664}) {
        // The language command is the exception in this list: it gets a separate action, while the
        // others reuse the shared one.
        help->addAction(command == kLanguageCommand ? AddLanguageMenuAction() : GetAction(command));
    }
    // Ctrl+L takes the next language like the toolbar button, also while
    // the toolbar is hidden.
    GetAction(kLanguageCommand)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(GetAction(kLanguageCommand));
    for (QMenu* menu : {file, operation, show, setup, help}) {
        m_pMenuStyle->Prepare(*menu);
    }
    // Exit only when no program started the server.
    GetAction(kExitCommand)->setEnabled(m_startingProgram.empty());
}

QAction* CMainFrame::AddLanguageMenuAction() {
    // The menu's entry of the language command always opens the choice, so
    // it is an action of its own beside the toolbar's and Ctrl+L's.
    m_pLanguageMenuAction = new QAction(this);
    SetSourceText(m_pLanguageMenuAction, QStringLiteral("&Sprache..."));
    // The trailing m keeps the name apart from the shared action's: a32802m beside a32802.
    m_pLanguageMenuAction->setObjectName(QStringLiteral("a%1m").arg(kLanguageCommand));
    // Copies the icon from the shared action, which therefore has to exist already. The shortcut
    // is left to that action alone, since Qt treats one key on two active actions as ambiguous and
    // triggers neither.
    m_pLanguageMenuAction->setIcon(GetAction(kLanguageCommand)->icon());
    connect(m_pLanguageMenuAction, &QAction::triggered, this, [this] {
        if (m_services.menuCommand) {
            // Without a separate menu handler the entry behaves like the toolbar button.
            m_services.menuCommand(kLanguageCommand);
        } else if (m_services.command) {
            m_services.command(kLanguageCommand);
        }
    });
    return m_pLanguageMenuAction;
}

// The menu entry is not in m_actions, so both actions must be switched together or one way to the
// command would stay open.
void CMainFrame::SetLanguageCommandEnabled(bool enabled) {
    GetAction(kLanguageCommand)->setEnabled(enabled);
    m_pLanguageMenuAction->setEnabled(enabled);
}

QMenu* CMainFrame::AddMenu(const QString& german) {
    // Created without a title; SetSourceText sets it through the menu's action, so that
    // ReloadMenuTexts can treat titles like entries.
    QMenu* menu = menuBar()->addMenu(QString());
    SetSourceText(menu->menuAction(), german);
    return menu;
}

// Translates again from the stored German text in three passes: menu titles, the shared actions,
// and the language entry that the map lacks. A shared action counts once, however many places show
// it. Status bar texts are not covered; SetPaneTips loads those.
int CMainFrame::ReloadMenuTexts() {
    int changed = 0;
    const auto reload = [&changed](QAction* action) {
        const QVariant source = action->property(kSourceText);
        if (source.isValid()) {
            const QString before = action->text();
            SetSourceText(action, source.toString());
            // Counts visible differences only: an entry that reads the same in both languages adds
            // nothing.
            changed += action->text() != before ? 1 : 0;
        }
    };
    for (QAction* action : menuBar()->actions()) {
        reload(action);
    }
    for (const auto& entry : m_actions) {
        reload(entry.second);
    }
    reload(m_pLanguageMenuAction);
    menuBar()->update();
    return changed;
}

// Pane ids serve only to set up the bars; later calls use the index given by the order here. In
// the message bar 0 is the message and 1 the status; in the state bar 0 is shift, 1 send jobs, 2
// barring and 3 limits. SetPaneTips and ApplyPaneTexts depend on this order.
void CMainFrame::BuildStatusBars() {
    m_pMessageBar = new XStatusBar(this);
    m_pMessageBar->setObjectName(QStringLiteral("c59393"));
    (void)m_pMessageBar->SetIndicators({0, kStatusPane},
                                       {QString(), QStringLiteral(" 4: Warten auf Quittung ")});
    (void)m_pMessageBar->SetPaneWidth(0, 100);
    (void)m_pMessageBar->SetPaneStyle(0, XStatusBar::kStretch | XStatusBar::kNoBorders);

    m_pStateBar = new XStatusBar(this);
    m_pStateBar->setObjectName(QStringLiteral("c59393s"));
    m_pStateBar->SetNoSizeGrip(true);
    (void)m_pStateBar->SetIndicators(
        {kShiftPane, kSendJobsPane, kBarringPane, kMessageLimitsPane},
        {QStringLiteral(" Schicht %d "), QString::fromUtf8(" %4d Sendeaufträge "),
         QStringLiteral(" Rufsperre (+++) 00.00 00:00 "), QStringLiteral(" Keine Meldesperren")});
    // Widens the first three panes by a third; the fourth keeps its width. Multiplying before
    // dividing matters in integers: 100 * 4 / 3 gives 133, whereas 100 * (4 / 3) would stay 100.
    for (int index = 0; index < 3; ++index) {
        (void)m_pStateBar->SetPaneWidth(index, m_pStateBar->GetPaneWidth(index) * 4 / 3);
    }
    // Looks at the command service on each click, so a frame without one simply ignores the panes.
    const auto send = [this](int command) {
        if (m_services.command) {
            m_services.command(command);
        }
    };
    m_pMessageBar->onCommand = send;
    m_pStateBar->onCommand = send;
}

// Affects only the Exit entry; an empty name enables it again. The refusal in closeEvent works
// from the name in CloseInputs, not from this member.
void CMainFrame::SetStartingProgram(const std::string& program) {
    m_startingProgram = program;
    GetAction(kExitCommand)->setEnabled(m_startingProgram.empty());
}

// The holder becomes the view's parent, so Qt deletes the view together with the window.
void CMainFrame::SetView(QWidget* view) {
    view->setParent(m_pViewHolder);
    m_pViewHolder->layout()->addWidget(view);
}

void CMainFrame::SetPaneTips() {
    // Strings 256 to 260 and the idle message, in the current language.
    m_pMessageBar->SetPaneTip(1, FromUtf8(LoadUiText(256)));
    for (int pane = 0; pane < 4; ++pane) {
        // The string ids follow the pane index: pane 0 takes 257 and pane 3 takes 260.
        m_pStateBar->SetPaneTip(pane, FromUtf8(LoadUiText(257 + static_cast<unsigned>(pane))));
    }
    // Replaces whatever the message pane shows at the moment. Since texts are loaded at call time,
    // the function has to run again after a language switch.
    m_pMessageBar->SetPaneText(0, FromUtf8(LoadUiText(57345)));
}

void CMainFrame::ToggleToolBar() {
    m_pMainToolBar->setVisible(!m_pMainToolBar->isVisible());
}

void CMainFrame::ToggleStatusBars() {
    m_pMessageBar->setVisible(!m_pMessageBar->isVisible());
    m_pStateBar->setVisible(!m_pStateBar->isVisible());
}

// Without the service the panes keep the texts they have.
void CMainFrame::RefreshPanes() {
    if (m_services.paneTexts) {
        ApplyPaneTexts(m_services.paneTexts());
    }
}

// Message pane 0 is left alone, so the idle message survives every refresh.
void CMainFrame::ApplyPaneTexts(const FramePaneTexts& texts) {
    m_pMessageBar->SetPaneText(1, FromUtf8(texts.status.text));
    m_pMessageBar->SetPaneEnabled(1, texts.status.enabled);
    m_pStateBar->SetPaneText(0, FromUtf8(texts.shift));
    m_pStateBar->SetPaneText(1, FromUtf8(texts.sendJobs.text));
    m_pStateBar->SetPaneEnabled(1, texts.sendJobs.enabled);
    m_pStateBar->SetPaneText(2, FromUtf8(texts.barring.text));
    // The barring pane stays enabled whatever texts.barring.enabled says; only status and send
    // jobs follow their flags.
    m_pStateBar->SetPaneEnabled(2, true);
    m_pStateBar->SetPaneText(3, FromUtf8(texts.limits));
}

// The built-in box is modal and returns only once the user has dismissed it, with timers still
// running meanwhile.
void CMainFrame::ShowMessage(const QString& text, QMessageBox::Icon icon) {
    if (m_services.showMessage) {
        m_services.showMessage(text, icon);
        return;
    }
    QMessageBox box(icon, QStringLiteral("Moltrane"), text, QMessageBox::Ok, this);
    (void)box.exec();
}

// Asks DecideClose first and acts on the answer. Every outcome but kClose ignores the event, so
// the window object and the application go on. A refusal by right is silent here, whereas refusals
// by clients or starter show a message.
void CMainFrame::closeEvent(QCloseEvent* event) {
    const CloseInputs inputs = m_services.closeInputs ? m_services.closeInputs() : CloseInputs();
    switch (DecideClose(inputs)) {
    case CloseDecision::kHide:
        // Closing only takes the window off the screen here; neither the placement nor the ending
        // mode is touched.
        hide();
        event->ignore();
        return;
    case CloseDecision::kRefusedByRight:
        event->ignore();
        return;
    case CloseDecision::kRefusedByClients:
        event->ignore();
        ShowMessage(FromUtf8(FormatClientsRefusal()), QMessageBox::Critical);
        return;
    case CloseDecision::kRefusedByStarter:
        event->ignore();
        ShowMessage(FromUtf8(FormatStarterRefusal(inputs.startingProgram)), QMessageBox::Critical);
        return;
    case CloseDecision::kClose:
        break;
    }
    // Saved only on a real close, and while the window is still on screen, because Qt hides it
    // after the handler returns.
    if (m_services.saveWindowPlacement) {
        m_services.saveWindowPlacement();
    }
    event->accept();
    if (m_services.setEndingMode) {
        m_services.setEndingMode(1);
    }
}

// Answers the session end without closing the window itself. kAgree consents and changes nothing,
// kAgreeAndEnd also sets ending mode 2, where closeEvent uses 1. Of the two refusals only kRefused
// shows a message.
bool CMainFrame::QueryEndSession() {
    EndSessionInputs inputs =
        m_services.endSessionInputs ? m_services.endSessionInputs() : EndSessionInputs();
    switch (DecideEndSession(inputs)) {
    case EndSessionDecision::kAgree:
        return true;
    case EndSessionDecision::kAgreeAndEnd:
        if (m_services.setEndingMode) {
            m_services.setEndingMode(2);
        }
        return true;
    case EndSessionDecision::kRefusedByFrame:
        return false;
    case EndSessionDecision::kRefused:
        ShowMessage(FromUtf8(FormatShutdownRefusal()), QMessageBox::Critical);
        return false;
    }
    // Reached only by a value outside the enumerators; it counts as a refusal.
    return false;
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    // The base class lays out the window first, so the title is updated against the new size.
    QMainWindow::resizeEvent(event);
    if (m_services.updateTitle) {
        m_services.updateTitle();
    }
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising, maximising and restoring arrive as this type; other changes go to the base class
    // only.
    if (event->type() == QEvent::WindowStateChange && m_services.updateTitle) {
        m_services.updateTitle();
    }
}

// Does nothing while an automaton runs, and the passed services are then dropped. Otherwise it
// discards a dialog left from an earlier run and starts afresh with a new automaton.
void CMainFrame::StartQuickConfiguration(AutoSetupServices services) {
    if (m_pQuickConfiguration) {
        return;
    }
    // Has to be set before the services move into the shared const object. It replaces any restart
    // function the caller supplied.
    services.restart = [this] { RestartQuickConfiguration(); };
    m_pQuickServices = std::make_shared<const AutoSetupServices>(std::move(services));
    m_pKeptQuickDialog.reset();
    m_pQuickConfiguration = std::make_unique<CAutoSetupAutomat>(m_pQuickServices, this);
    m_quickTimer.start(kQuickConfigurationMs);
}

// Continues with the dialog the user still has open. It needs a finished automaton, a kept dialog
// and the services of the last start, and otherwise does nothing. Moving the dialog empties
// m_pKeptQuickDialog, so a running automaton and a kept dialog never exist side by side.
void CMainFrame::RestartQuickConfiguration() {
    if (m_pQuickConfiguration || !m_pKeptQuickDialog || !m_pQuickServices) {
        return;
    }
    m_pQuickConfiguration =
        std::make_unique<CAutoSetupAutomat>(m_pQuickServices, this, std::move(m_pKeptQuickDialog));
    m_quickTimer.start(kQuickConfigurationMs);
}

void CMainFrame::OnQuickConfigurationTick() {
    if (!m_pQuickConfiguration) {
        m_quickTimer.stop();
        return;
    }
    // Run reports true once the automaton has finished; until then each tick is one more step.
    if (!m_pQuickConfiguration->Run()) {
        return;
    }
    m_quickTimer.stop();
    // The dialog is taken out before the automaton is deleted, so that it can outlive it.
    std::unique_ptr<CAutoSetupDlg> dialog = m_pQuickConfiguration->TakeDialog();
    m_pQuickConfiguration.reset();
    // A dialog the user has already closed is not kept: it is destroyed when this function
    // returns, and a restart then finds nothing to continue.
    if (dialog && dialog->isVisible()) {
        m_pKeptQuickDialog = std::move(dialog);
    }
}

// The automaton holds the dialog during a run, the frame afterwards. Null means neither has one.
// The pointer stays owned here and must not be kept, as the next start may destroy the dialog.
CAutoSetupDlg* CMainFrame::GetQuickConfigurationDialog() {
    if (m_pQuickConfiguration) {
        return m_pQuickConfiguration->GetDialog();
    }
    return m_pKeptQuickDialog.get();
}
