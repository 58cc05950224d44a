/*
 * Runs the trace client against a test viewer on the local trace pipe and compares the raw records
 * that arrive, byte by byte. The clients read their time from a shared counter that moves only
 * when a test advances it, so the query interval can be crossed without waiting. A typical test
 * starts a viewer with a mask, lets the client query it, which also opens the pipe, then runs an
 * action followed by a clear record and inspects what came before that mark. The last two tests
 * need no viewer and check record building, reply parsing and the masking of secrets directly.
 */
#include "base/trace.h"

#include <gtest/gtest.h>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_trace_viewer.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The start value leaves 0x1000 ms before the counter wraps to 0. It is not reset between tests,
// so a test may rely only on differences, not on absolute times. It is atomic so that a client on
// another thread can read it while a test advances it.
std::atomic<std::uint32_t> g_now{0xFFFFF000u}; // close to the wrap of the tick count
std::uint32_t TestClock() {
    return g_now.load();
}
void Advance(std::uint32_t ms) {
    g_now += ms;
}

// Takes ints so that values above 0x7F need no casts, and builds a counted string so that embedded
// zeros survive: Bytes({0x09, 3, 0, 0, 0}) is five bytes long.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

class TraceTest : public ::testing::Test {
protected:
    // Ends the viewer while the temporary folder and the environment variable still exist.
    void TearDown() override { m_viewer.reset(); }

    // The returned reference is valid only while m_viewer holds this viewer. The mask is set after
    // listening has begun, so a client should make its first query after this call returns.
    TestTraceViewer& StartViewer(std::uint32_t mask) {
        m_viewer = std::make_unique<TestTraceViewer>(
            platform::PipeAddress::Local(trace::kTracePipeName).value());
        EXPECT_TRUE(m_viewer->IsListening());
        m_viewer->SetMask(mask);
        return *m_viewer;
    }

    static TraceClientOptions Options() {
        TraceClientOptions options;
        options.clock = TestClock;
        // Generous bounds: a loaded test machine must not make a write time out.
        options.replyTimeout = std::chrono::seconds(10);
        options.writeTimeout = std::chrono::seconds(10);
        return options;
    }

    // Lets the query interval pass and asks again.
    static std::uint32_t Requery(TraceClient& client) {
        Advance(trace::kQueryIntervalMs);
        return client.QueryMask();
    }

    // The records of `action`, closed by a clear record as an end mark, so
    // that "nothing came" can be told from "not yet".
    std::vector<std::string> RecordsOf(const std::function<void()>& action,
                                       const std::function<void()>& mark) {
        // Without this, records of an earlier step would be returned together with the new ones.
        m_viewer->ClearRecords();
        action();
        mark();
        // Waits for a first record, because back() in the loop needs a non-empty list. The loop
        // then polls until the mark is the last record, for at most 500 rounds of 2 ms, about a
        // second.
        EXPECT_TRUE(m_viewer->WaitForRecords(1));
        for (int i = 0; i < 500 && m_viewer->Records().back() != TraceRecord::Clear(); ++i) {
            std::this_thread::sleep_for(2ms);
        }
        auto records = m_viewer->Records();
        // An EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function that returns one. With the mark removed, an empty result means that the action
        // sent nothing.
        EXPECT_EQ(records.back(), TraceRecord::Clear());
        records.pop_back();
        return records;
    }

    // Must stay above m_runtimeDir, whose initialiser asks it for a path. Members are destroyed in
    // reverse order, so the folder goes last.
    TempFolder m_temp;
    ScopedEnvironmentVariable m_runtimeDir{"MOLTRANE_RUNTIME_DIR", m_temp.Path("run")};
    std::unique_ptr<TestTraceViewer> m_viewer;
};

} // namespace

