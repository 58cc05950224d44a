// What a DDE client reads of the engine over a private dbus-daemon: the Job
// state of every line activity in German and English with LineState, and
// the CallInfo topic, filled from the call that poked Id and Index name.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/profile.h"
#include "platform/dde_bus_client.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

namespace {

using namespace engine_test;
using platform::DdeBusClient;
using platform::DdeBusReply;

// Fixture for one engine on a bus of its own. The constructor only prepares; a test calls Start
// before it uses the client, and a failed ASSERT there leaves Start alone, not the test.
struct BusEngine {
    BusEngine() : settings(folder.Path("moltrane.ini")) {
        // The bus starts first because its address goes into the settings the engine is given.
        // EXPECT is used since ASSERT returns from its function and cannot stand in a constructor.
        EXPECT_TRUE(bus.Start()) << bus.LastError();
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        (void)settings.WriteString("Settings", "MessageBus", bus.Address().c_str());
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        EngineSetup setup;
        setup.linePorts = {1, 2, 3};
        engine->SetSetup(setup);
        // The engine owns the lines it gets; each is handed the address of the vector through
        // which the tests reach them.
        engine->SetLineFactory([this] { return std::make_unique<TestLine>(&lines); });
        engine->SetCapiDetected(false, false);
    }
    ~BusEngine() {
        // The client goes first: its wait hook calls into the engine, which must still exist then.
        client.Close();
        engine->Stop();
        engine.reset();
    }
    void Start() {
        ASSERT_TRUE(engine->Start());
        ASSERT_TRUE(engine->GetDdeServer().IsPublished()) << engine->GetDdeServer().GetLastError();
        ASSERT_TRUE(client.Open(bus.Location()).ok());
        // Client and engine share the test's thread. While the client waits for a reply, this hook
        // lets the engine work off its transactions, so that a reply can come at all.
        client.SetWaitHook([this] { (void)engine->ProcessDdeTransactions(); });
    }
    std::string Value(const std::string& topic, const std::string& item) {
        const DdeBusReply reply = client.Request("Moltrane", topic, item);
        EXPECT_TRUE(reply.ok()) << topic << "!" << item << ": " << reply.errorName;
        return reply.value;
    }
    void Poke(const std::string& item, const std::string& value) {
        const DdeBusReply reply = client.Poke("Moltrane", "CallInfo", item, value);
        EXPECT_TRUE(reply.ok()) << item << ": " << reply.errorName;
    }

