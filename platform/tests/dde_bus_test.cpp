// DDE on D-Bus: the escaping of names (a table and a round trip over random
// names), the choice of the bus, and the server and client on a private
// dbus-daemon: every transaction and its errors, the advise loop with its
// addressed Changed signal (none to others, none taken from a stranger), a
// client that leaves, oversize input and the service name owned once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/bus_names.h"
#include "platform/dde_bus_client.h"
#include "platform/dde_bus_protocol.h"
#include "platform/dde_bus_server.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"

namespace {

using platform::BusKind;
using platform::DdeBusCaller;
using platform::DdeBusClient;
using platform::DdeBusServer;
using platform::DdeChange;
using platform::DdeStatus;

// Letters and digits stay, any other byte becomes an underscore and two upper-case hex digits. The
// underscore itself is escaped as _5F, or an escaped text could not be told from a plain one. A
// digit is escaped only at the start, where a bus name element may not have one: 3com gives
// _33com, x3 stays.
TEST(BusNames, EscapingTable) {
    const struct {
        const char* name;
        const char* escaped;
    } cases[] = {
        {"System", "System"},
        {"Moltrane", "Moltrane"},
        {"CallInfo", "CallInfo"},
        {"a_b", "a_5Fb"},
        {"3com", "_33com"},
        {"x3", "x3"},
        {"Call Info", "Call_20Info"},
        {"Valdrin.Moltrane.1", "Valdrin_2EMoltrane_2E1"},
        {"", "_"},
        {"\xC3\xA4", "_C3_A4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::EscapeBusNameElement(c.name), c.escaped) << c.name;
        EXPECT_EQ(platform::UnescapeBusNameElement(c.escaped).value_or("<none>"), c.name)
            << c.escaped;
    }
}

TEST(BusNames, TextsNoNameEscapesToAreRefused) {
    // Unescaping takes only what escaping can produce, so that each name has one form. _41 stands
    // for A, which needs no escape; _c3 has a lower-case digit; a_4 and a_ are cut short; 3x
    // starts with a bare digit; and the empty text is wrong because the empty name is written as a
    // single underscore.
    for (const char* text :
         {"", "_41", "a_4", "a_", "_zz", "_c3", "3x", "a/b", "a.b", "a-b", "__"}) {
        EXPECT_FALSE(platform::UnescapeBusNameElement(text).has_value()) << text;
    }
}

TEST(BusNames, RandomNamesComeBackAndFitABusNameElement) {
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(29);
    std::uniform_int_distribution<int> length(0, 40);
    // Starts at 1, which leaves out the zero byte. Lengths start at 0, so the empty name is among
    // the rounds.
    std::uniform_int_distribution<int> byte(1, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string name;
        for (int i = length(random); i > 0; --i) {
            name += static_cast<char>(byte(random));
        }
        const std::string escaped = platform::EscapeBusNameElement(name);
        ASSERT_FALSE(escaped.empty());
        // Checked apart from the character set below, which does allow digits.
        EXPECT_FALSE(escaped[0] >= '0' && escaped[0] <= '9') << escaped;
        for (char c : escaped) {
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_')
                << escaped;
        }
        ASSERT_EQ(platform::UnescapeBusNameElement(escaped).value_or("<none>"), name)
            << "round " << round;
    }
}

TEST(BusNames, DdeNamesAndPaths) {
    EXPECT_EQ(platform::DdeServiceBusName("Moltrane"), "org.moltrane.dde.Moltrane");
    EXPECT_EQ(platform::DdeServiceBusName("2nd"), "org.moltrane.dde._32nd");
    EXPECT_EQ(platform::DdeTopicObjectPath("System"), "/topic/System");
    // The way back from a path undoes the escaping as well. The paths after it fail for the
    // missing topic, a wrong prefix, an additional element or an escape that no name produces.
    EXPECT_EQ(platform::DdeTopicFromObjectPath("/topic/Call_20Info").value_or(""), "Call Info");
    for (const char* path :
         {"/", "/topic", "/topic/", "/topics/System", "/topic/a/b", "/topic/_41"}) {
        EXPECT_FALSE(platform::DdeTopicFromObjectPath(path).has_value()) << path;
    }
    EXPECT_EQ(platform::DdeStatusFromErrorName("org.moltrane.DDE1.Error.ReadOnly"),
              DdeStatus::ReadOnly);
    // An error name from outside the DDE set still gives a status, the general Failed.
    EXPECT_EQ(platform::DdeStatusFromErrorName("org.example.Other"), DdeStatus::Failed);
}

TEST(BusNames, BusTextsAreValidUtf8WithoutNul) {
    EXPECT_EQ(platform::ToBusText("Pumpe \xC3\xA4"), "Pumpe \xC3\xA4");
    // The length is passed because the literal would otherwise end at its zero byte. That byte is
    // replaced by U+FFFD, in UTF-8 EF BF BD. The expected text is split in two since the b would
    // be read as another hex digit of \xBD.
    EXPECT_EQ(platform::ToBusText(std::string("a\0b", 3)), "a\xEF\xBF\xBD"
                                                           "b");
    EXPECT_EQ(platform::ToBusText("\xFF"), "\xEF\xBF\xBD");
}

TEST(BusChoice, SettingThenEnvironmentThenTheKindOfProcess) {
    ScopedEnvironmentVariable variable("MOLTRANE_BUS");
    // Clears a value from the surroundings of the test run, which would decide the first two
    // checks.
    variable.Unset();
    EXPECT_EQ(platform::ChooseBus("", false).kind, BusKind::Session);
    EXPECT_EQ(platform::ChooseBus("", true).kind, BusKind::System);
    variable.Set("unix:path=/tmp/x");
    EXPECT_EQ(platform::ChooseBus("", true).kind, BusKind::Address);
    EXPECT_EQ(platform::ChooseBus("", true).address, "unix:path=/tmp/x");
    // The variable still holds an address here, so these two checks show that the explicit setting
    // goes before it, in any letter case.
    EXPECT_EQ(platform::ChooseBus("SYSTEM", false).kind, BusKind::System);
    EXPECT_EQ(platform::ChooseBus("session", true).kind, BusKind::Session);
}

TEST(BusConnection, AnAddressWithoutADaemonFailsAtOnce) {
    TempFolder folder;
    const auto start = std::chrono::steady_clock::now();
    auto connection = platform::BusConnection::Open(
        {BusKind::Address, "unix:path=" + folder.Path("none")}, std::chrono::milliseconds(2000));
    EXPECT_FALSE(connection.ok());
    // The bound equals the time-out given to Open, so waiting that time out would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A DDE object layer in maps: topic System with a text, a read-only and a
// protected item; topic Job with one item.
class MapHandler : public platform::IDdeBusHandler {
public:
    bool HasTopic(const std::string& topic) override { return values.count(topic) != 0; }
    std::vector<std::string> ListTopics() override {
        std::vector<std::string> topics;
        for (const auto& [topic, items] : values) {
            topics.push_back(topic);
        }
        return topics;
    }
    // An empty topic stands for System, the case of a client that asks for items without naming a
    // topic. An unknown topic is looked up with find and therefore not added to the map.
    DdeStatus ListItems(const DdeBusCaller&, const std::string& topic,
                        std::vector<std::string>& items) override {
        const auto found = values.find(topic.empty() ? "System" : topic);
        if (found == values.end()) {
            return DdeStatus::NoTopic;
        }
        for (const auto& [item, value] : found->second) {
            items.push_back(item);
        }
        return DdeStatus::Ok;
    }
    // Knows only a missing item. A NoTopic that reaches a client is therefore decided before this
    // call, from HasTopic.
    DdeStatus Request(const DdeBusCaller&, const std::string& topic, const std::string& item,
                      std::string& value) override {
        auto& items = values[topic];
        const auto found = items.find(item);
        if (found == items.end()) {
            return DdeStatus::NoItem;
        }
        value = found->second;
        return DdeStatus::Ok;
    }
    // The refusals come before the assignment, so a refused poke changes neither the value nor the
    // list of pokers. Fixed and Secret are ordinary entries of the map; only their names make them
    // read-only or protected.
    DdeStatus Poke(const DdeBusCaller& caller, const std::string& topic, const std::string& item,
                   const std::string& value) override {
        auto& items = values[topic];
        if (items.count(item) == 0) {
            return DdeStatus::NoItem;
        }
        if (item == "Fixed") {
            return DdeStatus::ReadOnly;
        }
        if (item == "Secret") {
            return DdeStatus::AccessDenied;
        }
        items[item] = value;
        // Keeps the caller's connection so that a test can compare it with the client's unique
        // name.
        pokers.push_back(caller.connection);
        return DdeStatus::Ok;
    }
    DdeStatus Execute(const DdeBusCaller&, const std::string& topic,
                      const std::string& command) override {
        // Recorded before the command is judged, so commands that are not processed show up in the
        // list as well.
        executed.push_back(topic + ":" + command);
        return command == "[check()]" ? DdeStatus::Ok : DdeStatus::NotProcessed;
    }
    // Only notes who asked for what, as in ":1.5 on Job!Count". It sends no values; a test does
    // that itself through SendChanged.
    DdeStatus Advise(const DdeBusCaller& caller, const std::string& topic, const std::string& item,
                     bool on) override {
        if (values[topic].count(item) == 0) {
            return DdeStatus::NoItem;
        }
        advises.push_back(caller.connection + (on ? " on " : " off ") + topic + "!" + item);
        return DdeStatus::Ok;
    }
    void OnConnectionGone(const std::string& connection) override { gone.insert(connection); }

    // Maps are sorted by key, which is why the lists arrive as Job before System. The tests rely
    // on the four items of System and on the starting values.
    std::map<std::string, std::map<std::string, std::string>> values{
        {"System", {{"Shift", "0"}, {"Fixed", "1"}, {"Secret", "x"}, {"Text", "Pumpe 3 \xC3\xA4"}}},
        {"Job", {{"Count", "7"}}}};
    std::vector<std::string> pokers;
    std::vector<std::string> executed;
    std::vector<std::string> advises;
    std::set<std::string> gone;
};

// Server and client live on one thread, so neither gets on unless it is driven: by the wait hook
// during a blocking call, and by the pump functions between calls.
class DdeBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Start()) << bus.LastError();
        const platform::Status opened = server.Open(bus.Location(), "Moltrane");
        ASSERT_TRUE(opened.ok()) << opened.error();
        ASSERT_TRUE(server.OwnsServiceName());
        ASSERT_TRUE(client.Open(bus.Location()).ok());
        // Called while the client waits for a reply. Without it nobody would answer, and each call
        // would run into its time-out.
        client.SetWaitHook([this] { (void)server.Process(100); });
    }

