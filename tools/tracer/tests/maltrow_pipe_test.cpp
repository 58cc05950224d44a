// The trace pipe server: hostile records, refused peers, many senders,
// stopping, the retry of a pipe it cannot serve, TCP, printing.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "base/system.h"
#include "base/trace_record.h"
#include "tools/tracer/tests/maltrow_fixture.h"

namespace {

using MaltrowPipe = MaltrowFixture;

// Puts one type byte in front of the payload and adds nothing else, neither an ending zero nor a
// length check, so a test can build records that the TraceRecord helpers would not produce.
std::string Record(std::uint8_t type, std::string_view payload) {
    std::string record(1, char(type));
    record += payload;
    return record;
}

} // namespace

// Sends malformed records between two good texts over one connection. Records of one connection
// are read in order, so the row "kept two" shows that all the records before it have been handled.
TEST_F(MaltrowPipe, HostileRecordsAreIgnoredOneByOne) {
    StartViewer();
    {
        platform::PipeConnection hostile = Connect();
        const auto wait = std::chrono::milliseconds(2000);
        // The send itself has to succeed, because dropping the record is the reader's task; the
        // search for a run of x further down checks that.
        ASSERT_TRUE(hostile.Send(std::string(32001, 'x'), wait).ok());
        // The caller supplies the ending zero as part of the text. A short text without it is not
        // shown, as the "no end" record below checks.
        ASSERT_TRUE(hostile.Send(TraceRecord::Text(std::string("kept one\n") + '\0'), wait).ok());
        // The explicit length 4 keeps the three zero bytes, since the literal alone would end
        // after the first byte. Read with the low byte first, the four bytes give 100, while just
        // ten data bytes follow.
        std::string block = Record(trace::kRecordBlockReceived, std::string("\x64\x00\x00\x00", 4));
        block += "0123456789";
        ASSERT_TRUE(hostile.Send(block, wait).ok());
        // A literal turned into a string_view loses its closing zero, so this text record really
        // goes out without an end.
        ASSERT_TRUE(hostile.Send(Record(trace::kRecordText, "no end"), wait).ok());
        ASSERT_TRUE(hostile.Send(Record(trace::kRecordColor, "\x01"), wait).ok());
        ASSERT_TRUE(hostile.Send(Record(0x01, "control"), wait).ok());
        ASSERT_TRUE(hostile.Send(TraceRecord::Text(std::string("kept two\n") + '\0'), wait).ok());
        ASSERT_TRUE(WaitForRow("kept two"));
    } // the sender is gone
    // A second sender after the first has gone shows that the bad records cost no more than
    // themselves: the server still accepts, answers the query and shows text.
    TraceClient next(LocalClient());
    ASSERT_NE(next.QueryMask(), 0u);
    next.WriteText("next sender\n");
    ASSERT_TRUE(WaitForRow("next sender"));
    EXPECT_GE(FindRow("kept one"), 0);
    EXPECT_EQ(FindRow("0123456789"), -1);
    EXPECT_EQ(FindRow("no end"), -1);
    EXPECT_EQ(FindRow("control"), -1);
    EXPECT_EQ(FindRow(std::string(20, 'x')), -1);
    // One notice for that connection, inverted red.
    int notices = 0;
    // Five malformed records went in, and the count over all rows must still come to one, so the
    // server may not write a notice for each record.
    for (int row = 0; row < Doc().LinesInUse(); ++row) {
        if (Doc().RowUtf8(row).starts_with("CTracePipeServer::Read:")) {
            ++notices;
            // The lowest byte of a row colour is the red part, so 0xFF is full red, and the
            // inverted flag is a separate bit combined with it.
            EXPECT_EQ(Doc().RowColor(row), CStreamDoc::kColorInverted | 0xFFu);
        }
    }
    EXPECT_EQ(notices, 1);
}

