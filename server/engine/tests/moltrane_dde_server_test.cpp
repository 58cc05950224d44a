// The engine's DDE service "Moltrane" on a private dbus-daemon, reached by a
// client as the command sender would: every System item read, pokes of the
// barring items with their event, commands executed and their Result, an
// advise loop on LineState fed by a line that changes, and pokes refused
// for want of the password or the right, which leave the value as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/dde_bus_client.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"
#include "script/dde/dde_conversation.h"
#include "script/value_storage.h"
#include "server/engine/page_engine.h"
#include "server/engine/remote_link.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/recording_application.h"
#include "server/xml/xml_document.h"

namespace {

using namespace engine_test;
using platform::DdeBusClient;
using platform::DdeBusReply;
using platform::DdeChange;
using platform::DdeStatus;

// Refuses the command words it is given, grants the rest.
class RefusingRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller& caller, const std::string& command,
                CommandRight right) override {
        asked.push_back(command + "/" + std::to_string(static_cast<int>(right)) + "/" +
                        caller.clientName);
        return refused.count(command) == 0;
    }
    std::set<std::string> refused;
    std::vector<std::string> asked;
};

struct DdeEngine {
    DdeEngine() : settings(folder.Path("moltrane.ini")) {
        EXPECT_TRUE(bus.Start()) << bus.LastError();
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        (void)settings.WriteString("Settings", "MessageBus", bus.Address().c_str());
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        EngineSetup setup;
        setup.linePorts = {1, 2};
        engine->SetSetup(setup);
        engine->SetLineFactory([this] { return std::make_unique<TestLine>(&lines); });
        engine->SetCapiDetected(false, false);
        engine->SetCommandRights(&rights);
    }
    ~DdeEngine() {
        client.Close();
        engine->Stop();
        engine.reset();
    }

    // Starts the engine (which publishes the service) and opens the client,
    // whose waits keep the engine's transactions going, as the application's
    // loop does between turns.
    void Start() {
        ASSERT_TRUE(engine->Start());
        ASSERT_TRUE(engine->GetDdeServer().IsPublished()) << engine->GetDdeServer().GetLastError();
        ASSERT_TRUE(engine->GetDdeServer().OwnsServiceName());
        ASSERT_TRUE(client.Open(bus.Location()).ok());
        client.SetWaitHook([this] { (void)engine->ProcessDdeTransactions(); });
        client.SetChangeHandler([this](const DdeChange& change) { changes.push_back(change); });
    }

    DdeBusReply Request(const std::string& topic, const std::string& item) {
        return client.Request("Moltrane", topic, item);
    }
    DdeBusReply Poke(const std::string& item, const std::string& value,
                     const std::string& topic = "System") {
        return client.Poke("Moltrane", topic, item, value);
    }
    std::string Value(const std::string& topic, const std::string& item) {
        const DdeBusReply reply = Request(topic, item);
        EXPECT_TRUE(reply.ok()) << topic << "!" << item << ": " << reply.errorName;
        return reply.value;
    }

    // Engine and client in turn until `done`, at most 5 s.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            const bool worked = engine->ProcessDdeTransactions();
            if (client.Process(100) == 0 && !worked) {
                client.Wait(std::chrono::milliseconds(2));
            }
        }
        return true;
    }
    void PumpFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        (void)PumpUntil([&] { return std::chrono::steady_clock::now() >= end; });
    }

    std::vector<std::string> XmlEvents() {
        std::vector<std::string> xml;
        for (CPageEngineEvent e = engine->GetEventQueue().Pop();
             !e.Text.empty() || !e.XmlText.empty(); e = engine->GetEventQueue().Pop()) {
            xml.push_back(e.XmlText);
        }
        return xml;
    }

    PrivateBus bus;
    TempFolder folder;
    CProfile settings;
    RefusingRights rights;
    std::vector<TestLine*> lines;
    std::unique_ptr<CPageEngine> engine;
    DdeBusClient client;
    std::vector<DdeChange> changes;
};

