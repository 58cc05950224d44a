// The host look-up's stand-in: a name it answers reaches the socket client
// (and the mail client) without the system's resolver, a name it fails
// fails at once, and any other name still goes to the resolver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/host_lookup.h"
#include "base/socket_client.h"
#include "platform/unique_fd.h"

namespace {

TEST(HostLookup, TheStandInAnswersForItsNamesAndTheResolverForTheRest) {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.Get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    std::vector<std::string> asked;
    {
        const ScopedHostLookup lookup(
            [&asked](const std::string& host, const std::string& service, const addrinfo& hints,
                     std::vector<ResolvedAddress>& addresses) -> std::optional<int> {
                asked.push_back(host);
                if (host == "mail.test") {
                    addresses.push_back(LoopbackAddress(service, hints));
                    return 0;
                }
                if (host.ends_with(".invalid")) {
                    return EAI_NONAME;
                }
                return std::nullopt;
            });
        CSocketClient client;
        EXPECT_TRUE(client.Connect("mail.test", port, 2000));
        client.Close();
        CSocketClient nowhere;
        EXPECT_FALSE(nowhere.Connect("host.invalid", port, 2000));
        std::vector<ResolvedAddress> found;
        const addrinfo hints{};
        EXPECT_EQ(LookUpHost("127.0.0.1", "25", hints, found), 0);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front().family, AF_INET);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"mail.test", "host.invalid", "127.0.0.1"}));
    // Gone with its scope: the resolver answers alone again.
    std::vector<ResolvedAddress> found;
    const addrinfo hints{};
    EXPECT_EQ(LookUpHost("127.0.0.1", "25", hints, found), 0);
    EXPECT_EQ(asked.size(), 3U);
}

} // namespace
