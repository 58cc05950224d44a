// The OPC client against the simulated OPC server behind the OPC layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/date_parse.h"
#include "base/text.h"
#include "platform/opc_layer.h"
#include "platform/thread_id.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/opc_simulator.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/tests/support/test_locale.h"
#include "script/plant/opc_client.h"
#include "script/value_storage.h"

using platform::OpcVariant;

namespace {

// The name without a version number. "Sim.OpcServer.1" reaches the same simulator, but the client
// keeps a connection of its own for each spelling.
constexpr const char* kServer = "Sim.OpcServer";

// Gives the day count that a VT_DATE holds. The fields are taken as they stand, with no zone
// conversion, so the caller must pass them in UTC.
double UtcDate(int year, int month, int day, int hour, int minute, int second) {
    return COleDateTime(year, month, day, hour, minute, second).GetValue();
}

// The member order matters: the registry needs the folder's path, and the simulator is built last
// on the registry and goes first. A client made inside a test is a local, so it is gone before any
// of these members.
class OpcClientTest : public ::testing::Test {
protected:
    OpcClientTest() {
        sim = std::make_unique<OpcSimulator>(registry, OpcSimulator::Options{});
        // With a single string, the item id is also the browse path. The two items below get ids
        // that differ from their paths, so a key such as "Plant.Boiler.Temp" is not an item id the
        // server knows.
        sim->AddItem("Plant.Boiler.Pressure", OpcVariant::Double(12.5));
        sim->AddItem({"Plant", "Boiler"}, "Temp", "PLC1:DB7.W12", OpcVariant::Float(80.25f));
        sim->AddItem({"Plant", "Boiler", "Burner"}, "Flame", "PLC1:M0.1", OpcVariant::Bool(true));
        sim->AddItem("Level", OpcVariant::Int(VT_I4, 7));
    }

    // For tests that look at the text alone: the quality and the stamp are dropped. The empty
    // second argument names no other computer.
    bool Read(COpcClient& client, const std::string& key, std::string& text) {
        std::uint32_t quality = 0;
        COleDateTime stamp;
        return client.ReadItem(kServer, "", key, text, quality, stamp);
    }
    // Advances the test clock by one update period and waits for the event.
    void NextUpdate() {
        // The count is taken before the clock moves. Taken afterwards, it could already include
        // the event of this update, and the wait would then ask for one more that never comes.
        const std::size_t before = sim->DataChangesSent();
        clock.Advance(1000);
        // A fatal failure in a helper leaves only the helper; the calling test runs on with the
        // old value in the table.
        ASSERT_TRUE(sim->WaitForDataChanges(before + 1));
    }

