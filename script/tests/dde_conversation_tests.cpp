// DDE client conversations against a real DDE service on a private bus: a
// script reads, pokes and executes through the store, the conversation
// cache reuses a conversation and drops one that no longer answers, and
// each failure reaches "$ERROR" with its DDE error number.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tests/support/private_bus.h"
#include "script/dde/dde_conversation.h"
#include "script/dde/dde_instances.h"
#include "script/dde/dde_server.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;
constexpr ScriptMode kFull = ScriptMode::Full;

// Items and commands live on the serving thread while the test body asks for the record from its
// own thread, so the list of commands is reached only under m_lock.
class PlantTopic : public CDDETopic {
public:
    // The command is recorded before it is judged, so a refused one shows up in the record too:
    // "[Stop]" is stored, then false goes back and the client sees kDdeErrorNotProcessed.
    bool Execute(const CDDEClient&, const std::string& command) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_commands.push_back(command);
        return command == "[Run]";
    }
    // Returns a copy made under the lock, so the caller can compare it while the serving thread
    // goes on adding commands.
    std::vector<std::string> Commands() {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_commands;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_commands;
};

// The topic and the items are members handed to the service by address, so they have to outlive
// its registration with the bus.
class PlantServer : public CDDEServer {
public:
    // Shutdown has to run here: this body executes while topic and items still exist, whereas the
    // base destructor runs after they have been destroyed.
    ~PlantServer() override { Shutdown(); }
    // Builds the data the tests count on: Level reads "17", Count takes pokes as a number, and
    // Fixed, created with true, is the item whose pokes are refused.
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
    // Public so that a test can change an item or look at its value directly, next to what a
    // client sees over the bus.
    PlantTopic topic;
    CDDEStringItem level;
    CDDENumericItem count;
    CDDEStringItem fixed;
};

// The service "Plant" served on a thread of its own, as a separate
// program's would be.
class ServedPlant {
public:
    // Returns once the service exists or has failed to come up, so a test can send its first
    // request without waiting. The location is copied into the thread, which outlives the
    // argument; the promise is taken by reference, which holds because the constructor blocks on
    // its future.
    explicit ServedPlant(const platform::BusLocation& bus) {
        std::promise<bool> created;
        std::future<bool> ready = created.get_future();
        m_thread = std::thread([this, bus, &created] {
            // Create, the transaction loop and the final Shutdown run on this one thread. A failed
            // Create skips the loop and goes straight to Shutdown.
            const bool ok = server.Create("Plant", bus);
            created.set_value(ok);
            while (ok && !m_stop.load()) {
                // Works off what is pending before sleeping, so a burst of transactions is not
                // spread over several poll rounds.
                while (server.ProcessTransactions()) {
                }
                // The wait is capped at 5 ms, so m_stop is looked at again soon even when no
                // message arrives. Descriptor and events are asked for anew in each round, since
                // the events wanted can change.
                pollfd descriptor{server.GetDescriptor(), server.GetPollEvents(), 0};
                (void)::poll(&descriptor, 1, 5);
            }
            server.Shutdown();
        });
        // The result passes through the future, so m_created is written by the constructing thread
        // alone and needs no atomic.
        m_created = ready.get();
    }
    ~ServedPlant() { Stop(); }
    // May be called more than once: joinable() is false after the first join, so the destructor
    // does nothing further when a test has already stopped the service. After the return the
    // service has been shut down.
    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    [[nodiscard]] bool Created() const { return m_created; }

    PlantServer server;

private:
    // Set by the test's thread and read by the serving thread, hence atomic. The thread starts in
    // the constructor's body, when the members below are initialized as well.
    std::atomic<bool> m_stop{false};
    bool m_created = false;
    std::thread m_thread;
};

