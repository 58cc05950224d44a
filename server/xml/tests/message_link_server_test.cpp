// The message-link pipe server against real writers on its Unix socket:
// documents whole and in pieces, both text forms, the writer's user, the
// bounds, and a stop that ends connected readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/message_pipe.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/xml/message_link_server.h"
#include "server/xml/xml_document.h"

namespace {

using namespace std::chrono_literals;

class MessageLinkServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.Start("Test"), 0); }

    platform::PipeConnection Writer() {
        auto address = platform::PipeAddress::AtPath(server.GetSocketPath());
        EXPECT_TRUE(address.ok());
        auto connection =
            platform::PipeConnection::Connect(*address, platform::PipeMode::Message, 5s);
        EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : connection.error());
        return connection.ok() ? std::move(connection.value()) : platform::PipeConnection();
    }

    bool WaitForCount(std::size_t count) {
        for (int i = 0; i < 2000 && server.GetMessageCount() < count; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return server.GetMessageCount() >= count;
    }

    std::string Next() {
        std::string text;
        std::optional<uid_t> writer;
        EXPECT_TRUE(server.GetNextMessage(text, writer));
        EXPECT_EQ(writer, ::geteuid());
        return text;
    }

    TempFolder folder;
    ScopedEnvironmentVariable runtime{"MOLTRANE_RUNTIME_DIR", folder.Path("run")};
    CMessageLinkServer server;
};

TEST_F(MessageLinkServerTest, DocumentsArriveWholeInBothTextForms) {
    EXPECT_EQ(server.Start("Test"), 3);
    EXPECT_NE(server.GetSocketPath().find("ValdrinMessageLink_Test"), std::string::npos);
    platform::PipeConnection writer = Writer();
    // UTF-16 without byte-order mark, up to its zero character.
    const std::u16string wide = u"<MessageLink><Message><Text>Grüße €</Text></Message>"
                                u"</MessageLink>";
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
    ASSERT_TRUE(writer.Send("bbbbbbbbbb", 5s).ok());
    ASSERT_TRUE(writer.Send(std::string(59999, 'c'), 5s).ok());
    ASSERT_TRUE(writer.Send("x", 5s).ok()); // one byte: 8-bit text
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

TEST_F(MessageLinkServerTest, OversizeDocumentsAreDroppedAndTheNextOneArrives) {
    platform::PipeConnection writer = Writer();
    // 240,000 bytes in pieces of 60000: above the document bound.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(writer.Send(std::string(60000, 'x'), 5s).ok());
    }
    ASSERT_TRUE(writer.Send("tail", 5s).ok());
    ASSERT_TRUE(writer.Send("<Next/>", 5s).ok());
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(Next(), "<Next/>");
    // A 200 KB document within the bytes of UTF-16 is still refused by the parser.
    CXmlDocument document;
    EXPECT_FALSE(document.LoadXml("<M>" + std::string(200 * 1024, 'y') + "</M>"));
}

TEST_F(MessageLinkServerTest, TwoWritersAndAStopWhileTheyAreConnected) {
    platform::PipeConnection one = Writer();
    platform::PipeConnection two = Writer();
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
        int& last = document.GetName() == "A" ? lastA : lastB;
        const int n = document.GetAttributeInt("", "n", -1);
        EXPECT_EQ(n, last + 1) << "each writer's documents whole and in order";
        last = n;
    }
    EXPECT_EQ(server.GetWriterCount(), 2);
    server.Stop(); // returns although both writers keep their ends open
    EXPECT_EQ(server.GetMessageCount(), 0U);
    EXPECT_EQ(server.Start("Test"), 0);
}

} // namespace
