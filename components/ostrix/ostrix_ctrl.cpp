// The control: its server object, its subscription and the button.
#include "components/ostrix/ostrix_ctrl.h"

#include <systemd/sd-bus.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <cstring>

#include "base/trace.h"
#include "components/ostrix/ostrix_dialogs.h"
#include "components/ostrix/ostrix_settings.h"
#include "platform/com_class_registry.h"
#include "platform/com_moltrane.h"

// The sink the control subscribes at the server's connection point. The
// control owns it; the connection point's references only count.
class COstrixEventSink final : public _IMoltraneEvents {
public:
    explicit COstrixEventSink(COstrixCtrl* control) : m_control(control) {}

    // The caller's pointer is set on both outcomes, to this object with one more reference or to
    // null, so it never keeps an old value after a refusal.
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (platform::SameComId(iid, IID_IUnknown) ||
            platform::SameComId(iid, DIID__IMoltraneEvents)) {
            AddRef();
            *object = static_cast<_IMoltraneEvents*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override { return --m_references; }

    HRESULT OnEvent(const std::string& text) override {
        if (m_control->m_handleEvents) {
            m_control->FireHandleEvent(text);
        }
        return S_OK;
    }

    // The number the connection point gave for the subscription. 0 means not subscribed;
    // IsSubscribed and ReleaseServerObject rely on that.
    std::uint32_t m_cookie = 0;

private:
    COstrixCtrl* m_control;
    std::uint32_t m_references = 1;
};

// Owns the match registration on the bus: dropping the slot removes the match. Copies are
// forbidden because two owners would unref the same slot twice. A null slot is allowed, as
// sd_bus_slot_unref ignores it.
struct COstrixCtrl::NameWatchSlot {
    NameWatchSlot() = default;
    NameWatchSlot(const NameWatchSlot&) = delete;
    NameWatchSlot& operator=(const NameWatchSlot&) = delete;
    ~NameWatchSlot() { sd_bus_slot_unref(slot); }
    sd_bus_slot* slot = nullptr;
};

namespace {

bool ServerStillThere(platform::ComBusClient& client) {
    // A refusal by the server's object leaves the object alive; any other
    // failure (no answer, no such object, no such name) means it is gone.
    return client.GetLastErrorName() == platform::kComFailedError;
}

} // namespace

COstrixCtrl::COstrixCtrl(QWidget* parent) : COstrixCtrl(parent, Options{}) {}

// The order counts: the settings decide whether there is a sink, and the sink must exist before
// CreateServerObject, which subscribes it. A server that can't be reached does not fail the
// construction; the control then stands without a server object.
COstrixCtrl::COstrixCtrl(QWidget* parent, Options options)
    : QPushButton(QString::fromUtf8(kOstrixDefaultCaption), parent), m_mode(options.mode),
      m_bus(options.bus ? *options.bus : platform::ChooseBus("", false)),
      m_timeout(options.timeout) {
    connect(this, &QPushButton::clicked, this, &COstrixCtrl::OnClicked);
    m_handleEvents = ReadHandleEvents(options.settingsPath.empty() ? OstrixSettingsPath()
                                                                   : options.settingsPath);
    if (m_handleEvents) {
        m_eventSink = std::make_unique<COstrixEventSink>(this);
    }
    CreateServerObject();
    if (m_handleEvents && IsUserMode()) {
        WatchServerName();
    }
}

// Taken down from the outside in: the notifier before the descriptor it watches, the slot before
// its connection, and the server object before the sink, because Unadvise needs the sink's cookie
// and the server may refer to the sink until then.
COstrixCtrl::~COstrixCtrl() {
    delete m_nameNotifier;
    m_nameNotifier = nullptr;
    m_nameWatchSlot.reset();
    m_nameWatch.Close();
    ReleaseServerObject();
    m_eventSink.reset();
}

// Setting the same command again does not mark the control as modified.
void COstrixCtrl::SetCommand(const QString& command) {
    if (command != m_command) {
        m_command = command;
        m_modified = true;
    }
}

bool COstrixCtrl::IsSubscribed() const {
    return m_eventSink != nullptr && m_eventSink->m_cookie != 0;
}

std::pair<std::string, std::string> COstrixCtrl::GetServerObject() const {
    if (m_server == nullptr) {
        return {};
    }
    return {m_serverOwner, m_server->GetBusClient().GetObjectPath()};
}

void COstrixCtrl::OnClicked() {
    (void)DoCommand(m_command);
}

// Makes the server object if there is none, so a click after a lost server tries again. An empty
// result can mean no server, a failed call or an empty reply; failures are told apart only in the
// trace.
QString COstrixCtrl::DoCommand(const QString& command) {
    if (m_server == nullptr) {
        CreateServerObject();
    }
    if (m_server == nullptr) {
        return {};
    }
    std::string reply;
    const HRESULT hr = m_server->RunCommand(command.toStdString(), &reply);
    // Events that came in while the call waited are read already.
    QTimer::singleShot(0, this, &COstrixCtrl::ProcessServerEvents);
    if (FAILED(hr)) {
        platform::ComBusClient& client = m_server->GetBusClient();
        TracePrintf("COstrixCtrl::DoCommand: RunCommand failed (0x%08X) %s\n",
                    static_cast<unsigned>(hr), client.GetLastError().c_str());
        // An error that the server's object reported itself leaves the connection usable. After
        // any other failure the object is given up, and the next command makes a new one.
        if (!ServerStillThere(client)) {
            ReleaseServerObject();
        }
        return {};
    }
    return QString::fromStdString(reply);
}

void COstrixCtrl::AboutBox() {
    COstrixAboutDlg dialog(this);
    dialog.exec();
}

void COstrixCtrl::EditProperties() {
    COstrixPropPage page(m_command, this);
    if (page.exec() == QDialog::Accepted) {
        SetCommand(page.GetCommand());
    }
}

void COstrixCtrl::OnResetState() {
    m_command.clear();
    setText(QString::fromUtf8(kOstrixDefaultCaption));
    update();
}

void COstrixCtrl::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(kOstrixPropertiesVerb), this, &COstrixCtrl::EditProperties);
    menu.addAction(QString::fromUtf8(kOstrixAboutVerb), this, &COstrixCtrl::AboutBox);
    menu.exec(event->globalPos());
}

