/*
 * Plays a Hayes-style modem on the master side of a pty, with one thread that does the reading and
 * writing there. Each pass of that thread reads what the terminal wrote, holds it back for the
 * simulated line speed, and hands each byte to the command parser, the dial abort or the data
 * path, depending on the mode. Timers, the extension, the remote station and the output follow in
 * the same pass. Public methods take the mutex, change state or queue bytes, and wake the thread
 * through a pipe where output may be waiting. Methods ending in Locked expect the mutex to be held
 * already.
 */
#include "comm/tests/support/pty_modem_simulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tick_count.h"

namespace simulator {
namespace {

// A command line longer than this is answered with ERROR (V.250 asks for at
// least 40 characters; GSM commands with quoted texts need more).
constexpr std::size_t kMaxLine = 255;
// The modem thread looks at its clock at least this often, so that guard
// times and dial delays end although no byte arrives.
constexpr int kPollIntervalMs = 5;

// ResetLocked first sets every register to 0 and then applies these pairs, so a register that is
// not listed starts at 0.
constexpr int kDefaultRegisters[][2] = {
    {0, 0},             // rings before auto-answer (0 = off)
    {1, 0},             // ring counter
    {2, 43},            // escape character "+"
    {3, 13},            // end of line: carriage return
    {4, 10},            // line feed
    {5, 8},             // backspace
    {6, 2},             // wait before blind dialling, s
    {7, 50},            // wait for carrier, s
    {8, 2},             // comma pause, s
    {10, 14}, {12, 50}, // escape guard time, 1/50 s
};

std::string_view ResultText(ModemResultCode code) {
    switch (code) {
    case ModemResultCode::Ok:
        return "OK";
    case ModemResultCode::Connect:
        return "CONNECT";
    case ModemResultCode::Ring:
        return "RING";
    case ModemResultCode::NoCarrier:
        return "NO CARRIER";
    case ModemResultCode::Error:
        return "ERROR";
    case ModemResultCode::NoDialtone:
        return "NO DIALTONE";
    case ModemResultCode::Busy:
        return "BUSY";
    case ModemResultCode::NoAnswer:
        return "NO ANSWER";
    }
    return "ERROR";
}

// Takes a decimal number from the front of `rest`; nullopt when none is there.
std::optional<int> TakeNumber(std::string_view& rest) {
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0]))) {
        return std::nullopt;
    }
    int value = 0;
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) {
        // The cap keeps a long run of digits from overflowing the int, while the loop still
        // consumes all of them. "S0=9999999" yields 100000, which the caller then refuses as above
        // 255.
        value = std::min(value * 10 + (rest[0] - '0'), 100000);
        rest.remove_prefix(1);
    }
    return value;
}

// The bits per second of a termios speed, 0 for one not listed here.
std::uint32_t SpeedValue(speed_t speed) {
    // The B constants are codes of the platform and need not equal the speed they stand for, hence
    // a table rather than a cast.
    switch (speed) {
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    default:
        return 0;
    }
}

} // namespace

// What the extension sees of the modem during one command line, one tick or one held byte. It
// calls the Locked methods directly because the mutex is already held whenever the extension runs.
// The two flags last as long as the session, and ExecuteLineLocked reads them after each command
// the extension takes.
class PtyModemSimulator::Session final : public ModemSession {
public:
    explicit Session(PtyModemSimulator& modem) : m_modem(modem) {}

    void SendRaw(std::string_view bytes) override { m_modem.SendLocked(bytes); }
    void SendInformation(std::string_view text) override { m_modem.SendInformationLocked(text); }
    void SendResult(ModemResultCode code) override { m_modem.SendResultLocked(code); }
    void Fail() override { m_failed = true; }
    void SuppressFinalResult() override { m_suppress = true; }
    // The hold is kept in the modem, not in the session, so it lasts across bytes and passes until
    // ReleaseInput.
    void HoldInput() override { m_modem.m_inputHeld = true; }
    void ReleaseInput() override { m_modem.m_inputHeld = false; }
    [[nodiscard]] int Register(int index) const override {
        return index >= 0 && index < 256 ? m_modem.m_registers[index] : 0;
    }
    void SetRegister(int index, int value) override {
        if (index >= 0 && index < 256) {
            // Registers hold 8 bits here, so 300 is stored as 44; an index outside 0 to 255
            // changes nothing.
            m_modem.m_registers[index] = value & 0xFF;
        }
    }
    [[nodiscard]] bool Echo() const override { return m_modem.m_echo; }
    [[nodiscard]] std::uint32_t Now() const override { return m_modem.Now(); }

    bool m_failed = false;
    bool m_suppress = false;

private:
    PtyModemSimulator& m_modem;
};

