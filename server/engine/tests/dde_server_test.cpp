// The DDE object library: the generated lists of the System topic, string
// and numeric items (their pokes, their advises only on a change, the C
// number rules), names without regard to case, a refused poke that keeps
// the value, and the advise list over the bus, which a stopped loop and a
// client that leaves both shorten.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/dde_bus_client.h"
#include "platform/tests/support/private_bus.h"
#include "script/dde/dde_server.h"

namespace {

using platform::DdeStatus;

// A numeric item that counts its pokes and refuses the value "13".
class CountingItem : public CDDENumericItem {
public:
    // Compares the raw text, not the number, so only exactly "13" is refused. Returning false
    // makes the poke end in AccessDenied and keeps the old value.
    bool CheckPoke(const CDDEClient&, std::string& value) override { return value != "13"; }
    // Runs only after a poke was accepted, so the count stays put on a refusal.
    void OnPoke() override { ++pokes; }
    int pokes = 0;
};

// A server whose topic and items are its own public members, so tests can compare the addresses
// that lookups return and read values directly.
class TestServer : public CDDEServer {
public:
    explicit TestServer(bool addTopic) : m_addTopic(addTopic) {}
    // The topic and items are destroyed before the base class destructor runs. Shutting down here
    // ends the server's work while the objects it points to still exist.
    ~TestServer() override { Shutdown(); }
    // Counts its calls, which lets a test prove that a second Build does not create the topics
    // again.
    bool OnCreate() override {
        ++creates;
        if (!m_addTopic) {
            return true;
        }
        // The second argument makes an item read-only: a poke to Fixed gives ReadOnly. The order
        // of the AddItem calls below is the order in which TopicItemList names the items.
        text.Create("Text", false);
        number.Create("Number", false);
        fixed.Create("Fixed", true);
        topic.Create("Data");
        (void)AddTopic(&topic);
        (void)topic.AddItem(&text);
        (void)topic.AddItem(&number);
        (void)topic.AddItem(&fixed);
        return true;
    }
    int creates = 0;
    CDDETopic topic;
    CDDEStringItem text;
    CountingItem number;
    CDDEStringItem fixed;

private:
    bool m_addTopic;
};

// The preset text tells a request that left the value untouched from one that answered with an
// empty string.
std::string Requested(CDDETopic& topic, const std::string& item) {
    std::string value = "<declined>";
    EXPECT_EQ(topic.Request(item, value), DdeStatus::Ok) << item;
    return value;
}

TEST(DdeObjects, TheSystemTopicOfAServerThatAddsNothing) {
    TestServer server(false);
    ASSERT_TRUE(server.Build());
    // Building again succeeds but must not repeat OnCreate, as the count below checks.
    ASSERT_TRUE(server.Build());
    EXPECT_EQ(server.creates, 1);
    CDDETopic& system = *server.GetSystemTopic();
    EXPECT_EQ(Requested(system, "SysItems"), "TopicItemList\tFormats\tTopics\tSysItems");
    EXPECT_EQ(Requested(system, "TopicItemList"), "TopicItemList\tFormats\tTopics\tSysItems");
    EXPECT_EQ(Requested(system, "Topics"), "System");
    EXPECT_EQ(Requested(system, "Formats"), "TEXT\tUNICODETEXT");
    // The generated items take no pokes.
    EXPECT_EQ(system.Poke(CDDEClient{}, "Topics", "x"), DdeStatus::NotProcessed);
}

TEST(DdeObjects, TopicsAndItemsAreFoundWithoutRegardToCase) {
    TestServer server(true);
    ASSERT_TRUE(server.Build());
    EXPECT_EQ(server.FindTopic("data"), &server.topic);
    EXPECT_EQ(server.FindTopic("SYSTEM"), server.GetSystemTopic());
    EXPECT_EQ(server.FindTopic("Nothing"), nullptr);
    EXPECT_EQ(server.topic.FindItem("nUmBeR"), &server.number);
    EXPECT_EQ(Requested(*server.GetSystemTopic(), "Topics"), "System\tData");
    // A topic of one's own also gets the generated TopicItemList and Formats, ahead of its items,
    // but not Topics or SysItems, which belong to System.
    EXPECT_EQ(Requested(server.topic, "TopicItemList"),
              "TopicItemList\tFormats\tText\tNumber\tFixed");
    std::string value;
    EXPECT_EQ(server.topic.Request("Nothing", value), DdeStatus::NoItem);
}

TEST(DdeObjects, PokesStoreTheTextOrAreRefusedWithTheValueKept) {
    TestServer server(true);
    ASSERT_TRUE(server.Build());
    EXPECT_EQ(server.topic.Poke(CDDEClient{}, "Number", "42"), DdeStatus::Ok);
    EXPECT_EQ(server.number.GetValue(), 42);
    EXPECT_EQ(server.number.GetText(), "42");
    EXPECT_EQ(server.number.pokes, 1);
    // The refusal comes from CheckPoke, before anything is stored, so both the text and the poke
    // count keep their earlier values.
    EXPECT_EQ(server.topic.Poke(CDDEClient{}, "Number", "13"), DdeStatus::AccessDenied);
    EXPECT_EQ(server.number.GetText(), "42");
    EXPECT_EQ(server.number.pokes, 1);
    EXPECT_EQ(server.topic.Poke(CDDEClient{}, "Fixed", "1"), DdeStatus::ReadOnly);
    EXPECT_EQ(server.fixed.GetText(), "");
    EXPECT_EQ(server.topic.Poke(CDDEClient{}, "Nothing", "1"), DdeStatus::NoItem);
    // Data that is no text is refused and the value stays.
    for (const std::string& bad : {std::string("4\xff"), std::string("4\0 2", 3)}) {
        EXPECT_EQ(server.topic.Poke(CDDEClient{}, "Number", bad), DdeStatus::NotProcessed);
        EXPECT_EQ(server.topic.Poke(CDDEClient{}, "Text", bad), DdeStatus::NotProcessed);
    }
    EXPECT_EQ(server.number.GetText(), "42");
    EXPECT_EQ(server.text.GetText(), "");
    // These bytes are the valid UTF-8 form of U+FFFD, the replacement character. It is accepted
    // when the client really sends it, so its presence must not be taken as a sign of bad data.
    EXPECT_EQ(server.topic.Poke(CDDEClient{}, "Text", "\xef\xbf\xbd ok"), DdeStatus::Ok);
}

TEST(DdeObjects, AnAdviseIsPostedOnlyWhenTheValueChanges) {
    CDDEStringItem text;
    text.SetText("a");
    // The count is taken after the first SetText, so the checks below are relative to it.
    const std::uint32_t posted = text.GetPostCount();
    text.SetText("a");
    EXPECT_EQ(text.GetPostCount(), posted);
    text.SetText("A"); // the comparison heeds case
    EXPECT_EQ(text.GetPostCount(), posted + 1);
    text.Clear();
    text.Clear();
    // One post came from "A" and one from the first Clear; clearing an already empty item adds
    // none.
    EXPECT_EQ(text.GetPostCount(), posted + 2);

    CDDENumericItem number;
    EXPECT_EQ(number.GetText(), "0");
    number.SetValue(0);
    // The item starts out as "0", so setting 0 is no change and posts nothing.
    EXPECT_EQ(number.GetPostCount(), 0U);
    number.SetValue(7);
    EXPECT_EQ(number.GetText(), "7");
    EXPECT_EQ(number.GetPostCount(), 1U);
}

TEST(DdeObjects, NumbersReadByTheRulesOfC) {
    // The prefix picks the base: 017 is 8 + 7 = 15, and 08 is read as octal, stops at the 8 and
    // gives 0. Leading blanks are skipped, reading ends at the first unfit character, and text
    // without digits gives 0.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {{"0x1F", 31}, {"0X1f", 31}, {"017", 15}, {"  -5x", -5},
                 {"+8", 8},    {"abc", 0},   {"", 0},     {"08", 0}};
    for (const auto& c : cases) {
        CDDENumericItem number;
        number.SetText(c.text);
        EXPECT_EQ(number.GetValue(), c.value) << c.text;
    }
}

