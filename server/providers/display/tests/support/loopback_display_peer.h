// A display on loopback for the network display tests: it listens on a
// free port of 127.0.0.1, counts the connections it accepts and keeps the
// bytes it reads. Its behaviour is the test's choice: read everything,
// never read (with a small receive buffer, so the sender's socket fills),
// close a connection after some bytes, or talk back unasked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace display_test {

class LoopbackDisplayPeer {
public:
    enum class Mode { Read, NeverRead, CloseAfterBytes, TalkBack };

    explicit LoopbackDisplayPeer(Mode mode = Mode::Read, std::size_t closeAfter = 0);
    ~LoopbackDisplayPeer();
    LoopbackDisplayPeer(const LoopbackDisplayPeer&) = delete;
    LoopbackDisplayPeer& operator=(const LoopbackDisplayPeer&) = delete;

    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    [[nodiscard]] int Accepts() const { return m_accepts.load(); }
    [[nodiscard]] std::string Received();
    // Waits (real time, at most `ms`) until `count` bytes arrived in all.
    bool WaitForBytes(std::size_t count, int ms = 5000);
    // Closes the connections it holds, as a display that restarts.
    void DropConnections();

private:
    void Run();

    Mode m_mode;
    std::size_t m_closeAfter;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_accepts{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::mutex m_mutex;
    std::string m_received;
    std::thread m_thread;
};

} // namespace display_test
