// The message-queue provider on the provider rig against POSIX queues the
// test makes: each code page's body as a reader process gets it (Python's
// codecs decode it), and the results of a missing, full or too small queue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/support/scoped_environment.h"
#include "platform/user_terminals.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/local/service_provider_message_queue.h"
#include "server/providers/local/tests/support/local_peers.h"

namespace {

using provider_test::ProviderLineRig;

constexpr const char* kSection = "MessageQueue";

// Two lowercase digits per byte, high half first, so "K" (0x4B) gives "4b". The expected bodies
// and decoded texts below are compared in this form with what the reader process prints.
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast comes before the shift because char may be signed: 0xE4 would otherwise be
        // negative and index before the start of the digits.
        out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
    }
    // An empty body still needs a visible field, or the whitespace-separated line of the reader
    // would lose a column.
    return out.empty() ? "-" : out;
}

// A queue of the test's own, removed at the end.
class TestQueue {
public:
    // The process id keeps test processes that run at the same time apart, and the counter keeps
    // the queues of one process apart. A failed open leaves -1 in the descriptor, so a test
    // asserts IsOpen() before it uses the queue.
    TestQueue(long maxMessages, long messageSize)
        : m_name("/moltrane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count)) {
        struct mq_attr attributes {};
        attributes.mq_maxmsg = maxMessages;
        attributes.mq_msgsize = messageSize;
        // O_EXCL makes an existing queue of that name an error instead of reusing it with other
        // limits. This descriptor only serves the attributes; the messages are read by name in
        // another process.
        m_queue =
            ::mq_open(m_name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NONBLOCK, 0600, &attributes);
    }
    // Closing gives back the descriptor only. The queue lives in the kernel under its name until
    // it is unlinked, even after the process has ended.
    ~TestQueue() {
        if (m_queue != static_cast<mqd_t>(-1)) {
            (void)::mq_close(m_queue);
        }
        (void)::mq_unlink(m_name.c_str());
    }
    // A copy would close the same descriptor and unlink the same name a second time.
    TestQueue(const TestQueue&) = delete;
    TestQueue& operator=(const TestQueue&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_queue != static_cast<mqd_t>(-1); }
    [[nodiscard]] const std::string& Name() const { return m_name; }
    // The name without its "/", as a receiver's number gives it.
    [[nodiscard]] std::string Bare() const { return m_name.substr(1); }
    // Counts without taking a message out. The -1 of a failed query equals no count a test
    // expects, so it shows up as a failure.
    [[nodiscard]] long Waiting() const {
        struct mq_attr attributes {};
        return ::mq_getattr(m_queue, &attributes) == 0 ? attributes.mq_curmsgs : -1;
    }
    // The messages, read by the reader process: "kind body-hex decoded-hex".
    [[nodiscard]] std::vector<std::string> Read(const std::string& codec) const {
        // RunForOutput gives an empty string when the reader cannot start or runs too long. That
        // yields no messages here, which the callers' size checks catch.
        std::istringstream lines(
            local_test::RunForOutput({"/usr/bin/python3",
                                      std::string(MOLTRANE_SOURCE_DIR) +
                                          "/server/providers/local/tests/support/queue_reader.py",
                                      m_name, codec}));
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) {
            out.push_back(line);
        }
        return out;
    }

private:
    // Incremented before use, so the first queue of a process ends in "-1".
    static inline int s_count = 0;
    std::string m_name;
    mqd_t m_queue = static_cast<mqd_t>(-1);
};

class MessageQueueProviderTest : public ::testing::Test {
protected:
    // The queue path travels as the third argument of the phone number; an empty path is the "no
    // number" case.
    std::unique_ptr<CPageCall> MakeCall(const std::string& text, const std::string& path) {
        auto call = std::make_unique<CPageCall>();
        CReceiver receiver;
        receiver.m_name = "Queue";
        receiver.m_id = "Q1";
        receiver.m_providerType = CServiceProviderMessageQueue::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", path, false);
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        return call;
    }

