// What a UCP submission costs the server: the UCP provider sends a
// 160-character message with operation 51 over a modem line to the UCP/EMI
// message centre simulator, whose pty modem carries every byte at the
// port's rate (9600 baud, 8N1), so the dialogue lasts as long as its bytes
// need on the wire. The provider is stepped as the engine steps it (every
// 10 ms: ten turns per 100 ms tick), and every millisecond for comparison.
//
// Each row reports the steps, the processor time spent inside them, the
// wire time of the submission's bytes (the frame of operation 51 out, the
// acknowledgement back) and the share of the one in the other, which must
// stay at or below 5 %. The steps include the open pause, which "lapm"
// tells: 0 when the modem layer did not take the connect as error-corrected.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/profile.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "platform/unique_fd.h"
#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"
#include "server/providers/ucp/service_provider_ucp.h"

namespace {

constexpr int kBaud = 9600;
constexpr double kBitsPerByte = 10.0; // start, eight data bits, stop
constexpr double kLimitPercent = 5.0;

class BenchUcpProvider : public CServiceProviderUCP {
public:
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override {
        return CPhoneNumber("49", "172", "2278025", false);
    }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 8; }
    [[nodiscard]] std::string GetName() const override { return "SMS D2"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Vodafone-SMS"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
    [[nodiscard]] bool UseExtendedSubmit() const override { return true; }
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override {
        return number.GetNumber();
    }
};

std::string Text160() {
    std::string text;
    for (int i = 0; i < 160; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

double ThreadCpuMs() {
    timespec now{};
    (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The line: settings file, Tambrel's port map, the modem at the port's
// rate, the centre behind it.
class UcpBenchLine {
public:
    UcpBenchLine()
        : m_folder(std::filesystem::temp_directory_path() /
                   ("moltrane-bench-ucp-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_folder);
        m_modem.SetWireRate(simulator::PtyModemSimulator::kFollowPortRate);
        m_modem.SetConnectSpeed("9600/LAPM");
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            m_stationSide.Reset(fds[0]);
            m_centreSide.Reset(fds[1]);
        }
        m_modem.SetRemoteStation("01722278025", m_stationSide.Get());
        m_centre = std::make_unique<simulator::UcpSmscSimulator>(m_centreSide.Get());
        m_centre->BeCentre();
        const std::string ini = (m_folder / "SYSTEM.INI").string();
        std::ofstream(ini) << "[Ports]\nCOM1=" << m_modem.DevicePath() << "\n";
        ::setenv("TAMBREL_SYSTEM_INI", ini.c_str(), 1);
        m_profile = std::make_unique<CProfile>((m_folder / "moltrane.cfg").string());
        (void)m_profile->WriteString("Settings", "LocationCountry", "49");
        (void)m_profile->WriteString("Settings", "LocationArea", "30");
        (void)m_profile->WriteString("Modem", "CommPort", "1");
        (void)m_profile->WriteString("Modem", "MaxBaudrate", std::to_string(kBaud).c_str());
        m_setup.Read(*m_profile, 1);
        m_scope = std::make_unique<ScopedSetup>(m_setup);
    }
    ~UcpBenchLine() {
        m_scope.reset();
        m_centre.reset();
        m_modem.SetRemoteStation("01722278025", -1);
        ::unsetenv("TAMBREL_SYSTEM_INI");
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

    [[nodiscard]] simulator::UcpSmscSimulator& Centre() { return *m_centre; }

private:
    std::filesystem::path m_folder;
    simulator::PtyModemSimulator m_modem;
    platform::UniqueFd m_stationSide;
    platform::UniqueFd m_centreSide;
    std::unique_ptr<simulator::UcpSmscSimulator> m_centre;
    std::unique_ptr<CProfile> m_profile;
    CSetup m_setup;
    std::unique_ptr<ScopedSetup> m_scope;
};

struct DriveFigures {
    std::int32_t result = -1;
    long steps = 0;
    double cpuMs = 0;
};

// Steps the provider every `stepMs` until it finishes.
DriveFigures Drive(CServiceProviderUCP& provider, int stepMs) {
    DriveFigures figures;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const double before = ThreadCpuMs();
        const bool finished = provider.Run();
        figures.cpuMs += ThreadCpuMs() - before;
        ++figures.steps;
        if (finished) {
            figures.result = provider.GetResult();
            return figures;
        }
        if (!provider.IsActive() || std::chrono::steady_clock::now() > end) {
            return figures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

void Submission(benchmark::State& state) {
    const int stepMs = static_cast<int>(state.range(0));
    UcpBenchLine line;
    BenchUcpProvider provider;
    provider.SetLine(0);
    provider.ConnectToService();
    if (Drive(provider, 1).result != 0) {
        state.SkipWithError("the connect failed");
        return;
    }
    const std::string text = Text160();
    state.counters["lapm"] = provider.GetModemCommand().m_bErrorCorrection;
    DriveFigures total;
    double wireMs = 0;
    int sends = 0;
    for (auto _ : state) {
        CPageCall call;
        call.GetReceiver().m_phoneNumber = CPhoneNumber("", "", "0172555", false);
        call.m_messageText = text;
        provider.SendCall(call);
        const DriveFigures figures = Drive(provider, stepMs);
        if (figures.result != 0) {
            state.SkipWithError(("the submission failed: " + provider.GetErrorText()).c_str());
            return;
        }
        const auto messages = line.Centre().Messages();
        const std::size_t out = messages.back().text.size() + 2;
        const std::size_t back =
            simulator::UcpSmscSimulator::Frame(0, "R/51/A//0172555:050324140733").size();
        wireMs += static_cast<double>(out + back) * kBitsPerByte * 1000.0 / kBaud;
        total.steps += figures.steps;
        total.cpuMs += figures.cpuMs;
        ++sends;
        state.SetIterationTime(figures.cpuMs / 1000.0);
    }
    provider.DisconnectFromService();
    (void)Drive(provider, 1);
    const double share = wireMs > 0 ? total.cpuMs * 100.0 / wireMs : 0;
    state.counters["steps"] = static_cast<double>(total.steps) / sends;
    state.counters["step_ms"] = total.cpuMs / sends;
    state.counters["wire_ms"] = wireMs / sends;
    state.counters["share_pct"] = share;
    state.counters["within_5pct"] = share <= kLimitPercent ? 1 : 0;
}

// {step interval in ms}
BENCHMARK(Submission)
    ->Name("Ucp/submission160@9600")
    ->Arg(10)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
