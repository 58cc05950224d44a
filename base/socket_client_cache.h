// CSocketClientCache: a pool of client sockets keyed by host and port, so
// that providers that talk to the same peer again reuse its connection.
// The cache owns its clients; every operation runs under its critical
// section. Callers that share a cached client between threads serialise
// their use of it themselves.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/socket_client.h"
#include "platform/critical_section.h"

class CSocketClientCache {
public:
    CSocketClientCache() = default;
    CSocketClientCache(const CSocketClientCache&) = delete;
    CSocketClientCache& operator=(const CSocketClientCache&) = delete;
    virtual ~CSocketClientCache();

    // The client for "host:port"; a missing one is created unconnected (TCP).
    // The pointer stays valid until the entry is removed.
    CSocketClient* GetClient(const std::string& host, std::uint16_t port);
    // Closes every connected client; the entries stay.
    void DisconnectAll();
    // Closes and deletes the client; false when there is no such entry.
    bool RemoveClient(const std::string& host, std::uint16_t port);
    void RemoveAll();

    [[nodiscard]] std::size_t GetCount();
    [[nodiscard]] static std::string MakeKey(const std::string& host, std::uint16_t port);

private:
    CCriticalSection m_section;
    std::unordered_map<std::string, CSocketClient*> m_clients;
};
