// A Tambrel serial port whose device is the slave end of a pty pair: while
// the object lives, a "SYSTEM.INI" of its own names the slave as port
// `port`, and the master end is there for a simulated far end.
#pragma once

#include <memory>
#include <optional>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include "comm/tambrel.h"
#include "comm/tests/support/pty_pair.h"

namespace simulator {

class PtySerialPort {
public:
    explicit PtySerialPort(int port = 1);
    PtySerialPort(const PtySerialPort&) = delete;
    PtySerialPort& operator=(const PtySerialPort&) = delete;

    [[nodiscard]] bool IsReady() const { return m_pty.has_value() && m_settings != nullptr; }
    [[nodiscard]] int MasterFd() const { return m_pty->MasterFd(); }
    [[nodiscard]] PtyPair& Pty() { return *m_pty; }
    // 9600 8N1, no handshake, queues of 4096 bytes, for this port.
    [[nodiscard]] SerParams Params() const;

private:
    int m_port;
    TempFolder m_folder;
    std::optional<PtyPair> m_pty;
    std::unique_ptr<ScopedEnvironmentVariable> m_settings;
};

} // namespace simulator
