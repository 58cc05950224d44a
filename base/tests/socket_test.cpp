// The socket classes on loopback: a listener with recording handlers, our
// client and plain POSIX sockets as peers. Every wait is bounded.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/socket_client.h"
#include "base/socket_client_cache.h"
#include "base/socket_listener.h"
#include "base/socket_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Names that begin with a dot are left out, which drops the "." and ".." that readdir also
// returns. A folder that cannot be opened counts as 0 entries.
int CountEntries(const char* folder) {
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}
// Less the directory stream's own descriptor.
int OpenDescriptors() {
    return CountEntries("/proc/self/fd") - 1;
}
// Linux keeps one entry per thread of the process in this folder, so the count is a snapshot that
// may be out of date as soon as it is returned.
int Threads() {
    return CountEntries("/proc/self/task");
}

// The thread sanitizer's runtime starts a background thread of its own at a
// moment of its choosing, so under it one thread more than before is no leak.
#ifdef __SANITIZE_THREAD__
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

bool ThreadsBackTo(int before) {
    // With 1 thread before, 1 now passes and 2 fails; with kRuntimeThreads at 1, 2 passes as well
    // and 3 fails. A thread that has just been told to end may still be listed, so the tests poll
    // this through WaitUntil.
    const int now = Threads();
    // Fewer is no leak: a thread an earlier test left may end meanwhile.
    return now <= before + kRuntimeThreads;
}

// Polls the condition on the calling thread and returns true as soon as it holds, false once the
// deadline has passed. The condition is tested before the clock, so one that already holds
// succeeds whatever the limit. Don't call this with a mutex held that the condition locks itself,
// as Recorder's accessors do: std::mutex is not recursive.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto end = Clock::now() + milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// The cast cuts to whole milliseconds, so 199.9 ms gives 199 and a check for at least 200 really
// means 200 full ones.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// What the handlers saw, shared through the handler context.
struct Recorder {
    // Guards the counters, strings and containers below, which handler threads write while the
    // test thread reads. The two flags at the end are read without it, so tests set them before
    // the listener starts.
    std::mutex mutex;
    int connects = 0;
    int disconnects = 0;
    // Bytes from every connection that shares this recorder go into one string, so a test that
    // compares the content should have a single sender.
    std::string received;
    std::string receivedText;
    std::vector<std::string> events;
    std::set<std::thread::id> threads;
    // Handlers that have reported a connect but no disconnect yet. The pointers are borrowed, and
    // an entry goes when its handler notes "disconnect".
    std::vector<CSocketServer*> live;
    bool echo = false;
    bool stopOnConnect = false;

    // The event, the thread id and the counters change under one lock, so a test that sees the new
    // count also finds the matching event in the list. The caller must not hold the mutex already.
    void Note(CSocketServer* handler, const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        threads.insert(std::this_thread::get_id());
        if (event == "connect") {
            ++connects;
            live.push_back(handler);
        } else if (event == "disconnect") {
            ++disconnects;
            std::erase(live, handler);
        }
    }
    int Connects() {
        std::lock_guard lock(mutex);
        return connects;
    }
    int Disconnects() {
        std::lock_guard lock(mutex);
        return disconnects;
    }
    std::size_t Received() {
        std::lock_guard lock(mutex);
        return received.size();
    }
};

class RecordingHandler : public CSocketServer {
    DECLARE_CREATABLE_CLASS(RecordingHandler)

public:
    // The cast is unchecked: whatever is given to Start as context with this class has to be a
    // Recorder that outlives the handlers.
    Recorder& Rec() { return *static_cast<Recorder*>(m_pContext); }
    void OnConnect() override {
        Rec().Note(this, "connect");
        if (Rec().stopOnConnect) {
            // Stops the handler from inside its own callback. The disconnect is still reported
            // afterwards, and that is what the test with this flag waits for.
            Stop();
        }
    }
    void OnDisconnect() override { Rec().Note(this, "disconnect"); }
    // The order is bytes, "receive" event, echo, text. A test can therefore see the new byte count
    // before the event or the text is there, and has to wait for the one it checks.
    bool OnReceive(const char* data, std::size_t length) override {
        {
            // The inner scope releases the mutex before Note locks it again; one lock across both
            // would deadlock.
            std::lock_guard lock(Rec().mutex);
            Rec().received.append(data, length);
        }
        Rec().Note(this, "receive");
        if (Rec().echo) {
            // Sent with the mutex free, so a peer that is slow to read does not block the test
            // thread in Connects() or Received().
            SendBytes(data, length);
        }
        return CSocketServer::OnReceive(data, length); // the text interface too
    }
    bool OnReceiveText(const std::string& text) override {
        std::lock_guard lock(Rec().mutex);
        // The bar marks the end of each delivery, so a test can see how the text was cut up: one
        // delivery of "a" is recorded as "a|".
        Rec().receivedText += text + "|";
        return true;
    }
};
IMPLEMENT_CREATABLE_CLASS(RecordingHandler, CSocketServer)

