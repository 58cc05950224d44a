// The scripted OAP server (oap_server_standin.py) as a child process: its
// port, and the requests it recorded, in the order they arrived.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/tests/support/temp_folder.h"

namespace oap_test {

struct RecordedRequest {
    int connection = 0; // counted from 0 in the order the server accepted
    std::string bytes;
};

class OapServerStandIn {
public:
    // Started with the script's options ("--statuses", "3:200", ...).
    explicit OapServerStandIn(const std::vector<std::string>& options = {});
    ~OapServerStandIn();
    OapServerStandIn(const OapServerStandIn&) = delete;
    OapServerStandIn& operator=(const OapServerStandIn&) = delete;

    // 0 when the server did not start.
    [[nodiscard]] std::uint16_t Port() const { return m_nPort; }
    [[nodiscard]] std::vector<RecordedRequest> Requests() const;
    // The folder where the requests are recorded.
    [[nodiscard]] const std::string& Folder() const { return m_folder.Root(); }

private:
    TempFolder m_folder;
    platform::ChildProcess m_child;
    std::uint16_t m_nPort = 0;
};

} // namespace oap_test
