// The library's trace writer against a test viewer on a socket in a
// temporary folder, on a clock the test moves.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace_record.h"

#include "comm/trace_writer.h"

using namespace std::string_literals;

namespace {

std::atomic<std::uint32_t> g_tick{0};
std::uint32_t TestTick() {
    return g_tick.load();
}

class TraceWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/tambrel-trace-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_socket = m_folder + "/Valdrin.Maltrow4";
        // The writer spaces its queries by this clock, so each test starts at 0 and its first
        // query is made at tick 0.
        g_tick = 0;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    TracePipeSenderOptions Options() const {
        TracePipeSenderOptions options;
        // The lambda captures its own copy of the path, so the options do not refer back to the
        // fixture.
        const std::string socket = m_socket;
        options.address = [socket]() -> std::optional<platform::PipeAddress> {
            auto address = platform::PipeAddress::AtPath(socket);
            return address.ok() ? std::optional(address.value()) : std::nullopt;
        };
        options.clock = TestTick;
        return options;
    }

    // A viewer whose queries answer `mask` and version 480.
    std::unique_ptr<TestTraceViewer> Viewer(std::uint32_t mask) const {
        auto viewer =
            std::make_unique<TestTraceViewer>(platform::PipeAddress::AtPath(m_socket).value());
        viewer->SetMask(mask);
        return viewer;
    }

    // Made anew for each test; the socket lies inside it, so TearDown removes both together.
    std::string m_folder;
    std::string m_socket;
};

std::string Category(std::uint32_t bits) {
    return TraceRecord::Category(bits);
}

TEST_F(TraceWriterTest, WithoutViewerTheQueryReturnsZeroAndIsRepeatedAtMostEveryTenSeconds) {
    tambrel::TraceWriter writer(Options());
    EXPECT_EQ(writer.QueryMask(), 0u);
    EXPECT_FALSE(writer.IsPipeOpen());

    auto viewer = Viewer(0x13);
    ASSERT_TRUE(viewer->IsListening());
    // The failed attempt was at tick 0, so 9999 is one tick too early although the viewer now
    // listens.
    g_tick = 9999;
    EXPECT_EQ(writer.QueryMask(), 0u);
    EXPECT_FALSE(writer.IsPipeOpen()) << "no new attempt within 10 s";
    // Writing does not open a pipe, only a query does; these two are dropped, not kept for later.
    writer.WriteText("dropped");
    writer.WriteDataByte(0, 1);

    g_tick = 10000;
    EXPECT_EQ(writer.QueryMask(), 0x13u);
    EXPECT_TRUE(writer.IsPipeOpen());
    // One query in all: the call at 9999 never reached the viewer.
    EXPECT_EQ(viewer->Queries(), 1);
    EXPECT_TRUE(viewer->Records().empty()) << "writes without a pipe send nothing";
}

TEST_F(TraceWriterTest, EachOperationSendsItsRecord) {
    auto viewer = Viewer(0x13);
    tambrel::TraceWriter writer(Options());
    ASSERT_EQ(writer.QueryMask(), 0x13u);

    writer.WriteDataByte(0, 0x41);
    writer.WriteDataByte(1, 0xFF);
    writer.WriteCategory(0x10);
    writer.WriteText("ATZ");
    writer.Printf("ModemResult: %s (=%08lX)\n", "OK", 0x100ul);
    // 0x13 contains bit 0x2 but not 0x4, so this call sends a category and a text record and the
    // next one sends nothing.
    writer.CategoryPrintf(0x2, "ModemSend: %s\n", "AT");
    writer.CategoryPrintf(0x4, "protocol states are off\n");
    writer.WriteText(""); // marks the end: the record before it must be the last one

    // The s suffix keeps the zero bytes inside the literals. "\x04" stands apart from "ATZ"
    // because the A would otherwise be read as another hex digit of the escape.
    const std::vector<std::string> expected = {
        "\x07\x41"s,
        "\x08\xFF"s,
        Category(0x10),
        "\x04"
        "ATZ\0"s,
        "\x04ModemResult: OK (=00000100)\n\0"s,
        Category(0x2),
        "\x04ModemSend: AT\n\0"s,
        "\x04\0"s,
    };
    // The records arrive over a socket, so the test waits for the count before it compares
    // contents and order.
    EXPECT_TRUE(viewer->WaitForRecords(expected.size()));
    EXPECT_EQ(viewer->Records(), expected);
}

TEST_F(TraceWriterTest, LongTextsGoOutAsOneRecordUpToTheViewersMessageSize) {
    auto viewer = Viewer(0x2);
    tambrel::TraceWriter writer(Options());
    ASSERT_EQ(writer.QueryMask(), 0x2u);

    const std::string modemText(5000, 'm'); // formatted after one doubling of 4096
    writer.CategoryPrintf(0x2, "%s", modemText.c_str());
    writer.WriteText(std::string(31998, 'a')); // type, text and zero: 32000 bytes
    // Too long for one record: the first piece takes 31999 characters and no zero, the second the
    // remaining 8001 and the zero.
    writer.Printf("%s", std::string(40000, 'b').c_str());

    // Five records: the category and its text, the text that just fits, and the two pieces of the
    // last one.
    EXPECT_TRUE(viewer->WaitForRecords(5));
    const auto records = viewer->Records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], Category(0x2));
    EXPECT_EQ(records[1], "\x04" + modemText + "\0"s);
    // 5000 characters plus the type byte and the zero.
    EXPECT_EQ(records[1].size(), 5002u);
    EXPECT_EQ(records[2].size(), 32000u);
    EXPECT_EQ(records[3], "\x04" + std::string(31999, 'b'));
    EXPECT_EQ(records[4], "\x04" + std::string(40000 - 31999, 'b') + "\0"s);
}