// plant is declared after bus and so is destroyed first: the service shuts down while the daemon
// it is connected to still runs.
class DdeConversationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            // A skip, like a failed ASSERT, returns from SetUp, and GoogleTest then does not run
            // the test body, so the tests can use plant without checking it.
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
    // Pointed at the private bus, so the scripts here do not touch a session bus of the user.
    store.SetDdeClient(std::make_unique<BusDdeClient>(bus.Location()));
    std::string value;
    ASSERT_TRUE(store.EvaluateText("DDE('Plant','Data','Level')", value, kFull))
        << store.GetLastErrorText();
    EXPECT_EQ(value, "17");

    // Three statements in one script; value receives the result of the last. The poke must have
    // reached the service by the time the read comes, or this would not give 42.
    ASSERT_TRUE(store.EvaluateText("DDE('Plant','Data','Count') := '42'; "
                                   "DDEEXEC('Plant','Data','[Run]'); "
                                   "DDE('Plant','Data','Count')",
                                   value, kFull))
        << store.GetLastErrorText();
    EXPECT_EQ(value, "42");
    // The script pokes the text '42' and the item holds the number 42, so the conversion took
    // place in the service.
    EXPECT_EQ(plant->server.count.GetValue(), 42);
    EXPECT_EQ(plant->server.topic.Commands(), std::vector<std::string>{"[Run]"});

    // Topics and service names ignore case, as in DDE; items too.
    for (const char* text : {"DDE('Plant','data','Level')", "DDE('PLANT','Data','level')"}) {
        SCOPED_TRACE(text);
        // Without this the second spelling could pass on the "17" left over from the first.
        value.clear();
        EXPECT_TRUE(store.EvaluateText(text, value, kFull)) << store.GetLastErrorText();
        EXPECT_EQ(value, "17");
    }
}

TEST_F(DdeConversationTest, FailuresReachErrorWithTheirNumbers) {
    // Two kinds of failure: a service or topic that cannot be reached gives 400A, no conversation;
    // a missing item, a poke to a read-only item and a refused command give 4009, not processed.
    // The wording depends on whether the script read, set or executed.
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
        // A new store for each case, so an error text left by the case before cannot satisfy the
        // comparison.
        ScriptStore store;
        store.SetDdeClient(std::make_unique<BusDdeClient>(bus.Location()));
        std::string value = "unchanged";
        (void)store.EvaluateText(c.script, value, kFull); // the record tells
        EXPECT_EQ(store.GetLastErrorText(), c.error);
    }
    // The refused poke of 'x' must not have changed the item either.
    EXPECT_EQ(plant->server.fixed.GetText(), "");
}

TEST_F(DdeConversationTest, TheCacheReusesAConversationAndDropsOneThatFails) {
    BusDdeClient client(bus.Location());
    std::string value;
    // Starts at 1 so that the 0 expected below proves that a successful call writes the number.
    std::uint32_t error = 1;
    ASSERT_TRUE(client.RequestText("Plant", "Data", "Level", value, error));
    EXPECT_EQ(error, 0u);
    // Changed between two requests: reading "18" shows that the cache keeps the conversation and
    // not the value, while the count stays at 1.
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
    // The second spelling is a cache entry of its own, so it takes its own failing request to be
    // dropped; after both the count goes from 2 to 0.
    EXPECT_FALSE(client.RequestText("PLANT", "Data", "Level", value, error));
    EXPECT_EQ(client.GetCachedCount(), 0u);
}

TEST_F(DdeConversationTest, ARefusedPokeOrExecuteIsNotCached) {
    BusDdeClient client(bus.Location());
    std::uint32_t error = 0;
    // The service is reached and says no, so the number is the one for a refusal, not the one for
    // a missing conversation.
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
    // "[Stop]" is listed once: with nothing cached, a refusal is final and the command is not sent
    // a second time.
    EXPECT_EQ(plant->server.topic.Commands(), (std::vector<std::string>{"[Stop]", "[Run]"}));
}

