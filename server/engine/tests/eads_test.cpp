// The EADS datagram gateway and SMS provider through the real engine,
// against radio-terminal stand-ins in Python bound to 127.0.x.y (network
// id 127, sub-network id 0), on the test clock: the PING handshake, the
// confirmation, acknowledgements signing the engine's calls on its
// thread, the recipient rules, and the datagrams that are dropped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/config/setup.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/radio/eads_gateway.h"
#include "server/providers/radio/service_provider_eads.h"

namespace {

using namespace engine_test;

constexpr const char* kSection = "EADS SMS";
const std::string kStandIn =
    std::string(MOLTRANE_SOURCE_DIR) + "/server/providers/radio/tests/support/eads_device.py";

std::uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// The loop takes unsigned char because a negative char would be widened to int and print as
// ffffffxx, which the three-byte buffer would cut short. "Z" becomes "5a".
std::string Hex(const std::string& bytes) {
    std::string text;
    for (const unsigned char c : bytes) {
        char piece[3];
        std::snprintf(piece, sizeof piece, "%02x", c);
        text += piece;
    }
    return text;
}

// One datagram from `from` (bound there) to the gateway's port.
void SendDatagram(const std::string& from, std::uint16_t to, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &own.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(to);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    EXPECT_GT(
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer),
        0);
    close(fd);
}

