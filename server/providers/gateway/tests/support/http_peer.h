// The HTTP server of the gateway tests: http_gateway_peer.py (Python's
// http.server) on loopback, over HTTP or HTTPS, answering as told, late,
// endlessly or never.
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
    bool endless = false;    // a body that never ends
    double delaySeconds = 0; // before every answer
    std::string bind;        // another loopback address than 127.0.0.1

    static HttpPeerOptions Tls(const std::string& certificate, const std::string& key) {
        HttpPeerOptions options;
        options.certificate = certificate;
        options.key = key;
        return options;
    }
    static HttpPeerOptions Silent() {
        HttpPeerOptions options;
        options.silent = true;
        return options;
    }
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
    // Its request line and header lines as they came.
    [[nodiscard]] std::string Head(int number) const;
    // The answer to every later request (instead of 200 "OK").
    void SetReply(int status, const std::string& body);

private:
    TempFolder m_folder;
    ReadyPeer m_peer;
};
