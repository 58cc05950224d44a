/*
 * Builds the main window and its child windows and passes the user's commands on to the
 * application object or to the active view. ActiveView decides which view a command, an evaluation
 * or the cyclic calculation applies to, and UpdateCommands derives the state of the document
 * commands from that view. Activating a child brings its result texts and command states into the
 * shared bars and menus. Closing the window goes through the application object, which can refuse,
 * and ends in a signal instead of a normal Qt close.
 */
#include "tools/editor/main_frame.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"

CChildFrame::CChildFrame(CWrenfoldApp& app, CWrenfoldView* view) : m_app(app), m_view(view) {
    setWidget(view);
    // A closed child window is deleted together with the view it holds; without this attribute Qt
    // would only hide it.
    setAttribute(Qt::WA_DeleteOnClose);
    // A document titled "a" with two views and unsaved changes gives "a: *"; with one view and no
    // changes it gives just "a".
    const auto title = [this] {
        CWrenfoldDoc& doc = m_view->Document();
        setWindowTitle(doc.GetTitle() + (doc.Views().size() > 1 ? ":" : "") +
                       (doc.IsModified() ? " *" : ""));
    };
    // With the frame as context object, both connections end with it, even if the document lives
    // on in another view.
    connect(&view->Document(), &CWrenfoldDoc::TitleChanged, this, title);
    connect(&view->Document(), &CWrenfoldDoc::ModifiedChanged, this, title);
    title();
}

// Only the last view of a document asks whether it may close. With two or more views the document
// stays open in the others, so this one closes without a question. Ignoring the event keeps the
// window.
void CChildFrame::closeEvent(QCloseEvent* event) {
    CWrenfoldDoc& doc = m_view->Document();
    if (doc.Views().size() == 1 && !m_app.CanCloseDocument(doc)) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

CMainFrame::CMainFrame(CWrenfoldApp& app) : m_app(app), m_area(new QMdiArea(this)) {
    setWindowTitle("Wrenfold");
    setAcceptDrops(true);
    setCentralWidget(m_area);
    resize(900, 650);
    BuildBars();
    BuildMenus();
    // Every child is shown maximised, whatever state it had.
    connect(m_area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* child) {
        // The child is null when no window is active any more. The commands are still updated
        // then, so that those needing a document disappear.
        if (child != nullptr && !child->isMaximized()) {
            child->showMaximized();
        }
        if (CWrenfoldView* view = ActiveView()) {
            ShowEvaluation(view);
        }
        UpdateCommands();
    });
    statusBar()->showMessage("Bereit");
    UpdateCommands();
}

CMainFrame::~CMainFrame() {
    // The views end while the frame is whole: each answers its edit first.
    disconnect(m_area, nullptr, this, nullptr);
    // subWindowList returns a copy, so the loop is not disturbed when each deletion takes a window
    // out of the area. The activation handler is already disconnected and cannot run in between.
    const QList<QMdiSubWindow*> children = m_area->subWindowList();
    for (QMdiSubWindow* child : children) {
        delete child;
    }
    m_comEditView = nullptr;
}

