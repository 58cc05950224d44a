// The GSM and TETRA modem simulator checked as a terminal sees it: raw
// bytes over the pty, nothing of Tambrel or of the providers in between, so
// that the providers' tests rest on a modem that behaves as 3GPP TS 27.005
// and 27.007 and ETSI EN 300 392-5 say.
#include "server/providers/tests/support/gsm_sms_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using simulator::GsmSmsModem;
using simulator::PtyModemSimulator;
using simulator::ReceivedSms;
using simulator::SmsModemKind;
using simulator::SmsSendBehaviour;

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
    std::string ReadUntil(std::string_view expected) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (m_input.find(expected) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            Poll(20ms);
        }
        return std::exchange(m_input, {});
    }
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

class GsmSmsModemTest : public ::testing::Test {
protected:
    explicit GsmSmsModemTest(SmsModemKind kind = SmsModemKind::Gsm)
        : sms(std::make_shared<GsmSmsModem>(kind)), modem([this] { return now.load(); }),
          terminal(modem.DevicePath()) {
        modem.SetExtension(sms);
    }

    void SetUp() override {
        ASSERT_TRUE(modem.IsRunning()) << modem.Error();
        ASSERT_TRUE(terminal.IsOpen());
    }

    std::string Command(std::string_view line, std::string_view until) {
        terminal.Send(line);
        terminal.Send("\r");
        return terminal.ReadUntil(until);
    }

    // Sends a message's text and its end, and lets the delay pass.
    std::string SendText(std::string_view text, std::uint32_t advance, std::string_view until) {
        const std::size_t before = sms->MessageCount();
        terminal.Send(text);
        terminal.Send("\x1A");
        EXPECT_TRUE(sms->WaitForMessages(before + 1, 10s));
        now += advance;
        return terminal.ReadUntil(until);
    }

    std::atomic<std::uint32_t> now{5000};
    std::shared_ptr<GsmSmsModem> sms;
    PtyModemSimulator modem;
    Terminal terminal;
};