    TempFolder folder;
    platform::ComClassRegistry registry{folder.Root() + "/classes"};
    ManualClock clock;
    std::unique_ptr<OpcSimulator> sim;
};

TEST_F(OpcClientTest, FirstReadGivesTheValueAndChangesArriveWithTheUpdatePeriod) {
    COpcClient client(registry);
    std::string text;
    ASSERT_TRUE(Read(client, "Plant.Boiler.Pressure", text)) << client.GetLastErrorText();
    EXPECT_EQ(text, "12.5");
    EXPECT_EQ(sim->ItemReads(), 1U);

    // This changes only the server's side. The test clock stands still until NextUpdate(), so the
    // next read must still find 12.5.
    sim->SetValue("Plant.Boiler.Pressure", OpcVariant::Double(13.75));
    ASSERT_TRUE(Read(client, "Plant.Boiler.Pressure", text));
    EXPECT_EQ(text, "12.5") << "a read answers from the table";
    NextUpdate();
    ASSERT_TRUE(Read(client, "Plant.Boiler.Pressure", text));
    EXPECT_EQ(text, "13.75");
    EXPECT_EQ(sim->ItemReads(), 1U) << "later reads do not ask the server";
}

TEST_F(OpcClientTest, BadQualityFailsWithItsTextWhileUncertainIsReturned) {
    // The two top bits of the low quality byte decide: 0x18 has 00 there, which is bad, and 0x44
    // has 01, which is uncertain. A bad item fails the read even though the server supplies a
    // value for it.
    sim->AddItem("Bad", OpcVariant::Double(1.0), 0x18);
    sim->AddItem("Unsure", OpcVariant::Double(2.0), 0x44);
    COpcClient client(registry);
    std::string text;
    EXPECT_FALSE(Read(client, "Bad", text));
    EXPECT_EQ(client.GetLastErrorText(), "COMM_FAILURE");
    EXPECT_TRUE(Read(client, "Unsure", text));
    EXPECT_EQ(text, "2");

    // The store puts the client's error text at the end of its own German sentence, and leaves the
    // empty computer name out of the OPC(...) part.
    CDataValueStorage store;
    store.SetOpcClient(std::make_unique<COpcClient>(registry));
    EXPECT_FALSE(store.OpcRead(kServer, "", "Bad", text));
    EXPECT_EQ(store.GetLastErrorText(),
              "Der Wert OPC('Sim.OpcServer','Bad') konnte nicht gelesen werden, COMM_FAILURE");
}

TEST_F(OpcClientTest, TwoThreadsUseTwoGroupsAndAnEndedThreadsConnectionGoes) {
    COpcClient client(registry);
    std::string text;
    ASSERT_TRUE(Read(client, "Level", text));
    std::uint32_t otherThread = 0;
    std::thread other([&] {
        // Written by the other thread and read only after the join, so the plain variable needs no
        // lock.
        otherThread = platform::CurrentThreadId();
        std::string mine;
        EXPECT_TRUE(Read(client, "Level", mine));
        EXPECT_EQ(mine, "7");
    });
    other.join();
    // The join returns a moment before the system forgets the thread.
    const std::string task = "/proc/self/task/" + std::to_string(otherThread);
    // The wait is bounded to 5000 steps of a millisecond, so a thread that lingers makes the
    // checks below fail instead of hanging the run. The sweep can drop the connection only once
    // the system no longer lists the thread.
    for (int wait = 0; wait < 5000 && std::filesystem::exists(task); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The end of a thread alone removes nothing: its connection and its group stay until some
    // thread opens a new connection.
    EXPECT_EQ(client.GetConnectionCount(), 2U);
    EXPECT_EQ(sim->GroupCount(), 2U);

    // A new connection of this thread sweeps the one of the ended thread.
    std::uint32_t quality = 0;
    COleDateTime stamp;
    // The versioned name has no connection yet, so one must be made. Two connections, less the
    // swept one, plus the new one give 2 again; without the sweep the count would be 3.
    ASSERT_TRUE(client.ReadItem("Sim.OpcServer.1", "", "Level", text, quality, stamp));
    EXPECT_EQ(client.GetConnectionCount(), 2U);
    EXPECT_EQ(sim->GroupCount(), 2U);

    // A key is eight uppercase hex digits, then ":", the server, "@" and the computer. An empty
    // computer name is written as ".", so "S" with "" ends in ":S@.".
    const std::string key = COpcClient::MakeConnectionKey("S", "");
    EXPECT_EQ(key.substr(8), ":S@.");
    EXPECT_EQ(key.substr(0, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(COpcClient::MakeConnectionKey("S", "N").substr(8), ":S@N");
}

TEST_F(OpcClientTest, AKeyRefusedAsItemIdIsAddedUnderTheIdABrowseFound) {
    COpcClient client(registry);
    std::string text;
    // The server refuses "Plant.Boiler.Temp" as an item id. The client then browses the branch
    // "Plant.Boiler" for the leaf "Temp" and adds the item under the id found there.
    ASSERT_TRUE(Read(client, "Plant.Boiler.Temp", text)) << client.GetLastErrorText();
    EXPECT_EQ(text, "80.25");
    COpcServerConnection* connection = client.GetConnection(kServer, "");
    ASSERT_NE(connection, nullptr);
    // The record stays under the key the caller used, not under the item id, so a later read with
    // the same key finds it without another browse.
    const COpcItemInfo* info = connection->GetItemInfos().Find("Plant.Boiler.Temp");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->itemId, "PLC1:DB7.W12");
    EXPECT_EQ(info->name, "Temp");
    EXPECT_EQ(info->canonicalDataType, VT_R4);

    // Here the browse finds no leaf either, and the error text names the key as the caller wrote
    // it.
    EXPECT_FALSE(Read(client, "Plant.Boiler.Nothing", text));
    EXPECT_EQ(client.GetLastErrorCode(), E_FAIL);
    EXPECT_EQ(client.GetLastErrorText(), "Unknown:Plant.Boiler.Nothing");
}

TEST_F(OpcClientTest, ConnectTriesTheCurrentProgIdThePlainNameAndTheFirstVersion) {
    OpcSimulator::Options options;
    // Each further simulator needs a class id of its own, since it shares the registry with the
    // one of the fixture.
    options.classId = "{5A1C0DE0-0000-4000-8000-00000000A002}";
    options.progId = "Sim.Flat.1";
    // With no version-independent name registered, "Sim.Flat" itself leads nowhere, and only the
    // attempt with ".1" appended can reach this server.
    options.versionIndependentProgId = "";
    options.flat = true;
    OpcSimulator flat(registry, options);
    flat.AddItem("X", OpcVariant::Text("x"));
    COpcClient client(registry);
    std::string text;
    std::uint32_t quality = 0;
    COleDateTime stamp;
    EXPECT_TRUE(client.ReadItem("Sim.Flat", "", "X", text, quality, stamp))
        << client.GetLastErrorText();
    EXPECT_EQ(text, "x");

    EXPECT_FALSE(client.ReadItem("No.Such", "", "X", text, quality, stamp));
    EXPECT_EQ(client.GetLastErrorCode(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(client.GetLastErrorText(), "Could not connect to server 'No.Such'");
    // The server name is valid here, so the failure comes from the computer name. The error text
    // names only the server.
    EXPECT_FALSE(client.ReadItem(kServer, "plant-pc-7", "Level", text, quality, stamp));
    EXPECT_EQ(client.GetLastErrorText(), "Could not connect to server 'Sim.OpcServer'");
}

TEST_F(OpcClientTest, AStopDuringAWriteReconnectsAndRetriesOnce) {
    COpcClient client(registry);
    // This write sets up the connection and its group, so that the restart hits a client that
    // believes it is connected.
    ASSERT_TRUE(client.WriteItem(kServer, "", "Level", "8")) << client.GetLastErrorText();
    sim->RestartDuringNextWrite();
    EXPECT_TRUE(client.WriteItem(kServer, "", "Level", "9")) << client.GetLastErrorText();
    EXPECT_EQ(sim->GetValue("Level"), OpcVariant::Int(VT_I4, 9));
    // A second retry would push this count above 2.
    EXPECT_EQ(sim->WritesReceived(), 2U);
    EXPECT_EQ(sim->GroupCount(), 1U) << "the old group went with the old server";
}

TEST_F(OpcClientTest, ReadsFailWhileStoppedAndWorkAgainAfterARestart) {
    COpcClient client(registry);
    std::string text;
    ASSERT_TRUE(Read(client, "Level", text));
    sim->Stop();
    // The value 7 is still in the table from the read above, but the lost server is noticed before
    // the table may answer.
    EXPECT_FALSE(Read(client, "Level", text)) << "no stale value once the server is lost";
    EXPECT_EQ(client.GetLastErrorText(), "Could not connect to server 'Sim.OpcServer'");
    // The failed attempt above used up this period's reconnect. This read fails without trying
    // again, and so leaves an empty error text.
    EXPECT_FALSE(Read(client, "Level", text));
    EXPECT_EQ(client.GetLastErrorText(), "");

    sim->Start();
    sim->SetValue("Level", OpcVariant::Int(VT_I4, 11));
    EXPECT_FALSE(Read(client, "Level", text)) << "at most one reconnect per period";
    // The server has been back since Start(); only the test clock holds the client off. Moving it
    // by exactly one period is enough, so the limit itself already allows the attempt.
    clock.Advance(COpcServerConnection::kReconnectPeriodMs);
    ASSERT_TRUE(Read(client, "Level", text)) << client.GetLastErrorText();
    EXPECT_EQ(text, "11");
}

TEST_F(OpcClientTest, NumbersReadWithAPointAndWriteInTheUserLocale) {
    ScopedTestEnvironment german("de_DE.UTF-8");
    // Ends the test when the German locale is not in effect, as every text below depends on the
    // comma.
    ASSERT_EQ(GetDecimalSeparator(), ",");
    COpcClient client(registry);
    std::string text;
    ASSERT_TRUE(Read(client, "Plant.Boiler.Pressure", text));
    EXPECT_EQ(text, "12.5");
    // Writing goes by the user's locale, so "12,75" becomes 12.75, while reading gives a point in
    // any case. A text that was read can therefore not be written back unchanged here.
    ASSERT_TRUE(client.WriteItem(kServer, "", "Plant.Boiler.Pressure", "12,75"));
    EXPECT_EQ(sim->GetValue("Plant.Boiler.Pressure"), OpcVariant::Double(12.75));
    NextUpdate();
    ASSERT_TRUE(Read(client, "Plant.Boiler.Pressure", text));
    EXPECT_EQ(text, "12.75") << "values of events carry a point too";

    // A point is no decimal separator here: refused, not read as 1275.
    EXPECT_FALSE(client.WriteItem(kServer, "", "Plant.Boiler.Pressure", "12.75"));
    EXPECT_EQ(client.GetLastErrorText(), "Type mismatch.");
    // Text that is no number is refused for a VT_I4 item before it changes anything: the server
    // still holds the 7 of the fixture.
    EXPECT_FALSE(client.WriteItem(kServer, "", "Level", "many"));
    EXPECT_EQ(sim->GetValue("Level"), OpcVariant::Int(VT_I4, 7));
}

TEST_F(OpcClientTest, EveryValueTypeHasItsText) {
    struct Case {
        OpcVariant value;
        const char* text;
    };
    // The values lie where a narrower type would fail: 5000000000 does not fit 32 bits, and
    // 18000000000000000000 does not fit a signed 64-bit number. A currency counts ten-thousandths,
    // so 123450 is 12.345. True is -1, as in VARIANT_TRUE. An empty value and an array are
    // successful reads too, the array with a fixed text in place of its elements.
    const Case cases[] = {
        {OpcVariant::Int(VT_I1, -5), "-5"},
        {OpcVariant::Int(VT_I2, -300), "-300"},
        {OpcVariant::Int(VT_I4, 70000), "70000"},
        {OpcVariant::Int(VT_I8, 5000000000), "5000000000"},
        {OpcVariant::UInt(VT_UI1, 255), "255"},
        {OpcVariant::UInt(VT_UI2, 65535), "65535"},
        {OpcVariant::UInt(VT_UI4, 4000000000U), "4000000000"},
        {OpcVariant::UInt(VT_UI8, 18000000000000000000ULL), "18000000000000000000"},
        {OpcVariant::Float(0.5f), "0.5"},
        {OpcVariant::Double(-1e20), "-1E+20"},
        {OpcVariant::Bool(true), "-1"},
        {OpcVariant::Bool(false), "0"},
        {OpcVariant::Currency(123450), "12.345"},
        {OpcVariant::Date(UtcDate(2026, 12, 17, 8, 30, 0)), "17.12.2026 08:30:00"},
        {OpcVariant::Text("Kessel 1, an"), "Kessel 1, an"},
        {OpcVariant(), ""},
        {OpcVariant::Array(VT_R8, {OpcVariant::Double(1), OpcVariant::Double(2)}), "?ARRAY?"},
    };
    // A locale with a decimal comma shows that 0.5 and 12.345 keep their point whatever the user
    // has set.
    ScopedTestEnvironment german("de_DE.UTF-8");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        sim->AddItem("T" + std::to_string(i), cases[i].value);
    }
    COpcClient client(registry);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string text;
        EXPECT_TRUE(Read(client, "T" + std::to_string(i), text)) << i;
        EXPECT_EQ(text, cases[i].text) << i;
    }
}

TEST_F(OpcClientTest, TimeStampsBecomeLocalTimeAndAZeroStampIsNow) {
    // Without zone data the expected local times cannot be computed, so the test is skipped rather
    // than failed.
    if (!HasTimeZone("Europe/Berlin")) {
        GTEST_SKIP() << "no time-zone data";
    }
    ScopedTestEnvironment berlin("", "Europe/Berlin");
    // Must come before the table of cases, which takes the current time for "Zero". The clock is
    // not moved afterwards, so the client sees the very same moment.
    clock.SetLocalTime(2026, 3, 29, 12, 0, 0); // summer time since 03:00
    // 00:30 UTC is 01:30 winter time, 01:30 UTC is 03:30 summer time.
    sim->AddItem("Winter", OpcVariant::Double(1), 0xC0, UtcDate(2026, 3, 29, 0, 30, 0));
    sim->AddItem("Summer", OpcVariant::Double(2), 0xC0, UtcDate(2026, 3, 29, 1, 30, 0));
    sim->AddItem("Zero", OpcVariant::Double(3), 0xC0, 0.0);
    COpcClient client(registry);
    struct Case {
        const char* key;
        COleDateTime local;
    };
    const Case cases[] = {{"Winter", COleDateTime(2026, 3, 29, 1, 30, 0)},
                          {"Summer", COleDateTime(2026, 3, 29, 3, 30, 0)},
                          {"Zero", COleDateTime::GetCurrentTime()}};
    for (const Case& c : cases) {
        std::string text;
        std::uint32_t quality = 0;
        COleDateTime stamp;
        ASSERT_TRUE(client.ReadItem(kServer, "", c.key, text, quality, stamp)) << c.key;
        // Exact comparison of doubles is possible because both sides are whole seconds and the
        // test clock stands still.
        EXPECT_EQ(stamp.GetValue(), c.local.GetValue()) << c.key;
        EXPECT_EQ(quality, 0xC0U);
    }
}

TEST_F(OpcClientTest, BrowsingRecordsLeavesAndBranchesUnderTheirBrowseKeys) {
    COpcClient client(registry);
    std::string text;
    ASSERT_TRUE(Read(client, "Level", text));
    COpcServerConnection* connection = client.GetConnection(kServer, "");
    ASSERT_NE(connection, nullptr);
    // The entries already present show that browsing appends and does not clear.
    std::vector<std::string> names{"kept"};
    std::vector<std::string> ids{"kept"};
    // The result is the length of the list afterwards, not the number of leaves found: one entry
    // kept and two added give 3. A caller that wants the number found must pass empty lists.
    EXPECT_EQ(connection->BrowseLeaves("Plant.Boiler", "*", names, ids), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "Pressure", "Temp"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "Plant.Boiler.Pressure", "PLC1:DB7.W12"}));
    const COpcItemInfo* leaf = connection->GetItemInfos().Find("Plant.Boiler.Temp");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->itemId, "PLC1:DB7.W12");
    // Browsing only records the name and the id. Without a server handle and an item object, the
    // leaf is not yet part of the group and gets no data changes.
    EXPECT_EQ(leaf->serverHandle, 0);
    EXPECT_FALSE(leaf->item);