TEST(DdeObjects, FormatNames) {
    // The numbers are the standard Windows clipboard formats. One without a name here, such as 17,
    // gives an empty string rather than an error.
    EXPECT_EQ(GetFormatName(1), "TEXT");
    EXPECT_EQ(GetFormatName(7), "OEMTEXT");
    EXPECT_EQ(GetFormatName(13), "UNICODETEXT");
    EXPECT_EQ(GetFormatName(16), "LOCALE");
    EXPECT_EQ(GetFormatName(17), "");
    EXPECT_EQ(GetFormatName(0), "");
}

TEST(DdeObjects, AnItemWithoutATextFormatTakesNoAdviseLoop) {
    CDDEItem plain;
    EXPECT_FALSE(plain.AddAdvise(":1.5"));
    CDDEStringItem text;
    EXPECT_TRUE(text.AddAdvise(":1.5"));
    // A second advise from the same connection counts as another loop, yet the connection is
    // listed once. It therefore takes two removals, or RemoveAllAdvises, to drop it from the list.
    EXPECT_TRUE(text.AddAdvise(":1.5"));
    EXPECT_TRUE(text.AddAdvise(":1.6"));
    EXPECT_EQ(text.GetAdviseConnections(), (std::vector<std::string>{":1.5", ":1.6"}));
    EXPECT_TRUE(text.RemoveAdvise(":1.5"));
    EXPECT_EQ(text.GetAdviseConnections().size(), 2U); // one loop of :1.5 is left
    text.RemoveAllAdvises(":1.5");
    EXPECT_EQ(text.GetAdviseConnections(), (std::vector<std::string>{":1.6"}));
    // Removing a loop that was never started reports false.
    EXPECT_FALSE(text.RemoveAdvise(":1.7"));
}