// A terminal stand-in; its log is read when it ended.
class Device {
public:
    Device(const std::string& address, const EADSSettings& s, const std::string& log,
           const std::string& extra) {
        const std::string command =
            "timeout 30 /usr/bin/python3 " + kStandIn + " " + address + " " +
            std::to_string(s.pingDestinationPort) + " " + std::to_string(s.messageDestinationPort) +
            " 127.0.0.1 " + std::to_string(s.confirmPort) + " " + std::to_string(s.signPort) + " " +
            std::to_string(s.pingReplyPort) + " " + log + " " + extra;
        m_pipe = ::popen(command.c_str(), "r");
        char line[64] = {};
        // fgets blocks until the child prints its first line. Tests check IsReady before they
        // send, since a datagram sent to a port not yet bound would be lost.
        m_ready = m_pipe != nullptr && std::fgets(line, sizeof line, m_pipe) != nullptr &&
                  std::string(line) == "ready\n";
        m_log = log;
    }
    // Reaps the child even when an ASSERT leaves the test early.
    ~Device() { Wait(); }
    [[nodiscard]] bool IsReady() const { return m_ready; }
    // What it received, once it ended.
    std::vector<std::string> Wait() {
        // pclose blocks until the child has ended, so the log is complete when it is read.
        // Clearing the pointer lets the destructor call Wait again after a test did, without
        // closing the pipe twice.
        if (m_pipe != nullptr) {
            (void)::pclose(m_pipe);
            m_pipe = nullptr;
        }
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    FILE* m_pipe = nullptr;
    bool m_ready = false;
    std::string m_log;
};

struct EadsBench : SubmissionBench {
    // Without the handshake the PING source port is 0, and the gateway then sends the message with
    // no PING before it.
    explicit EadsBench(bool handshake = true) {
        s.pingReplyPort = FreeUdpPort();
        s.confirmPort = FreeUdpPort();
        s.signPort = FreeUdpPort();
        s.messageSourcePort = FreeUdpPort();
        s.messageDestinationPort = FreeUdpPort();
        s.pingSourcePort = handshake ? FreeUdpPort() : 0;
        s.pingDestinationPort = FreeUdpPort();
        s.networkId = 127;
        s.subNetworkId = 0;
        s.sendDelayMs = 0;
        const std::pair<const char*, std::uint32_t> keys[] = {
            {"AppPort1", s.pingReplyPort},
            {"AppSrcPort2", s.messageSourcePort},
            {"AppDstPort2", s.messageDestinationPort},
            {"AppPort3", s.confirmPort},
            {"AppPort4", s.signPort},
            {"AppSrcPort5", s.pingSourcePort},
            {"AppDstPort5", s.pingDestinationPort},
            {"TxDelay", s.sendDelayMs},
            {"DeviceNetworkId", s.networkId},
            {"DeviceSubNetworkId", s.subNetworkId}};
        for (const auto& [key, value] : keys) {
            (void)settings.WriteInt(kSection, key, static_cast<std::int32_t>(value));
        }
        // Has to follow the writes above, as it reads the keys they set.
        setup.Read(settings, 0);
        provider.SetGateway(&gateway);
    }
    // A call of the engine, waiting for its acknowledgement.
    // Held here too: a signed call leaves the engine's lists.
    CCountedObjectPtr<CPageCall> AddCall(const std::string& number, const std::string& text) {
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        CReceiver receiver;
        receiver.m_name = "Radio";
        receiver.m_providerType = CServiceProviderEADS::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
        // "1" in process, then "3" done.
        receiver.m_signSteps = "&";
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        // Set before the call joins the active list, so an acknowledgement can sign it however
        // early it comes.
        call->m_state = kCallWaitingForSign;
        engine->GetActiveCalls().Add(call.Get(), false);
        return call;
    }
    // Steps the provider until it finishes, the test clock in 100 ms steps.
    std::int32_t Drive() {
        // The limit is 400 s of test time, which leaves room for the PING's repeat after 10 s and
        // the time-outs, at a cost of some 4 s of real time. The sleep lets the child process and
        // the gateway's sockets keep up with the fast clock.
        for (int i = 0; i < 4000; ++i) {
            ran += engine->GetWorkQueue().RunPending();
            if (provider.Run()) {
                return provider.GetResult();
            }
            clock.Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Tells a provider that did not finish from one that finished with a result.
        return -1;
    }
    // Keeps the result of the send before disconnecting, because the last Drive ends with a result
    // of its own. A failed connect is reported as a test failure, but the send still goes on.
    std::int32_t Deliver(CPageCall& call) {
        provider.ConnectToService();
        EXPECT_EQ(Drive(), 0);
        provider.SendCall(call);
        const std::int32_t result = Drive();
        provider.DisconnectFromService();
        (void)Drive();
        return result;
    }
    // The test clock stands still here, so waiting causes no time-out in the gateway. Gives up
    // after about 10 s of real time; the last call of done decides the answer.
    bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            ran += engine->GetWorkQueue().RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    std::string Log(const std::string& name) { return folder.Path(name); }

    EADSSettings s;
    CSetup setup;
    ScopedSetup scope{setup};
    CEADSGateway gateway;
    CServiceProviderEADS provider;
    std::size_t ran = 0;
};

std::string Message(const std::string& text) {
    return "MSG " + Hex(std::string(1, '\0') + text);
}

TEST(EadsGateway, WholeCallPingConfirmThenProcessingAndDone) {
    EadsBench bench;
    // Device 0x501 is 127.0.5.1 on network 127, sub-network 0.
    Device device("127.0.5.1", bench.s, bench.Log("d.log"), "--count 3 --acks 1,3");
    ASSERT_TRUE(device.IsReady());
    CCountedObjectPtr<CPageCall> call = bench.AddCall("1281", "Boiler 3 hot");
    // The counter holds the last id used, so the message gets id 1.
    bench.gateway.SetMessageIdCounter(0);
    EXPECT_EQ(bench.Deliver(*call), 0);
    EXPECT_EQ(bench.provider.GetServiceCallId(), "1");
    EXPECT_EQ(device.Wait(),
              (std::vector<std::string>{"PING " + Hex("Z"), Message("Boiler 3 hot id=1")}));
    // "1" keeps the entry for the "3" that follows and signs the call.
    ASSERT_TRUE(bench.RunUntil([&] { return bench.gateway.GetPendingCount(0x501) == 0; }));
    ASSERT_TRUE(bench.RunUntil([&] { return call->IsFinished(); }));
    // rfind with position 0 tests for a prefix; the sender's port after the colon differs from run
    // to run.
    EXPECT_EQ(call->m_signSource.rfind("EADS/127.0.5.1:", 0), 0U) << call->m_signSource;
    // Each answer with the text it came with.
    EXPECT_EQ(call->m_signText, "1 1 id=1, 3 3 id=1");
    EXPECT_EQ(bench.gateway.GetOwnAddress(), "127.0.0.1");
}

// The PING's reply carries a count. With 3 the message follows; with 5 the delivery fails and the
// device has seen the PING alone. The third case has the same count of 5, but its source
// "<<Gone>>" makes it a "#" message naming the earlier service call id 17, and that is sent.
TEST(EadsGateway, PingReplyCountDecides) {
    struct Case {
        const char* count;
        const char* source;
        std::int32_t result;
        std::size_t datagrams;
    };
    const Case cases[] = {{"3", "", kResultOk, 2},
                          {"5", "", kResultTransmissionFailed, 1},
                          // A pending "#" goes out whatever the count.
                          {"5", "<<Gone>>", kResultOk, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.count) + c.source);
        EadsBench bench;
        Device device("127.0.5.2", bench.s, bench.Log("d.log"),
                      std::string("--seconds 3 --count ") + c.count);
        ASSERT_TRUE(device.IsReady());
        CCountedObjectPtr<CPageCall> call = bench.AddCall("1282", "text");
        call->m_source = c.source;
        call->m_serviceCallId = "17";
        EXPECT_EQ(bench.Deliver(*call), c.result);
        const std::vector<std::string> got = device.Wait();
        // Fatal, because got[1] is read below.
        ASSERT_EQ(got.size(), c.datagrams);
        if (std::string(c.source) == "<<Gone>>") {
            EXPECT_EQ(got[1], Message("#id=17"));
        }
    }
}

TEST(EadsGateway, RecipientRules) {
    EadsBench bench;
    // "!": no PING, the message at once; the device confirms.
    {
        Device device("127.0.18.95", bench.s, bench.Log("d.log"), "");
        ASSERT_TRUE(device.IsReady());
        CCountedObjectPtr<CPageCall> call = bench.AddCall("!4703", std::string(200, 'x'));
        EXPECT_EQ(bench.Deliver(*call), kResultOk);
        EXPECT_FALSE(bench.provider.GetPingFirst());
        const std::vector<std::string> got = device.Wait();
        ASSERT_EQ(got.size(), 1U);
        // 4 characters of "MSG ", 2 for the NUL byte and 300 for 150 times "x" make 306. The id
        // follows there, so shortening the text does not cut it off.
        EXPECT_EQ(got[0].substr(0, 4 + 2 + 300), Message(std::string(150, 'x')));
        EXPECT_EQ(got[0].substr(306, 8), Hex(" id="));
    }
    // 1000000 is below 2^20 = 1048576 and would fit the 20 device bits, yet it is refused as an
    // invalid address. Zero and text that is no number count as unknown recipients.
    const std::pair<const char*, std::int32_t> refused[] = {
        {"1000000", kResultRecipientAddressInvalid},
        {"0", kResultRecipientUnknown},
        {"abc", kResultRecipientUnknown}};
    for (const auto& [number, result] : refused) {
        CCountedObjectPtr<CPageCall> call = bench.AddCall(number, "text");
        EXPECT_EQ(bench.Deliver(*call), result) << number;
    }
    // The one device is that of the "!" call; refused numbers leave no entry behind.
    EXPECT_EQ(bench.gateway.GetDeviceCount(), 1U);
}

// Ids run up to 9999 and go on with 1, leaving out 0, which ParseMessageId returns when it finds
// no number. Starting from 9998, the two calls get 9999 and 1.
TEST(EadsGateway, TwoCallsTwoIdsAndTheCounterWraps) {
    EadsBench bench;
    Device device("127.0.5.3", bench.s, bench.Log("d.log"), "--messages 2");
    ASSERT_TRUE(device.IsReady());
    bench.gateway.SetMessageIdCounter(9998);
    EXPECT_EQ(bench.Deliver(*bench.AddCall("1283", "a")), 0);
    EXPECT_EQ(bench.provider.GetServiceCallId(), "9999");
    EXPECT_EQ(bench.Deliver(*bench.AddCall("1283", "b")), 0);
    EXPECT_EQ(bench.provider.GetServiceCallId(), "1");
    const std::vector<std::string> got = device.Wait();
    // Both deliveries begin with a PING, so the messages are at 1 and 3.
    ASSERT_EQ(got.size(), 4U);
    EXPECT_EQ(got[1], Message("a id=9999"));
    EXPECT_EQ(got[3], Message("b id=1"));
}

// The acknowledgement takes the place of the confirmation that does not come: the delivery ends
// with kResultOk, where a missing confirmation alone gives kResultNoConfirmation.
TEST(EadsGateway, AcknowledgementBeforeConfirmationSigns) {
    EadsBench bench;
    Device device("127.0.5.4", bench.s, bench.Log("d.log"), "--acks 3 --ack-first --no-confirm");
    ASSERT_TRUE(device.IsReady());
    CCountedObjectPtr<CPageCall> call = bench.AddCall("1284", "text");
    EXPECT_EQ(bench.Deliver(*call), kResultOk);
    ASSERT_TRUE(bench.RunUntil([&] { return call->IsFinished(); }));
    EXPECT_EQ(bench.gateway.GetPendingCount(0x504), 0U);
}

TEST(EadsGateway, TimeOutsOfPingAndConfirmation) {
    EadsBench bench;
    {
        Device device("127.0.5.5", bench.s, bench.Log("a.log"), "--no-ping-reply --seconds 2");
        ASSERT_TRUE(device.IsReady());
        EXPECT_EQ(bench.Deliver(*bench.AddCall("1285", "text")), 27);
        // The PING is repeated once after 10 s.
        EXPECT_EQ(device.Wait().size(), 2U);
    }
    {
        // Here the PING is answered, so the delivery gets as far as the message and fails for want
        // of its confirmation.
        Device device("127.0.5.5", bench.s, bench.Log("b.log"), "--no-confirm");
        ASSERT_TRUE(device.IsReady());
        EXPECT_EQ(bench.Deliver(*bench.AddCall("1285", "text")), kResultNoConfirmation);
    }
}

TEST(EadsGateway, WithoutHandshakeTheEntryWaitsForItsAcknowledgement) {
    EadsBench bench(false);
    Device device("127.0.5.6", bench.s, bench.Log("d.log"), "--no-confirm");
    ASSERT_TRUE(device.IsReady());
    CCountedObjectPtr<CPageCall> call = bench.AddCall("1286", "text");
    bench.gateway.SetMessageIdCounter(41);
    // Succeeds although the device confirms nothing: without the handshake the delivery does not
    // wait for a confirmation. The entry stays pending, so that a later acknowledgement still
    // finds its call.
    EXPECT_EQ(bench.Deliver(*call), kResultOk);
    EXPECT_EQ(device.Wait(), (std::vector<std::string>{Message("text id=42")}));
    EXPECT_EQ(bench.gateway.GetPendingCount(0x506), 1U);
    SendDatagram("127.0.5.6", static_cast<std::uint16_t>(bench.s.signPort),
                 std::string(1, '\0') + "3 id=42");
    ASSERT_TRUE(bench.RunUntil([&] { return call->IsFinished(); }));
    EXPECT_EQ(bench.gateway.GetPendingCount(0x506), 0U);
    // The bound: an unanswered entry and then its idle device go after an hour.
    (void)bench.gateway.SendMessage(false, 0x506, "", "again", 0, "no-call");
    EXPECT_EQ(bench.gateway.GetPendingCount(0x506), 1U);
    // Goes one second past the bound. The count of 0 after the query shows that the entry and its
    // device are gone, and that asking about 0x999 added no device.
    bench.clock.Advance(CEADSGateway::kDefaultBoundMs + 1000);
    (void)bench.gateway.QueryState(0x999, "");
    EXPECT_EQ(bench.gateway.GetDeviceCount(), 0U);
}

TEST(EadsGateway, ForeignAndMalformedDatagramsAreDropped) {
    EadsBench bench(false);
    CCountedObjectPtr<CPageCall> call = bench.AddCall("1287", "text");
    bench.gateway.SetMessageIdCounter(6);
    EXPECT_EQ(bench.Deliver(*call), kResultOk);
    ASSERT_EQ(bench.gateway.GetPendingCount(0x507), 1U);
    const auto sign = static_cast<std::uint16_t>(bench.s.signPort);
    // Built by count, because a string made from a literal that starts with a NUL would be empty.
    const std::string nul(1, '\0');
    // The same low 20 bits from sub-network 1, no "id=", no number, an
    // unknown id; then an oversized one handed in directly.
    SendDatagram("127.16.5.7", sign, nul + "3 id=7");
    SendDatagram("127.0.5.7", sign, nul + "3 done");
    SendDatagram("127.0.5.7", sign, nul + "3 id=abc");
    SendDatagram("127.0.5.7", sign, nul + "3 id=8");
    ASSERT_TRUE(bench.RunUntil([&] { return bench.gateway.GetDroppedCount() == 4; }));
    // Names the pending id 7 and comes from the right device, so its length is what gets it
    // dropped.
    const std::string big = nul + "3 id=7" + std::string(4100, 'x');
    bench.gateway.HandleDatagram("127.0.5.7", 5000, sign, big.data(), big.size());
    EXPECT_EQ(bench.gateway.GetDroppedCount(), 5U);
    // Runs queued work first; a signing posted by mistake would otherwise not show in the state
    // checked next.
    bench.ran += bench.engine->GetWorkQueue().RunPending();
    EXPECT_EQ(call->m_state, kCallWaitingForSign);
    EXPECT_EQ(bench.gateway.GetPendingCount(0x507), 1U);
    // Offset 4 is the end of the text, just past "id=", so there are no digits to read.
    EXPECT_EQ(CEADSGateway::ParseMessageId(nul + "id=", 4), 0);
}

// A terminal's message port, read without a stand-in process.
class MessagePort {
public:
    MessagePort(const std::string& address, std::uint32_t port)
        : m_fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &own.sin_addr);
        // The outcome is kept for IsBound, as a constructor cannot use ASSERT.
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0;
    }
    ~MessagePort() { close(m_fd); }
    // The destructor closes the socket, so a copy would close the same descriptor twice.
    MessagePort(const MessagePort&) = delete;
    MessagePort& operator=(const MessagePort&) = delete;
    [[nodiscard]] bool IsBound() const { return m_bound; }
    // Whether a datagram came within `ms` of real time.
    bool Received(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        // poll gives 0 on a time-out and -1 on an error; both count as nothing received.
        if (poll(&p, 1, ms) != 1) {
            return false;
        }
        char buffer[512];
        // Takes the datagram off the socket, so the next call reports a new one.
        return recv(m_fd, buffer, sizeof buffer, 0) > 0;
    }