void CMainFrame::BuildBars() {
    auto* result = new QWidget;
    auto* resultLayout = new QHBoxLayout(result);
    m_cyclicBox = new QCheckBox("zyklische Berechnung");
    m_resultField = new QPlainTextEdit;
    m_errorField = new QPlainTextEdit;
    for (QPlainTextEdit* field : {m_resultField, m_errorField}) {
        field->setReadOnly(true);
        field->setMaximumHeight(60);
    }
    resultLayout->addWidget(m_cyclicBox);
    auto* fields = new QFormLayout;
    fields->addRow("Ergebnis", m_resultField);
    fields->addRow("Fehler", m_errorField);
    resultLayout->addLayout(fields, 1);
    m_resultBar = new QDockWidget("Ergebnisleiste", this);
    m_resultBar->setObjectName("resultBar");
    m_resultBar->setWidget(result);
    // Without dock features the user can neither close, move nor float the bar, so hiding it goes
    // through the menu action, which keeps its check mark in step.
    m_resultBar->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::TopDockWidgetArea, m_resultBar);
    // clicked follows a click but not a setChecked call, so code that sets the box must call
    // UpdateCyclicCalculation itself.
    connect(m_cyclicBox, &QCheckBox::clicked, this, [this] { UpdateCyclicCalculation(); });

    auto* edit = new QWidget;
    auto* editLayout = new QVBoxLayout(edit);
    m_okButton = new QPushButton("OK");
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton("Abbrechen");
    editLayout->addWidget(m_okButton);
    editLayout->addWidget(m_cancelButton);
    editLayout->addStretch();
    m_editBar = new QDockWidget("Bearbeiten", this);
    m_editBar->setObjectName("editBar");
    m_editBar->setWidget(edit);
    m_editBar->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::RightDockWidgetArea, m_editBar);
    m_editBar->hide();
    connect(m_okButton, &QPushButton::clicked, this, [this] { OnEditBarOk(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { OnEditBarCancel(); });
}

void CMainFrame::BuildMenus() {
    QToolBar* tools = addToolBar("Symbolleiste");
    tools->setObjectName("toolBar");
    // Creates an action owned by the frame, under the object name by which Action finds it later.
    // With needsDocument set it also joins m_documentActions, which UpdateCommands hides as a
    // group while there is no view. An empty key list means no shortcut.
    const auto add = [this](QMenu* menu, const char* name, const QString& text,
                            QList<QKeySequence> keys, auto handler, bool needsDocument) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, handler);
        menu->addAction(action);
        if (needsDocument) {
            m_documentActions.push_back(action);
        }
        return action;
    };
    // The view is looked up when a command runs, not when the menu is built, so each command
    // reaches the view active at that moment and must cope with null.
    const auto view = [this] { return ActiveView(); };
    QMenu* file = menuBar()->addMenu("&Datei");
    tools->addAction(add(
        file, "new", "&Neu", {QKeySequence("Ctrl+N")}, [this] { m_app.NewDocument(); }, false));
    tools->addAction(add(
        file, "open", "Ö&ffnen...", {QKeySequence("Ctrl+O")},
        [this] {
            const QString path =
                QFileDialog::getOpenFileName(this, "Öffnen", QString(), "ST Script (*.stscr)");
            if (!path.isEmpty()) {
                m_app.OpenDocument(path);
            }
        },
        false));
    add(
        file, "close", "&Schließen", {},
        [this] {
            if (CWrenfoldView* active = ActiveView()) {
                CWrenfoldDoc& doc = active->Document();
                // The question comes before the close; a refusal leaves the document and its views
                // as they are.
                if (m_app.CanCloseDocument(doc)) {
                    m_app.CloseDocument(doc);
                }
            }
        },
        true);
    QAction* save = add(
        file, "save", "S&peichern", {QKeySequence("Ctrl+S")},
        [this, view] {
            if (CWrenfoldView* v = view()) {
                // The flag is true for a document that has no path yet, the same value that the
                // "saveAs" command passes for every document.
                m_app.SaveDocument(v->Document(), v->Document().GetPath().isEmpty());
            }
        },
        true);
    tools->addAction(save);
    add(
        file, "saveAs", "Speichern &unter...", {},
        [this, view] {
            if (CWrenfoldView* v = view()) {
                m_app.SaveDocument(v->Document(), true);
            }
        },
        true);
    file->addSeparator();
    m_recentMenu = file->addMenu("Letzte Datei");
    file->addSeparator();
    add(
        file, "exit", "&Beenden", {}, [this] { close(); }, false);

    QMenu* edit = menuBar()->addMenu("&Bearbeiten");
    add(
        edit, "undo", "&Rückgängig", {QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")},
        [view] {
            if (CWrenfoldView* v = view())
                v->Undo();
        },
        true);
    edit->addSeparator();
    tools->addSeparator();
    tools->addAction(add(
        edit, "cut", "&Ausschneiden", {QKeySequence("Ctrl+X"), QKeySequence("Shift+Del")},
        [view] {
            if (CWrenfoldView* v = view())
                v->Cut();
        },
        true));
    tools->addAction(add(
        edit, "copy", "&Kopieren", {QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")},
        [view] {
            if (CWrenfoldView* v = view())
                v->Copy();
        },
        true));
    tools->addAction(add(
        edit, "paste", "E&infügen", {QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")},
        [view] {
            if (CWrenfoldView* v = view())
                v->Paste();
        },
        true));
    edit->addSeparator();
    QAction* error = add(
        edit, "goToError", "&Gehe zu Fehlerposition", {QKeySequence("F4")},
        [view] {
            if (CWrenfoldView* v = view())
                v->GoToErrorPosition();
        },
        true);
    error->setStatusTip(
        "Positioniert den Cursor auf die Position, an der ein Fehler erkannt wurde");
    error->setToolTip("Gehe zu Fehler (F4)");
    tools->addSeparator();
    tools->addAction(error);

    QMenu* show = menuBar()->addMenu("&Ansicht");
    QAction* resultBar = add(
        show, "resultBar", "&Ergebnisleiste", {}, [this] { OnToggleResultBar(); }, false);
    resultBar->setCheckable(true);
    resultBar->setChecked(true);
    resultBar->setStatusTip("Blendet die Ergebnisleiste ein oder aus.");
    resultBar->setToolTip("Ergebnisleiste ein-/ausschalten");
    // The toolbar's own toggle action follows its visibility by itself, so it needs no handler
    // here, unlike the result bar's action.
    QAction* toolBar = tools->toggleViewAction();
    toolBar->setText("&Symbolleiste");
    show->addAction(toolBar);
    QAction* statusLine = add(
        show, "statusBar", "S&tatusleiste", {}, [this](bool on) { statusBar()->setVisible(on); },
        false);
    statusLine->setCheckable(true);
    statusLine->setChecked(true);

    QMenu* windows = menuBar()->addMenu("&Fenster");
    add(
        windows, "newWindow", "Neues &Fenster", {},
        [this, view] {
            if (CWrenfoldView* v = view())
                m_app.NewWindow(v->Document());
        },
        true);
    add(
        windows, "cascade", "Über&lappend", {}, [this] { m_area->cascadeSubWindows(); }, true);
    add(
        windows, "tile", "&Nebeneinander", {}, [this] { m_area->tileSubWindows(); }, true);
    add(
        windows, "arrange", "&Symbole anordnen", {}, [] {}, true);
    add(
        windows, "nextPane", "Nächster Bereich", {QKeySequence("F6")},
        [this] { m_area->activateNextSubWindow(); }, true);
    add(
        windows, "previousPane", "Voriger Bereich", {QKeySequence("Shift+F6")},
        [this] { m_area->activatePreviousSubWindow(); }, true);

    QMenu* help = menuBar()->addMenu("&Hilfe");
    add(
        help, "sysInfo", "Systeminformationen...", {}, [this] { m_app.ShowSystemInfo(); }, false)
        ->setStatusTip("Zeigt Systeminformationen der installierten Software an");
    tools->addSeparator();
    tools->addAction(add(
        help, "about", "Inf&o über Wrenfold...", {}, [this] { m_app.ShowAboutBox(); }, false));
    // Selection, clipboard and undo state can change without another child being activated, so
    // both menus work out their commands again just before they open.
    connect(edit, &QMenu::aboutToShow, this, [this] { UpdateCommands(); });
    connect(file, &QMenu::aboutToShow, this, [this] { UpdateCommands(); });
}

// The search goes by type as well as name: "resultBar" is both a dock widget and an action, and
// only the action is found. An unknown name gives null, which UpdateCommands and ShowResultBar do
// not check, so the names they use must match those in BuildMenus.
QAction* CMainFrame::Action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

// Rebuilds the whole submenu from the list. The number serves as the access key: the second path
// "/a/b.stscr" becomes "&2 /a/b.stscr". Each handler keeps its own copy of the path, so the list
// need not outlive the call. An empty list disables the submenu.
void CMainFrame::UpdateRecentFiles(const QStringList& files) {
    m_recentMenu->clear();
    int number = 1;
    for (const QString& path : files) {
        QAction* action = m_recentMenu->addAction(QString("&%1 %2").arg(number++).arg(path));
        connect(action, &QAction::triggered, this, [this, path] { m_app.OpenDocument(path); });
    }
    m_recentMenu->setEnabled(!files.isEmpty());
}

void CMainFrame::UpdateCommands() {
    CWrenfoldView* view = ActiveView();
    // This loop must run first: it enables the whole group, and the lines further down then narrow
    // single commands. In the other order it would overwrite them.
    for (QAction* action : m_documentActions) {
        action->setVisible(view != nullptr);
        action->setEnabled(view != nullptr);
    }
    if (view == nullptr) {
        return;
    }
    const bool selection = view->Edit().textCursor().hasSelection();
    Action("save")->setEnabled(view->Document().IsModified());
    Action("cut")->setEnabled(selection);
    Action("copy")->setEnabled(selection);
    Action("paste")->setEnabled(view->Edit().canPaste());
    Action("undo")->setEnabled(view->Edit().document()->isUndoAvailable());
    Action("goToError")->setEnabled(view->CanGoToError());
}

// Qt reports no active sub-window while the application is in the background, so the current one
// is tried next, and then a sole child that has not been activated yet. With several children and
// none current the answer is null.
CWrenfoldView* CMainFrame::ActiveView() const {
    QMdiSubWindow* child = m_area->activeSubWindow();
    if (child == nullptr) {
        child = m_area->currentSubWindow();
    }
    if (child == nullptr && m_area->subWindowList().size() == 1) {
        child = m_area->subWindowList().front();
    }
    // A frame being destroyed is a plain sub-window by then.
    auto* frame = qobject_cast<CChildFrame*>(child);
    return frame != nullptr ? frame->View() : nullptr;
}

void CMainFrame::AddChild(CChildFrame* child) {
    m_area->addSubWindow(child);
    child->showMaximized();
    // Makes the new child the target of the commands; the activation handler then shows its texts
    // and command states.
    m_area->setActiveSubWindow(child);
}

void CMainFrame::ShowEvaluation(CWrenfoldView* view) {
    CWrenfoldView* active = ActiveView();
    // The texts of a background view are not shown now; they are fetched from that view when its
    // window is activated. With no active view at all the texts are shown.
    if (active != nullptr && active != view) {
        return;
    }
    SetResultText(view->ResultText());
    SetErrorText(view->ErrorText());
    UpdateCommands();
}

void CMainFrame::ShowEditBar(bool show) {
    m_editBar->setVisible(show);
}

void CMainFrame::ShowResultBar(bool show) {
    m_resultBar->setVisible(show);
    Action("resultBar")->setChecked(show);
}

// The new state is taken from the bar and not from the check mark, which Qt has already flipped;
// ShowResultBar then sets the mark to match. setChecked does not emit triggered, so this does not
// run again. A hidden bar also stops the cyclic calculation, and showing it resumes it if the box
// is still checked.
void CMainFrame::OnToggleResultBar() {
    ShowResultBar(!IsResultBarVisible());
    UpdateCyclicCalculation();
}

// Sets the active view only. The visibility test asks whether the bar was hidden explicitly, so it
// already holds before the main window itself is on screen.
void CMainFrame::UpdateCyclicCalculation() {
    if (CWrenfoldView* view = ActiveView()) {
        view->SetCyclic(IsResultBarVisible() && m_cyclicBox->isChecked());
    }
}

void CMainFrame::OnEditBarOk() {
    ShowEditBar(false);
    if (m_comEditView != nullptr) {
        // The view answers its edit as it ends, so closing the document is what completes the
        // edit. Without an edit view only the bar is hidden.
        m_app.CloseDocument(m_comEditView->Document());
    }
}

void CMainFrame::OnEditBarCancel() {
    ShowEditBar(false);
    if (m_comEditView != nullptr) {
        // This must come before the close: a view that ends still answers its edit, and afterwards
        // the view may no longer exist.
        m_comEditView->DropComTextTarget();
        m_app.CloseDocument(m_comEditView->Document());
    }
}

// The event is ignored in both cases. After a refusal the window stays; otherwise it is only
// hidden, and the receiver of EndRequested decides whether the program quits, because an embedded
// start may still have objects in use.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!m_app.CloseAllDocuments()) {
        event->ignore();
        return;
    }
    event->ignore();
    hide();
    Q_EMIT m_app.EndRequested();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only after the drag was accepted here. Any URL is enough at this point;
    // dropEvent then skips those that are not local files.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            m_app.OpenDocument(url.toLocalFile());
        }
    }
    event->acceptProposedAction();
}