TEST_F(TraceTest, WithoutViewerNothingIsSentAndThePipeIsAskedOncePerInterval) {
    TraceClient client(Options());
    // The failed attempt starts the interval too: the viewer started below is not asked until a
    // full interval has passed since this call.
    EXPECT_EQ(client.QueryMask(), 0u);
    client.WriteText("dropped");
    client.WriteDataBlock(0, std::vector<std::uint8_t>(10, 1));
    EXPECT_FALSE(client.IsPipeOpen());

    // A viewer that starts now is found only when the interval has passed.
    auto& viewer = StartViewer(0x2A);
    // One millisecond short of the interval, so the cached 0 is returned and the viewer counts no
    // query. The single millisecond added afterwards completes it.
    Advance(trace::kQueryIntervalMs - 1);
    EXPECT_EQ(client.QueryMask(), 0u);
    EXPECT_EQ(viewer.Queries(), 0);
    Advance(1);
    EXPECT_EQ(client.QueryMask(), 0x2Au);
    EXPECT_EQ(viewer.Queries(), 1);
    EXPECT_EQ(client.ViewerVersion(), 480u);
    // Cached until the next interval.
    viewer.SetMask(0x1);
    Advance(trace::kQueryIntervalMs - 1);
    EXPECT_EQ(client.QueryMask(), 0x2Au);
    EXPECT_EQ(viewer.Queries(), 1);
    EXPECT_TRUE(viewer.Records().empty()) << "a text sent before the pipe was open stays dropped";
}

TEST_F(TraceTest, EveryTraceFunctionSendsItsExactRecords) {
    auto& viewer = StartViewer(0);
    // The free trace functions take no client argument and work through this process-wide one, so
    // it gets the test clock and time-outs here.
    auto& process = TraceClient::Process();
    process.Configure(Options());

    // Holds a zero and 0xFF in the middle, so a block cut at the first zero or changed as text
    // would show up.
    const std::uint8_t block[10] = {0x41, 0x54, 0x0D, 0x0A, 0x00, 0xFF, 1, 2, 3, 4};
    const std::string blockBytes(reinterpret_cast<const char*>(block), sizeof block);
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::function<void()> action;
        std::vector<std::string> expected;
    };
    // A record starts with its type byte; numbers follow as four bytes, lowest first, so
    // 0x12345678 is sent as 78 56 34 12. The category printf needs all bits of its category: 0x3
    // against mask 0x1 sends nothing. Error and alarm need just one, and send category, colour and
    // text in that order. User trace 2 is tested against 0x20000, and 17 is refused even with all
    // bits set. Literals are split after the type byte where the text begins with a hex digit,
    // which would otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {"text", 0, [] { TraceText("hello"); }, {"\x04hello\0"s}},
        {"printf without category test",
         0,
         [] { TracePrintf("%d-%s", 5, "x"); },
         {"\x04"
          "5-x\0"s}},
        {"category: all bits on",
         0x3,
         [] { TraceCategoryPrintf(0x3, "m%d", 1); },
         {Bytes({0x09, 3, 0, 0, 0}), "\x04m1\0"s}},
        {"category: one bit off", 0x1, [] { TraceCategoryPrintf(0x3, "m%d", 1); }, {}},
        {"error: one bit on",
         0x1,
         [] { TraceErrorPrintf(0x3, "e"); },
         {Bytes({0x09, 3, 0, 0, 0}), Bytes({0x05, 0xFF, 0, 0, 0}),
          "\x04"
          "e\0"s}},
        {"error: no bit on", 0x4, [] { TraceErrorPrintf(0x3, "e"); }, {}},
        {"alarm",
         0x2,
         [] { TraceAlarmPrintf(0x3, "a"); },
         {Bytes({0x09, 3, 0, 0, 0}), Bytes({0x05, 0xFF, 0, 0, 0x80}),
          "\x04"
          "a\0"s}},
        {"user trace 2 on", 0x20000, [] { TraceUserText(2, "u"); }, {"\x04u\0"s}},
        {"user trace 2 off", 0x10000, [] { TraceUserText(2, "u"); }, {}},
        {"user trace out of range", 0xFFFFFFFF, [] { TraceUserText(17, "u"); }, {}},
        {"data byte received", 0, [] { TraceDataByte(0, 0x41); }, {Bytes({0x07, 0x41})}},
        {"data byte sent", 0, [] { TraceDataByte(1, 0x0D); }, {Bytes({0x08, 0x0D})}},
        {"data block received",
         0,
         [&] { TraceDataBlock(0, sizeof block, block); },
         {Bytes({0x0B, 10, 0, 0, 0}) + blockBytes}},
        {"data block sent",
         0,
         [&] { TraceDataBlock(1, sizeof block, block); },
         {Bytes({0x0C, 10, 0, 0, 0}) + blockBytes}},
        {"colour", 0, [] { TraceSetColor(0x800000FF); }, {Bytes({0x05, 0xFF, 0, 0, 0x80})}},
        {"category record",
         0,
         [] { TraceSetCategory(0x12345678); },
         {Bytes({0x09, 0x78, 0x56, 0x34, 0x12})}},
        {"masked text",
         0,
         [] { TraceMaskedText("AT+CPIN=1234\r"); },
         {"\x04"
          "AT+CPIN=****\r\0"s}},
    };
    for (const auto& c : cases) {
        viewer.SetMask(c.mask);
        // The new mask is seen only once the interval has passed; TraceGetMask then asks the
        // viewer. Checking it first ensures that the case runs under its own mask.
        Advance(trace::kQueryIntervalMs);
        ASSERT_EQ(TraceGetMask(), c.mask) << c.name;
        EXPECT_EQ(RecordsOf(c.action, [] { TraceClearScreen(); }), c.expected) << c.name;
    }
    // The process-wide client is used by more than one test, so each closes it while its own
    // viewer is still running and the next configures it again.
    process.Close();
    EXPECT_EQ(TraceGetMask(), 0u);
}

