/*
 * Exercises message pipes over real sockets, local ones in a private runtime folder and TCP ones
 * on the loopback address. The fixture's Serve starts a server and Pair connects a client and
 * accepts it; tests then send at one end and receive at the other within short time-outs. For TCP
 * framing, raw byte-mode clients write the length and the payload by hand. Further tests cover
 * refused folders, stale socket files, waits woken from another thread, a process out of
 * descriptors, and the parsing of addresses.
 */
#include "platform/message_pipe.h"

#include <gtest/gtest.h>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

class MessagePipeTest : public ::testing::Test {
protected:
    PipeAddress Address(const std::string& name = "test.pipe") {
        auto address = PipeAddress::AtPath(m_folder + "/" + name);
        EXPECT_TRUE(address.ok());
        return address.value();
    }

    // Reports a failure with EXPECT because a function that returns a value cannot use ASSERT.
    MessagePipeServer Serve(const PipeServerOptions& options = {}) {
        auto server = MessagePipeServer::Listen(Address(), options);
        EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
        return std::move(server.value());
    }

    // Connects a client and accepts it on the server side.
    std::pair<PipeConnection, PipeConnection>
    Pair(MessagePipeServer& server, const PipeAddress& address, PipeMode mode = PipeMode::Message) {
        // One thread is enough for both ends: the kernel queues the connection on the listening
        // socket, so Connect finishes before Accept is called. The client comes first in the
        // result, the server's end second.
        auto client = PipeConnection::Connect(address, mode, 1000ms);
        EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
        PipeConnection accepted;
        EXPECT_TRUE(server.Accept(accepted, 1000ms).ok());
        return {std::move(client.value()), std::move(accepted)};
    }

    TempFolder m_temp;
    // Only a path at this point: Listen creates the folder, and a test that needs it in a bad
    // state makes it beforehand. It is built from m_temp, which therefore has to be declared
    // first.
    const std::string m_folder{m_temp.Path("run")};
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

} // namespace

TEST_F(MessagePipeTest, LocalMessagesKeepTheirBoundariesBothWays) {
    auto server = Serve();
    auto [client, peer] = Pair(server, Address());

    ASSERT_TRUE(client.Send("\x02", 100ms).ok());
    // The length is given because the text ends in a zero byte that belongs to the message: 1 + 4
    // + 1 = 6 bytes. Built from the bare literal, the string would stop at 5.
    ASSERT_TRUE(client.Send(std::string("\x04text\0", 6), 100ms).ok());
    ASSERT_TRUE(client.Send(std::string(30001, 'x'), 100ms).ok());

    std::string message;
    ASSERT_TRUE(peer.Receive(message, 32000, 100ms).ok());
    EXPECT_EQ(message, "\x02");
    ASSERT_TRUE(peer.Receive(message, 32000, 100ms).ok());
    EXPECT_EQ(message, std::string("\x04text\0", 6));
    ASSERT_TRUE(peer.Receive(message, 32000, 100ms).ok());
    EXPECT_EQ(message.size(), 30001u);

    ASSERT_TRUE(peer.Send("12345678", 100ms).ok());
    // The limit is inclusive: a message of 8 bytes passes a limit of 8.
    ASSERT_TRUE(client.Receive(message, 8, 100ms).ok());
    EXPECT_EQ(message, "12345678");
}

TEST_F(MessagePipeTest, FolderAndSocketAreOwnerAndGroupOnly) {
    // This mask would cut 0750 to 0700 and 0660 to 0600, so the modes below hold only if the
    // server sets them itself.
    const mode_t oldMask = ::umask(077);
    auto server = Serve();
    ::umask(oldMask);
    EXPECT_EQ(ModeOf(m_folder), 0750u);
    EXPECT_EQ(ModeOf(server.SocketPath()), 0660u);

    auto [client, peer] = Pair(server, Address());
    const auto credentials = peer.GetPeerCredentials();
    ASSERT_TRUE(credentials.has_value());
    // Client and server live in this one process, so the peer's credentials are the test's own.
    EXPECT_EQ(credentials->uid, ::getuid());
    EXPECT_EQ(credentials->pid, ::getpid());

    server.Close();
    EXPECT_FALSE(std::filesystem::exists(Address().SocketPath()));
}

