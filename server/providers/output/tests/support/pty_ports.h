// Ptys behind Tambrel's ports for the tests of the local output: serial
// ports 1 to 3 and parallel ports 1 and 2 on pty pairs, written into the
// Tambrel settings file the test names; parallel port 3 names a device that
// does not exist, so that it does not open. The test reads what a printer
// would get from the master ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm/tests/support/pty_pair.h"

namespace output_test {

class PtyPorts {
public:
    static constexpr int kSerialPorts = 3;
    static constexpr int kParallelPorts = 2;

    // Writes the section "Ports" of `systemIniPath`; `missingDevice` is the
    // path given to parallel port 3.
    PtyPorts(const std::string& systemIniPath, const std::string& missingDevice);

    [[nodiscard]] bool IsReady() const { return m_ready; }
    // COM<n> and LPT<n>, from 1.
    [[nodiscard]] simulator::PtyPair& Serial(int n) { return *m_serial[n - 1]; }
    [[nodiscard]] simulator::PtyPair& Parallel(int n) { return *m_parallel[n - 1]; }

private:
    bool m_ready = true;
    std::vector<std::unique_ptr<simulator::PtyPair>> m_serial;
    std::vector<std::unique_ptr<simulator::PtyPair>> m_parallel;
};

} // namespace output_test
