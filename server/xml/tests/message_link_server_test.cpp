// The message-link pipe server against real writers on its Unix socket:
// documents whole and in pieces, both text forms, the writer's user, the
// bounds, and a stop that ends connected readers. The edge of the pieces
// and the full cache are shown with a Python writer, an outside program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/message_pipe.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/xml/message_link_server.h"
#include "server/xml/xml_document.h"

namespace {

using namespace std::chrono_literals;

// The path is absolute because it is both the program started and the file PythonFound tests, so a
// test is skipped exactly when this interpreter cannot be run.
constexpr const char* kPython = "/usr/bin/python3";

// One run of tests/support/link_writer.py; ended when it goes.
class PythonWriter {
public:
    // Starts the script at once, with the socket, the output file and then the steps as its
    // arguments. A failed start is only recorded as a test failure: m_child stays unstarted, the
    // destructor then leaves it alone, and a later WaitFor runs into its time limit.
    PythonWriter(const std::string& socket, std::string output,
                 const std::vector<std::string>& steps)
        : m_output(std::move(output)) {
        platform::ChildSetup setup;
        setup.arguments = {
            kPython, std::string(MOLTRANE_SOURCE_DIR) + "/server/xml/tests/support/link_writer.py",
            socket, m_output};
        setup.arguments.insert(setup.arguments.end(), steps.begin(), steps.end());
        auto child = platform::ChildProcess::Start(setup);
        EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
        if (child.ok()) {
            m_child = std::move(child.value());
        }
    }
    // A copy would signal and wait for the same child twice. This also rules out moving, so a
    // vector of writers has to hold them by pointer.
    PythonWriter(const PythonWriter&) = delete;
    PythonWriter& operator=(const PythonWriter&) = delete;
    ~PythonWriter() {
        // The script may still be blocked in a send when the test ends, so it is killed instead of
        // being left to finish. The wait then collects it, with a limit so that a stuck child
        // cannot hang the tests.
        if (m_child.IsStarted()) {
            m_child.Signal(SIGKILL);
            (void)m_child.Wait(std::chrono::seconds(10));
        }
    }

