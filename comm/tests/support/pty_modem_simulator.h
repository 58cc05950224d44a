// A Hayes modem on the far end of a pty pair, for tests of everything that
// talks AT commands over a serial port. It follows the public Hayes / V.250
// conventions: command lines "AT...<CR>" with echo (E), quiet (Q) and
// verbose or numeric results (V), the S-registers, dialling with an outcome
// the test chooses, a data mode after CONNECT that carries bytes to and from
// a simulated remote station, and the "+++" escape framed by guard times.
//
// The simulator runs on its own thread from construction to destruction.
// Time comes from a clock the test may replace, so that guard times and the
// wait for carrier can pass without real waiting. Extra command sets (GSM,
// fax, voice) plug in through ModemCommandExtension.
//
// A pty carries bytes at once. With a wire rate (SetWireRate) the simulator
// behaves like a serial line of that speed: every byte in either direction
// takes its character time (start bit, data bits, parity, stop bits) on the
// simulator's clock, one after the other, before the modem sees it or the
// terminal can read it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comm/tests/support/pty_pair.h"

namespace simulator {

// The Hayes result codes; the value is the numeric form (V0).
enum class ModemResultCode {
    Ok = 0,
    Connect = 1,
    Ring = 2,
    NoCarrier = 3,
    Error = 4,
    NoDialtone = 6,
    Busy = 7,
    NoAnswer = 8,
};

// What happens when the modem dials.
enum class DialOutcome {
    Connect,    // CONNECT after the dial delay, then data mode
    Busy,       // BUSY after the dial delay
    NoAnswer,   // NO ANSWER after the dial delay
    NoDialtone, // NO DIALTONE at once
    NoCarrier,  // no carrier ever: NO CARRIER when S7 seconds have passed
    Silent,     // the modem never answers the dial at all
};

enum class ModemMode {
    Command,       // off line, taking AT commands
    Dialling,      // a dial runs; any character aborts it
    Data,          // on line: bytes go to the remote station
    OnlineCommand, // on line after "+++": AT commands, ATO returns to data
};

class ModemSession;

// An extra command set. The simulator offers every command of a line to the
// extension before its own set.
class ModemCommandExtension {
public:
    virtual ~ModemCommandExtension() = default;

    // `rest` is the command line from the current command to its end (for
    // "AT+CMGF=1;E0" first "+CMGF=1;E0", later "E0"). Returns the number of
    // characters taken (a ";" that ends an extended command included), or
    // nullopt when the command is not the extension's. A command that fails
    // calls session.Fail(); the line then ends with ERROR.
    virtual std::optional<std::size_t> HandleCommand(std::string_view rest,
                                                     ModemSession& session) = 0;

    // Every character that reaches the modem while the extension holds the
    // input (ModemSession::HoldInput), e.g. the text of an SMS up to Ctrl-Z.
    virtual void OnInput(char /*c*/, ModemSession& /*session*/) {}

    // Every turn of the modem thread (at least every few milliseconds of
    // real time), for answers that wait for the clock.
    virtual void OnTick(ModemSession& /*session*/) {}
};

// What an extension may do with the modem; valid only inside its calls.
class ModemSession {
public:
    virtual ~ModemSession() = default;
    // Raw bytes to the terminal.
    virtual void SendRaw(std::string_view bytes) = 0;
    // An information text framed as V1 or V0 asks ("\r\n" text "\r\n").
    virtual void SendInformation(std::string_view text) = 0;
    // A final result, in the verbose or numeric form that V selects.
    virtual void SendResult(ModemResultCode code) = 0;
    // The line ends with ERROR instead of OK.
    virtual void Fail() = 0;
    // The line ends without a final result (the extension sends its own,
    // possibly later).
    virtual void SuppressFinalResult() = 0;
    // Characters go to OnInput until ReleaseInput.
    virtual void HoldInput() = 0;
    virtual void ReleaseInput() = 0;
    [[nodiscard]] virtual int Register(int index) const = 0;
    virtual void SetRegister(int index, int value) = 0;
    // The echo switch (E).
    [[nodiscard]] virtual bool Echo() const = 0;
    // The simulator's clock in milliseconds.
    [[nodiscard]] virtual std::uint32_t Now() const = 0;
};

class PtyModemSimulator {
public:
    using Clock = std::function<std::uint32_t()>;

