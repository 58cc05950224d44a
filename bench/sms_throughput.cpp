// Messages per minute through one GSM line: the SMS provider against the
// GSM modem simulator on a pty whose wire costs every byte its character
// time at the port's rate (9600 and 115200 baud, 8N1), with a delay per
// message for the network. Real time throughout: the provider is stepped
// as the engine steps it (every 10 ms: ten turns per 100 ms tick), and once
// more every millisecond for comparison.
//
// Each row reports the messages per minute reached, the bound that wire
// time and delay allow (the bytes that must cross the wire one after the
// other: command, prompt, text and Ctrl-Z, answer; plus the delay), and the
// ratio. Rows with no delay show what is left at 115200 baud: the steps. "call" rows run a whole
// call as the line automaton does (connect with the short initialisation, send, hang up); "send"
// rows only the send on an open connection.
//
// "server" rows go end to end through the built server's line: 20 and 100
// "[send(...)]" over TCP to a receiver on line 1, the simulator program at
// the port's rate, timed from the first command to the last message's
// arrival; the ratio is that time over the wire time of the message bytes
// (command, prompt, text and Ctrl-Z, answer). Bound: 1.5 at 9600 baud.
// Every message must reach the modem with its own text: a message counted
// sent that the modem took as text of another fails the row. The server's
// folder (status file, call-log database) is on /dev/shm where there is
// one, so that the rows measure the line, not the disk's flushes; with
// MOLTRANE_BENCH_DISK=1 it is in the temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <vector>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/profile.h"
#include "comm/tambrel.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"
#include "server/providers/sms_gsm/service_provider_sms_gsm.h"
#include "server/providers/tests/support/gsm_sms_modem.h"

#if defined(MOLTRANE_PROGRAM) && defined(GSM_MODEM_SIMULATOR)
#include "server/app/tests/support/server_run.h"
#endif