TEST_F(TraceWriterTest, LostPipeKeepsTheMaskAndIsFoundAgainAtTheNextQuery) {
    auto viewer = Viewer(0x1);
    tambrel::TraceWriter writer(Options());
    ASSERT_EQ(writer.QueryMask(), 0x1u);
    viewer->DropConnections();

    // The first write after the viewer went may still be taken by the
    // socket; a later one fails and closes the pipe.
    for (int i = 0; i < 100 && writer.IsPipeOpen(); ++i) {
        // The loop is bounded at 100 writes, so a pipe that never closes fails the check below
        // instead of hanging the test.
        writer.WriteDataByte(0, 0x30);
    }
    EXPECT_FALSE(writer.IsPipeOpen());
    EXPECT_EQ(writer.CachedMask(), 0x1u) << "the writer leaves the mask";
    // The last query was at tick 0, so at 5000 the answer is the cached mask and the viewer is not
    // asked.
    g_tick = 5000;
    EXPECT_EQ(writer.QueryMask(), 0x1u);
    EXPECT_FALSE(writer.IsPipeOpen()) << "only a due query opens the pipe";

    // The reply is cut to its first 4 bytes; the mask 0x3 must still be read from it.
    viewer->SetReply(TraceRecord::QueryReplyBytes(0x3, 480).substr(0, 4)); // an old viewer
    g_tick = 10000;
    EXPECT_EQ(writer.QueryMask(), 0x3u);
    EXPECT_TRUE(writer.IsPipeOpen());
    writer.WriteText("back");
    EXPECT_TRUE(viewer->WaitForRecords(1));
    const auto records = viewer->Records();
    ASSERT_FALSE(records.empty());
    // Only the last record is compared, so nothing is claimed about the data bytes written in the
    // loop.
    EXPECT_EQ(records.back(), "\x04"
                              "back\0"s);
}

TEST_F(TraceWriterTest, ClosedWriterReadsZeroAndSendsNothing) {
    auto viewer = Viewer(0x13);
    tambrel::TraceWriter writer(Options());
    ASSERT_EQ(writer.QueryMask(), 0x13u);
    writer.Close();
    // A query would be due again by now, so the 0 shows that closing also stops the writer from
    // asking, and that the cached 0x13 is no longer given out.
    g_tick = 20000;
    EXPECT_EQ(writer.QueryMask(), 0u);
    writer.WriteText("after close");
    writer.WriteText("");
    // Nothing arriving can only be seen by waiting, so the test spends these 100 ms every time it
    // passes.
    EXPECT_FALSE(viewer->WaitForRecords(1, std::chrono::milliseconds(100)));
}

TEST_F(TraceWriterTest, TheLibrarysWriterUsesTheTracePipeOfThisComputer) {
    // Static, so it outlasts the fixture when the test is repeated in one process, just as the
    // library's writer keeps its state. The exchange sets the flag and returns its former value.
    static bool ranInThisProcess = false;
    if (std::exchange(ranInThisProcess, true)) {
        GTEST_SKIP() << "the library's writer finds its pipe once per process";
    }
    // Set before the first query, so that the library's lookup of the local pipe leads to the
    // socket the test viewer listens on.
    ASSERT_EQ(::setenv("MOLTRANE_RUNTIME_DIR", m_folder.c_str(), 1), 0);
    auto viewer = Viewer(0x12);
    // The writer was made when the library was loaded; its first query is due at once.
    EXPECT_EQ(tambrel::TheTraceWriter().QueryMask(), 0x12u);
    tambrel::TheTraceWriter().WriteText("Tambrel");
    EXPECT_TRUE(viewer->WaitForRecords(1));
    EXPECT_EQ(viewer->Records(), std::vector<std::string>{"\x04Tambrel\0"s});
    ::unsetenv("MOLTRANE_RUNTIME_DIR");
}

TEST(FormatTraceTextTest, GrowsUntilTheTextFits) {
    // FormatTraceText takes a va_list, which only a variadic function can make.
    const auto format = [](const char* pattern, ...) {
        va_list arguments;
        va_start(arguments, pattern);
        std::string text = tambrel::FormatTraceText(pattern, arguments);
        va_end(arguments);
        return text;
    };
    EXPECT_EQ(format("%d-%s", 42, "x"), "42-x");
    // 4095 characters and the zero fill the first buffer exactly; 4096 need one doubling, and the
    // 10001 below need two, to 16384.
    EXPECT_EQ(format("%s", std::string(4095, 'a').c_str()).size(), 4095u);
    EXPECT_EQ(format("%s", std::string(4096, 'a').c_str()).size(), 4096u);
    EXPECT_EQ(format("%s%s", std::string(10000, 'a').c_str(), "z"), std::string(10000, 'a') + "z");
    EXPECT_EQ(format(nullptr), "");
}

} // namespace