PtyModemSimulator::PtyModemSimulator(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return platform::GetTickCount(); })) {
    // No lock is needed yet, since the thread that shares this state starts only at the end of the
    // constructor.
    ResetLocked();
    auto pty = PtyPair::Open();
    if (!pty) {
        m_error = pty.error();
        return;
    }
    m_pty.emplace(std::move(pty.value()));
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_error = "pipe2 failed";
        return;
    }
    m_wakeRead.Reset(fds[0]);
    m_wakeWrite.Reset(fds[1]);
    // Started last, because Run uses the pty and the wake pipe at once. After an earlier return
    // there is no thread, only the text in m_error.
    m_thread = std::thread([this] { Run(); });
}

PtyModemSimulator::~PtyModemSimulator() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set before the wake byte is written, so the pass that the byte starts finds
        // it and returns. The two checks below let the destructor also work when the constructor
        // stopped half way.
        m_stop = true;
    }
    if (m_wakeWrite.IsValid()) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.Get(), &c, 1);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

const std::string& PtyModemSimulator::DevicePath() const {
    static const std::string none;
    return m_pty ? m_pty->SlavePath() : none;
}

void PtyModemSimulator::SetExtension(std::shared_ptr<ModemCommandExtension> extension) {
    std::lock_guard lock(m_mutex);
    m_extension = std::move(extension);
}

// A rate of 0 delivers bytes without delay, and kFollowPortRate takes speed and framing from the
// terminal's port settings. Bytes already queued keep the due times they were given, unless the
// delay is switched off, which releases them all.
void PtyModemSimulator::SetWireRate(std::uint32_t bitsPerSecond) {
    std::lock_guard lock(m_mutex);
    m_wireSetting = bitsPerSecond;
    UpdateWireRateLocked();
}

// 0 means no limit. While the port is set faster than the limit, OnByteLocked drops what arrives,
// so the terminal gets no echo and no answer.
void PtyModemSimulator::SetHighestRate(std::uint32_t bitsPerSecond) {
    std::lock_guard lock(m_mutex);
    m_highestRate = bitsPerSecond;
    UpdateWireRateLocked();
}

std::uint32_t PtyModemSimulator::WireRate() const {
    std::lock_guard lock(m_mutex);
    return m_wireRate;
}

std::uint64_t PtyModemSimulator::ByteTimeMicroseconds() const {
    std::lock_guard lock(m_mutex);
    return ByteTimeNsLocked() / 1000;
}

// CheckTimersLocked reads both values while a dial is under way, so a change also affects a dial
// that has already begun. The delay counts for Connect, Busy and NoAnswer; NoCarrier waits for
// register 7 instead.
void PtyModemSimulator::SetDialOutcome(DialOutcome outcome, std::uint32_t delayMs) {
    std::lock_guard lock(m_mutex);
    m_outcome = outcome;
    m_dialDelayMs = delayMs;
}

void PtyModemSimulator::SetConnectSpeed(std::string speed) {
    std::lock_guard lock(m_mutex);
    m_connectSpeed = std::move(speed);
}

void PtyModemSimulator::Ring() {
    {
        std::lock_guard lock(m_mutex);
        if (m_mode != ModemMode::Command) {
            return;
        }
        // Register 1 counts the rings and register 0 is the number at which the modem answers by
        // itself. With S0=2 the first call sends RING and the second sends RING and then CONNECT.
        // With S0=0 it never answers alone.
        m_registers[1] = std::min(m_registers[1] + 1, 255);
        SendResultLocked(ModemResultCode::Ring);
        if (m_registers[0] > 0 && m_registers[1] >= m_registers[0]) {
            ConnectLocked();
        }
    }
    // The byte ends the thread's poll, so the queued output goes out now and not at the next
    // interval. The pipe does not block: if it is full, a wake-up is already pending.
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.Get(), &c, 1);
}

void PtyModemSimulator::RemoteHangUp() {
    {
        std::lock_guard lock(m_mutex);
        // Tested on the connection and not on the mode, so the remote end can also hang up while
        // the terminal is in online command mode.
        if (!m_connection) {
            return;
        }
        HangUpLocked();
        SendResultLocked(ModemResultCode::NoCarrier);
    }
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.Get(), &c, 1);
}

void PtyModemSimulator::SendRemoteData(std::string_view bytes) {
    {
        std::lock_guard lock(m_mutex);
        // Outside data mode the bytes are dropped, not kept for a later return to the call.
        if (m_mode != ModemMode::Data) {
            return;
        }
        SendLocked(bytes);
    }
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.Get(), &c, 1);
}

// Replaces the entry for the number; a negative descriptor just removes it. The number must equal
// the dialled string without its leading T or P and its trailing ";". Dialling copies the
// descriptor, so a change here takes effect with the next dial and leaves a running call alone.
// The descriptor is not closed here.
void PtyModemSimulator::SetRemoteStation(const std::string& number, int fd) {
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_stations, [&](const auto& entry) { return entry.first == number; });
        if (fd >= 0) {
            m_stations.emplace_back(number, fd);
        }
    }
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.Get(), &c, 1);
}