TEST_F(TraceTest, LongTextsArePiecesAndLongFormatsAreSentWhole) {
    auto& viewer = StartViewer(0);
    TraceClient client(Options());
    // The query is what opens the pipe. A write on a closed pipe is dropped, so without it the
    // records below would not arrive.
    ASSERT_EQ(client.QueryMask(), 0u);
    ASSERT_TRUE(client.IsPipeOpen());
    const auto mark = [&] { client.WriteClear(); };

    auto records = RecordsOf([&] { client.WriteText(std::string(29999, 'a')); }, mark);
    ASSERT_EQ(records.size(), 1u);
    // Type byte, 29999 characters and the closing zero: the longest text that fits one record.
    EXPECT_EQ(records[0].size(), 30001u);
    EXPECT_EQ(records[0].back(), '\0');

    records = RecordsOf([&] { client.WriteText(std::string(30000, 'b')); }, mark);
    // 30000 characters fill the first piece and leave no room for the zero, so a second record
    // carries the zero alone. Only the last piece of a text is closed by a zero.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], "\x04" + std::string(30000, 'b'));
    EXPECT_EQ(records[1], "\x04\0"s);

    // 10000 characters do not fit the first formatting buffer of 8192.
    auto& process = TraceClient::Process();
    process.Configure(Options());
    ASSERT_EQ(TraceGetMask(), 0u);
    const std::string big(10000, 'c');
    // The mark goes through the same client as the text. Sent over another connection, it could
    // arrive first and end the wait too early.
    records = RecordsOf([&] { TracePrintf("%s", big.c_str()); }, [] { TraceClearScreen(); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], "\x04" + big + '\0');
    viewer.ClearRecords();
    process.Close();
}

TEST_F(TraceTest, DataBlocksFollowTheViewerVersion) {
    auto& viewer = StartViewer(0x1);
    TraceClient client(Options());
    const std::vector<std::uint8_t> ten(10, 0x55);
    const auto mark = [&] { client.WriteClear(); };

    ASSERT_EQ(client.QueryMask(), 0x1u);
    auto records = RecordsOf([&] { client.WriteDataBlock(0, ten); }, mark);
    ASSERT_EQ(records.size(), 1u);
    // Type byte, four bytes of length and ten bytes of data.
    EXPECT_EQ(records[0].size(), 15u);

    // Above one record's room the block is split.
    const std::vector<std::uint8_t> big(70000, 0x66);
    records = RecordsOf([&] { client.WriteDataBlock(1, big); }, mark);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].substr(0, 5), Bytes({0x0C, 0xFB, 0x7C, 0, 0})); // 31995
    EXPECT_EQ(records[0].size(), 32000u);
    // Two full records carry 2 * 31995 = 63990 bytes, which leaves 6010 for the third. Each record
    // has its own five-byte header.
    EXPECT_EQ(records[2].size(), 5u + 70000 - 2 * 31995);

    // A viewer that answers only the mask is taken for version 470.
    viewer.SetReply(Bytes({0x03, 0, 0, 0}));
    EXPECT_EQ(Requery(client), 0x3u);
    EXPECT_EQ(client.ViewerVersion(), 470u);
    records = RecordsOf([&] { client.WriteDataBlock(1, ten); }, mark);
    // For version 470 the block is sent as single bytes: ten records of type 0x08 with one data
    // byte each.
    ASSERT_EQ(records.size(), 10u);
    for (const auto& record : records) {
        EXPECT_EQ(record, Bytes({0x08, 0x55}));
    }

    // A reply below 4 bytes keeps the mask and means version 470.
    viewer.SetMask(0x7);
    // Setting a mask also ends the fixed reply set above, as the version is back at 480.
    EXPECT_EQ(Requery(client), 0x7u);
    EXPECT_EQ(client.ViewerVersion(), 480u);
    viewer.SetReply(Bytes({0x01, 0x02}));
    EXPECT_EQ(Requery(client), 0x7u);
    EXPECT_EQ(client.ViewerVersion(), 470u);
}