    // Check, connect, send and disconnect as the line automaton does.
    std::vector<std::int32_t> Deliver(CServiceProviderMessageQueue& provider, CPageCall& call) {
        // One result per driven step: {connect, send, disconnect}, or {connect, disconnect} when
        // connecting failed. So {0, 18, 0} is a failed send on a good connection, and {23, 0}
        // never got as far as sending.
        std::vector<std::int32_t> results;
        EXPECT_TRUE(provider.CheckCall(call));
        provider.ConnectToService();
        results.push_back(rig.Drive(provider));
        if (results.back() == 0) {
            provider.SendCall(call);
            results.push_back(rig.Drive(provider));
        }
        // Disconnecting is driven after a failure too, so the tables also check that it ends with
        // 0 then.
        provider.DisconnectFromService();
        results.push_back(rig.Drive(provider));
        return results;
    }

    ProviderLineRig rig;
    // Declared after the rig because its value comes from the rig's folder; members are built in
    // this order and destroyed in reverse.
    ScopedEnvironmentVariable home{"MOLTRANE_HOME", rig.Folder().Root()};
};

TEST_F(MessageQueueProviderTest, EachCodePageSendsItsBodyBehindItsKindByte) {
    // The {{...}} parts are calculated before encoding. Code page 1252 has no check mark, so "?"
    // takes its place. 1200 is the one row with kind 2; its ten characters make 20 bytes, and the
    // length is given because the literal holds zero bytes. UTF-7 allows several encodings of one
    // text, so that row checks the decoded form only. An empty text still sends a message, with
    // the body "-".
    const struct {
        const char* codePage;
        const char* codec;
        const char* text;
        std::string expected; // as the reader decodes it
        int kind;
        std::string bodyHex; // empty: not checked
    } cases[] = {
        {"0", "cp1252", "Kessel {{1+1}} äß €", "Kessel 2 äß €", 1, Hex("Kessel 2 \xE4\xDF \x80")},
        {"1004", "cp1252", "Pumpe ✓", "Pumpe ?", 1, Hex("Pumpe ?")},
        {"1200", "utf-16-le", "Kessel ✓ €", "Kessel ✓ €", 2,
         Hex(std::string("K\0e\0s\0s\0e\0l\0 \0\x13\x27 \0\xAC\x20", 20))},
        {"65000", "utf-7", "Kessel ✓ ä + 1", "Kessel ✓ ä + 1", 1, ""},
        {"65001", "utf-8", "Kessel ✓ €{{2*2}}", "Kessel ✓ €4", 1, Hex("Kessel ✓ €4")},
        {"65001", "utf-8", "", "", 1, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.text);
        rig.SetSetting(kSection, "CodePage", c.codePage);
        // A new queue each round, so that exactly one message is expected however many rows came
        // before.
        TestQueue queue(4, 256);
        ASSERT_TRUE(queue.IsOpen());
        CServiceProviderMessageQueue provider;
        auto call = MakeCall(c.text, queue.Bare());
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText();
        const std::vector<std::string> messages = queue.Read(c.codec);
        // Has to stop the test here, since messages[0] does not exist in an empty list.
        ASSERT_EQ(messages.size(), 1U);
        std::istringstream fields(messages[0]);
        int kind = 0;
        std::string body;
        std::string decoded;
        fields >> kind >> body >> decoded;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(decoded, Hex(c.expected));
        if (!c.bodyHex.empty()) {
            EXPECT_EQ(body, c.bodyHex);
        }
    }
}

TEST_F(MessageQueueProviderTest, PathsReachTheQueueOfTheirLastPart) {
    rig.SetSetting(kSection, "CodePage", "65001");
    // Nothing is read between the rounds, so the eight places must hold one message for each of
    // the four spellings.
    TestQueue queue(8, 64);
    ASSERT_TRUE(queue.IsOpen());
    const std::string host = platform::UserTerminals::HostName();
    const std::vector<std::string> paths = {".\\private$\\" + queue.Bare(),
                                            host + "\\" + queue.Bare(), queue.Name(), queue.Bare()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CServiceProviderMessageQueue provider;
        auto call = MakeCall("hi", path);
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText();
    }
    // All four spellings, with a private$ part, with this machine's name, with the slash and bare,
    // must have added to the same queue.
    EXPECT_EQ(queue.Waiting(), static_cast<long>(paths.size()));
}