    // Drives the server and the clients until `done` holds, at most 5 s.
    bool PumpUntil(const std::function<bool()>& done, std::vector<DdeBusClient*> others = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Everybody gets a turn in each round, and the sum tells whether anything happened.
            // Only an idle round waits, so a chain of messages passes without delay.
            int work = server.Process(100) + client.Process(100);
            for (DdeBusClient* other : others) {
                work += other->Process(100);
            }
            if (work == 0) {
                client.Wait(std::chrono::milliseconds(2));
            }
        }
        return true;
    }

    // Drives them all for `time`, whatever arrives.
    void PumpFor(std::chrono::milliseconds time, std::vector<DdeBusClient*> others = {}) {
        // The condition is the clock alone, so the loop goes on when messages arrive. The limit of
        // PumpUntil still holds: a time above five seconds would be cut short.
        const auto end = std::chrono::steady_clock::now() + time;
        (void)PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, others);
    }

    // The server keeps a reference to the handler, which must be declared before it so that it is
    // destroyed after it. The bus comes first and outlives them all.
    PrivateBus bus;
    MapHandler handler;
    DdeBusServer server{handler};
    DdeBusClient client;
};

TEST_F(DdeBusTest, RequestAnswersTheValueOrSaysWhatIsMissing) {
    platform::DdeBusReply reply = client.Request("Moltrane", "System", "Shift");
    ASSERT_TRUE(reply.ok()) << reply.errorName << " " << reply.errorText;
    EXPECT_EQ(reply.value, "0");
    EXPECT_EQ(client.Request("Moltrane", "System", "Text").value, "Pumpe 3 \xC3\xA4");

    reply = client.Request("Moltrane", "System", "Nothing");
    EXPECT_EQ(reply.status, DdeStatus::NoItem);
    EXPECT_EQ(reply.errorName, "org.moltrane.DDE1.Error.NoItem");
    EXPECT_EQ(client.Request("Moltrane", "Nowhere", "Shift").status, DdeStatus::NoTopic);
    // Nobody owns this service name, so the failure comes from the bus and not from the server; it
    // has no DDE status of its own and is reported as Failed.
    EXPECT_EQ(client.Request("NoSuchService", "System", "Shift").status, DdeStatus::Failed);
}

