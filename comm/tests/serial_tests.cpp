// The Ser family over pty pairs: the test holds the master end of each pair
// and the library opens the slave as its serial port, mapped by the
// settings file.
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/trace_record.h"

#include "comm/serial_line_monitor.h"
#include "comm/serial_params.h"
#include "comm/tambrel.h"
#include "comm/tests/support/port_test_setup.h"
#include "comm/tests/support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using simulator::PtyPair;
using tambrel_test::kEventBound;
using tambrel_test::TestPortTrace;
using tambrel_test::TestSettings;
using tambrel_test::TestTick;

static_assert(offsetof(SerParams, baud) == 4);
static_assert(offsetof(SerParams, dataBits) == 8);
static_assert(offsetof(SerParams, handshake) == 11);
static_assert(offsetof(SerParams, outQueueSize) == 14);
static_assert(offsetof(SerParams, xoffLimit) == 22);
static_assert(offsetof(SerParams, xonLimit) == 26);

// The server's record for a port (9600 8N1, no handshake, queues 1024, limits 128).
SerParams DefaultParams(std::uint16_t port = 1) {
    SerParams params = tambrel::DefaultSerParams();
    params.port = port;
    return params;
}

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// The threads of this process now.
int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int port = 1; port <= 2; ++port) {
            auto pty = PtyPair::Open();
            ASSERT_TRUE(pty) << pty.error();
            settings.Set("Ports", "COM" + std::to_string(port), pty->SlavePath());
            ptys.push_back(std::move(pty.value()));
        }
        settings.Set("Ports", "COM3", settings.Folder() + "/no-such-device");
    }
    void TearDown() override {
        for (int handle = 1; handle <= 33; ++handle) {
            SerClose(handle);
        }
    }

    int Open(SerParams params, std::uint32_t* flagsOut = nullptr) {
        std::uint32_t flags = 0xFFFF;
        const int handle = SerOpen(&params, &flags);
        if (flagsOut != nullptr) {
            *flagsOut = flags;
        }
        return handle;
    }

    // Waits until the port reports `count` bytes.
    static bool WaitForReceived(int handle, int count) {
        const auto end = std::chrono::steady_clock::now() + kEventBound;
        while (SerReceiveReady(handle) < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    TestTick tick;
    TestSettings settings;
    TestPortTrace trace;
    std::vector<PtyPair> ptys;
};

TEST_F(SerialTest, RecordsAreCorrectedInPlaceAndFlagged) {
    struct Case {
        const char* what;
        void (*change)(SerParams&);
        std::uint32_t flags;
        void (*check)(const SerParams&);
    };
    const Case cases[] = {
        {"56000 baud", [](SerParams& p) { p.baud = 56000; }, TAMBREL_FLAG_BAUD,
         [](const SerParams& p) { EXPECT_EQ(+p.baud, 57600u); }},
        {"300 baud stays", [](SerParams& p) { p.baud = 300; }, 0,
         [](const SerParams& p) { EXPECT_EQ(+p.baud, 300u); }},
        {"230400 baud", [](SerParams& p) { p.baud = 230400; }, TAMBREL_FLAG_BAUD,
         [](const SerParams& p) { EXPECT_EQ(+p.baud, 115200u); }},
        {"9 data bits", [](SerParams& p) { p.dataBits = 9; }, TAMBREL_FLAG_DATA_BITS,
         [](const SerParams& p) { EXPECT_EQ(+p.dataBits, 8); }},
        {"4 data bits", [](SerParams& p) { p.dataBits = 4; }, TAMBREL_FLAG_DATA_BITS,
         [](const SerParams& p) { EXPECT_EQ(+p.dataBits, 5); }},
        {"parity X", [](SerParams& p) { p.parity = 'X'; }, TAMBREL_FLAG_PARITY,
         [](const SerParams& p) { EXPECT_EQ(+p.parity, 'N'); }},
        {"parity 0", [](SerParams& p) { p.parity = 0; }, 0,
         [](const SerParams& p) { EXPECT_EQ(+p.parity, 0); }},
        {"stop bits 0", [](SerParams& p) { p.stopBits = 0; }, TAMBREL_FLAG_STOP_BITS,
         [](const SerParams& p) { EXPECT_EQ(+p.stopBits, 1); }},
        {"handshake 4", [](SerParams& p) { p.handshake = SER_HANDSHAKE_DTR_DSR + 1; },
         TAMBREL_FLAG_HANDSHAKE,
         [](const SerParams& p) { EXPECT_EQ(+p.handshake, SER_HANDSHAKE_NONE); }},
        {"output queue 40000", [](SerParams& p) { p.outQueueSize = 40000; },
         TAMBREL_FLAG_OUTPUT_QUEUE, [](const SerParams& p) { EXPECT_EQ(+p.outQueueSize, 32767u); }},
        {"input queue 100", [](SerParams& p) { p.inQueueSize = 100; }, TAMBREL_FLAG_INPUT_QUEUE,
         [](const SerParams& p) {
             EXPECT_EQ(+p.xoffLimit, 11u);
             EXPECT_EQ(+p.xonLimit, 11u);
         }},
        {"input queue 40000", [](SerParams& p) { p.inQueueSize = 40000; }, TAMBREL_FLAG_INPUT_QUEUE,
         [](const SerParams& p) { EXPECT_EQ(+p.inQueueSize, 32767u); }},
        {"XOFF limit only", [](SerParams& p) { p.xoffLimit = 2000; }, TAMBREL_FLAG_INPUT_QUEUE,
         [](const SerParams& p) {
             EXPECT_EQ(+p.xoffLimit, 103u);
             EXPECT_EQ(+p.xonLimit, 128u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerParams params = DefaultParams();
        c.change(params);
        std::uint32_t flags = 0xFFFF;
        EXPECT_EQ(SerOpen(&params, &flags), 1);
        EXPECT_EQ(flags, c.flags);
        c.check(params);
        SerParams stored{};
        stored.size = 30;
        ASSERT_EQ(SerGetParams(1, &stored), 1);
        EXPECT_EQ(std::memcmp(&stored, &params, 30), 0) << "the corrected record is stored";
        SerClose(1);
    }
}

TEST_F(SerialTest, ErrorsLeaveThePortClosed) {
    struct Case {
        const char* what;
        void (*change)(SerParams&);
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"record size 31", [](SerParams& p) { p.size = 31, p.baud = 56000; }, TAMBREL_FLAG_REFUSED},
        {"port 0", [](SerParams& p) { p.port = 0; }, TAMBREL_FLAG_BAD_PORT},
        {"port 34", [](SerParams& p) { p.port = 34; }, TAMBREL_FLAG_BAD_PORT},
        {"baud 0", [](SerParams& p) { p.baud = 0; }, TAMBREL_FLAG_REFUSED},
        {"missing device", [](SerParams& p) { p.port = 3; }, TAMBREL_FLAG_NOT_OPENABLE},
        {"default device of port 32", [](SerParams& p) { p.port = 32; }, TAMBREL_FLAG_NOT_OPENABLE},
        {"IrDA", [](SerParams& p) { p.port = 33; }, TAMBREL_FLAG_NOT_OPENABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerParams params = DefaultParams();
        c.change(params);
        const SerParams before = params;
        std::uint32_t flags = 0xFFFF;
        EXPECT_EQ(SerOpen(&params, &flags), 0);
        EXPECT_EQ(flags, c.flags);
        if (c.flags == TAMBREL_FLAG_REFUSED && before.size == 31) {
            EXPECT_EQ(std::memcmp(&before, &params, 30), 0) << "no corrections";
        }
    }
    EXPECT_EQ(SerSendChar(1, 'x'), 0);
    EXPECT_EQ(SerReceiveReady(1), 0);
    EXPECT_EQ(SerSetParams(1, nullptr), 1u);
}

TEST_F(SerialTest, BytesArriveInOrderAndWholeThroughTheSendThread) {
    for (const std::uint32_t baud : {300u, 9600u, 23040u, 57600u, 115200u}) {
        SCOPED_TRACE(baud);
        SerParams params = DefaultParams();
        params.baud = baud;
        params.outQueueSize = 512;
        ASSERT_EQ(Open(params), 1);
        const std::string bytes = Pattern(3000);
        EXPECT_EQ(SerSendBuffer(1, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                static_cast<int>(bytes.size())),
                  3000)
            << "more than the send buffer holds goes out in pieces";
        for (const char c : std::string("tail")) {
            EXPECT_EQ(SerSendChar(1, static_cast<std::uint8_t>(c)), 1);
        }
        EXPECT_EQ(ptys[0].Read(3004, kEventBound), bytes + "tail");
        const auto end = std::chrono::steady_clock::now() + kEventBound;
        while (SerSendDone(1) == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_NE(SerSendDone(1), 0);
        EXPECT_EQ(SerSendReady(1), 512);
        SerClose(1);
    }
    EXPECT_EQ(SerSendBuffer(1, nullptr, 0), 0);
}

TEST_F(SerialTest, AHungUpLineEndsTheSendWithoutHanging) {
    SerParams params = DefaultParams();
    params.baud = 115200;
    params.outQueueSize = 512;
    ASSERT_EQ(Open(params), 1);
    { const PtyPair farEnd = std::move(ptys[0]); } // the master closes: writes fail
    const std::string bytes = Pattern(3000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_GT(SerSendBuffer(1, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size())),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kEventBound);
    SerClose(1);
    EXPECT_EQ(SerSendReady(1), 0) << "closed";
}

TEST_F(SerialTest, APortWithoutASendBufferTakesNothing) {
    SerParams params = DefaultParams();
    params.outQueueSize = 0;
    ASSERT_EQ(Open(params), 1);
    TestTick::AutoAdvance(250);
    const std::string bytes = Pattern(3000);
    EXPECT_EQ(SerSendBuffer(1, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size())),
              0);
    TestTick::AutoAdvance(0);
    EXPECT_EQ(ptys[0].Read(1, 50ms), "");
}

TEST_F(SerialTest, ReadsReturnAtOnceWithWhatIsThere) {
    ASSERT_EQ(Open(DefaultParams()), 1);
    std::uint8_t buffer[16];
    EXPECT_EQ(SerReceiveReady(1), 0);
    EXPECT_EQ(SerReceiveBuffer(1, buffer, sizeof buffer), 0);
    EXPECT_EQ(SerReceiveNext(1), 0);

    ASSERT_TRUE(ptys[0].Write("hello"));
    ASSERT_TRUE(WaitForReceived(1, 5));
    EXPECT_EQ(SerReceiveNext(1), 'h');
    EXPECT_EQ(SerReceiveLast(1), 'h');
    EXPECT_EQ(SerReceiveReady(1), 5) << "the byte held ahead counts";
    EXPECT_EQ(SerReceiveChar(1), 'h');
    EXPECT_EQ(SerReceiveBuffer(1, buffer, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "el");
    EXPECT_EQ(SerReceiveNext(1), 'l');
    SerReceiveFlush(1);
    EXPECT_EQ(SerReceiveReady(1), 1) << "a byte held ahead survives the flush";
    EXPECT_EQ(SerReceiveBuffer(1, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'l');
}

TEST_F(SerialTest, TheSingleCharacterCallsWaitWithABound) {
    SerParams params = DefaultParams();
    params.baud = 115200;
    params.outQueueSize = 32767;
    ASSERT_EQ(Open(params), 1);
    TestTick::AutoAdvance(250);
    EXPECT_EQ(SerReceiveChar(1), -1) << "nothing came";
    (void)TimerLock();
    EXPECT_EQ(SerReceiveChar(1), -1) << "the bound runs while the time is frozen";
    TimerUnlock();

    // The far end reads nothing: the pty fills, the send thread's write stays
    // outstanding and the send buffer fills behind it.
    const std::string bytes = Pattern(400000);
    const int queued = SerSendBuffer(1, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    EXPECT_LT(queued, 400000);
    EXPECT_EQ(SerSendDone(1), 0);
    EXPECT_EQ(SerSendReady(1), 0);
    EXPECT_EQ(SerState(1) & SER_STATE_SEND_BUFFER_FULL, SER_STATE_SEND_BUFFER_FULL);
    EXPECT_EQ(SerSendChar(1, 'x'), 0);
    TestTick::AutoAdvance(0);

    const std::string arrived = ptys[0].Read(static_cast<std::size_t>(queued), kEventBound);
    EXPECT_EQ(arrived, bytes.substr(0, static_cast<std::size_t>(queued)))
        << "what was queued arrives whole";
    EXPECT_EQ(ptys[0].Read(1, 50ms), "") << "and nothing more";
    EXPECT_EQ(SerSendChar(1, 'x'), 1);
    EXPECT_EQ(ptys[0].Read(1, kEventBound), "x");
}

TEST_F(SerialTest, ClosingWithQueuedDataEndsWithinTheBound) {
    const int threadsBeforeOpen = ThreadCount();
    SerParams params = DefaultParams();
    params.baud = 115200;
    params.outQueueSize = 32767;
    ASSERT_EQ(Open(params), 1);
    TestTick::AutoAdvance(250);
    const std::string bytes = Pattern(300000);
    (void)SerSendBuffer(1, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    TestTick::AutoAdvance(0);
    ASSERT_EQ(SerSendDone(1), 0);

    // The close ends because the send thread saw it and ended, not because
    // its 1000 ms bound ran out: then the thread would be left running.
    // The time is only a bound against waiting for the queue to drain.
    const auto start = std::chrono::steady_clock::now();
    SerClose(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kEventBound);
    EXPECT_EQ(ThreadCount(), threadsBeforeOpen) << "the send thread was joined";
    EXPECT_EQ(SerSendReady(1), 0);

    (void)ptys[0].ReadUntilQuiet(50ms);
    ASSERT_EQ(Open(params), 1) << "the port opens again";
    EXPECT_EQ(SerSendChar(1, 'z'), 1);
    EXPECT_EQ(ptys[0].Read(1, kEventBound), "z");
}

TEST_F(SerialTest, WhatWasSentBeforeTheCloseReachesTheFarEnd) {
    // A display writes its page, sees it sent and closes the port at once;
    // the far end reads only later.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Open(DefaultParams()), 1);
        const std::string page = "01$L1Pump " + std::to_string(round) + " failed\r";
        ASSERT_EQ(SerSendBuffer(1, reinterpret_cast<const std::uint8_t*>(page.data()),
                                static_cast<int>(page.size())),
                  static_cast<int>(page.size()));
        const auto end = std::chrono::steady_clock::now() + kEventBound;
        while (SerSendDone(1) == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        SerClose(1);
        EXPECT_EQ(ptys[0].Read(page.size(), kEventBound), page);
    }
}

TEST_F(SerialTest, OpeningAnOpenPortGivesAlreadyOpenAndLeavesItAlone) {
    ASSERT_EQ(Open(DefaultParams()), 1);
    SerParams other = DefaultParams();
    other.baud = 1200;
    std::uint32_t flags = 0;
    EXPECT_EQ(Open(other, &flags), 0);
    EXPECT_EQ(flags, 0x0002u);
    SerParams stored{};
    stored.size = 30;
    ASSERT_EQ(SerGetParams(1, &stored), 1);
    EXPECT_EQ(+stored.baud, 9600u);
    EXPECT_EQ(SerSendChar(1, 'a'), 1);
    EXPECT_EQ(ptys[0].Read(1, kEventBound), "a");

    // Another program holding the device: not openable.
    platform::UniqueFd holder(::open(ptys[1].SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(holder);
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Open(DefaultParams(2), &flags), 0);
    EXPECT_EQ(flags, TAMBREL_FLAG_NOT_OPENABLE);
}

TEST_F(SerialTest, SetParamsChangesAnOpenPortAndIgnoresAnUnchangedRecord) {
    SerParams params = DefaultParams();
    ASSERT_EQ(Open(params), 1);
    ASSERT_TRUE(ptys[0].Write("ab"));
    ASSERT_TRUE(WaitForReceived(1, 2));
    EXPECT_EQ(SerReceiveNext(1), 'a');

    SerParams same = params;
    EXPECT_EQ(SerSetParams(1, &same), 0u);
    EXPECT_EQ(SerReceiveReady(1), 2) << "an unchanged record does not reset the line";

    SerParams changed = params;
    changed.baud = 56000;
    changed.outQueueSize = 64;
    EXPECT_EQ(SerSetParams(1, &changed), TAMBREL_FLAG_BAUD);
    EXPECT_EQ(+changed.baud, 57600u);
    EXPECT_EQ(SerReceiveReady(1), 0) << "the line reset empties input and look-ahead";
    EXPECT_EQ(SerSendReady(1), 64);

    SerParams bad = params;
    bad.size = 40;
    EXPECT_EQ(SerSetParams(1, &bad), TAMBREL_FLAG_REFUSED);
    SerParams stored{};
    stored.size = 30;
    ASSERT_EQ(SerGetParams(1, &stored), 1);
    EXPECT_EQ(+stored.baud, 57600u) << "a refused record changes nothing";

    EXPECT_EQ(SerSetParams(2, &same), TAMBREL_FLAG_BAD_PORT) << "port 2 is not open";
    EXPECT_EQ(SerSetParams(33, &same), 0x001Fu);
}

TEST_F(SerialTest, GetParamsCopiesWhatTheCallerAsksFor) {
    SerParams params = DefaultParams();
    params.baud = 19200;
    ASSERT_EQ(Open(params), 1);
    SerClose(1);

    SerParams stored{};
    stored.size = 30;
    EXPECT_EQ(SerGetParams(1, &stored), 1) << "the last stored settings, port closed";
    EXPECT_EQ(+stored.baud, 19200u);

    unsigned char shortRecord[8] = {8, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(SerGetParams(1, reinterpret_cast<SerParams*>(shortRecord)), 1);
    EXPECT_EQ(shortRecord[2], 1);
    EXPECT_EQ(shortRecord[4], 19200 & 0xFF);

    stored.size = 31;
    EXPECT_EQ(SerGetParams(1, &stored), 0);
    stored.size = 30;
    EXPECT_EQ(SerGetParams(33, &stored), 0);
    EXPECT_EQ(SerGetParams(0, &stored), 0);
    EXPECT_EQ(SerGetParams(1, nullptr), 0);
}

TEST_F(SerialTest, ControlSetsLinesAndAnswersQueries) {
    SerParams params = DefaultParams();
    params.xonChar = 'Q';
    params.xoffChar = 'S';
    ASSERT_EQ(Open(params), 1);
    EXPECT_EQ(SerControl(1, SER_QUERY_RTS), 1) << "recorded RTS after open";
    EXPECT_EQ(SerControl(1, SER_QUERY_DTR), 1) << "recorded DTR after open";
    EXPECT_EQ(SerControl(1, SER_CONTROL_RTS_OFF | SER_QUERY_RTS), 0);
    EXPECT_EQ(SerControl(1, SER_CONTROL_RTS_ON | SER_QUERY_RTS), 1);
    EXPECT_EQ(SerControl(1, SER_CONTROL_DTR_OFF | SER_QUERY_DTR), 0);
    EXPECT_EQ(SerControl(1, SER_CONTROL_BREAK_ON | SER_QUERY_BREAK_SET), 1);
    EXPECT_EQ(SerControl(1, SER_CONTROL_BREAK_OFF | SER_QUERY_BREAK_SET), 0);
    const int cts = SerControl(1, SER_QUERY_CTS);
    EXPECT_TRUE(cts == 0 || cts == SER_LINE_CTS) << cts;
    EXPECT_EQ(SerControl(1, 0x900), 0) << "no such query";

    EXPECT_EQ(SerControl(1, SER_CONTROL_SEND_XON), 0);
    EXPECT_EQ(SerControl(1, SER_CONTROL_SEND_XOFF), 0);
    const std::string flowCharacters{static_cast<char>(SER_XON), static_cast<char>(SER_XOFF)};
    EXPECT_EQ(ptys[0].Read(2, kEventBound), flowCharacters) << "whatever the record holds";
    EXPECT_EQ(SerState(1), 0);
    EXPECT_EQ(SerControl(33, SER_QUERY_RTS), 0);
}

TEST_F(SerialTest, InformationAndTheIrdaPort) {
    char info[64];
    EXPECT_EQ(SerGetInfo(info, sizeof info), 42);
    EXPECT_STREQ(info, "Tambrel-Serial/Win32/M V5.20 * 07-Jul-2005");
    EXPECT_EQ(SerGetInfo(info, 8), 7);
    EXPECT_STREQ(info, "Tambrel");
    EXPECT_EQ(SerGetVersion(), 1300);
    EXPECT_EQ(SerGetChip(1), 0);

    unsigned char hardware[12];
    EXPECT_EQ(SerGetHardwareInfo(1, hardware, sizeof hardware), 0) << "port closed";
    ASSERT_EQ(Open(DefaultParams()), 1);
    std::memset(hardware, 0xEE, sizeof hardware);
    EXPECT_EQ(SerGetHardwareInfo(1, hardware, sizeof hardware), 1);
    const unsigned char expected[12] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(hardware, expected, sizeof expected), 0);
    EXPECT_EQ(SerGetHardwareInfo(1, hardware, 13), 0);

    EXPECT_EQ(SerSendReady(33), 1024);
    EXPECT_EQ(SerSendDone(33), 1);
    EXPECT_EQ(SerReceiveReady(33), 0);
    EXPECT_EQ(SerState(33), 0);
    EXPECT_EQ(SerGetHardwareInfo(33, hardware, 12), 0);
    SerClose(33);
}

} // namespace

namespace {

std::string SentRecords(std::string_view bytes, int direction) {
    std::string records;
    for (const char c : bytes) {
        records += TraceRecord::DataByte(direction, static_cast<std::uint8_t>(c));
    }
    return records;
}

std::string Joined(const std::vector<std::string>& records) {
    return std::accumulate(records.begin(), records.end(), std::string());
}

TEST_F(SerialTest, TheLineMonitorSendsEveryByteWithSecretsMasked) {
    tambrel::TheLineMonitor().Start();
    TestPortTrace viewer(0x1);
    ASSERT_TRUE(viewer.Viewer().IsListening());
    EXPECT_EQ(SerLineMonitorOn(), 1);

    const std::string command = "AT+CPIN=\"1234\";+CMGF=1\r";
    const std::string masked = "AT+CPIN=******;+CMGF=1\r";
    std::string expected;
    std::size_t records = 0;
    // A send buffer of 8 bytes: most of the command goes out by the caller's
    // own writes, the rest through the send thread.
    for (const std::uint32_t queueSize : {1024u, 8u}) {
        SCOPED_TRACE(queueSize);
        SerParams params = DefaultParams();
        params.outQueueSize = queueSize;
        ASSERT_EQ(Open(params), 1);
        ASSERT_EQ(SerSendBuffer(1, reinterpret_cast<const std::uint8_t*>(command.data()),
                                static_cast<int>(command.size())),
                  static_cast<int>(command.size()));
        ASSERT_EQ(ptys[0].Read(command.size(), kEventBound), command);
        ASSERT_TRUE(ptys[0].Write(command + "\r\nOK\r\n"));
        ASSERT_TRUE(WaitForReceived(1, static_cast<int>(command.size()) + 6));
        std::uint8_t echo[64];
        ASSERT_EQ(SerReceiveBuffer(1, echo, sizeof echo), static_cast<int>(command.size()) + 6);
        (void)SerSendDone(1); // pumps the rest

        expected += SentRecords(masked, 1) + SentRecords(masked + "\r\nOK\r\n", 0);
        records += masked.size() * 2 + 6;
        ASSERT_TRUE(viewer.Viewer().WaitForRecords(records));
        EXPECT_EQ(Joined(viewer.Viewer().Records()), expected);
        SerClose(1);
    }
}

TEST_F(SerialTest, BytesCollectWhileSerialDataIsOffAndComeFirstWhenItIsOn) {
    tambrel::TheLineMonitor().Start();
    TestPortTrace viewer(0x2);
    ASSERT_EQ(Open(DefaultParams()), 1);
    EXPECT_EQ(SerLineMonitorOn(), 0);
    ASSERT_EQ(SerSendChar(1, 'a'), 1);
    ASSERT_EQ(SerSendChar(1, 'b'), 1);
    (void)SerSendDone(1);
    std::uint8_t byte = 0;
    std::uint16_t direction = 0;
    EXPECT_EQ(SerLineMonitor(&byte, &direction), 0) << "off: nothing is taken";
    EXPECT_TRUE(viewer.Viewer().Records().empty());

    viewer.Viewer().SetMask(0x1);
    viewer.ExpireMaskQuery();
    int calls = 0;
    while (SerLineMonitor(&byte, &direction) == 0 && ++calls < 100) {
    }
    EXPECT_LT(calls, 100) << "the serial-data bit is read again every 100th call";
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(direction, SER_MONITOR_SENT);
    EXPECT_EQ(SerLineMonitor(&byte, &direction), 1);
    EXPECT_EQ(byte, 'b');
    EXPECT_EQ(SerLineMonitor(&byte, &direction), 0) << "empty";
}

} // namespace
