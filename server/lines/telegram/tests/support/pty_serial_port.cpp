#include "server/lines/telegram/tests/support/pty_serial_port.h"

#include <fstream>
#include <string>

namespace simulator {

PtySerialPort::PtySerialPort(int port) : m_port(port) {
    auto pty = PtyPair::Open();
    if (!pty) {
        return;
    }
    m_pty.emplace(std::move(pty.value()));
    const std::string path = m_folder.Path("SYSTEM.INI");
    std::ofstream file(path, std::ios::trunc);
    file << "[Ports]\nCOM" << port << '=' << m_pty->SlavePath() << '\n';
    file.close();
    if (file) {
        m_settings = std::make_unique<ScopedEnvironmentVariable>("TAMBREL_SYSTEM_INI", path);
    }
}

SerParams PtySerialPort::Params() const {
    SerParams params{};
    params.size = sizeof(SerParams);
    params.port = static_cast<std::uint16_t>(m_port);
    params.baud = 9600;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = 0;
    params.xonChar = 17;
    params.xoffChar = 19;
    params.outQueueSize = 4096;
    params.inQueueSize = 4096;
    params.xoffLimit = 128;
    params.xonLimit = 128;
    return params;
}

} // namespace simulator
