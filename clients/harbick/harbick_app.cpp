/*
 * Builds the group tool's window and ties it to its document. Menu items call the document or the
 * view, and the document answers through hooks that open dialogs, refresh the view or change the
 * caption and the enabled commands. The application object owns document, menu style and frame,
 * and its start follows a fixed order: document first, then frame, hooks, first view update and
 * showing, with the login last.
 */
#include "clients/harbick/harbick_app.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

#include <cstdlib>

#include "base/files.h"
#include "clients/harbick/harbick_dialogs.h"

CMainFrame::CMainFrame(CHarbickDoc& doc, OwnerDrawMenu* menuStyle)
    : m_doc(doc), m_view(new CHarbickView(doc, this)) {
    setCentralWidget(m_view);
    auto* toolbar = addToolBar(QString::fromUtf8("Standard"));
    toolbar->hide();
    statusBar()->showMessage(QString());
    // Makes a menu item and files it under its command number for later lookup. The status tip is
    // the prompt up to its first line break or tab: "Deaktiviert alle Empfänger\tAlle
    // deaktivieren" shows "Deaktiviert alle Empfänger".
    const auto add = [this](QMenu* menu, int command, const char* text, const char* prompt,
                            auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        if (prompt != nullptr) {
            action->setStatusTip(QString::fromUtf8(prompt).section('\n', 0, 0).section('\t', 0, 0));
        }
        connect(action, &QAction::triggered, this, handler);
        m_actions[command] = action;
        return action;
    };
    QMenu* file = menuBar()->addMenu(QString::fromUtf8("&Datei"));
    add(file, CHarbickDoc::kCommandLogin, "&Anmelden...", nullptr, [this] { m_doc.OnLogin(); });
    add(file, CHarbickDoc::kCommandLogout, "A&bmelden", nullptr, [this] { m_doc.OnLogout(); });
    file->addSeparator();
    add(file, kCommandExit, "&Beenden", nullptr, [this] { close(); });
    QMenu* edit = menuBar()->addMenu(QString::fromUtf8("&Bearbeiten"));
    add(edit, kCommandDeactivateAll, "Alle &Empfänger deaktivieren",
        "Deaktiviert alle Empfänger\tAlle deaktivieren", [this] { m_view->OnDeactivateAll(); });
    edit->addSeparator();
    QAction* refresh =
        add(edit, CHarbickDoc::kCommandRefresh, "&Aktualisieren",
            "Aktualisiert die Konfiguration aller Gruppen und Empfänger\tAktualisieren",
            [this] { m_doc.OnRefresh(); });
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    QMenu* extras = menuBar()->addMenu(QString::fromUtf8("&Extras"));
    add(extras, CHarbickDoc::kCommandSettings, "&Einstellungen...",
        "Stellt die Verbindung zum Moltrane Server ein.\nEinstellungen",
        [this] { m_doc.OnSettings(); });
    QMenu* help = menuBar()->addMenu(QString::fromUtf8("&Hilfe"));
    add(help, kCommandAbout, "Inf&o über Harbick...", nullptr, [this] {
        CAboutDlg about(this);
        (void)about.exec();
    });
    // States are refreshed whenever a menu is about to open, so a change in the document that
    // called no hook still shows.
    for (QMenu* menu : {file, edit, extras, help}) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu, menuStyle] {
            if (menuStyle != nullptr) {
                menuStyle->Prepare(*menu);
            }
            UpdateCommands();
        });
    }
    // Needed before a menu has been opened as well: F5 works without one, and a disabled action
    // ignores its shortcut.
    UpdateCommands();
    UpdateCaption();
}

QAction* CMainFrame::Action(int command) {
    // find() instead of [], which would store a null action for an unknown number.
    const auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

void CMainFrame::UpdateCommands() {
    // These four must have been added in the constructor, as [] would give a null pointer for a
    // missing one. The other items stay enabled.
    for (const int command : {CHarbickDoc::kCommandLogin, CHarbickDoc::kCommandLogout,
                              CHarbickDoc::kCommandSettings, CHarbickDoc::kCommandRefresh}) {
        m_actions[command]->setEnabled(m_doc.IsCommandEnabled(command));
    }
}

void CMainFrame::SetLoginMode(bool loginMode) {
    m_titleWithDocument = loginMode;
    UpdateCommands();
    UpdateCaption();
}

// A document titled "Nord" gives "Nord - Verwaltung der Meldungsweiterleitung"; an empty title
// leaves out the dash as well.
void CMainFrame::UpdateCaption() {
    const QString title = QString::fromUtf8(kTitle);
    setWindowTitle(m_titleWithDocument && !m_doc.GetTitle().empty()
                       ? QString::fromStdString(m_doc.GetTitle()) + " - " + title
                       : title);
}

CHarbickApp::CHarbickApp() = default;

// The frame is the last member and so is destroyed first, while the document and the menu style it
// refers to still exist.
CHarbickApp::~CHarbickApp() = default;

void CHarbickApp::InstallHooks() {
    CHarbickDoc::Hooks hooks;
    hooks.login = [this](std::string& user, std::string& password) {
        // The result of exec() is not used: what stands in the fields is handed back even when the
        // dialog was closed with Escape.
        CLoginDlg dialog(user, password, m_frame.get());
        (void)dialog.exec();
        user = dialog.GetUserName();
        password = dialog.GetPassword();
    };
    hooks.settings = [this](CHarbickDoc::Settings& settings) {
        CSettingsDlg dialog(m_frame.get());
        dialog.SetValues(settings.host, settings.port, settings.groups, settings.receivers,
                         settings.autoUpdate);
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        // The order must match the members of Settings; groups and receivers are both strings, so
        // swapping them would still compile.
        settings = {dialog.host, dialog.port, dialog.groups, dialog.receivers, dialog.autoUpdate};
        return true;
    };
    hooks.updateViews = [this](int hint) {
        if (m_frame) {
            m_frame->View()->OnUpdate(hint);
            m_frame->UpdateCommands();
            m_frame->UpdateCaption();
        }
    };
    // Ends the process at once with code 0, without running destructors or exit handlers.
    hooks.exitProgram = [] { std::_Exit(0); };
    hooks.loginModeChanged = [this](bool loginMode) {
        if (m_frame) {
            m_frame->SetLoginMode(loginMode);
        }
    };
    m_doc.SetHooks(std::move(hooks));
}

bool CHarbickApp::InitInstance(const std::string&) {
    // The own folder, as the sender keeps its file.
    m_settingsPath = AppendPath(GetDataDirectory(), "Harbick.cfg");
    m_doc.SetSettingsPath(m_settingsPath);
    m_doc.OnNewDocument();
    // The frame is made before the hooks are installed, so dialogs get it as their parent and
    // updates reach a view.
    m_frame = std::make_unique<CMainFrame>(m_doc, &m_menuStyle);
    InstallHooks();
    m_frame->View()->OnInitialUpdate();
    m_frame->adjustSize();
    const QScreen* screen = QApplication::primaryScreen();
    // A screen 1024 wide or less, or none at all, gets the maximized window; from 1025 on the
    // frame keeps its size.
    if (screen != nullptr && screen->availableGeometry().width() > 1024) {
        // No sizing border: the frame keeps the form's size.
        m_frame->setFixedSize(m_frame->size());
        m_frame->show();
    } else {
        m_frame->showMaximized();
    }
    // Comes last, so that whatever the login calls finds the hooks set and the window on the
    // screen.
    m_doc.LoadSettingsAndLogin();
    return true;
}
