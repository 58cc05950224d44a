// Sending 1 MB over a serial port to a pty, beside a plain write loop on the
// same kind of pty; a reader thread drains the far end in both. The
// processor time is the whole process's: our send thread counts.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/peer_ratio.h"
#include "comm/tambrel.h"

namespace {

constexpr std::size_t kBytes = 1024 * 1024;

// A pty pair in raw mode; the master is read to the end by a thread.
class DrainedPty {
public:
    DrainedPty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(m_master);
        ::unlockpt(m_master);
        m_slavePath = ::ptsname(m_master);
        termios raw{};
        ::tcgetattr(m_master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_master, TCSANOW, &raw);
        // Keeps the slave open between the port's opens.
        m_keeper = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::tcgetattr(m_keeper, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_keeper, TCSANOW, &raw);
    }
    ~DrainedPty() {
        ::close(m_keeper);
        ::close(m_master);
    }
    [[nodiscard]] const std::string& SlavePath() const { return m_slavePath; }

    // Reads until `count` bytes have come.
    std::thread Drain(std::size_t count) const {
        return std::thread([fd = m_master, count] {
            std::vector<char> block(65536);
            std::size_t got = 0;
            while (got < count) {
                const ssize_t n = ::read(fd, block.data(), block.size());
                if (n <= 0) {
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
        });
    }

private:
    int m_master = -1;
    int m_keeper = -1;
    std::string m_slavePath;
};

std::vector<std::uint8_t> Payload() {
    std::vector<std::uint8_t> bytes(kBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    return bytes;
}

void SendBufferOurs(benchmark::State& state) {
    const DrainedPty pty;
    const std::string ini = (std::filesystem::temp_directory_path() /
                             ("moltrane-bench-" + std::to_string(::getpid()) + ".ini"))
                                .string();
    std::ofstream(ini) << "[Ports]\nCOM1=" << pty.SlavePath() << "\n";
    ::setenv("TAMBREL_SYSTEM_INI", ini.c_str(), 1);
    SerParams params{};
    params.size = sizeof params;
    params.port = 1;
    params.baud = 115200;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = SER_HANDSHAKE_NONE;
    params.xonChar = SER_XON;
    params.xoffChar = SER_XOFF;
    params.outQueueSize = 16384;
    params.inQueueSize = 16384;
    params.xoffLimit = 128;
    params.xonLimit = 128;
    std::uint32_t flags = 0;
    const int handle = SerOpen(&params, &flags);
    if (handle <= 0) {
        state.SkipWithError("the port does not open");
        return;
    }
    const auto payload = Payload();
    for (auto _ : state) {
        std::thread reader = pty.Drain(kBytes);
        std::size_t sent = 0;
        while (sent < kBytes) {
            const int n =
                SerSendBuffer(handle, payload.data() + sent, static_cast<int>(kBytes - sent));
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        reader.join();
    }
    SerClose(handle);
    ::unsetenv("TAMBREL_SYSTEM_INI");
    std::filesystem::remove(ini);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(SendBufferOurs)
    ->Name("SerSendBuffer1MB/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void SendBufferPeer(benchmark::State& state) {
    const DrainedPty pty;
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const auto payload = Payload();
    for (auto _ : state) {
        std::thread reader = pty.Drain(kBytes);
        std::size_t sent = 0;
        while (sent < kBytes) {
            const ssize_t n = ::write(fd, payload.data() + sent, kBytes - sent);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        reader.join();
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(SendBufferPeer)
    ->Name("SerSendBuffer1MB/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_INTERLEAVED_RATIOS({"SerSendBuffer1MB", 1.25, true})
