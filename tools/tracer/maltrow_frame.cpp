/*
 * Builds the viewer's main window and connects the settings in m_app, the document, the view, the
 * pipe server and the session bus. Trace records reach the view through the server's events, and
 * bus calls reach it through a small adapter object. Menu handlers change the view or the document
 * first, then the copy in m_app is updated and saved, and UpdateChecks() asks a stored predicate
 * per action what to tick. The server is created in the constructor but runs only after
 * StartPipe(), and it has to be gone before the view is deleted.
 */
#include "tools/tracer/maltrow_frame.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QFileDialog>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>

#include "base/files.h"
#include "platform/com_in_process.h"
#include "platform/com_panterin.h"
#include "tools/tracer/maltrow_dialogs.h"
#include "tools/tracer/maltrow_toolbar_images.h"
#include "base/system.h"
#include "base/trace_record.h"
#include "tools/tracer/gui_queue.h"
#include "widgets/keyboard_locks.h"
#include "widgets/owner_draw_menu.h"

namespace {

// Bus callers get source numbers above every pipe connection's.
constexpr std::uint64_t kBusSourceBase = std::uint64_t(1) << 62;

} // namespace

// The viewer's interface on the session bus.
class CMaltrowBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.moltrane.Maltrow")

public:
    // The frame is the parent and deletes this object, so the reference needs no check.
    explicit CMaltrowBus(CMaltrowFrame& frame) : QObject(&frame), m_frame(frame) {}

public Q_SLOTS:
    // showNormal() comes first because raising alone does not bring back a minimised window. It
    // also ends a maximised state.
    void Raise() {
        m_frame.showNormal();
        m_frame.raise();
        m_frame.activateWindow();
    }
    uint TraceMessage(uint kind, uint value) { return m_frame.View().OnTraceMessage(kind, value); }
    // The view gets a look at the bytes of data without a copy of its own, valid for this call.
    // The length is passed along, so zero bytes inside the data do not cut it short.
    bool CopyData(uint kind, const QByteArray& data) {
        return m_frame.View().OnCopyData(
            Caller(), kind, std::string_view(data.constData(), std::size_t(data.size())));
    }

private:
    // Each caller has its own pending text.
    std::uint64_t Caller() {
        // The sender's bus name tells callers apart. A call that does not come from the bus has
        // the empty name, and such calls share one number.
        const QString name = calledFromDBus() ? message().service() : QString();
        // A new name gets the base plus the number of names so far: the first 2^62, the second
        // 2^62 + 1. A known name keeps its number. Entries are not removed here, so the map's size
        // is a number not yet given out.
        auto [it, added] = m_callers.try_emplace(name, kBusSourceBase + m_callers.size());
        (void)added;
        return it->second;
    }

    CMaltrowFrame& m_frame;
    std::map<QString, std::uint64_t> m_callers;
};