TEST_F(MessagePipeTest, UnsafeRuntimeFoldersAreRefused) {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0777), 0);
    // mkdir is subject to the umask, which commonly takes the write bits of group and others away;
    // chmod is not, so it makes the folder truly open.
    ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
    auto open = MessagePipeServer::Listen(Address());
    ASSERT_FALSE(open.ok());
    EXPECT_NE(open.error().find("writable by others"), std::string::npos);

    const std::string link = m_temp.Path("link");
    // With the folder's mode put right, the link in the path is the only thing left to refuse.
    ASSERT_EQ(::chmod(m_folder.c_str(), 0750), 0);
    ASSERT_EQ(::symlink(m_folder.c_str(), link.c_str()), 0);
    auto linked = MessagePipeServer::Listen(PipeAddress::AtPath(link + "/p").value());
    EXPECT_FALSE(linked.ok());
}

TEST_F(MessagePipeTest, OverlongMessageIsDroppedAndTheNextOneArrives) {
    auto server = Serve();
    auto [client, peer] = Pair(server, Address());
    // One byte above the limit of 32000 used below. The message is lost as a whole, and the
    // connection stays usable, unlike a TCP frame above the limit.
    ASSERT_TRUE(client.Send(std::string(32001, 'a'), 100ms).ok());
    ASSERT_TRUE(client.Send("next", 100ms).ok());

    std::string message;
    EXPECT_EQ(peer.Receive(message, 32000, 100ms).result(), PipeResult::TooLong);
    ASSERT_TRUE(peer.Receive(message, 32000, 100ms).ok());
    EXPECT_EQ(message, "next");
    EXPECT_FALSE(client.Send("", 100ms).ok()) << "an empty local message looks like a close";
}

TEST_F(MessagePipeTest, WaitsEndAtTheirTimeOut) {
    auto server = Serve();
    PipeConnection none;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Accept(none, 20ms).result(), PipeResult::TimedOut);

    auto [client, peer] = Pair(server, Address());
    std::string message;
    EXPECT_EQ(peer.Receive(message, 100, 20ms).result(), PipeResult::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              10s); // generous: only a wait that ignored its time-out goes beyond

    // No socket file has this name, so there is nothing to connect to.
    auto missing = PipeConnection::Connect(Address("absent"), PipeMode::Message, 1000ms);
    EXPECT_FALSE(missing.ok());
}

TEST_F(MessagePipeTest, AcceptOutOfDescriptorsPausesAndKeepsTheClientQueued) {
    auto server = Serve();
    // Connected while descriptors are still free, so the connection already waits in the server's
    // queue when the limit drops.
    auto client = PipeConnection::Connect(Address(), PipeMode::Message, 1000ms);
    ASSERT_TRUE(client.ok());

    // The limit at the lowest free descriptor: the accepted one finds none.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // The limit is one above the highest number allowed. With 0 to 8 in use, dup returns 9, and a
    // limit of 9 leaves no number for a new descriptor, while those already open keep working.
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Measured for this thread alone, so that work elsewhere in the process does not count as
    // Accept's.
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    PipeConnection accepted;
    const PipeResult starved = server.Accept(accepted, 300ms).result();
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    // Put back before the results are checked: the second Accept needs a descriptor, and so may
    // later tests.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(starved, PipeResult::TimedOut);
    const auto cpuMs = [](const rusage& usage) {
        // Adds user and system time in milliseconds: 120000 and 30000 microseconds give 150. A
        // wait that sleeps uses almost none of it, whatever the time on the clock.
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
    };
    // A spinning Accept burns the whole 300 ms.
    EXPECT_LT(cpuMs(after) - cpuMs(before), 150);
    // The connection that could not be accepted was still queued, so the client gets through
    // without connecting again.
    ASSERT_TRUE(server.Accept(accepted, 1000ms).ok());
    ASSERT_TRUE(client->Send("still here", 1000ms).ok());
    std::string message;
    ASSERT_TRUE(accepted.Receive(message, 100, 1000ms).ok());
    EXPECT_EQ(message, "still here");
}

TEST_F(MessagePipeTest, ClosedPeerAndShutdownAreReportedAsClosed) {
    auto server = Serve();
    auto [client, peer] = Pair(server, Address());
    client.Close();
    std::string message;
    EXPECT_EQ(peer.Receive(message, 100, 100ms).result(), PipeResult::Closed);
    // Receiving the end of the connection also closes this side, and a later Send reports Closed
    // instead of ending the process with SIGPIPE.
    EXPECT_FALSE(peer.IsOpen());
    EXPECT_EQ(peer.Send("x", 100ms).result(), PipeResult::Closed);

    // Shutdown from another thread wakes a blocked receive.
    auto [client2, peer2] = Pair(server, Address());
    // The 20 ms give Receive time to block first. Its own time-out is 5000 ms, so Closed instead
    // of TimedOut shows that Shutdown woke it.
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        peer2.Shutdown();
    });
    EXPECT_EQ(peer2.Receive(message, 100, 5000ms).result(), PipeResult::Closed);
    stopper.join();
}

