// Remote control of computers through their management service: log off,
// shut down or restart, start a program, query objects. The service is
// reached through a backend (platform/wmi.h); a computer with no backend
// fails as a class that is not registered.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wmi.h"

// The objects of one query, handed out one at a time.
struct WmiEnumerator {
    std::vector<platform::WmiObject> objects;
    std::size_t next = 0;
};

class CWmiConnection {
public:
    enum Status { kConnected = 0, kNotRegistered = 1, kDenied = 2, kOtherFailure = 3 };

    // "DOMAIN\user" names its domain; a bare user belongs to the host.
    // No traffic yet. `backend` (may be none) outlives the connection.
    CWmiConnection(const std::string& host, const std::string& user, const std::string& password,
                   platform::WmiBackend* backend);
    CWmiConnection(const CWmiConnection&) = delete;
    CWmiConnection& operator=(const CWmiConnection&) = delete;
    virtual ~CWmiConnection();

    bool Connect();
    void Disconnect();
    [[nodiscard]] bool IsConnected() const { return m_services != nullptr; }

    // Win32Shutdown with its own connection; a non-zero return value of
    // the method is a failure with that code as the last result.
    bool Shutdown(std::int32_t flags);
    // Needs Connect; a non-zero return value of Create is a failure.
    bool CreateProcess(const std::string& commandLine);
    [[nodiscard]] std::optional<WmiEnumerator> ExecQuery(const std::string& query);
    [[nodiscard]] std::optional<platform::WmiObject> GetObject(const std::string& path);
    [[nodiscard]] std::optional<platform::WmiObject> NextObject(WmiEnumerator& enumerator);

    [[nodiscard]] HRESULT GetLastResult() const { return m_lastResult; }
    [[nodiscard]] int GetStatus() const { return m_status; }
    [[nodiscard]] const platform::WmiCredentials& GetCredentials() const { return m_credentials; }

private:
    // The connect with its retry and status rules; the services on success.
    std::unique_ptr<platform::WmiServices> ConnectServer();

    platform::WmiCredentials m_credentials;
    platform::WmiBackend* m_backend;
    std::unique_ptr<platform::WmiServices> m_services;
    HRESULT m_lastResult = S_OK;
    int m_status = kOtherFailure;
};

// Connections by host and credentials.
class CWmiClient {
public:
    explicit CWmiClient(platform::WmiBackend* backend) : m_backend(backend) {}
    CWmiClient(const CWmiClient&) = delete;
    CWmiClient& operator=(const CWmiClient&) = delete;
    virtual ~CWmiClient();

    CWmiConnection* GetConnection(const std::string& host, const std::string& user,
                                  const std::string& password);
    void RemoveConnection(const std::string& host, const std::string& user,
                          const std::string& password);
    void DisconnectAll();

private:
    platform::WmiBackend* m_backend;
    std::map<std::string, std::unique_ptr<CWmiConnection>> m_connections;
};

bool TestWmiConnection(const std::string& host, const std::string& user,
                       const std::string& password, platform::WmiBackend* backend);
