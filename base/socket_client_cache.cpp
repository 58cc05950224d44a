/*
 * Keeps one shared client per text key and leaves connecting it to whoever asked for it. Removing
 * and disconnecting follow one pattern: counted references are copied or moved out under
 * m_section, the lock is released, and only then is Close called, since it may wait for the peer.
 */
#include "base/socket_client_cache.h"

#include "base/scoped_lock.h"
#include "base/text.h"

CSocketClientCache::~CSocketClientCache() {
    RemoveAll();
}

std::string CSocketClientCache::MakeKey(const std::string& host, std::uint16_t port) {
    return FormatText("%s:%u", host.c_str(), static_cast<unsigned>(port));
}

CCountedObjectPtr<CSocketClient> CSocketClientCache::GetClient(const std::string& host,
                                                               std::uint16_t port) {
    ScopedLock lock(m_section);
    // A new key gets an empty pointer, filled through this reference. Both steps happen under one
    // lock, so two callers cannot create rival clients for a key.
    CCountedObjectPtr<CSocketClient>& client = m_clients[MakeKey(host, port)];
    if (client.Get() == nullptr) {
        client = MakeCounted<CSocketClient>();
    }
    return client;
}

void CSocketClientCache::DisconnectAll() {
    std::vector<CCountedObjectPtr<CSocketClient>> clients;
    {
        ScopedLock lock(m_section);
        for (const auto& [key, client] : m_clients) {
            clients.push_back(client);
        }
    }
    for (const auto& client : clients) {
        if (client->IsConnected() && client->HasSocket()) {
            client->Close();
        }
    }
}

bool CSocketClientCache::RemoveClient(const std::string& host, std::uint16_t port) {
    CCountedObjectPtr<CSocketClient> client;
    {
        ScopedLock lock(m_section);
        const auto it = m_clients.find(MakeKey(host, port));
        if (it == m_clients.end()) {
            return false;
        }
        client = it->second;
        m_clients.erase(it);
    }
    if (client.Get() != nullptr) {
        client->Close();
    }
    return true;
}

void CSocketClientCache::RemoveAll() {
    std::unordered_map<std::string, CCountedObjectPtr<CSocketClient>> clients;
    {
        ScopedLock lock(m_section);
        // The swap empties the map at once, so a GetClient during the closing creates a new
        // client.
        clients.swap(m_clients);
    }
    for (const auto& [key, client] : clients) {
        if (client.Get() != nullptr) {
            client->Close();
        }
    }
}

std::size_t CSocketClientCache::GetCount() {
    ScopedLock lock(m_section);
    return m_clients.size();
}
