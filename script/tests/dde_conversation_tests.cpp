// DDE client conversations against a real DDE service on a private bus: a
// script reads, pokes and executes through the store, the conversation
// cache reuses a conversation and drops one that no longer answers, and
// each failure reaches "$ERROR" with its DDE error number.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/private_bus.h"
#include "script/dde_conversation.h"
#include "script/dde_instances.h"
#include "script/dde_server.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;
constexpr ScriptMode kFull = ScriptMode::Full;

class PlantTopic : public CDDETopic {
public:
    bool Execute(const CDDEClient&, const std::string& command) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_commands.push_back(command);
        return command == "[Run]";
    }
    std::vector<std::string> Commands() {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_commands;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_commands;
};

class PlantServer : public CDDEServer {
public:
    ~PlantServer() override { Shutdown(); }
    bool OnCreate() override {
        level.Create("Level", false);
        count.Create("Count", false);
        fixed.Create("Fixed", true);
        topic.Create("Data");
        (void)AddTopic(&topic);
        (void)topic.AddItem(&level);
        (void)topic.AddItem(&count);
        (void)topic.AddItem(&fixed);
        level.SetText("17");
        return true;
    }
    PlantTopic topic;
    CDDEStringItem level;
    CDDENumericItem count;
    CDDEStringItem fixed;
};

// The service "Plant" served on a thread of its own, as a separate
// program's would be.
class ServedPlant {
public:
    explicit ServedPlant(const platform::BusLocation& bus) {
        std::promise<bool> created;
        std::future<bool> ready = created.get_future();
        m_thread = std::thread([this, bus, &created] {
            const bool ok = server.Create("Plant", bus);
            created.set_value(ok);
            while (ok && !m_stop.load()) {
                while (server.ProcessTransactions()) {
                }
                pollfd descriptor{server.GetDescriptor(), server.GetPollEvents(), 0};
                (void)::poll(&descriptor, 1, 5);
            }
            server.Shutdown();
        });
        m_created = ready.get();
    }
    ~ServedPlant() { Stop(); }
    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    [[nodiscard]] bool Created() const { return m_created; }

    PlantServer server;

private:
    std::atomic<bool> m_stop{false};
    bool m_created = false;
    std::thread m_thread;
};

class DdeConversationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.Start()) << bus.LastError();
        plant = std::make_unique<ServedPlant>(bus.Location());
        ASSERT_TRUE(plant->Created()) << plant->server.GetLastError();
    }

    PrivateBus bus;
    std::unique_ptr<ServedPlant> plant;
};

TEST_F(DdeConversationTest, AScriptReadsPokesAndExecutes) {
    ScriptStore store;
    store.SetDdeClient(std::make_unique<BusDdeClient>(bus.Location()));
    std::string value;
    ASSERT_TRUE(store.EvaluateText("DDE('Plant','Data','Level')", value, kFull))
        << store.GetLastErrorText();
    EXPECT_EQ(value, "17");

    ASSERT_TRUE(store.EvaluateText("DDE('Plant','Data','Count') := '42'; "
                                   "DDEEXEC('Plant','Data','[Run]'); "
                                   "DDE('Plant','Data','Count')",
                                   value, kFull))
        << store.GetLastErrorText();
    EXPECT_EQ(value, "42");
    EXPECT_EQ(plant->server.count.GetValue(), 42);
    EXPECT_EQ(plant->server.topic.Commands(), std::vector<std::string>{"[Run]"});

    // Topics and service names ignore case, as in DDE; items too.
    for (const char* text : {"DDE('Plant','data','Level')", "DDE('PLANT','Data','level')"}) {
        SCOPED_TRACE(text);
        value.clear();
        EXPECT_TRUE(store.EvaluateText(text, value, kFull)) << store.GetLastErrorText();
        EXPECT_EQ(value, "17");
    }
}

TEST_F(DdeConversationTest, FailuresReachErrorWithTheirNumbers) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"DDE('Nobody','Data','Level')",
         "Der Wert DDE('Nobody','Data','Level') konnte nicht gelesen werden (0000400A)"},
        {"DDE('Plant','Nothing','Level')",
         "Der Wert DDE('Plant','Nothing','Level') konnte nicht gelesen werden (0000400A)"},
        {"DDE('Plant','Data','Missing')",
         "Der Wert DDE('Plant','Data','Missing') konnte nicht gelesen werden (00004009)"},
        {"DDE('Plant','Data','Fixed') := 'x'",
         "Der Wert DDE('Plant','Data','Fixed') konnte nicht gesetzt werden (00004009)"},
        {"DDEEXEC('Plant','Data','[Stop]')",
         "Das DDE-Kommando \"Plant|Data([Stop])\" konnte nicht ausgeführt werden (00004009)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ScriptStore store;
        store.SetDdeClient(std::make_unique<BusDdeClient>(bus.Location()));
        std::string value = "unchanged";
        (void)store.EvaluateText(c.script, value, kFull); // the record tells
        EXPECT_EQ(store.GetLastErrorText(), c.error);
    }
    EXPECT_EQ(plant->server.fixed.GetText(), "");
}