// Sets what only derived listeners may set, and keeps the datagrams.
class TestListener : public CSocketListener {
public:
    // Stops here and not just in the base class: once this destructor has finished, the mutex and
    // vectors are gone and a call to OnDatagram would no longer reach this override.
    ~TestListener() override { Stop(); }
    void SetRefuse(bool refuse) { m_bRefuse = refuse; }
    void SetLimit(int limit) { m_nConnectionLimit = limit; }

    // Each datagram adds one entry to both vectors under the same lock, so equal indexes in
    // datagrams and senders belong to the same packet.
    bool OnDatagram(const std::string& address, std::uint16_t port, const char* data,
                    std::size_t length) override {
        std::lock_guard lock(mutex);
        datagrams.emplace_back(data, length);
        // The '#' keeps the port apart from an IPv6 address, which has colons of its own:
        // "::1#5000".
        senders.push_back(address + "#" + std::to_string(port));
        // Reads the byte just past the payload, so the receiving side has to keep a zero there:
        // for 3 bytes, data[3]. Once one datagram fails this, the flag stays false.
        terminated = terminated && data[length] == '\0';
        return true;
    }
    std::size_t Datagrams() {
        std::lock_guard lock(mutex);
        return datagrams.size();
    }

    std::mutex mutex;
    std::vector<std::string> datagrams;
    std::vector<std::string> senders;
    bool terminated = true;
};

// A plain blocking connection to the loopback port, -1 on failure.
int RawConnect(std::uint16_t port, int family = AF_INET) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sockaddr_storage is large and aligned enough for either family, and the braces zero the
    // fields that are not set below.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    }
    // Closing here means that -1 leaves no descriptor behind, which the descriptor counts rely on.
    // A failed socket() ends here too, since connect on descriptor -1 fails.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether this machine has an IPv6 loopback to test with.
bool HasIPv6Loopback() {
    // A system can hand out IPv6 sockets and still have no ::1 address, so the answer comes from
    // the bind. The port stays 0, which means any free one, and nothing is sent.
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Whether "localhost" resolves here.
bool ResolvesLocalhost() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) {
        return false;
    }
    freeaddrinfo(found);
    return true;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave the helper and the test would run on. Use it at the top of a test body.
#define SKIP_WITHOUT_IPV6()                                                                        \
    if (!HasIPv6Loopback()) {                                                                      \
        GTEST_SKIP() << "this machine has no IPv6 loopback";                                       \
    }
#define SKIP_WITHOUT_LOCALHOST()                                                                   \
    if (!ResolvesLocalhost()) {                                                                    \
        GTEST_SKIP() << "\"localhost\" does not resolve on this machine";                          \
    }

// Whether the peer ended the connection within `ms` (end of file or reset).
// A TCP socket bound to a free loopback port, which `address` then holds;
// -1 when that fails.
int BindLoopback(sockaddr_in& address) {
    // Port 0 in the zeroed address lets the system choose a free port. The socket is bound but
    // does not listen yet, so connections to it are refused until the caller calls listen.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The steps run from left to right and stop at the first failure. getsockname overwrites the
    // address with the port really assigned, still in network byte order.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Poll also wakes for an end of file or a reset. The one-byte read then tells them apart from
// data: 0 is an orderly end, -1 a reset, and 1 means the peer sent something, so the result is
// false and that byte is consumed. Silence until the limit is false too.
bool PeerEnded(int fd, int ms = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) {
        return false;
    }
    char c = 0;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

class SocketTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests do not collide on a fixed number. Recorder
    // flags and the connection limit are set before this call, because connections can arrive as
    // soon as it returns.
    void StartTcp() {
        ASSERT_TRUE(listener.Start(0, RUNTIME_CLASS(RecordingHandler), &recorder));
        port = listener.GetLocalPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        // Some tests have stopped the listener themselves, so this may be a repeated stop.
        listener.Stop();
        // Handlers end when their peers have gone; none may outlive a test.
        EXPECT_TRUE(WaitUntil([this] { return listener.GetActiveConnections() == 0; }));
    }

    // Declared before the listener on purpose: members are destroyed in reverse order, so the
    // recorder is still there while the listener's destructor stops its handlers.
    Recorder recorder;
    TestListener listener;
    std::uint16_t port = 0;
};

} // namespace

