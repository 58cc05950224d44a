// The gateway tests' HTTP server, started and ended with the test.
#include "server/providers/gateway/tests/support/http_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#ifndef MOLTRANE_SOURCE_DIR
#error "the gateway tests need MOLTRANE_SOURCE_DIR"
#endif
#ifndef MOLTRANE_SYSTEM_PYTHON
#error "the gateway tests need MOLTRANE_SYSTEM_PYTHON"
#endif

namespace {
const char* const kPeerScript =
    MOLTRANE_SOURCE_DIR "/server/providers/gateway/tests/support/http_gateway_peer.py";

std::vector<std::string> PeerArguments(const std::string& folder, const HttpPeerOptions& options) {
    std::vector<std::string> arguments = {MOLTRANE_SYSTEM_PYTHON, kPeerScript, folder};
    if (!options.certificate.empty()) {
        arguments.insert(arguments.end(), {"--tls", options.certificate, options.key});
    }
    if (options.silent) {
        arguments.push_back("--silent");
    }
    return arguments;
}

} // namespace

HttpPeer::HttpPeer(const HttpPeerOptions& options)
    : m_peer(PeerArguments(m_folder.Root(), options), "the HTTP server") {}

std::string HttpPeer::Request(int number) const {
    std::ifstream file(m_folder.Path(std::to_string(number) + ".request"), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