TEST_F(DdeConversationTest, TheCacheReusesAConversationAndDropsOneThatFails) {
    BusDdeClient client(bus.Location());
    std::string value;
    std::uint32_t error = 1;
    ASSERT_TRUE(client.RequestText("Plant", "Data", "Level", value, error));
    EXPECT_EQ(error, 0u);
    plant->server.level.SetText("18");
    ASSERT_TRUE(client.RequestText("Plant", "Data", "Level", value, error));
    EXPECT_EQ(value, "18");
    EXPECT_EQ(client.GetCachedCount(), 1u);
    // The cache compares names as written: another spelling is another
    // conversation.
    ASSERT_TRUE(client.RequestText("PLANT", "Data", "Level", value, error));
    EXPECT_EQ(client.GetCachedCount(), 2u);

    // Another thread has no instance of its own: its call works and caches
    // nothing.
    std::thread other([&] {
        std::uint32_t code = 1;
        EXPECT_TRUE(client.PokeText("Plant", "Data", "Count", "7", code));
        EXPECT_EQ(code, 0u);
    });
    other.join();
    EXPECT_EQ(plant->server.count.GetValue(), 7);
    EXPECT_EQ(client.GetCachedCount(), 2u);

    // The service leaves: the cached conversation fails, no new one can be
    // made, and nothing stays cached.
    plant->Stop();
    EXPECT_FALSE(client.RequestText("Plant", "Data", "Level", value, error));
    EXPECT_EQ(error, kDdeErrorNoConversation);
    EXPECT_FALSE(client.RequestText("PLANT", "Data", "Level", value, error));
    EXPECT_EQ(client.GetCachedCount(), 0u);
}

TEST_F(DdeConversationTest, ARefusedPokeOrExecuteIsNotCached) {
    BusDdeClient client(bus.Location());
    std::uint32_t error = 0;
    EXPECT_FALSE(client.PokeText("Plant", "Data", "Fixed", "x", error));
    EXPECT_EQ(error, kDdeErrorNotProcessed);
    EXPECT_FALSE(client.ExecuteCommand("Plant", "Data", "[Stop]", error));
    EXPECT_EQ(error, kDdeErrorNotProcessed);
    EXPECT_EQ(client.GetCachedCount(), 0u);
    // A refusal on a cached conversation drops it as well, after one new try.
    ASSERT_TRUE(client.ExecuteCommand("Plant", "Data", "[Run]", error));
    EXPECT_EQ(client.GetCachedCount(), 1u);
    EXPECT_FALSE(client.PokeText("Plant", "Data", "Fixed", "x", error));
    EXPECT_EQ(client.GetCachedCount(), 0u);
    EXPECT_EQ(plant->server.topic.Commands(), (std::vector<std::string>{"[Stop]", "[Run]"}));
}

TEST_F(DdeConversationTest, ListsAndAdviseDataOfAConversation) {
    class Watching : public CDDEConv {
    public:
        using CDDEConv::CDDEConv;
        bool OnAdviseData(const std::string&, const std::string& item,
                          const std::string& value) override {
            seen.push_back(item + "=" + value);
            return true;
        }
        std::vector<std::string> seen;
    };
    CDDEClientInstance instance;
    ASSERT_TRUE(instance.Create(bus.Location()));
    std::vector<std::string> names;
    EXPECT_EQ(CDDEConv::GetServerList(instance, names), 1u);
    EXPECT_EQ(names, std::vector<std::string>{"Plant"});
    EXPECT_EQ(CDDEConv::GetTopicList(instance, "Plant", names), 2u);

    auto conversation = std::make_shared<Watching>(&instance);
    ASSERT_TRUE(conversation->Connect("Plant", "Data"));
    EXPECT_EQ(instance.GetConversationCount(), 1u);
    ASSERT_TRUE(conversation->AdviseStart("Level"));
    plant->server.level.SetText("19");
    plant->server.level.SetText("19"); // no change, no advise
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (conversation->seen.empty() && std::chrono::steady_clock::now() < deadline) {
        instance.GetBus().Wait(std::chrono::milliseconds(20));
        (void)instance.GetBus().Process(16);
    }
    std::string text;
    ASSERT_TRUE(conversation->RequestText("Level", text)); // lets a second one arrive
    EXPECT_EQ(conversation->seen, std::vector<std::string>{"Level=19"});
    EXPECT_TRUE(conversation->Disconnect());
    EXPECT_FALSE(conversation->Disconnect());
    EXPECT_EQ(instance.GetConversationCount(), 0u);
    EXPECT_FALSE(conversation->RequestText("Level", text));
}