    names.clear();
    // A path may also be written with slashes. The record's key is the path exactly as given, plus
    // a point and the name, hence "Plant/Boiler.Burner".
    EXPECT_EQ(connection->BrowseBranches("Plant/Boiler", "", names), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"Burner"}));
    const COpcItemInfo* branch = connection->GetItemInfos().Find("Plant/Boiler.Burner");
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->name, "Burner");

    names.clear();
    ids.clear();
    EXPECT_EQ(connection->BrowseLeaves("Plant.Kitchen", "*", names, ids), 0)
        << "a branch the server refuses";
    // A refused branch counts as an empty one: the result is 0 and no error is left behind.
    EXPECT_EQ(connection->GetLastErrorCode(), 0);
    EXPECT_EQ(connection->ResolveItemId("Level"), "Level") << "a key without a point: the root";
    // The key is split at its last point, into the branch "Plant.Boiler.Burner" and the leaf
    // "Flame". A leaf that is not found gives an empty id, as the next line shows.
    EXPECT_EQ(connection->ResolveItemId("Plant.Boiler.Burner.Flame"), "PLC1:M0.1");
    EXPECT_EQ(connection->ResolveItemId("Plant.Boiler.Cold"), "");
}

TEST_F(OpcClientTest, TheLocalFilterFindsTheTextAnywhereAndAPointIsAPoint) {
    OpcSimulator::Options options;
    options.classId = "{5A1C0DE0-0000-4000-8000-00000000A003}";
    options.progId = "Sim.Lenient.1";
    options.versionIndependentProgId = "Sim.Lenient";
    // This server hands over all its names whatever the filter says, so the results below come
    // from the client's own filtering.
    options.serverFilters = false;
    OpcSimulator lenient(registry, options);
    // "OutTemp" matches "Temp" only if the text may stand anywhere, and "AxB" would match "A.B" if
    // the point stood for any character.
    for (const char* name : {"Temp", "Temp2", "OutTemp", "Pressure", "A.B", "AxB"}) {
        lenient.AddItem({"Hall"}, name, std::string("H:") + name, OpcVariant::Double(1));
    }
    COpcClient client(registry);
    COpcServerConnection* connection = client.GetConnection("Sim.Lenient", "");
    ASSERT_NE(connection, nullptr);
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    // The expected names keep the order in which the items were added; the filter drops names but
    // does not sort them.
    const Case cases[] = {{"Temp", {"Temp", "Temp2", "OutTemp"}},
                          {"A.B", {"A.B"}},
                          {"*", {"Temp", "Temp2", "OutTemp", "Pressure", "A.B", "AxB"}}};
    for (const Case& c : cases) {
        std::vector<std::string> names;
        std::vector<std::string> ids;
        connection->BrowseLeaves("Hall", c.filter, names, ids);
        EXPECT_EQ(names, c.names) << c.filter;
    }
}