namespace {

constexpr int kMessages = 8;
// Arguments are {baud, step interval in ms, delay per message in ms}.
constexpr std::uint32_t kDefaultDelayMs = 500;
constexpr const char* kNumber = "+491711234567";

std::string Text160() {
    std::string text;
    for (int i = 0; i < 160; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

// The line: settings file, Tambrel's port map, the simulator.
class SmsBenchLine {
public:
    SmsBenchLine(int baud, std::uint32_t delayMs)
        : m_folder(std::filesystem::temp_directory_path() /
                   ("moltrane-bench-sms-" + std::to_string(::getpid()))),
          m_sms(std::make_shared<simulator::GsmSmsModem>()) {
        std::filesystem::create_directories(m_folder);
        m_modem.SetExtension(m_sms);
        m_modem.SetWireRate(simulator::PtyModemSimulator::kFollowPortRate);
        m_sms->SetMessageDelay(delayMs);
        const std::string ini = (m_folder / "SYSTEM.INI").string();
        std::ofstream(ini) << "[Ports]\nCOM1=" << m_modem.DevicePath() << "\n";
        ::setenv("TAMBREL_SYSTEM_INI", ini.c_str(), 1);
        m_profile = std::make_unique<CProfile>((m_folder / "moltrane.cfg").string());
        (void)m_profile->WriteString("Modem", "CommPort", "1");
        (void)m_profile->WriteString("Modem", "MaxBaudrate", std::to_string(baud).c_str());
        (void)m_profile->WriteString("Modem", "GSM", "1");
        (void)m_profile->WriteString("Modem", "Init", "ATE1V1+CMGF=1");
        m_setup.Read(*m_profile, 1);
        m_scope = std::make_unique<ScopedSetup>(m_setup);
    }
    ~SmsBenchLine() {
        m_scope.reset();
        ::unsetenv("TAMBREL_SYSTEM_INI");
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

    [[nodiscard]] simulator::PtyModemSimulator& Modem() { return m_modem; }
    [[nodiscard]] simulator::GsmSmsModem& Sms() { return *m_sms; }

private:
    std::filesystem::path m_folder;
    simulator::PtyModemSimulator m_modem;
    std::shared_ptr<simulator::GsmSmsModem> m_sms;
    std::unique_ptr<CProfile> m_profile;
    CSetup m_setup;
    std::unique_ptr<ScopedSetup> m_scope;
};

// Steps the provider every `stepMs` until it finishes; its result.
std::int32_t Drive(CServiceProviderSmsGsm& provider, int stepMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!provider.Run()) {
        if (!provider.IsActive() || std::chrono::steady_clock::now() > end) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return provider.GetResult();
}

// The bytes that cross the wire one after the other per message, and the
// bound in messages per minute at `baud` with the delay.
double WireSeconds(int baud, const std::string& number, std::size_t textBytes) {
    const std::string command = "AT+CMGS=\"" + number + "\"\r";
    const std::size_t prompt = 4;  // "\r\n> "
    const std::size_t answer = 17; // "\r\n+CMGS: 1\r\n\r\nOK\r\n"
    const std::size_t bytes = command.size() + prompt + textBytes + 1 + answer;
    return static_cast<double>(bytes) * 10.0 / baud;
}

double BoundPerMinute(int baud, std::size_t textBytes, std::uint32_t delayMs) {
    return 60.0 / (WireSeconds(baud, kNumber, textBytes) + delayMs / 1000.0);
}

void Throughput(benchmark::State& state, bool wholeCall) {
    const int baud = static_cast<int>(state.range(0));
    const int stepMs = static_cast<int>(state.range(1));
    const auto delayMs = static_cast<std::uint32_t>(state.range(2));
    SmsBenchLine line(baud, delayMs);
    const std::string text = Text160();
    double perMinute = 0;
    for (auto _ : state) {
        CServiceProviderSmsGsm provider;
        provider.SetLine(0);
        provider.ConnectToService();
        if (Drive(provider, 1) != 0) {
            state.SkipWithError("the connect failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kMessages; ++i) {
            if (wholeCall && i > 0) {
                provider.ConnectToService();
                if (Drive(provider, stepMs) != 0) {
                    state.SkipWithError("a connect failed");
                    return;
                }
            }
            CPageCall call;
            call.GetReceiver().m_phoneNumber = CPhoneNumber("", "", kNumber, false);
            call.m_messageText = text;
            provider.SendCall(call);
            if (Drive(provider, stepMs) != 0) {
                state.SkipWithError(("a send failed: " + provider.GetErrorText()).c_str());
                return;
            }
            if (wholeCall) {
                provider.DisconnectFromService();
                (void)Drive(provider, stepMs);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        perMinute = kMessages * 60.0 / seconds;
        provider.DisconnectFromService();
        (void)Drive(provider, 1);
    }
    const double bound = BoundPerMinute(baud, text.size(), delayMs);
    state.counters["msg_per_min"] = perMinute;
    state.counters["bound_per_min"] = bound;
    state.counters["ratio"] = perMinute / bound;
}

void SendOnly(benchmark::State& state) {
    Throughput(state, false);
}

void WholeCall(benchmark::State& state) {
    Throughput(state, true);
}

// {baud, step interval in ms, delay per message in ms}
BENCHMARK(SendOnly)
    ->Name("SmsGsm/send")
    ->Args({9600, 10, kDefaultDelayMs})
    ->Args({115200, 10, kDefaultDelayMs})
    ->Args({115200, 1, kDefaultDelayMs})
    ->Args({9600, 10, 0})
    ->Args({115200, 10, 0})
    ->Args({115200, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(WholeCall)
    ->Name("SmsGsm/call")
    ->Args({9600, 10, kDefaultDelayMs})
    ->Args({115200, 10, kDefaultDelayMs})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

#if defined(MOLTRANE_PROGRAM) && defined(GSM_MODEM_SIMULATOR)
// {messages, baud}
void ThroughTheServer(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    const int baud = static_cast<int>(state.range(1));
    const std::string number = "4917012345";
    const std::string text = Text160();
    const char* disk = std::getenv("MOLTRANE_BENCH_DISK");
    const bool onDisk =
        (disk != nullptr && *disk == '1') || !std::filesystem::is_directory("/dev/shm");
    const std::filesystem::path folder =
        (onDisk ? std::filesystem::temp_directory_path() : std::filesystem::path("/dev/shm")) /
        ("moltrane-bench-sms-server-" + std::to_string(::getpid()));
    double seconds = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        server_run::ServerRun run(folder.string());
        if (!run.StartModem({"--rate", std::to_string(baud)})) {
            state.SkipWithError("the simulator did not start");
            return;
        }
        run.WriteSettings(
            "", "[Receiver1]\nName=Alice\nType=44\nNumber=" + number +
                    "\n[Modem]\nCommPort=1\nGSM=1\nMaxBaudrate=" + std::to_string(baud) + "\n");
        if (!run.StartServer()) {
            state.SkipWithError("the server did not start");
            return;
        }
        std::vector<std::string> commands;
        for (int i = 0; i < messages; ++i) {
            commands.push_back("[send(E|Alice|" + text + "|||||)]");
        }
        const auto start = std::chrono::steady_clock::now();
        (void)server_run::SendAndCollect(run.client.Get(), commands, commands.size());
        const bool all = server_run::WaitUntil(
            [&] {
                return server_run::ReadSmsLog(run.smsLog).size() >=
                       static_cast<std::size_t>(messages);
            },
            run.Children(), std::chrono::minutes(10));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<server_run::SimulatedSms> received = server_run::ReadSmsLog(run.smsLog);
        const bool intact =
            std::all_of(received.begin(), received.end(), [&](const server_run::SimulatedSms& sms) {
                return sms.destination == number && sms.text == text;
            });
        (void)run.server->Signal(SIGTERM);
        (void)run.WaitForServerEnd();
        run.StopModem();
        if (!all) {
            state.SkipWithError("not every message reached the modem");
            return;
        }
        if (!intact || received.size() != static_cast<std::size_t>(messages)) {
            state.SkipWithError("a message reached the modem with another's bytes in it");
            return;
        }
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(folder);
    const double wire = messages * WireSeconds(baud, number, text.size());
    state.counters["seconds"] = seconds;
    state.counters["wire_seconds"] = wire;
    state.counters["ratio"] = seconds / wire;
    if (baud == 9600 && seconds / wire > 1.5) {
        // A skipped row shows no counters: the figures go out here.
        std::printf("SmsGsm/server/%d/%d: %.2f s, wire %.2f s, ratio %.2f\n", messages, baud,
                    seconds, wire, seconds / wire);
        state.SkipWithError("out of bounds: more than 1.5 times the wire time at 9600 baud");
    }
}

BENCHMARK(ThroughTheServer)
    ->Name("SmsGsm/server")
    ->Args({20, 9600})
    ->Args({100, 9600})
    ->Args({20, 115200})
    ->Args({100, 115200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
#endif

} // namespace