private:
    int m_fd;
    bool m_bound = false;
};

TEST(EadsGateway, TheSendDelayHoldsTheNextDatagramUntilTheClockMoves) {
    EadsBench bench(false);
    // Starts from the bench's settings to keep its ports, and changes the delay alone.
    EADSSettings s = bench.s;
    s.sendDelayMs = 500;
    bench.gateway.SetSettings(s);
    // Two terminals, so the port that receives something shows which of the two messages went out.
    MessagePort first("127.0.5.10", s.messageDestinationPort);
    MessagePort second("127.0.5.11", s.messageDestinationPort);
    ASSERT_TRUE(first.IsBound() && second.IsBound());
    // Real time, since the test clock would show no waiting at all. The limit of 400 ms lies below
    // the 500 ms delay, so a send that slept through it would fail.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_NE(bench.gateway.SendMessage(false, 0x50A, "", "a", 0, "c1"), 0);
    EXPECT_NE(bench.gateway.SendMessage(false, 0x50B, "", "b", 0, "c2"), 0);
    // Neither call waited for the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(400));
    EXPECT_TRUE(first.Received(5000));
    bench.gateway.Pump();
    EXPECT_FALSE(second.Received(50));
    // 400 ms of the 500 have passed, so the second message must still be held; the next step makes
    // it 700.
    bench.clock.Advance(400);
    bench.gateway.Pump();
    EXPECT_FALSE(second.Received(20));
    // Past the delay and the clock's granularity.
    bench.clock.Advance(300);
    bench.gateway.Pump();
    EXPECT_TRUE(second.Received(5000));
}

