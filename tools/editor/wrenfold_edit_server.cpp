/*
 * Offers the editor on the bus as a COM class whose objects have one method, Edit. Socket
 * notifiers and a timer lead into Pump, which lets the bus server work inside Qt's event loop and
 * passes changes in the object count to the app. An Edit call opens a window and returns at once;
 * the client's reply follows when that window hands back its text.
 */
#include "tools/editor/wrenfold_edit_server.h"

#include <poll.h>

#include <cstdio>
#include <variant>

#include "script/wrenfold_com.h"
#include "tools/editor/wrenfold_app.h"

namespace {

// Counted by reference: the count starts at 1 for whoever receives the new object, and the last
// Release deletes it. The private destructor prevents deletion by any other way.
class CWrenfold final : public platform::IComBusObject {
public:
    explicit CWrenfold(CWrenfoldEditServer& server) : m_server(server) {}

    HRESULT QueryInterface(std::string_view iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IWrenfold) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override {
        const std::uint32_t left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT Invoke(const platform::ComCaller&, std::string_view, std::string_view method,
                   const std::vector<platform::ComValue>& in,
                   std::vector<platform::ComValue>&) override {
        if (method != "Edit") {
            return E_NOTIMPL;
        }
        // The first argument must be a string; further ones are ignored. The output list stays
        // untouched because the edited text travels in the deferred reply.
        const auto* text = in.empty() ? nullptr : std::get_if<std::string>(&in.front());
        if (text == nullptr) {
            return E_INVALIDARG;
        }
        return m_server.Edit(*text);
    }
    void SetEventChannel(platform::IComEventChannel*) override {}

private:
    ~CWrenfold() = default;
    CWrenfoldEditServer& m_server;
    std::uint32_t m_references = 1;
};

} // namespace

CWrenfoldEditServer::~CWrenfoldEditServer() {
    Close();
}

platform::Status CWrenfoldEditServer::Open(const platform::BusLocation& bus,
                                           const std::string& programPath) {
    platform::ComServedClass served;
    served.info = WrenfoldClassInfo(programPath);
    served.interfaces = {WrenfoldBusInterface()};
    served.factory = this;
    if (platform::Status opened = m_server.Open(bus, served); !opened) {
        return opened;
    }
    m_read = std::make_unique<QSocketNotifier>(m_server.GetDescriptor(), QSocketNotifier::Read);
    m_write = std::make_unique<QSocketNotifier>(m_server.GetDescriptor(), QSocketNotifier::Write);
    connect(m_read.get(), &QSocketNotifier::activated, this, [this] { Pump(); });
    connect(m_write.get(), &QSocketNotifier::activated, this, [this] { Pump(); });
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { Pump(); });
    // Handles what is already waiting and sets the write notifier to what the server needs; left
    // enabled, it would fire whenever the socket can take data.
    Pump();
    return {};
}

void CWrenfoldEditServer::Close() {
    *m_alive = false;
    m_read.reset();
    m_write.reset();
    m_timeout.stop();
    if (m_server.IsOpen()) {
        m_server.Close();
    }
}

void CWrenfoldEditServer::Pump() {
    if (!m_server.IsOpen()) {
        return;
    }
    while (m_server.Process(16) > 0) {
    }
    // Processing may itself have ended the connection, so this is checked again before the
    // descriptor's state is used.
    if (!m_server.IsOpen()) {
        Close();
        return;
    }
    m_write->setEnabled((m_server.GetPollEvents() & POLLOUT) != 0);
    const int timeout = m_server.GetTimeoutMs();
    // A negative timeout means that no timed call is wanted. Otherwise the single-shot timer is
    // started afresh.
    if (timeout >= 0) {
        m_timeout.start(timeout);
    }
    const std::size_t count = m_server.GetObjectCount();
    if (count != m_lastCount) {
        m_lastCount = count;
        if (m_app != nullptr) {
            m_app->SetComObjectCount(count);
        }
    }
}

void CWrenfoldEditServer::SchedulePump() {
    // Pumps in a later turn of the event loop, so a finishing edit does not process the bus inside
    // its own call.
    QTimer::singleShot(0, this, [this] { Pump(); });
}

HRESULT CWrenfoldEditServer::CreateInstance(const platform::ComCaller&,
                                            platform::IComBusObject** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = new CWrenfold(*this);
    return S_OK;
}

HRESULT CWrenfoldEditServer::Edit(const std::string& text) {
    if (m_app == nullptr) {
        return E_FAIL;
    }
    std::shared_ptr<platform::ComDeferredReply> reply = platform::DeferComReply();
    if (reply == nullptr) {
        return E_FAIL;
    }
    // The callback may outlive this server. An expired pointer means destroyed and a false flag
    // means closed; `this` is used only after both checks.
    std::weak_ptr<bool> alive = m_alive;
    auto done = [this, reply, alive](const std::string& edited) {
        if (alive.expired() || !*alive.lock()) {
            return; // the server has left the bus; nobody waits any more
        }
        reply->Complete(S_OK, {edited});
        SchedulePump();
    };
    if (m_app->BeginComEdit(text, std::move(done)) == nullptr) {
        // No window was made and `done` will not run, so the client gets its failure here.
        reply->Complete(E_FAIL, {});
    }
    return S_OK;
}
