// `CHdlcFrame`: the frame check register, the builders and ParseDIS by
// their byte vectors, Receive and Send on a pty, and frames exchanged with
// a simulated class 1 fax modem in HDLC mode.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The library's own header first: the CRC header needs its declarations.
#include <spandsp/telephony.h>

#include <spandsp/crc.h>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/lines/hdlc_frame.h"
#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"
#include "server/lines/telegram/tests/support/pty_serial_port.h"
#include "server/lines/tests/support/class1_fax_modem.h"

namespace {

using simulator::Class1FaxModem;
using simulator::ManualTambrelClock;

// Appends the values one by one, so zero bytes inside a frame survive; a string built from a plain
// literal would end at the first of them.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

// Copies by GetLength and not up to a zero byte, because a DCS has 0x00 in its fourth byte and at
// its end.
std::string Held(const CHdlcFrame& frame) {
    return std::string(reinterpret_cast<const char*>(frame.GetData()), frame.GetLength());
}

// Gives the raw register after the bytes, not complemented. The check sequence that goes on the
// line is its complement, while a frame that already carries its check must leave kGoodResidue
// here.
std::uint16_t Register(const std::string& bytes) {
    CHdlcFrame frame(nullptr);
    for (const char c : bytes) {
        frame.UpdateCrc(static_cast<std::uint8_t>(c));
    }
    return frame.GetCrc();
}

// The frame on the line: shielded, DLE ETX.
std::string Shielded(const std::string& bytes) {
    // Takes the frame with its check already appended, because a check byte can be 0x10 as well
    // and must then be doubled like any other. For example 10 4C becomes 10 10 4C 10 03.
    std::string out;
    for (const char c : bytes) {
        if (c == '\x10') {
            out += '\x10';
        }
        out += c;
    }
    // The closing DLE is added outside the loop and stays single, which is how a receiver tells
    // the end from a 0x10 in the data.
    return out + "\x10\x03";
}

TEST(HdlcCheck, RegisterGivesTheStandardCheckValueAndResidue) {
    // The operand of ~ is promoted to int, so the cast back to 16 bits is needed before the
    // comparison with 0x906E.
    EXPECT_EQ(static_cast<std::uint16_t>(~Register("123456789")), 0x906E);
    const std::uint16_t fcs = static_cast<std::uint16_t>(~Register("123456789"));
    // The low byte of the check goes first: 0x906E is appended as 6E 90. In the other order the
    // register would not end on the residue.
    const std::string withFcs =
        std::string("123456789") + static_cast<char>(fcs & 0xFF) + static_cast<char>(fcs >> 8);
    EXPECT_EQ(Register(withFcs), CHdlcFrame::kGoodResidue);
}

// Random frames: the register agrees with the spandsp library's CRC-ITU,
// and every frame that library completes leaves the residue.
TEST(HdlcCheck, RegisterAgreesWithSpandspOverRandomFrames) {
    // The fixed seed makes a failing frame number reproducible with the same standard library.
    std::mt19937 random(20261217);
    // At most 78 bytes, so that with the two check bytes a frame reaches the 80 that the receive
    // buffer holds.
    std::uniform_int_distribution<int> length(1, 78);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 500; ++i) {
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(length(random)));
        for (std::uint8_t& b : frame) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        const std::string text(frame.begin(), frame.end());
        // The library starts from 0xFFFF and returns its value without complementing it, so it
        // compares directly with Register.
        ASSERT_EQ(Register(text),
                  crc_itu16_calc(frame.data(), static_cast<int>(frame.size()), 0xFFFF))
            << "frame " << i;
        EXPECT_EQ(Register(Class1FaxModem::WithFcs(text)), CHdlcFrame::kGoodResidue);
    }
}