TEST_F(OpcClientTest, AFlatSpaceHasLeavesButNoBranches) {
    OpcSimulator::Options options;
    options.classId = "{5A1C0DE0-0000-4000-8000-00000000A004}";
    options.progId = "Sim.Flat.1";
    options.versionIndependentProgId = "Sim.Flat";
    options.flat = true;
    OpcSimulator flat(registry, options);
    // The point in the id does not create a branch: in a flat space it is just part of the leaf's
    // name.
    flat.AddItem("Line1.Speed", OpcVariant::Double(3));
    COpcClient client(registry);
    COpcServerConnection* connection = client.GetConnection("Sim.Flat", "");
    ASSERT_NE(connection, nullptr);
    std::vector<std::string> names;
    std::vector<std::string> ids;
    EXPECT_EQ(connection->BrowseBranches("", "", names), 0);
    EXPECT_EQ(connection->BrowseLeaves("", "*", names, ids), 1);
    EXPECT_EQ(ids, (std::vector<std::string>{"Line1.Speed"}));
}

TEST_F(OpcClientTest, TheServerListNamesVersionIndependentProgIds) {
    OpcSimulator::Options options;
    options.classId = "{5A1C0DE0-0000-4000-8000-00000000A005}";
    options.progId = "Sim.Plain.1";
    // A server without a version-independent name is listed under its full ProgID instead, which
    // is why "Sim.Plain.1" keeps its number.
    options.versionIndependentProgId = "";
    OpcSimulator plain(registry, options);
    COpcClient client(registry);
    EXPECT_TRUE(client.IsAvailable());
    std::vector<std::string> names;
    // The second server is the one of the fixture, which appears once although it answers to two
    // names.
    EXPECT_EQ(client.GetServerList(names), 2);
    // Sorted so that the check does not depend on the order in which the registry lists the
    // classes.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Sim.OpcServer", "Sim.Plain.1"}));
    EXPECT_EQ(GetOpcAutomationInfo(registry), "") << "no class file for the layer";
}