// Queues the bytes in any mode, with no framing and regardless of the quiet setting.
void PtyModemSimulator::SendUnsolicited(std::string_view bytes) {
    {
        std::lock_guard lock(m_mutex);
        SendLocked(bytes);
    }
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.Get(), &c, 1);
}

bool PtyModemSimulator::IsIdle() const {
    std::lock_guard lock(m_mutex);
    int waiting = 0;
    // On the master side this counts the bytes the terminal has written and the modem thread has
    // not yet read.
    if (!m_pty || ::ioctl(m_pty->MasterFd(), FIONREAD, &waiting) != 0) {
        return false;
    }
    return waiting == 0 && m_output.empty();
}

ModemMode PtyModemSimulator::Mode() const {
    std::lock_guard lock(m_mutex);
    return m_mode;
}

int PtyModemSimulator::Register(int index) const {
    std::lock_guard lock(m_mutex);
    return index >= 0 && index < 256 ? m_registers[index] : 0;
}

// Returned as a copy, because the modem thread goes on appending to the list once the lock is
// released.
std::vector<PtyModemSimulator::CommandRecord> PtyModemSimulator::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::string PtyModemSimulator::LastDialString() const {
    std::lock_guard lock(m_mutex);
    return m_lastDial;
}

std::string PtyModemSimulator::RemoteDataReceived() const {
    std::lock_guard lock(m_mutex);
    return m_remoteData;
}

std::string PtyModemSimulator::AllReceived() const {
    std::lock_guard lock(m_mutex);
    return m_allReceived;
}

std::size_t PtyModemSimulator::BytesRead() const {
    std::lock_guard lock(m_mutex);
    return m_bytesRead;
}

// The waiting methods check their condition under the lock, and again after each pass of the modem
// thread, which notifies every time. If the condition already holds they return at once; false
// means the time ran out.
bool PtyModemSimulator::WaitForCommands(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_commands.size() >= count; });
}

bool PtyModemSimulator::WaitForMode(ModemMode mode, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_mode == mode; });
}

bool PtyModemSimulator::WaitForRemoteData(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_remoteData.size() >= count; });
}

void PtyModemSimulator::Run() {
    for (;;) {
        bool wantOutput = false;
        int station = -1;
        int timeoutMs = kPollIntervalMs;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) {
                return;
            }
            // Writability is asked for only while bytes are waiting; an idle pty is nearly always
            // writable, and poll would then return without ever sleeping.
            wantOutput = !m_output.empty();
            // The station is watched in data mode only, since its bytes are not read in the other
            // modes and would wake poll again and again.
            station = m_mode == ModemMode::Data ? m_station : -1;
            timeoutMs = NextWireWakeMsLocked();
        }
        // The wait happens without the lock, so tests can call the public methods meanwhile.
        pollfd fds[3] = {
            {m_pty->MasterFd(), static_cast<short>(POLLIN | (wantOutput ? POLLOUT : 0)), 0},
            {m_wakeRead.Get(), POLLIN, 0},
            {station, POLLIN, 0},
        };
        ::poll(fds, station >= 0 ? 3 : 2, timeoutMs);
        // The pipe has to be emptied, or it would stay readable and the next poll would return at
        // once. Several wake-ups may collapse into one pass.
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakeRead.Get(), drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard lock(m_mutex);
        StepLocked();
        m_changed.notify_all();
    }
}

// One pass of the modem, with the mutex held. The port settings are read first, because the
// terminal may have changed its speed since the last pass. Input comes before the timers and
// output comes last, so that an answer produced in this pass can leave in it when the wire has no
// delay.
void PtyModemSimulator::StepLocked() {
    const std::uint32_t now = Now();
    UpdateWireRateLocked();
    const std::uint64_t nowNs = WireNowLocked();
    const std::uint64_t byteNs = ByteTimeNsLocked();
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(m_pty->MasterFd(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        m_bytesRead += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n; ++i) {
            // The direct path is taken only when nothing is queued; otherwise a new byte would
            // overtake older ones still on the wire.
            if (byteNs == 0 && m_wireInput.empty()) {
                OnByteLocked(buffer[i], now);
                continue;
            }
            // Each byte arrives one character time after the one before it.
            m_wireInputFreeNs = std::max(m_wireInputFreeNs, nowNs) + byteNs;
            // Bytes and due times are two parallel queues with one entry each per byte. At 9600
            // baud with 10 bits, three bytes read together fall due 1041667, 2083334 and 3125001
            // ns after the read, provided the wire was idle.
            m_wireInput += buffer[i];
            m_wireInputDue.push_back(m_wireInputFreeNs);
        }
    }
    // Due times never decrease along the queue, so the scan can stop at the first byte that is not
    // due yet. Without a delay the whole queue is delivered.
    std::size_t arrived = 0;
    while (arrived < m_wireInput.size() && (byteNs == 0 || m_wireInputDue[arrived] <= nowNs)) {
        OnByteLocked(m_wireInput[arrived], now);
        ++arrived;
    }
    m_wireInput.erase(0, arrived);
    m_wireInputDue.erase(m_wireInputDue.begin(),
                         m_wireInputDue.begin() + static_cast<std::ptrdiff_t>(arrived));
    CheckTimersLocked(now);
    if (m_extension) {
        Session session(*this);
        m_extension->OnTick(session);
    }
    StationStepLocked();
    WriteDueOutputLocked();
}

