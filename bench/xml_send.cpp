// XML Send documents parsed, executed and answered per second on one core:
// the command handler and the XML commands over an activated engine, the
// message merged into a new job each time, without queue or sockets. The
// target is 2,000 or more per second.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/model/receiver.h"

namespace {

void BM_XmlSend(benchmark::State& state, const char* password, const char* document) {
    ManualClock clock;
    TempFolder folder;
    CProfile settings(folder.Path("moltrane.ini"));
    (void)settings.WriteInt("Settings", "SocketPort", engine_test::FreeTcpPort());
    auto engine = std::make_unique<CPageEngine>();
    engine->SetSettingsFile(&settings);
    engine->SetCapiDetected(false, false);
    if (!engine->GetCommandHandler().SetPassword(password)) {
        state.SkipWithError("the password cannot be stored");
        return;
    }
    (void)engine->Activate(true);
    auto* receiver = new CReceiver;
    receiver->m_name = "Otto";
    receiver->m_id = "Otto";
    (void)engine->GetTargetList().Add(receiver);
    const std::string text = document;
    std::int64_t answered = 0;
    for (auto _ : state) {
        const std::string reply =
            engine->GetCommandHandler().ExecuteCommand(0x03000001, "NET:127.0.0.1", text);
        answered += reply.empty() ? 0 : 1;
        benchmark::DoNotOptimize(reply);
    }
    if (answered != state.iterations()) {
        state.SkipWithError("a document was not answered");
    }
    state.SetItemsProcessed(state.iterations());
    engine.reset();
}
BENCHMARK_CAPTURE(BM_XmlSend, plain, "",
                  "<PageCmd Name=\"Send\"><Source>Plant</Source><ClientId>C-17</ClientId>"
                  "<Target>Otto</Target><MessageText>Boiler 3 pressure high</MessageText>"
                  "<Priority>3</Priority><Value Name=\"Level\">7</Value>"
                  "<Attribute Name=\"Area\">North</Attribute></PageCmd>");
BENCHMARK_CAPTURE(BM_XmlSend, with_password, "s3cret",
                  "<PageCmd Name=\"Send\" Password=\"s3cret\"><Source>Plant</Source>"
                  "<Target>Otto</Target><MessageText>Boiler 3 pressure high</MessageText>"
                  "</PageCmd>");

} // namespace
