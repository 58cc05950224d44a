// A pseudo-terminal pair for tests of serial devices: the code under test
// opens the slave by its path as it would open a serial port, and the test
// (or a simulated device) reads and writes the master end. The pair keeps
// its own descriptor of the slave open so that the master never reads end of
// file between two opens of the port, and the slave starts in raw mode so
// that nothing is echoed before the port is configured.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace simulator {

using platform::UniqueFd;

class PtyPair {
public:
    [[nodiscard]] static platform::Result<PtyPair> Open();

    PtyPair(PtyPair&&) = default;
    PtyPair& operator=(PtyPair&&) = default;

    [[nodiscard]] int MasterFd() const { return m_master.Get(); }
    // The path of the slave end, e.g. "/dev/pts/7".
    [[nodiscard]] const std::string& SlavePath() const { return m_slavePath; }

    // Reads from the master until `count` bytes came or `timeout` passed;
    // returns what came.
    [[nodiscard]] std::string Read(std::size_t count, std::chrono::milliseconds timeout);
    // Reads whatever arrives until the line stays quiet for `quiet`.
    [[nodiscard]] std::string ReadUntilQuiet(std::chrono::milliseconds quiet);
    // Writes all bytes to the master (waiting at most `timeout` for room).
    [[nodiscard]] bool Write(std::string_view bytes,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

private:
    PtyPair() = default;

    UniqueFd m_master;
    UniqueFd m_slaveKeeper;
    std::string m_slavePath;
};

} // namespace simulator
