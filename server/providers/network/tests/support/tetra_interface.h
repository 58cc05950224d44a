// A TETRA interface server stand-in, written from the interface's message
// formats: it listens on loopback, takes one connection at a time, collects
// the elements it receives, and answers with "result", "ack", "nak" and
// "done" elements, or anything else a test wants to send (garbage, an
// endless element, pieces of one element). It never blocks: the test steps
// it on its own thread between the provider's steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/xml_scanner.h"
#include "platform/unique_fd.h"

namespace network_test {

class TetraInterfaceStandIn {
public:
    TetraInterfaceStandIn();
    [[nodiscard]] std::uint16_t GetPort() const { return m_port; }

    // Accepts a waiting connection and reads what arrived; returns the
    // elements completed since the last call.
    std::vector<std::string> Step();
    [[nodiscard]] bool HasClient() const { return static_cast<bool>(m_client); }
    // Every element received, in order.
    [[nodiscard]] const std::vector<std::string>& Received() const { return m_received; }
    // Raw bytes to the client; false without one.
    bool Send(const std::string& bytes);
    // The four answers, each one element.
    bool Answer(const std::string& name, const std::string& address, const std::string& id,
                const std::string& extra = std::string());
    // Drops the client's connection.
    void Drop();
    // Stops listening: connects are refused.
    void StopListening();

private:
    platform::UniqueFd m_listener;
    platform::UniqueFd m_client;
    std::uint16_t m_port = 0;
    CXmlElementScanner m_scanner;
    std::vector<std::string> m_received;
};

inline TetraInterfaceStandIn::TetraInterfaceStandIn() {
    m_listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::listen(m_listener.Get(), 4);
    socklen_t length = sizeof address;
    (void)::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

inline std::vector<std::string> TetraInterfaceStandIn::Step() {
    if (m_listener) {
        const int accepted = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_NONBLOCK);
        if (accepted >= 0) {
            m_client.Reset(accepted);
            m_scanner.Reset();
        }
    }
    std::vector<std::string> elements;
    if (!m_client) {
        return elements;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(m_client.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            if (got == 0) {
                m_client.Reset();
            }
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (m_scanner.PutChar(buffer[i])) {
                elements.push_back(m_scanner.TakeElement());
                m_received.push_back(elements.back());
            }
        }
    }
    return elements;
}

inline bool TetraInterfaceStandIn::Send(const std::string& bytes) {
    if (!m_client) {
        return false;
    }
    return ::send(m_client.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

inline bool TetraInterfaceStandIn::Answer(const std::string& name, const std::string& address,
                                          const std::string& id, const std::string& extra) {
    return Send("<" + name + " addr=\"" + address + "\" id=\"" + id + "\"" +
                (extra.empty() ? std::string() : " " + extra) + "/>");
}

inline void TetraInterfaceStandIn::Drop() {
    m_client.Reset();
}

inline void TetraInterfaceStandIn::StopListening() {
    m_listener.Reset();
}

} // namespace network_test
