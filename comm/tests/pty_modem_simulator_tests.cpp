// The modem simulator checked as a terminal would see it: raw bytes over the
// pty, nothing of Tambrel in between, so that the tests of the modem layer
// rest on a device that behaves as the Hayes conventions say.
#include "comm/tests/support/pty_modem_simulator.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using simulator::DialOutcome;
using simulator::ModemMode;
using simulator::PtyModemSimulator;

// The terminal side: opens the simulator's device raw and reads with bounds.
class Terminal {
public:
    explicit Terminal(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        termios t{};
        if (m_fd.IsValid() && ::tcgetattr(m_fd.Get(), &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd.Get(), TCSANOW, &t);
        }
    }
    [[nodiscard]] bool IsOpen() const { return m_fd.IsValid(); }

    void Send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(m_fd.Get(), text.data(), text.size());
            ASSERT_GT(n, 0);
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Reads until `expected` has arrived; returns all read. The bound only
    // ends a fault, on a loaded machine too.
    std::string ReadUntil(std::string_view expected) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (m_input.find(expected) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            Poll(20ms);
        }
        return std::exchange(m_input, {});
    }
    // Whatever arrives within `wait`.
    std::string ReadFor(std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            Poll(10ms);
        }
        return std::exchange(m_input, {});
    }

private:
    void Poll(std::chrono::milliseconds wait) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
            char buffer[512];
            const ssize_t n = ::read(m_fd.Get(), buffer, sizeof buffer);
            if (n > 0) {
                m_input.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    simulator::UniqueFd m_fd;
    std::string m_input;
};

class PtyModemSimulatorTest : public ::testing::Test {
protected:
    PtyModemSimulatorTest() : modem([this] { return now.load(); }), terminal(modem.DevicePath()) {}

    void SetUp() override {
        ASSERT_TRUE(modem.IsRunning()) << modem.Error();
        ASSERT_TRUE(terminal.IsOpen());
    }

    // Runs one command line and returns the modem's answer up to `until`.
    std::string Command(std::string_view line, std::string_view until) {
        terminal.Send(line);
        terminal.Send("\r");
        return terminal.ReadUntil(until);
    }

