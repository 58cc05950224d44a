#include "server/lines/tests/support/modem_bench.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/tick_count.h"

#include "comm/tambrel.h"
#include "comm/tambrel_testing.h"

namespace lines_test {
namespace {

std::atomic<std::uint32_t> g_base{0};
std::atomic<std::uint32_t> g_offset{0};

// The clock moves only after the line has been quiet (nothing queued for
// sending, nothing received, the modem idle with its input unchanged) for
// kQuietChecks checks kQuietCheckMs apart. It moves in steps; once it has
// made kStepsBeforeJump steps without anything happening (and no command
// text waits behind a pause of the modem layer, and no time hook watches) it
// jumps to the automaton's next deadline, so that long waits need few quiet
// checks, and a byte late in the kernel's pty buffers cannot make it jump.
constexpr std::uint32_t kTimeStepMs = 250;
constexpr int kStepsBeforeJump = 4;
constexpr int kQuietChecks = 8;
constexpr auto kQuietCheckMs = std::chrono::milliseconds(3);

// The milliseconds to the earliest deadline of the automaton still ahead,
// or the step when none is.
std::uint32_t NextDeadline(const CModemCommand& modem) {
    const std::uint32_t now = TestClock::Now();
    std::uint32_t next = 0;
    for (const std::uint32_t deadline :
         {modem.m_tCommandTimeout, modem.m_tRingbackTimer, modem.m_tDialDurationTimeout,
          modem.m_tRegistrationTimeout}) {
        const auto ahead = static_cast<std::int32_t>(deadline - now);
        if (deadline != 0 && ahead > 0 && (next == 0 || static_cast<std::uint32_t>(ahead) < next)) {
            next = static_cast<std::uint32_t>(ahead);
        }
    }
    return next != 0 ? next : kTimeStepMs;
}

} // namespace

TestClock::TestClock() {
    g_base = platform::GetTickCount();
    g_offset = 0;
    TambrelTestingSetTickSource(&TestClock::Now);
}

TestClock::~TestClock() {
    TambrelTestingSetTickSource(nullptr);
}

void TestClock::Advance(std::uint32_t ms) {
    g_offset += ms;
}

std::uint32_t TestClock::Now() {
    return g_base.load() + g_offset.load();
}

std::uint32_t TestClock::Elapsed() {
    return g_offset.load();
}

ModemBench::ModemBench()
    : m_tambrelSettings("TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")),
      m_modem(std::make_unique<simulator::PtyModemSimulator>(&TestClock::Now)),
      m_sets(std::make_shared<simulator::ModemCommandSets>()),
      m_profile(std::make_unique<CProfile>(m_folder.Path("moltrane.cfg"))),
      m_setup(std::make_unique<ProfileModemSetup>(*m_profile)) {
    m_previousSetup = InstallModemSetup(m_setup.get());
    if (!m_modem->IsRunning()) {
        return;
    }
    m_modem->SetExtension(m_sets);
    std::ofstream(m_folder.Path("SYSTEM.INI")) << "[Ports]\nCOM1=" << m_modem->DevicePath() << "\n";
    std::uint32_t flags = 0;
    const int handle = ModemOpen(1, 9600, 8, 'N', 0, &flags);
    m_port.serialHandle = handle;
    m_port.modemHandle = handle;
}

ModemBench::~ModemBench() {
    if (m_port.modemHandle != 0) {
        ModemClose(m_port.modemHandle);
    }
    if (m_port.serialHandle != 0) {
        SerClose(m_port.serialHandle);
    }
    InstallModemSetup(m_previousSetup);
}

void ModemBench::SetLine(const std::string& key, const std::string& value) {
    SetSetting(ProfileModemSetup::LineSectionName(0), key, value);
}

void ModemBench::SetSetting(const std::string& section, const std::string& key,
                            const std::string& value) {
    (void)m_profile->WriteString(section.c_str(), key.c_str(), value.c_str());
}

std::int32_t ModemBench::Drive(CModemCommand& modem, const TimeHook& onTime,
                               std::uint32_t limitMs) {
    const std::uint32_t start = TestClock::Elapsed();
    int quiet = 0;
    int quietSteps = 0;
    std::size_t received = m_modem->AllReceived().size();
    for (;;) {
        const int state = modem.GetStateIndex();
        if (modem.Run()) {
            return modem.GetResult();
        }
        if (!modem.IsActive()) {
            return kDriveTimedOut;
        }
        const std::size_t nowReceived = m_modem->AllReceived().size();
        const int serial = m_port.serialHandle;
        const bool busy = modem.GetLastModemResult() != 0 || modem.GetStateIndex() != state ||
                          nowReceived != received || SerReceiveReady(serial) > 0 ||
                          SerSendDone(serial) == 0 || !m_modem->IsIdle();
        received = nowReceived;
        if (busy) {
            quiet = 0;
            quietSteps = 0;
            continue;
        }
        std::this_thread::sleep_for(kQuietCheckMs);
        if (++quiet < kQuietChecks) {
            continue;
        }
        quiet = 0;
        if (TestClock::Elapsed() - start >= limitMs) {
            return kDriveTimedOut;
        }
        const bool stepwise = onTime || ++quietSteps <= kStepsBeforeJump ||
                              ModemSendCommandDone(m_port.modemHandle) == 0;
        TestClock::Advance(stepwise ? kTimeStepMs : NextDeadline(modem));
        if (onTime) {
            onTime(TestClock::Elapsed() - start);
        }
    }
}

std::vector<std::string> ModemBench::TakeCommands() {
    const auto records = m_modem->Commands();
    std::vector<std::string> lines;
    for (std::size_t i = m_commandsTaken; i < records.size(); ++i) {
        lines.push_back("AT" + records[i].line);
    }
    m_commandsTaken = records.size();
    return lines;
}

} // namespace lines_test
