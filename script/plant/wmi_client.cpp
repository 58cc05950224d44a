/*
 * Holds connections to the management service of other computers and runs commands and queries
 * over them. CWmiClient keeps one CWmiConnection for each host and credentials; Connect stores the
 * services object that CreateProcess, ExecQuery and GetObject need, while Shutdown opens its own.
 * Connecting goes through ConnectServer, which sets both the last result and the status.
 */
#include "script/plant/wmi_client.h"

#include <vector>

#include "base/text.h"

using platform::WmiObject;
using platform::WmiServices;

CWmiConnection::CWmiConnection(const std::string& host, const std::string& user,
                               const std::string& password, platform::WmiBackend* backend)
    : m_backend(backend) {
    m_credentials.host = host;
    m_credentials.password = password;
    std::vector<std::string> parts;
    // "PLANT\operator" gives the domain "PLANT" and the user "operator"; a bare "operator" for the
    // host "pc7" becomes "pc7\operator". With a blank user, domain, user and full name stay unset.
    const int count = SplitText(user, parts, '\\');
    for (std::string& part : parts) {
        TrimText(part);
    }
    if (count >= 2) {
        m_credentials.domain = parts[0];
        m_credentials.user = parts[1];
        m_credentials.fullUser = user;
    } else if (count == 1 && !parts[0].empty()) {
        m_credentials.domain = host;
        m_credentials.user = parts[0];
        m_credentials.fullUser = host + "\\" + parts[0];
    }
}

CWmiConnection::~CWmiConnection() {
    Disconnect();
}

std::unique_ptr<WmiServices> CWmiConnection::ConnectServer() {
    std::unique_ptr<WmiServices> services;
    if (m_backend == nullptr) {
        m_lastResult = platform::kClassNotRegistered;
    } else {
        m_lastResult =
            m_backend->ConnectServer(m_credentials, platform::kWmiConnectUseMaxWait, services);
        // An older service that does not know the wait flag.
        if (m_lastResult == platform::kWbemInvalidParameter) {
            m_lastResult = m_backend->ConnectServer(m_credentials, 0, services);
        }
        // Credentials refused for a local connection are not dropped for a
        // second try under our own account: the call fails.
    }
    if (SUCCEEDED(m_lastResult) && services != nullptr) {
        m_status = kConnected;
        return services;
    }
    // A backend that reports success but hands over no services counts as a failure, so a good
    // result never comes with a null pointer.
    if (SUCCEEDED(m_lastResult)) {
        m_lastResult = platform::kWbemFailed;
    }
    if (m_lastResult == platform::kClassNotRegistered) {
        m_status = kNotRegistered;
    } else if (m_lastResult == platform::kAccessDenied ||
               m_lastResult == platform::kWbemAccessDenied) {
        m_status = kDenied;
    } else {
        m_status = kOtherFailure;
    }
    return nullptr;
}

bool CWmiConnection::Connect() {
    // The old services are released first, so after a failed attempt IsConnected is false even if
    // an earlier one had succeeded.
    Disconnect();
    m_services = ConnectServer();
    return m_status == kConnected;
}

void CWmiConnection::Disconnect() {
    // Status and last result stay as they were: GetStatus can still say kConnected here, so ask
    // IsConnected for the present state.
    m_services.reset();
}

bool CWmiConnection::Shutdown(std::int32_t flags) {
    // These services live only for this call and m_services is left alone, but status and last
    // result are overwritten by this connect.
    const std::unique_ptr<WmiServices> services = ConnectServer();
    if (services == nullptr) {
        return false;
    }
    std::uint32_t returnValue = 0;
    m_lastResult = services->Shutdown(flags, returnValue);
    if (FAILED(m_lastResult)) {
        return false;
    }
    if (returnValue != 0) {
        // The method's own code replaces the HRESULT. A small positive one such as 5 still passes
        // SUCCEEDED, so callers must go by the returned bool.
        m_lastResult = static_cast<HRESULT>(returnValue);
        return false;
    }
    return true;
}

bool CWmiConnection::CreateProcess(const std::string& commandLine) {
    // Without a connection the last result is not touched and still describes an earlier call.
    if (m_services == nullptr) {
        return false;
    }
    std::uint32_t returnValue = 0;
    m_lastResult = m_services->CreateProcess(commandLine, returnValue);
    if (FAILED(m_lastResult)) {
        return false;
    }
    if (returnValue != 0) {
        m_lastResult = static_cast<HRESULT>(returnValue);
        return false;
    }
    return true;
}

std::optional<WmiEnumerator> CWmiConnection::ExecQuery(const std::string& query) {
    if (m_services == nullptr) {
        return std::nullopt;
    }
    WmiEnumerator enumerator;
    m_lastResult = m_services->ExecQuery(query, enumerator.objects);
    if (FAILED(m_lastResult)) {
        return std::nullopt;
    }
    // A query that finds nothing gives an enumerator with no objects; none means that the query
    // failed or there was no connection.
    return enumerator;
}

std::optional<WmiObject> CWmiConnection::GetObject(const std::string& path) {
    if (m_services == nullptr) {
        return std::nullopt;
    }
    WmiObject object;
    m_lastResult = m_services->GetObject(path, object);
    if (FAILED(m_lastResult)) {
        return std::nullopt;
    }
    return object;
}

std::optional<WmiObject> CWmiConnection::NextObject(WmiEnumerator& enumerator) {
    if (enumerator.next >= enumerator.objects.size()) {
        return std::nullopt;
    }
    // Hands out a copy and moves on, so the enumerator keeps its objects.
    return enumerator.objects[enumerator.next++];
}

CWmiClient::~CWmiClient() {
    DisconnectAll();
}

CWmiConnection* CWmiClient::GetConnection(const std::string& host, const std::string& user,
                                          const std::string& password) {
    // The lookup inserts an empty slot for a new key, filled just below. The connection is not
    // opened here. The client owns it: the pointer holds until RemoveConnection or the client's
    // end.
    auto& connection = m_connections[host + "@" + user + "@" + password];
    if (connection == nullptr) {
        connection = std::make_unique<CWmiConnection>(host, user, password, m_backend);
    }
    return connection.get();
}

void CWmiClient::RemoveConnection(const std::string& host, const std::string& user,
                                  const std::string& password) {
    m_connections.erase(host + "@" + user + "@" + password);
}

void CWmiClient::DisconnectAll() {
    for (auto& [key, connection] : m_connections) {
        // The entries stay in the map, so pointers from GetConnection remain valid and can connect
        // again.
        connection->Disconnect();
    }
}

bool TestWmiConnection(const std::string& host, const std::string& user,
                       const std::string& password, platform::WmiBackend* backend) {
    // The client is local, so the test connection is closed on return.
    CWmiClient client(backend);
    return client.GetConnection(host, user, password)->Connect();
}