TEST_F(DdeBusTest, TextsThatAreNoUtf8ArriveRepaired) {
    // The byte 0xFF does not occur in UTF-8, and a D-Bus string has to be valid UTF-8. The server
    // replaces it by U+FFFD instead of failing the request.
    handler.values["System"]["Text"] = "bad \xFF byte";
    EXPECT_EQ(client.Request("Moltrane", "System", "Text").value, "bad \xEF\xBF\xBD byte");
}

TEST_F(DdeBusTest, PokeStoresOrGivesTheErrorOfIpcMd) {
    EXPECT_TRUE(client.Poke("Moltrane", "System", "Shift", "3").ok());
    EXPECT_EQ(handler.values["System"]["Shift"], "3");
    ASSERT_EQ(handler.pokers.size(), 1U);
    // The handler sees the unique name of the connection, the same name that SendChanged takes as
    // its addressee.
    EXPECT_EQ(handler.pokers[0], client.GetUniqueName());

    platform::DdeBusReply reply = client.Poke("Moltrane", "System", "Fixed", "2");
    EXPECT_EQ(reply.errorName, "org.moltrane.DDE1.Error.ReadOnly");
    reply = client.Poke("Moltrane", "System", "Secret", "2");
    EXPECT_EQ(reply.errorName, "org.moltrane.DDE1.Error.AccessDenied");
    // The value itself is checked too, since an error reply alone would not show that nothing was
    // stored.
    EXPECT_EQ(handler.values["System"]["Secret"], "x");
}

