// `CServiceProviderQuorvaneNet` (type 98, "Quorvane Net"): the app clients
// over TCP in both directions. A call goes out on a connection of its own
// to the app client's port as the call's signalling element; the app
// clients connect to the server's port ("Port") and send their results,
// acknowledgements, log-ins and log-outs as XML elements, which the engine
// executes.
//
//   "ConnectToService"  180 Connect: the connection, at most 2000 ms
//   "SendCall"          181 Send: the element, until the socket took it
//
// The resident object owns the listener (`CQuorvaneSocketServer`); each
// accepted connection gets a handler thread (`CQuorvaneSocketHandler`).
// Only hosts that configured receivers of the type name may send: others
// are closed and traced. Handlers never call into the engine: each whole
// element goes to the engine's thread through its work queue.
//
// Thread contract: the provider runs on the engine's thread and never
// waits (the connect and the send are stepped); the listener and the
// handlers run on their own threads and share only the peer filter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/nonblocking_socket_client.h"
#include "base/socket_listener.h"
#include "base/socket_server.h"
#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/network/element_reader.h"

// The hosts whose connections are taken: the configured receivers' hosts,
// looked up once (on the first connection's thread) into addresses.
class CQuorvanePeerFilter {
public:
    void SetHosts(std::vector<std::string> hosts);
    // True when `address` (dotted IPv4, or IPv6 text) is one of the hosts'.
    [[nodiscard]] bool Allows(const std::string& address);

private:
    std::mutex m_mutex;
    std::vector<std::string> m_hosts;
    std::set<std::string> m_addresses;
    bool m_bResolved = false;
};

// What the listener hands its handlers.
struct QuorvaneListenerContext {
    CQuorvanePeerFilter filter;
    std::string tracePrefix;
};

class CQuorvaneSocketServer : public CSocketListener {
    DECLARE_RUNTIME_CLASS(CQuorvaneSocketServer)

public:
    CQuorvaneSocketServer() = default;
    ~CQuorvaneSocketServer() override;
};

class CQuorvaneSocketHandler : public CSocketServer {
    DECLARE_CREATABLE_CLASS(CQuorvaneSocketHandler)

public:
    CQuorvaneSocketHandler() = default;

    void OnConnect() override;
    bool OnReceiveText(const std::string& text) override;
    // The connection's client id goes back.
    void OnDisconnect() override;

private:
    std::uint32_t m_nClientId = 0;
    std::string m_sClientName;
    std::string m_sPeer;
    std::string m_sAddress;
    bool m_bRefused = false;
    std::mutex m_lock;
    CElementReader m_reader;
};

class CServiceProviderQuorvaneNet : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderQuorvaneNet)

public:
    static constexpr std::uint16_t kTypeId = 98;
    static constexpr std::int32_t kDefaultPort = 20100;
    static constexpr std::uint32_t kConnectTimeoutMs = 2000;
    // How long the socket may take the element.
    static constexpr std::uint32_t kSendTimeoutMs = 2000;
    static constexpr std::int32_t kSignallingLength = 10000;
    static constexpr std::int32_t kStateConnect = 180;
    static constexpr std::int32_t kStateSend = 181;
    static constexpr std::uint32_t kTraceCategory = 0x4000000;

    CServiceProviderQuorvaneNet() = default;
    ~CServiceProviderQuorvaneNet() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Quorvane Net"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Quorvane Net"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // 15 with a port, else 11 (not resident).
    [[nodiscard]] std::uint32_t GetCapabilities() const override;
    // "G:F": subscriber number, ":", area code.
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

    bool CheckCall(CPageCall& call) override;
    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;
    void Stop() override;

    void Activate() override;
    void Deactivate() override;

    // Where the next call goes (CheckCall set them).
    [[nodiscard]] const std::string& GetHost() const { return m_sHost; }
    [[nodiscard]] std::int32_t GetCallPort() const { return m_nCallPort; }
    [[nodiscard]] std::int32_t GetConfiguredPort() const;
    // The listener's port; 0 when none listens.
    [[nodiscard]] std::uint16_t GetListenerPort() const;
    [[nodiscard]] bool IsListening() const { return m_bListening; }

    // The host a receiver's number names (its subscriber number up to a
    // single ":").
    [[nodiscard]] static std::string HostOfNumber(const CPhoneNumber& number);

private:
    friend struct QuorvaneStates;
    void ReadSettings() const;
    void StateConnect();
    void StateSend();

    mutable bool m_bSettingsRead = false;
    mutable std::int32_t m_nPort = kDefaultPort;
    std::string m_sHost;
    std::int32_t m_nCallPort = kDefaultPort;
    std::string m_sText;
    CTimeout m_deadline;
    CNonBlockingSocketClient m_client;
    std::unique_ptr<QuorvaneListenerContext> m_context;
    // Made when the provider starts listening: an object made only to be
    // listed or asked holds no descriptor.
    std::unique_ptr<CQuorvaneSocketServer> m_pListener;
    bool m_bListening = false;
};