TEST_F(DdeConversationTest, ListsAndAdviseDataOfAConversation) {
    class Watching : public CDDEConv {
    public:
        using CDDEConv::CDDEConv;
        // Called while this thread processes the bus or waits for a reply, so seen needs no lock,
        // unlike PlantTopic's record.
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
    // Two topics although the server adds one: "Data" and the System topic that the service
    // provides by itself.
    EXPECT_EQ(CDDEConv::GetTopicList(instance, "Plant", names), 2u);

    auto conversation = std::make_shared<Watching>(&instance);
    // Connects as "data" on purpose, so that the spelling listed by the service can be told from
    // the one the client wrote.
    ASSERT_TRUE(conversation->Connect("Plant", "data"));
    EXPECT_EQ(instance.GetConversationCount(), 1u);
    // The service lists the conversation under its own spelling of the topic.
    const std::string client = instance.GetBus().GetUniqueName();
    const std::vector<CDDEServerConversation> listed = plant->server.GetConversations();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].connection, client);
    EXPECT_EQ(listed[0].topic, "Data");
    EXPECT_TRUE(plant->server.FindConversation(client, "DATA"));
    ASSERT_TRUE(conversation->AdviseStart("Level"));
    plant->server.level.SetText("19");
    plant->server.level.SetText("19"); // no change, no advise
    // Advise data arrives only when this thread processes the bus, so the loop pumps it. The limit
    // of 5 seconds turns a lost advise into a failed comparison below instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (conversation->seen.empty() && std::chrono::steady_clock::now() < deadline) {
        instance.GetBus().Wait(std::chrono::milliseconds(20));
        (void)instance.GetBus().Process(16);
    }
    std::string text;
    ASSERT_TRUE(conversation->RequestText("Level", text)); // lets a second one arrive
    // One entry for two SetText calls with "19": the second left the text as it was.
    EXPECT_EQ(conversation->seen, std::vector<std::string>{"Level=19"});
    // The service ending the conversation ends its advise loops with it.
    EXPECT_TRUE(plant->server.DisconnectConversation(client, "Data"));
    // The first call removed the conversation, so there is nothing left to end.
    EXPECT_FALSE(plant->server.DisconnectConversation(client, "Data"));
    EXPECT_FALSE(plant->server.level.HasAdvise());
    EXPECT_TRUE(plant->server.GetConversations().empty());
    // The client's side still counts as connected after the service has ended the conversation, so
    // the first Disconnect succeeds and the second finds nothing to do.
    EXPECT_TRUE(conversation->Disconnect());
    EXPECT_FALSE(conversation->Disconnect());
    EXPECT_EQ(instance.GetConversationCount(), 0u);
    EXPECT_FALSE(conversation->RequestText("Level", text));
}

TEST_F(DdeConversationTest, TheTwentyFirstInstanceIsRefusedAndTheLowestFreeSlotReused) {
    // The served plant holds one slot; servers without a name fill the rest.
    std::vector<std::unique_ptr<PlantServer>> servers;
    // Fills up by the table's own count instead of a fixed number, because slots may be taken
    // before the loop starts, the plant's among them.
    while (DdeInstanceTable::CountInUse() < DdeInstanceTable::kSlots) {
        servers.push_back(std::make_unique<PlantServer>());
        ASSERT_TRUE(servers.back()->Create("", bus.Location()));
    }
    PlantServer refused;
    EXPECT_FALSE(refused.Create("", bus.Location()));
    EXPECT_EQ(refused.GetSlot(), -1);
    CDDEClientInstance client;
    // Client instances draw on the same table as servers, so a full table refuses them too.
    EXPECT_FALSE(client.Create(bus.Location()));
    EXPECT_EQ(client.GetLastError(), kDdeErrorNotInitialized);
    std::string value;
    std::uint32_t error = 0;
    EXPECT_FALSE(BusDdeClient(bus.Location()).RequestText("Plant", "Data", "Level", value, error));
    EXPECT_EQ(error, kDdeErrorNotInitialized);

    // The slots are noted before Shutdown, which gives them up. If the plant held slot 0,
    // servers[3] would sit in 4 and servers[5] in 6.
    const int freed = servers[3]->GetSlot();
    const int later = servers[5]->GetSlot();
    // The higher slot is freed first, so handing out slots in the order they were freed would give
    // the client the wrong one.
    servers[5]->Shutdown();
    servers[3]->Shutdown();
    ASSERT_TRUE(client.Create(bus.Location()));
    EXPECT_EQ(client.GetSlot(), freed);
    // An instance refused earlier can be created again once a slot is free, and it gets the one
    // that remains.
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
    // The second client's request went through the conversation opened by the first, so the shared
    // cache still holds one.
    EXPECT_EQ(first.GetCachedCount(), 1u);
    EXPECT_EQ(DdeInstanceTable::CountInUse(), 2); // the plant's and the thread's
}

// busctl, an independent client, runs a method of our service and gives
// its exit code and what it printed.
std::pair<int, std::string> Busctl(PrivateBus& bus, const std::vector<std::string>& call) {
    const std::string output = bus.Folder() + "/busctl.out";
    // O_TRUNC clears what an earlier call printed, as each call on the same bus writes to the same
    // file.
    platform::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    platform::ChildSetup setup;
    setup.arguments = {"/usr/bin/busctl", "--address=" + bus.Address(), "call",
                       "org.moltrane.dde.Plant"};
    setup.arguments.insert(setup.arguments.end(), call.begin(), call.end());
    // Both streams share the file, so busctl's error message is part of the returned text when a
    // call fails.
    setup.standardOutput = out.Get();
    setup.standardError = out.Get();
    platform::Result<platform::ChildProcess> child = platform::ChildProcess::Start(setup);
    if (!child) {
        return {-1, child.error()};
    }
    const std::optional<platform::ChildExit> exit =
        child.value().Wait(std::chrono::milliseconds(10000));
    return {exit ? exit->exitCode : -2, ReadFile(output)};
}