// Works in two stages: bytes whose time has come move from the wire queue to m_output, and
// m_output is written as far as the pty accepts it. What is left makes Run ask for writability on
// its next poll.
void PtyModemSimulator::WriteDueOutputLocked() {
    const std::uint64_t nowNs = WireNowLocked();
    const bool wire = ByteTimeNsLocked() != 0;
    std::size_t due = 0;
    while (due < m_wireOutput.size() && (!wire || m_wireOutputDue[due] <= nowNs)) {
        ++due;
    }
    m_output.append(m_wireOutput, 0, due);
    m_wireOutput.erase(0, due);
    m_wireOutputDue.erase(m_wireOutputDue.begin(),
                          m_wireOutputDue.begin() + static_cast<std::ptrdiff_t>(due));
    while (!m_output.empty()) {
        const ssize_t n = ::write(m_pty->MasterFd(), m_output.data(), m_output.size());
        if (n <= 0) {
            break;
        }
        m_output.erase(0, static_cast<std::size_t>(n));
    }
}

void PtyModemSimulator::OnByteLocked(char c, std::uint32_t now) {
    // Dropped bytes are missing from m_allReceived too, though m_bytesRead has already counted
    // them.
    if (m_rateTooHigh) {
        return;
    }
    m_allReceived += c;
    // While input is held, the extension gets the byte in place of the parser, so there is neither
    // echo nor mode handling.
    if (m_inputHeld && m_extension) {
        Session session(*this);
        m_extension->OnInput(c, session);
        return;
    }
    switch (m_mode) {
    case ModemMode::Command:
    case ModemMode::OnlineCommand:
        OnCommandByteLocked(c);
        break;
    // Any byte counts here, including a line feed sent after the carriage return of the dial
    // command. The byte is used up and does not begin a new command.
    case ModemMode::Dialling:
        // A key pressed while dialling aborts the call.
        m_mode = ModemMode::Command;
        SendResultLocked(ModemResultCode::NoCarrier);
        break;
    case ModemMode::Data:
        OnDataByteLocked(c, now);
        break;
    }
}

// Collects a command line byte by byte. Outside a line it looks only for "A" followed by "T" or
// "/" and ignores the rest, with m_previous remembering the last byte. The echo is queued before
// the byte is interpreted, so it precedes any result.
void PtyModemSimulator::OnCommandByteLocked(char c) {
    if (m_echo) {
        SendLocked(std::string_view(&c, 1));
    }
    if (!m_inLine) {
        const bool afterA = m_previous == 'A' || m_previous == 'a';
        m_previous = c;
        if (afterA && (c == 'T' || c == 't')) {
            m_inLine = true;
            m_lineBuffer.clear();
        } else if (afterA && c == '/') {
            m_previous = 0;
            // "A/" runs at once, without an end-of-line character, and is recorded as the line it
            // repeats. With no earlier line it runs an empty one, which answers OK.
            m_commands.push_back({m_lastLine, Now()});
            ExecuteLineLocked(m_lastLine);
        }
        return;
    }
    // The end and backspace characters come from registers 3 and 5, so the terminal can change
    // them with "S3=" and "S5=".
    if (c == static_cast<char>(m_registers[3])) {
        m_inLine = false;
        m_previous = 0;
        const std::string line = m_lineBuffer;
        m_commands.push_back({line, Now()});
        // A line that is too long is recorded among the commands but does not become the one "A/"
        // repeats.
        if (line.size() > kMaxLine) {
            SendResultLocked(ModemResultCode::Error);
            return;
        }
        m_lastLine = line;
        ExecuteLineLocked(line);
    } else if (c == static_cast<char>(m_registers[5])) {
        if (!m_lineBuffer.empty()) {
            m_lineBuffer.pop_back();
        }
    } else if (c != '\n' && m_lineBuffer.size() <= kMaxLine) {
        // The buffer may grow to 256 characters, one above the limit. That extra character is what
        // marks the line as too long; further ones are discarded.
        m_lineBuffer += c;
    }
}