TEST_F(SocketTest, HandlerSeesConnectDataInOrderAndDisconnectOnItsOwnThread) {
    StartTcp();
    CSocketClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000)) << client.GetLastErrorText();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.GetPeerAddress(), "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(client.SendText("A"));
    ASSERT_TRUE(client.SendText("B"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Received() == 2; }));
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.IsConnected());
    ASSERT_TRUE(WaitUntil([&] { return recorder.Disconnects() == 1; }));

    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.received, "AB");
    EXPECT_EQ(recorder.events.front(), "connect");
    EXPECT_EQ(recorder.events.back(), "disconnect");
    // TCP keeps no message borders, so "A" and "B" may arrive in one read or in two. That makes 3
    // or 4 events, hence a lower bound and no exact count.
    EXPECT_GE(recorder.events.size(), 3u);
    // The set holds a single id only if connect, receive and disconnect all ran on the same
    // thread; the next check shows that it was not the test's own.
    ASSERT_EQ(recorder.threads.size(), 1u);
    EXPECT_NE(*recorder.threads.begin(), std::this_thread::get_id());
}

TEST_F(SocketTest, ByteInterfacePassesZeroBytesAndFinishesLargeSends) {
    SKIP_WITHOUT_LOCALHOST();
    StartTcp();
    CSocketClient client;
    ASSERT_TRUE(client.Connect("localhost", port, 2000)) << client.GetLastErrorText();
    // The length is passed explicitly, since a string function would stop at the zero and see 1
    // byte instead of 3.
    ASSERT_TRUE(client.Send("a\0b", 3));
    // The text interface runs after the byte interface: wait for both.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(recorder.mutex);
        // Both fields are read under one lock, which the single-field accessors cannot offer.
        return recorder.received.size() == 3 && !recorder.receivedText.empty();
    }));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.received, std::string("a\0b", 3));
        EXPECT_EQ(recorder.receivedText, "a|"); // the text ends at the 0 byte
        // Emptied so that the byte count for the large send starts again from 0.
        recorder.received.clear();
    }
    // Far more than the socket buffers take at once: every byte arrives.
    std::string big(8 << 20, '\0');
    // The pattern repeats every 251 bytes: 0, 7, 14 and so on, with index 36 giving 252 % 251 = 1.
    // As 251 divides no power of two, a lost or swapped block of a usual buffer size would shift
    // the pattern and show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7) % 251);
    }
    ASSERT_TRUE(client.Send(big.data(), big.size()));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Received() == big.size(); }, 60000));
    std::lock_guard lock(recorder.mutex);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB each.
    EXPECT_TRUE(recorder.received == big);
}

TEST_F(SocketTest, SendToAPeerThatWentAwayFailsAndDoesNotKillTheProcess) {
    recorder.stopOnConnect = true; // the handler closes at once
    StartTcp();
    CSocketClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Disconnects() == 1; }));
    std::string big(8 << 20, 'x');
    bool sent = true;
    // The first send may still succeed, because the kernel can accept bytes before it learns that
    // the peer is gone. Up to four sends of 8 MiB give the failure time to surface. A SIGPIPE
    // would end the process here, so reaching the checks below is part of the test.
    for (int i = 0; i < 4 && sent; ++i) {
        sent = client.Send(big.data(), big.size());
    }
    EXPECT_FALSE(sent);
    EXPECT_TRUE(client.GetLastError() == EPIPE || client.GetLastError() == ECONNRESET)
        << client.GetLastError();
    CSocketClient udp;
    EXPECT_FALSE(udp.Send("x", 1)); // without a socket
}

