// The remote station behind the pty modem simulator: whatever the terminal
// sends in data mode comes out of one end of a socketpair, and whatever is
// written there goes to the terminal as the remote station's data, so that
// a simulator of a far end (the UCP/EMI centre, the TAP terminal) runs
// behind the modem as it runs on any byte stream. A thread of its own
// carries the bytes both ways, every millisecond, until destruction.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "comm/tests/support/pty_modem_simulator.h"
#include "platform/unique_fd.h"

namespace simulator {

class ModemRemoteStation {
public:
    explicit ModemRemoteStation(PtyModemSimulator& modem);
    ~ModemRemoteStation();
    ModemRemoteStation(const ModemRemoteStation&) = delete;
    ModemRemoteStation& operator=(const ModemRemoteStation&) = delete;

    // The far end's side of the stream, for the far end's simulator.
    [[nodiscard]] int FarFd() const { return m_far.Get(); }
    // Bytes carried so far in either direction.
    [[nodiscard]] std::size_t Carried() const { return m_carried.load(); }

private:
    void Carry();

    PtyModemSimulator& m_modem;
    platform::UniqueFd m_near;
    platform::UniqueFd m_far;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_carried{0};
    std::thread m_thread;
};

} // namespace simulator