TEST(MoltraneDdeServer, EverySystemItemReads) {
    DdeEngine f;
    f.Start();
    auto items = f.client.ListItems("Moltrane", "System");
    ASSERT_TRUE(items.ok()) << items.error();
    const std::vector<std::string> expected = {
        "TopicItemList", "Formats", "Topics",        "SysItems",        "DeviceState",
        "Shift",         "Command", "BarringActive", "BarringLevel",    "BarringDelay",
        "PortLock",      "Result",  "LineState",     "ExtAppInstalled", "ExtAppState"};
    EXPECT_EQ(items.value(), expected);

    const std::map<std::string, std::string> values = {
        {"TopicItemList", "TopicItemList\tFormats\tTopics\tSysItems\tDeviceState\tShift\t"
                          "Command\tBarringActive\tBarringLevel\tBarringDelay\tPortLock\t"
                          "Result\tLineState\tExtAppInstalled\tExtAppState"},
        {"Formats", "TEXT\tUNICODETEXT"},
        {"Topics", "System\tSetup\tJob\tLog\tCallInfo"},
        {"DeviceState", "0"},
        {"Shift", "0"},
        {"Command", ""},
        {"BarringActive", "0"},
        {"BarringLevel", "0"},
        {"BarringDelay", ""},
        {"PortLock", "0"},
        {"Result", ""},
        {"LineState", ""},
        {"ExtAppInstalled", "0"},
        {"ExtAppState", "0"},
    };
    for (const std::string& item : expected) {
        const DdeBusReply reply = f.Request("System", item);
        ASSERT_TRUE(reply.ok()) << item << ": " << reply.errorName;
        if (item == "SysItems") {
            EXPECT_EQ(reply.value, values.at("TopicItemList"));
        } else {
            EXPECT_EQ(reply.value, values.at(item)) << item;
        }
    }
    // The engine's own values show: the start's status refresh and a failure.
    EXPECT_EQ(f.Value("Job", "Count"), "0");
    EXPECT_EQ(f.Value("Job", "Next"), "");
    EXPECT_EQ(f.Value("Job", "CallIdList"), "");
    ASSERT_TRUE(f.engine->SetFailure(1, 2, 7, "no dial tone", false).ok());
    EXPECT_EQ(f.Value("System", "DeviceState"), std::to_string(1 << 2));
    // Topics in other letter case are the same topics; others do not exist.
    EXPECT_EQ(f.Request("system", "shift").value, "0");
    EXPECT_EQ(f.Request("Nowhere", "Shift").status, DdeStatus::NoTopic);
    EXPECT_EQ(f.Request("System", "Nothing").status, DdeStatus::NoItem);
}

TEST(MoltraneDdeServer, APokedBarringTakesEffectAndPostsItsEventEachTime) {
    DdeEngine f;
    f.Start();
    (void)f.XmlEvents();
    ASSERT_TRUE(f.Poke("BarringLevel", "3").ok());
    ASSERT_TRUE(f.Poke("BarringActive", "1").ok());
    // The value the call barring check reads, and what clients read.
    EXPECT_EQ(f.engine->GetDdeItem("System", "BarringActive"), "1");
    EXPECT_EQ(f.Value("System", "BarringActive"), "1");
    ASSERT_TRUE(f.Poke("BarringActive", "1").ok()); // unchanged: the event again

    const std::vector<std::string> events = f.XmlEvents();
    ASSERT_EQ(events.size(), 3U);
    for (std::size_t i = 1; i < events.size(); ++i) {
        CXmlDocument event(events[i]);
        EXPECT_EQ(event.GetAttribute("", "Type"), "BarringChanged") << events[i];
        EXPECT_EQ(event.GetName(), "PageEvent");
        EXPECT_EQ(event.GetElementText("Active", "missing"), "1");
        EXPECT_EQ(event.GetElementText("Level", "missing"), "3");
        EXPECT_EQ(event.GetElementText("Delay", "missing"), "");
    }
    EXPECT_EQ(f.rights.asked.front(), "barring/14/DDE:Moltrane|System!BarringLevel");
}