TEST_F(DdeConversationTest, BusctlRequestsAndPokesOurItems) {
    if (::access("/usr/bin/busctl", X_OK) != 0) {
        GTEST_SKIP() << "busctl is not installed";
    }
    const std::string data = "/topic/Data";
    // busctl prints the signature, then the value in quotes, so the reply 17 reads s "17" and a
    // line end.
    EXPECT_EQ(Busctl(bus, {data, platform::kDdeInterface, "Request", "s", "Level"}),
              std::make_pair(0, std::string("s \"17\"\n")));
    EXPECT_EQ(Busctl(bus, {data, platform::kDdeInterface, "Poke", "ss", "Count", "42"}).first, 0);
    EXPECT_EQ(plant->server.count.GetValue(), 42);
    // The topic in other case, the System topic's generated list.
    EXPECT_EQ(Busctl(bus, {"/topic/DATA", platform::kDdeInterface, "Request", "s", "level"}),
              std::make_pair(0, std::string("s \"17\"\n")));
    // busctl writes the tab between the topic names as a backslash and a t, which is why the
    // expected text has an escaped backslash.
    EXPECT_EQ(Busctl(bus, {"/topic/System", platform::kDdeInterface, "Request", "s", "Topics"}),
              std::make_pair(0, std::string("s \"System\\tData\"\n")));
    // Refusals arrive as the interface's errors.
    const auto readOnly = Busctl(bus, {data, platform::kDdeInterface, "Poke", "ss", "Fixed", "1"});
    // Any failure code will do here; that Fixed is still empty shows the poke was really refused.
    EXPECT_NE(readOnly.first, 0);
    EXPECT_EQ(plant->server.fixed.GetText(), "");
    const auto unknown =
        Busctl(bus, {"/topic/Nothing", platform::kDdeInterface, "Request", "s", "Level"});
    EXPECT_NE(unknown.first, 0);
}