TEST_F(OpcClientTest, AFailingServerEnumerationIsAFailedReadAndIsTriedAgain) {
    TempFolder other;
    // A plain file stands where the registry looks for its folder, so listing the classes fails
    // instead of coming back empty.
    const std::string notAFolder = other.Root() + "/classes";
    std::ofstream(notAFolder) << "not a folder";
    CDataValueStorage store;
    store.SetOpcClient(std::make_unique<COpcClient>(platform::ComClassRegistry(notAFolder)));
    std::string text;
    EXPECT_FALSE(store.OpcRead(kServer, "", "Level", text));
    EXPECT_EQ(store.GetLastErrorText(),
              "Der Wert OPC('Sim.OpcServer','Level') konnte nicht gelesen werden, Access is "
              "denied.");
    // With the file gone, the same store and client get past the listing and fail only at
    // connecting. The changed text shows that the first failure was not remembered.
    std::filesystem::remove(notAFolder);
    EXPECT_FALSE(store.OpcRead(kServer, "", "Level", text));
    EXPECT_EQ(store.GetLastErrorText(),
              "Der Wert OPC('Sim.OpcServer','Level') konnte nicht gelesen werden, Could not "
              "connect to server 'Sim.OpcServer'");
}

TEST_F(OpcClientTest, ScriptsReadAndWriteThroughTheStore) {
    CDataValueStorage store;
    store.SetOpcClient(std::make_unique<COpcClient>(registry));
    std::string text;
    // The store takes two spellings: the OPC('server','item') call and, below,
    // "server@computer::item" with the computer left empty.
    EXPECT_TRUE(store.GetValue("OPC('Sim.OpcServer','Plant.Boiler.Pressure')", text));
    EXPECT_EQ(text, "12.5");
    store.SetValue("Sim.OpcServer@::Level", "42");
    // The text "42" reaches the server in the item's own type, VT_I4, not as a string.
    EXPECT_EQ(sim->GetValue("Level"), OpcVariant::Int(VT_I4, 42));
    EXPECT_FALSE(store.OpcWrite(kServer, "", "Plant.Boiler.Nothing", "1"));
    EXPECT_EQ(store.GetLastErrorText(),
              "Der Wert OPC('Sim.OpcServer','Plant.Boiler.Nothing') "
              "konnte nicht gesetzt werden, Unknown:Plant.Boiler.Nothing");
}