TEST(MoltraneDdeServer, AnExecutedCommandLeavesItsReplyInResult) {
    DdeEngine f;
    f.Start();
    ASSERT_TRUE(f.client.Execute("Moltrane", "System", "[check()]").ok());
    const std::string reply = f.Value("System", "Result");
    EXPECT_EQ(reply.rfind("Moltrane ", 0), 0U) << reply;
    EXPECT_EQ(reply.back(), '0'); // not activated

    // An empty reply is not processed and empties Result.
    const DdeBusReply refused = f.client.Execute("Moltrane", "System", "[nosuchcommand()]");
    EXPECT_EQ(refused.errorName, "org.moltrane.DDE1.Error.NotProcessed");
    EXPECT_EQ(f.Value("System", "Result"), "");

    // A poke into Command runs it too and keeps the command as its value.
    ASSERT_TRUE(f.Poke("Command", "[check()]").ok());
    EXPECT_EQ(f.Value("System", "Result"), reply);
    EXPECT_EQ(f.Value("System", "Command"), "[check()]");
    // Other topics run nothing.
    EXPECT_EQ(f.client.Execute("Moltrane", "Job", "[check()]").status, DdeStatus::NotProcessed);
}

// "setuptarget" of the window program answers when its sheet closes: the
// executing client's answer and its Result wait for the later answer while
// the engine's service goes on answering.
TEST(MoltraneDdeServer, ASetupTargetAnswerWaitsForTheSheetsAnswer) {
    struct LaterApplication : RecordingApplication {
        CPageEngine* engine = nullptr;
        CRemoteLink::GiveAnswer give;
        std::string SetupTarget(const std::string& reference) override {
            (void)RecordingApplication::SetupTarget(reference);
            return engine->GetRemoteLink().AwaitLater(give);
        }
    } application;
    DdeEngine f;
    application.engine = f.engine.get();
    f.engine->SetApplication(&application);
    f.Start();
    (void)f.engine->Activate(true);
    int roundsWhileAsked = 0;
    f.client.SetWaitHook([&] {
        (void)f.engine->ProcessDdeTransactions();
        if (application.give && ++roundsWhileAsked == 20) {
            std::exchange(application.give, {})("Carol");
            (void)f.engine->GetDurableReplies().Release();
        }
    });
    ASSERT_TRUE(f.client.Execute("Moltrane", "System", "[setuptarget(Carol)]").ok());
    EXPECT_EQ(roundsWhileAsked, 20);
    EXPECT_EQ(f.Value("System", "Result"), "Carol");
    f.engine->SetApplication(nullptr);
}

