// A line with a simulated modem for the modem automaton's tests: the pty
// modem simulator with the GSM, fax and voice command sets on Tambrel's
// port 1, a settings file for the line, and Tambrel's clock in the test's
// hand. Drive steps an automaton as its owner would and lets time pass only
// while nothing happens on the line, so deadlines end without real waiting.
// With a time hook the clock moves in 250 ms steps; without one it may jump
// to the automaton's next deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include "base/profile.h"

#include "comm/tests/support/modem_command_sets.h"
#include "comm/tests/support/pty_modem_simulator.h"

#include "server/lines/line_port.h"
#include "server/lines/modem_command.h"
#include "server/lines/modem_setup.h"

namespace lines_test {

// Tambrel's tick count while it lives: frozen, moved only by Advance.
class TestClock {
public:
    TestClock();
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    static void Advance(std::uint32_t ms);
    static std::uint32_t Now();
    // Milliseconds moved since the clock was made.
    static std::uint32_t Elapsed();
};

class ModemBench {
public:
    ModemBench();
    ~ModemBench();
    ModemBench(const ModemBench&) = delete;
    ModemBench& operator=(const ModemBench&) = delete;

    [[nodiscard]] bool IsReady() const { return m_port.modemHandle != 0; }
    [[nodiscard]] simulator::PtyModemSimulator& Modem() { return *m_modem; }
    [[nodiscard]] simulator::ModemCommandSets& Sets() { return *m_sets; }
    [[nodiscard]] CLinePort* Port() { return &m_port; }
    [[nodiscard]] ModemLineSetup& Line() { return *m_setup->GetLine(0); }

    // A key of line 1's modem section, or of another section.
    void SetLine(const std::string& key, const std::string& value);
    void SetSetting(const std::string& section, const std::string& key, const std::string& value);

    // Called each time the clock moved, with the milliseconds since Drive began.
    using TimeHook = std::function<void(std::uint32_t elapsedMs)>;
    // Steps the automaton until it finishes; its result, or kDriveTimedOut
    // when it has not finished after `limitMs` of the test's time.
    static constexpr std::int32_t kDriveTimedOut = -9999;
    std::int32_t Drive(CModemCommand& modem, const TimeHook& onTime = {},
                       std::uint32_t limitMs = 400000);

    // The command lines the modem received since the last call, each with
    // its "AT" (a bare "AT" for an empty line).
    [[nodiscard]] std::vector<std::string> TakeCommands();

private:
    TestClock m_clock;
    TempFolder m_folder;
    ScopedEnvironmentVariable m_tambrelSettings;
    std::unique_ptr<simulator::PtyModemSimulator> m_modem;
    std::shared_ptr<simulator::ModemCommandSets> m_sets;
    std::unique_ptr<CProfile> m_profile;
    std::unique_ptr<ProfileModemSetup> m_setup;
    ModemSetup* m_previousSetup = nullptr;
    CLinePort m_port;
    std::size_t m_commandsTaken = 0;
};

} // namespace lines_test