TEST_F(OpcClientTest, ADataChangeForAHandleNotInTheTableChangesNothing) {
    COpcClient client(registry);
    std::string text;
    ASSERT_TRUE(Read(client, "Level", text));
    COpcServerConnection* connection = client.GetConnection(kServer, "");
    const COpcItemInfo* info = connection->GetItemInfos().Find("Level");
    ASSERT_NE(info, nullptr);
    const std::int32_t known = info->clientHandle;
    // The unknown handle comes first, so a mix-up of positions would show: skipping it without
    // skipping its value would give "1" instead of "2".
    const auto handles = OpcVariant::Array(
        VT_I4, {OpcVariant::Int(VT_I4, known + 1000), OpcVariant::Int(VT_I4, known)});
    const auto values =
        OpcVariant::Array(VT_VARIANT, {OpcVariant::Int(VT_I4, 1), OpcVariant::Int(VT_I4, 2)});
    const auto qualities =
        OpcVariant::Array(VT_I4, {OpcVariant::Int(VT_I4, 0xC0), OpcVariant::Int(VT_I4, 0xC0)});
    const double now = UtcDate(2026, 1, 1, 0, 0, 0);
    const auto stamps = OpcVariant::Array(VT_DATE, {OpcVariant::Date(now), OpcVariant::Date(now)});
    // A count beyond the arrays takes only what they hold.
    connection->ApplyDataChange(5, handles, values, qualities, stamps);
    // The simulator still holds 7 and the clock has not moved, so "2" can only come from the
    // direct call above.
    ASSERT_TRUE(Read(client, "Level", text));
    EXPECT_EQ(text, "2");
    // The unknown handle is passed over and leaves no new record behind.
    EXPECT_EQ(connection->GetItemInfos().GetCount(), 1U);
}

