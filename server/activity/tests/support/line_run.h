// The fixture of the line's tests: one line on COM port 1 of the test
// engine, the scripted provider types A and B and the scripted sign-call
// provider and port check, with Tambrel's clock following the test's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"

#include "server/activity/activity_automat.h"
#include "server/activity/tests/support/scripted_port_check.h"
#include "server/activity/tests/support/scripted_provider.h"
#include "server/activity/tests/support/test_line_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace line_test {

inline constexpr std::uint16_t kTypeA = 10;
inline constexpr std::uint16_t kTypeB = 11;
inline constexpr std::uint16_t kSignType = 90;
inline constexpr std::uint32_t kStepMs = 100;

inline std::shared_ptr<ProviderScript> MakeScript(std::uint16_t type) {
    auto script = std::make_shared<ProviderScript>();
    script->typeId = type;
    return script;
}

class LineRun : public ::testing::Test {
public:
    explicit LineRun(int lines = 1) : engine(lines) {
        RegisterScriptedType(engine.providers, a);
        RegisterScriptedType(engine.providers, b);
        engine.signCallProviders = [this](std::int32_t) {
            return std::make_unique<ScriptedProvider>(sign);
        };
        engine.portChecks = [this](int) { return std::make_unique<ScriptedPortCheck>(check); };
        line = std::make_unique<CActivityAutomat>(engine);
        engine.automats.push_back(line.get());
        line->Start(0);
    }
    ~LineRun() override {
        line.reset();
        engine.automats.clear();
    }

    // One engine turn's step of the line, then time moves on.
    void Step() {
        line->Run();
        clock.Advance(kStepMs);
    }
    // Steps until the active list is empty, the line idle and its provider
    // gone, or until `limitMs` of the test's time passed.
    bool RunUntilQuiet(std::uint32_t limitMs = 3600000) {
        for (std::uint32_t elapsed = 0; elapsed < limitMs; elapsed += kStepMs) {
            Step();
            if (engine.active.GetCount() == 0 && line->IsInState(CActivityAutomat::kIdle) &&
                !line->HasProvider() && !line->HasPortCheck()) {
                return true;
            }
        }
        return false;
    }
    // Steps until the line is in `state`; false when it never gets there.
    bool RunUntilInState(std::int32_t state, std::uint32_t limitMs = 3600000) {
        for (std::uint32_t elapsed = 0; elapsed < limitMs; elapsed += kStepMs) {
            Step();
            if (line->IsInState(state)) {
                return true;
            }
        }
        return false;
    }
    [[nodiscard]] std::uint16_t LoggedState(const std::string& text) const {
        const auto call = engine.FindLogged(text);
        return call.IsAlive() ? static_cast<std::uint16_t>(call->m_state) : std::uint16_t{0xFFFF};
    }
    [[nodiscard]] std::int32_t LoggedResult(const std::string& text) const {
        const auto call = engine.FindLogged(text);
        return call.IsAlive() ? call->m_result.GetCode() : -1;
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    TestLineEngine engine;
    std::shared_ptr<ProviderScript> a = MakeScript(kTypeA);
    std::shared_ptr<ProviderScript> b = MakeScript(kTypeB);
    std::shared_ptr<ProviderScript> sign = MakeScript(kSignType);
    std::shared_ptr<PortCheckScript> check = std::make_shared<PortCheckScript>();
    std::unique_ptr<CActivityAutomat> line;
};

} // namespace line_test