    // A line that starts with `line` was written.
    [[nodiscard]] bool Wrote(const std::string& line) const {
        // The file is opened anew on each call and read from its start, so lines the child has
        // added since the last call are seen. A file that does not exist yet gives no lines and so
        // false.
        std::ifstream in(m_output);
        for (std::string seen; std::getline(in, seen);) {
            if (seen.starts_with(line)) {
                return true;
            }
        }
        return false;
    }
    bool WaitFor(const std::string& line, std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!Wrote(line) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more look after the loop, so that a line written between the last test and the time
        // limit still counts.
        return Wrote(line);
    }

private:
    std::string m_output;
    platform::ChildProcess m_child;
};

// Counts this process's threads under /proc/self/task and its descriptors under /proc/self/fd.
// Reading the latter opens a descriptor of its own, which is in both the earlier and the later
// count and so cancels out. A folder that cannot be opened counts as 0.
std::size_t CountEntries(const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

class MessageLinkServerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so each test can rely on a server
    // that has started.
    void SetUp() override { ASSERT_EQ(server.Start("Test"), 0); }

    [[nodiscard]] static bool PythonFound() { return ::access(kPython, X_OK) == 0; }

    // Polls in real time for at least 60 s (12000 times 5 ms). The condition is called once more
    // after it has held, so one with side effects must stay true when repeated.
    template <typename Done> bool WaitUntil(Done done) {
        for (int i = 0; i < 12000 && !done(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    platform::PipeConnection Writer() {
        auto address = platform::PipeAddress::AtPath(server.GetSocketPath());
        EXPECT_TRUE(address.ok());
        auto connection =
            platform::PipeConnection::Connect(*address, platform::PipeMode::Message, 5s);
        EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : connection.error());
        return connection.ok() ? std::move(connection.value()) : platform::PipeConnection();
    }

    // Waits at least 10 s of real time (2000 times 5 ms), whatever the manual clock shows. More
    // documents than asked for also satisfy it, so a test that needs an exact number must check
    // that separately.
    bool WaitForCount(std::size_t count) {
        for (int i = 0; i < 2000 && server.GetMessageCount() < count; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return server.GetMessageCount() >= count;
    }

    // Takes one document without waiting, so callers first wait for the count. The user is this
    // process's own for the Python writers too, since they are its children. An empty cache fails
    // the test but lets it go on with an empty text.
    std::string Next() {
        std::string text;
        std::optional<uid_t> writer;
        EXPECT_TRUE(server.GetNextMessage(text, writer));
        EXPECT_EQ(writer, ::geteuid());
        return text;
    }

    // Before the server: its readers read the clock until they end.
    ManualClock clock;
    // Members are destroyed in reverse order, so the server goes first, while the clock, the
    // folder and the variable still exist. The variable is set before SetUp starts the server.
    TempFolder folder;
    ScopedEnvironmentVariable runtime{"MOLTRANE_RUNTIME_DIR", folder.Path("run")};
    CMessageLinkServer server;
};

TEST_F(MessageLinkServerTest, DocumentsArriveWholeInBothTextForms) {
    // A second Start on the running server is answered with 3 and must leave it serving, as the
    // rest of the test shows.
    EXPECT_EQ(server.Start("Test"), 3);
    EXPECT_NE(server.GetSocketPath().find("ValdrinMessageLink_Test"), std::string::npos);
    platform::PipeConnection writer = Writer();
    // UTF-16 without byte-order mark, up to its zero character.
    const std::u16string wide = u"<MessageLink><Message><Text>Grüße €</Text></Message>"
                                u"</MessageLink>";
    // Low byte first: "<" becomes 3C 00, and that zero second byte is what marks the document as
    // UTF-16LE. "€" (U+20AC) becomes AC 20. The text after the zero character must not come out
    // again.
    std::string bytes;
    for (const char16_t unit : wide + u'\0' + u"junk") {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    ASSERT_TRUE(writer.Send(bytes, 5s).ok());
    // Windows-1252, its "ü" and "€" as the same characters.
    ASSERT_TRUE(writer
                    .Send("<M>Gr\xFC\xDF"
                          "e \x80</M>",
                          5s)
                    .ok());
    // 60000 bytes continue in the next message: one text of 60010.
    const std::string first(60000, 'a');
    ASSERT_TRUE(writer.Send(first, 5s).ok());
    // Ten bytes are fewer than kContinuedPiece, so this message ends the document that the 60000
    // bytes left open. The 59999 bytes sent next are one short of the limit and stand alone.
    ASSERT_TRUE(writer.Send("bbbbbbbbbb", 5s).ok());
    ASSERT_TRUE(writer.Send(std::string(59999, 'c'), 5s).ok());
    ASSERT_TRUE(writer.Send("x", 5s).ok()); // one byte: 8-bit text
    // Six messages have been sent, but two of them form one document, so five are expected.
    ASSERT_TRUE(WaitForCount(5));
    EXPECT_EQ(Next(), "<MessageLink><Message><Text>Grüße €</Text></Message></MessageLink>");
    EXPECT_EQ(Next(), "<M>Grüße €</M>");
    EXPECT_EQ(Next(), first + "bbbbbbbbbb");
    EXPECT_EQ(Next().size(), 59999U);
    EXPECT_EQ(Next(), "x");
    std::string text;
    std::optional<uid_t> user;
    EXPECT_FALSE(server.GetNextMessage(text, user));
}

TEST_F(MessageLinkServerTest, OversizeDocumentsAreDroppedNotedOnceAndTheNextOneArrives) {
    platform::PipeConnection writer = Writer();
    // 240,000 bytes in pieces of 60000: above the document bound.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(writer.Send(std::string(60000, 'x'), 5s).ok());
    }
    // The bound is 204802 bytes: three pieces make 180000, the fourth passes it. The short tail
    // still belongs to the refused document, so it is counted in its size (240004) and does not
    // arrive as a document of its own.
    ASSERT_TRUE(writer.Send("tail", 5s).ok());
    ASSERT_TRUE(writer.Send("<Next/>", 5s).ok());
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(Next(), "<Next/>");
    // The refusal waits for the engine's log with its size, once a connection.
    CXmlRefusedDocument refusal;
    // No separate wait is needed: one reader handles this connection's messages in order, and the
    // document sent after the refused one has already arrived.
    ASSERT_TRUE(server.TakeRefusedDocument(refusal));
    EXPECT_EQ(refusal.bytes, 240004U);
    EXPECT_EQ(refusal.writer, ::geteuid());
    // The same again on the same connection: this document is dropped as well, but leaves no
    // second refusal to take.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(writer.Send(std::string(60000, 'x'), 5s).ok());
    }
    ASSERT_TRUE(writer.Send("tail", 5s).ok());
    ASSERT_TRUE(writer.Send("<Again/>", 5s).ok());
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(Next(), "<Again/>");
    EXPECT_FALSE(server.TakeRefusedDocument(refusal));
    // A 200 KB document within the bytes of UTF-16 is still refused by the parser.
    CXmlDocument document;
    EXPECT_FALSE(document.LoadXml("<M>" + std::string(200 * 1024, 'y') + "</M>"));
}

TEST_F(MessageLinkServerTest, TwoWritersAndAStopWhileTheyAreConnected) {
    platform::PipeConnection one = Writer();
    platform::PipeConnection two = Writer();
    // Both threads send at the same time. The results of the sends are ignored because a lost
    // document would show in the count of 100 below.
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) {
            (void)one.Send("<A n='" + std::to_string(i) + "'/>", 5s);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 50; ++i) {
            (void)two.Send("<B n='" + std::to_string(i) + "'/>", 5s);
        }
    });
    a.join();
    b.join();
    ASSERT_TRUE(WaitForCount(100));
    int lastA = -1;
    int lastB = -1;
    for (int i = 0; i < 100; ++i) {
        CXmlDocument document(Next());
        // The root's name picks the writer's counter. The two writers' documents may mix in any
        // way, but each writer's numbers must rise by one from 0, so a missing attribute, read as
        // -1, fails as well.
        int& last = document.GetName() == "A" ? lastA : lastB;
        const int n = document.GetAttributeInt("", "n", -1);
        EXPECT_EQ(n, last + 1) << "each writer's documents whole and in order";
        last = n;
    }
    EXPECT_EQ(server.GetWriterCount(), 2);
    server.Stop(); // returns although both writers keep their ends open
    EXPECT_EQ(server.GetMessageCount(), 0U);
    // The same object can serve the same name again after a Stop, even though the old writers
    // still hold their ends.
    EXPECT_EQ(server.Start("Test"), 0);
}