// Call it only while m_server is null, as the callers here do; an existing object would be
// overwritten without its release. On failure it only traces and leaves m_server null, so callers
// must check.
void COstrixCtrl::CreateServerObject() {
    platform::Result<platform::CMoltraneProxy*> created =
        platform::CMoltraneProxy::Create(m_bus, m_timeout);
    if (!created) {
        TracePrintf("COstrixCtrl::CreateServerObject: %s\n", created.error().c_str());
        return;
    }
    m_server = created.value();
    // Kept so that the name watch can tell whether a reported owner is the process this object
    // came from.
    m_serverOwner = m_server->GetBusClient().GetServerName();
    m_serverNotifier = new QSocketNotifier(m_server->GetDescriptor(), QSocketNotifier::Read, this);
    connect(m_serverNotifier, &QSocketNotifier::activated, this, &COstrixCtrl::ProcessServerEvents);
    if (m_eventSink != nullptr && IsUserMode()) {
        const HRESULT hr = m_server->Advise(m_eventSink.get(), &m_eventSink->m_cookie);
        // A failed subscription costs only the notifications; the object stays and still runs
        // commands. The cookie goes back to 0 so that no Unadvise follows later.
        if (FAILED(hr)) {
            m_eventSink->m_cookie = 0;
            TracePrintf("COstrixCtrl::CreateServerObject: Advise failed (0x%08X)\n",
                        static_cast<unsigned>(hr));
        }
    }
}

// Can be called with no server object. The notifier goes first so that it never watches a closed
// descriptor, and the subscription ends while the object is still there to take the call.
void COstrixCtrl::ReleaseServerObject() {
    delete m_serverNotifier;
    m_serverNotifier = nullptr;
    if (m_server == nullptr) {
        return;
    }
    if (m_eventSink != nullptr && m_eventSink->m_cookie != 0) {
        (void)m_server->Unadvise(m_eventSink->m_cookie);
        m_eventSink->m_cookie = 0;
    }
    m_server->Release();
    m_server = nullptr;
    m_serverOwner.clear();
}