// Two senders at once: each asks "moltrane" (DDE names ignore case) and
// reads the reply of its own command from Result, never the other's; a
// connection's own result goes when it leaves the bus.
TEST(MoltraneDdeServer, TwoSendersAtOnceEachReadTheirOwnResult) {
    DdeEngine f;
    f.Start();
    CDDEClientInstance first;
    CDDEClientInstance second;
    ASSERT_TRUE(first.Create(f.bus.Location()));
    ASSERT_TRUE(second.Create(f.bus.Location()));
    const auto a = std::make_shared<CDDEConv>(&first);
    const auto b = std::make_shared<CDDEConv>(&second);
    ASSERT_TRUE(a->Connect("moltrane", "system")) << std::hex << first.GetLastError();
    ASSERT_TRUE(b->Connect("MOLTRANE", "System")) << std::hex << second.GetLastError();
    EXPECT_EQ(a->GetBusServiceName(), "Moltrane");

    // The second sender's command, refused, empties the item after the
    // first one's ran: the first still reads its own reply.
    ASSERT_TRUE(a->Execute("[check()]"));
    EXPECT_FALSE(b->Execute("[nosuchcommand()]"));
    std::string ofFirst;
    std::string ofSecond = "unread";
    ASSERT_TRUE(a->RequestText("Result", ofFirst));
    ASSERT_TRUE(b->RequestText("result", ofSecond));
    EXPECT_EQ(ofFirst.rfind("Moltrane ", 0), 0U) << ofFirst;
    EXPECT_EQ(ofSecond, "");
    // A client that ran nothing reads the item, the last reply.
    EXPECT_EQ(f.Value("System", "Result"), "");
    // The other way round, with a poke into Command, which is the poking
    // client's command too.
    ASSERT_TRUE(b->PokeText("Command", "[check()]"));
    EXPECT_FALSE(a->Execute("[nosuchcommand()]"));
    ASSERT_TRUE(a->RequestText("Result", ofFirst));
    ASSERT_TRUE(b->RequestText("Result", ofSecond));
    EXPECT_EQ(ofFirst, "");
    EXPECT_EQ(ofSecond.rfind("Moltrane ", 0), 0U) << ofSecond;

    auto& topic = f.engine->GetDdeServer().GetMoltraneSystemTopic();
    EXPECT_EQ(topic.GetClientResultCount(), 2U);
    second.Shutdown();
    EXPECT_TRUE(f.PumpUntil([&] { return topic.GetClientResultCount() == 1U; }));
    first.Shutdown();
    EXPECT_TRUE(f.PumpUntil([&] { return topic.GetClientResultCount() == 0U; }));
}

// A script on the engine's own thread reaches the engine's service through
// the store's DDE client, whose waits keep the thread's service answering.
TEST(MoltraneDdeServer, AScriptReadsPokesAndExecutesOnTheEnginesService) {
    DdeEngine f;
    f.Start();
    CDataValueStorage store;
    auto client = std::make_unique<BusDdeClient>(f.bus.Location());
    BusDdeClient& dde = *client;
    store.SetDdeClient(std::move(client));
    std::string value;
    ASSERT_TRUE(store.EvaluateText("DDE('Moltrane','System','BarringLevel') := '3'; "
                                   "DDEEXEC('Moltrane','System','[check()]'); "
                                   "DDE('moltrane','system','Result')",
                                   value, ScriptMode::Full))
        << store.GetLastErrorText();
    EXPECT_EQ(value.rfind("Moltrane ", 0), 0U) << value << " " << store.GetLastErrorText();
    EXPECT_EQ(f.engine->GetDdeItem("System", "BarringLevel"), "3");
    EXPECT_EQ(dde.GetCachedCount(), 2U); // "System" and "system"

    (void)store.EvaluateText("DDEEXEC('Moltrane','System','[nosuchcommand()]')", value,
                             ScriptMode::Full);
    EXPECT_EQ(store.GetLastErrorText(), "Das DDE-Kommando \"Moltrane|System([nosuchcommand()])\" "
                                        "konnte nicht ausgeführt werden (00004009)");
    (void)store.EvaluateText("DDE('Moltrane','System','NoSuchItem')", value, ScriptMode::Full);
    EXPECT_EQ(store.GetLastErrorText(),
              "Der Wert DDE('Moltrane','System','NoSuchItem') konnte nicht gelesen werden "
              "(00004009)");
}

TEST(MoltraneDdeServer, AnAdviseLoopOnLineStateHearsALineThatChanges) {
    DdeEngine f;
    f.Start();
    ASSERT_TRUE(f.client.Advise("Moltrane", "System", "LineState", true).ok());
    ASSERT_EQ(f.lines.size(), 2U);
    f.lines[0]->runCondition = 3;
    f.engine->ReportLineActivity(0, 1);
    ASSERT_TRUE(f.PumpUntil([&] { return !f.changes.empty(); }));
    EXPECT_EQ(f.changes[0].topic, "System");
    EXPECT_EQ(f.changes[0].item, "LineState");
    EXPECT_EQ(f.changes[0].value, "3,0");
    EXPECT_EQ(f.Value("Job", "State"), "30");
    EXPECT_EQ(f.Value("Job", "StateText"), "Verbindungsaufbau...");
    EXPECT_EQ(f.engine->GetSystemState(1), 1); // lines active

    // The same states again: nothing new; the loop ended: nothing at all.
    f.engine->ReportLineActivity(0, 1);
    ASSERT_TRUE(f.client.Advise("Moltrane", "System", "LineState", false).ok());
    f.lines[1]->runCondition = -3;
    f.engine->ReportLineActivity(1, 5);
    f.PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(f.changes.size(), 1U);
    EXPECT_EQ(f.Value("System", "LineState"), "3,-3");
    EXPECT_EQ(f.engine->GetSystemState(2), 1); // lines failed
}