TEST_F(GsmSmsModemTest, TextModeInTheGsmAlphabetWithEchoPromptAndReference) {
    EXPECT_EQ(Command("AT+CMGF?", "OK\r\n"), "AT+CMGF?\r\r\n+CMGF: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(Command("AT+CMGF=1", "OK\r\n"), "AT+CMGF=1\r\r\nOK\r\n");
    EXPECT_EQ(Command("AT+CMGS=\"+491711234567\"", "> "), "AT+CMGS=\"+491711234567\"\r\r\n> ");
    // "Öl @ 5$" in the GSM alphabet: Ö 0x5C, @ 0x00, $ 0x02.
    const std::string gsm = std::string("\x5Cl ") + '\0' + " 5\x02";
    EXPECT_EQ(SendText(gsm, 0, "OK\r\n"), gsm + "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    const auto messages = sms->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].destination, "+491711234567");
    EXPECT_EQ(messages[0].form, ReceivedSms::Form::Text);
    EXPECT_EQ(messages[0].text, "Öl @ 5$");
    EXPECT_EQ(messages[0].reference, 1);
    EXPECT_EQ(messages[0].error, "");
    EXPECT_EQ(messages[0].septets, 7u);
}

TEST_F(GsmSmsModemTest, CarriageReturnInTheTextGetsANewPrompt) {
    Command("ATE0", "OK\r\n");
    Command("AT+CMGF=1", "OK\r\n");
    EXPECT_EQ(Command("AT+CMGS=\"123\"", "> "), "\r\n> ");
    terminal.Send("a\r");
    EXPECT_EQ(terminal.ReadUntil("> "), "\r\n> ");
    EXPECT_EQ(SendText("b", 0, "OK\r\n"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(sms->Messages().at(0).text, "a\rb");
}

TEST_F(GsmSmsModemTest, Ucs2TextWithTheDataCodingSchemeOfCsmp) {
    Command("ATE0", "OK\r\n");
    EXPECT_EQ(Command("AT+CMGF=1;+CSMP=17,167,0,8;+CSMP?", "OK\r\n"),
              "\r\n+CSMP: 17,167,0,8\r\n\r\nOK\r\n");
    EXPECT_EQ(Command("AT+CMGS=\"0171\"", "> "), "\r\n> ");
    SendText("00C4006F20ACD83DDE00", 0, "OK\r\n");
    const ReceivedSms m = sms->Messages().at(0);
    EXPECT_EQ(m.form, ReceivedSms::Form::Ucs2Text);
    EXPECT_EQ(m.text, "Äo€\xF0\x9F\x98\x80");
    EXPECT_EQ(m.error, "");
}

TEST_F(GsmSmsModemTest, Ucs2TextOverOneMessageIsNoted) {
    Command("ATE0", "OK\r\n");
    Command("AT+CMGF=1;+CSMP=17,167,0,8", "OK\r\n");
    Command("AT+CMGS=\"0171\"", "> ");
    std::string hex;
    for (int i = 0; i < 71; ++i) {
        hex += "0041";
    }
    SendText(hex, 0, "OK\r\n");
    EXPECT_EQ(sms->Messages().at(0).error, "the UCS-2 text has more than 140 octets");
}

TEST_F(GsmSmsModemTest, CharacterSetsOfTheTerminal) {
    Command("ATE0", "OK\r\n");
    Command("AT+CMGF=1", "OK\r\n");
    EXPECT_EQ(Command("AT+CSCS=\"8859-1\";+CSCS?", "OK\r\n"),
              "\r\n+CSCS: \"8859-1\"\r\n\r\nOK\r\n");
    Command("AT+CMGS=\"1\"", "> ");
    SendText("\xC4rger", 0, "OK\r\n");
    Command("AT+CSCS=\"HEX\"", "OK\r\n");
    Command("AT+CMGS=\"1\"", "> ");
    SendText("5C6C", 0, "OK\r\n");
    EXPECT_EQ(Command("AT+CSCS=\"KOI8\"", "\r\n"), "\r\nERROR\r\n");
    const auto messages = sms->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Ärger");
    EXPECT_EQ(messages[1].text, "Öl");
}

TEST_F(GsmSmsModemTest, PduModeSmsSubmit) {
    Command("ATE0", "OK\r\n");
    // SMS-SUBMIT with a relative validity period to +21436587090, GSM 7 bit,
    // "hellohello": 23 octets after the empty SMSC address.
    EXPECT_EQ(Command("AT+CMGS=23", "> "), "\r\n> ");
    SendText("0011000B911234567890F00000AA0AE8329BFD4697D9EC37", 0, "OK\r\n");
    const ReceivedSms m = sms->Messages().at(0);
    EXPECT_EQ(m.form, ReceivedSms::Form::GsmPdu);
    EXPECT_EQ(m.destination, "+21436587090");
    EXPECT_EQ(m.text, "hellohello");
    EXPECT_EQ(m.error, "");
    // A wrong length is noted.
    Command("AT+CMGS=24", "> ");
    SendText("0011000B911234567890F00000AA0AE8329BFD4697D9EC37", 0, "OK\r\n");
    EXPECT_EQ(sms->Messages().at(1).error, "the length is not the TPDU's octet count");
    // Text-mode syntax in PDU mode is refused.
    EXPECT_EQ(Command("AT+CMGS=\"0171\"", "\r\n"), "\r\nERROR\r\n");
}

TEST_F(GsmSmsModemTest, EscapeCancelsTheMessage) {
    Command("ATE0", "OK\r\n");
    Command("AT+CMGF=1", "OK\r\n");
    Command("AT+CMGS=\"0171\"", "> ");
    terminal.Send("never sent\x1B");
    EXPECT_EQ(terminal.ReadUntil("OK\r\n"), "\r\nOK\r\n");
    const ReceivedSms m = sms->Messages().at(0);
    EXPECT_TRUE(m.cancelled);
    EXPECT_EQ(m.reference, -1);
    EXPECT_FALSE(sms->InTextEntry());
    EXPECT_EQ(Command("AT", "OK\r\n"), "\r\nOK\r\n") << "back in command mode";
}

TEST_F(GsmSmsModemTest, AnswerComesAfterTheMessageDelay) {
    sms->SetMessageDelay(3000);
    Command("ATE0", "OK\r\n");
    Command("AT+CMGF=1", "OK\r\n");
    Command("AT+CMGS=\"0171\"", "> ");
    SendText("x", 2999, "");
    EXPECT_EQ(terminal.ReadFor(200ms), "") << "the answer waits for the delay";
    now += 1;
    EXPECT_EQ(terminal.ReadUntil("OK\r\n"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    const ReceivedSms m = sms->Messages().at(0);
    EXPECT_EQ(m.answerTick - m.endTick, 3000u);
}

TEST_F(GsmSmsModemTest, RefusalsAndSilenceOnDemand) {
    sms->QueueSendBehaviour(SmsSendBehaviour::CmsError(500));
    sms->QueueSendBehaviour(SmsSendBehaviour::BareError());
    sms->QueueSendBehaviour(SmsSendBehaviour::Ignore());
    sms->QueueSendBehaviour(SmsSendBehaviour::NoPrompt());
    sms->QueueSendBehaviour(SmsSendBehaviour::NoAnswer());
    sms->SetNextReference(255);
    Command("ATE0", "OK\r\n");
    Command("AT+CMGF=1", "OK\r\n");
    Command("AT+CMGS=\"1\"", "> ");
    EXPECT_EQ(SendText("a", 0, "500\r\n"), "\r\n+CMS ERROR: 500\r\n");
    Command("AT+CMGS=\"1\"", "> ");
    EXPECT_EQ(SendText("b", 0, "ERROR\r\n"), "\r\nERROR\r\n");
    terminal.Send("AT+CMGS=\"1\"\r");
    EXPECT_EQ(terminal.ReadFor(200ms), "") << "ignored";
    EXPECT_FALSE(sms->InTextEntry());
    terminal.Send("AT+CMGS=\"1\"\r");
    EXPECT_EQ(terminal.ReadFor(200ms), "") << "no prompt";
    EXPECT_TRUE(sms->InTextEntry());
    EXPECT_EQ(SendText("c", 0, "OK\r\n"), "\r\n+CMGS: 255\r\n\r\nOK\r\n");
    Command("AT+CMGS=\"1\"", "> ");
    terminal.Send("d\x1A");
    ASSERT_TRUE(sms->WaitForMessages(4, 10s));
    EXPECT_EQ(terminal.ReadFor(200ms), "") << "no answer";
    EXPECT_EQ(Command("AT+CMGS=\"1\"", "> "), "\r\n> ");
    EXPECT_EQ(SendText("e", 0, "OK\r\n"), "\r\n+CMGS: 0\r\n\r\nOK\r\n") << "the reference wraps";
    EXPECT_EQ(sms->SendCommandCount(), 6u);
}

TEST_F(GsmSmsModemTest, ResetRestoresTheDefaultsAndSimCommandsAnswer) {
    Command("ATE0", "OK\r\n");
    Command("AT+CMGF=1;+CSCS=\"UCS2\"", "OK\r\n");
    Command("ATZ", "OK\r\n");
    EXPECT_EQ(sms->MessageFormat(), 0);
    EXPECT_EQ(sms->CharacterSet(), "GSM");
    EXPECT_EQ(Command("AT+CPIN?", "OK\r\n"), "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n");
    EXPECT_EQ(Command("AT+CREG?;+CSQ", "OK\r\n"),
              "AT+CREG?;+CSQ\r\r\n+CREG: 0,1\r\n\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
}

class TetraSmsModemTest : public GsmSmsModemTest {
protected:
    TetraSmsModemTest() : GsmSmsModemTest(SmsModemKind::Tetra) {}
};

TEST_F(TetraSmsModemTest, TextMessagingWithItsBitLength) {
    Command("ATE0", "OK\r\n");
    EXPECT_EQ(Command("AT+CMGS=\"4711\",56", "> "), "\r\n> ");
    SendText("82040101616263", 0, "OK\r\n");
    const ReceivedSms m = sms->Messages().at(0);
    EXPECT_EQ(m.form, ReceivedSms::Form::TetraText);
    EXPECT_EQ(m.destination, "4711");
    EXPECT_EQ(m.secondParameter, 56);
    EXPECT_EQ(m.bits, 56u);
    EXPECT_EQ(m.protocolId, 0x82);
    EXPECT_EQ(m.tetraReference, 1);
    EXPECT_EQ(m.textCodingScheme, 1);
    EXPECT_EQ(m.text, "abc");
    EXPECT_EQ(m.error, "");
}

TEST_F(TetraSmsModemTest, PortFormWithSeptets) {
    Command("ATE0", "OK\r\n");
    // " abcdefg": eight septets in seven octets behind the 48 header bits.
    Command("AT+CMGS=\"4711\",104", "> ");
    SendText("04241234FFFFA0B0784C2E9BCF", 0, "OK\r\n");
    const ReceivedSms m = sms->Messages().at(0);
    EXPECT_EQ(m.form, ReceivedSms::Form::TetraPorts);
    EXPECT_EQ(m.destinationPort, 0x1234);
    EXPECT_EQ(m.sourcePort, 0xFFFF);
    EXPECT_EQ(m.septets, 8u);
    EXPECT_EQ(m.text, " abcdefg");
    EXPECT_EQ(m.error, "");
}

TEST_F(TetraSmsModemTest, AWrongBitLengthIsNoted) {
    Command("ATE0", "OK\r\n");
    Command("AT+CMGS=\"4711\",48", "> ");
    SendText("82040101616263", 0, "OK\r\n");
    EXPECT_EQ(sms->Messages().at(0).error, "the length in bits is not that of the data");
}

TEST(GsmAlphabet, DecoderCoversBothTables) {
    EXPECT_EQ(GsmSmsModem::GsmAlphabetToUtf8(std::string("\x00\x01\x02\x03\x10\x1F\x5B\x7F", 8)),
              "@£$¥ΔÉÄà");
    EXPECT_EQ(GsmSmsModem::GsmAlphabetToUtf8("\x1B\x65\x1B\x3C\x1B\x3E\x1B\x40\x1B\x14"), "€[]|^");
    EXPECT_EQ(GsmSmsModem::UnpackSeptets(*GsmSmsModem::FromHex("E8329BFD4697D9EC37"), 10),
              "hellohello");
}

} // namespace
