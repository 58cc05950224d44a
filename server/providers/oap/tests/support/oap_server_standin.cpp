/*
 * Runs the scripted server as a Python child for the lifetime of one object. The constructor
 * starts it with a pipe as its standard output and takes the port from the first line; the
 * destructor kills it. Recorded requests come back through files: Requests reads the temporary
 * folder afresh on each call, so it can be asked repeatedly while the server runs.
 */
#include "server/providers/oap/tests/support/oap_server_standin.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace oap_test {

OapServerStandIn::OapServerStandIn(const std::vector<std::string>& options) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return;
    }
    platform::UniqueFd readEnd(pipeFds[0]);
    platform::UniqueFd writeEnd(pipeFds[1]);
    platform::ChildSetup setup;
    setup.arguments = {"/usr/bin/python3",
                       MOLTRANE_SOURCE_DIR
                       "/server/providers/oap/tests/support/oap_server_standin.py",
                       "--record", m_folder.Root()};
    setup.arguments.insert(setup.arguments.end(), options.begin(), options.end());
    setup.standardOutput = writeEnd.Get();
    auto started = platform::ChildProcess::Start(setup);
    if (!started) {
        return;
    }
    m_child = std::move(*started);
    // While the parent held its own write end, the pipe would not report end of file after the
    // child exits, and the loop would run to its deadline.
    writeEnd.Reset();
    // The first line is the port; a server that does not start in 10 s is none.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{readEnd.Get(), POLLIN, 0};
        // Waits of at most 100 ms keep the deadline checked.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = read(readEnd.Get(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    if (line.find('\n') != std::string::npos) {
        m_nPort = static_cast<std::uint16_t>(std::stoi(line));
    }
}

OapServerStandIn::~OapServerStandIn() {
    if (m_child.IsStarted()) {
        (void)m_child.Kill();
    }
}

std::vector<RecordedRequest> OapServerStandIn::Requests() const {
    struct Entry {
        int number;
        RecordedRequest request;
    };
    std::vector<Entry> entries;
    for (const auto& file : std::filesystem::directory_iterator(m_folder.Root())) {
        const std::string name = file.path().filename().string();
        int number = 0;
        int connection = 0;
        // The .part test is needed because sscanf already returns 2 once both numbers are read,
        // whatever follows them.
        if (name.ends_with(".part") ||
            std::sscanf(name.c_str(), "request-%d-c%d.xml", &number, &connection) != 2) {
            continue;
        }
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        entries.push_back({number, {connection, bytes.str()}});
    }
    // A directory is listed in no defined order; comparing numbers puts 10 after 9.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.number < b.number; });
    std::vector<RecordedRequest> requests;
    for (Entry& entry : entries) {
        requests.push_back(std::move(entry.request));
    }
    return requests;
}

} // namespace oap_test