TEST(HdlcBuild, FramesOfTheCallingSender) {
    CHdlcFrame frame(nullptr);
    // The number is sent last character first and filled with spaces to 20: ten characters here,
    // then ten spaces. The first argument sets bit 0x10 of the control byte, 0x03 against 0x13,
    // and IsFinal follows it.
    frame.BuildTSI(false, "+49 721 12");
    EXPECT_EQ(Held(frame), Bytes({0xFF, 0x03, 0x43}) + "21 127 94+" + std::string(10, ' '));
    EXPECT_FALSE(frame.IsFinal());
    // Of 23 characters the last 20 are kept, so 0, 1 and 2 are lost, and the rest is reversed.
    frame.BuildTSI(true, "0123456789abcdefghijKLM");
    EXPECT_EQ(Held(frame), Bytes({0xFF, 0x13, 0x43}) + "MLKjihgfedcba9876543");

    // The sixth byte is 0x80 plus the scan-line code shifted left by four: 10 ms has code 2 and
    // gives A0, 0 ms has code 7 and gives F0, 40 ms has code 4 and gives C0. In the fifth byte
    // 0x40 stands for fine resolution, added to the rate bits: 06 for 9600, 0A for 4800, 02 for
    // 2400.
    frame.BuildDCS(true, 9600, true, 10);
    EXPECT_EQ(Held(frame), Bytes({0xFF, 0x13, 0x83, 0x00, 0x46, 0xA0, 0x00}));
    EXPECT_TRUE(frame.IsFinal());
    frame.BuildDCS(false, 4800, false, 0);
    EXPECT_EQ(Held(frame), Bytes({0xFF, 0x03, 0x83, 0x00, 0x0A, 0xF0, 0x00}));
    frame.BuildDCS(true, 2400, false, 40);
    EXPECT_EQ(Held(frame), Bytes({0xFF, 0x13, 0x83, 0x00, 0x02, 0xC0, 0x00}));

    frame.BuildEOP(true);
    EXPECT_EQ(Held(frame), Bytes({0xFF, 0x13, 0x2F}));
    frame.BuildDCN(false);
    EXPECT_EQ(Held(frame), Bytes({0xFF, 0x03, 0xFB}));
}

TEST(HdlcBuild, ScanLineTimesBothWays) {
    // Codes 0 and 5, 1 and 2, and 3 and 4 share a time, so the way back has to choose one code for
    // each: 20 ms gives 0, 10 ms gives 2 and 40 ms gives 4.
    const int timesOfCodes[8] = {20, 10, 10, 40, 40, 20, 5, 0};
    for (int code = 0; code < 8; ++code) {
        EXPECT_EQ(CHdlcFrame::ScanLineTimeOfCode(code), timesOfCodes[code]) << code;
    }
    const struct {
        int ms;
        int code;
    } codesOfTimes[] = {{0, 7}, {5, 6}, {10, 2}, {20, 0}, {40, 4}, {15, 0}, {-1, 0}};
    // Times without a code of their own, here 15 and -1, fall back to code 0, which is 20 ms.
    for (const auto& c : codesOfTimes) {
        EXPECT_EQ(CHdlcFrame::ScanLineCodeOfTime(c.ms), c.code) << c.ms;
    }
}