// Runs the commands of a line from left to right and sends one final result for all of them:
// "S0=2S0?" gives the information text 002 and then a single OK. The first failure ends the line,
// but commands before it keep their effect. An empty line answers OK.
void PtyModemSimulator::ExecuteLineLocked(const std::string& line) {
    std::string_view rest = line;
    Session session(*this);
    bool suppress = false;
    bool failed = false;
    while (!rest.empty() && !failed && !suppress) {
        if (rest[0] == ' ' || rest[0] == ';') {
            rest.remove_prefix(1);
            continue;
        }
        if (m_extension) {
            // The extension is asked first and can therefore replace a basic command. An empty
            // result or 0 means it did not take the command, and the basic set gets it.
            const auto taken = m_extension->HandleCommand(rest, session);
            if (taken && *taken > 0) {
                rest.remove_prefix(std::min(*taken, rest.size()));
                failed = session.m_failed;
                suppress = session.m_suppress;
                continue;
            }
        }
        failed = !ExecuteBasicLocked(rest, suppress);
    }
    // Suppression wins over failure: whoever set it has sent its own result or wants none.
    if (suppress) {
        return;
    }
    SendResultLocked(failed ? ModemResultCode::Error : ModemResultCode::Ok);
}

// Needs a non-empty `rest`, from which it removes the command and its parameter. False makes the
// whole line end with ERROR; suppressResult is set when the command sends its own result.
bool PtyModemSimulator::ExecuteBasicLocked(std::string_view& rest, bool& suppressResult) {
    const char command = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest.remove_prefix(1);
    switch (command) {
    case 'E':
    case 'Q':
    case 'V': {
        // A missing number means 0, so "E" alone turns the echo off. The setting applies at once:
        // after "Q1" not even the OK of that line is sent.
        const int value = TakeNumber(rest).value_or(0);
        if (value > 1) {
            return false;
        }
        (command == 'E' ? m_echo : command == 'Q' ? m_quiet : m_verbose) = value == 1;
        return true;
    }
    case 'Z':
        (void)TakeNumber(rest);
        // Also ends a call. The rest of the line still runs, so in "ZE0" the echo is off after the
        // reset.
        ResetLocked();
        return true;
    case 'H':
        (void)TakeNumber(rest);
        if (m_connection) {
            // The caller's OK is the only answer; no NO CARRIER is sent for a hang-up the terminal
            // asked for.
            HangUpLocked();
        }
        return true;
    case 'O':
        (void)TakeNumber(rest);
        suppressResult = true;
        if (!m_connection) {
            SendResultLocked(ModemResultCode::NoCarrier);
            return true;
        }
        m_mode = ModemMode::Data;
        // The guard time is counted from the return to data mode, as if a data byte had just
        // passed.
        m_lastDataTick = Now();
        SendResultLocked(ModemResultCode::Connect);
        return true;
    case 'A':
        suppressResult = true;
        // Only a call that has rung can be answered, and ConnectLocked sets the ring counter back
        // to 0.
        if (m_registers[1] == 0) {
            SendResultLocked(ModemResultCode::NoCarrier);
            return true;
        }
        ConnectLocked();
        return true;
    case 'D': {
        std::string_view dial = rest;
        // The dial string takes the rest of the line, including a ";", which DialLocked
        // interprets. Nothing after it runs as a command.
        rest = {};
        if (m_connection) {
            return false;
        }
        DialLocked(dial);
        suppressResult = m_mode == ModemMode::Dialling || m_outcome == DialOutcome::NoDialtone;
        return true;
    }
    case 'S': {
        const auto index = TakeNumber(rest);
        // An index without "?" or "=" is an error, and so is one above 255.
        if (!index || *index > 255 || rest.empty()) {
            return false;
        }
        if (rest[0] == '?') {
            rest.remove_prefix(1);
            char text[8];
            std::snprintf(text, sizeof text, "%03d", m_registers[*index]);
            SendInformationLocked(text);
            return true;
        }
        if (rest[0] != '=') {
            return false;
        }
        rest.remove_prefix(1);
        const auto value = TakeNumber(rest);
        if (!value || *value > 255) {
            return false;
        }
        // The new value already applies to the result of this line, so changing register 3 or 4
        // changes the framing of its OK.
        m_registers[*index] = *value;
        return true;
    }
    case 'I':
        (void)TakeNumber(rest);
        SendInformationLocked("Hayes-compatible modem simulator");
        return true;
    case '&':
    case '\\':
    case '%': {
        // These prefixes need a letter and may have a number, as in "&C1". Apart from "&F", which
        // resets like "Z", such commands are accepted without effect.
        if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest[0]))) {
            return false;
        }
        const char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        rest.remove_prefix(1);
        (void)TakeNumber(rest);
        if (command == '&' && sub == 'F') {
            ResetLocked();
        }
        return true;
    }
    case 'B':
    case 'C':
    case 'L':
    case 'M':
    case 'N':
    case 'P':
    case 'T':
    case 'W':
    case 'X':
    case 'Y':
        (void)TakeNumber(rest);
        return true;
    default:
        return false;
    }
}

