// PppDialer starts pppd for a named peer (a file in the peers folder),
// watches its progress from its log output and its exit, and stops it. It
// stands in for the system's dial-up networking service.
//
// pppd runs as a child in a process group of its own, without a shell, with
// the peer name as one argument; a password reaches it through an inherited
// pipe read as an options file, never on its command line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/result.h"

namespace platform {

struct PppSetup {
    std::string program = "/usr/sbin/pppd";
    // pppd reads "call NAME" from here; the folder is also where the peer
    // names are listed from.
    std::string peersFolder = "/etc/ppp/peers";
    // How long a stop waits for pppd to end its link before it is killed.
    int stopWaitMs = 5000;
};

// How far the link has come, from pppd's own messages.
enum class PppPhase {
    Starting,        // pppd runs, the device is being connected
    DeviceConnected, // the serial connection stands (the connect script ended)
    LinkUp,          // the PPP interface is attached to the device
    Authenticated,   // the peer accepted our authentication
    Connected,       // the network protocol is up
    Ended,           // pppd has exited
};

class PppDialer {
public:
    explicit PppDialer(PppSetup setup = {});
    PppDialer(const PppDialer&) = delete;
    PppDialer& operator=(const PppDialer&) = delete;
    // Stops pppd if it still runs.
    ~PppDialer();

    // A peer name is one plain file name: letters, digits, ".", "_" and "-",
    // not starting with ".".
    [[nodiscard]] static bool IsValidPeerName(std::string_view name);
    // The program exists and may be run.
    [[nodiscard]] static bool IsInstalled(const PppSetup& setup);
    // The peers in the folder, sorted; empty when it cannot be read.
    [[nodiscard]] static std::vector<std::string> ListPeers(const PppSetup& setup);

    // Starts pppd for `peer`; a non-empty `password` replaces the peer's own.
    Status Start(const std::string& peer, const std::string& password);
    // Asks pppd to end the link (SIGTERM), kills it when it has not ended
    // within the stop wait, and reaps it. False when nothing ran.
    bool Stop();

    [[nodiscard]] PppPhase GetPhase();
    [[nodiscard]] bool IsRunning();
    // pppd's exit code once it ended (-1 before, or when a signal ended it).
    [[nodiscard]] int GetExitCode();
    // The last line pppd wrote, or why it ended.
    [[nodiscard]] std::string GetLastMessage();

private:
    void Watch();
    void OnLine(const std::string& line);
    bool WaitForEnd(int ms);

    PppSetup m_setup;
    std::mutex m_mutex; // guards everything below except m_thread
    std::condition_variable m_ended;
    ChildProcess m_child;
    bool m_bStarted = false; // from Start to the end of Stop
    bool m_bReaped = true;
    int m_outputFd = -1;
    PppPhase m_phase = PppPhase::Ended;
    int m_exitCode = -1;
    std::string m_lastMessage;
    std::thread m_thread;
};

} // namespace platform