// ParseDIS on received frames: rate, resolution and scan-line time of several DIS.
TEST(HdlcBuild, ParseDisReadsRateResolutionAndScanLineTime) {
    // The fifth and sixth bytes of the DIS and what must be read from them. 0x4C has both 0x08 and
    // 0x04 and gives 9600, either bit alone gives 4800, and 0x40 gives fine. The scan-line code is
    // in bits 4 to 6 of the sixth byte: 0xB0 gives code 3, 40 ms, and its top bit does not count.
    const struct {
        int second;
        int third;
        int rate;
        int fine;
        int ms;
    } cases[] = {
        {0x4C, 0x60, 9600, 1, 5},  {0x08, 0x00, 4800, 0, 20}, {0x04, 0x70, 4800, 0, 0},
        {0x0E, 0x10, 9600, 0, 10}, {0x48, 0xB0, 4800, 1, 40},
    };
    simulator::PtySerialPort pty(1);
    ASSERT_TRUE(pty.IsReady());
    SerParams params = pty.Params();
    std::uint32_t flags = 0;
    int port = SerOpen(&params, &flags);
    ASSERT_NE(port, 0);
    ManualTambrelClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string dis = Bytes({0xFF, 0x13, 0x80, 0x00, c.second, c.third});
        const std::string line = Shielded(Class1FaxModem::WithFcs(dis));
        ASSERT_EQ(::write(pty.MasterFd(), line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
        CHdlcFrame frame(&port);
        ASSERT_TRUE(frame.Receive());
        // The starting values match no expected result, so a value that ParseDIS left untouched
        // would fail the case.
        int rate = 0;
        int fine = -1;
        int ms = -1;
        frame.ParseDIS(rate, fine, ms);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(fine, c.fine);
        EXPECT_EQ(ms, c.ms);
    }
    SerClose(port);
}

// The frame under test works on the opened port while the test plays the modem at the master end
// of the pty. The port is opened anew for each test, so bytes left by one do not reach the next.
class HdlcLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.IsReady());
        SerParams params = pty.Params();
        std::uint32_t flags = 0;
        port = SerOpen(&params, &flags);
        ASSERT_NE(port, 0);
    }
    void TearDown() override { SerClose(port); }

    // Writes everything before the frame starts to read, so the bytes must fit into the pty's
    // buffer. A failed assertion leaves this helper but does not stop the calling test.
    void FromModem(const std::string& bytes) {
        ASSERT_EQ(::write(pty.MasterFd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Collects until `count` bytes are there or 2000 ms of real time pass without a new one. A
    // short result is returned as it is and fails the caller's comparison instead of hanging the
    // test. More than `count` can come back when further bytes are already waiting.
    std::string ToModem(std::size_t count) {
        std::string got;
        char buffer[256];
        pollfd p{pty.MasterFd(), POLLIN, 0};
        while (got.size() < count && ::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::read(pty.MasterFd(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    ManualTambrelClock clock;
    simulator::PtySerialPort pty{1};
    // 0 is what SerOpen gives on failure. The frames take the address of this field, not its
    // value.
    int port = 0;
};

TEST_F(HdlcLine, ReceiveDropsLeadingBytesAndRestoresShieldedDle) {
    // The 0x10 in the data travels as two bytes and must be held as one. The check bytes stay in
    // the buffer and count in the length.
    const std::string sent = Bytes({0xFF, 0x13, 0x80, 0x10, 0x4C, 0x60});
    FromModem("\x55" + Shielded(Class1FaxModem::WithFcs(sent)));
    CHdlcFrame frame(&port);
    ASSERT_TRUE(frame.Receive());
    EXPECT_EQ(Held(frame), Class1FaxModem::WithFcs(sent));
    EXPECT_TRUE(frame.IsFinal());
}

TEST_F(HdlcLine, ReceiveRefusesBadFrames) {
    std::string badFcs = Class1FaxModem::WithFcs(Bytes({0xFF, 0x03, 0x43, 0x31}));
    // Flips one bit of the check itself, so the frame is right in everything else.
    badFcs.back() = static_cast<char>(badFcs.back() ^ 1);
    const struct {
        const char* what;
        // Apart from the first case the check is right, so each frame is refused for the named
        // defect alone. With two check bytes the short one has 4 bytes and the long one 3 + 76 + 2
        // = 81.
        std::string line;
    } cases[] = {
        {"a wrong check", Shielded(badFcs)},
        {"a wrong control byte", Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x05, 0x43})))},
        {"fewer than 5 bytes", Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x13})))},
        {"more than 80 bytes",
         Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x03, 0x43}) + std::string(76, 'x')))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FromModem(c.line);
        CHdlcFrame frame(&port);
        EXPECT_FALSE(frame.Receive());
        // The next frame is read from its start.
        FromModem(Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x13, 0xFB}))));
        // The same object receives again, so nothing of the refused frame, neither its length nor
        // its register, may carry over.
        ASSERT_TRUE(frame.Receive());
        EXPECT_EQ(frame.GetData()[2], 0xFB);
    }
    // DLE and another byte are no shielded pair: both are kept, outside
    // the check.
    const std::string frame = Class1FaxModem::WithFcs(Bytes({0xFF, 0x03, 0x43, 0x31}));
    // None of the first four bytes is a DLE, so position 4 is the same in the shielded line as in
    // the frame and lies just before the check.
    FromModem(Shielded(frame).insert(4, "\x10Q"));
    CHdlcFrame kept(&port);
    ASSERT_TRUE(kept.Receive());
    EXPECT_EQ(Held(kept), frame.substr(0, 4) + "\x10Q" + frame.substr(4));

    // The longest frame the buffer holds is taken.
    FromModem(Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x03, 0x43}) + std::string(75, 'y'))));
    CHdlcFrame longest(&port);
    ASSERT_TRUE(longest.Receive());
    // 3 + 75 + 2 = 80 bytes, one fewer than the long frame refused above.
    EXPECT_EQ(longest.GetLength(), CHdlcFrame::kMaxLength);
}

