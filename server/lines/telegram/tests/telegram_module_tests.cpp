// The frame every family shares: slots and handles, the closed-slot
// answers, the run rule, the send and receive slots, Reset, the bounded
// waits, the transport at Close, and the module's start and end.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"

#include "server/lines/telegram/telegram_module.h"
#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"
#include "server/lines/telegram/tests/support/stream_simulator.h"
#include "server/lines/telegram/tests/telegram_line.h"

namespace {

using simulator::ManualTambrelClock;
using simulator::StreamSimulator;
using telegram_test::FamilyExports;
using telegram_test::TelegramLine;

// The families with a module start and end.
const FamilyExports* const kAllFamilies[] = {&telegram_test::kTapTel, &telegram_test::kTapProtTel,
                                             &telegram_test::kUcpTel, &telegram_test::kUcpProtTel};
// Adds the two families whose initModule and exitModule are null, so loops that call those must
// use kAllFamilies instead.
const FamilyExports* const kEveryFamily[] = {
    &telegram_test::kTapTel,     &telegram_test::kTapProtTel, &telegram_test::kUcpTel,
    &telegram_test::kUcpProtTel, &telegram_test::kVezoTel,    &telegram_test::kIec870ProtTel};

// Whatever arrives at the far end within `ms`.
std::string ReadFar(int fd, int ms) {
    std::string got;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The first wait lasts up to `ms`. After each read the limit drops to 20 ms, so reading ends
    // soon after the bytes stop; silence from the start gives an empty string.
    while (::poll(&p, 1, ms) > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
        ms = 20;
    }
    return got;
}

void WriteFar(int fd, const std::string& bytes) {
    // One write must take all the bytes. A failed ASSERT here leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A frame from the centre, written out whole: STX "07/00021/O/51/1234/C4" ETX.
const std::string kFrame = "\x02"
                           "07/00021/O/51/1234/C4\x03";

// Shared by the tests below: the clock member is there before a test body runs and outlasts
// TearDown, so instances closed by exitModule still find it in place.
class TelegramFrame : public ::testing::Test {
protected:
    void TearDown() override {
        // Closes what a test left open, so the next one finds free slots and handles start at 1
        // again.
        for (const FamilyExports* family : kAllFamilies) {
            family->exitModule();
        }
    }

    ManualTambrelClock clock;
};

// A handle that names no open instance gets the closed-slot answers in
// every family.
TEST_F(TelegramFrame, HandlesThatAreNotOpenGetTheClosedAnswers) {
    for (const FamilyExports* family : kEveryFamily) {
        SCOPED_TRACE(family->prefix);
        TelegramLine line(*family);
        ASSERT_TRUE(line.IsOpen());
        // Only one instance of the family is open, so the next handle is within the table but
        // names no open slot.
        const int closed = line.Handle() + 1;
        for (const int handle : {0, -1, 21, 1000, closed}) {
            SCOPED_TRACE(handle);
            // The 77s are marks: receiveReadyLength has to overwrite length with 0, while receive
            // has to leave kind alone.
            std::uint32_t length = 77;
            std::int32_t kind = 77;
            char buffer[8] = {};
            if (family->isOpen != nullptr) {
                EXPECT_EQ(family->isOpen(handle), 0);
            }
            EXPECT_EQ(family->sendReady(handle), 0);
            // Done although nothing was sent: a caller that polls until done comes to an end on a
            // closed handle too.
            EXPECT_EQ(family->sendDone(handle), 1);
            EXPECT_EQ(family->sendState(handle), 15);
            EXPECT_EQ(family->send(handle, 0, "x", 1), 0);
            EXPECT_EQ(family->receiveReady(handle), 0);
            EXPECT_EQ(family->receiveReadyLength(handle, &length), 0);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(family->receiveState(handle), 15);
            EXPECT_EQ(family->receive(handle, buffer, &kind, sizeof buffer), 0u);
            EXPECT_EQ(kind, 77);
            EXPECT_EQ(family->putSetup(handle, "x", 1), 0);
            EXPECT_EQ(family->getSetup(handle, buffer, sizeof buffer), 0u);
            // These two return nothing; what counts is that they leave the open instance alone,
            // which is checked after the loop where the family has isOpen.
            family->reset(handle);
            family->close(handle);
        }
        EXPECT_TRUE(family->isOpen == nullptr || family->isOpen(line.Handle()) == 1);
        char name[64] = {};
        family->getName(name, sizeof name);
        EXPECT_STREQ(name, family->name);
    }
}

// The edge cases of the frame, each on a fresh UcpProtTel instance over a
// socketpair (the far end written and read directly).
TEST_F(TelegramFrame, EdgeCases) {
    struct Case {
        const char* what;
        std::function<void(TelegramLine&)> run;
    };
    // The lambdas below use the table through this reference, while the line they get is opened
    // anew for each case.
    const FamilyExports& f = telegram_test::kUcpProtTel;
    const Case cases[] = {
        {"the 21st Open gets 0; a freed handle is handed out again, lowest first",
         [&](TelegramLine& line) {
             std::vector<int> handles{line.Handle()};
             for (int i = 1; i < 20; ++i) {
                 // The line itself holds handle 1, so these 19 take 2 to 20 and fill the table. An
                 // open with a null connection still gets a handle.
                 handles.push_back(f.openConnection(nullptr, i));
             }
             std::vector<int> expected(20);
             for (int i = 0; i < 20; ++i) {
                 expected[static_cast<std::size_t>(i)] = i + 1;
             }
             EXPECT_EQ(handles, expected);
             EXPECT_EQ(f.openConnection(nullptr, 0), 0);
             // 7 is freed before 3, yet 3 is handed out first: the lowest free handle wins, not
             // the one freed first.
             f.close(7);
             f.close(3);
             EXPECT_EQ(f.openConnection(nullptr, 0), 3);
             EXPECT_EQ(f.openConnection(nullptr, 0), 7);
         }},
        {"GetName cuts to the buffer, a buffer of 1 gets only the zero",
         [&](TelegramLine&) {
             char name[16];
             std::memset(name, 'x', sizeof name);
             f.getName(name, sizeof name);
             EXPECT_STREQ(name, "UCP V1.01");
             // A size of 4 leaves room for three characters and the closing zero.
             f.getName(name, 4);
             EXPECT_STREQ(name, "UCP");
             std::memset(name, 'x', sizeof name);
             f.getName(name, 1);
             // The x behind the zero shows that nothing was written past the one byte allowed.
             EXPECT_EQ(name[0], '\0');
             EXPECT_EQ(name[1], 'x');
         }},
        {"ReceiveReadyLength with nothing waiting writes 0 and is false",
         [&](TelegramLine& line) {
             std::uint32_t length = 77;
             EXPECT_EQ(f.receiveReadyLength(line.Handle(), &length), 0);
             EXPECT_EQ(length, 0u);
             WriteFar(line.FarFd(), kFrame);
             ASSERT_TRUE(StreamSimulator::WaitUntil(
                 [&] { return f.receiveReadyLength(line.Handle(), &length) != 0; }));
             // The telegram is only the body "O/51/1234", 9 characters; the leading "07/00021/"
             // and the closing "/C4" are not counted.
             EXPECT_EQ(length, 9u);
         }},
        {"Receive into a smaller buffer copies the first bytes, returns the full length, "
         "releases the telegram and traces the cut",
         [&](TelegramLine& line) {
             ProcessTraceViewer viewer;
             WriteFar(line.FarFd(), kFrame);
             ASSERT_TRUE(
                 StreamSimulator::WaitUntil([&] { return f.receiveReady(line.Handle()) != 0; }));
             char buffer[5] = {'-', '-', '-', '-', '-'};
             std::int32_t kind = -1;
             // Offered 4 bytes, receive copies "O/51" and returns 9. The fifth '-' stays and shows
             // that the limit was kept; kind 7 comes from the "07" of the frame.
             EXPECT_EQ(f.receive(line.Handle(), buffer, &kind, 4), 9u);
             EXPECT_EQ(std::string(buffer, 5), "O/51-");
             EXPECT_EQ(kind, 7);
             // The cut telegram is gone from the slot, so its other five bytes cannot be fetched
             // by a second call.
             EXPECT_EQ(f.receiveReady(line.Handle()), 0);
             EXPECT_TRUE(StreamSimulator::WaitUntil([&] {
                 const auto texts = viewer.Texts();
                 return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
                     return t.find("TelegramInstance::Receive: UcpProtTel handle 1: telegram "
                                   "of 9 bytes cut") != std::string::npos;
                 });
             }));
         }},
        {"Receive gives up after its bound when nothing comes, with a trace line",
         [&](TelegramLine& line) {
             ProcessTraceViewer viewer;
             // With the clock moving on at each read, the time limit inside receive passes without
             // a real wait.
             ManualTambrelClock::AutoAdvance(1000);
             char buffer[8];
             std::int32_t kind = 5;
             EXPECT_EQ(f.receive(line.Handle(), buffer, &kind, sizeof buffer), 0u);
             // Stopped again before the polling below, which needs no moving clock.
             ManualTambrelClock::AutoAdvance(0);
             EXPECT_EQ(kind, 5);
             EXPECT_TRUE(StreamSimulator::WaitUntil([&] {
                 const auto texts = viewer.Texts();
                 return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
                     return t.find("TelegramInstance::Receive: UcpProtTel handle 1: gave up") !=
                            std::string::npos;
                 });
             }));
         }},
        {"a telegram still in the send slot is not done",
         [&](TelegramLine& line) {
             // Input waiting keeps the idle handler from taking the telegram.
             WriteFar(line.FarFd(), "xyz");
             ASSERT_TRUE(line.Send(1, "O/51/1"));
             // Send has only filled the slot. Both answers are 0 until the automaton takes the
             // telegram: it is not done, and there is no room for another.
             EXPECT_EQ(f.sendDone(line.Handle()), 0);
             EXPECT_EQ(f.sendReady(line.Handle()), 0);
             // The repeated queries run the automaton past the stray input until it takes the
             // telegram.
             ASSERT_TRUE(
                 StreamSimulator::WaitUntil([&] { return f.sendDone(line.Handle()) != 0; }));
             // Pushes out queued bytes before the far end is read. The length 00018 counts two
             // digits, a slash, five digits, a slash, the 6 characters of "O/51/1", a slash and
             // two checksum digits.
             line.Channel()->FlushSendData();
             EXPECT_NE(ReadFar(line.FarFd(), 200).find("01/00018/O/51/1/"), std::string::npos);
         }},
        {"Reset during a transfer empties both slots; caller value and setup stay",
         [&](TelegramLine& line) {
             ASSERT_EQ(f.putSetup(line.Handle(), "ab", 2), 1);
             // Two frames back to back: the first is left untaken in the receive slot while more
             // input stands behind it.
             WriteFar(line.FarFd(), kFrame + kFrame);
             ASSERT_TRUE(
                 StreamSimulator::WaitUntil([&] { return f.receiveReady(line.Handle()) != 0; }));
             ASSERT_TRUE(line.Send(2, "O/51/2"));
             // Reset is to strike in the middle of a transfer, so the test first waits for receive
             // state 1, with a telegram also handed over for sending.
             ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return line.ReceiveState() == 1; }));
             f.reset(line.Handle());
             // The caller value has no entry in the export table, so the instance itself is looked
             // up; 4711 is what the loop below passes at open.
             auto* instance = telegram::UcpProtTelModule().Find(line.Handle());
             ASSERT_NE(instance, nullptr);
             EXPECT_EQ(instance->TakenCount(), 0);
             EXPECT_EQ(instance->CallerValue(), 4711);
             EXPECT_EQ(f.receiveReady(line.Handle()), 0);
             EXPECT_EQ(f.sendReady(line.Handle()), 1);
             EXPECT_EQ(f.sendDone(line.Handle()), 1);
             EXPECT_EQ(line.SendState(), 0);
             char setup[4] = {};
             // The two bytes stored before the reset must come back unchanged.
             EXPECT_EQ(f.getSetup(line.Handle(), setup, sizeof setup), 2u);
             EXPECT_EQ(std::string(setup, 2), "ab");
         }},
        {"Send and Receive read and discard the line-error state",
         [&](TelegramLine& line) {
             line.Channel()->SetLineState(0x08);
             // The reported line state does not make Send fail; it is read once and has no further
             // effect.
             ASSERT_TRUE(line.Send(1, "O/51/1"));
             EXPECT_EQ(line.Channel()->LineStateReads(), 1);
             WriteFar(line.FarFd(), kFrame);
             std::string body;
             ASSERT_TRUE(line.WaitForTelegram(&body));
             // One read more for one telegram taken: the receiveReady polling inside
             // WaitForTelegram adds none.
             EXPECT_EQ(line.Channel()->LineStateReads(), 2);
         }},
        {"a run does at most 1000 steps",
         [&](TelegramLine& line) {
             const std::string body(3000, 'b');
             // The length field counts 9 header characters, 3000 of body and 3 of "/00", which
             // makes 3012.
             const std::string header = "01/03012/";
             WriteFar(line.FarFd(), "\x02" + header + body + "/00\x03");
             // The 5 are STX, the three characters "/00" and ETX, so the total is 9 + 3000 + 5 =
             // 3014 bytes.
             const int total = static_cast<int>(header.size() + body.size()) + 5;
             // Asks the channel, not the module, so the automaton does not run and take bytes
             // before all of them are there.
             ASSERT_TRUE(StreamSimulator::WaitUntil(
                 [&] { return line.Channel()->ReceiveReady() == total; }));
             (void)line.ReceiveState();
             // The single query above was one run, so the bytes now missing from the channel are
             // what that run took.
             const int consumed = total - line.Channel()->ReceiveReady();
             EXPECT_LE(consumed, 1000);
             // The lower bound shows that the run stopped at its step limit and not early; a few
             // steps may pass without taking a byte.
             EXPECT_GE(consumed, 990);
         }},
        {"Close of a live connection drops its input and sends what it queued",
         [&](TelegramLine& line) {
             f.close(line.Handle());
             // The channel belongs to the line and outlives the instance, so its counters can
             // still be read after close.
             EXPECT_EQ(line.Channel()->ClearCalls(), 1);
             EXPECT_EQ(line.Channel()->FlushCalls(), 1);
             EXPECT_EQ(f.isOpen(line.Handle()), 0);
         }},
        {"an instance whose connection is gone touches nothing of it",
         [&](TelegramLine& line) {
             // From here on the channel object no longer exists, so the queries, Send and close
             // below must work without it; Send still accepts the telegram.
             line.DestroyChannel();
             EXPECT_EQ(line.SendState(), 0);
             EXPECT_EQ(line.Send(1, "O/51/1"), true);
             EXPECT_EQ(f.receiveReady(line.Handle()), 0);
             f.close(line.Handle());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelegramLine line(f, 4711);
        // Holds only because each round ends with exitModule; several cases rely on it, as their
        // expected trace lines name handle 1 or they count handles from it.
        ASSERT_EQ(line.Handle(), 1);
        c.run(line);
        // Closes whatever the case left open, such as the full table of the first one. The line's
        // destructor then closes a handle that is already closed, which has no effect.
        f.exitModule();
    }
}