TEST(MoltraneDdeServerThreads, AnItemSetOnAnotherThreadIsAdvisedByTheServingThread) {
    DdeEngine f;
    f.Start();
    ASSERT_TRUE(f.client.Advise("Moltrane", "Job", "Count", true).ok());
    std::thread other([&] { f.engine->SetDdeItem("Job", "Count", "12"); });
    other.join();
    ASSERT_TRUE(f.PumpUntil([&] { return !f.changes.empty(); }));
    EXPECT_EQ(f.changes[0].value, "12");
}

TEST(MoltraneDdeServer, APokeWithoutThePasswordOrTheRightIsRefusedAndChangesNothing) {
    DdeEngine f;
    f.Start();
    (void)f.XmlEvents();
    ASSERT_TRUE(f.engine->GetCommandHandler().SetPassword("geheim"));

    // No password in front: refused, for every guarded item.
    for (const char* item :
         {"Shift", "BarringActive", "BarringLevel", "BarringDelay", "PortLock"}) {
        const DdeBusReply reply = f.Poke(item, "4");
        EXPECT_EQ(reply.errorName, "org.moltrane.DDE1.Error.AccessDenied") << item;
    }
    EXPECT_EQ(f.Poke("Id", "x", "CallInfo").status, DdeStatus::AccessDenied);
    EXPECT_EQ(f.Poke("Shift", "wrong@4").status, DdeStatus::AccessDenied);
    EXPECT_EQ(f.engine->GetCurrentShift(), 0);
    EXPECT_EQ(f.Value("System", "Shift"), "0");
    EXPECT_EQ(f.Value("System", "BarringActive"), "0");
    EXPECT_EQ(f.Value("System", "BarringDelay"), "");
    EXPECT_EQ(f.Value("System", "PortLock"), "0");
    EXPECT_TRUE(f.XmlEvents().empty());
    EXPECT_TRUE(f.rights.asked.empty()); // the password failed before the rights

    // With the password: the value without it.
    ASSERT_TRUE(f.Poke("Shift", "geheim@4").ok());
    EXPECT_EQ(f.engine->GetCurrentShift(), 4);
    EXPECT_EQ(f.Value("System", "Shift"), "4");
    ASSERT_TRUE(f.Poke("PortLock", "geheim@1").ok());
    EXPECT_EQ(f.Value("System", "PortLock"), "1");

    // The rights object refuses: the same, with the password given.
    f.rights.refused = {"barring", "shift"};
    EXPECT_EQ(f.Poke("BarringActive", "geheim@1").status, DdeStatus::AccessDenied);
    EXPECT_EQ(f.Poke("Shift", "geheim@5").status, DdeStatus::AccessDenied);
    EXPECT_EQ(f.Value("System", "BarringActive"), "0");
    EXPECT_EQ(f.engine->GetCurrentShift(), 4);
    EXPECT_TRUE(f.XmlEvents().empty());
    EXPECT_EQ(f.rights.asked.back(), "shift/6/DDE:Moltrane|System!Shift");

    // The assignment form of a command asks the same rights.
    EXPECT_EQ(f.engine->ExecuteCommand(1, "Pipe:test", "geheim@Shift=6"), "");
    EXPECT_EQ(f.engine->GetCurrentShift(), 4);
    f.rights.refused.clear();
    EXPECT_EQ(f.engine->ExecuteCommand(1, "Pipe:test", "geheim@Shift=6"), "1");
    EXPECT_EQ(f.engine->GetCurrentShift(), 6);
    EXPECT_EQ(f.engine->ExecuteCommand(1, "Pipe:test", "geheim@DeviceState=1"), "");
}