TEST_F(MessageLinkServerTest, PiecesAtTheEdgeFromAPythonWriter) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // 61000 bytes that end their document; 60000 + 10; then a document
    // whose writer stops after its first piece of 60000 bytes.
    PythonWriter first(server.GetSocketPath(), folder.Path("first.out"),
                       {"doc:61000", "raw:60000", "raw:10", "open:60000", "hold:120"});
    ASSERT_TRUE(first.WaitFor("STEP open:60000"));
    // Only two documents are complete here. The 61000 bytes end with their root's end tag and wait
    // for nothing despite their size, the 60000 and 10 bytes are joined, and the open piece is
    // held back by the manual clock, which stands still.
    ASSERT_TRUE(WaitForCount(2));
    const std::string whole = Next();
    EXPECT_EQ(whole.size(), 61000U);
    EXPECT_TRUE(whole.starts_with("<Doc n='0'>") && whole.ends_with("</Doc>"));
    EXPECT_EQ(Next(), std::string(60010, 'a'));

    // The next writer is served while the first one's document waits.
    PythonWriter second(server.GetSocketPath(), folder.Path("second.out"), {"doc:100"});
    // Each connection has its own reader, so the one holding the open piece does not delay this
    // document.
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(Next().size(), 100U);
    clock.Advance(4900);
    // The clock stands 100 ms short of kContinuationMs. The real pause gives the reader time to
    // hand the piece over too early, if it were going to.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.GetMessageCount(), 0U) << "within 5 s the piece may still come";
    // 4900 + 100 reaches the 5000 ms exactly, and the held piece is then delivered as it stands,
    // with nothing added to it.
    clock.Advance(100);
    ASSERT_TRUE(WaitForCount(1));
    const std::string cut = Next();
    EXPECT_EQ(cut.size(), 60000U);
    EXPECT_TRUE(cut.starts_with("<Doc>"));
}