TEST_F(SocketTest, ManyClientsComeAndGoWithoutLeakingThreadsOrDescriptors) {
    // Both counts are taken before the listener starts, so its own thread and sockets have to be
    // gone as well at the end.
    const int fdsBefore = OpenDescriptors();
    const int threadsBefore = Threads();
    recorder.echo = true;
    StartTcp();
    constexpr int kRounds = 60;
    for (int i = 0; i < kRounds; ++i) {
        // Sixty rounds give each of the three kinds of client 20 turns, and every one of them has
        // to show up as a connect and a disconnect.
        switch (i % 3) {
        case 0: { // talks, reads the echo, closes gracefully
            CSocketClient client;
            ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000));
            ASSERT_TRUE(client.SendText("ping"));
            // Waits for the whole echo first, because a read made earlier could return just part
            // of the 4 bytes.
            ASSERT_TRUE(WaitUntil([&] { return client.GetPendingBytes() >= 4; }));
            std::string echo;
            EXPECT_EQ(client.ReceiveText(echo), 4u);
            EXPECT_EQ(echo, "ping");
            EXPECT_TRUE(client.Close());
            break;
        }
        case 1: { // connects and leaves without a word
            const int fd = RawConnect(port);
            ASSERT_GE(fd, 0);
            close(fd);
            break;
        }
        default: { // resets the connection
            // Uses IPv6 where the machine has it, so that both families pass through the same
            // listener port.
            const int fd = RawConnect(port, HasIPv6Loopback() ? AF_INET6 : AF_INET);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(send(fd, "x", 1, MSG_NOSIGNAL), 1);
            // Lingering switched on with a time of 0 makes close send a reset instead of the
            // orderly end, so the handler meets a connection error here.
            const linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(fd);
            break;
        }
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder.Disconnects() == kRounds; }, 10000))
        << recorder.Disconnects();
    EXPECT_EQ(recorder.Connects(), kRounds);
    EXPECT_EQ(listener.GetActiveConnections(), 0);
    listener.Stop();
    EXPECT_FALSE(listener.IsRunning());
    // Threads may take a moment to vanish from the system's list, so they are polled; the
    // descriptors are then compared exactly.
    EXPECT_TRUE(WaitUntil([&] { return ThreadsBackTo(threadsBefore); })) << Threads();
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

TEST_F(SocketTest, AStoppedHandlerEndsItsConnectionAndReportsIt) {
    const int threadsBefore = Threads();
    StartTcp();
    const int silent = RawConnect(port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Connects() == 1; }));
    // Others still get through while it sits there.
    CSocketClient other;
    ASSERT_TRUE(other.Connect("127.0.0.1", port, 2000));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Connects() == 2; }));
    EXPECT_TRUE(other.Close());
    ASSERT_TRUE(WaitUntil([&] { return recorder.Disconnects() == 1; }));

    CSocketServer* handler = nullptr;
    {
        std::lock_guard lock(recorder.mutex);
        // The other client's handler has already been erased by its disconnect, so the one left
        // belongs to the silent peer.
        ASSERT_EQ(recorder.live.size(), 1u);
        handler = recorder.live.front();
    }
    // Called with the recorder's mutex released. Stop waits for the handler, whose OnDisconnect
    // locks that mutex in Note, so holding it here would deadlock.
    EXPECT_TRUE(handler->Stop());
    // Checked without waiting: OnDisconnect has to have run by the time Stop returns. One
    // disconnect is the other client's, one is this handler's.
    EXPECT_EQ(recorder.Disconnects(), 2);
    EXPECT_EQ(listener.GetActiveConnections(), 0);
    EXPECT_TRUE(PeerEnded(silent));
    close(silent);
    EXPECT_TRUE(listener.Stop());
    EXPECT_TRUE(WaitUntil([&] { return ThreadsBackTo(threadsBefore); }));
}

// Peers that neither read nor close: the listener's stop ends all their
// handlers at once, so it costs one graceful close, not one per peer.
TEST_F(SocketTest, StoppingTheListenerEndsEveryStalledHandlerAtOnce) {
    const int threadsBefore = Threads();
    StartTcp();
    constexpr int kPeers = 24;
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(RawConnect(port));
        ASSERT_GE(peers.back(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder.Connects() == kPeers; }));
    const auto start = Clock::now();
    EXPECT_TRUE(listener.Stop());
    // One after the other this took half a second per peer.
    EXPECT_LT(ElapsedMs(start), kPeers * 500 / 2);
    EXPECT_FALSE(listener.IsRunning());
    EXPECT_EQ(listener.GetActiveConnections(), 0);
    // No wait here either: the listener's stop has to include the disconnect callback of every
    // handler.
    EXPECT_EQ(recorder.Disconnects(), kPeers);
    for (int fd : peers) {
        EXPECT_TRUE(PeerEnded(fd));
        close(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadsBackTo(threadsBefore); })) << Threads();
}

// A handler busy in its receive callback (a send the peer never reads) when
// its listener stops: the stop ends the send, waits for the callback and
// joins the thread, so the context can go right after it.
struct BusyContext {
    // Atomics, because the handler's thread writes these while the test thread reads them and no
    // mutex is shared.
    std::atomic<bool> inCallback{false};
    std::atomic<int> callbacksDone{0};
    std::atomic<int> disconnects{0};
};

class BusyHandler : public CSocketServer {
    DECLARE_CREATABLE_CLASS(BusyHandler)

public:
    BusyContext& Context() { return *static_cast<BusyContext*>(m_pContext); }
    bool OnReceive(const char*, std::size_t) override {
        Context().inCallback = true;
        const std::string chunk(1 << 16, 'z');
        // The peer never reads, so the socket buffers fill up and SendBytes blocks. The loop ends
        // when the listener's stop makes the send fail.
        while (SendBytes(chunk.data(), chunk.size())) {
        }
        std::this_thread::sleep_for(milliseconds(20)); // still busy a moment after
        // Counted after the pause, so a Stop that did not wait for the callback would return while
        // this is still 0.
        Context().callbacksDone.fetch_add(1);
        return true;
    }
    void OnDisconnect() override { Context().disconnects.fetch_add(1); }
};
IMPLEMENT_CREATABLE_CLASS(BusyHandler, CSocketServer)

