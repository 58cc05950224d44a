// One host look-up for the socket classes and the mail client, in place of
// getaddrinfo. A test may stand in for the resolver (ScopedHostLookup), so
// that a name it chose resolves or fails at once and no query leaves the
// machine.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ResolvedAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = 0;
    int socktype = 0;
    int protocol = 0;
};

// 0 with the addresses appended, or an EAI_ code of getaddrinfo.
int LookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
               std::vector<ResolvedAddress>& addresses);

// An answer for `host` (0 with addresses, or an EAI_ code), or none: the
// system's resolver answers then.
using HostLookupFunction = std::function<std::optional<int>(
    const std::string& host, const std::string& service, const addrinfo& hints,
    std::vector<ResolvedAddress>& addresses)>;

// While it lives, LookUpHost asks `lookup` first (from every thread).
class ScopedHostLookup {
public:
    explicit ScopedHostLookup(HostLookupFunction lookup);
    ~ScopedHostLookup();
    ScopedHostLookup(const ScopedHostLookup&) = delete;
    ScopedHostLookup& operator=(const ScopedHostLookup&) = delete;

private:
    HostLookupFunction m_previous;
};

// The loopback address with `port` in `hints`' socket type, for a stand-in.
[[nodiscard]] ResolvedAddress LoopbackAddress(const std::string& service, const addrinfo& hints);