// The step-wise receive: a frame that comes in pieces is collected over
// steps that never wait, with the checks of Receive and a reason for each
// refusal; the 3000 ms run on Tambrel's clock.
TEST_F(HdlcLine, ReceiveStepCollectsAFrameOverSteps) {
    using State = CHdlcFrame::ReceiveState;
    // Steps for at least 0.4 s of real time. Tambrel's clock stands still meanwhile, so the
    // deadline cannot pass here, and Pending means that the frame did not end.
    const auto until = [&](CHdlcFrame& frame) {
        for (int i = 0; i < 2000; ++i) {
            const State state = frame.ReceiveStep();
            if (state != State::Pending) {
                return state;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return State::Pending;
    };
    const std::string sent = Bytes({0xFF, 0x13, 0x84, 0x10});
    const std::string line = "\r\nOK\r\n" + Shielded(Class1FaxModem::WithFcs(sent));
    CHdlcFrame frame(&port);
    frame.BeginReceive();
    // The first nine bytes are the six of the modem's OK line, which must be dropped, and FF 13
    // 84. The cut falls just before the doubled DLE.
    FromModem(line.substr(0, 9));
    EXPECT_EQ(frame.ReceiveStep(), State::Pending);
    FromModem(line.substr(9));
    ASSERT_EQ(until(frame), State::Good);
    EXPECT_EQ(Held(frame), Class1FaxModem::WithFcs(sent));
    EXPECT_TRUE(frame.IsFinal());

    std::string badFcs = Class1FaxModem::WithFcs(Bytes({0xFF, 0x03, 0x43, 0x31}));
    badFcs.back() = static_cast<char>(badFcs.back() ^ 1);
    const struct {
        std::string line;
        const char* refusal;
    } cases[] = {
        {Shielded(badFcs), "a bad frame check"},
        {Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x13}))), "fewer than 5 bytes"},
        {Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x03, 0x43}) + std::string(80, 'x'))),
         "longer than 80 bytes"},
        {Shielded(Class1FaxModem::WithFcs(Bytes({0xFF, 0x03, 0x43, 0x31}))).insert(3, "\x10Q"),
         "a DLE followed by another byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        FromModem(c.line);
        // The bytes are already on their way, so BeginReceive must not discard what waits at the
        // port.
        frame.BeginReceive();
        EXPECT_EQ(until(frame), State::Bad);
        EXPECT_STREQ(frame.GetRefusal(), c.refusal);
        // The overlong frame has 85 bytes; the length must stay within the buffer even then.
        EXPECT_LE(frame.GetLength(), CHdlcFrame::kMaxLength);
    }

    // A frame without DLE ETX is refused at its deadline, silence times out.
    FromModem(Bytes({0xFF, 0x03, 0x43}));
    frame.BeginReceive();
    EXPECT_EQ(until(frame), State::Pending);
    // Once the deadline has passed, what was collected decides: three bytes without an end give
    // Bad with a reason, nothing at all gives TimedOut. The second BeginReceive starts a new
    // deadline and forgets the three bytes.
    ManualTambrelClock::Advance(CHdlcFrame::kReceiveMs + 100);
    EXPECT_EQ(frame.ReceiveStep(), State::Bad);
    EXPECT_STREQ(frame.GetRefusal(), "no DLE ETX within 3000 ms");
    frame.BeginReceive();
    ManualTambrelClock::Advance(CHdlcFrame::kReceiveMs + 100);
    EXPECT_EQ(frame.ReceiveStep(), State::TimedOut);
}

