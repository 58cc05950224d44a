// The HTTP server of the gateway tests: http_gateway_peer.py (Python's
// http.server) on loopback, over HTTP or HTTPS, answering or silent.
#pragma once

#include <cstdint>
#include <string>

#include "platform/child_process.h"
#include "platform/tests/support/ready_peer.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

struct HttpPeerOptions {
    std::string certificate; // with the key: HTTPS
    std::string key;
    bool silent = false;
};

class HttpPeer {
public:
    explicit HttpPeer(const HttpPeerOptions& options = {});
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    // 0 when the server did not start.
    [[nodiscard]] std::uint16_t Port() const { return m_peer.Port(); }
    [[nodiscard]] const std::string& StartError() const { return m_peer.StartError(); }
    // Request `number` (from 1) as the server kept it; empty when none.
    [[nodiscard]] std::string Request(int number) const;

private:
    TempFolder m_folder;
    ReadyPeer m_peer;
};
