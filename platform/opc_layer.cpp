/*
 * Links a wrapper object to an OPC server implementation living in the same process. Factories sit
 * under their class ids in one map guarded by a mutex, and a Registration handle takes its entry
 * out again. Connect turns a ProgID into a class id through the class registry, has
 * OpcBackendRegistry::Create build the server object and keeps it in m_server, to which later
 * calls are forwarded. A wrapper holds at most one connection, so Disconnect has to come before
 * another Connect.
 */
#include "platform/opc_layer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Class ids are kept upper-case.
std::string Key(std::string_view classId) {
    std::string key(classId);
    // Folds ASCII letters alone, whatever the C locale: 'a' (97) becomes 'A' (65). Register, Has
    // and Create pass their id through here, so lookups ignore case.
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return key;
}

struct Backends {
    std::mutex lock;
    std::map<std::string, OpcServerFactory> factories;
};

Backends& TheBackends() {
    static Backends backends;
    return backends;
}

bool IsLocalNode(const std::string& node) {
    if (node.empty() || node == "." || node == "localhost" || node == "127.0.0.1") {
        return true;
    }
    // The host name is compared exactly, case included. Passing one byte less than the buffer
    // keeps its last zero as the terminator, and a failed call counts as not local.
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 && node == host;
}

std::string ProgramPath() {
    char path[4096];
    // readlink writes no terminating zero, so the returned length bounds the string; a failure
    // (-1) gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// The wrapper object: before a connect only the server list and the locale
// work; after it every call goes to the backend's server object.
class OpcAutomationObject final : public ComObjectBase<IOPCAutoServer> {
public:
    explicit OpcAutomationObject(ComClassRegistry registry) : m_registry(std::move(registry)) {}

    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, IID_IOPCAutoServer, object);
    }

    HRESULT put_LocaleID(std::int32_t locale) override {
        m_locale = locale;
        return m_server ? m_server->put_LocaleID(locale) : S_OK;
    }

    HRESULT Connect(const std::string& progId, const std::string& node) override {
        if (m_server) {
            return E_FAIL;
        }
        if (!IsLocalNode(node)) {
            // There is no remote COM here.
            return RPC_E_SERVER_UNAVAILABLE;
        }
        const std::optional<ComClassInfo> info = m_registry.FindByProgId(progId);
        // The wrapper's own class is refused as a target, so an object cannot connect to another
        // wrapper through its own ProgID.
        if (!info || SameComId(info->classId, kOpcAutomationClassId)) {
            return REGDB_E_CLASSNOTREG;
        }
        // Stays a local until the backend has connected, so an early return leaves m_server empty
        // and the caller can try again. The locale goes in before Connect, and a backend that
        // refuses it does not stop the connection.
        ComPtr<IOPCAutoServer> server;
        if (const HRESULT hr = OpcBackendRegistry::Create(info->classId, server.Out());
            FAILED(hr)) {
            return hr;
        }
        (void)server->put_LocaleID(m_locale);
        if (const HRESULT hr = server->Connect(progId, node); FAILED(hr)) {
            return hr;
        }
        m_server = std::move(server);
        return S_OK;
    }

    HRESULT Disconnect() override {
        if (!m_server) {
            return S_OK;
        }
        // Taken out of the member first, so the wrapper counts as unconnected whatever the backend
        // returns, and a second Disconnect ends in S_OK above.
        ComPtr<IOPCAutoServer> server = std::move(m_server);
        return server->Disconnect();
    }

    HRESULT get_ServerState(std::int32_t* state) override {
        return m_server ? m_server->get_ServerState(state) : E_FAIL;
    }
    HRESULT get_OPCGroups(IOPCGroups** groups) override {
        return m_server ? m_server->get_OPCGroups(groups) : E_FAIL;
    }
    HRESULT CreateBrowser(OPCBrowser** browser) override {
        return m_server ? m_server->CreateBrowser(browser) : E_FAIL;
    }

    HRESULT GetOPCServers(const std::string& node, OpcVariant* servers) override {
        if (servers == nullptr) {
            return E_POINTER;
        }
        if (!IsLocalNode(node)) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        // The folder is opened just to learn whether it can be read; if stat fails on it, the test
        // is skipped.
        struct stat status {};
        if (::stat(m_registry.GetFolder().c_str(), &status) == 0) {
            DIR* folder = ::opendir(m_registry.GetFolder().c_str());
            if (folder == nullptr) {
                return static_cast<HRESULT>(0x80070005); // access denied
            }
            ::closedir(folder);
        }
        std::vector<OpcVariant> names;
        for (const ComClassInfo& info : m_registry.List()) {
            if (!SameComId(info.classId, kOpcAutomationClassId) &&
                OpcBackendRegistry::Has(info.classId)) {
                names.push_back(OpcVariant::Text(info.progId));
            }
        }
        *servers = OpcVariant::Array(VT_BSTR, std::move(names));
        return S_OK;
    }