// Our client on an independent service written in Python from the
// interface alone.
TEST(DdeIndependentService, OurClientReadsPokesAndExecutes) {
    const char* python = "/usr/bin/python3";
    if (!PrivateBus::DaemonFound() || ::access(python, X_OK) != 0) {
        GTEST_SKIP() << "dbus-daemon or python3 is not installed";
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    platform::ChildSetup setup;
    setup.arguments = {
        python, std::string(MOLTRANE_SOURCE_DIR) + "/script/tests/support/dde_test_service.py",
        bus.Address(), "PyPlant"};
    platform::Result<platform::ChildProcess> service = platform::ChildProcess::Start(setup);
    ASSERT_TRUE(service) << service.error();
    BusDdeClient client(bus.Location());
    std::string value;
    std::uint32_t error = 0;
    // The Python process needs time to take its name on the bus, so the first request is repeated
    // every 20 ms. Passing 10 seconds, or the process ending early, counts as missing Python
    // modules and skips the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!client.RequestText("PyPlant", "Data", "Level", value, error)) {
        if (std::chrono::steady_clock::now() > deadline || service.value().Poll().has_value()) {
            GTEST_SKIP() << "the Python service did not start (python3-dbus, python3-gi)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(value, "py 17");
    EXPECT_TRUE(client.PokeText("PyPlant", "Data", "Count", "42", error));
    // LastPoke and LastCommand are items in which the service repeats what it received, the means
    // of looking inside another process.
    EXPECT_TRUE(client.RequestText("PyPlant", "Data", "LastPoke", value, error));
    EXPECT_EQ(value, "Count=42");
    EXPECT_TRUE(client.ExecuteCommand("PyPlant", "Data", "[Run]", error));
    EXPECT_TRUE(client.RequestText("pyplant", "Data", "LastCommand", value, error));
    EXPECT_EQ(value, "[Run]");
    EXPECT_FALSE(client.ExecuteCommand("PyPlant", "Data", "[Stop]", error));
    EXPECT_EQ(error, kDdeErrorNotProcessed);
    EXPECT_FALSE(client.PokeText("PyPlant", "Data", "Fixed", "x", error));
    EXPECT_EQ(error, kDdeErrorNotProcessed);
    EXPECT_FALSE(client.RequestText("PyPlant", "Other", "Level", value, error));
    EXPECT_EQ(error, kDdeErrorNoConversation);
    // Ends the service while the bus is still up, then waits up to 5 seconds so that the child is
    // reaped.
    service.value().Signal(SIGTERM);
    (void)service.value().Wait(std::chrono::seconds(5));
}

// A second client process advised of Level hears each change and no equal
// text; once it is killed its advise entry is gone.
TEST(DdeAdvise, ASecondProcessHearsChangesAndLeavesWithItsEntries) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    int pipeEnds[2];
    // The pipe is the child's way of reporting: one line for each change it hears, read by the
    // parent further down.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Forked before any thread of ours runs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Opened after the fork, so the child has a bus connection of its own and the service sees
        // a separate client.
        platform::DdeBusClient client;
        // _exit leaves without running the exit handlers and buffered output inherited from the
        // test program.
        if (!client.Open(bus.Location()).ok()) {
            ::_exit(3);
        }
        client.SetChangeHandler([&](const platform::DdeChange& change) {
            const std::string line = change.item + "=" + change.value + "\n";
            (void)!::write(pipeEnds[1], line.data(), line.size());
        });
        // The service is started by the parent after the fork, so the first attempts are expected
        // to fail. 500 tries with 10 ms between them allow about 5 seconds, plus the time of the
        // calls.
        for (int i = 0; i < 500 && !client.Advise("Plant", "Data", "Level", true).ok(); ++i) {
            ::usleep(10000);
        }
        // The child does not return from here into the test code; the parent's SIGKILL ends it.
        for (;;) {
            client.Wait(std::chrono::milliseconds(100));
            (void)client.Process(16);
        }
    }
    ::close(pipeEnds[1]);
    platform::UniqueFd reading(pipeEnds[0]);
    ServedPlant plant(bus.Location());
    ASSERT_TRUE(plant.Created());
    // Asks every 2 ms for at most 10 seconds. The condition is evaluated once more at the end, so
    // it may run again after it was true and has to bear that.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    // The entry shows that the child's Advise has arrived; a change made earlier could go unheard.
    EXPECT_TRUE(waitFor([&] { return plant.server.level.HasAdvise(); }));
    EXPECT_EQ(plant.server.GetConversations().size(), 1u);
    std::string heard;
    // Gathers the child's output across calls in heard and is satisfied by length alone: two lines
    // of 9 bytes make 18. The content is compared separately afterwards.
    const auto hear = [&](const std::string& expected) {
        return waitFor([&] {
            pollfd descriptor{reading.Get(), POLLIN, 0};
            char buffer[256];
            // A zero timeout keeps the read from blocking, so the deadline in waitFor stays in
            // force when the child is silent.
            if (::poll(&descriptor, 1, 0) == 1) {
                const ssize_t got = ::read(reading.Get(), buffer, sizeof buffer);
                if (got > 0) {
                    heard.append(buffer, static_cast<std::size_t>(got));
                }
            }
            return heard.size() >= expected.size();
        });
    };
    // An advise sends the value current when the serving thread sends it:
    // each change is awaited before the next.
    plant.server.level.SetText("20");
    EXPECT_TRUE(hear("Level=20\n"));
    plant.server.level.SetText("20"); // equal: no advise
    plant.server.level.SetText("21");
    EXPECT_TRUE(hear("Level=20\nLevel=21\n"));
    EXPECT_EQ(heard, "Level=20\nLevel=21\n");

    ::kill(child, SIGKILL);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    EXPECT_TRUE(waitFor([&] { return !plant.server.level.HasAdvise(); }));
    EXPECT_TRUE(plant.server.GetConversations().empty());
}

TEST(DdeErrors, BusFailuresBecomeDdeNumbers) {
    // Builds a reply as the bus client would return it, so the mapping is tested without a daemon.
    const auto reply = [](platform::DdeStatus status, const char* name, const char* text = "") {
        platform::DdeBusReply r;
        r.status = status;
        r.errorName = name;
        r.errorText = text;
        return r;
    };
    using platform::DdeStatus;
    // The same NoReply gives a different number by transaction: request and poke have their own
    // timeouts, while on Connect it means no conversation. One Execute case has an empty error
    // name and is recognized as a timeout by its text.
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
        // Name and text are joined because either may be empty.
        SCOPED_TRACE(c.reply.errorName + c.reply.errorText);
        EXPECT_EQ(DdeErrorOf(c.reply, c.kind), c.error);
    }
}

} // namespace