TEST_F(HdlcLine, ReceiveGivesUpAfter3000Ms) {
    FromModem(Bytes({0xFF, 0x03, 0x43}));
    ASSERT_EQ(ToModem(0), "");
    // Receive blocks, so the test cannot advance the clock by hand during the call. The clock
    // moves by itself instead, and the 3000 ms must pass in less than 2 s of real time.
    ManualTambrelClock::AutoAdvance(10);
    CHdlcFrame frame(&port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(frame.Receive());
    ManualTambrelClock::AutoAdvance(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(HdlcLine, SendDoublesDleAndEndsWithDleEtx) {
    CHdlcFrame frame(&port);
    frame.BuildTSI(true, "1\x10");
    // Reversed, the number begins with the 0x10, which goes out doubled, and 18 spaces fill it to
    // 20 characters. No check bytes follow, because a class 1 modem adds them itself.
    frame.Send();
    const std::string expected =
        Bytes({0xFF, 0x13, 0x43, 0x10, 0x10, 0x31}) + std::string(18, ' ') + Bytes({0x10, 0x03});
    EXPECT_EQ(ToModem(expected.size()), expected);
}

// The calling sender's side of phase B against a class 1 modem: it reads
// the called station's DIS with AT+FRH=3 and answers TSI and DCS with
// AT+FTH=3; a frame whose check fails is refused.
TEST(HdlcModem, FramesExchangedWithAClass1ModemInHdlcMode) {
    auto modem = std::make_unique<simulator::PtyModemSimulator>();
    ASSERT_TRUE(modem->IsRunning()) << modem->Error();
    auto fax = std::make_shared<Class1FaxModem>();
    modem->SetExtension(fax);
    TempFolder folder;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // SerOpen needs the entry for COM2.
    std::ofstream(folder.Path("SYSTEM.INI")) << "[Ports]\nCOM2=" << modem->DevicePath() << "\n";
    ScopedEnvironmentVariable settings("TAMBREL_SYSTEM_INI", folder.Path("SYSTEM.INI"));
    ManualTambrelClock clock;
    SerParams params = simulator::PtySerialPort(2).Params();
    params.port = 2;
    std::uint32_t flags = 0;
    int port = SerOpen(&params, &flags);
    ASSERT_NE(port, 0);

    const auto command = [&](const std::string& text) {
        for (const char c : text) {
            (void)SerSendChar(port, static_cast<std::uint8_t>(c));
        }
    };
    // Reads up to and including `text`.
    const auto waitFor = [&](const std::string& text) {
        // Takes one character at a time and stops right at the end of `text`, because the bytes
        // after CONNECT belong to the frame that Receive reads next. The limit is real time, as
        // Tambrel's clock stands still here.
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            if (SerReceiveReady(port) > 0) {
                got += static_cast<char>(SerReceiveChar(port));
            }
        }
        return got.find(text) != std::string::npos;
    };

    // The flag after the bytes makes the modem deliver the frame with a wrong check: the first is
    // good, the second must be refused.
    fax->QueueRemoteFrame({Bytes({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x60, 0x10}), false});
    fax->QueueRemoteFrame({Bytes({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x60}), true});
    command("AT+FRH=3\r");
    ASSERT_TRUE(waitFor("CONNECT\r\n"));
    CHdlcFrame frame(&port);
    ASSERT_TRUE(frame.Receive());
    int rate = 0;
    int fine = 0;
    int ms = 0;
    frame.ParseDIS(rate, fine, ms);
    EXPECT_EQ(rate, 9600);
    EXPECT_EQ(fine, 1);
    EXPECT_EQ(ms, 5);
    ASSERT_TRUE(waitFor("OK\r\n"));

    command("AT+FRH=3\r");
    ASSERT_TRUE(waitFor("CONNECT\r\n"));
    // The modem's own verdict comes after DLE ETX, OK for the first frame and ERROR for this one,
    // and is read before the next command is sent.
    EXPECT_FALSE(frame.Receive());
    ASSERT_TRUE(waitFor("ERROR\r\n"));

    command("AT+FTH=3\r");
    ASSERT_TRUE(waitFor("CONNECT\r\n"));
    // The modem goes by the final bit: after this frame it answers CONNECT and waits for another,
    // after the final DCS it answers OK.
    frame.BuildTSI(false, "+49 721 12");
    frame.Send();
    ASSERT_TRUE(waitFor("CONNECT\r\n"));
    // Uses the values read from the good DIS: 9600 and fine give 0x46, and 5 ms has code 6 and
    // gives 0xE0.
    frame.BuildDCS(true, rate, fine != 0, ms);
    frame.Send();
    ASSERT_TRUE(waitFor("OK\r\n"));

    const std::vector<simulator::SentHdlcFrame> sent = fax->SentFrames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, Bytes({0xFF, 0x03, 0x43}) + "21 127 94+" + std::string(10, ' '));
    EXPECT_FALSE(sent[0].final);
    EXPECT_EQ(sent[1].bytes, Bytes({0xFF, 0x13, 0x83, 0x00, 0x46, 0xE0, 0x00}));
    EXPECT_TRUE(sent[1].final);
    SerClose(port);
}

} // namespace