TEST_F(TraceTest, AViewerThatEndsIsFoundAgainAtTheNextQuery) {
    auto& viewer = StartViewer(0x4);
    TraceClient client(Options());
    ASSERT_EQ(client.QueryMask(), 0x4u);
    // Only the connections go; the viewer keeps listening, so the later query can connect again.
    viewer.DropConnections();

    // The first write after the viewer went away fails and closes the pipe;
    // from then on the mask reads 0 until the next query.
    for (int i = 0; i < 100 && client.IsPipeOpen(); ++i) {
        // Repeated because the client learns of the lost connection only through a failing write,
        // and the first one after the drop need not be the one that fails.
        client.WriteText("lost");
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(client.IsPipeOpen());
    client.WriteText("also lost");
    EXPECT_EQ(client.CachedMask(), 0u);
    EXPECT_EQ(Requery(client), 0x4u);
    auto records = RecordsOf([&] { client.WriteText("back"); }, [&] { client.WriteClear(); });
    // Only the new text arrives: what was written while the pipe was closed is not kept and sent
    // later.
    EXPECT_EQ(records, std::vector<std::string>{"\x04"
                                                "back\0"s});
}

TEST_F(TraceTest, RemoteViewerIsReachedOverTcp) {
    platform::PipeServerOptions options;
    // Port 0 lets the system choose a free port, which TcpPort() reports for the client below.
    options.tcpPort = 0;
    m_viewer = std::make_unique<TestTraceViewer>(
        platform::PipeAddress::Local(trace::kTracePipeName).value(), options);
    m_viewer->SetMask(0x8);
    auto clientOptions = Options();
    clientOptions.traceServer = [] { return std::string("127.0.0.1"); };
    clientOptions.remotePort = m_viewer->TcpPort();
    TraceClient client(clientOptions);
    EXPECT_EQ(client.QueryMask(), 0x8u);
    auto records =
        RecordsOf([&] { client.WriteText(std::string(30000, 'r')); }, [&] { client.WriteClear(); });
    // Over TCP the text is split as on the local pipe: 30000 characters, then the zero alone.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], "\x04\0"s);

    // A server name that makes the pipe path too long gives no pipe at all.
    clientOptions.traceServer = [] { return std::string(300, 'h'); };
    TraceClient tooLong(clientOptions);
    EXPECT_EQ(tooLong.QueryMask(), 0u);
}

TEST_F(TraceTest, TextsOfDifferentThreadsNeverInterleave) {
    auto& viewer = StartViewer(0);
    TraceClient client(Options());
    ASSERT_EQ(client.QueryMask(), 0u);
    constexpr int kThreads = 4;
    constexpr int kTexts = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTexts; ++i) {
                client.WriteText(std::string(45000, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each text of 45000 characters gives two records, so 4 threads with 10 texts make 80.
    ASSERT_TRUE(viewer.WaitForRecords(kThreads * kTexts * 2));
    const auto records = viewer.Records();
    // Steps over pairs: 30000 characters with the type byte, then the remaining 15000 with type
    // byte and zero. Index 1 is the first character after the type byte and names the writing
    // thread, so a foreign record between two pieces breaks the size or the letter check.
    for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
        ASSERT_EQ(records[i].size(), 30001u);
        ASSERT_EQ(records[i + 1].size(), 15002u);
        EXPECT_EQ(records[i][1], records[i + 1][1]) << "pieces of one text stay together";
    }
}

TEST(TraceRecordTest, PiecesAndReplies) {
    // An empty text still gives one record, made of the type byte and the zero.
    EXPECT_EQ(TraceRecord::TextPieces(""), std::vector<std::string>{"\x04\0"s});
    EXPECT_EQ(TraceRecord::TextPieces("abcde", 2), (std::vector<std::string>{"\x04"
                                                                             "ab",
                                                                             "\x04"
                                                                             "cd",
                                                                             "\x04"
                                                                             "e\0"s}));
    // Mask and version are four bytes each, lowest first: 480 is 0x1E0 and becomes E0 01 00 00.
    EXPECT_EQ(TraceRecord::QueryReplyBytes(0x2A, 480), Bytes({0x2A, 0, 0, 0, 0xE0, 0x01, 0, 0}));
    EXPECT_EQ(TraceRecord::UserNames("<Maltrow/>"), "\x0A<Maltrow/>\0"s);
    EXPECT_EQ(TraceRecord::Character('x'), "\x06x");
    const auto reply = TraceRecord::ParseQueryReply(Bytes({1, 0, 0, 0, 0xE0, 1, 0, 0}));
    EXPECT_TRUE(reply.hasMask);
    EXPECT_EQ(reply.mask, 1u);
    EXPECT_EQ(reply.version, 480u);
    // Five bytes hold the whole mask but only part of the version, so the version falls back to
    // 470.
    const auto partial = TraceRecord::ParseQueryReply(Bytes({1, 0, 0, 0, 0xE0}));
    EXPECT_EQ(partial.version, 470u);
    EXPECT_FALSE(TraceRecord::ParseQueryReply("ab").hasMask);
    // Number n maps to bit 15 + n, so 1 to 16 fill the upper half of the mask. Number 0 gives no
    // bit.
    EXPECT_EQ(trace::UserTraceCategory(1), 0x10000u);
    EXPECT_EQ(trace::UserTraceCategory(16), 0x80000000u);
    EXPECT_EQ(trace::UserTraceCategory(0), 0u);
}

TEST(TraceSecretsTest, PinsAndPasswordsAreMasked) {
    struct Case {
        const char* text;
        const char* masked;
    };
    // The whole parameter list of a command is replaced by one mask, up to the line end or the
    // semicolon before the next command. Command names match in either case and keep their
    // spelling. A question mark or a missing value leaves the text alone. The mask is four
    // asterisks whatever the length of the secret.
    const Case cases[] = {
        {"AT+CPIN=1234\r", "AT+CPIN=****\r"},
        {"at+cpin=\"1234\",\"5678\"\r\nOK", "at+cpin=****\r\nOK"},
        {"AT+CPWD=\"SC\",\"1111\",\"2222\"\r", "AT+CPWD=****\r"},
        {"AT+CLCK=\"SC\",0,\"1234\"\r", "AT+CLCK=****\r"},
        {"AT+CPIN=1;+CLCK=\"SC\",0,\"0815\"\r", "AT+CPIN=****;+CLCK=****\r"},
        {"Provider=x;User=u;Password=geheim;Data=y", "Provider=x;User=u;Password=****;Data=y"},
        {"DSN=a;PWD=pw", "DSN=a;PWD=****"},
        {"AT+CPIN?\r", "AT+CPIN?\r"},
        {"AT+CPIN=\r", "AT+CPIN=\r"},
        {"ATD0123456\r", "ATD0123456\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskTraceSecrets(c.text), c.masked) << c.text;
    }
    EXPECT_EQ(MaskTraceSecrets("LOGIN user1 s3cret s3cret", {"s3cret", ""}),
              "LOGIN user1 **** ****");
    // A listed secret is replaced inside a longer word too; it needs no separator in front.
    const std::vector<std::string> secrets = {"9876"};
    EXPECT_EQ(MaskTraceSecrets("\x02"
                               "ID9876\x03",
                               secrets),
              "\x02"
              "ID****\x03");
}