void PtyModemSimulator::DialLocked(std::string_view dialString) {
    // "T" and "P" choose tone or pulse; a trailing ";" returns to command
    // mode after dialling (a voice call), answered with OK.
    if (!dialString.empty() && (std::toupper(static_cast<unsigned char>(dialString[0])) == 'T' ||
                                std::toupper(static_cast<unsigned char>(dialString[0])) == 'P')) {
        dialString.remove_prefix(1);
    }
    const bool stayInCommand = !dialString.empty() && dialString.back() == ';';
    if (stayInCommand) {
        dialString.remove_suffix(1);
    }
    // Kept without the T or P and without the ";": "T555;" is stored as "555". Other characters,
    // such as spaces and commas, stay in and count when the number is compared with the stations.
    m_lastDial = std::string(dialString);
    // Cleared first, so that a number without a station does not inherit the one of the previous
    // dial.
    m_dialledStation = -1;
    for (const auto& [number, fd] : m_stations) {
        if (number == m_lastDial) {
            m_dialledStation = fd;
        }
    }
    if (stayInCommand) {
        return;
    }
    if (m_outcome == DialOutcome::NoDialtone) {
        SendResultLocked(ModemResultCode::NoDialtone);
        return;
    }
    // The result comes later, from CheckTimersLocked; until then any byte from the terminal ends
    // the dial.
    m_mode = ModemMode::Dialling;
    m_dialStart = Now();
}

void PtyModemSimulator::CheckTimersLocked(std::uint32_t now) {
    if (m_mode == ModemMode::Dialling) {
        const std::uint32_t elapsed = now - m_dialStart;
        switch (m_outcome) {
        case DialOutcome::Connect:
            if (elapsed >= m_dialDelayMs) {
                ConnectLocked();
            }
            break;
        case DialOutcome::Busy:
        case DialOutcome::NoAnswer:
            if (elapsed >= m_dialDelayMs) {
                m_mode = ModemMode::Command;
                SendResultLocked(m_outcome == DialOutcome::Busy ? ModemResultCode::Busy
                                                                : ModemResultCode::NoAnswer);
            }
            break;
        case DialOutcome::NoCarrier:
            // Register 7 is in seconds: its default of 50 gives NO CARRIER after 50000 ms.
            if (elapsed >= static_cast<std::uint32_t>(m_registers[7]) * 1000u) {
                m_mode = ModemMode::Command;
                SendResultLocked(ModemResultCode::NoCarrier);
            }
            break;
        case DialOutcome::NoDialtone:
        // Nothing is sent for Silent, so the modem stays in dialling mode until a byte aborts the
        // dial or the test sets another outcome.
        case DialOutcome::Silent:
            break;
        }
        return;
    }
    if (m_mode == ModemMode::Data && m_escapeCount > 0 && now - m_lastEscapeTick >= GuardTimeMs()) {
        if (m_escapeCount == 3) {
            // Silence for the guard time after the third escape character.
            m_escapeCount = 0;
            // Only the mode changes: the connection and its station remain, so "O" can resume the
            // call. The parser state is cleared so that the next "AT" is recognised from its
            // start.
            m_mode = ModemMode::OnlineCommand;
            m_inLine = false;
            m_previous = 0;
            SendResultLocked(ModemResultCode::Ok);
        } else {
            // One or two escape characters followed by silence were ordinary data and are passed
            // on late.
            FlushHeldEscapeLocked();
        }
    }
}

// Passes data on but holds back escape characters until it is clear what they are. With the
// default guard time of 1000 ms, the first must follow 1000 ms without data, and the second and
// third must each come less than 1000 ms after the one before. A fourth in a row breaks the
// sequence, and all four go out as data.
void PtyModemSimulator::OnDataByteLocked(char c, std::uint32_t now) {
    const int escape = m_registers[2];
    const std::uint32_t guard = GuardTimeMs();
    // An escape character above 127 switches the escape off.
    if (escape <= 127 && c == static_cast<char>(escape)) {
        if (m_escapeCount == 0 && now - m_lastDataTick >= guard) {
            m_escapeCount = 1;
            m_lastEscapeTick = now;
            return;
        }
        if (m_escapeCount > 0 && m_escapeCount < 3 && now - m_lastEscapeTick < guard) {
            ++m_escapeCount;
            m_lastEscapeTick = now;
            return;
        }
    }
    // The held characters came before this byte, so they have to be passed on first.
    FlushHeldEscapeLocked();
    m_remoteData += c;
    ToStationLocked(std::string_view(&c, 1));
    m_lastDataTick = now;
}

