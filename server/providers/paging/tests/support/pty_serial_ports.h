// Several Tambrel serial ports at once, each the slave end of a pty pair:
// while the object lives, one "SYSTEM.INI" of its own names every slave as
// its port, and the master ends are there for simulated paging systems.
// The ports named `absent` lead to a device that does not exist.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include "comm/tests/support/pty_pair.h"

namespace paging_test {

class PtySerialPorts {
public:
    PtySerialPorts(const std::vector<int>& ports, const std::vector<int>& absent);
    PtySerialPorts(const PtySerialPorts&) = delete;
    PtySerialPorts& operator=(const PtySerialPorts&) = delete;

    [[nodiscard]] bool IsReady() const { return m_ready; }
    // The master end of port `port`'s pty.
    [[nodiscard]] int MasterFd(int port) const { return m_ptys.at(port).MasterFd(); }

private:
    TempFolder m_folder;
    std::map<int, simulator::PtyPair> m_ptys;
    std::unique_ptr<ScopedEnvironmentVariable> m_settings;
    bool m_ready = false;
};

} // namespace paging_test