private:
    ~OpcAutomationObject() override = default;

    ComClassRegistry m_registry;
    std::int32_t m_locale = 0x800;
    ComPtr<IOPCAutoServer> m_server;
};

} // namespace

OpcBackendRegistry::Registration&
OpcBackendRegistry::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The temporary takes over the old id, and its destructor unregisters that class at the
        // end of this block, once the new id is in place. Without the self test above, a handle
        // assigned to itself would lose its entry.
        Registration old(std::move(*this));
        m_classId = std::move(other.m_classId);
        other.m_classId.clear();
    }
    return *this;
}

OpcBackendRegistry::Registration::~Registration() {
    // Empty for a default-built or moved-from handle, which owns no entry. The erase does not call
    // Key, so m_classId must already be upper-case.
    if (!m_classId.empty()) {
        Backends& backends = TheBackends();
        const std::lock_guard<std::mutex> hold(backends.lock);
        backends.factories.erase(m_classId);
    }
}

OpcBackendRegistry::Registration OpcBackendRegistry::Register(std::string_view classId,
                                                              OpcServerFactory factory) {
    Backends& backends = TheBackends();
    const std::lock_guard<std::mutex> hold(backends.lock);
    backends.factories[Key(classId)] = std::move(factory);
    return Registration(Key(classId));
}

bool OpcBackendRegistry::Has(std::string_view classId) {
    Backends& backends = TheBackends();
    const std::lock_guard<std::mutex> hold(backends.lock);
    return backends.factories.contains(Key(classId));
}

HRESULT OpcBackendRegistry::Create(std::string_view classId, IOPCAutoServer** server) {
    if (server == nullptr) {
        return E_POINTER;
    }
    *server = nullptr;
    OpcServerFactory factory;
    {
        Backends& backends = TheBackends();
        const std::lock_guard<std::mutex> hold(backends.lock);
        const auto found = backends.factories.find(Key(classId));
        if (found == backends.factories.end()) {
            // The class is registered, but nothing in this process serves it.
            return static_cast<HRESULT>(0x80080005);
        }
        // Copied under the lock and called after its release: the mutex is not recursive, so a
        // factory that uses this registry would otherwise lock itself out. The copy also stays
        // usable if the handle is dropped meanwhile.
        factory = found->second;
    }
    return factory(server);
}

std::optional<std::string> SystemMessageText(HRESULT code) {
    struct Text {
        std::uint32_t code;
        const char* text;
    };
    static constexpr Text kTexts[] = {
        {0x80004001, "Not implemented"},
        {0x80004002, "No such interface supported"},
        {0x80004003, "Invalid pointer"},
        {0x80004005, "Unspecified error"},
        {0x80070005, "Access is denied."},
        {0x8007000E, "Not enough memory resources are available to complete this operation."},
        {0x80070057, "The parameter is incorrect."},
        {0x800706BA, "The RPC server is unavailable."},
        {0x80020005, "Type mismatch."},
        {0x80020008, "Bad variable type."},
        {0x8002000A, "Out of present range."},
        {0x80040154, "Class not registered"},
        {0x80080005, "Server execution failed"},
        {0x80040200, "Invalid connection."},
        {0x80040202, "Cannot connect."},
    };
    for (const Text& entry : kTexts) {
        // HRESULT is signed and the table unsigned, hence the cast. E_FAIL matches 0x80004005 and
        // gives "Unspecified error"; S_OK is not listed and gives none.
        if (entry.code == static_cast<std::uint32_t>(code)) {
            return std::string(entry.text);
        }
    }
    return std::nullopt;
}

ComClassInfo OpcAutomationClassInfo() {
    ComClassInfo info;
    info.classId = std::string(kOpcAutomationClassId);
    info.progId = "OPC.Automation.1";
    info.versionIndependentProgId = std::string(kOpcAutomationProgId);
    info.displayName = "OPC Automation Wrapper";
    info.kind = ComServerKind::InProcess;
    info.location = ProgramPath();
    return info;
}

HRESULT CreateOpcAutomation(const ComClassRegistry& registry, IOPCAutoServer** server) {
    if (server == nullptr) {
        return E_POINTER;
    }
    // The layer serves the class whether or not its file was written.
    if (const std::optional<ComClassInfo> info = registry.FindByProgId(kOpcAutomationProgId);
        info && !SameComId(info->classId, kOpcAutomationClassId)) {
        *server = nullptr;
        // Another class holds the ProgID, so no wrapper is made. A missing entry, or one with the
        // wrapper's own class id, does not get here.
        return static_cast<HRESULT>(0x80080005);
    }
    *server = new OpcAutomationObject(registry);
    return S_OK;
}

} // namespace platform