TEST(SocketListenerStop, ContextMayGoWhileAHandlerWasInsideItsReceiveCallback) {
    const int fdsBefore = OpenDescriptors();
    const int threadsBefore = Threads();
    {
        // Held by pointer so that it can be freed while the listener still exists, straight after
        // the stop.
        auto context = std::make_unique<BusyContext>();
        CSocketListener listener;
        ASSERT_TRUE(listener.Start(0, RUNTIME_CLASS(BusyHandler), context.get()));
        const int peer = RawConnect(listener.GetLocalPort());
        ASSERT_GE(peer, 0);
        ASSERT_EQ(send(peer, "go", 2, MSG_NOSIGNAL), 2);
        ASSERT_TRUE(WaitUntil([&] { return context->inCallback.load(); }));
        std::this_thread::sleep_for(milliseconds(50)); // let the send block
        EXPECT_TRUE(listener.Stop());
        // Read at once, since exact values right after Stop are the proof that it waited for the
        // callback and for the disconnect.
        EXPECT_EQ(context->callbacksDone, 1);
        EXPECT_EQ(context->disconnects, 1);
        context.reset(); // a handler still running would now touch freed memory
        close(peer);
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadsBackTo(threadsBefore); })) << Threads();
    // Counted outside the block, when both the listener and the peer socket have been closed.
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

// A callback that does not return within the stop's wait: Stop says so.
struct StuckContext {
    std::mutex mutex;
    // Serves both directions: the handler announces entered, the test announces release. All
    // fields here are read and written under the mutex.
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    CSocketServer* handler = nullptr;
};

class StuckHandler : public CSocketServer {
    DECLARE_CREATABLE_CLASS(StuckHandler)

public:
    bool OnReceive(const char*, std::size_t) override {
        auto& context = *static_cast<StuckContext*>(m_pContext);
        std::unique_lock lock(context.mutex);
        context.entered = true;
        context.handler = this;
        context.changed.notify_all();
        // The wait gives up the mutex while it sleeps, so the test can lock it to set release. The
        // condition also covers spurious wakeups and a release that was set before the wait began.
        context.changed.wait(lock, [&] { return context.release; });
        return true;
    }
};
IMPLEMENT_CREATABLE_CLASS(StuckHandler, CSocketServer)

TEST(SocketListenerStop, ReportsAHandlerThatOutlivedItsWait) {
    StuckContext context;
    CSocketListener listener;
    ASSERT_TRUE(listener.Start(0, RUNTIME_CLASS(StuckHandler), &context));
    const int peer = RawConnect(listener.GetLocalPort());
    ASSERT_GE(peer, 0);
    ASSERT_EQ(send(peer, "x", 1, MSG_NOSIGNAL), 1);
    {
        std::unique_lock lock(context.mutex);
        // Returns at once if the callback was entered before the test got here, since the
        // condition is checked before sleeping.
        ASSERT_TRUE(context.changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return context.entered; }));
    }
    CSocketServer* handler = nullptr;
    {
        std::lock_guard lock(context.mutex);
        handler = context.handler;
    }
    EXPECT_FALSE(handler->Stop()) << "the handler's own stop says so too";
    // The callback is still waiting for release, so this stop runs out as well. False tells the
    // caller that a handler may still be using the context, and the connection goes on being
    // counted.
    EXPECT_FALSE(listener.Stop());
    EXPECT_EQ(listener.GetActiveConnections(), 1);
    {
        std::lock_guard lock(context.mutex);
        context.release = true;
    }
    context.changed.notify_all();
    // The context and the listener are locals of this test, so the handler has to be finished
    // before they go out of scope.
    EXPECT_TRUE(WaitUntil([&] { return listener.GetActiveConnections() == 0; }));
    close(peer);
}

TEST_F(SocketTest, RefusedConnectionsGetNoHandler) {
    listener.SetRefuse(true);
    StartTcp();
    for (int i = 0; i < 3; ++i) {
        const int fd = RawConnect(port);
        // A failed connect counts as refused too: the reset may arrive before RawConnect returns.
        if (fd >= 0) { // the system completes the handshake; the reset follows
            EXPECT_TRUE(PeerEnded(fd));
            close(fd);
        }
    }
    EXPECT_EQ(recorder.Connects(), 0);
    EXPECT_EQ(listener.GetActiveConnections(), 0);
    // Changed while the listener runs: the next connection gets its handler without a restart.
    listener.SetRefuse(false);
    const int fd = RawConnect(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WaitUntil([&] { return recorder.Connects() == 1; }));
    close(fd);
}

