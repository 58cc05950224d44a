// The host look-up and its stand-in.
#include "base/host_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// The stand-in is the seam of the tests; it lives in one place for the
// process like the resolver it replaces.
struct LookupSeam {
    // Guards `lookup`, and is held only while that is copied or exchanged, not while it runs.
    std::mutex mutex;
    HostLookupFunction lookup;
};

LookupSeam& Seam() {
    // Built on first use, so a look-up made during static initialisation already finds it.
    static LookupSeam seam;
    return seam;
}

} // namespace

int LookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
               std::vector<ResolvedAddress>& addresses) {
    HostLookupFunction lookup;
    {
        const std::scoped_lock lock(Seam().mutex);
        lookup = Seam().lookup;
    }
    if (lookup) {
        // Any code ends the look-up here, errors included; only an empty optional goes on to
        // getaddrinfo.
        if (const std::optional<int> answer = lookup(host, service, hints, addresses)) {
            return *answer;
        }
    }
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (result != 0) {
        return result;
    }
    // Frees the list on every way out, also when push_back throws.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        ResolvedAddress address;
        // The cap keeps the copy inside sockaddr_storage.
        const auto length = std::min<socklen_t>(ai->ai_addrlen, sizeof address.address);
        std::copy_n(reinterpret_cast<const char*>(ai->ai_addr), length,
                    reinterpret_cast<char*>(&address.address));
        address.length = length;
        address.family = ai->ai_family;
        address.socktype = ai->ai_socktype;
        address.protocol = ai->ai_protocol;
        addresses.push_back(address);
    }
    return 0;
}

ScopedHostLookup::ScopedHostLookup(HostLookupFunction lookup) {
    const std::scoped_lock lock(Seam().mutex);
    m_previous = std::move(Seam().lookup);
    Seam().lookup = std::move(lookup);
}

ScopedHostLookup::~ScopedHostLookup() {
    const std::scoped_lock lock(Seam().mutex);
    Seam().lookup = std::move(m_previous);
}

ResolvedAddress LoopbackAddress(const std::string& service, const addrinfo& hints) {
    ResolvedAddress resolved;
    auto* in = reinterpret_cast<sockaddr_in*>(&resolved.address);
    in->sin_family = AF_INET;
    // The service has to be a number: "25" gives port 25, while a name gives 0.
    in->sin_port = htons(static_cast<std::uint16_t>(std::strtoul(service.c_str(), nullptr, 10)));
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    resolved.length = sizeof(sockaddr_in);
    resolved.family = AF_INET;
    // A socket type of 0 in the hints means any type, but a resolved address needs a definite one.
    resolved.socktype = hints.ai_socktype != 0 ? hints.ai_socktype : SOCK_STREAM;
    resolved.protocol = hints.ai_protocol;
    return resolved;
}