// A data channel that looks, whenever the automaton refreshes its
// received-byte count, whether Tambrel's time stands still.
class TimeProbeChannel final : public telegram::ConnectionDataChannel {
public:
    // Ready to send at any time and never with input, so a log-on goes out and then waits for an
    // answer that does not come.
    int CanSendData() override { return 1; }
    void SendByte(std::uint8_t) override {}
    void FlushSendData() override {}
    int ReceiveReady() override {
        ++probes;
        // The live clock moves on at each read: a deadline of the live
        // "now" has passed only when TimerTimeout reads the clock anew.
        const std::uint32_t live = TimerStart(0) - 110;
        // Once a probe has found time moving, the flag stays false whatever later probes see.
        frozen = frozen && TimerTimeout(live) == 0;
        return 0;
    }
    int ReceiveChar() override { return 0; }
    int ReceiveNext() override { return 0; }
    void ClearReceived() override {}
    int GetLineState() override { return 0; }

    int probes = 0;
    bool frozen = true;
};

// Tambrel's time stands still while the automaton runs, and only then.
TEST_F(TelegramFrame, TimeIsFrozenDuringARun) {
    TimeProbeChannel channel;
    // Opened without a TelegramLine, because the channel has to be the probe.
    const int handle = TapProtTelOpen(static_cast<telegram::ConnectionDataChannel*>(&channel), 0);
    ASSERT_NE(handle, 0);
    // Each live reading now differs from the last, so a run that did not hold the time still would
    // show at the probe.
    ManualTambrelClock::AutoAdvance(1000);
    ASSERT_EQ(TapProtTelSend(handle, 1, "", 0), 1);
    // This query is a run that calls the probe; state 1 means that the log-on is still under way.
    EXPECT_EQ(TapProtTelSendState(handle), 1);
    // The same check as in the probe, made outside a run: here the clock is read anew, so the
    // deadline has passed.
    const std::uint32_t live = TimerStart(0) - 110;
    EXPECT_EQ(TimerTimeout(live), 1);
    ManualTambrelClock::AutoAdvance(0);
    // Without this, a channel that was never asked would pass, as the frozen flag starts out true.
    EXPECT_GT(channel.probes, 0);
    EXPECT_TRUE(channel.frozen);
    // No TelegramLine closes this handle, so it is done by hand while the channel still exists.
    TapProtTelClose(handle);
}