TEST_F(DdeBusTest, ExecuteIsAcknowledgedOrNotProcessed) {
    EXPECT_TRUE(client.Execute("Moltrane", "System", "[check()]").ok());
    const platform::DdeBusReply reply = client.Execute("Moltrane", "System", "[nothing()]");
    EXPECT_EQ(reply.errorName, "org.moltrane.DDE1.Error.NotProcessed");
    // Both commands got as far as the handler, so the second error is the handler's answer and not
    // a refusal by the server.
    EXPECT_EQ(handler.executed,
              (std::vector<std::string>{"System:[check()]", "System:[nothing()]"}));
}

TEST_F(DdeBusTest, OversizeInputIsRefusedWithoutReachingTheHandler) {
    // One byte above the limit, the smallest value that has to be refused. The long item name
    // after it shows that names have a limit of their own, far below that of values.
    const platform::DdeBusReply reply = client.Poke(
        "Moltrane", "System", "Shift", std::string(platform::kDdeMaxValueBytes + 1, '7'));
    EXPECT_EQ(reply.status, DdeStatus::TooLarge);
    EXPECT_EQ(client.Request("Moltrane", "System", std::string(300, 'x')).status,
              DdeStatus::TooLarge);
    // The handler still holds the starting value, so the poke was stopped before it.
    EXPECT_EQ(handler.values["System"]["Shift"], "0");
}

TEST_F(DdeBusTest, TopicAndItemListsOnTheRootAndOnEachTopic) {
    auto topics = client.ListTopics("Moltrane");
    ASSERT_TRUE(topics.ok()) << topics.error();
    EXPECT_EQ(topics.value(), (std::vector<std::string>{"Job", "System"}));
    auto items = client.ListItems("Moltrane", "Job");
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_EQ(items.value(), (std::vector<std::string>{"Count"}));
    // The empty topic asks the root object, and the handler answers with the items of System.
    items = client.ListItems("Moltrane", "");
    ASSERT_TRUE(items.ok());
    EXPECT_EQ(items.value().size(), 4U);
}

