// The ESPA 4.4.4 provider against the lines' ESPA paging-system simulator
// on two ptys (COM1 and COM3): the connections its resident instance
// builds, the choice of the paging system, the shared ports and the
// supervised send. The rig's clock moves only where a test moves it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/lines/tests/support/espa_paging_system_simulator.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/paging/service_provider_espa444.h"
#include "server/providers/paging/tests/support/paging_drive.h"
#include "server/providers/paging/tests/support/pty_serial_ports.h"

namespace {

using paging_test::Drive;
using provider_test::RigClock;
using simulator::EspaAnswer;
using simulator::EspaPagingSystemSimulator;
using simulator::StreamSimulator;

// Runs ESPA 4.4.4 providers against two simulated paging systems. The fixture's resident instance
// builds the process-wide connections from the "Port" setting; the providers made in the tests
// then pick one in CheckCall, open it in ConnectToService, send through it and close it in
// DisconnectFromService. Since these providers share the connections, the tests can set two of
// them against each other on one port, stepping both in turn on a single thread.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& recipient, const std::string& text) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = CServiceProviderESPA444::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", recipient, true);
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    return CCountedObjectPtr<CPageCall>(call);
}

class Espa444Provider : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ports.IsReady());
        // A pty keeps no parity: the ports open 8N1.
        for (const auto& [key, value] : {std::pair{"Baud", "9600"}, std::pair{"DataBit", "8"},
                                         std::pair{"Parity", "0"}, std::pair{"StopBit", "1"}}) {
            rig.SetSetting("ESPA444", key, value);
        }
    }
    // The connections outlive a test because they belong to the process. Emptying them here also
    // closes their ports while the ptys still exist, as the fixture's members are destroyed after
    // TearDown.
    void TearDown() override { resident.Deactivate(); }

    void Activate(const std::string& portSetting) {
        rig.SetSetting("ESPA444", "Port", portSetting);
        resident.Activate();
    }
    std::vector<int> Ports() const {
        // This local list hides the fixture's member of the same name, which owns the ptys.
        std::vector<int> ports;
        for (const CESPA444& cnn : GetEspaConnections().connections) {
            ports.push_back(cnn.GetPortNumber());
        }
        return ports;
    }

    // Checks and connects the call on `provider`: the connect's result.
    std::int32_t Connect(CServiceProviderESPA444& provider, CPageCall& call) {
        // The check has to come first: it chooses the server whose port the connect opens. A
        // refused call returns its result with no port opened, so it needs no disconnect.
        if (!provider.CheckCall(call)) {
            return provider.GetResult();
        }
        provider.ConnectToService();
        return Drive(provider, [] { return true; });
    }
    // Connect, check again, send and disconnect, as the line automaton does.
    std::int32_t Page(CServiceProviderESPA444& provider, CPageCall& call) {
        const std::int32_t connected = Connect(provider, call);
        if (connected != 0) {
            return connected;
        }
        EXPECT_TRUE(provider.CheckCall(call));
        provider.SendCall(call);
        const std::int32_t result = Drive(provider, [] { return true; });
        // Read before the disconnect, so the text belongs to the send; a failed connect returns
        // earlier and leaves the old text.
        sendError = provider.GetErrorText();
        provider.DisconnectFromService();
        EXPECT_EQ(Drive(provider, [] { return true; }), 0);
        return result;
    }

    provider_test::ProviderLineRig rig;
    // COM1 and COM3 have a paging system behind them; COM7 is the port that a test expects not to
    // open.
    paging_test::PtySerialPorts ports{{1, 3}, {7}};
    EspaPagingSystemSimulator system1{ports.MasterFd(1)};
    EspaPagingSystemSimulator system3{ports.MasterFd(3)};
    CServiceProviderESPA444 resident;
    std::string sendError;
};