TEST_F(OpcClientTest, DeviceReadsAndDataTypesAskTheServer) {
    COpcClient client(registry);
    std::string text;
    ASSERT_TRUE(Read(client, "Level", text));
    COpcServerConnection* connection = client.GetConnection(kServer, "");
    // The clock is not advanced, so the table still holds 7; only a read that goes to the server
    // can return 8 and the new quality.
    sim->SetValue("Level", OpcVariant::Int(VT_I4, 8), 0x40);
    std::uint32_t quality = 0;
    COleDateTime stamp;
    ASSERT_TRUE(connection->ReadDeviceValue("Level", text, quality, stamp));
    EXPECT_EQ(text, "8");
    EXPECT_EQ(quality, 0x40U);
    ASSERT_TRUE(Read(client, "Level", text));
    EXPECT_EQ(text, "8") << "the device read updates the record";
    // No earlier read added this item, and its key is not its item id, so the type has to be found
    // through the id from a browse.
    EXPECT_EQ(connection->GetItemDataType("Plant.Boiler.Temp"), VT_R4);
    // Type 0 is VT_EMPTY and stands for failure here; the reason is in the connection's error
    // text, not in the client's.
    EXPECT_EQ(connection->GetItemDataType("Nothing"), 0);
    EXPECT_EQ(connection->GetLastErrorText(), "Unknown:Nothing");
}

TEST_F(OpcClientTest, AnAutomationClassThatCannotBeLoadedStaysUnavailable) {
    // A copy of the real class entry under another class id: the registry finds the class, but
    // loading it fails.
    platform::ComClassInfo foreign = platform::OpcAutomationClassInfo();
    foreign.classId = "{5A1C0DE0-0000-4000-8000-00000000AFFF}";
    ASSERT_TRUE(registry.Register(foreign).ok());
    COpcClient client(registry);
    std::string text;
    EXPECT_FALSE(Read(client, "Level", text));
    EXPECT_EQ(client.GetLastErrorText(), "Could not load OPC.Automation");
    EXPECT_FALSE(client.IsAvailable());
    // Unlike the browse calls, the server list replaces what the caller passed in, even when it
    // fails.
    std::vector<std::string> names{"old"};
    EXPECT_EQ(client.GetServerList(names), 0);
    EXPECT_TRUE(names.empty());
    // This removes the cause, yet the client has kept the result of its first attempt to load and
    // does not try again.
    ASSERT_TRUE(registry.Unregister(foreign.classId).ok());
    EXPECT_FALSE(client.IsAvailable()) << "for the client's whole life";
}