TEST(MoltraneDdeServer, ReadOnlyItemsAndARefusedShiftKeepTheirValues) {
    DdeEngine f;
    f.Start();
    EXPECT_EQ(f.Poke("DeviceState", "1").errorName, "org.moltrane.DDE1.Error.ReadOnly");
    EXPECT_EQ(f.Poke("Result", "x").errorName, "org.moltrane.DDE1.Error.ReadOnly");
    EXPECT_EQ(f.Poke("Count", "5", "Job").status, DdeStatus::ReadOnly);

    // Shifts under script or input control refuse a poked shift.
    (void)f.settings.WriteInt("Settings", "ShiftControlMode", 1);
    EXPECT_EQ(f.Poke("Shift", "2").status, DdeStatus::NotProcessed);
    EXPECT_EQ(f.Value("System", "Shift"), "0");
    (void)f.settings.WriteInt("Settings", "ShiftControlMode", 0);
    EXPECT_EQ(f.Poke("Shift", "-1").status, DdeStatus::NotProcessed);
    ASSERT_TRUE(f.Poke("Shift", "2").ok());
    EXPECT_EQ(f.engine->GetCurrentShift(), 2);
}

TEST(MoltraneDdeServer, APokeAdvisesItsClientsOnceAlsoWithTheSameValue) {
    DdeEngine f;
    f.Start();
    ASSERT_TRUE(f.client.Advise("Moltrane", "System", "Shift", true).ok());
    ASSERT_TRUE(f.Poke("Shift", "3").ok());
    ASSERT_TRUE(f.Poke("Shift", "3").ok());
    ASSERT_TRUE(f.PumpUntil([&] { return f.changes.size() >= 2; }));
    f.PumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(f.changes.size(), 2U);
    EXPECT_EQ(f.changes[0].value, "3");
    EXPECT_EQ(f.changes[1].value, "3");
}

TEST(MoltraneDdeServer, APokedCallInfoIdRunsTheCallInfoRefresh) {
    DdeEngine f;
    f.Start();
    int refreshes = 0;
    f.engine->GetDdeServer().SetCallInfoRefresh([&] {
        ++refreshes;
        f.engine->SetDdeItem("CallInfo", "Receiver", "Meier");
    });
    ASSERT_TRUE(f.Poke("Id", "0042", "CallInfo").ok());
    ASSERT_TRUE(f.Poke("Index", "1", "CallInfo").ok());
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(f.Value("CallInfo", "Id"), "0042");
    EXPECT_EQ(f.Value("CallInfo", "Receiver"), "Meier");
    EXPECT_EQ(f.Poke("Receiver", "x", "CallInfo").status, DdeStatus::ReadOnly);
}

TEST(MoltraneDdeServer, WithoutABusTheEngineStillKeepsItsItems) {
    TempFolder folder;
    CProfile settings(folder.Path("moltrane.ini"));
    (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
    (void)settings.WriteString("Settings", "MessageBus",
                               ("unix:path=" + folder.Path("none")).c_str());
    CPageEngine engine;
    engine.SetSettingsFile(&settings);
    engine.SetCapiDetected(false, false);
    ASSERT_TRUE(engine.Start()); // the engine runs without its DDE service
    EXPECT_FALSE(engine.GetDdeServer().IsPublished());
    EXPECT_FALSE(engine.GetDdeServer().GetLastError().empty());
    ASSERT_TRUE(engine.SetCurrentShift(5));
    EXPECT_EQ(engine.GetDdeItem("System", "Shift"), "5");
    EXPECT_EQ(engine.GetDdeItem("Job", "Count"), "0");
    EXPECT_EQ(engine.GetDdeItem("System", "NoSuchItem"), "");
    engine.Stop();
}

} // namespace