    // Until the simulator has read `count` bytes in all (a byte may linger
    // in the kernel's pty buffers after the write returned).
    bool WaitForBytesRead(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (modem.BytesRead() < count) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    void Connect() {
        modem.SetDialOutcome(DialOutcome::Connect);
        ASSERT_EQ(Command("ATE0", "OK\r\n"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(Command("ATD555", "CONNECT\r\n"), "\r\nCONNECT\r\n");
        ASSERT_TRUE(modem.WaitForMode(ModemMode::Data, 1s));
    }

    std::atomic<std::uint32_t> now{1000};
    PtyModemSimulator modem;
    Terminal terminal;
};

TEST_F(PtyModemSimulatorTest, EchoVerboseNumericQuietAndErrors) {
    EXPECT_EQ(Command("AT", "OK\r\n"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(Command("at", "OK\r\n"), "at\r\r\nOK\r\n");
    EXPECT_EQ(Command("ATJ", "ERROR\r\n"), "ATJ\r\r\nERROR\r\n");
    EXPECT_EQ(Command("AT+CSQ", "ERROR\r\n"), "AT+CSQ\r\r\nERROR\r\n");
    EXPECT_EQ(Command("ATE0V0", "0\r"), "ATE0V0\r0\r");
    EXPECT_EQ(Command("ATJ", "\r"), "4\r");
    terminal.Send("ATV1Q1\r");
    EXPECT_EQ(terminal.ReadFor(50ms), "");
    EXPECT_EQ(Command("ATQ0Z", "OK\r\n"), "\r\nOK\r\n");
    EXPECT_TRUE(modem.WaitForCommands(7, 1s));
    EXPECT_EQ(modem.Commands().back().line, "Q0Z");
    // A backspace removes the character before it.
    EXPECT_EQ(Command("ATX\bE1", "OK\r\n"), "ATX\bE1\r\r\nOK\r\n");
}

TEST_F(PtyModemSimulatorTest, RegistersAreSetAndRead) {
    EXPECT_EQ(Command("ATE0S7=30S12=5", "OK\r\n"), "ATE0S7=30S12=5\r\r\nOK\r\n");
    EXPECT_EQ(Command("ATS7?", "OK\r\n"), "\r\n030\r\n\r\nOK\r\n");
    EXPECT_EQ(modem.Register(12), 5);
    EXPECT_EQ(Command("ATS7=300", "ERROR\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(Command("ATZ", "OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.Register(7), 50);
}

TEST_F(PtyModemSimulatorTest, DialOutcomesAreTheTestsChoice) {
    struct Case {
        DialOutcome outcome;
        const char* answer;
    };
    const Case cases[] = {
        {DialOutcome::Busy, "\r\nBUSY\r\n"},
        {DialOutcome::NoAnswer, "\r\nNO ANSWER\r\n"},
        {DialOutcome::NoDialtone, "\r\nNO DIALTONE\r\n"},
    };
    ASSERT_EQ(Command("ATE0", "OK\r\n"), "ATE0\r\r\nOK\r\n");
    for (const Case& c : cases) {
        modem.SetDialOutcome(c.outcome);
        EXPECT_EQ(Command("ATDT0123", c.answer), c.answer);
        EXPECT_EQ(modem.Mode(), ModemMode::Command);
    }
    EXPECT_EQ(modem.LastDialString(), "0123");

    modem.SetConnectSpeed("9600");
    modem.SetDialOutcome(DialOutcome::Connect, 2000);
    terminal.Send("ATD1\r");
    ASSERT_TRUE(modem.WaitForMode(ModemMode::Dialling, 1s));
    EXPECT_EQ(terminal.ReadFor(50ms), "");
    now += 2000;
    EXPECT_EQ(terminal.ReadUntil("9600\r\n"), "\r\nCONNECT 9600\r\n");
}

TEST_F(PtyModemSimulatorTest, NoCarrierAfterWaitForCarrierAndSilentDialAborted) {
    modem.SetDialOutcome(DialOutcome::NoCarrier);
    ASSERT_EQ(Command("ATE0S7=3", "OK\r\n"), "ATE0S7=3\r\r\nOK\r\n");
    terminal.Send("ATD1\r");
    ASSERT_TRUE(modem.WaitForMode(ModemMode::Dialling, 1s));
    now += 2999;
    EXPECT_EQ(terminal.ReadFor(50ms), "");
    now += 1;
    EXPECT_EQ(terminal.ReadUntil("CARRIER\r\n"), "\r\nNO CARRIER\r\n");

    modem.SetDialOutcome(DialOutcome::Silent);
    terminal.Send("ATD1\r");
    ASSERT_TRUE(modem.WaitForMode(ModemMode::Dialling, 1s));
    now += 600000;
    EXPECT_EQ(terminal.ReadFor(50ms), "");
    EXPECT_EQ(modem.Mode(), ModemMode::Dialling);
    terminal.Send("x");
    EXPECT_EQ(terminal.ReadUntil("CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem.Mode(), ModemMode::Command);
}

TEST_F(PtyModemSimulatorTest, DataModeAndEscapeWithGuardTimes) {
    Connect();
    terminal.Send("hello+");
    ASSERT_TRUE(modem.WaitForRemoteData(6, 1s));
    modem.SendRemoteData("from remote");
    EXPECT_EQ(terminal.ReadUntil("remote"), "from remote");

    // "+++" without silence before it is data.
    terminal.Send("+++");
    ASSERT_TRUE(modem.WaitForRemoteData(9, 1s));
    now += 1000;
    EXPECT_EQ(terminal.ReadFor(50ms), "");
    EXPECT_EQ(modem.RemoteDataReceived(), "hello++++");

    // Guard time (S12 = 50: 1 s) before, within and after the escape.
    now += 1000;
    terminal.Send("+++");
    EXPECT_EQ(terminal.ReadFor(50ms), "");
    EXPECT_EQ(modem.Mode(), ModemMode::Data);
    now += 1000;
    EXPECT_EQ(terminal.ReadUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.Mode(), ModemMode::OnlineCommand);
    EXPECT_EQ(modem.RemoteDataReceived(), "hello++++");

    EXPECT_EQ(Command("ATO", "CONNECT\r\n"), "\r\nCONNECT\r\n");
    EXPECT_EQ(modem.Mode(), ModemMode::Data);
    now += 1000;
    terminal.Send("+++");
    EXPECT_EQ(terminal.ReadFor(50ms), "");
    now += 1000;
    EXPECT_EQ(terminal.ReadUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(Command("ATH", "OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.Mode(), ModemMode::Command);
}

TEST_F(PtyModemSimulatorTest, RemoteHangUpAndAutoAnswer) {
    Connect();
    modem.RemoteHangUp();
    EXPECT_EQ(terminal.ReadUntil("CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem.Mode(), ModemMode::Command);

    ASSERT_EQ(Command("ATS0=2", "OK\r\n"), "\r\nOK\r\n");
    modem.Ring();
    EXPECT_EQ(terminal.ReadUntil("RING\r\n"), "\r\nRING\r\n");
    modem.Ring();
    EXPECT_EQ(terminal.ReadUntil("CONNECT\r\n"), "\r\nRING\r\n\r\nCONNECT\r\n");
    EXPECT_EQ(modem.Mode(), ModemMode::Data);
}

// A small GSM-like command set, as later modem kinds plug theirs in.
class TextMessageExtension : public simulator::ModemCommandExtension {
public:
    std::optional<std::size_t> HandleCommand(std::string_view rest,
                                             simulator::ModemSession& session) override {
        if (rest.starts_with("+CSQ")) {
            session.SendInformation("+CSQ: 20,99");
            return 4;
        }
        if (rest.starts_with("+CMGS=")) {
            session.SuppressFinalResult();
            session.SendRaw("\r\n> ");
            session.HoldInput();
            return rest.size();
        }
        return std::nullopt;
    }
    void OnInput(char c, simulator::ModemSession& session) override {
        if (c != 0x1A) {
            const std::lock_guard lock(m_mutex);
            m_text += c;
            return;
        }
        session.ReleaseInput();
        session.SendInformation("+CMGS: 7");
        session.SendResult(simulator::ModemResultCode::Ok);
    }
    // The modem's thread writes the text; the pty between them is no
    // ordering that the thread sanitizer can see.
    std::string Text() const {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

TEST_F(PtyModemSimulatorTest, ExtensionAddsCommandsAndTakesInput) {
    auto extension = std::make_shared<TextMessageExtension>();
    modem.SetExtension(extension);
    ASSERT_EQ(Command("ATE0", "OK\r\n"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(Command("AT+CSQ;E0", "OK\r\n"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    EXPECT_EQ(Command("AT+CMGS=\"123\"", "> "), "\r\n> ");
    terminal.Send("hi\x1A");
    EXPECT_EQ(terminal.ReadUntil("OK\r\n"), "\r\n+CMGS: 7\r\n\r\nOK\r\n");
    EXPECT_EQ(extension->Text(), "hi");
}

// With a wire rate every byte takes its character time on the simulator's
// clock: the modem sees a command only when its last byte has arrived, and
// its answer leaves byte after byte.
TEST_F(PtyModemSimulatorTest, WireRateCostsEveryByteItsCharacterTime) {
    modem.SetWireRate(1000); // 10 bits a byte: 10 ms each
    EXPECT_EQ(modem.ByteTimeMicroseconds(), 10000u);
    terminal.Send("ATE0\r"); // read at 1000: the carriage return arrives at 1050
    ASSERT_TRUE(WaitForBytesRead(5));
    std::string answer;
    std::uint32_t commandAt = 0;
    std::uint32_t completeAt = 0;
    for (int step = 0; step < 16; ++step) {
        answer += terminal.ReadFor(30ms);
        if (commandAt == 0 && !modem.Commands().empty()) {
            commandAt = now;
        }
        if (completeAt == 0 && answer == "ATE0\r\r\nOK\r\n") {
            completeAt = now;
        }
        now += 10;
    }
    EXPECT_EQ(answer, "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(commandAt, 1050u);
    // Each echo leaves one character time after its byte arrived (1020 for
    // "A" to 1060 for the carriage return); the six bytes of the result
    // follow it at 10 ms each: the last leaves at 1120.
    EXPECT_EQ(completeAt, 1120u);
}

TEST_F(PtyModemSimulatorTest, WireRateFollowsTheTerminalsPortSettings) {
    modem.SetWireRate(PtyModemSimulator::kFollowPortRate);
    simulator::UniqueFd fd(::open(modem.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(fd.IsValid());
    termios t{};
    ASSERT_EQ(::tcgetattr(fd.Get(), &t), 0);
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB; // 7E1: 10 bits a byte
    ASSERT_EQ(::tcsetattr(fd.Get(), TCSANOW, &t), 0);
    // The bytes take their time from when the simulator read them.
    const auto sendAndLetArrive = [&](std::string_view bytes) {
        const std::size_t before = modem.BytesRead();
        terminal.Send(bytes);
        ASSERT_TRUE(WaitForBytesRead(before + bytes.size()));
        now += 10;
    };
    sendAndLetArrive("AT\r");
    ASSERT_TRUE(modem.WaitForCommands(1, 1s));
    EXPECT_EQ(modem.WireRate(), 9600u);
    EXPECT_EQ(modem.ByteTimeMicroseconds(), 1041u);
    ::cfsetospeed(&t, B115200);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8 | CSTOPB; // 8N2: 11 bits
    ASSERT_EQ(::tcsetattr(fd.Get(), TCSANOW, &t), 0);
    sendAndLetArrive("AT\r");
    ASSERT_TRUE(modem.WaitForCommands(2, 1s));
    EXPECT_EQ(modem.WireRate(), 115200u);
    EXPECT_EQ(modem.ByteTimeMicroseconds(), 95u);
    modem.SetWireRate(0);
    EXPECT_EQ(modem.ByteTimeMicroseconds(), 0u);
}

TEST_F(PtyModemSimulatorTest, AboveItsHighestRateTheModemHearsOnlyNoise) {
    modem.SetHighestRate(19200);
    simulator::UniqueFd fd(::open(modem.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(fd.IsValid());
    termios t{};
    ASSERT_EQ(::tcgetattr(fd.Get(), &t), 0);
    const auto rate = [&](speed_t speed) {
        ::cfsetospeed(&t, speed);
        ::cfsetispeed(&t, speed);
        ASSERT_EQ(::tcsetattr(fd.Get(), TCSANOW, &t), 0);
    };
    const auto send = [&](std::string_view bytes) {
        const std::size_t before = modem.BytesRead();
        terminal.Send(bytes);
        ASSERT_TRUE(WaitForBytesRead(before + bytes.size()));
    };
    rate(B19200);
    send("AT\r");
    ASSERT_TRUE(modem.WaitForCommands(1, 1s));
    // Lost, not garbled: nothing reaches the command line at 38400.
    rate(B38400);
    send("ATS0=2\r");
    rate(B19200);
    send("AT\r");
    ASSERT_TRUE(modem.WaitForCommands(2, 1s));
    EXPECT_EQ(modem.Commands().size(), 2u);
    EXPECT_EQ(modem.Register(0), 0);
    // 0: every rate.
    modem.SetHighestRate(0);
    rate(B115200);
    send("AT\r");
    EXPECT_TRUE(modem.WaitForCommands(3, 1s));
}

} // namespace