// The order matters: the document exists before the view that shows it, BuildMenus() fills
// m_checks before UpdateChecks() reads it, and the log file is opened before the log pane is
// filled. The pipe server comes last, as its events use the view and both panes.
CMaltrowFrame::CMaltrowFrame(const MaltrowSettings& settings, TracePipeServerOptions pipe,
                             QWidget* parent)
    : QMainWindow(parent), m_app(settings),
      m_document(std::make_unique<CMaltrowDoc>(settings.doc, kTraceLines)) {
    // Exactly this caption: other programs find the viewer by it.
    setWindowTitle(QStringLiteral("Maltrow"));
    // The time stamp switch is held in the view options and in the document's settings. The
    // options win here, and the menu handler later changes both together.
    m_document->Settings().showTimeStamps = m_app.options.showTimeStamps;
    m_document->SetFont("Courier New", m_app.doc.useSmallFont ? 8 : 10);
    // Runs after each change made by the document. It replaces m_app.doc as a whole, so a document
    // setting changed only in m_app.doc would be lost at the next call.
    m_document->SetSaveSettings([this] {
        m_app.doc = m_document->Settings();
        m_app.SaveSettings();
        UpdateChecks();
    });
    // The menu and the toolbar show the stop a marker made.
    m_document->SetStoppedByMarker([this] { UpdateChecks(); });
    m_view = new CMaltrowView(*m_document, this);
    m_view->Options() = m_app.options;
    m_view->SetMask(m_app.mask);
    // Names edited in the view go to m_app, to the settings and then into the menu texts, position
    // by position.
    m_view->SetSaveUserTraceNames([this](const std::array<std::string, 16>& names) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            m_app.userTraceNames[n] = names[n];
        }
        m_app.SaveUserTraceNames();
        UpdateUserTraceMenu();
    });
    setCentralWidget(m_view);
    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);
    m_logPane = new QLabel(this);
    m_logPane->setFixedWidth(400);
    statusBar()->addPermanentWidget(m_logPane);
    // The loop variable is a reference to the pointer, so each new label is stored in m_lockPanes.
    for (QLabel*& pane : m_lockPanes) {
        pane = new QLabel(this);
        pane->setAlignment(Qt::AlignCenter);
        // Room for the longest text is kept in each pane, so the bar does not shift when a lock
        // goes on or off.
        pane->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 8);
        statusBar()->addPermanentWidget(pane);
    }
    // A lock changes by a key or while another window has the keyboard.
    qApp->installEventFilter(this);
    UpdateLockIndicators();
    BuildMenus();
    (void)m_document->OnNewDocument();
    UpdateChecks();
    PlaceWindow();
    if (m_app.options.alwaysOnTop) {
        // The window is not visible yet, so unlike in the menu handler no show() is needed after
        // changing the flag.
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    // closeEvent() asks this only while logging is active. Yes gives true and lets the window
    // close.
    m_closeQuestion = [this] {
        return QMessageBox::critical(
                   this, QStringLiteral("Maltrow"),
                   QStringLiteral("The logging to file is currently active!\nIf you terminate the "
                                  "application, logging is aborted.\nDo you really want to "
                                  "terminate?"),
                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // The three TCP values come from the settings and replace those in the pipe argument.
    pipe.tcpListen = m_app.tcpListen;
    pipe.tcpBindAddress = m_app.tcpBindAddress;
    pipe.tcpAllowedSenders = m_app.tcpAllowedSenders;
    CTracePipeServer::Events events;
    events.record = [this](std::uint64_t source, const maltrow::TraceDelivery& delivery) {
        m_view->OnRecord(source, delivery);
        // Refreshed after each record, because a line that starts a new day can switch the daily
        // log to another file.
        m_logPane->setText(QString::fromStdString(m_document->LogFile()));
    };
    events.ended = [this](std::uint64_t source) { m_view->OnSourceEnded(source); };
    events.status = [this](const std::string& text) {
        m_status->setText(QString::fromStdString(text));
    };
    events.notice = [this](const std::string& text) { m_view->WriteNotice(text); };
    // The server passes its work as jobs to the queue made here, which has the frame as its
    // parent. The last function reads the view's mask at each call, so a category switched in the
    // menu counts at once. It holds the bare view pointer, which is why the destructor removes the
    // server first.
    m_server = std::make_unique<CTracePipeServer>(
        std::move(pipe),
        [queue = new CGuiQueue(this)](std::function<void()> job) { queue->Post(std::move(job)); },
        std::move(events), [view = m_view] { return view->Mask(); });
}

// Flips one bit and keeps two pairs consistent: 0x40 needs 0x20, and 0x10 needs 0x2. Switching
// 0x20 off in mask 0x60 clears both and gives 0, while switching 0x40 on in mask 0 gives 0x60.
// Switching an extended bit off leaves its basic bit on, and other bits are simply flipped.
std::uint32_t CMaltrowFrame::ToggleCategory(std::uint32_t mask, std::uint32_t bit) {
    mask ^= bit;
    const bool on = (mask & bit) != 0;
    if (bit == 0x20 && !on) {
        mask &= ~0x40u;
    } else if (bit == 0x40 && on) {
        mask |= 0x20u;
    } else if (bit == 0x2 && !on) {
        mask &= ~0x10u;
    } else if (bit == 0x10 && on) {
        mask |= 0x2u;
    }
    return mask;
}

// Creates the actions through three local helpers: add for any entry, category for a mask bit and
// option for a boolean view option. The toolbar is made first but filled last, from the actions
// kept along the way. Handlers capture the frame or the document, both of which outlive the
// actions' use, and not this function's locals.
void CMaltrowFrame::BuildMenus() {
    QToolBar* toolbar = addToolBar(QStringLiteral("Toolbar"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    auto add = [this](QMenu* menu, const QString& text, const QString& prompt,
                      const QKeySequence& key, auto handler, std::function<bool()> checked = {}) {
        auto* action = new QAction(text, this);
        action->setShortcut(key);
        // The toolbar shows the text without its key.
        QString iconText = text.left(text.indexOf(QLatin1Char('\t')));
        // "&Log To File..." becomes "Log To File": the mnemonic sign and the dots belong to the
        // menu only.
        iconText.remove(QLatin1Char('&'));
        if (iconText.endsWith(QStringLiteral("..."))) {
            iconText.chop(3);
        }
        action->setIconText(iconText);
        // A prompt holds two texts split by a line break: "Clear Trace Buffer\nClear [Del]" gives
        // the status tip "Clear Trace Buffer" and the tool tip "Clear [Del]". Without a break the
        // whole prompt is the status tip and no tool tip is set.
        const qsizetype split = prompt.indexOf(QLatin1Char('\n'));
        action->setStatusTip(split < 0 ? prompt : prompt.left(split));
        if (split >= 0) {
            action->setToolTip(prompt.mid(split + 1));
        }
        // Connected before the UpdateChecks() call below. Qt runs slots in the order of
        // connection, so the predicates see the state the handler has left.
        connect(action, &QAction::triggered, this, handler);
        if (checked) {
            // Qt flips the tick of a checkable action by itself when it is triggered. Asking the
            // predicate afterwards puts it right where the handler changed nothing, for example
            // after a cancelled dialog.
            action->setCheckable(true);
            m_checks.emplace_back(action, std::move(checked));
            connect(action, &QAction::triggered, this, [this] { UpdateChecks(); });
        }
        menu->addAction(action);
        // Added to the window as well, so the shortcut does not hang on the menu alone.
        addAction(action);
        return action;
    };
    CMaltrowDoc& doc = *m_document;
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* stop = add(
        file, QStringLiteral("&Stop Display\tF9"),
        QStringLiteral("Stopps the scrolling. Trace is recorded in background\nStop [F9]"),
        QKeySequence(Qt::Key_F9), [&doc] { doc.Stop(!doc.IsStopped()); },
        [&doc] { return doc.IsStopped(); });
    QAction* copy = add(file, QStringLiteral("C&opy Screen\tCtrl+C"),
                        QStringLiteral("Copies the current screen to the clipboard"),
                        QKeySequence(Qt::CTRL | Qt::Key_C), [this] { m_view->CopyScreen(); });
    QAction* copyAll = add(file, QStringLiteral("Copy &Buffer"),
                           QStringLiteral("Copies the entire trace to the clipboard"),
                           QKeySequence(), [this] { m_view->CopyBuffer(); });
    QAction* clear = add(file, QStringLiteral("&Clear Screen\tDel"),
                         QStringLiteral("Clear Trace Buffer\nClear [Del]"),
                         QKeySequence(Qt::Key_Delete), [this] {
                             m_view->ClearTrace();
                             m_document->ClearScreen();
                         });
    file->addSeparator();
    QAction* log = add(
        file, QStringLiteral("&Log To File..."),
        QStringLiteral("Log all messages to disk file\nLog"), QKeySequence(),
        [this, &doc] {
            // The dialog appears only when logging is off and offers the configured name with
            // today's date. When logging is on, the same entry switches it off, and
            // ToggleLogging() ignores its arguments.
            if (!doc.IsLogging()) {
                CLogToFileDlg dialog(CMaltrowDoc::MakeDailyLogName(doc.Settings().logFilePath),
                                     doc.Settings().logFileDaily, this);
                if (dialog.exec() != QDialog::Accepted) {
                    return;
                }
                doc.ToggleLogging(dialog.Path(), dialog.Daily());
            } else {
                doc.ToggleLogging(std::string(), false);
            }
            // Shows what the document really logs to, so the pane stays empty if the file could
            // not be opened.
            m_logPane->setText(QString::fromStdString(doc.LogFile()));
        },
        [&doc] { return doc.IsLogging(); });
    QAction* saveAs = add(file, QStringLiteral("Save &As...\tCtrl+S"),
                          QStringLiteral("Save the active document with a new name\nSave [Ctrl+S]"),
                          QKeySequence(Qt::CTRL | Qt::Key_S), [this, &doc] {
                              const QString path = QFileDialog::getSaveFileName(
                                  this, QString(), QString::fromStdString(doc.Title()) + ".txt",
                                  QStringLiteral("Log Files (*.txt)"));
                              // An empty path means that the user cancelled.
                              if (!path.isEmpty()) {
                                  (void)doc.Serialize(path.toStdString());
                              }
                          });
    add(file, QStringLiteral("Save On Trigger..."), QString(), QKeySequence(), [this, &doc] {
        CSaveTriggerDlg dialog(doc.Settings().saveTriggerText, doc.Settings().saveTriggerClear,
                               this);
        if (dialog.exec() == QDialog::Accepted) {
            doc.SetTrigger(dialog.Text(), dialog.Clear());
        }
    });
    file->addSeparator();
    QAction* print =
        add(file, QStringLiteral("&Print\tCtrl+P"),
            QStringLiteral("Prints the active document to the default printer\nPrint [Ctrl+P]"),
            QKeySequence(Qt::CTRL | Qt::Key_P), [this] { (void)m_view->Print(DesktopShell()); });
    file->addSeparator();
    // Leaves through close(), so closeEvent() can still ask about active logging.
    add(file, QStringLiteral("E&xit"),
        QStringLiteral("Quit the application; prompts to save documents"), QKeySequence(),
        [this] { close(); });

    QMenu* trace = menuBar()->addMenu(QStringLiteral("&Trace"));
    // Keeps the category actions by mask bit, for the toolbar groups further down.
    std::map<std::uint32_t, QAction*> categories;
    auto category = [&](const QString& text, const QString& prompt, std::uint32_t bit) {
        categories[bit] = add(
            trace, text, prompt, QKeySequence(),
            [this, bit] {
                // Starts from the view's mask, the one in use, then gives the result to the view
                // and the settings. One click may change two bits, and the UpdateChecks() call
                // that follows ticks both entries.
                m_app.mask = ToggleCategory(m_view->Mask(), bit);
                m_view->SetMask(m_app.mask);
                m_app.SaveSettings();
            },
            [this, bit] { return (m_view->Mask() & bit) != 0; });
    };
    category(QStringLiteral("&Serial Data"),
             QStringLiteral("Controls Serial Data Traces\nSerial Data"), 0x1);
    trace->addSeparator();
    category(QStringLiteral("&ISDN"), QStringLiteral("Controls ISDN Traces\nISDN"), 0x20);
    category(QStringLiteral("ISDN E&xtended"),
             QStringLiteral("Controls Extended ISDN Traces\nISDN Extended"), 0x40);
    category(QStringLiteral("&Modem"), QStringLiteral("Controls Modem Command Traces\nModem"), 0x2);
    category(QStringLiteral("Modem E&xtended"),
             QStringLiteral("Controls Extended Modem Command Traces\nModem Extended"), 0x10);
    trace->addSeparator();
    category(QStringLiteral("&Protocol States"),
             QStringLiteral("Controls Prtocol State Traces\nProtocol States"), 0x4);
    category(QStringLiteral("Protocol &User"),
             QStringLiteral("Controls Protocol User Defined Traces\nProtocol User"), 0x8);
    trace->addSeparator();
    m_userMenu = trace->addMenu(QStringLiteral("User"));
    for (int n = 1; n <= CMaltrowApp::kUserTraces; ++n) {
        // Trace 1 has bit 0x10000, trace 3 has 0x40000 and trace 16 has 0x80000000. A seventeenth
        // would fall out of the 32-bit mask.
        const std::uint32_t bit = 0x10000u << (n - 1);
        auto* action = new QAction(m_userMenu);
        action->setStatusTip(QStringLiteral("Controls User Application Trace %1").arg(n));
        action->setCheckable(true);
        // These bits do not depend on each other, so a plain flip is enough. The action is wired
        // by hand, with its own UpdateChecks() call, because its text is a name that can change
        // and is set later.
        connect(action, &QAction::triggered, this, [this, bit] {
            m_app.mask = m_view->Mask() ^ bit;
            m_view->SetMask(m_app.mask);
            m_app.SaveSettings();
            UpdateChecks();
        });
        m_checks.emplace_back(action, [this, bit] { return (m_view->Mask() & bit) != 0; });
        m_userMenu->addAction(action);
        m_userActions.push_back(action);
    }
    // Gives the user actions their first texts; they were created without one.
    UpdateUserTraceMenu();

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    // The pointer to member lets one helper serve each boolean option. The handlers copy it, as
    // they run long after this function has returned.
    auto option = [&](const QString& text, const QString& prompt, bool MaltrowOptions::*field) {
        return add(
            view, text, prompt, QKeySequence(),
            [this, field] {
                // The view's options are changed first and then copied whole to m_app. The time
                // stamp switch goes on to both copies of the document settings, whichever option
                // was clicked, so they cannot drift apart.
                m_view->Options().*field = !(m_view->Options().*field);
                m_app.options = m_view->Options();
                m_document->Settings().showTimeStamps = m_app.options.showTimeStamps;
                m_app.doc.showTimeStamps = m_app.options.showTimeStamps;
                if (field == &MaltrowOptions::alwaysOnTop) {
                    setWindowFlag(Qt::WindowStaysOnTopHint, m_app.options.alwaysOnTop);
                    // Changing a window flag hides a visible window in Qt, so it has to be shown
                    // again.
                    show();
                }
                m_app.SaveSettings();
            },
            [this, field] { return m_view->Options().*field; });
    };
    QAction* autoTop = option(
        QStringLiteral("&Automatic On Top"),
        QStringLiteral("Bring Maltrow window on top in case of output automatically\nAuto On Top"),
        &MaltrowOptions::autoOnTop);
    QAction* alwaysTop = option(
        QStringLiteral("Always &On Top"),
        QStringLiteral("Show Maltrow window always on top of all other windows\nAlways On Top"),
        &MaltrowOptions::alwaysOnTop);
    // Switches the document's update count between 0 and 100. This handler writes no settings.
    add(
        view, QStringLiteral("&Slow Update"),
        QStringLiteral("Activates slow screen update useful for terminal sessions\nSlow Update"),
        QKeySequence(), [&doc] { doc.SetSlowUpdate(doc.SlowUpdateCount() == 0 ? 100 : 0); },
        [&doc] { return doc.SlowUpdateCount() != 0; });
    view->addSeparator();
    QAction* small = add(
        view, QStringLiteral("S&mall Font"),
        QStringLiteral("View trace output in small font\nSmall Font"), QKeySequence(),
        [&doc] { doc.ToggleSmallFont(); }, [&doc] { return doc.Settings().useSmallFont; });
    QAction* longLines = add(
        view, QStringLiteral("&Long Lines"),
        QStringLiteral("View trace output using long lines (changing this setting will clear "
                       "buffer)\nLong Lines"),
        QKeySequence(), [&doc] { doc.ToggleLongLines(); },
        [&doc] { return doc.Settings().useLongLines; });
    QAction* stamps = option(QStringLiteral("Ti&mestamps"),
                             QStringLiteral("View Time Stamps Left of Trace Output\nTimestamps"),
                             &MaltrowOptions::showTimeStamps);
    option(QStringLiteral("&Format XML"), QString(), &MaltrowOptions::formatXml);
    // The tick says that markers exist, not that the dialog was opened, so OK with an empty text
    // removes it.
    QAction* mark = add(
        view, QStringLiteral("&Mark..."),
        QStringLiteral("Marks trace lines containing given text\nMark"), QKeySequence(),
        [this, &doc] {
            CMarkerDlg dialog(doc.Settings().markers, doc.Settings().stopOnMark, this);
            if (dialog.exec() == QDialog::Accepted) {
                doc.SetMarkers(dialog.Markers(), dialog.Stop());
            }
        },
        [&doc] { return !doc.Settings().markers.empty(); });
    add(view, QStringLiteral("Serial &Data..."),
        QStringLiteral("Modifies how serial data is displayed"), QKeySequence(), [this] {
            CSerDataDlg dialog(m_view->Options(), this);
            if (dialog.exec() == QDialog::Accepted) {
                // Changes the view's options in place, then copies them to m_app before the serial
                // options are saved. After Cancel neither is touched.
                dialog.Apply(m_view->Options());
                m_app.options = m_view->Options();
                m_app.SaveSerialOptions();
            }
        });
    view->addSeparator();
    // Qt keeps this action's tick in step with the toolbar, so it is not entered in m_checks. The
    // status bar action below keeps its own state in the same way.
    QAction* bar = toolbar->toggleViewAction();
    bar->setText(QStringLiteral("&Toolbar"));
    bar->setStatusTip(QStringLiteral("Show or hide the toolbar"));
    view->addAction(bar);
    auto* status = new QAction(QStringLiteral("&Status Bar"), this);
    status->setStatusTip(QStringLiteral("Show or hide the status bar"));
    status->setCheckable(true);
    status->setChecked(true);
    connect(status, &QAction::toggled, statusBar(), &QWidget::setVisible);
    view->addAction(status);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about =
        add(help, QStringLiteral("&About Maltrow..."),
            QStringLiteral("Display program information, version number and copyright\nAbout"),
            QKeySequence(), [this] { About(); });

    // Pictures are given out by position: image runs on across the groups, so the order here has
    // to match the order of MaltrowImage. Whoever adds or moves a button must change both.
    int image = 0;
    for (const auto& group :
         std::vector<std::vector<QAction*>>{{log, saveAs, print},
                                            {stop, clear, mark},
                                            {categories[0x1], categories[0x2], categories[0x20]},
                                            {categories[0x4], categories[0x8]},
                                            {small, longLines, stamps},
                                            {autoTop, alwaysTop},
                                            {about}}) {
        // A separator goes before each group except the first.
        if (!toolbar->actions().isEmpty()) {
            toolbar->addSeparator();
        }
        for (QAction* action : group) {
            action->setIcon(MaltrowToolbarImage(static_cast<MaltrowImage>(image++)));
            toolbar->addAction(action);
        }
    }
    // Compares the number of buttons with the number of pictures, in builds with assertions on.
    // Two buttons swapped would pass it.
    Q_ASSERT(image == static_cast<int>(MaltrowImage::Count));
    toolbar->setIconSize(QSize(kMaltrowImageSide, kMaltrowImageSide));
    // Kept as a member because the pop-up handler below uses it again for each new menu.
    m_menuStyle = std::make_unique<OwnerDrawMenu>();
    for (QMenu* menu : {file, trace, m_userMenu, view, help}) {
        m_menuStyle->Prepare(*menu);
    }
    // The view's own action list serves as the contents of its pop-up menu.
    m_view->addActions({stop, copy, copyAll, clear});
    // The view's pop-up is flat too, with the same pictures.
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A new menu is made for each request and ends with the handler. The actions belong to the
        // frame and survive it.
        QMenu menu(this);
        menu.addActions(m_view->actions());
        m_menuStyle->Prepare(menu);
        // The position is relative to the viewport, not to the whole view, so the viewport
        // converts it to screen coordinates.
        menu.exec(m_view->viewport()->mapToGlobal(at));
    });
}

// Compares without key text and mnemonic sign, so "&Stop Display\tF9" is found as "Stop Display".
// Case and trailing dots count: the log entry is "Log To File...". The first match is returned, or
// null if there is none.
QAction* CMaltrowFrame::FindAction(const QString& text) const {
    for (QAction* action : findChildren<QAction*>()) {
        QString plain = action->text();
        plain = plain.left(plain.indexOf(QLatin1Char('\t')));
        plain.remove(QLatin1Char('&'));
        if (plain == text) {
            return action;
        }
    }
    return nullptr;
}

// Asks each predicate again instead of tracking single changes, so it may be called at any time
// after BuildMenus(). setChecked() does not emit triggered, so no handler runs because of it.
void CMaltrowFrame::UpdateChecks() {
    for (auto& [action, checked] : m_checks) {
        action->setChecked(checked());
    }
    m_logPane->setText(QString::fromStdString(m_document->LogFile()));
}

// Action and name share the same index, so m_userActions has to stay in the order of creation.
void CMaltrowFrame::UpdateUserTraceMenu() {
    for (std::size_t n = 0; n < m_userActions.size(); ++n) {
        m_userActions[n]->setText(QString::fromStdString(m_app.userTraceNames[n]));
    }
}

// Runs in the constructor, before the window is shown. A saved bottom edge of 0 counts as no saved
// position.
void CMaltrowFrame::PlaceWindow() {
    const MaltrowRect& saved = m_app.startRect;
    if (saved.bottom == 0) {
        return; // first start: where the system puts it
    }
    // The saved right and bottom edges lie one past the window, while QRect includes them: left
    // 100 and right 500 become 100 to 499, a width of 400.
    QRect rect(QPoint(saved.left, saved.top), QPoint(saved.right - 1, saved.bottom - 1));
    // The centre decides which screen the window belongs to. If it lies on none, the primary
    // screen is taken.
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        // Far off every screen, or too large: onto the nearest one.
        const QRect area = screen->availableGeometry();
        // The size is settled before the position, because the position limits depend on it. On an
        // area from 0 to 1919 a window 400 wide can start at 1919 - 400 + 1 = 1520 at most.
        rect.setWidth(std::clamp(rect.width(), 200, area.width()));
        rect.setHeight(std::clamp(rect.height(), 150, area.height()));
        rect.moveLeft(std::clamp(rect.left(), area.left(), area.right() - rect.width() + 1));
        rect.moveTop(std::clamp(rect.top(), area.top(), area.bottom() - rect.height() + 1));
    }
    setGeometry(rect);
    // Records the adjusted rectangle at once, without waiting for a move or resize event.
    RememberRect();
}

// Skips the minimised and maximised states, so exitRect keeps the last normal rectangle. Adding 1
// undoes the subtraction in PlaceWindow(): an edge at 499 is stored as 500, and the window does
// not shrink from one start to the next.
void CMaltrowFrame::RememberRect() {
    if (isMinimized() || isMaximized()) {
        return;
    }
    const QRect rect = geometry();
    m_app.exitRect = {rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
}

void CMaltrowFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    RememberRect();
}

void CMaltrowFrame::UpdateLockIndicators() {
    const std::optional<KeyboardLocks> locks = ReadKeyboardLocks();
    // Without a reading all three count as off. The order has to match kTexts and the panes.
    const bool on[] = {locks && locks->caps, locks && locks->num, locks && locks->scroll};
    static constexpr const char* kTexts[] = {"CAP", "NUM", "SCRL"};
    for (std::size_t n = 0; n < m_lockPanes.size(); ++n) {
        const QString text = on[n] ? QString::fromLatin1(kTexts[n]) : QString();
        // This runs after each key event, so panes whose text is the same are left alone.
        if (m_lockPanes[n]->text() != text) {
            m_lockPanes[n]->setText(text);
        }
    }
}

// Only watches: the events go on to their receivers with the base class's answer. It sits on the
// application because key events go to whichever widget has the focus, and a lock may have changed
// while another program was active.
bool CMaltrowFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ApplicationActivate:
        // After the key is through: the server's state changes with it.
        QMetaObject::invokeMethod(this, &CMaltrowFrame::UpdateLockIndicators, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMaltrowFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    RememberRect();
}

// An ignored event keeps the window open. The question comes only while a log file is in use.
void CMaltrowFrame::closeEvent(QCloseEvent* event) {
    if (m_document->IsLogging() && m_closeQuestion && !m_closeQuestion()) {
        event->ignore();
        return;
    }
    event->accept();
}

void CMaltrowFrame::About() {
    // No dialogs component: nothing is shown.
    platform::ComInProcessLoader loader(false);
    void* object = nullptr;
    // Both the result code and the pointer are checked before the object is used.
    if (loader.CreateInstance(kPanterinVersionIndependentProgId, nullptr, IID_IPanterin, &object) !=
            S_OK ||
        object == nullptr) {
        return;
    }
    // The cast from void* is valid because the object was requested as IID_IPanterin.
    auto* panterin = static_cast<IPanterin*>(object);
    (void)panterin->About(ChangeFileExtension(GetProgramFilePath(), "EXE"), "#103!");
    // Gives back the reference from CreateInstance(), while the loader still exists.
    panterin->Release();
}

// The server goes first, since its events and its mask function use the view. Deleting the view
// here also takes it off the frame's list of children, so Qt does not delete it a second time.
CMaltrowFrame::~CMaltrowFrame() {
    StopPipe();
    m_server.reset();
    // The view goes before the document it shows.
    delete m_view;
    m_view = nullptr;
}

// Kept apart from the constructor, so the caller decides when records may begin to arrive.
void CMaltrowFrame::StartPipe() {
    m_server->Start();
}

void CMaltrowFrame::StopPipe() {
    m_server->Stop();
}

bool CMaltrowFrame::StartBus() {
    return StartBus(QDBusConnection::sessionBus());
}

// Returns false without a connection. It may be called again, as the adapter object is created
// only once.
bool CMaltrowFrame::StartBus(QDBusConnection bus) {
    if (!bus.isConnected()) {
        return false;
    }
    if (m_bus == nullptr) {
        m_bus = new CMaltrowBus(*this);
    }
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object already there.
    bus.registerObject(QString::fromLatin1(trace::kViewerObjectPath), m_bus,
                       QDBusConnection::ExportAllSlots);
    // Queued: a second viewer waits for the name and takes it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QString::fromLatin1(trace::kViewerBusName),
                                         QDBusConnectionInterface::QueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // True means that the bus answered the request, not that this viewer owns the name: one
    // waiting in the queue gets true as well.
    return reply.isValid();
}

#include "maltrow_frame.moc"