TEST_F(MessageQueueProviderTest, QueuesThatCannotTakeTheMessageSendNothing) {
    rig.SetSetting(kSection, "CodePage", "65001");
    TestQueue small(1, 16);
    ASSERT_TRUE(small.IsOpen());
    // The order of the rows matters, as they share a queue with one place of 16 bytes. The kind
    // byte counts: 16 letters make 17 bytes and fail, 15 make 16 and fit. That message then
    // occupies the only place, so even the short "hi" of the last row finds the queue full.
    const struct {
        const char* name;
        std::string path;
        std::string text;
        std::vector<std::int32_t> results;
        const char* error;
    } cases[] = {
        {"no number", "", "hi", {23, 0}, "no queue path"},
        {"a missing queue",
         "moltrane-test-missing-" + std::to_string(::getpid()),
         "hi",
         {11, 0},
         "does not exist"},
        {"another machine",
         "plant-server-7\\private$\\" + small.Bare(),
         "hi",
         {11, 0},
         "names the machine plant-server-7"},
        {"above the message size",
         small.Bare(),
         std::string(16, 'x'),
         {0, 18, 0},
         "17 bytes is longer than the 16 bytes"},
        {"fits", small.Bare(), std::string(15, 'x'), {0, 0, 0}, ""},
        {"a full queue", small.Bare(), "hi", {0, 18, 0}, "is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceProviderMessageQueue provider;
        auto call = MakeCall(c.text, c.path);
        EXPECT_EQ(Deliver(provider, *call), c.results);
        // An empty expected text is found at position 0, so the row that fits passes this check
        // without an error text.
        EXPECT_NE(provider.GetErrorText().find(c.error), std::string::npos)
            << provider.GetErrorText();
    }
    // The one message is that of the row that fits; the failed rows left nothing behind.
    EXPECT_EQ(small.Waiting(), 1);
}

TEST_F(MessageQueueProviderTest, AnUnservedCodePageSendsNothing) {
    rig.SetSetting(kSection, "CodePage", "437");
    TestQueue queue(4, 64);
    ASSERT_TRUE(queue.IsOpen());
    CServiceProviderMessageQueue provider;
    EXPECT_EQ(provider.GetCodePage(), 437);
    auto call = MakeCall("hi", queue.Bare());
    // Connecting works with this code page; the send is what fails, with 5.
    EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 5, 0}));
    EXPECT_NE(provider.GetErrorText().find("437"), std::string::npos);
    EXPECT_EQ(queue.Waiting(), 0);
}

TEST_F(MessageQueueProviderTest, ANamedTextFileIsSentOnlyFromTheTexts) {
    rig.SetSetting(kSection, "CodePage", "65001");
    std::filesystem::create_directories(rig.Folder().Path("Texts"));
    std::ofstream(rig.Folder().Path("Texts/shift.TXT")) << "Shift {{3*3}} report";
    // Lies beside the Texts folder, just where "../secret.txt" leads from there, so a provider
    // that followed the path would find a real file and send its content.
    std::ofstream(rig.Folder().Path("secret.txt")) << "not for the queue";
    TestQueue queue(4, 256);
    ASSERT_TRUE(queue.IsOpen());
    for (const char* text : {"shift.TXT", "../secret.txt"}) {
        CServiceProviderMessageQueue provider;
        auto call = MakeCall(text, queue.Bare());
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}));
    }
    const std::vector<std::string> messages = queue.Read("utf-8");
    ASSERT_EQ(messages.size(), 2U);
    // The file's content is sent, not its name, and its expression is calculated: 3*3 gives 9.
    // Body and decoded text have the same hex because both are UTF-8.
    EXPECT_EQ(messages[0], "1 " + Hex("Shift 9 report") + " " + Hex("Shift 9 report"));
    // The name that leads out of the folder goes out as ordinary text.
    EXPECT_EQ(messages[1], "1 " + Hex("../secret.txt") + " " + Hex("../secret.txt"));
}

} // namespace
