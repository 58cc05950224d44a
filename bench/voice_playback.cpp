// A voice call's playing: a 60-second message (216,000 bytes of the voice
// modem's ADPCM, 3,600 bytes a second) through `CServiceProviderVoice` over
// the provider rig's line, the provider stepped every 100 ms of the rig's
// test clock as the engine turn steps it.
//
// "bytes_per_second": what the provider hands to the port per second of
// the test clock while it plays; target at least 7,200 (twice what the
// modem plays). "longest_step_ms": the longest single step in real time
// while it plays, which the engine's turn must absorb; target at most 20.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "comm/tambrel.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/voice/service_provider_voice.h"

namespace {

constexpr std::size_t kMessageBytes = 60 * 3600;

class PlaybackEngine : public provider_test::RigEngineServices {
public:
    std::string GetSignFileName(std::int32_t number) override {
        return FormatText("%s/%08X.spc", folder.c_str(), static_cast<std::uint32_t>(number));
    }
    std::string folder;
};

void PlayMinute(benchmark::State& state) {
    double longest = 0;
    double rate = 0;
    for (auto _ : state) {
        provider_test::ProviderLineRig rig;
        if (!rig.IsReady()) {
            state.SkipWithError("no rig");
            return;
        }
        PlaybackEngine engine;
        engine.folder = rig.Folder().Path("");
        ScopedEngineServices scope(engine);
        rig.SetSetting("Voice", "RepeatCount", "1");
        std::string message(kMessageBytes, '\0');
        for (std::size_t i = 0; i < message.size(); ++i) {
            message[i] = static_cast<char>(i * 7 % 256); // a DLE now and then
        }
        std::ofstream(rig.Folder().Path("minute.spc"), std::ios::binary) << message;
        CServiceProviderVoice provider;
        provider.SetLine(0);
        provider.SetSpeechFolder(rig.Folder().Path(""));
        CPageCall call;
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
        call.m_messageText = "minute.spc";
        rig.Sets().QueueDialAnswer(simulator::ModemReply::Results({"VCON"}));
        if (!provider.CheckCall(call)) {
            state.SkipWithError("no voice file");
            return;
        }
        provider.ConnectToService();
        if (rig.Drive(provider) != 0) {
            state.SkipWithError("not connected");
            return;
        }
        provider.SendCall(call);
        std::int32_t result = -1;
        std::uint32_t playStart = 0;
        std::uint32_t playEnd = 0;
        for (int turn = 0; turn < 100000; ++turn) {
            const bool playing = provider.IsInState(CServiceProviderVoice::kStatePlayMessageData);
            const auto start = std::chrono::steady_clock::now();
            const bool done = provider.Run();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (playing) {
                longest = std::max(longest, ms);
                if (playStart == 0) {
                    playStart = provider_test::RigClock::Elapsed();
                }
                playEnd = provider_test::RigClock::Elapsed();
            }
            if (done) {
                result = provider.GetResult();
                break;
            }
            // The modem answers in real time; the turn's 100 ms pass on the
            // test clock once it has.
            const int serial = provider.GetLinePort().serialHandle;
            for (int wait = 0; wait < 200; ++wait) {
                if (rig.Modem().IsIdle() && SerSendDone(serial) != 0 &&
                    SerReceiveReady(serial) == 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            provider_test::RigClock::Advance(100);
        }
        const double seconds = std::max(1u, playEnd - playStart) / 1000.0;
        rate = static_cast<double>(kMessageBytes) / seconds;
        provider.AfterCall(call);
        const std::vector<std::string> played = rig.Sets().Played();
        if (result != 0 || played.empty() || played[0] != message) {
            state.SkipWithError("the message was not played whole");
            return;
        }
    }
    state.counters["bytes_per_second"] = rate;
    state.counters["target_bytes_per_second"] = 7200;
    state.counters["longest_step_ms"] = longest;
    state.counters["target_ms"] = 20;
}
BENCHMARK(PlayMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
