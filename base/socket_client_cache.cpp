#include "base/socket_client_cache.h"

#include "base/scoped_lock.h"
#include "base/text.h"

CSocketClientCache::~CSocketClientCache() {
    RemoveAll();
}

std::string CSocketClientCache::MakeKey(const std::string& host, std::uint16_t port) {
    return FormatText("%s:%u", host.c_str(), static_cast<unsigned>(port));
}

CSocketClient* CSocketClientCache::GetClient(const std::string& host, std::uint16_t port) {
    ScopedLock lock(m_section);
    CSocketClient*& client = m_clients[MakeKey(host, port)];
    if (client == nullptr) {
        client = new CSocketClient;
    }
    return client;
}

void CSocketClientCache::DisconnectAll() {
    ScopedLock lock(m_section);
    for (auto& [key, client] : m_clients) {
        if (client->IsConnected() && client->HasSocket()) {
            client->Close();
        }
    }
}

bool CSocketClientCache::RemoveClient(const std::string& host, std::uint16_t port) {
    ScopedLock lock(m_section);
    const auto it = m_clients.find(MakeKey(host, port));
    if (it == m_clients.end()) {
        return false;
    }
    CSocketClient* client = it->second;
    m_clients.erase(it);
    client->Close();
    client->Release(); // the cache's reference, the creator's
    return true;
}

void CSocketClientCache::RemoveAll() {
    ScopedLock lock(m_section);
    for (auto& [key, client] : m_clients) {
        client->Close();
        client->Release();
    }
    m_clients.clear();
}

std::size_t CSocketClientCache::GetCount() {
    ScopedLock lock(m_section);
    return m_clients.size();
}