TEST_F(Espa444Provider, TheTypeRunsWithTheEngine) {
    CServiceProviderInfoArray registry;
    registry.Add(CServiceProviderESPA444::kTypeId, RUNTIME_CLASS(CServiceProviderESPA444));
    // The number is written out, so that a change of kTypeId makes this test fail.
    EXPECT_TRUE(registry.HasCapability(96, kCapabilityRunsWithEngine));
    EXPECT_EQ(registry.GetLineKindMask(96), kLineKindNone);
    EXPECT_EQ(resident.GetName(), "ESPA444");
    EXPECT_EQ(resident.GetDisplayName(), "ESPA 4.4.4");
    EXPECT_EQ(resident.GetDefaultAccessNumber().GetNumber(), "-");
}

TEST_F(Espa444Provider, ActivateBuildsOneConnectionAPortAndAServerNumberAPart) {
    struct Case {
        const char* setting; // none: the default
        std::vector<int> ports;
        std::vector<int> servers;
    };
    // A port named twice gets one connection and two server numbers: in the first row servers 1
    // and 3 both point to entry 0. A part counts only with "COM" in capitals and a number above 0,
    // so the fifth row keeps COM12 alone. A plain number counts from 0: 2 means COM3.
    const Case cases[] = {
        {"COM1;COM3:;COM1", {1, 3}, {0, 1, 0}},
        {"2", {3}, {0}},
        {"0", {1}, {0}},
        // Parts that are no port take no server number: the rest move up.
        {"LPT1;COM3; COM1 ", {3, 1}, {0, 1}},
        {"com1;COM0;COMX;COM12:", {12}, {0}},
        // Without "COM" anywhere the text is a port index: 0, so COM1.
        {"LPT1", {1}, {0}},
    };
    // Without a setting: COM2.
    resident.Activate();
    // Building a connection does not open its port: COM2 here and COM12 in the table have no pty
    // in this rig. The first Activate of the loop also replaces this build without a Deactivate
    // between them.
    EXPECT_EQ(Ports(), std::vector<int>{2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Activate(c.setting);
        EXPECT_EQ(Ports(), c.ports);
        EXPECT_EQ(GetEspaConnections().serverIndexes, c.servers);
        resident.Deactivate();
        EXPECT_TRUE(GetEspaConnections().connections.empty());
        EXPECT_TRUE(GetEspaConnections().serverIndexes.empty());
    }
}

TEST_F(Espa444Provider, TheRecipientChoosesThePagingSystemAndTheCallNumber) {
    Activate("COM1;COM3");
    struct Case {
        const char* recipient;
        bool accepted;
        int server;
        const char* callNumber;
        std::int32_t result;
        const char* error;
    };
    // The part before the colon is the server number, one above the index: "2 : 4711" gives index
    // 1, and the blanks around the colon go. A number too large for an int stops at 2147483647
    // instead of wrapping round to a server that exists.
    const Case cases[] = {
        {"2 : 4711", true, 1, "4711", 0, ""},
        {"1:4711", true, 0, "4711", 0, ""},
        // The server digits are 1 to 9 only: paging system 1, unchanged.
        {"10:4711", true, 0, "10:4711", 0, ""},
        {"4711", true, 0, "4711", 0, ""},
        {"5:4711", false, 4, "4711", 5, "Server number (5) not available"},
        {"99999999999:1", false, 0, "1", 5, "Server number (2147483647) not available"},
        {"", false, 0, "", 23, ""},
        {"   ", false, 0, "", 23, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient);
        CServiceProviderESPA444 provider;
        const auto call = MakeCall(c.recipient, "x");
        EXPECT_EQ(provider.CheckCall(*call), c.accepted);
        EXPECT_EQ(provider.GetCallNumber(), c.callNumber);
        // The server index is compared for accepted calls alone; the server column of the refused
        // rows has no effect.
        if (c.accepted) {
            EXPECT_EQ(provider.GetServerIndex(), c.server);
            continue;
        }
        EXPECT_EQ(provider.GetResult(), c.result);
        if (*c.error != '\0') {
            EXPECT_EQ(provider.GetErrorText(), c.error);
        }
    }
}

TEST_F(Espa444Provider, ACallGoesToItsPagingSystemAndThePortClosesAfterIt) {
    Activate("COM1;COM3");
    CServiceProviderESPA444 provider;
    const auto call = MakeCall("2:4711", "Kessel 3 Störung");
    EXPECT_EQ(Page(provider, *call), 0) << sendError;
    const auto records = system3.Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_TRUE(records[0].wellFormed);
    EXPECT_TRUE(records[0].bccRight);
    EXPECT_EQ(records[0].address, "4711");
    EXPECT_EQ(records[0].text, "Kessel 3 St|rung"); // the German 7-bit set
    EXPECT_EQ(system1.Received(), "");
    // Both marks must be gone on each connection: handle 0 means closed, and an empty call address
    // means free for the next call.
    for (const CESPA444& cnn : GetEspaConnections().connections) {
        EXPECT_EQ(cnn.GetPortHandle(), 0);
        EXPECT_EQ(cnn.GetCallAddress(), "");
    }
}

TEST_F(Espa444Provider, APortThatDoesNotOpenEndsTheConnectWith6) {
    Activate("COM1;COM7");
    CServiceProviderESPA444 provider;
    const auto call = MakeCall("2:1", "x");
    // Connect also returns 6 only if the check accepted the call, so the server exists and the
    // failure comes from opening its port.
    EXPECT_EQ(Connect(provider, *call), 6);
    EXPECT_NE(provider.GetErrorText().find("COM7"), std::string::npos);
    // Without the engine active there is no port at all.
    resident.Deactivate();
    EXPECT_FALSE(provider.CheckCall(*call));
    EXPECT_EQ(provider.GetResult(), 5);
    EXPECT_EQ(provider.GetErrorText(), "Server number (2) not available");
}

// Servers 1 and 3 share COM1: the second call waits in "Connect" until the
// first has ended, and the port stays open until the last disconnect.
TEST_F(Espa444Provider, TwoCallsForOnePortGoOneAfterTheOther) {
    Activate("COM1;COM3;COM1");
    CServiceProviderESPA444 first;
    CServiceProviderESPA444 second;
    const auto call1 = MakeCall("1:100", "first");
    const auto call2 = MakeCall("3:200", "second");
    ASSERT_EQ(Connect(first, *call1), 0);
    // The open is counted, so the second connect succeeds on a port that is already open. The wait
    // for the busy port comes later, after SendCall.
    ASSERT_EQ(Connect(second, *call2), 0);
    first.SendCall(*call1);
    second.SendCall(*call2);
    (void)first.Run();
    // One Run has taken the first call through its connect state, and it now holds the port. It
    // has to run before the second provider does, or the second could take COM1 first.
    EXPECT_TRUE(first.IsInState(CServiceProviderESPA444::kStateSendMessage));
    bool secondWaited = false;
    bool firstDone = false;
    bool secondDone = false;
    ASSERT_TRUE(StreamSimulator::WaitUntil([&] {
        if (!firstDone && first.Run()) {
            firstDone = true;
            EXPECT_EQ(first.GetResult(), 0);
        }
        if (!secondDone) {
            secondDone = second.Run();
            // Counts as waiting only while the first call is unfinished; later the second may pass
            // through the same state without being held up.
            if (!firstDone && second.IsInState(CServiceProviderESPA444::kStateConnect)) {
                secondWaited = true;
            }
        }
        return firstDone && secondDone;
    }));
    EXPECT_TRUE(secondWaited);
    EXPECT_EQ(second.GetResult(), 0) << second.GetErrorText();
    const auto records = system1.Records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].address, "100");
    EXPECT_EQ(records[1].address, "200");
    // Servers 1 and 3 both map to entry 0. The first close lowers the count and must leave the
    // port open; the second one closes it.
    const CESPA444& port1 = GetEspaConnections().connections[0];
    first.DisconnectFromService();
    EXPECT_NE(port1.GetPortHandle(), 0);
    second.DisconnectFromService();
    EXPECT_EQ(port1.GetPortHandle(), 0);
}