TEST_F(SocketTest, AtTheConnectionLimitTheNextIsAcceptedOnlyWhenOneEnded) {
    listener.SetLimit(2);
    StartTcp();
    const int first = RawConnect(port);
    const int second = RawConnect(port);
    // The connect succeeds although no handler exists yet, because the kernel completes the
    // handshake for queued connections by itself.
    const int third = RawConnect(port); // waits in the system's queue
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Connects() == 2; }));
    // That something does not happen cannot be polled for, so the test gives the listener a fixed
    // time in which it could wrongly accept the third.
    std::this_thread::sleep_for(milliseconds(250));
    EXPECT_EQ(recorder.Connects(), 2);
    // Ends the first handler, which brings the count below the limit of 2 and lets the queued
    // connection in as the third connect.
    close(first);
    EXPECT_TRUE(WaitUntil([&] { return recorder.Connects() == 3; }));
    close(second);
    close(third);
}

TEST_F(SocketTest, ListenerRestartsAndRefusesABadStart) {
    StartTcp();
    EXPECT_FALSE(listener.Start(0, RUNTIME_CLASS(RecordingHandler), &recorder)); // running
    TestListener rival;
    EXPECT_FALSE(rival.Start(port, RUNTIME_CLASS(RecordingHandler), &recorder)); // port taken
    listener.Stop();
    // Takes the same port number again, not 0, so it also shows that the stop has released the
    // port.
    EXPECT_TRUE(listener.Start(port, RUNTIME_CLASS(RecordingHandler), &recorder));
    const int fd = RawConnect(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WaitUntil([&] { return recorder.Connects() == 1; }));
    close(fd);
    // A class that makes no handler is refused.
    TestListener wrong;
    EXPECT_FALSE(wrong.Start(0, RUNTIME_CLASS(CSocketClient), nullptr));
    // Without a class there is nothing to create handlers from, so a TCP start fails. The UDP test
    // below starts with null, as datagrams go to OnDatagram instead.
    EXPECT_FALSE(wrong.Start(0, nullptr, nullptr));
}

TEST_F(SocketTest, HandlerReportsItsPeerOverIPv4AndIPv6) {
    SKIP_WITHOUT_IPV6();
    StartTcp();
    CSocketClient v6;
    ASSERT_TRUE(v6.Connect("::1", port, 2000)) << v6.GetLastErrorText();
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(v6.GetPeerAddress(), "[::1]:" + std::to_string(port));
    CSocketClient v4;
    ASSERT_TRUE(v4.Connect("127.0.0.1", port, 2000));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Connects() == 2; }));
    std::set<std::string> peers;
    {
        std::lock_guard lock(recorder.mutex);
        // The lock stays held for the whole loop, as Note would otherwise be free to erase entries
        // from live meanwhile.
        for (CSocketServer* handler : recorder.live) {
            std::string address;
            std::uint16_t peerPort = 0;
            ASSERT_TRUE(handler->GetPeerAddress(address, peerPort));
            EXPECT_NE(peerPort, 0);
            peers.insert(address);
        }
    }
    EXPECT_EQ(peers, (std::set<std::string>{"::1", "127.0.0.1"}));
}

// A handler that stops its own listener (a "shut down" command): no
// deadlock, the other handlers end as well, and the stopping one ends on return.
class StoppingHandler : public CSocketServer {
    DECLARE_CREATABLE_CLASS(StoppingHandler)

public:
    bool OnReceive(const char*, std::size_t) override {
        // Runs on the handler's own thread, so this stop cannot wait for that thread to finish;
        // the handler ends after the callback has returned.
        static_cast<CSocketListener*>(m_pContext)->Stop();
        return true;
    }
};
IMPLEMENT_CREATABLE_CLASS(StoppingHandler, CSocketServer)