// PutSetup replaces the setup and resets; GetSetup copies what fits and
// tells the whole length.
TEST_F(TelegramFrame, Setup) {
    TelegramLine line(telegram_test::kTapProtTel);
    EXPECT_EQ(line.SendState(), 2);
    ASSERT_EQ(line.Family().putSetup(line.Handle(), "\x01\x02\x03", 3), 1);
    // The state went from 2 after opening to 0, which shows that putSetup also reset the instance.
    EXPECT_EQ(line.SendState(), 0);
    unsigned char buffer[2] = {};
    // Three bytes are stored and two fit: the return value tells the stored length, not the number
    // copied.
    EXPECT_EQ(line.Family().getSetup(line.Handle(), buffer, sizeof buffer), 3u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    // A null pointer with length 0 is accepted and leaves an empty setup.
    ASSERT_EQ(line.Family().putSetup(line.Handle(), nullptr, 0), 1);
    EXPECT_EQ(line.Family().getSetup(line.Handle(), buffer, sizeof buffer), 0u);
}

// OpenSer owns the port it opened: Close and the module's end close it; a
// port that does not open gives no handle and its error bits.
TEST_F(TelegramFrame, OpenSerOwnsItsPort) {
    // The two families with both a serial open and an exitModule; VezoTel has no module end.
    for (const FamilyExports* family : {&telegram_test::kTapTel, &telegram_test::kUcpTel}) {
        SCOPED_TRACE(family->prefix);
        simulator::PtySerialPort pty(1);
        ASSERT_TRUE(pty.IsReady());
        SerParams params = pty.Params();
        int error = -1;
        const int handle = family->openSer(&params, 0, &error);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(error, 0);
        std::uint32_t flags = 0;
        // A direct open must be turned away, because the instance holds the port.
        EXPECT_EQ(SerOpen(&params, &flags), 0);
        EXPECT_NE(flags & TAMBREL_FLAG_ALREADY_OPEN, 0u);

        error = -1;
        EXPECT_EQ(family->openSer(&params, 0, &error), 0);
        EXPECT_NE(error & TAMBREL_FLAG_ALREADY_OPEN, 0);
        // The refused second open must not have taken up the next slot.
        EXPECT_EQ(family->isOpen(handle + 1), 0);

        family->exitModule();
        EXPECT_EQ(family->isOpen(handle), 0);
        // The port can be opened again only if the module's end has closed it.
        EXPECT_EQ(SerOpen(&params, &flags), 1);
        // Gives the port back before the next family opens its own.
        SerClose(1);
    }
}

// The engine's start finds an empty table; what an earlier run left open
// is closed, its port with it.
TEST_F(TelegramFrame, ModuleStartClosesWhatWasLeftOpen) {
    for (const FamilyExports* family : kAllFamilies) {
        SCOPED_TRACE(family->prefix);
        TelegramLine line(*family);
        ASSERT_TRUE(line.IsOpen());
        // Called with an instance still open, as if an earlier run had ended without its
        // exitModule.
        family->initModule();
        EXPECT_EQ(family->isOpen(line.Handle()), 0);
        TelegramLine again(*family);
        // Handle 1 again shows that the slot was freed. At the end of the round this line closes
        // first, so the older one then closes a handle that is no longer open.
        EXPECT_EQ(again.Handle(), 1);
    }
}

} // namespace
