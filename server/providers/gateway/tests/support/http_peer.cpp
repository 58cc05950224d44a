// The gateway tests' HTTP server, started and ended with the test.
#include "server/providers/gateway/tests/support/http_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#ifndef MOLTRANE_SOURCE_DIR
#error "the gateway tests need MOLTRANE_SOURCE_DIR"
#endif
#ifndef MOLTRANE_SYSTEM_PYTHON
#error "the gateway tests need MOLTRANE_SYSTEM_PYTHON"
#endif

namespace {
// The path is joined by the compiler, so MOLTRANE_SOURCE_DIR has to be a string literal.
const char* const kPeerScript =
    MOLTRANE_SOURCE_DIR "/server/providers/gateway/tests/support/http_gateway_peer.py";

std::vector<std::string> PeerArguments(const std::string& folder, const HttpPeerOptions& options) {
    // The interpreter, the script and the folder come first in fixed order; the options follow
    // only where they differ from the defaults.
    std::vector<std::string> arguments = {MOLTRANE_SYSTEM_PYTHON, kPeerScript, folder};
    // The certificate alone decides on HTTPS: a key without one is ignored.
    if (!options.certificate.empty()) {
        arguments.insert(arguments.end(), {"--tls", options.certificate, options.key});
    }
    if (options.silent) {
        arguments.push_back("--silent");
    }
    if (options.endless) {
        arguments.push_back("--endless");
    }
    if (options.delaySeconds > 0) {
        arguments.insert(arguments.end(), {"--delay", std::to_string(options.delaySeconds)});
    }
    if (!options.bind.empty()) {
        arguments.insert(arguments.end(), {"--bind", options.bind});
    }
    return arguments;
}

} // namespace

// The folder's path is an argument of the server, so m_folder must stay declared before m_peer.
// The reverse order on destruction ends the server before its folder goes.
HttpPeer::HttpPeer(const HttpPeerOptions& options)
    : m_peer(PeerArguments(m_folder.Root(), options), "the HTTP server") {}

namespace {

// A file that can't be opened gives an empty string, not an error, and that is how Request and
// Head report a request that never came.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Written aside and renamed, so that the server never reads half of it.
    const std::string aside = path + ".new";
    // The temporary stream closes at the end of this statement, so all bytes are written before
    // the rename.
    std::ofstream(aside, std::ios::binary) << bytes;
    std::rename(aside.c_str(), path.c_str());
}

} // namespace

std::string HttpPeer::Request(int number) const {
    return ReadFile(m_folder.Path(std::to_string(number) + ".request"));
}

std::string HttpPeer::Head(int number) const {
    return ReadFile(m_folder.Path(std::to_string(number) + ".head"));
}

void HttpPeer::SetReply(int status, const std::string& body) {
    // Body and status are replaced one after the other, each whole but not both at once. Set the
    // reply before the request it is meant for goes out.
    WriteFile(m_folder.Path("reply"), body);
    WriteFile(m_folder.Path("status"), std::to_string(status));
}