TEST_F(DdeConversationTest, TheTwentyFirstInstanceIsRefusedAndTheLowestFreeSlotReused) {
    // The served plant holds one slot; servers without a name fill the rest.
    std::vector<std::unique_ptr<PlantServer>> servers;
    while (DdeInstanceTable::CountInUse() < DdeInstanceTable::kSlots) {
        servers.push_back(std::make_unique<PlantServer>());
        ASSERT_TRUE(servers.back()->Create("", bus.Location()));
    }
    PlantServer refused;
    EXPECT_FALSE(refused.Create("", bus.Location()));
    EXPECT_EQ(refused.GetSlot(), -1);
    CDDEClientInstance client;
    EXPECT_FALSE(client.Create(bus.Location()));
    EXPECT_EQ(client.GetLastError(), kDdeErrorNotInitialized);
    std::string value;
    std::uint32_t error = 0;
    EXPECT_FALSE(BusDdeClient(bus.Location()).RequestText("Plant", "Data", "Level", value, error));
    EXPECT_EQ(error, kDdeErrorNotInitialized);

    const int freed = servers[3]->GetSlot();
    const int later = servers[5]->GetSlot();
    servers[5]->Shutdown();
    servers[3]->Shutdown();
    ASSERT_TRUE(client.Create(bus.Location()));
    EXPECT_EQ(client.GetSlot(), freed);
    EXPECT_TRUE(refused.Create("", bus.Location()));
    EXPECT_EQ(refused.GetSlot(), later);
}

// Stores on one thread share its client instance and its cache.
TEST_F(DdeConversationTest, StoresOfOneThreadShareItsInstance) {
    BusDdeClient first(bus.Location());
    BusDdeClient second(bus.Location());
    std::string value;
    std::uint32_t error = 0;
    ASSERT_TRUE(first.RequestText("Plant", "Data", "Level", value, error));
    ASSERT_TRUE(second.RequestText("Plant", "Data", "Level", value, error));
    EXPECT_EQ(first.GetCachedCount(), 1u);
    EXPECT_EQ(DdeInstanceTable::CountInUse(), 2); // the plant's and the thread's
}

TEST(DdeErrors, BusFailuresBecomeDdeNumbers) {
    const auto reply = [](platform::DdeStatus status, const char* name, const char* text = "") {
        platform::DdeBusReply r;
        r.status = status;
        r.errorName = name;
        r.errorText = text;
        return r;
    };
    using platform::DdeStatus;
    const struct {
        platform::DdeBusReply reply;
        DdeTransaction kind;
        std::uint32_t error;
    } cases[] = {
        {reply(DdeStatus::Ok, ""), DdeTransaction::Request, 0},
        {reply(DdeStatus::Failed, "org.freedesktop.DBus.Error.ServiceUnknown"),
         DdeTransaction::Request, kDdeErrorNoConversation},
        {reply(DdeStatus::NoTopic, "org.freedesktop.DBus.Error.UnknownObject"),
         DdeTransaction::Poke, kDdeErrorNoConversation},
        {reply(DdeStatus::NoItem, "org.moltrane.DDE1.Error.NoItem"), DdeTransaction::Request,
         kDdeErrorNotProcessed},
        {reply(DdeStatus::AccessDenied, "org.moltrane.DDE1.Error.AccessDenied"),
         DdeTransaction::Execute, kDdeErrorNotProcessed},
        {reply(DdeStatus::Failed, "org.freedesktop.DBus.Error.NoReply"), DdeTransaction::Request,
         kDdeErrorRequestTimeout},
        {reply(DdeStatus::Failed, "org.freedesktop.DBus.Error.NoReply"), DdeTransaction::Poke,
         kDdeErrorPokeTimeout},
        {reply(DdeStatus::Failed, "", "DdeBusClient: Execute: no answer"), DdeTransaction::Execute,
         kDdeErrorExecuteTimeout},
        {reply(DdeStatus::Failed, "org.freedesktop.DBus.Error.NoReply"), DdeTransaction::Connect,
         kDdeErrorNoConversation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.errorName + c.reply.errorText);
        EXPECT_EQ(DdeErrorOf(c.reply, c.kind), c.error);
    }
}

} // namespace