void PtyModemSimulator::ToStationLocked(std::string_view bytes) {
    // A call without a station still records its data in m_remoteData; only the forwarding is left
    // out.
    if (m_station >= 0) {
        m_stationOutput.append(bytes);
    }
}

// The station's bytes reach the terminal in data mode only; what the
// terminal sent goes to the station as the stream takes it.
void PtyModemSimulator::StationStepLocked() {
    if (m_station < 0) {
        return;
    }
    while (!m_stationOutput.empty()) {
        // The mutex is held, so the call must not wait. MSG_NOSIGNAL turns a closed peer into an
        // error return, where a SIGPIPE could end the test process. A partial send leaves the rest
        // queued.
        const ssize_t n = ::send(m_station, m_stationOutput.data(), m_stationOutput.size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        m_stationOutput.erase(0, static_cast<std::size_t>(n));
    }
    // In online command mode the station's bytes stay in its socket and reach the terminal after
    // "O".
    if (m_mode != ModemMode::Data) {
        return;
    }
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::recv(m_station, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            SendLocked(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        // 0 means the station closed its end, while the excepted errors only mean nothing is there
        // now. Any other error ends the call just as a remote hang-up does.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            HangUpLocked();
            SendResultLocked(ModemResultCode::NoCarrier);
        }
        return;
    }
}

void PtyModemSimulator::FlushHeldEscapeLocked() {
    if (m_escapeCount == 0) {
        return;
    }
    m_remoteData.append(static_cast<std::size_t>(m_escapeCount), static_cast<char>(m_registers[2]));
    ToStationLocked(
        std::string(static_cast<std::size_t>(m_escapeCount), static_cast<char>(m_registers[2])));
    // The last held character is the latest data that arrived, so the next guard time counts from
    // it and not from this moment.
    m_lastDataTick = m_lastEscapeTick;
    m_escapeCount = 0;
}

// Shared by a finished dial, "A" and the automatic answer. It must be called before the mode is
// changed, because the mode tells a dial from an answered call.
void PtyModemSimulator::ConnectLocked() {
    // An answered call has no station; a dial has the one of its number.
    m_station = m_mode == ModemMode::Dialling ? m_dialledStation : -1;
    m_stationOutput.clear();
    m_connection = true;
    m_mode = ModemMode::Data;
    // The rings belong to the call just taken; a later "A" needs a new ring.
    m_registers[1] = 0;
    m_escapeCount = 0;
    m_lastDataTick = Now();
    SendResultLocked(ModemResultCode::Connect);
}

// Sends no result, so each caller can give its own: OK after "H", NO CARRIER when the remote end
// left. Bytes the station had not taken yet are discarded, and its descriptor stays open.
void PtyModemSimulator::HangUpLocked() {
    m_station = -1;
    m_stationOutput.clear();
    m_connection = false;
    m_mode = ModemMode::Command;
    m_escapeCount = 0;
    m_inLine = false;
    m_previous = 0;
}

// Restores what the terminal can set with commands and ends a call. What the test has set, such as
// the dial outcome, the stations and the wire rate, is left as it is.
void PtyModemSimulator::ResetLocked() {
    if (m_connection) {
        HangUpLocked();
    }
    for (int& r : m_registers) {
        r = 0;
    }
    for (const auto& [index, value] : kDefaultRegisters) {
        m_registers[index] = value;
    }
    m_echo = true;
    m_quiet = false;
    m_verbose = true;
}

std::uint32_t PtyModemSimulator::GuardTimeMs() const {
    // Register 12 counts fiftieths of a second, 20 ms each: the default 50 gives 1000 ms.
    return static_cast<std::uint32_t>(m_registers[12]) * 20u;
}

// Only queues the bytes; the modem thread writes them in WriteDueOutputLocked. As with input, the
// direct path needs an empty wire queue to keep the order.
void PtyModemSimulator::SendLocked(std::string_view bytes) {
    const std::uint64_t byteNs = ByteTimeNsLocked();
    if (byteNs == 0 && m_wireOutput.empty()) {
        m_output.append(bytes);
        return;
    }
    const std::uint64_t nowNs = WireNowLocked();
    for (const char c : bytes) {
        // Each byte leaves one character time after the one before it.
        m_wireOutputFreeNs = std::max(m_wireOutputFreeNs, nowNs) + byteNs;
        m_wireOutput += c;
        m_wireOutputDue.push_back(m_wireOutputFreeNs);
    }
}

int PtyModemSimulator::NextWireWakeMsLocked() {
    // A byte due on the wire is handled when it is due, not at the next
    // poll interval: at 115200 baud a message is a few milliseconds.
    std::uint64_t next = UINT64_MAX;
    if (!m_wireInputDue.empty()) {
        // The front entry is the earliest, because due times never decrease along the queue.
        next = m_wireInputDue.front();
    }
    if (!m_wireOutputDue.empty()) {
        next = std::min(next, m_wireOutputDue.front());
    }
    if (next == UINT64_MAX) {
        return kPollIntervalMs;
    }
    const std::uint64_t now = WireNowLocked();
    if (next <= now) {
        return 0;
    }
    // Rounded up to whole milliseconds, the unit of poll: 1041667 ns gives 2. Rounding down would
    // turn waits below a millisecond into 0 and make the thread spin.
    const std::uint64_t ms = (next - now + 999999u) / 1000000u;
    return static_cast<int>(std::min<std::uint64_t>(ms, kPollIntervalMs));
}

// Turns the 32-bit millisecond tick into a 64-bit nanosecond count that starts at 0 with the first
// call. Each call adds the ticks since the last one, and the unsigned difference stays right when
// the tick wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
std::uint64_t PtyModemSimulator::WireNowLocked() {
    const std::uint32_t tick = Now();
    if (!m_wireClockStarted) {
        m_wireClockStarted = true;
        m_wireLastTick = tick;
    }
    m_wireNowNs +=
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(tick - m_wireLastTick)) * 1000000u;
    m_wireLastTick = tick;
    return m_wireNowNs;
}