    struct CommandRecord {
        std::string line;   // as received after "AT", without the carriage return
        std::uint32_t tick; // the clock when its carriage return arrived
    };

    // Opens the pty pair and starts the modem thread; check IsRunning().
    // Without a clock the platform tick count is used.
    explicit PtyModemSimulator(Clock clock = {});
    ~PtyModemSimulator();
    PtyModemSimulator(const PtyModemSimulator&) = delete;
    PtyModemSimulator& operator=(const PtyModemSimulator&) = delete;

    [[nodiscard]] bool IsRunning() const { return m_thread.joinable(); }
    [[nodiscard]] const std::string& Error() const { return m_error; }
    // The path the code under test opens as its serial port.
    [[nodiscard]] const std::string& DevicePath() const;

    void SetExtension(std::shared_ptr<ModemCommandExtension> extension);

    // The speed of the simulated serial line in bits per second; 0 (the
    // default) carries every byte at once; kFollowPortRate takes the speed,
    // data bits, parity and stop bits that the terminal set on its end.
    static constexpr std::uint32_t kFollowPortRate = 0xFFFFFFFFu;
    void SetWireRate(std::uint32_t bitsPerSecond);
    // The speed in force, 0 for none.
    [[nodiscard]] std::uint32_t WireRate() const;
    // The microseconds one byte takes on the wire now, 0 without a rate.
    [[nodiscard]] std::uint64_t ByteTimeMicroseconds() const;
    // The highest rate the modem answers at, read from the rate the
    // terminal set on its end; above it every byte is lost as line noise.
    // 0 (the default): every rate.
    void SetHighestRate(std::uint32_t bitsPerSecond);
    void SetDialOutcome(DialOutcome outcome, std::uint32_t delayMs = 0);
    // The text after CONNECT, e.g. "9600" for "CONNECT 9600"; empty for "CONNECT".
    void SetConnectSpeed(std::string speed);

    // The telephone rings once: RING, and the modem answers when S0 rings came.
    void Ring();
    // The remote station hangs up: NO CARRIER and off line.
    void RemoteHangUp();
    // Bytes from the remote station to the terminal (data mode only).
    void SendRemoteData(std::string_view bytes);
    // A remote station behind a dialled number: one end of a byte stream
    // (a socketpair, not owned; -1 removes it). A call to exactly `number`
    // that connects carries what the terminal sends in data mode to it and
    // what it sends back to the terminal; its end closing is the remote
    // hang-up (NO CARRIER).
    void SetRemoteStation(const std::string& number, int fd);
    // Bytes from the modem itself to the terminal at once, in any mode: an
    // unsolicited result, or a voice modem's DLE-shielded event.
    void SendUnsolicited(std::string_view bytes);

    [[nodiscard]] ModemMode Mode() const;
    // Nothing received is waiting to be read and nothing is waiting to be
    // sent: the modem has answered everything it got so far. Bytes still on
    // the simulated wire wait only for the clock and do not count.
    [[nodiscard]] bool IsIdle() const;
    [[nodiscard]] int Register(int index) const;
    [[nodiscard]] std::vector<CommandRecord> Commands() const;
    [[nodiscard]] std::string LastDialString() const;
    // Everything the terminal sent in data mode (the escape sequence excluded).
    [[nodiscard]] std::string RemoteDataReceived() const;
    // Everything the terminal sent, every byte as it came.
    [[nodiscard]] std::string AllReceived() const;
    // The bytes read from the pty so far, those still on the simulated wire
    // included: a test waits for it before it moves the clock.
    [[nodiscard]] std::size_t BytesRead() const;

