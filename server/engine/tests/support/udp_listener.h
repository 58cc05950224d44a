// A UDP socket on a free loopback port that takes datagrams and never
// answers: a silent agent for the plant reads, and a witness that nothing
// was sent where nothing may be.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

class UdpListener {
public:
    UdpListener() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] int Port() const { return m_port; }
    // The datagrams that came, read now and dropped unanswered.
    int Take() {
        int count = 0;
        char buffer[2048];
        while (::recv(m_socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            ++count;
        }
        return count;
    }
    // Whether a datagram came within about two seconds of real time.
    bool Asked() {
        for (int i = 0; i < 2000; ++i) {
            if (Take() > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    platform::UniqueFd m_socket;
    int m_port = 0;
};