// The first Accept passes milliseconds::max(), which would overflow if simply added to the present
// time. The second comes after the interrupt and still ends as Closed, so the interrupt is
// remembered and not used up by one wait.
TEST_F(MessagePipeTest, InterruptWakesAcceptForGood) {
    auto server = Serve();
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        server.Interrupt();
    });
    PipeConnection connection;
    // Also when the caller means to wait for good.
    EXPECT_EQ(server.Accept(connection, std::chrono::milliseconds::max()).result(),
              PipeResult::Closed);
    stopper.join();
    EXPECT_EQ(server.Accept(connection, 5000ms).result(), PipeResult::Closed);
}

TEST_F(MessagePipeTest, StaleSocketIsReplacedLiveOneIsNot) {
    {
        // Has to stay alive while the second server tries the same address. The end of the block
        // closes it and removes its socket file, or the bind below would find the name taken.
        auto first = Serve();
        auto second = MessagePipeServer::Listen(Address());
        ASSERT_FALSE(second.ok());
        EXPECT_NE(second.error().find("another process"), std::string::npos);
    }
    // A dead server's leftover: a socket file that nobody listens on.
    {
        // Closing a bound socket does not delete its file, so bind and close without listen leave
        // just what a crashed server would.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = Address().SocketPath();
        // The extra byte copies the terminating zero.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(Address().SocketPath()));
    auto replaced = MessagePipeServer::Listen(Address());
    EXPECT_TRUE(replaced.ok()) << (replaced.ok() ? "" : replaced.error());

    // A plain file in the way is never deleted.
    std::filesystem::create_directories(m_folder);
    const std::string plain = m_folder + "/plain";
    {
        std::FILE* f = std::fopen(plain.c_str(), "w");
        std::fclose(f);
    }
    // Refused although nobody listens there: only a leftover socket may be replaced.
    EXPECT_FALSE(MessagePipeServer::Listen(Address("plain")).ok());
    EXPECT_TRUE(std::filesystem::exists(plain));
}

TEST_F(MessagePipeTest, ByteModeIsAStream) {
    PipeServerOptions options;
    options.mode = PipeMode::Byte;
    auto server = Serve(options);
    auto [client, peer] = Pair(server, Address(), PipeMode::Byte);
    ASSERT_TRUE(client.Send("abc", 100ms).ok());
    ASSERT_TRUE(client.Send("def", 100ms).ok());
    std::string all, part;
    // A stream keeps no boundaries, so the six bytes may come in one read or in several; the loop
    // gathers them until all are there or a receive fails.
    while (all.size() < 6 && peer.Receive(part, 100, 100ms).ok()) {
        all += part;
    }
    EXPECT_EQ(all, "abcdef");
}

TEST_F(MessagePipeTest, TcpCarriesFramedMessagesWhenAllowed) {
    auto plain = Serve();
    EXPECT_EQ(plain.TcpPort(), 0) << "TCP stays off unless allowed";
    plain.Close();

    PipeServerOptions options;
    // Port 0 lets the system choose a free one, which TcpPort then reports. Leaving the option
    // unset is different: it keeps TCP off, as with the server above.
    options.tcpPort = 0;
    auto server = Serve(options);
    ASSERT_NE(server.TcpPort(), 0);
    auto remote = PipeAddress::Remote("127.0.0.1", server.TcpPort());
    ASSERT_TRUE(remote.ok());
    auto [client, peer] = Pair(server, remote.value());
    // A TCP connection does not tell which process or user is at the other end.
    EXPECT_FALSE(peer.GetPeerCredentials().has_value());

    ASSERT_TRUE(client.Send("\x02", 100ms).ok());
    // Allowed here, though refused on a local pipe: the frame carries its length, so a length of 0
    // cannot be mistaken for a close.
    ASSERT_TRUE(client.Send("", 100ms).ok());
    ASSERT_TRUE(client.Send(std::string(50000, 'z'), 1000ms).ok());
    std::string message;
    ASSERT_TRUE(peer.Receive(message, 200000, 100ms).ok());
    EXPECT_EQ(message, "\x02");
    ASSERT_TRUE(peer.Receive(message, 200000, 100ms).ok());
    EXPECT_EQ(message, "");
    ASSERT_TRUE(peer.Receive(message, 200000, 1000ms).ok());
    EXPECT_EQ(message.size(), 50000u);

    ASSERT_TRUE(peer.Send("reply", 100ms).ok());
    ASSERT_TRUE(client.Receive(message, 8, 100ms).ok());
    EXPECT_EQ(message, "reply");
}

TEST_F(MessagePipeTest, TcpFrameAboveTheLimitEndsTheConnection) {
    PipeServerOptions options;
    options.tcpPort = 0;
    auto server = Serve(options);
    // A hostile peer announces 4 GB: the receiver refuses before reading it.
    auto raw = PipeConnection::Connect(PipeAddress::Remote("127.0.0.1", server.TcpPort()).value(),
                                       PipeMode::Byte, 1000ms);
    ASSERT_TRUE(raw.ok());
    PipeConnection peer;
    ASSERT_TRUE(server.Accept(peer, 1000ms).ok());
    // The first four bytes are the length, 4294967295, far above the limit of 32000. The
    // connection ends because the next frame would start only after all the announced bytes.
    ASSERT_TRUE(raw->Send("\xFF\xFF\xFF\xFFpayload", 100ms).ok());
    std::string message;
    EXPECT_EQ(peer.Receive(message, 32000, 100ms).result(), PipeResult::TooLong);
    EXPECT_FALSE(peer.IsOpen());
}

TEST_F(MessagePipeTest, TcpFrameArrivingInPiecesIsReassembled) {
    PipeServerOptions options;
    options.tcpPort = 0;
    auto server = Serve(options);
    auto raw = PipeConnection::Connect(PipeAddress::Remote("127.0.0.1", server.TcpPort()).value(),
                                       PipeMode::Byte, 1000ms);
    ASSERT_TRUE(raw.ok());
    PipeConnection peer;
    ASSERT_TRUE(server.Accept(peer, 1000ms).ok());
    std::string message;
    // Three of the four length bytes. The length is little-endian: 05 00 00 00 is 5, while read
    // the other way round it would be 83886080 and fail the limit of 100.
    ASSERT_TRUE(raw->Send(std::string("\x05\x00\x00", 3), 100ms).ok());
    EXPECT_EQ(peer.Receive(message, 100, 20ms).result(), PipeResult::TimedOut);
    // Completes the length and brings two of the five payload bytes. A receive that times out must
    // keep what it has already read, or the next one would take payload for a length.
    ASSERT_TRUE(raw->Send(std::string("\x00he", 3), 100ms).ok());
    EXPECT_EQ(peer.Receive(message, 100, 20ms).result(), PipeResult::TimedOut);
    ASSERT_TRUE(raw->Send("llo", 100ms).ok());
    ASSERT_TRUE(peer.Receive(message, 100, 100ms).ok());
    EXPECT_EQ(message, "hello");
}

TEST(PipeAddressTest, NamesAndPaths) {
    // MOLTRANE_RUNTIME_DIR is used as it stands and comes first. Once it is unset, the folder is
    // "moltrane" below XDG_RUNTIME_DIR.
    ScopedEnvironmentVariable own("MOLTRANE_RUNTIME_DIR", "/tmp/some-run");
    ScopedEnvironmentVariable xdg("XDG_RUNTIME_DIR");
    EXPECT_EQ(RuntimeDirectory(), "/tmp/some-run");
    auto local = PipeAddress::Parse("\\\\.\\pipe\\Valdrin.Maltrow4", 4711);
    ASSERT_TRUE(local.ok());
    EXPECT_TRUE(local->IsLocal());
    EXPECT_EQ(local->SocketPath(), "/tmp/some-run/Valdrin.Maltrow4");
    own.Unset();

    xdg.Set("/run/user/1000");
    EXPECT_EQ(RuntimeDirectory(), "/run/user/1000/moltrane");

    // A host in place of the dot makes the address remote, with the port taken from the second
    // argument. The word "pipe" is accepted in upper case too.
    auto remote = PipeAddress::Parse("\\\\viewerhost\\PIPE\\Valdrin.Maltrow4", 4711);
    ASSERT_TRUE(remote.ok());
    EXPECT_FALSE(remote->IsLocal());
    EXPECT_EQ(remote->ToString(), "viewerhost:4711");

    // The name becomes a file name in the runtime folder, so "..", slashes and further backslashes
    // are refused along with missing parts and a wrong prefix.
    for (const char* bad :
         {"", "\\\\", "\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a/b", "\\\\.\\nopipe\\x",
          "//./pipe/x", "\\\\\\pipe\\x", "\\\\.\\pipe\\a\\b"}) {
        EXPECT_FALSE(PipeAddress::Parse(bad, 4711).ok()) << bad;
    }
    // A local socket's path has to fit into sun_path, 108 bytes on Linux, so 200 characters are
    // too many before the folder is even added.
    EXPECT_FALSE(PipeAddress::Local(std::string(200, 'n')).ok());
    // Port 0 means "any free port" to a server and is nothing a client could connect to.
    EXPECT_FALSE(PipeAddress::Remote("host", 0).ok());
}
