#include "tools/tracer/maltrow_frame.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QAction>
#include <QFileDialog>
#include <QStatusBar>

#include <sstream>

#include "base/profile.h"
#include "base/system.h"
#include "base/trace_record.h"
#include "tools/tracer/gui_queue.h"

namespace {

bool ReadBool(const CProfile& profile, const char* key, bool defaultValue) {
    return profile.GetInt("Settings", key, defaultValue ? 1 : 0) != 0;
}

// Bus callers get source numbers above every pipe connection's.
constexpr std::uint64_t kBusSourceBase = std::uint64_t(1) << 62;

} // namespace

MaltrowSettings MaltrowSettings::Load(const std::string& path) {
    const CProfile profile(path);
    MaltrowSettings settings;
    MaltrowOptions& o = settings.options;
    o.showAscii = ReadBool(profile, "ShowAscii", o.showAscii);
    o.hideBrackets = ReadBool(profile, "HideBrackets", o.hideBrackets);
    o.showCtrlChar = ReadBool(profile, "ShowCtrlChar", o.showCtrlChar);
    o.newLine = ReadBool(profile, "NewLine", o.newLine);
    o.showTimeStamps = ReadBool(profile, "ShowTimeStamps", o.showTimeStamps);
    o.formatXml = ReadBool(profile, "FormatXML", o.formatXml);
    o.autoOnTop = ReadBool(profile, "AutoOnTop", o.autoOnTop);
    o.alwaysOnTop = ReadBool(profile, "AlwaysOnTop", o.alwaysOnTop);
    settings.useLongLines = ReadBool(profile, "UseLongLines", false);
    settings.useSmallFont = ReadBool(profile, "UseSmallFont", false);
    settings.tcpListen = ReadBool(profile, "TcpListen", false);
    settings.tcpBindAddress = profile.GetString("Settings", "TcpBindAddress", "127.0.0.1");
    std::istringstream senders(profile.GetString("Settings", "TcpAllowedSenders", ""));
    for (std::string entry; std::getline(senders, entry, ',');) {
        const auto first = entry.find_first_not_of(" \t;");
        const auto last = entry.find_last_not_of(" \t;");
        if (first != std::string::npos) {
            settings.tcpAllowedSenders.push_back(entry.substr(first, last - first + 1));
        }
    }
    return settings;
}

// The viewer's interface on the session bus.
class CMaltrowBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.moltrane.Maltrow")

public:
    explicit CMaltrowBus(CMaltrowFrame& frame) : QObject(&frame), m_frame(frame) {}

public Q_SLOTS:
    void Raise() {
        m_frame.showNormal();
        m_frame.raise();
        m_frame.activateWindow();
    }
    uint TraceMessage(uint kind, uint value) { return m_frame.View().OnTraceMessage(kind, value); }
    bool CopyData(uint kind, const QByteArray& data) {
        return m_frame.View().OnCopyData(
            Caller(), kind, std::string_view(data.constData(), std::size_t(data.size())));
    }

private:
    // Each caller has its own pending text.
    std::uint64_t Caller() {
        const QString name = calledFromDBus() ? message().service() : QString();
        auto [it, added] = m_callers.try_emplace(name, kBusSourceBase + m_callers.size());
        (void)added;
        return it->second;
    }

    CMaltrowFrame& m_frame;
    std::map<QString, std::uint64_t> m_callers;
};

CMaltrowFrame::CMaltrowFrame(const MaltrowSettings& settings, TracePipeServerOptions pipe,
                             QWidget* parent)
    : QMainWindow(parent),
      m_document(std::make_unique<CStreamDoc>(kTraceLines, settings.useLongLines ? 160 : 80)) {
    setWindowTitle(QStringLiteral("Maltrow"));
    m_document->SetFont("Courier New", settings.useSmallFont ? 8 : 10);
    m_view = new CMaltrowView(*m_document, this);
    m_view->Options() = settings.options;
    m_view->SetMask(settings.mask);
    setCentralWidget(m_view);
    AddBufferCommands();
    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);
    pipe.tcpListen = settings.tcpListen;
    pipe.tcpBindAddress = settings.tcpBindAddress;
    pipe.tcpAllowedSenders = settings.tcpAllowedSenders;
    CTracePipeServer::Events events;
    events.record = [this](std::uint64_t source, const maltrow::TraceDelivery& delivery) {
        m_view->OnRecord(source, delivery);
    };
    events.ended = [this](std::uint64_t source) { m_view->OnSourceEnded(source); };
    events.status = [this](const std::string& text) {
        m_status->setText(QString::fromStdString(text));
    };
    events.notice = [this](const std::string& text) { m_view->WriteNotice(text); };
    m_server = std::make_unique<CTracePipeServer>(
        std::move(pipe),
        [queue = new CGuiQueue(this)](std::function<void()> job) { queue->Post(std::move(job)); },
        std::move(events), [view = m_view] { return view->Mask(); });
}

void CMaltrowFrame::AddBufferCommands() {
    auto add = [this](const QString& text, const QKeySequence& key, auto handler) {
        auto* action = new QAction(text, this);
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        m_view->addAction(action);
        return action;
    };
    add(QStringLiteral("&Clear Screen"), QKeySequence(Qt::Key_Delete),
        [this] { m_view->ClearTrace(); });
    QAction* stop = add(QStringLiteral("&Stop Display"), QKeySequence(Qt::Key_F9),
                        [this] { m_document->Stop(!m_document->IsStopped()); });
    stop->setCheckable(true);
    connect(stop, &QAction::triggered, this,
            [this, stop] { stop->setChecked(m_document->IsStopped()); });
    QAction* slow = add(QStringLiteral("&Slow Update"), QKeySequence(), [this] {
        m_document->SetSlowUpdate(m_document->SlowUpdateCount() == 0 ? 100 : 0);
    });
    slow->setCheckable(true);
    add(QStringLiteral("C&opy Screen"), QKeySequence(Qt::CTRL | Qt::Key_C),
        [this] { m_view->CopyScreen(); });
    add(QStringLiteral("Copy &Buffer"), QKeySequence(), [this] { m_view->CopyBuffer(); });
    add(QStringLiteral("Save &As..."), QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QString(), QStringLiteral("Maltrow.txt"), QStringLiteral("Log Files (*.txt)"));
        if (!path.isEmpty()) {
            (void)m_document->Serialize(path.toStdString());
        }
    });
    add(QStringLiteral("&Print"), QKeySequence(Qt::CTRL | Qt::Key_P),
        [this] { (void)m_view->Print(DesktopShell()); });
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
}

CMaltrowFrame::~CMaltrowFrame() {
    StopPipe();
    m_server.reset();
    // The view goes before the document it shows.
    delete m_view;
    m_view = nullptr;
}

void CMaltrowFrame::StartPipe() {
    m_server->Start();
}

void CMaltrowFrame::StopPipe() {
    m_server->Stop();
}

bool CMaltrowFrame::StartBus() {
    return StartBus(QDBusConnection::sessionBus());
}

bool CMaltrowFrame::StartBus(QDBusConnection bus) {
    if (!bus.isConnected()) {
        return false;
    }
    if (m_bus == nullptr) {
        m_bus = new CMaltrowBus(*this);
    }
    bus.registerObject(QString::fromLatin1(trace::kViewerObjectPath), m_bus,
                       QDBusConnection::ExportAllSlots);
    // Queued: a second viewer waits for the name and takes it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QString::fromLatin1(trace::kViewerBusName),
                                         QDBusConnectionInterface::QueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid();
}

#include "maltrow_frame.moc"