// Two clients listen but only one has advised. The other one is pumped along, so that a signal
// sent to everybody would be noticed.
TEST_F(DdeBusTest, ChangedReachesTheAdvisedClientOnlyAndOnlyFromItsServer) {
    DdeBusClient other;
    ASSERT_TRUE(other.Open(bus.Location()).ok());
    std::vector<DdeChange> seen;
    std::vector<DdeChange> seenByOther;
    client.SetChangeHandler([&](const DdeChange& change) { seen.push_back(change); });
    other.SetChangeHandler([&](const DdeChange& change) { seenByOther.push_back(change); });

    ASSERT_TRUE(client.Advise("Moltrane", "Job", "Count", true).ok());
    ASSERT_EQ(handler.advises.size(), 1U);
    EXPECT_EQ(handler.advises[0], client.GetUniqueName() + " on Job!Count");
    EXPECT_EQ(client.Advise("Moltrane", "Job", "Nothing", true).status, DdeStatus::NoItem);

    // A stranger addresses a Changed of its own to the client: not taken.
    MapHandler strangerHandler;
    DdeBusServer stranger(strangerHandler);
    // The stranger is a complete server under a name of its own and uses the right topic and item.
    // Only its sender tells its signal from the real one.
    ASSERT_TRUE(stranger.Open(bus.Location(), "Stranger").ok());
    // Sent before the real change, so the false value has had its chance to arrive by the time the
    // real one is seen.
    ASSERT_TRUE(stranger.SendChanged(client.GetUniqueName(), "Job", "Count", "666").ok());

    ASSERT_TRUE(server.SendChanged(client.GetUniqueName(), "Job", "Count", "8").ok());
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }, {&other}));
    (void)stranger.Process(10);
    PumpFor(std::chrono::milliseconds(200), {&other}); // whatever else comes, comes now
    // Exactly one change, and with value 8: the 666 was dropped rather than delivered first or
    // later.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].topic, "Job");
    EXPECT_EQ(seen[0].item, "Count");
    EXPECT_EQ(seen[0].value, "8");
    EXPECT_TRUE(seenByOther.empty());
}

TEST_F(DdeBusTest, AClientThatLeavesIsReportedGone) {
    DdeBusClient leaving;
    ASSERT_TRUE(leaving.Open(bus.Location()).ok());
    // This client needs a hook of its own, as the one from SetUp serves only the calls of the
    // fixture's client.
    leaving.SetWaitHook([this] { (void)server.Process(100); });
    ASSERT_TRUE(leaving.Advise("Moltrane", "System", "Shift", true).ok());
    // Taken while the connection is open, because the name belongs to the connection that is
    // closed next.
    const std::string name = leaving.GetUniqueName();
    leaving.Close();
    // The client does not report its leaving to the handler; the server has to learn it from the
    // bus, so it is driven until the name appears among those gone.
    EXPECT_TRUE(PumpUntil([&] { return handler.gone.count(name) != 0; }));
}

TEST_F(DdeBusTest, TheServiceNameHasOneOwner) {
    MapHandler secondHandler;
    DdeBusServer second(secondHandler);
    // Opening succeeds although the name is taken. Whether the server owns it is a separate
    // question, which a caller has to ask through OwnsServiceName.
    ASSERT_TRUE(second.Open(bus.Location(), "Moltrane").ok());
    EXPECT_FALSE(second.OwnsServiceName());
    EXPECT_EQ(second.GetNameError(), "org.moltrane.dde.Moltrane is owned by another program");
    // Requests still reach the first server.
    EXPECT_EQ(client.Request("Moltrane", "Job", "Count").value, "7");
}

TEST_F(DdeBusTest, ACallWithoutAnAnswerEndsWithinItsTimeOut) {
    client.SetWaitHook(nullptr); // nobody serves the server now
    client.SetTimeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const platform::DdeBusReply reply = client.Request("Moltrane", "System", "Shift");
    EXPECT_FALSE(reply.ok());
    // Ten times the time-out leaves room for a slow machine and still catches a call that ignores
    // the setting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

} // namespace
