// CSocketClientCache: a pool of client sockets keyed by host and port, so
// that providers that talk to the same peer again reuse its connection.
// The cache holds one reference on each client and hands out counted
// references, so a client removed from the cache while a caller still uses
// it lives on (closed) until that caller lets go. The map is guarded by the
// cache's critical section; clients are closed outside it, so one slow
// close holds up no other caller. Callers that share a cached client
// between threads serialise their use of it themselves.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/socket_client.h"
#include "platform/critical_section.h"

class CSocketClientCache {
public:
    CSocketClientCache() = default;
    CSocketClientCache(const CSocketClientCache&) = delete;
    CSocketClientCache& operator=(const CSocketClientCache&) = delete;
    virtual ~CSocketClientCache();

    // The client for "host:port"; a missing one is created unconnected (TCP).
    [[nodiscard]] CCountedObjectPtr<CSocketClient> GetClient(const std::string& host,
                                                             std::uint16_t port);
    // Closes every connected client; the entries stay.
    void DisconnectAll();
    // Closes the client and drops the cache's reference; false when there
    // is no such entry.
    bool RemoveClient(const std::string& host, std::uint16_t port);
    void RemoveAll();

    [[nodiscard]] std::size_t GetCount();
    [[nodiscard]] static std::string MakeKey(const std::string& host, std::uint16_t port);

private:
    CCriticalSection m_section;
    std::unordered_map<std::string, CCountedObjectPtr<CSocketClient>> m_clients;
};