TEST(EadsGateway, DatagramsWhileTurnsRunSignEachOnce) {
    EadsBench bench(false);
    constexpr int kCalls = 20;
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    for (int i = 0; i < kCalls; ++i) {
        // Device 0x600 + i is 127.0.6.i, and the calls are delivered in order from a new counter,
        // so call i has message id i + 1.
        calls.push_back(bench.AddCall(std::to_string(0x600 + i), "t"));
        EXPECT_EQ(bench.Deliver(*calls.back()), kResultOk);
    }
    std::atomic<bool> stop{false};
    // Stands in for the engine's thread while datagrams arrive. Until the join it alone may run
    // the work queue and change bench.ran, so the loops below must not use RunUntil.
    std::thread turns([&] {
        while (!stop.load()) {
            bench.ran += bench.engine->GetWorkQueue().RunPending();
            (void)bench.engine->DoJobHandling();
        }
    });
    const auto sign = static_cast<std::uint16_t>(bench.s.signPort);
    // The first round signs the calls and removes their entries; the second sends the same ids
    // again and finds none.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kCalls; ++i) {
            char from[32];
            std::snprintf(from, sizeof from, "127.0.%d.%d", (0x600 + i) >> 8, (0x600 + i) & 0xFF);
            SendDatagram(from, sign, std::string(1, '\0') + "3 id=" + std::to_string(i + 1));
        }
    }
    // 20 drops mean the repeated acknowledgements have been handled too. Waits at most about 5 s
    // of real time.
    for (int i = 0; i < 500 && bench.gateway.GetDroppedCount() < kCalls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set before the join, or the thread would not leave its loop. After the join this thread can
    // run what is left in the queue.
    stop = true;
    turns.join();
    (void)bench.engine->GetWorkQueue().RunPending();
    // The second round found no entry: every acknowledgement signed once.
    EXPECT_EQ(bench.gateway.GetDroppedCount(), static_cast<std::uint32_t>(kCalls));
    for (const CCountedObjectPtr<CPageCall>& call : calls) {
        EXPECT_TRUE(call->IsFinished());
    }
}

} // namespace