// Each thread has its own client and so its own connection. The texts are far longer than one
// record, so the server sees many pieces from both at once and has to keep each text together.
TEST_F(MaltrowPipe, TwoSendersLongTextsNeverMix) {
    StartViewer();
    std::vector<std::thread> senders;
    for (char letter : {'p', 'q'}) {
        // The letter is captured by value, because the loop variable is gone when the thread reads
        // it. A client whose query fails writes nothing, and the wait for the rows below then
        // fails the test.
        senders.emplace_back([this, letter] {
            TraceClient client(LocalClient());
            if (client.QueryMask() != 0) {
                client.WriteText(std::string(100 * 1024, letter) + "\n");
            }
        });
    }
    // A row holds 80 characters, so each text fills 102400 / 80 = 1280 rows. Both give 2560, and
    // one more row must have begun after them. The main thread has to pump here, so it cannot join
    // the senders first.
    const bool shown =
        PumpUntil([this] { return Doc().LinesInUse() >= 2 * (100 * 1024 / 80) + 1; });
    // Joined before the assertion on purpose: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole process.
    for (auto& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(shown);
    // Each text is one run of its own letter.
    std::string all;
    for (const std::string& row : Rows()) {
        all += row;
    }
    // Either sender may win, so the order is taken from the result and not assumed.
    const std::size_t firstQ = all.find('q');
    const std::size_t firstP = all.find('p');
    ASSERT_NE(firstQ, std::string::npos);
    ASSERT_NE(firstP, std::string::npos);
    const char first = firstP < firstQ ? 'p' : 'q';
    const char second = first == 'p' ? 'q' : 'p';
    // With p first, the first other letter must stand at index 102400, right after the whole p
    // text. From there to the end nothing but q may follow, so an early switch or a stray letter
    // fails one of the two checks.
    EXPECT_EQ(all.find_first_not_of(first), std::size_t(100 * 1024));
    EXPECT_EQ(all.find_first_not_of(second, 100 * 1024), std::string::npos);
}

TEST_F(MaltrowPipe, APendingTextOfASenderThatLeftIsWritten) {
    StartViewer();
    {
        platform::PipeConnection sender = Connect();
        // A full-size piece without an ending zero means that more is to come, so the reader holds
        // it back. Closing the connection at the end of this block has to flush it, although no
        // end ever arrives.
        ASSERT_TRUE(sender
                        .Send(TraceRecord::Text(std::string(trace::kMaxTextPiece, 'h')),
                              std::chrono::milliseconds(2000))
                        .ok());
    }
    ASSERT_TRUE(WaitForRow(std::string(80, 'h')));
}

// Stops the server from the main thread while eight connections are busy, which tests that
// StopPipe ends readers in the middle of their work.
TEST_F(MaltrowPipe, StoppingWhileEightSendersWriteLeavesNoThread) {
    StartViewer();
    std::atomic<bool> running{true};
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&running, i] {
            TraceClient client(LocalClient());
            // The loop has two ways out: the flag, or a query answered with 0 once the server is
            // gone. The flag is captured by reference, so it has to outlive the threads, which the
            // joins at the end ensure.
            while (running && client.QueryMask() != 0) {
                client.WriteText("sender " + std::to_string(i) + " writes\n");
            }
        });
    }
    // Waits until all eight readers exist and then until rows are flowing; stopping earlier would
    // test an idle server.
    ASSERT_TRUE(PumpUntil([this] { return frame->PipeServer().ReaderCount() == 8; }));
    ASSERT_TRUE(PumpUntil([this] { return Doc().LinesInUse() > 50; }));
    frame->StopPipe();
    // Read straight after the call without pumping, so StopPipe must have ended the readers before
    // it returns, not merely asked them to end.
    EXPECT_EQ(frame->PipeServer().ReaderCount(), 0u);
    EXPECT_FALSE(frame->PipeServer().IsListening());
    running = false;
    for (auto& sender : senders) {
        sender.join();
    }
}

TEST_F(MaltrowPipe, APeerOfAnotherUserIsRefused) {
    TracePipeServerOptions pipe;
    // Replaces the lookup of the peer's identity, so a connection from this very process looks
    // like user and group 4242. The fields are process, user and group, in that order.
    pipe.peerCredentials = [](const platform::PipeConnection&) {
        return std::optional(platform::PeerCredentials{1, 4242, 4242});
    };
    StartViewer({}, pipe);
    platform::PipeConnection stranger = Connect();
    (void)stranger.Send(TraceRecord::Text(std::string("stranger\n") + '\0'),
                        std::chrono::milliseconds(1000));
    ASSERT_TRUE(WaitForRow("refused"));
    std::string reply;
    // A refused peer gets no answer: the receive may end in any result except Ok.
    EXPECT_NE(stranger.Receive(reply, 64, std::chrono::milliseconds(2000)).result(),
              platform::PipeResult::Ok);
    EXPECT_EQ(FindRow("stranger"), -1);

    // Three separate grounds let a peer in: being root, having the same user, or having the same
    // group. Each line meets one of them with the other id set to 4242.
    EXPECT_TRUE(CTracePipeServer::IsTrustedPeer({1, 0, 4242})) << "root";
    EXPECT_TRUE(CTracePipeServer::IsTrustedPeer({1, ::geteuid(), 4242}));
    EXPECT_TRUE(CTracePipeServer::IsTrustedPeer({1, 4242, ::getegid()}));
}

TEST_F(MaltrowPipe, APipeThatCannotBeServedIsTriedAgain) {
    // A file where the run-time folder belongs: nothing can listen there.
    ::rmdir(runtime.c_str());
    { std::ofstream(runtime) << "in the way"; }
    // The short interval of 50 ms lets the retry come round within the test's wait.
    frame = std::make_unique<CMaltrowFrame>(MaltrowSettings{}, [] {
        TracePipeServerOptions pipe;
        pipe.retryInterval = std::chrono::milliseconds(50);
        return pipe;
    }());
    frame->StartPipe();
    ASSERT_TRUE(PumpUntil([this] { return frame->StatusText().contains("cannot be served"); }));
    EXPECT_FALSE(frame->PipeServer().IsListening());
    ::unlink(runtime.c_str());
    ::mkdir(runtime.c_str(), 0750);
    // StartPipe is not called again. Once the folder is back, the frame's own retry has to find it
    // and change the status text.
    ASSERT_TRUE(PumpUntil([this] { return frame->StatusText().contains("serving"); }));
    EXPECT_TRUE(frame->PipeServer().IsListening());
}