    // Order matters: settings takes its path from folder and is therefore declared after it, and
    // bus, as the first member, is destroyed last.
    PrivateBus bus;
    TempFolder folder;
    CProfile settings;
    std::vector<TestLine*> lines;
    std::unique_ptr<CPageEngine> engine;
    DdeBusClient client;
};

TEST(LineActivityOverDde, EveryActivityInGermanAndEnglish) {
    BusEngine f;
    f.Start();
    std::vector<std::pair<int, int>> hooked;
    f.engine->SetLineActivityHook(
        [&](int line, int activity) { hooked.emplace_back(line, activity); });
    // Three different conditions: LineState must list them in line order as -2,5,-3, and the
    // totals at the end count two lines, one active and one failed.
    f.lines[0]->runCondition = -2;
    f.lines[1]->runCondition = 5;
    f.lines[2]->runCondition = -3;
    struct Row {
        const char* state;
        const char* german;
        const char* english;
    };
    // The index is the activity number. Activities 0, 10 and 11 share state 0, so only the text
    // tells the first from the other two.
    const Row rows[] = {
        {"0", "Auftrag...", "Job..."},
        {"30", "Verbindungsaufbau...", "Connecting..."},
        {"40", "Meldung senden...", "Sending Message..."},
        {"50", "Verbindungsabbau...", "Hanging Up..."},
        {"-100", "Abbruch durch Benutzer", "User Abort..."},
        {"-10", "Sendefehler", "Transmission Failure"},
        {"300", "Auftragsstatus prüfen...", "Checking Job State..."},
        {"40", "Meldung senden...", "Sending Message..."},
        {"200", "Warten auf Quittung...", "Waiting For Sign..."},
        {"210", "Quittung empfangen...", "Receiving Sign Code..."},
        {"0", "Prüfung...", "Checking..."},
        {"0", "Prüfung...", "Checking..."},
    };
    std::vector<std::pair<int, int>> expectedHooks;
    // The language changes while the engine runs, so the texts must follow the setting without a
    // restart.
    for (const int language : {0, 1}) {
        (void)f.settings.WriteInt("Settings", "Language", language);
        for (int activity = 0; activity <= 12; ++activity) {
            SCOPED_TRACE("activity " + std::to_string(activity) + " language " +
                         std::to_string(language));
            f.engine->ReportLineActivity(2, activity);
            // Activity 12 is expected here too: the hook hears of it although the state stays. Two
            // languages times 13 activities give 26 entries.
            expectedHooks.emplace_back(2, activity);
            // 12 has no state of its own: 11's stays.
            const Row& row = rows[activity <= 11 ? activity : 11];
            EXPECT_EQ(f.Value("Job", "State"), row.state);
            EXPECT_EQ(f.Value("Job", "StateText"), language == 0 ? row.german : row.english);
            EXPECT_EQ(f.Value("System", "LineState"), "-2,5,-3");
        }
    }
    EXPECT_EQ(f.engine->GetSystemState(kLinesTotal), 2);
    EXPECT_EQ(f.engine->GetSystemState(kLinesActive), 1);
    EXPECT_EQ(f.engine->GetSystemState(kLinesFailed), 1);
    EXPECT_EQ(hooked, expectedHooks);
    // Remote access: no server on this system.
    EXPECT_FALSE(IsRasServerInstalled());
    EXPECT_FALSE(IsRasServerInUse());
}

struct CallInfoEngine : BusEngine {
    // Adds a call with the fields behind the CallInfo items filled, and returns it so that a test
    // can change single fields or ask for its id. The tests do not delete it once the list has it.
    CPageCall* AddCall(const std::string& jobId, std::uint16_t state) {
        auto* call = new CPageCall;
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_providerType = 44;
        // Two steps split by the slash. Counted from 0, step 1 is "&", while step 2, set below,
        // lies past the end and gives an empty SignCode.
        receiver.m_signSteps = "%/&";
        call->SetReceiver(&receiver);
        // What the provider learnt of the far end, in the call's own copy.
        call->GetReceiver().m_remoteNumber = "0301234";
        call->GetReceiver().m_remoteId = "R-7";
        call->m_jobId = jobId;
        call->m_clientId = "NET:10.0.0.5";
        call->m_priority = 4;
        call->m_groupName = "Team";
        call->m_groupType = 2;
        call->m_messageText = "Pumpe 3 aus";
        call->m_numericMessage = "42";
        call->m_signCode = "123";
        call->m_signStep = 2;
        call->m_source = "Signal/Pumpe";
        call->m_signSource = "Line1:+491711111";
        call->m_state = state;
        call->m_result.Set(60, "");
        call->m_sendTime = COleDateTime(2026, 3, 2, 12, 0, 5);
        call->m_sendCount = 3;
        call->m_chargeUnits = 7;
        call->m_nextActionTime = COleDateTime(2026, 3, 2, 12, 5, 0);
        call->m_callDeadline = COleDateTime(2026, 3, 2, 13, 0, 0);
        call->m_signDeadline = COleDateTime(2026, 3, 2, 12, 30, 0);
        // Set whatever the state, so a call that is not done shows that DoneTime is held back and
        // not merely unset.
        call->m_doneTime = COleDateTime(2026, 3, 2, 12, 10, 9);
        call->m_onlineTime = 95;
        engine->GetActiveCalls().Add(call, false);
        return call;
    }
};

TEST(CallInfoOverDde, APokedIdAndIndexFillEveryItem) {
    CallInfoEngine f;
    f.Start();
    // Both calls carry the same job id, so "JOB1" alone fits two calls and Index must choose.
    CPageCall* first = f.AddCall("JOB1", kCallProcessDone);
    CPageCall* second = f.AddCall("JOB1", kCallWaitingForSign);
    second->m_signStep = 1;
    second->m_clientId = "second";
    // What the first call must show. Times come day first with two blanks before the hour. The
    // keys serve again at the end, where each value must be empty.
    const std::map<std::string, std::string> finished = {
        {"ClientId", "NET:10.0.0.5"},
        {"Priority", "4"},
        {"Receiver", "Anna"},
        {"ReceiverType", "44"},
        {"Group", "Team"},
        {"GroupType", "2"},
        {"MessageText", "Pumpe 3 aus"},
        {"MessageNumeric", "42"},
        {"SignCode", ""},
        {"IsSigned", "1"},
        {"Trigger", "Signal/Pumpe"},
        {"SignSource", "Line1:+491711111"},
        {"CurrentState", "20"},
        {"Done", "1"},
        {"LastResultCode", "60"},
        {"SendTime", "02.03.2026  12:00:05"},
        {"SendCount", "3"},
        {"TotalChargeUnits", "7"},
        {"RemoteNumber", "0301234"},
        {"RemoteId", "R-7"},
        {"NextAction", "02.03.2026  12:05:00"},
        {"CallDeadline", "02.03.2026  13:00:00"},
        {"SignDeadline", "02.03.2026  12:30:00"},
        {"DoneTime", "02.03.2026  12:10:09"},
        {"TotalOnlineTime", "95"},
    };
    // A map silently drops a repeated key, so the count shows that no item was listed twice.
    ASSERT_EQ(finished.size(), 25U);
    // Index has not been poked yet; the call's own id is enough to find it.
    f.Poke("Id", first->GetCallId());
    for (const auto& [item, value] : finished) {
        EXPECT_EQ(f.Value("CallInfo", item), value) << item;
    }
    // By job id, the second match: a call still waiting at its second step.
    f.Poke("Id", "JOB1");
    // Index counts from 0, so 1 picks the second call with this job id.
    f.Poke("Index", "1");
    EXPECT_EQ(f.Value("CallInfo", "ClientId"), "second");
    EXPECT_EQ(f.Value("CallInfo", "SignCode"), "&");
    // The first call has the same sign code but shows the bare text; here the code follows in
    // brackets.
    EXPECT_EQ(f.Value("CallInfo", "MessageText"), "Pumpe 3 aus (+123)");
    EXPECT_EQ(f.Value("CallInfo", "IsSigned"), "0");
    EXPECT_EQ(f.Value("CallInfo", "Done"), "0");
    EXPECT_EQ(f.Value("CallInfo", "DoneTime"), "");

    // An id of no call and no job empties all but Id and Index.
    f.Poke("Id", "nothing");
    EXPECT_EQ(f.Value("CallInfo", "Id"), "nothing");
    // Poking Id leaves Index at the value poked before.
    EXPECT_EQ(f.Value("CallInfo", "Index"), "1");
    for (const auto& [item, value] : finished) {
        EXPECT_EQ(f.Value("CallInfo", item), "") << item;
    }
}

} // namespace