void COstrixCtrl::ProcessServerEvents() {
    if (m_server == nullptr) {
        return;
    }
    m_server->ProcessEvents();
    // What a waiting call read already no longer wakes the notifier.
    constexpr int kBatch = 64;
    // A full batch means that more may be waiting. With 150 messages left the rounds handle 64, 64
    // and 22, and the third ends the loop. m_server is tested each time because an event's
    // receiver can cause it to be released.
    while (m_server != nullptr && m_server->GetBusClient().Process(kBatch) == kBatch) {
    }
    // A negative descriptor means that the connection is closed, so the object behind it is of no
    // further use.
    if (m_server != nullptr && m_server->GetDescriptor() < 0) {
        TracePrintf("COstrixCtrl::ProcessServerEvents: the bus connection broke\n");
        ReleaseServerObject();
    }
}

void COstrixCtrl::FireHandleEvent(const std::string& text) {
    Q_EMIT HandleEvent(QString::fromStdString(text));
}

// The watch has its own connection, so it outlasts the server object's and can see the server come
// back. If it can't be set up, the control works on without it, and DoCommand still makes a
// missing server object.
void COstrixCtrl::WatchServerName() {
    platform::Result<platform::BusConnection> opened =
        platform::BusConnection::Open(m_bus, m_timeout);
    if (!opened) {
        TracePrintf("COstrixCtrl::WatchServerName: %s\n", opened.error().c_str());
        return;
    }
    m_nameWatch = std::move(opened.value());
    // The arg0 part limits the match to the server's own name; without it each client joining or
    // leaving the bus would wake the control.
    const std::string match =
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
        platform::ComLocalServerBusName(kMoltraneProgId) + "'";
    auto watchSlot = std::make_unique<NameWatchSlot>();
    const int result = sd_bus_add_match(
        m_nameWatch.Native(), &watchSlot->slot, match.c_str(),
        [](sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
            auto* control = static_cast<COstrixCtrl*>(userdata);
            const char* name = nullptr;
            const char* before = nullptr;
            const char* after = nullptr;
            if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) {
                return 0;
            }
            // Copied because the strings belong to the message, which is gone by the time the
            // timer runs.
            const std::string owner = after != nullptr ? after : "";
            // Not inside the bus's dispatch: making the object calls out.
            QTimer::singleShot(0, control, [control, owner] {
                // If the server ends, the owner is empty and the object is released. If it is
                // replaced, say :1.5 by :1.9, the old object goes and a new one is made. If the
                // owner is the one already held, as after a start that CreateServerObject itself
                // caused, nothing happens.
                if (owner.empty() || owner != control->m_serverOwner) {
                    control->ReleaseServerObject();
                }
                if (!owner.empty() && control->m_server == nullptr) {
                    control->CreateServerObject();
                }
            });
            return 0;
        },
        this);
    if (result < 0) {
        TracePrintf("COstrixCtrl::WatchServerName: %s\n", std::strerror(-result));
        m_nameWatch.Close();
        return;
    }
    // The slot must live as long as the watch; letting it go at the end of this function would
    // remove the match again.
    m_nameWatchSlot = std::move(watchSlot);
    m_nameNotifier = new QSocketNotifier(m_nameWatch.GetDescriptor(), QSocketNotifier::Read, this);
    connect(m_nameNotifier, &QSocketNotifier::activated, this, &COstrixCtrl::OnServerNameEvents);
}

void COstrixCtrl::OnServerNameEvents() {
    (void)m_nameWatch.ProcessUpTo(64);
    // Without the connection no more changes arrive, so the notifier goes before it can watch a
    // dead descriptor. The server object has its own connection and is left alone.
    if (!m_nameWatch.IsOpen()) {
        TracePrintf("COstrixCtrl::OnServerNameEvents: the bus connection broke\n");
        delete m_nameNotifier;
        m_nameNotifier = nullptr;
        m_nameWatchSlot.reset();
    }
}
