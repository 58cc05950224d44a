// The VEZO server stand-in (vezo_server_standin.py) as a child process of a
// test: it listens on a loopback port and takes its cues through a pipe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vezo_test {

class VezoServerStandIn {
public:
    VezoServerStandIn();
    ~VezoServerStandIn();
    VezoServerStandIn(const VezoServerStandIn&) = delete;
    VezoServerStandIn& operator=(const VezoServerStandIn&) = delete;

    [[nodiscard]] bool IsReady() const { return m_nPort > 0; }
    [[nodiscard]] int Port() const { return m_nPort; }

    // One command line; its answer line ("ok" for a cue), empty when the
    // stand-in did not answer within 10 s.
    std::string Command(const std::string& line);

    struct Stats {
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
        bool connected = false;
        int connections = 0;
        int pending = 0;
        int keepAlives = 0;
    };
    Stats GetStats();
    // The names of the messages it received, in order.
    std::vector<std::string> Received();
    // How many of "logins", "calls" or "notifications" came, and the last
    // one's fields.
    int Last(const std::string& what, std::map<std::string, std::string>& fields);

private:
    std::string ReadLine(int timeoutMs);

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_buffered;
    int m_nPort = 0;
};

} // namespace vezo_test
