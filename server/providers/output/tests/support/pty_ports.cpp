/*
 * Opens the pty pairs and writes their slave paths, with the missing device as LPT3, into the
 * settings file, which must happen before that file is read.
 */
#include "server/providers/output/tests/support/pty_ports.h"

#include <fstream>

namespace output_test {

PtyPorts::PtyPorts(const std::string& systemIniPath, const std::string& missingDevice) {
    std::string ports = "[Ports]\n";
    const auto add = [&](std::vector<std::unique_ptr<simulator::PtyPair>>& list, const char* key,
                         int count) {
        for (int n = 1; n <= count; ++n) {
            auto pair = simulator::PtyPair::Open();
            if (!pair) {
                m_ready = false;
                // Leaves only the lambda: the file is still written with the ports opened so far,
                // so check IsReady() before using Serial or Parallel.
                return;
            }
            list.push_back(std::make_unique<simulator::PtyPair>(std::move(*pair)));
            ports += std::string(key) + std::to_string(n) + "=" + list.back()->SlavePath() + "\n";
        }
    };
    add(m_serial, "COM", kSerialPorts);
    add(m_parallel, "LPT", kParallelPorts);
    ports += "LPT3=" + missingDevice + "\n";
    std::ofstream(systemIniPath) << ports;
}

} // namespace output_test
