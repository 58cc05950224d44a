// The rig of the provider tests, for this module and the provider families
// after it: a line whose serial ports 1 and 2 are ptys of the Hayes modem
// simulator (comm/tests/support, with the GSM, fax and voice command sets),
// the simulated CAPI controller for ISDN lines (its controller 1), a
// settings file read into an installed setup object, the engine's services
// recorded (line failures, follow-up messages, costs; cost rows go to a
// real SQLite call-log database when one is opened), and Tambrel's tick
// source on a test clock that moves only when the line is quiet, so that
// deadlines pass without real waiting.
//
// Drive steps a provider as its line automaton does (Run until finished);
// the real line automaton can drive the same rig.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/profile.h"
#include "comm/tests/support/modem_command_sets.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/call_log_database.h"
#include "server/model/engine_services.h"
#include "server/config/setup.h"

class CServiceProviderAutomat;

namespace provider_test {

// Tambrel's tick count while it lives: frozen, moved only by Advance.
class RigClock {
public:
    RigClock();
    ~RigClock();
    RigClock(const RigClock&) = delete;
    RigClock& operator=(const RigClock&) = delete;

    static void Advance(std::uint32_t ms);
    static std::uint32_t Now();
    // Milliseconds moved since the clock was made.
    static std::uint32_t Elapsed();
};

struct RecordedFailure {
    int line;
    int id;
    std::int32_t value;
    std::string text;
    bool operator==(const RecordedFailure&) const = default;
};

// The engine as the providers see it, recording what they ask of it.
class RigEngineServices : public StandaloneEngineServices {
public:
    platform::Status SetFailure(int line, int id, std::int32_t value, const char* text,
                                bool notify) override;
    void LogCosts(CPageCall& call) override;
    void InsertLogCost(CPageCall& call) override;
    platform::Result<std::string> SubmitMessage(const FollowUpMessage& message) override;
    // The code texts of a catalogue: (group, code) to text.
    [[nodiscard]] std::string GetCodeText(int group, int code,
                                          const std::string& defaultText) override;

    std::map<std::pair<int, int>, std::string> codeTexts;
    std::vector<RecordedFailure> failures;
    std::vector<FollowUpMessage> submitted;
    // The call ids whose costs were logged, in order.
    std::vector<std::string> loggedCosts;
    // Where InsertLogCost writes; none: the rows are only counted.
    CCallLogDatabase* database = nullptr;
    int costRows = 0;
};

class ProviderLineRig {
public:
    static constexpr std::int32_t kDriveTimedOut = -9999;
    static constexpr std::int32_t kNotRunning = -9998;

    // Line 1 on serial port 1, the own location +49 30 1234.
    ProviderLineRig();
    ~ProviderLineRig();
    ProviderLineRig(const ProviderLineRig&) = delete;
    ProviderLineRig& operator=(const ProviderLineRig&) = delete;

    // Both modems run.
    [[nodiscard]] bool IsReady() const;
    // The simulator behind serial port 1 or 2.
    [[nodiscard]] simulator::PtyModemSimulator& Modem(int port = 1);
    [[nodiscard]] simulator::ModemCommandSets& Sets(int port = 1);

    // A key of the settings file; the setup reads the file again.
    void SetSetting(const std::string& section, const std::string& key, const std::string& value);
    // A key of line 1's section "Modem".
    void SetLine(const std::string& key, const std::string& value);
    // Line 1's "CommPort": 1 or 2 for the simulators, -1 the ISDN
    // controller, 0 none.
    void SetLinePort(std::int32_t port);
    // The simulated CAPI controller from its start (installed, one
    // controller, an answering far end, nothing recorded).
    static void ResetCapi();

    [[nodiscard]] CSetup& Setup() { return m_setup; }
    [[nodiscard]] RigEngineServices& Engine() { return m_services; }
    [[nodiscard]] const std::string& SettingsPath() const { return m_settingsPath; }
    [[nodiscard]] TempFolder& Folder() { return m_folder; }

    // Steps the provider until it finishes; its result, kDriveTimedOut
    // when it has not finished after `limitMs` of the test clock's time,
    // kNotRunning when it runs no sequence. The clock moves only while
    // nothing happens on the line's ports.
    std::int32_t Drive(CServiceProviderAutomat& provider, std::uint32_t limitMs = 400000);
    // The same, but it also stops (with kStopped) before a step at which
    // `stop` holds, e.g. once the provider is in a given state.
    static constexpr std::int32_t kStopped = -9997;
    std::int32_t DriveUntil(CServiceProviderAutomat& provider, const std::function<bool()>& stop,
                            std::uint32_t limitMs = 400000);
    // Calls `step` until `done` holds (true) or `limitMs` of the test
    // clock's time have passed (false); the clock moves in 250 ms steps
    // while both modems are quiet. For an owner of a provider, such as the
    // line automaton.
    bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done,
                   std::uint32_t limitMs = 400000);
    // The clock's step while the line is quiet (250 ms by default), for
    // providers whose own deadlines are closer together.
    void SetTimeStep(std::uint32_t ms) { m_timeStepMs = ms; }
    // Steps the provider `count` times without moving the clock.
    static void Step(CServiceProviderAutomat& provider, int count);

    // The command lines a modem got since the last call, each with its "AT".
    [[nodiscard]] std::vector<std::string> TakeCommands(int port = 1);

    // A call-log database in SQLite in the rig's folder, with its tables;
    // cost rows go to it from then on. False with the reason in the log.
    bool OpenCallLog();
    [[nodiscard]] std::string CallLogConnection() const;

private:
    void Reload();

    RigClock m_clock;
    std::uint32_t m_timeStepMs = 250;
    TempFolder m_folder;
    std::string m_settingsPath;
    ScopedEnvironmentVariable m_tambrelSettings;
    std::unique_ptr<simulator::PtyModemSimulator> m_modems[2];
    std::shared_ptr<simulator::ModemCommandSets> m_sets[2];
    std::size_t m_commandsTaken[2] = {0, 0};
    CProfile m_profile;
    CSetup m_setup;
    ScopedSetup m_setupScope;
    RigEngineServices m_services;
    ScopedEngineServices m_servicesScope;
    std::unique_ptr<CCallLogDatabase> m_database;
};

} // namespace provider_test
