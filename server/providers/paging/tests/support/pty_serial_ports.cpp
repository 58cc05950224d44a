/*
 * Opens a pty for each wanted port, writes the slave paths into a settings file, and points the
 * environment at that file only once it is complete.
 */
#include "server/providers/paging/tests/support/pty_serial_ports.h"

#include <fstream>
#include <string>

namespace paging_test {

PtySerialPorts::PtySerialPorts(const std::vector<int>& ports, const std::vector<int>& absent) {
    const std::string path = m_folder.Path("SYSTEM.INI");
    std::ofstream file(path, std::ios::trunc);
    file << "[Ports]\n";
    for (const int port : absent) {
        file << "COM" << port << '=' << m_folder.Path("absent") << '\n';
    }
    for (const int port : ports) {
        auto pty = simulator::PtyPair::Open();
        if (!pty) {
            // Leaves m_ready false and the environment untouched, so callers must ask IsReady
            // first.
            return;
        }
        file << "COM" << port << '=' << pty.value().SlavePath() << '\n';
        m_ptys.emplace(port, std::move(pty.value()));
    }
    // Closing flushes the file, so a failed write shows in the check below.
    file.close();
    if (!file) {
        return;
    }
    m_settings = std::make_unique<ScopedEnvironmentVariable>("TAMBREL_SYSTEM_INI", path);
    m_ready = true;
}

} // namespace paging_test