TEST_F(MessageLinkServerTest, TheEndOfTheRootEndsAPieceInBothTextForms) {
    const struct {
        const char* name;
        std::string text;
        bool ends;
    } cases[] = {
        {"end tag", "<?xml version='1.0'?><!-- c --><MessageLink a='1'>x</MessageLink>", true},
        {"white space and zero after it", "<MessageLink>x</MessageLink >\r\n \0", true},
        {"an inner end tag", "<MessageLink><Text>x</Text>", false},
        {"another root's tag", "<MessageLink>x</MessageLinkX>", false},
        {"no markup", std::string(100, 'a'), false},
    };
    // Each text is tried as 8-bit and as UTF-16LE, made by putting a zero after each byte, which
    // is enough because the texts are ASCII. The end tag must name the whole root:
    // "</MessageLinkX>" does not end "MessageLink".
    for (const auto& c : cases) {
        std::string wide;
        for (const char ch : c.text) {
            wide += ch;
            wide += '\0';
        }
        for (const auto& [bytes, isWide] : {std::pair{c.text, false}, std::pair{wide, true}}) {
            // The same piece serves as first and last here. Text without markup gives an empty
            // root name, and such a piece must not count as an end.
            const std::u16string root = MessageLinkRootName(bytes, isWide);
            EXPECT_EQ(MessageLinkEndsDocument(bytes, isWide, root), c.ends)
                << c.name << (isWide ? " (UTF-16)" : "");
        }
    }
    // The "<No>" inside the comment must not be taken for the root.
    EXPECT_EQ(MessageLinkRootName("<?x?><!-- <No> --><Root/>", false), u"Root");
}

TEST_F(MessageLinkServerTest, AFullCacheHoldsTheWritersBackAndLosesNothing) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // Exactly as many documents as the cache holds. At 200 bytes each they stay far below
    // kMaxBytes, so it is the count that fills the cache.
    PythonWriter filling(server.GetSocketPath(), folder.Path("fill.out"), {"docs:1000:200:30:A"});
    ASSERT_TRUE(filling.WaitFor("DONE"));
    ASSERT_TRUE(WaitForCount(CXmlMessageCache::kMaxMessages));
    // Documents of 30000 bytes: the socket's queue fills after a few.
    PythonWriter further(server.GetSocketPath(), folder.Path("further.out"),
                         {"docs:40:30000:0.5:B"});
    ASSERT_TRUE(further.WaitFor("BLOCKED"));
    EXPECT_EQ(server.GetMessageCount(), CXmlMessageCache::kMaxMessages);
    // The waiting reader holds one document that it has already read but that is not yet in the
    // count.
    EXPECT_EQ(server.GetWaitingReaderCount(), 1);

    std::map<std::string, int> next{{"A", 0}, {"B", 0}};
    const auto takeAll = [&] {
        std::string text;
        std::optional<uid_t> writer;
        while (server.GetNextMessage(text, writer)) {
            CXmlDocument document(text);
            const int n = document.GetAttributeInt("", "n", -1);
            // The expected number moves on even after a mismatch.
            EXPECT_EQ(n, next[document.GetName()]++) << document.GetName();
        }
    };
    // Each poll empties the cache, which makes room and lets the waiting reader go on. All three
    // conditions are needed: the writer can be done while its last documents are still in the
    // socket's queue or with the reader.
    ASSERT_TRUE(WaitUntil([&] {
        takeAll();
        return further.Wrote("DONE") && server.GetMessageCount() == 0 && next["B"] == 40;
    }));
    EXPECT_EQ(next["A"], 1000);
    EXPECT_EQ(next["B"], 40);
}

TEST_F(MessageLinkServerTest, AStopWithTwentyBlockedWritersLeavesNothingBehind) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // The fixture's server is stopped first, so the two counts are taken without any thread or
    // descriptor of a running server.
    server.Stop();
    const std::size_t threads = CountEntries("/proc/self/task");
    const std::size_t descriptors = CountEntries("/proc/self/fd");
    ASSERT_EQ(server.Start("Test"), 0);
    {
        // The inner block ends the Python writers before the counts are compared, so nothing held
        // for them is included.
        PythonWriter filling(server.GetSocketPath(), folder.Path("fill.out"),
                             {"docs:1000:200:30:A"});
        ASSERT_TRUE(filling.WaitFor("DONE"));
        std::vector<std::unique_ptr<PythonWriter>> blocked;
        for (int i = 0; i < 20; ++i) {
            blocked.push_back(std::make_unique<PythonWriter>(
                server.GetSocketPath(), folder.Path("blocked" + std::to_string(i) + ".out"),
                std::vector<std::string>{"docs:5:30000:120:B"}));
        }
        // The cache is full and nobody takes from it, so each of the 20 readers ends up in Add
        // with its first document.
        ASSERT_TRUE(WaitUntil([&] { return server.GetWaitingReaderCount() == 20; }));
        const auto started = std::chrono::steady_clock::now();
        // No Take will ever make room here, so Stop itself has to wake the readers out of Add
        // before it can join them.
        server.Stop();
        // The accepting thread waits 1 s at most; the readers end at once.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(server.GetWaitingReaderCount(), 0);
        EXPECT_EQ(server.GetWriterCount(), 0);
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
}

} // namespace
