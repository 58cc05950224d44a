// IQuembly on the bus: the objects, the per-caller connections, the
// registration and the serving loop of a start by the bus.
#include "clients/quembly/quembly_com.h"

#include <poll.h>

#include <csignal>

#include "base/files.h"
#include "clients/quembly/quembly_app.h"
#include "platform/error_info.h"
#include "platform/tick_count.h"

namespace {

// Folds only A to Z, independent of the locale: 'R' - 'A' + 'a' gives 'r'. Other bytes must match
// exactly. The length check comes first, so the loop can index both texts.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The type and volatile are what the language requires for a variable that a signal handler writes
// and ordinary code reads.
volatile std::sig_atomic_t g_stopServing = 0;

// Only sets the flag, since little else is allowed inside a signal handler. The loop in Serve does
// the actual closing.
void OnStopSignal(int /*signal*/) {
    g_stopServing = 1;
}

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const platform::ComBusInterface& QuemblyBusInterface() {
    // The letters give the argument types going in and coming out: "is" is a 32-bit integer
    // followed by a string. They must agree with the types Invoke checks, or a call that fits this
    // table would be turned away there.
    static const platform::ComBusInterface kInterface{
        "IQuembly",
        {{"SendCommand", "s", "s", std::chrono::milliseconds(0)},
         {"SetConnection", "is", "", std::chrono::milliseconds(0)}},
        {}};
    return kInterface;
}

// Register passes the program's real path. Unregister and Open pass none, as they need only the
// class's identity.
platform::ComClassInfo QuemblyClassInfo(const std::string& programPath) {
    platform::ComClassInfo info;
    info.classId = std::string(CLSID_Quembly);
    info.progId = kQuemblyProgId;
    info.versionIndependentProgId = kQuemblyVersionIndependentProgId;
    info.displayName = kQuemblyDisplayName;
    info.kind = platform::ComServerKind::LocalServer;
    info.location = programPath;
    return info;
}

// The mode is 0 for DDE, 1 for the pipe, and otherwise the TCP port itself, so 8000 means a socket
// to port 8000. Only a pipe server's name is normalised; other names are kept as given. Send reads
// the mode in the same way.
QuemblyConnection MakeQuemblyConnection(std::int32_t mode, const std::string& server) {
    QuemblyConnection connection;
    connection.mode = mode;
    connection.server = mode == 1 ? NormalisePipeServer(server) : server;
    return connection;
}

// --- the object ------------------------------------------------------------

CComQuembly::CComQuembly(CQuemblyComServer& server, std::string caller)
    : m_server(server), m_caller(std::move(caller)) {
    // Uses the member because the parameter has already been moved from. The call counts this
    // object for its caller, and the destructor takes it off again; the two must stay paired or
    // the caller's entry is dropped too early or never.
    m_server.ObjectCreated(m_caller);
}

CComQuembly::~CComQuembly() {
    m_server.ObjectReleased(m_caller);
}

// The reference is added before the pointer is handed out, so the receiver owns one and must call
// Release. For an unknown interface the pointer is set to null, so that no stale value is used.
HRESULT CComQuembly::QueryInterface(std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (platform::SameComId(iid, IID_IUnknown) || platform::SameComId(iid, IID_IQuembly)) {
        AddRef();
        *object = static_cast<platform::IComBusObject*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The count is copied first because the member no longer exists after the delete. Objects must
// therefore be created with new, as CreateInstance does.
std::uint32_t CComQuembly::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

// The reply is stored even when delivery failed. The reason travels separately through the
// thread's error information, since E_FAIL alone says nothing about the cause.
HRESULT CComQuembly::SendCommand(const std::string& command, std::string* reply) {
    if (reply == nullptr) {
        return E_POINTER;
    }
    std::string errorText;
    const QuemblyReply sent = m_server.Send(m_caller, command, errorText);
    *reply = sent.reply;
    if (!sent.delivered) {
        platform::SetThreadErrorInfo({{"Quembly", errorText}});
        return E_FAIL;
    }
    return S_OK;
}

// The setting belongs to the caller and not to this object, so it changes the other objects of the
// same caller too. Nothing is connected here: a wrong server name shows up only at the next
// SendCommand.
HRESULT CComQuembly::SetConnection(std::int32_t mode, const std::string& server) {
    m_server.SetConnection(m_caller, MakeQuemblyConnection(mode, server));
    return S_OK;
}

// Turns a bus call into a typed call. The count and types are checked before std::get, which would
// throw on a value of another type. A foreign interface gives E_NOTIMPL; an unknown method or
// unfitting arguments give E_INVALIDARG.
HRESULT CComQuembly::Invoke(const platform::ComCaller& /*caller*/, std::string_view interfaceName,
                            std::string_view method, const std::vector<platform::ComValue>& in,
                            std::vector<platform::ComValue>& out) {
    if (interfaceName != QuemblyBusInterface().name) {
        return E_NOTIMPL;
    }
    if (method == "SendCommand" && in.size() == 1 && std::holds_alternative<std::string>(in[0])) {
        std::string reply;
        const HRESULT hr = SendCommand(std::get<std::string>(in[0]), &reply);
        // Added on failure as well, so that the output always has the one string the interface
        // table promises.
        out.emplace_back(std::move(reply));
        return hr;
    }
    if (method == "SetConnection" && in.size() == 2 &&
        std::holds_alternative<std::int32_t>(in[0]) && std::holds_alternative<std::string>(in[1])) {
        return SetConnection(std::get<std::int32_t>(in[0]), std::get<std::string>(in[1]));
    }
    return E_INVALIDARG;
}

// --- the class's server ------------------------------------------------------

CQuemblyComServer::CQuemblyComServer(const CQuemblyApp& app) : m_app(app) {}

// Registration switches return at once, while "Embedding" is only remembered until all arguments
// are seen. So "-Embedding /RegServer" registers, and of two registration switches the first one
// wins.
QuemblySwitch CQuemblyComServer::CheckSwitches(const std::vector<std::string>& arguments) {
    QuemblySwitch found = QuemblySwitch::None;
    for (const std::string& argument : arguments) {
        // A switch needs its mark and at least one more character; other arguments, such as
        // command text, are passed over.
        if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
            continue;
        }
        const std::string_view name = std::string_view(argument).substr(1);
        if (EqualsIgnoringCase(name, "UnregServer")) {
            return QuemblySwitch::UnregServer;
        }
        if (EqualsIgnoringCase(name, "RegServer")) {
            return QuemblySwitch::RegServer;
        }
        if (found == QuemblySwitch::None &&
            (EqualsIgnoringCase(name, "Embedding") || EqualsIgnoringCase(name, "Automation"))) {
            found = QuemblySwitch::Embedding;
        }
    }
    return found;
}

// Registers the running program's own path together with "-Embedding", the switch that
// CheckSwitches recognises and that leads to Serve when the bus starts the program.
bool CQuemblyComServer::Register() {
    const std::string program = GetProgramFilePath();
    const platform::Status done =
        platform::RegisterComLocalServer(QuemblyClassInfo(program), {program, "-Embedding"},
                                         platform::DefaultComRegistrationPlace(false));
    if (!done) {
        std::fprintf(stderr, "quembly: RegServer: %s\n", done.error().c_str());
    }
    return static_cast<bool>(done);
}

bool CQuemblyComServer::Unregister() {
    // Must name the same place as Register, or the entry would not be found.
    const platform::Status done = platform::UnregisterComLocalServer(
        QuemblyClassInfo(std::string()), platform::DefaultComRegistrationPlace(false));
    if (!done) {
        std::fprintf(stderr, "quembly: UnregServer: %s\n", done.error().c_str());
    }
    return static_cast<bool>(done);
}

// The server object is its own factory: the bus asks it for objects through CreateInstance, so it
// has to outlive the open connection.
platform::Status CQuemblyComServer::Open(const platform::BusLocation& bus) {
    platform::ComServedClass served;
    served.info = QuemblyClassInfo(std::string());
    served.interfaces = {QuemblyBusInterface()};
    served.factory = this;
    return m_bus.Open(bus, std::move(served));
}

// Serves until the last object is released, a stop signal arrives, the bus closes or no first
// object comes in time. All of these return true; false means only that the bus could not be
// opened.
bool CQuemblyComServer::Serve(const CQuemblyApp& app) {
    CQuemblyComServer server(app);
    if (const platform::Status opened = server.Open(app.GetBus()); !opened) {
        std::fprintf(stderr, "quembly: %s\n", opened.error().c_str());
        return false;
    }
    // Cleared before the handlers are installed, so that a signal arriving from then on is not
    // wiped out.
    g_stopServing = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    (void)::sigaction(SIGTERM, &action, nullptr);
    (void)::sigaction(SIGINT, &action, nullptr);
    // The deadline lies in the 32-bit tick count, where the sum may wrap past zero. That is why
    // the loop asks TickReached and does not compare with a plain less-than.
    const std::uint32_t firstCallDeadline =
        platform::GetTickCount() +
        static_cast<std::uint32_t>(std::chrono::milliseconds(kFirstCallWait).count());
    bool served = false;
    while (g_stopServing == 0 && server.GetBus().IsOpen()) {
        // Handles everything waiting before the objects are counted, so the decision to end is not
        // made while a create or release is still in the queue.
        while (server.GetBus().Process(64) > 0) {
        }
        const std::size_t objects = server.GetBus().GetObjectCount();
        // Stays true once an object has been seen. It tells "not used yet", where waiting goes on,
        // from "used and released", where the loop ends; both have a count of zero.
        served = served || objects > 0;
        if (served && objects == 0) {
            break; // the last object was released
        }
        // The deadline applies only before the first object. A caller that holds its object for
        // hours is not cut off.
        if (!served && platform::TickReached(platform::GetTickCount(), firstCallDeadline)) {
            break;
        }
        pollfd entry{server.GetBus().GetDescriptor(), server.GetBus().GetPollEvents(), 0};
        // The wait is capped at one second: -1 and 5000 both become 1000, while 200 stays 200. So
        // the stop flag and the first-call deadline are looked at regularly even when the bus is
        // quiet.
        const int timeout = server.GetBus().GetTimeoutMs();
        (void)::poll(&entry, 1, timeout < 0 || timeout > 1000 ? 1000 : timeout);
    }
    server.GetBus().Close();
    return true;
}

// Makes a new object for each request, under the caller's connection name. That name is the key by
// which all objects of one caller share their settings.
HRESULT CQuemblyComServer::CreateInstance(const platform::ComCaller& caller,
                                          platform::IComBusObject** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = new CComQuembly(*this, caller.connection);
    return S_OK;
}

// A caller without an entry gets the settings file's values, where the port doubles as the mode.
// The result is a copy, so it stays valid when the entry is erased.
QuemblyConnection CQuemblyComServer::GetConnection(const std::string& caller) const {
    if (const auto found = m_callers.find(caller); found != m_callers.end()) {
        return found->second.connection;
    }
    return {m_app.GetSettings().port, m_app.GetSettings().server};
}

// Reached through a living object, whose constructor has already made the entry, so only the
// connection changes and the object count stays as it is.
void CQuemblyComServer::SetConnection(const std::string& caller, QuemblyConnection connection) {
    m_callers[caller].connection = std::move(connection);
}

// try_emplace leaves an existing entry alone, so a caller's second object keeps what SetConnection
// stored earlier; only a new entry starts from the settings file.
void CQuemblyComServer::ObjectCreated(const std::string& caller) {
    const auto [entry, added] = m_callers.try_emplace(caller);
    if (added) {
        entry->second.connection = {m_app.GetSettings().port, m_app.GetSettings().server};
    }
    ++entry->second.objects;
}

// With two objects the count goes from 2 to 1 and the entry stays; at 0 it is erased, and the same
// caller later starts again from the settings file. An unknown caller is ignored.
void CQuemblyComServer::ObjectReleased(const std::string& caller) {
    const auto found = m_callers.find(caller);
    if (found != m_callers.end() && --found->second.objects <= 0) {
        m_callers.erase(found);
    }
}

QuemblyReply CQuemblyComServer::Send(const std::string& caller, const std::string& command,
                                     std::string& errorText) const {
    const QuemblyConnection connection = GetConnection(caller);
    // Each text replaces the one before, so of several lines from a transport only the last
    // reaches the caller as the error.
    const QuemblyOutputFunction keep = [&errorText](const std::string& text) { errorText = text; };
    QuemblyReply reply;
    if (connection.mode == 0) {
        reply = SendByDde(m_app.GetBus(), command, keep);
    } else if (connection.mode == 1) {
        reply = SendByPipe(connection.server, command, m_app.GetSettings().pipeTcpPort,
                           m_app.GetSettings().timeoutMs, keep);
    } else {
        // Any mode other than 0 and 1 is passed on as the port number.
        reply = SendBySocket(connection.server, connection.mode, command,
                             m_app.GetSettings().timeoutMs, keep);
    }
    // Fills in a reason when the transport gave none, so that SendCommand never reports a failure
    // with empty error text.
    if (!reply.delivered && errorText.empty()) {
        errorText = "the server could not be reached";
    }
    return reply;
}