// A provider that stops (or goes) in the middle of its send frees the port;
// while nobody frees it, a waiting call ends with 18 when its 60000 ms
// have run out.
TEST_F(Espa444Provider, APortLeftBusyServesTheNextCallOrTimesItOut) {
    enum class Leave { Stop, Destroy, Stay };
    for (const Leave leave : {Leave::Stop, Leave::Destroy, Leave::Stay}) {
        SCOPED_TRACE(static_cast<int>(leave));
        Activate("COM1");
        // Held by pointer so that the Destroy round can end the provider's life in the middle of
        // its send.
        auto sender = std::make_unique<CServiceProviderESPA444>();
        const auto call1 = MakeCall("1:100", "left");
        ASSERT_EQ(Connect(*sender, *call1), 0);
        // Without an answer to its selection the sender cannot finish, so it stays in the send
        // state and keeps the port busy.
        system1.QueueSelectionAnswer(EspaAnswer::Silence);
        sender->SendCall(*call1);
        // Its selection goes out and stays unanswered.
        const int selections = system1.Selections();
        ASSERT_TRUE(StreamSimulator::WaitUntil([&] {
            (void)sender->Run();
            return system1.Selections() == selections + 1;
        }));
        ASSERT_TRUE(sender->IsInState(CServiceProviderESPA444::kStateSendMessage));
        ASSERT_EQ(GetEspaConnections().connections[0].GetCallAddress(), "100");
        if (leave == Leave::Stop) {
            sender->Stop();
        } else if (leave == Leave::Destroy) {
            sender.reset();
        }

        CServiceProviderESPA444 next;
        const auto call2 = MakeCall("1:200", "next");
        // Connecting works in all three rounds, even where the port is still busy.
        ASSERT_EQ(Connect(next, *call2), 0);
        next.SendCall(*call2);
        if (leave == Leave::Stay) {
            // After 58000 ms the call must still be waiting; the next 5000 ms carry the clock past
            // the limit of 60000, and the call ends with 18.
            EXPECT_EQ(Drive(
                          next, [] { return true; }, 1000, 58000),
                      paging_test::kNotFinished);
            EXPECT_TRUE(next.IsInState(CServiceProviderESPA444::kStateConnect));
            EXPECT_EQ(Drive(
                          next, [] { return true; }, 1000, 5000),
                      18);
            EXPECT_NE(next.GetErrorText().find("busy"), std::string::npos);
        } else {
            EXPECT_EQ(Drive(next, [] { return true; }), 0) << next.GetErrorText();
            const auto records = system1.Records();
            ASSERT_FALSE(records.empty());
            // The simulator keeps the records of the rounds before, so the last one is the one to
            // look at.
            EXPECT_EQ(records.back().address, "200");
        }
        next.DisconnectFromService();
        // In the Stay round the sender is still sending and lets go of the port in its destructor.
        // That has to happen before Deactivate empties the connections; in the Destroy round the
        // pointer is already empty and the reset does nothing.
        sender.reset();
        resident.Deactivate();
    }
}

// The message text came from outside: its expressions may read, never act.
TEST_F(Espa444Provider, AClientsExpressionsRunWithoutSideEffects) {
    Activate("COM1");
    CDataValueStorage& store = rig.Engine().GetValueStorage();
    store.SetVariable("area", "Halle 3");
    CServiceProviderESPA444 provider;
    // The assignment is refused and its whole expression yields nothing, not even 'ran', so A and
    // B meet. Reading a variable and adding are allowed: "Halle 3" and 3 follow.
    const auto call = MakeCall("1:7", "A{{x := 1; 'ran'}}B {{area}} {{1+2}}");
    EXPECT_EQ(Page(provider, *call), 0) << sendError;
    const auto records = system1.Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text, "AB Halle 3 3");
    std::string x;
    // The text alone would not prove it: the store must hold no x either.
    EXPECT_FALSE(store.GetValue("x", x)) << x;
}

} // namespace
