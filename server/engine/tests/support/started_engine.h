// An engine started and activated on a settings file, as the benches of the
// network and radio providers run it: the file's setup read and installed,
// test lines only if the setup names ports, and a log writer that records.
#pragma once

#include <memory>
#include <vector>

#include "base/profile.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"

namespace engine_test {

struct StartedEngine {
    explicit StartedEngine(CProfile& settings) : installed(ReadSetup(setup, settings)) {
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        engine->SetSetup(EngineSetup{});
        engine->SetLineFactory([this] { return std::make_unique<TestLine>(&lines); });
        engine->SetLogWriter(&log);
        engine->SetCapiDetected(false, false);
        (void)engine->Start();
        (void)engine->Activate(true);
    }
    StartedEngine(const StartedEngine&) = delete;
    StartedEngine& operator=(const StartedEngine&) = delete;

    CSetup setup;
    ScopedSetup installed;
    std::vector<TestLine*> lines;
    RecordingLogWriter log;
    std::unique_ptr<CPageEngine> engine;

private:
    static CSetup& ReadSetup(CSetup& setup, CProfile& settings) {
        setup.Read(settings, 0);
        return setup;
    }
};

} // namespace engine_test