TEST(DdeObjects, AStoppedLoopAndAClientThatLeavesLeaveTheAdviseList) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    // Declared after the bus, so it is destroyed, and shut down, while the bus still exists.
    TestServer server(true);
    ASSERT_TRUE(server.Create("Test", bus.Location())) << server.GetLastError();
    ASSERT_TRUE(server.IsPublished());
    platform::DdeBusClient client;
    ASSERT_TRUE(client.Open(bus.Location()).ok());
    // Client and server share this thread. While the client waits for a reply, the hook lets the
    // server process the request; without it nothing would answer.
    client.SetWaitHook([&] { (void)server.ProcessTransactions(); });

    ASSERT_TRUE(client.Advise("Test", "Data", "Text", true).ok());
    ASSERT_TRUE(client.Advise("Test", "Data", "Number", true).ok());
    EXPECT_TRUE(server.text.HasAdvise());
    // The last argument starts a loop when true and stops it when false. Stopping Text must leave
    // the loop on Number alone.
    ASSERT_TRUE(client.Advise("Test", "Data", "Text", false).ok());
    EXPECT_FALSE(server.text.HasAdvise());
    EXPECT_EQ(client.Advise("Test", "Data", "Text", false).status, DdeStatus::NotProcessed);
    EXPECT_TRUE(server.number.HasAdvise());

    // Closing sends no stop request for Number, so the server has to notice that the client has
    // left the bus.
    client.Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With the client closed its hook no longer drives the server, so the loop does so itself. It
    // pauses 2 ms only when there was nothing to process, and the deadline keeps a failure from
    // hanging the test.
    while (server.number.HasAdvise() && std::chrono::steady_clock::now() < deadline) {
        if (!server.ProcessTransactions()) {
            ::poll(nullptr, 0, 2);
        }
    }
    EXPECT_FALSE(server.number.HasAdvise());

    // Shut down: off the bus, the values kept.
    server.text.SetText("kept");
    // The destructor calls Shutdown once more, so a repeated call has to be harmless.
    server.Shutdown();
    EXPECT_FALSE(server.IsPublished());
    EXPECT_EQ(server.text.GetText(), "kept");
}

} // namespace