TEST_F(MaltrowPipe, TcpOnlyWhenAllowedAndOnlyForListedSenders) {
    StartViewer();
    // Port 0 is how the server reports that it does not listen on TCP at all.
    EXPECT_EQ(frame->PipeServer().TcpPort(), 0);
    auto remote = platform::PipeAddress::Remote("127.0.0.1", trace::kTracePipeTcpPort);
    EXPECT_FALSE(platform::PipeConnection::Connect(*remote, platform::PipeMode::Message,
                                                   std::chrono::milliseconds(200))
                     .ok())
        << "nothing listens by default";
    frame.reset();

    MaltrowSettings settings = ViewerSettings();
    settings.tcpListen = true;
    TracePipeServerOptions pipe;
    // Zero here selects the standard trace port and not a random free one, as the check of the
    // port below shows.
    pipe.tcpPort = 0;
    settings.tcpAllowedSenders = {"127.0.0.1"};
    StartViewer(settings, pipe);
    const std::uint16_t port = frame->PipeServer().TcpPort();
    ASSERT_EQ(port, trace::kTracePipeTcpPort);
    TraceClientOptions options;
    options.traceServer = [] { return std::string("127.0.0.1"); };
    options.remotePort = port;
    TraceClient client(options);
    ASSERT_NE(client.QueryMask(), 0u);
    client.WriteText("over tcp\n");
    ASSERT_TRUE(WaitForRow("over tcp"));
    EXPECT_TRUE(frame->StatusText().contains("sender at 127.0.0.1"));
    // The old viewer must be gone before the next one starts, since both would want the same pipe
    // and the same TCP port.
    frame.reset();

    // Another bind address: nothing on 127.0.0.1 then.
    settings.tcpBindAddress = "127.0.0.2";
    StartViewer(settings, pipe);
    EXPECT_FALSE(platform::PipeConnection::Connect(*remote, platform::PipeMode::Message,
                                                   std::chrono::milliseconds(200))
                     .ok());
    // On Linux the whole 127 block belongs to the loopback device, so a second local address works
    // without any set-up.
    auto other = platform::PipeAddress::Remote("127.0.0.2", trace::kTracePipeTcpPort);
    EXPECT_TRUE(platform::PipeConnection::Connect(*other, platform::PipeMode::Message,
                                                  std::chrono::milliseconds(1000))
                    .ok());
    frame.reset();

    settings.tcpBindAddress = "127.0.0.1";
    // This address comes from a range reserved for documentation, so the local client cannot match
    // it. The connection is made, but the query brings back 0.
    settings.tcpAllowedSenders = {"192.0.2.7"};
    StartViewer(settings, pipe);
    TraceClient refused(options);
    EXPECT_EQ(refused.QueryMask(), 0u);
    ASSERT_TRUE(WaitForRow("a sender at 127.0.0.1 refused"));
}

TEST_F(MaltrowPipe, PrintingGoesToTheShellThroughAPrivateFile) {
    StartViewer();
    const std::string record = folder.Path("lp-args");
    const std::string copy = folder.Path("lp-copy");
    const std::string printer = folder.Path("lp");
    {
        // Stands in for the print command: it appends each argument to one file and copies each
        // argument that is not an option to another. The printed text can thus be checked after
        // the original is gone.
        std::ofstream script(printer);
        script << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << record << "'; done\n"
               << "for a in \"$@\"; do case \"$a\" in -*) ;; *) cp \"$a\" '" << copy
               << "';; esac; done\n";
    }
    ::chmod(printer.c_str(), 0700);
    Doc().Write("erste Zeile\nzweite \xFC\n");
    const DesktopShell shell("/usr/bin/false", printer, 5000);
    EXPECT_EQ(frame->View().Print(shell), kShellSuccess);
    EXPECT_EQ(ReadFile(copy), Doc().CopyText(-1, -1));
    // The document's three rows, the last one empty, each end in CR LF, hence the double line end.
    // The single byte FC comes out as the two UTF-8 bytes C3 BC.
    EXPECT_EQ(ReadFile(copy), "erste Zeile\r\nzweite \xC3\xBC\r\n\r\n");
    const std::string arguments = ReadFile(record);
    // Cuts the recorded arguments from the first slash to the end of that line. Options before the
    // path are skipped, which works as long as none of them contains a slash.
    const std::string printed =
        arguments.substr(arguments.rfind('/') == std::string::npos ? 0 : arguments.find('/'));
    const std::string path = printed.substr(0, printed.find('\n'));
    EXPECT_TRUE(path.ends_with("/Maltrow.TXT")) << arguments;
    // Both the file and the folder around it must have been removed by the time Print returns, so
    // the folder has to be one made for this print job.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}
