// The file-exchange gateway's share of the engine turns: the resident
// instance polls a FROM folder that holds 10,000 unrelated files and 100
// received pairs while ten calls are written into the TO folder (nobody
// answers them). A turn is one Poll and one step of every sending instance;
// "longest_turn_ms" is the longest turn until the poll has taken every pair,
// an error above 20 ms. The folder work itself runs on the providers'
// folder threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/config/setup.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/sms_files/service_provider_dialogs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBoundTurnMs = 20;
constexpr int kUnrelatedFiles = 10000;
constexpr int kPairs = 100;
constexpr int kCalls = 10;

// Keeps fractions of a millisecond: 250 microseconds become 0.25, where a cast to whole
// milliseconds would give 0.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_DialogsPollWhileSending(benchmark::State& state) {
    TempFolder folder;
    for (const char* name : {"to", "state", "from"}) {
        fs::create_directories(folder.Path(name));
    }
    CProfile settings(folder.Path("moltrane.ini"));
    (void)settings.WriteString("DIALOGS SMS DC", "PathGsmTo", folder.Path("to").c_str());
    (void)settings.WriteString("DIALOGS SMS DC", "PathGsmState", folder.Path("state").c_str());
    (void)settings.WriteString("DIALOGS SMS DC", "PathGsmFrom", folder.Path("from").c_str());
    (void)settings.WriteString("DIALOGS SMS DC", "PollFromInterval", "1");
    CSetup setup;
    // The folder paths and the poll interval must be in the profile before this read. The setup
    // and its scope object then outlive every provider, as the providers are created inside the
    // benchmark loop.
    setup.Read(settings, 0);
    ScopedSetup scope(setup);
    // Written once, before timing starts. The names begin with "other" and end in ".txt", so they
    // never collide with the D_ and S_ names of the pairs.
    for (int i = 0; i < kUnrelatedFiles; ++i) {
        std::ofstream(folder.Path("from/other" + std::to_string(i) + ".txt")) << "x";
    }
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_providerType = CServiceProviderDIALOGS::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("49", "171", "1111", false);
    double longest = 0;
    std::int64_t turns = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            const std::string n = std::to_string(i);
            // The temporary stream is closed at the end of the statement, so the .dat file is
            // complete before its .sem file appears.
            std::ofstream(folder.Path("from/D_" + n + ".dat")) << "OAdC=01711111\r\nAMsg=ok\r\n";
            // An empty file is enough: the end test below looks only at whether the .sem files
            // still exist.
            std::ofstream(folder.Path("from/S_" + n + ".sem")).close();
        }
        CServiceProviderDIALOGS resident;
        resident.Activate();
        std::vector<std::unique_ptr<CServiceProviderDIALOGS>> senders;
        std::vector<std::unique_ptr<CPageCall>> calls;
        for (int i = 0; i < kCalls; ++i) {
            calls.push_back(std::make_unique<CPageCall>());
            calls.back()->SetReceiver(&receiver);
            calls.back()->m_messageText = "Alarm " + std::to_string(i);
            senders.push_back(std::make_unique<CServiceProviderDIALOGS>());
            senders.back()->ConnectToService();
        }
        bool sent = false;
        // Bounds the wait at 60 seconds, in case a .sem file stays or folder work remains pending.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            const auto start = Clock::now();
            resident.Poll();
            // Starts as true in each turn and ends as true only if Run() returned true for every
            // sender in that same turn.
            bool connected = true;
            for (std::size_t i = 0; i < senders.size(); ++i) {
                CServiceProviderDIALOGS& sender = *senders[i];
                if (!sent) {
                    // Run() stands left of && on purpose: with the operands swapped, the first
                    // sender that returns false would keep the later ones from getting their step
                    // in this turn.
                    connected = sender.Run() && connected;
                } else {
                    (void)sender.Run();
                }
            }
            // All ten calls are handed over in a single turn, inside the timed section, so the
            // cost of sending counts towards the longest turn. The flag then keeps them from being
            // sent again.
            if (!sent && connected) {
                for (std::size_t i = 0; i < senders.size(); ++i) {
                    senders[i]->SendCall(*calls[i]);
                }
                sent = true;
            }
            longest = std::max(longest, Ms(Clock::now() - start));
            ++turns;
            // Looks at the last pair first, so that most waiting turns cost one file check instead
            // of up to 100. This check and the scan below come after the turn was timed and do not
            // add to it.
            if (sent && !fs::exists(folder.Path("from/S_99.sem")) &&
                !resident.IsFolderWorkPending()) {
                // S_99 may vanish before the others, so each .sem file is checked; the scan stops
                // at the first one still there.
                bool left = false;
                for (int i = 0; i < kPairs && !left; ++i) {
                    left = fs::exists(folder.Path("from/S_" + std::to_string(i) + ".sem"));
                }
                if (!left) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Empties the TO folder, so that a further iteration would not start with the files of
        // this one.
        for (const auto& entry : fs::directory_iterator(folder.Path("to"))) {
            fs::remove(entry.path());
        }
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["turns"] = static_cast<double>(turns);
    std::printf("dialogs_exchange: longest engine turn %.3f ms over %lld turns\n", longest,
                static_cast<long long>(turns));
    // Exactly 20 ms still passes. The counters and the printed line come first, so the measured
    // value is shown for a failing run too.
    if (longest > kBoundTurnMs) {
        state.SkipWithError("an engine turn took more than 20 ms");
    }
}

// One iteration is a whole exchange, and its time includes writing the pairs and the pauses
// between turns. The figure to read is the counter, not the benchmark's own time.
BENCHMARK(BM_DialogsPollWhileSending)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