TEST(OpcTexts, QualityTexts) {
    // Only the low byte without its two lowest bits counts: 0xC3 and 0x1C0 both come down to 0xC0
    // and read "GOOD". A combination without a name is shown as a decimal number, so 0xC4 gives
    // "QUALITY(196)".
    const std::pair<std::uint32_t, const char*> rows[] = {
        {0x00, "BAD"},
        {0x40, "UNCERTAIN"},
        {0xC0, "GOOD"},
        {0x04, "CONFIG_ERROR"},
        {0x08, "NOT_CONNECTED"},
        {0x0C, "DEVICE_FAILURE"},
        {0x10, "SENSOR_FAILURE"},
        {0x14, "LAST_KNOWN"},
        {0x18, "COMM_FAILURE"},
        {0x1C, "OUT_OF_SERVICE"},
        {0x44, "LAST_USABLE"},
        {0x50, "SENSOR_CAL"},
        {0x54, "EGU_EXCEEDED"},
        {0x58, "SUB_NORMAL"},
        {0xD8, "LOCAL_OVERRIDE"},
        {0xC3, "GOOD"},
        {0x1C0, "GOOD"},
        {0xC4, "QUALITY(196)"},
        {0x80, "QUALITY(128)"},
    };
    for (const auto& [quality, text] : rows) {
        EXPECT_EQ(OpcQualityToText(quality), text) << quality;
    }
}

TEST(OpcTexts, TypeNames) {
    // Numbers without a name give "UNKNOWN", the same word as type 13, so the text alone cannot
    // tell them apart. Flags are not stripped: 0x2005, an array of R8, is not reported as "R8".
    const std::pair<VARTYPE, const char*> rows[] = {
        {1, "NULL"},
        {2, "I2"},
        {3, "I4"},
        {4, "R4"},
        {5, "R8"},
        {6, "CY"},
        {7, "DATE"},
        {8, "BSTR"},
        {9, "DISPATCH"},
        {10, "ERROR"},
        {11, "BOOL"},
        {12, "VARIANT"},
        {13, "UNKNOWN"},
        {14, "DECIMAL"},
        {16, "I1"},
        {17, "UI1"},
        {18, "UI2"},
        {19, "UI4"},
        {20, "I8"},
        {21, "UI8"},
        {22, "INT"},
        {23, "UINT"},
        {24, "VOID"},
        {25, "HRESULT"},
        {26, "PTR"},
        {27, "SAFEARRAY"},
        {28, "CARRAY"},
        {29, "USERDEFINED"},
        {30, "LPSTR"},
        {31, "LPWSTR"},
        {36, "RECORD"},
        {64, "FILETIME"},
        {65, "BLOB"},
        {66, "STREAM"},
        {67, "STORAGE"},
        {68, "STREAMED_OBJECT"},
        {69, "STORED_OBJECT"},
        {70, "BLOB_OBJECT"},
        {71, "CF"},
        {72, "CLSID"},
        {4095, "BSTR_BLOB"},
        {4096, "VECTOR"},
        {0, "UNKNOWN"},
        {15, "UNKNOWN"},
        {0x2005, "UNKNOWN"},
    };
    for (const auto& [type, text] : rows) {
        EXPECT_EQ(COpcClient::GetTypeName(type), text) << type;
    }
}

TEST(OpcTexts, ErrorTexts) {
    EXPECT_EQ(OpcErrorText(static_cast<HRESULT>(0x800706BA)), "The RPC server is unavailable.");
    // Codes from 0x80040200 on are shown by their distance from that start: 0x207 less 0x200 is 7.
    EXPECT_EQ(OpcErrorText(static_cast<HRESULT>(0x80040207)), "IDispatch error #7");
    // A code with no text of its own falls back to eight uppercase hex digits, so the number is
    // not lost to the user.
    EXPECT_EQ(OpcErrorText(static_cast<HRESULT>(0xC0040007)), "Unknown error 0xC0040007");
}

} // namespace