std::uint64_t PtyModemSimulator::ByteTimeNsLocked() const {
    // 0 stands for a wire without delay, which the callers test for.
    if (m_wireRate == 0) {
        return 0;
    }
    // Rounded up, so the wire is never faster than its rate: 10 bits at 9600 baud take 1041667 ns.
    return (static_cast<std::uint64_t>(m_bitsPerByte) * 1000000000u + m_wireRate - 1) / m_wireRate;
}

void PtyModemSimulator::UpdateWireRateLocked() {
    m_rateTooHigh = false;
    // Checked before the fixed rate returns below, so the limit applies whether or not the wire
    // follows the port.
    if (m_highestRate != 0) {
        termios port{};
        m_rateTooHigh = m_pty && ::tcgetattr(m_pty->MasterFd(), &port) == 0 &&
                        SpeedValue(::cfgetospeed(&port)) > m_highestRate;
    }
    if (m_wireSetting != kFollowPortRate) {
        m_wireRate = m_wireSetting;
        // A fixed rate counts a start bit, eight data bits and a stop bit, whatever framing the
        // port has.
        m_bitsPerByte = 10;
        return;
    }
    termios settings{};
    if (!m_pty || ::tcgetattr(m_pty->MasterFd(), &settings) != 0) {
        m_wireRate = 0;
        return;
    }
    // A speed that SpeedValue does not list gives 0, and bytes then pass without delay.
    m_wireRate = SpeedValue(::cfgetospeed(&settings));
    std::uint32_t dataBits = 8;
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    // Start bit, data bits, parity and stop bits: seven data bits with parity and one stop bit
    // make 10, eight without parity and with two stop bits make 11.
    m_bitsPerByte = 1 + dataBits + ((settings.c_cflag & PARENB) != 0 ? 1 : 0) +
                    ((settings.c_cflag & CSTOPB) != 0 ? 2 : 1);
}

// Frames the text as CR LF text CR LF, or without the leading pair after "V0". Unlike results,
// information is sent even after "Q1".
void PtyModemSimulator::SendInformationLocked(std::string_view text) {
    const char cr = static_cast<char>(m_registers[3]);
    const char lf = static_cast<char>(m_registers[4]);
    std::string framed;
    if (m_verbose) {
        framed += cr;
        framed += lf;
    }
    framed.append(text);
    framed += cr;
    framed += lf;
    SendLocked(framed);
}

void PtyModemSimulator::SendResultLocked(ModemResultCode code) {
    // Quiet mode drops every result, RING and CONNECT included.
    if (m_quiet) {
        return;
    }
    const char cr = static_cast<char>(m_registers[3]);
    const char lf = static_cast<char>(m_registers[4]);
    std::string framed;
    if (m_verbose) {
        framed += cr;
        framed += lf;
        framed.append(ResultText(code));
        // The speed is added to the worded result only: with "9600" set it reads "CONNECT 9600",
        // while the numeric form stays the same.
        if (code == ModemResultCode::Connect && !m_connectSpeed.empty()) {
            framed += ' ';
            framed += m_connectSpeed;
        }
        framed += cr;
        framed += lf;
    } else {
        framed = std::to_string(static_cast<int>(code));
        framed += cr;
    }
    SendLocked(framed);
}

} // namespace simulator