TEST(SocketListenerStop, AHandlerMayStopItsOwnListener) {
    const int threadsBefore = Threads();
    CSocketListener listener;
    ASSERT_TRUE(listener.Start(0, RUNTIME_CLASS(StoppingHandler), &listener));
    const int idle = RawConnect(listener.GetLocalPort());
    const int stopper = RawConnect(listener.GetLocalPort());
    ASSERT_GE(idle, 0);
    ASSERT_GE(stopper, 0);
    // Both handlers have to exist before the command is sent, or there would be no idle one for
    // the stop to end.
    ASSERT_TRUE(WaitUntil([&] { return listener.GetActiveConnections() == 2; }));
    ASSERT_EQ(send(stopper, "stop", 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(WaitUntil([&] { return listener.GetActiveConnections() == 0; }));
    EXPECT_FALSE(listener.IsRunning());
    EXPECT_TRUE(PeerEnded(idle));
    EXPECT_TRUE(PeerEnded(stopper));
    close(idle);
    close(stopper);
    EXPECT_TRUE(WaitUntil([&] { return ThreadsBackTo(threadsBefore); })) << Threads();
}

TEST(SocketClient, ConnectFailsWithoutASocketWhenRefusedOrUnanswered) {
    // A closed port refuses at once.
    sockaddr_in address{};
    // Keeping the socket bound without listening reserves the port: no other program can take it,
    // and connections to it are refused.
    const int probe = BindLoopback(address);
    ASSERT_GE(probe, 0);
    const std::uint16_t closedPort = ntohs(address.sin_port);
    CSocketClient client;
    auto start = Clock::now();
    // The limit of 30 seconds is far above the 5 seconds allowed below, so a refusal cannot be
    // mistaken for a timeout.
    EXPECT_FALSE(client.Connect("127.0.0.1", closedPort, 30000));
    EXPECT_LT(ElapsedMs(start), 5000); // generous: the machine may be loaded
    EXPECT_FALSE(client.HasSocket());
    EXPECT_EQ(client.GetLastError(), ECONNREFUSED);
    EXPECT_NE(client.GetLastErrorText().find("connect("), std::string::npos);

    // A listener whose queue is full and that never accepts does not answer.
    ASSERT_EQ(listen(probe, 0), 0);
    int fillers[4];
    for (int& filler : fillers) {
        filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Non-blocking, so the loop does not hang once the queue is full. The results are ignored,
        // since these connections just have to occupy the queue.
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    start = Clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", closedPort, 200));
    const long elapsed = ElapsedMs(start);
    // The lower bound shows that the client used its whole 200 ms, the upper one that it did not
    // fall back on the system's much longer connect timeout.
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 5000);
    EXPECT_FALSE(client.HasSocket());
    EXPECT_EQ(client.GetLastError(), ETIMEDOUT);
    EXPECT_EQ(client.GetLastErrorText(),
              "connect(" + std::to_string(closedPort) + ") failed (timeout 200 msec)\n");
    for (int filler : fillers) {
        close(filler);
    }
    close(probe);

    EXPECT_FALSE(client.Connect("", 80, 100));
    EXPECT_TRUE(client.Close()); // nothing to close
}

TEST(SocketClient, WaitReadableEndsAtTheDeadlineOrWhenBytesArrive) {
    sockaddr_in address{};
    const int listener = BindLoopback(address);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 1), 0);
    CSocketClient client;
    EXPECT_FALSE(client.WaitReadable(10)); // no socket yet
    ASSERT_TRUE(client.Connect("127.0.0.1", ntohs(address.sin_port), 2000));
    // The test accepts the connection itself, so it decides when bytes arrive and when the
    // connection ends.
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    auto start = Clock::now();
    EXPECT_FALSE(client.WaitReadable(100));
    EXPECT_GE(ElapsedMs(start), 100);
    EXPECT_EQ(client.GetLastError(), ETIMEDOUT);
    ASSERT_EQ(send(peer, "x", 1, 0), 1);
    EXPECT_TRUE(client.WaitReadable(5000));
    char byte = 0;
    EXPECT_EQ(client.Receive(&byte, 1), 1u);
    EXPECT_EQ(byte, 'x');
    close(peer); // a close is readable too: Receive gives 0 at once
    EXPECT_TRUE(client.WaitReadable(5000));
    // Here 0 means the end of the connection, not that there is nothing to read yet: WaitReadable
    // has just returned true.
    EXPECT_EQ(client.Receive(&byte, 1), 0u);
    close(listener);
}

