#include "server/lines/telegram/tests/support/modem_remote_station.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace simulator {

ModemRemoteStation::ModemRemoteStation(PtyModemSimulator& modem) : m_modem(modem) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) == 0) {
        m_near.Reset(fds[0]);
        m_far.Reset(fds[1]);
    }
    m_thread = std::thread([this] { Carry(); });
}

ModemRemoteStation::~ModemRemoteStation() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ModemRemoteStation::Carry() {
    std::size_t taken = 0;
    std::string toFar;
    while (!m_stop && m_near.Get() >= 0) {
        const std::string sent = m_modem.RemoteDataReceived();
        if (sent.size() > taken) {
            toFar.append(sent, taken, std::string::npos);
            m_carried += sent.size() - taken;
            taken = sent.size();
        }
        while (!toFar.empty()) {
            const ssize_t put = ::write(m_near.Get(), toFar.data(), toFar.size());
            if (put <= 0) {
                break;
            }
            toFar.erase(0, static_cast<std::size_t>(put));
        }
        char buffer[2048];
        const ssize_t got = ::read(m_near.Get(), buffer, sizeof buffer);
        if (got > 0) {
            m_modem.SendRemoteData(std::string_view(buffer, static_cast<std::size_t>(got)));
            m_carried += static_cast<std::size_t>(got);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace simulator