    // Bounded waits for the modem thread (real time).
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForMode(ModemMode mode, std::chrono::milliseconds timeout) const;
    bool WaitForRemoteData(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    class Session;
    friend class Session;

    void Run();
    void StepLocked();
    void OnByteLocked(char c, std::uint32_t now);
    void OnCommandByteLocked(char c);
    void OnDataByteLocked(char c, std::uint32_t now);
    void ExecuteLineLocked(const std::string& line);
    bool ExecuteBasicLocked(std::string_view& rest, bool& suppressResult);
    void DialLocked(std::string_view dialString);
    void CheckTimersLocked(std::uint32_t now);
    // The clock extended to 64 bits of nanoseconds, for the wire.
    std::uint64_t WireNowLocked();
    // How long the loop may sleep before the next byte on the wire is due.
    int NextWireWakeMsLocked();
    [[nodiscard]] std::uint64_t ByteTimeNsLocked() const;
    void UpdateWireRateLocked();
    void WriteDueOutputLocked();
    void ConnectLocked();
    void HangUpLocked();
    void ResetLocked();
    void SendLocked(std::string_view bytes);
    void SendInformationLocked(std::string_view text);
    void SendResultLocked(ModemResultCode code);
    void FlushHeldEscapeLocked();
    void ToStationLocked(std::string_view bytes);
    void StationStepLocked();
    [[nodiscard]] std::uint32_t GuardTimeMs() const;
    [[nodiscard]] std::uint32_t Now() const { return m_clock(); }

    Clock m_clock;
    std::string m_error;
    std::optional<PtyPair> m_pty;
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;

    std::shared_ptr<ModemCommandExtension> m_extension;
    bool m_inputHeld = false;
    std::string m_output; // bytes waiting for room in the pty

    // The simulated wire: the configured and the effective rate, bits per
    // byte, received bytes with the microsecond each has arrived, and bytes
    // to send with the microsecond each may leave.
    std::uint32_t m_wireSetting = 0;
    std::uint32_t m_wireRate = 0;
    std::uint32_t m_highestRate = 0;
    bool m_rateTooHigh = false; // the port's rate is above m_highestRate
    std::uint32_t m_bitsPerByte = 10;
    std::uint64_t m_wireNowNs = 0;
    std::uint32_t m_wireLastTick = 0;
    bool m_wireClockStarted = false;
    std::size_t m_bytesRead = 0;
    std::string m_wireInput;                   // received, still on the wire
    std::vector<std::uint64_t> m_wireInputDue; // one per byte of m_wireInput
    std::uint64_t m_wireInputFreeNs = 0;
    std::string m_wireOutput;                   // sent, still on the wire
    std::vector<std::uint64_t> m_wireOutputDue; // one per byte of m_wireOutput
    std::uint64_t m_wireOutputFreeNs = 0;

    ModemMode m_mode = ModemMode::Command;
    int m_registers[256] = {};
    bool m_echo = true;
    bool m_quiet = false;
    bool m_verbose = true;
    std::string m_lineBuffer;
    bool m_inLine = false;
    char m_previous = 0;
    std::string m_lastLine;
    bool m_connection = false; // a call is up (data or online command mode)

    DialOutcome m_outcome = DialOutcome::Connect;
    std::uint32_t m_dialDelayMs = 0;
    std::uint32_t m_dialStart = 0;
    std::string m_connectSpeed;
    std::string m_lastDial;
    std::vector<std::pair<std::string, int>> m_stations;
    int m_dialledStation = -1; // the station of the running dial
    int m_station = -1;        // the station of the call that is up
    std::string m_stationOutput;

    std::uint32_t m_lastDataTick = 0;
    int m_escapeCount = 0;
    std::uint32_t m_lastEscapeTick = 0;

    std::vector<CommandRecord> m_commands;
    std::string m_remoteData;
    std::string m_allReceived;

    std::thread m_thread;
};

} // namespace simulator