TEST(SocketClient, UdpBindsWithoutAPeerAndDatagramsArriveWhole) {
    SKIP_WITHOUT_LOCALHOST();
    SKIP_WITHOUT_IPV6();
    TestListener listener;
    listener.SetProtocol(CSocketListener::kProtocolUdp);
    ASSERT_TRUE(listener.Start(0, nullptr, nullptr));
    const std::uint16_t port = listener.GetLocalPort();

    CSocketClient client;
    client.SetProtocol(CSocketClient::kProtocolUdp);
    EXPECT_FALSE(client.Connect("localhost", 0, 0)); // a numeric address is needed
    // For UDP the numeric address picks the local side to bind, and port 0 lets the system choose.
    // No peer is set, which is why IsConnected and Send are false below.
    ASSERT_TRUE(client.Connect("127.0.0.1", 0, 0));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Send("x", 1)); // datagrams go out with SendTo

    std::string full(CSocketListener::kMaxDatagram, '\0');
    for (std::size_t i = 0; i < full.size(); ++i) {
        // Runs through all 256 byte values, zero included, so a receiver that treated the payload
        // as text would be caught.
        full[i] = static_cast<char>(i % 256);
    }
    const std::string tooLong(CSocketListener::kMaxDatagram + 1, 'L');
    ASSERT_TRUE(client.SendTo("127.0.0.1", port, "a\0b", 3));
    ASSERT_TRUE(client.SendTo("127.0.0.1", port, full.data(), full.size()));
    ASSERT_TRUE(client.SendTo("127.0.0.1", port, tooLong.data(), tooLong.size()));
    ASSERT_TRUE(client.SendTo("localhost", port, "end", 3));
    // Four datagrams were sent but 3 are expected: the one that is a byte over the maximum is
    // dropped whole, not cut short. "end" goes out after it, and the check of entry 2 shows that
    // nothing took its place.
    ASSERT_TRUE(WaitUntil([&] { return listener.Datagrams() == 3; }));

    CSocketClient v6;
    v6.SetProtocol(CSocketClient::kProtocolUdp);
    ASSERT_TRUE(v6.Connect("::1", 0, 0));
    ASSERT_TRUE(v6.SendTo("::1", port, "six", 3));
    ASSERT_TRUE(WaitUntil([&] { return listener.Datagrams() == 4; }));

    std::lock_guard lock(listener.mutex);
    ASSERT_EQ(listener.datagrams.size(), 4u);
    EXPECT_EQ(listener.datagrams[0], std::string("a\0b", 3));
    EXPECT_TRUE(listener.datagrams[1] == full);
    EXPECT_EQ(listener.datagrams[2], "end");
    EXPECT_EQ(listener.datagrams[3], "six");
    // Covers the full-size datagram too, so the receive buffer needs room for one byte more than
    // kMaxDatagram.
    EXPECT_TRUE(listener.terminated);
    // The prefixes are 10 and 4 characters long with the '#'. The port after them is chosen by the
    // system, so it is not compared.
    EXPECT_EQ(listener.senders[0].substr(0, 10), "127.0.0.1#");
    EXPECT_EQ(listener.senders[3].substr(0, 4), "::1#");
}

TEST(SocketClientCache, KeysClientsByHostAndPortAndHandsOutCountedReferences) {
    CSocketClientCache cache;
    CCountedObjectPtr<CSocketClient> first = cache.GetClient("display1", 80);
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_EQ(cache.GetClient("display1", 80).Get(), first.Get());
    EXPECT_NE(cache.GetClient("display1", 8080).Get(), first.Get());
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_EQ(CSocketClientCache::MakeKey("display1", 8080), "display1:8080");
    EXPECT_FALSE(first->IsConnected());
    EXPECT_EQ(first->GetRefCount(), 2); // the cache's and ours

    // A connected client is closed by DisconnectAll and stays in the cache.
    TestListener listener;
    Recorder recorder;
    ASSERT_TRUE(listener.Start(0, RUNTIME_CLASS(RecordingHandler), &recorder));
    CCountedObjectPtr<CSocketClient> live = cache.GetClient("127.0.0.1", listener.GetLocalPort());
    ASSERT_TRUE(live->Connect("127.0.0.1", listener.GetLocalPort(), 2000));
    cache.DisconnectAll();
    EXPECT_FALSE(live->IsConnected());
    // The three are display1:80, display1:8080 and the loopback client; disconnecting removes none
    // of them.
    EXPECT_EQ(cache.GetCount(), 3u);

    // Removed while we hold it: it lives on for us, and goes when we let go.
    EXPECT_TRUE(cache.RemoveClient("display1", 80));
    EXPECT_FALSE(cache.RemoveClient("display1", 80));
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_TRUE(first.IsAlive());
    // The cache has given up its reference, so the count fell from 2 to 1 and the remaining one is
    // ours.
    EXPECT_EQ(first->GetRefCount(), 1);
    // This reference does not keep the client alive, it can just tell whether it still exists.
    // Resetting first takes the count from 1 to 0 and the client goes.
    const CObjectRef removed = first.Ref();
    first.Reset();
    EXPECT_FALSE(removed.IsAlive());
    cache.RemoveAll();
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_TRUE(live.IsAlive());
    // The handler on the other side still writes to the recorder, so its disconnect has to arrive
    // before the locals go out of scope.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Disconnects() == 1; }));
}
