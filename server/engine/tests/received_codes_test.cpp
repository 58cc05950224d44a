// The engine's handling of short messages and rings that the lines'
// acknowledgement listeners hand on: a code acknowledges only its sender's
// calls, log-in and log-out touch only the sender's receivers, and remote
// control needs a configured sender and the password.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iomanager/tests/support/pivdex_copy.h"
#include "server/engine/pivdex_io.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/group.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"

namespace {

using namespace engine_test;

constexpr const char* kOwnNumber = "+491711111";
constexpr const char* kOtherNumber = "+491712222";
// Receivers of this type log in and out (capability 8).
constexpr std::uint16_t kLoggingType = 10;

struct ReceivedCodesBench : SubmissionBench {
    ReceivedCodesBench() {
        if (GetInstalledSetup() == nullptr) {
            ownSetup = std::make_unique<CSetup>();
            scope = std::make_unique<ScopedSetup>(*ownSetup);
        }
        ServiceProviderInfo info;
        info.capabilities = 8;
        info.create = [] { return std::make_unique<NamedProvider>(0); };
        (void)engine->GetProviders().Register(kLoggingType, std::move(info));
        receiver = AddReceiver("Anna");
        receiver->m_phoneNumber = CPhoneNumber("49", "171", "1111", false);
    }
    CReceiver* AddNumbered(const std::string& name, const char* subscriber,
                           std::uint16_t type = kLoggingType) {
        CReceiver* added = AddReceiver(name, type);
        added->m_phoneNumber = CPhoneNumber("49", "171", subscriber, false);
        return added;
    }
    ~ReceivedCodesBench() {
        scope.reset();
        ownSetup.reset();
    }
    CPageCall* AddWaitingCall(const std::string& signSteps, const char* subscriber = "1111") {
        CPageCall* call =
            AddActiveCall(kCallWaitingForSign, 5, COleDateTime::GetCurrentTime(), kOfflineType);
        call->GetReceiver().m_signSteps = signSteps;
        call->GetReceiver().m_phoneNumber = CPhoneNumber("49", "171", subscriber, false);
        call->m_successSent = 1;
        return call;
    }
    void Text(const std::string& sender, const std::string& text) {
        engine->GetReceivedCodeHandler().HandleReceivedText(std::string("Line1:") + sender, sender,
                                                            text);
    }
    CSignal* AddRemoteCode(const std::string& code) {
        auto* signal = new CSignal;
        signal->m_nKind = CSignal::kKindRemoteControl;
        signal->m_sName = "Gate";
        signal->m_sRemoteControlCode = code;
        signal->m_nUsage = 1;
        signal->ResetState();
        engine->GetSignalList().Append(signal);
        return signal;
    }
    std::unique_ptr<CSetup> ownSetup;
    std::unique_ptr<ScopedSetup> scope;
    CReceiver* receiver = nullptr;
};

TEST(ReceivedCodes, ACodeAcknowledgesOnlyTheSendersCalls) {
    struct Case {
        std::string sender;
        std::string text;
        bool signs;
    };
    const Case cases[] = {
        {kOwnNumber, "123 seen", true},
        {kOtherNumber, "123 seen", false},
        {kOwnNumber, "124 seen", false},
        {kOwnNumber, "<?xml version=\"1.0\"?><a>123</a>", false},
        {kOwnNumber, std::string(2000, '1'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender + " " + c.text.substr(0, 30));
        ReceivedCodesBench bench;
        GetInstalledSetup()->m_ownLocation = CPhoneNumber("49", "30", "1234", false);
        CPageCall* call = bench.AddWaitingCall("123");
        bench.Text(c.sender, c.text);
        EXPECT_EQ(call->m_state == kCallSigned, c.signs);
        if (c.signs) {
            EXPECT_NE(call->m_signText.find("seen"), std::string::npos) << call->m_signText;
        }
    }
}

TEST(ReceivedCodes, LoginAndLogoutOnlyForTheSendersReceivers) {
    ReceivedCodesBench bench;
    CReceiver* second = bench.AddReceiver("Anna2");
    second->m_phoneNumber = CPhoneNumber("49", "171", "1111", false);
    CReceiver* other = bench.AddReceiver("Bert");
    other->m_phoneNumber = CPhoneNumber("49", "171", "2222", false);
    bench.Text(kOwnNumber, "LOGOUT");
    EXPECT_FALSE(bench.receiver->m_active);
    EXPECT_FALSE(second->m_active);
    EXPECT_TRUE(other->m_active);
    bench.Text(kOwnNumber, "login");
    EXPECT_TRUE(bench.receiver->m_active);
    EXPECT_TRUE(second->m_active);
    // From a number no receiver has: an acknowledgement text, nobody logged out.
    bench.Text("+499999", "logout");
    EXPECT_TRUE(bench.receiver->m_active);
    EXPECT_TRUE(other->m_active);
}

TEST(ReceivedCodes, RemoteControlNeedsAReceiverAndThePassword) {
    ReceivedCodesBench bench;
    GetInstalledSetup()->m_remoteControlPassword = "pw";
    bench.AddRemoteCode("10506");
    // The signal acknowledges with "Signal/Gate": a call whose step and sign
    // code make that answer shows it.
    const auto waiting = [&bench] {
        CPageCall* call = bench.AddWaitingCall("Signal");
        call->m_signCode = "/Gate";
        return call;
    };
    CPageCall* first = waiting();
    bench.Text(kOwnNumber, "pw#10506");
    EXPECT_EQ(first->m_state, kCallSigned);
    // Not a configured receiver.
    CPageCall* second = waiting();
    bench.Text("+499999", "pw#10506");
    EXPECT_NE(second->m_state, kCallSigned);
    // Three wrong passwords within the hour, then the right one is refused.
    for (int i = 0; i < 3; ++i) {
        bench.Text(kOwnNumber, "px#10506");
    }
    bench.Text(kOwnNumber, "pw#10506");
    EXPECT_NE(second->m_state, kCallSigned);
    // An hour later the sender may again.
    bench.clock.Advance(CPageEngine::kRemoteControlFailureWindowMs);
    bench.Text(kOwnNumber, "pw#10506");
    EXPECT_EQ(second->m_state, kCallSigned);
}

TEST(ReceivedCodes, WithoutPasswordAHashTextIsAnAcknowledgement) {
    ReceivedCodesBench bench;
    CPageCall* call = bench.AddWaitingCall("#1");
    bench.Text(kOwnNumber, "#1");
    EXPECT_EQ(call->m_state, kCallSigned);
}

TEST(ReceivedCodes, RingsAcknowledgeTheCallersCallsWithStar) {
    ReceivedCodesBench bench;
    CPageCall* call = bench.AddWaitingCall("*");
    bench.engine->GetReceivedCodeHandler().HandleRingCode("Line1", "");
    EXPECT_NE(call->m_state, kCallSigned);
    bench.engine->GetReceivedCodeHandler().HandleRingCode("Line1", kOtherNumber);
    EXPECT_NE(call->m_state, kCallSigned);
    bench.engine->GetReceivedCodeHandler().HandleRingCode("Line1", kOwnNumber);
    EXPECT_EQ(call->m_state, kCallSigned);
}

// An ISDN caller's number vouches for nothing: it acknowledges, and runs
// the remote-control "*" of a released call, only as a configured
// receiver's, and then only that receiver's calls.
TEST(ReceivedCodes, AnIsdnCallersNumberCountsOnlyAsAReceiversForItsCalls) {
    ReceivedCodesBench bench;
    ReceivedCodeHandler& handler = bench.engine->GetReceivedCodeHandler();
    CPageCall* own = bench.AddWaitingCall(kOwnNumber);
    CPageCall* other = bench.AddWaitingCall(kOwnNumber, "2222");
    EXPECT_FALSE(handler.HandleCallerCode("ISDN[1]", "", nullptr));
    EXPECT_FALSE(handler.HandleCallerCode("ISDN[1]/+499999", "+499999", nullptr));
    EXPECT_NE(own->m_state, kCallSigned);
    EXPECT_TRUE(
        handler.HandleCallerCode("ISDN[1]/" + std::string(kOwnNumber), kOwnNumber, nullptr));
    EXPECT_EQ(own->m_state, kCallSigned);
    EXPECT_NE(other->m_state, kCallSigned);

    bench.AddRemoteCode("*");
    const auto waiting = [&bench] {
        CPageCall* call = bench.AddWaitingCall("Signal");
        call->m_signCode = "/Gate";
        return call;
    };
    CPageCall* gate = waiting();
    handler.HandleReleasedCall("ISDN[1]", "");
    handler.HandleReleasedCall("ISDN[1]/+499999", "+499999");
    EXPECT_NE(gate->m_state, kCallSigned);
    handler.HandleReleasedCall("ISDN[1]/" + std::string(kOwnNumber), kOwnNumber);
    EXPECT_EQ(gate->m_state, kCallSigned);
}

TEST(ReceivedCodes, TheTableOfReceivedCodes) {
    // Log-in and log-out of every receiver of the sender's number, each
    // answering the state it had.
    {
        ReceivedCodesBench bench;
        CReceiver* second = bench.AddNumbered("Anna2", "1111");
        CReceiver* other = bench.AddNumbered("Bert", "2222");
        bench.receiver->m_active = false;
        EXPECT_EQ(bench.engine->ActivateTarget(bench.receiver, true, "test", 1), "0");
        EXPECT_EQ(bench.engine->ActivateTarget(second, true, "test", 1), "1");
        EXPECT_EQ(bench.engine->ActivateTarget(nullptr, true, "test", 1), "");
        bench.Text(kOwnNumber, "LOGOUT");
        EXPECT_FALSE(bench.receiver->m_active);
        EXPECT_FALSE(second->m_active);
        EXPECT_TRUE(other->m_active);
        bench.Text(kOwnNumber, "LOGIN");
        EXPECT_TRUE(bench.receiver->m_active);
        EXPECT_TRUE(second->m_active);
    }
    // A receiver handed in by a provider is logged out only when it has the
    // sender's number.
    {
        ReceivedCodesBench bench;
        CReceiver* other = bench.AddNumbered("Bert", "2222");
        bench.engine->HandleReceivedCode("Line1", kOwnNumber, "logout", nullptr, other, "");
        EXPECT_TRUE(other->m_active);
        EXPECT_FALSE(bench.receiver->m_active);
    }
    // The sender's number as the code: only that receiver's calls.
    {
        ReceivedCodesBench bench;
        CPageCall* own = bench.AddWaitingCall(kOwnNumber);
        CPageCall* foreign = bench.AddWaitingCall(kOwnNumber, "2222");
        bench.Text(kOwnNumber, "");
        EXPECT_EQ(own->m_state, kCallSigned);
        EXPECT_NE(foreign->m_state, kCallSigned);
    }
    // A call handed in: acknowledged only for its own receiver's number.
    {
        ReceivedCodesBench bench;
        CPageCall* own = bench.AddWaitingCall("%");
        CPageCall* foreign = bench.AddWaitingCall("%", "2222");
        bench.engine->HandleReceivedCode("Line1", kOwnNumber, "x", foreign, nullptr, "");
        EXPECT_NE(foreign->m_state, kCallSigned);
        bench.engine->HandleReceivedCode("Line1", kOwnNumber, "x", own, nullptr, "Modem:");
        EXPECT_EQ(own->m_state, kCallSigned);
    }
    // An unknown sender acknowledges nothing, also with the right code.
    {
        ReceivedCodesBench bench;
        CPageCall* call = bench.AddWaitingCall("123");
        bench.Text("+499999", "123");
        EXPECT_NE(call->m_state, kCallSigned);
    }
    // Gateway documents: from the receiver's own number, and from another.
    {
        ReceivedCodesBench bench;
        CPageCall* call = bench.AddWaitingCall("%");
        const std::string ack = "<ack id=\"" + call->GetShortCallId() + "\"/>";
        bench.Text(kOtherNumber, ack);
        EXPECT_NE(call->m_state, kCallSigned);
        bench.Text(kOwnNumber, ack);
        EXPECT_EQ(call->m_state, kCallSigned);
    }
}

// One gateway document on a bench with a waiting call of Anna (pending
// options 0x6; sign step "%", "&" for process done, or "X" for a call that
// waits for no answer, so that the option fields stay to be seen: once a
// call took an answer, its end clears the selected option), two capable receivers of device
// "+491713333" and one that cannot log in.
struct GatewayBench : ReceivedCodesBench {
    GatewayBench() {
        receiver->m_providerType = kLoggingType;
        call = AddWaitingCall("%");
        call->m_optionMask = 0x6;
        deviceA = AddNumbered("DevA", "3333");
        deviceB = AddNumbered("DevB", "3333");
        plain = AddNumbered("Plain", "3333", kOfflineType);
        group = new CGroup;
        group->m_name = "Team";
        EXPECT_TRUE(engine->GetTargetList().Add(group));
    }
    void Run(const std::string& xml, CPageEngine::GatewayOrigin origin, const std::string& sender,
             const std::string& steps = "%") {
        call->GetReceiver().m_signSteps = steps;
        if (steps == "X") {
            call->m_state = kCallWaiting; // takes no answer
        }
        std::string text = xml;
        for (std::size_t at = text.find("$ID"); at != std::string::npos; at = text.find("$ID")) {
            text.replace(at, 3, call->GetShortCallId());
        }
        for (std::size_t at = text.find("$CALL"); at != std::string::npos;
             at = text.find("$CALL")) {
            text.replace(at, 5, call->GetCallId());
        }
        engine->ExecuteQuorvaneCommand("Gateway", sender, text, origin);
    }
    CPageCall* call = nullptr;
    CReceiver* deviceA = nullptr;
    CReceiver* deviceB = nullptr;
    CReceiver* plain = nullptr;
    CGroup* group = nullptr;
};

TEST(GatewayCommands, TheTableOfDocuments) {
    using Origin = CPageEngine::GatewayOrigin;
    constexpr auto kGateway = Origin::GatewayConnection;
    constexpr auto kBySender = Origin::ReceivedCode;
    constexpr const char* kDevice = "+491713333";
    struct Case {
        const char* name;
        const char* xml;
        Origin origin;
        const char* sender;
        std::uint16_t state;    // the call's state afterwards
        std::uint32_t pending;  // its pending options
        std::uint32_t selected; // its selected option
        const char* active;     // Anna, DevA, DevB, Plain logged in
        const char* steps = "%";
    };
    const Case cases[] = {
        {"ack o=2 without result", "<ack id=\"$ID\" o=\"2\"/>", kGateway, "", kCallSigned, 0x6, 0,
         "1111"},
        {"ack o=2 without result: the option", "<ack id=\"$ID\" o=\"2\"/>", kGateway, "",
         kCallWaiting, 0x6, 2, "1111", "X"},
        {"ack o=0 without result", "<ack id=\"$ID\" o=\"0\"/>", kGateway, "", kCallSigned, 0, 0,
         "1111"},
        {"ack without o", "<ack id=\"$ID\"/>", kGateway, "", kCallSigned, 0, 0, "1111"},
        {"ack o=0 with result", "<ack id=\"$ID\" o=\"0\" result=\"5\"/>", kGateway, "", kCallSigned,
         0x6, 0, "1111"},
        {"ack o=4 result=7", "<ack id=\"$ID\" o=\"4\" result=\"7\"/>", kGateway, "", kCallWaiting,
         0x6, 4, "1111", "X"},
        {"ack o=4 result=0", "<ack id=\"$ID\" o=\"4\" result=\"0\"/>", kGateway, "", kCallWaiting,
         0, 0, "1111", "X"},
        {"done o=3 result=0", "<done id=\"$ID\" o=\"3\" result=\"0\"/>", kGateway, "",
         kCallProcessDone, 0, 0, "1111", "&"},
        {"nak by short id", "<nak id=\"$ID\" o=\"2\"/>", kGateway, "", kCallRejected, 0x6, 0,
         "1111"},
        {"ack by call id", "<ack id=\"$CALL\"/>", kGateway, "", kCallSigned, 0, 0, "1111"},
        {"unknown id", "<ack id=\"ZZZZ\"/>", kGateway, "", kCallWaitingForSign, 0x6, 0, "1111"},
        {"no command", "<sign id=\"$ID\"/>", kGateway, "", kCallWaitingForSign, 0x6, 0, "1111"},
        {"no XML", "ack id=$ID", kGateway, "", kCallWaitingForSign, 0x6, 0, "1111"},
        {"broken XML", "<ack id=\"$ID\">", kGateway, "", kCallWaitingForSign, 0x6, 0, "1111"},
        {"attribute names are exact", "<ack ID=\"$ID\"/>", kGateway, "", kCallWaitingForSign, 0x6,
         0, "1111"},
        {"logout of a device's receivers", "<logout usr=\"Nobody\" addr=\"+491713333\"/>", kGateway,
         "", kCallWaitingForSign, 0x6, 0, "1001"},
        {"logout of the user and the device", "<logout usr=\"Anna\" addr=\"+491713333\"/>",
         kGateway, "", kCallWaitingForSign, 0x6, 0, "0001"},
        {"login without addr uses the sender", "<logout/>", kGateway, kDevice, kCallWaitingForSign,
         0x6, 0, "1001"},
        {"a group is no user", "<logout usr=\"Team\"/>", kGateway, "", kCallWaitingForSign, 0x6, 0,
         "1111"},
        // From a received code: only what the sender vouches for.
        {"ack from the receiver's number", "<ack id=\"$ID\" o=\"2\"/>", kBySender, kOwnNumber,
         kCallSigned, 0x6, 0, "1111"},
        {"ack from another number", "<ack id=\"$ID\" o=\"0\"/>", kBySender, kOtherNumber,
         kCallWaitingForSign, 0x6, 0, "1111"},
        {"nak from another number", "<nak id=\"$CALL\"/>", kBySender, kOtherNumber,
         kCallWaitingForSign, 0x6, 0, "1111"},
        {"ack without a sender", "<ack id=\"$ID\"/>", kBySender, "", kCallWaitingForSign, 0x6, 0,
         "1111"},
        {"logout of the own device", "<logout/>", kBySender, kDevice, kCallWaitingForSign, 0x6, 0,
         "1001"},
        {"logout of another addr", "<logout addr=\"+491713333\"/>", kBySender, kOwnNumber,
         kCallWaitingForSign, 0x6, 0, "1111"},
        {"logout of a user of another number", "<logout usr=\"Anna\"/>", kBySender, kDevice,
         kCallWaitingForSign, 0x6, 0, "1001"},
        {"logout of the sender's own user", "<logout usr=\"Anna\"/>", kBySender, kOwnNumber,
         kCallWaitingForSign, 0x6, 0, "0111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayBench bench;
        bench.Run(c.xml, c.origin, c.sender, c.steps);
        EXPECT_EQ(bench.call->m_state, c.state);
        EXPECT_EQ(bench.call->m_optionMask, c.pending);
        EXPECT_EQ(bench.call->m_optionValue, c.selected);
        std::string active;
        for (const CReceiver* r : {bench.receiver, bench.deviceA, bench.deviceB, bench.plain}) {
            active += r->m_active ? '1' : '0';
        }
        EXPECT_EQ(active, c.active);
    }
}

TEST(GatewayCommands, LoginLogsTheUserAndTheDeviceInAgain) {
    GatewayBench bench;
    bench.Run("<logout usr=\"Anna\" addr=\"+491713333\"/>",
              CPageEngine::GatewayOrigin::GatewayConnection, "");
    bench.Run("<login usr=\"Anna\" addr=\"+491713333\" reason=\"3\"/>",
              CPageEngine::GatewayOrigin::GatewayConnection, "");
    EXPECT_TRUE(bench.receiver->m_active);
    EXPECT_TRUE(bench.deviceA->m_active);
    EXPECT_TRUE(bench.deviceB->m_active);
}

// A DAVedez gateway's status lists name the recipient and the text; the
// call is found by its service call id (recipient, tab, 150 characters),
// also when the gateway gives the number in international form: the own
// location's country code and national template make it national.
TEST(ReceivedCodes, GatewayReportsFinishAcknowledgeOrRejectTheirCall) {
    using List = ReceivedCodeHandler::DeliveryList;
    const std::string longText(200, 'x');
    struct Case {
        const char* name;
        List list;
        std::string recipient;
        std::string text;
        std::string steps;
        std::uint16_t state;
    };
    const Case cases[] = {
        {"read receipt", List::Read, "0441111", "Pumpe steht", "%", kCallSigned},
        {"international form", List::Read, "+41441111", "Pumpe steht", "%", kCallSigned},
        {"another country", List::Read, "+49441111", "Pumpe steht", "%", kCallWaitingForSign},
        {"another text", List::Read, "0441111", "Pumpe laeuft", "%", kCallWaitingForSign},
        {"first 150 characters", List::Read, "0441111", longText, "%", kCallSigned},
        {"negative", List::NegativeAck, "0441111", "Pumpe steht", "%", kCallRejected},
        {"negative without a choice", List::NegativeAck, "0441111", "Pumpe steht", "123",
         kCallWaitingForSign},
        // Delivered once and awaiting its answer: the model sends it again
        // until the sign deadline.
        {"not deliverable", List::Unsent, "0441111", "Pumpe steht", "%", kCallWaitingForSign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedCodesBench bench;
        CPhoneNumber own("41", "44", "9999", false);
        own.SetTemplates("00EFG", "0FG", "G");
        GetInstalledSetup()->m_ownLocation = own;
        CPageCall* call = bench.AddWaitingCall(c.steps);
        const std::string body = c.text == longText ? std::string(150, 'x') : "Pumpe steht";
        call->m_serviceCallId = "0441111\t" + body;
        bench.engine->GetReceivedCodeHandler().HandleDeliveryReport("Line1:" + c.recipient,
                                                                    c.recipient, c.text, c.list);
        EXPECT_EQ(call->m_state, c.state);
        if (c.list == List::Unsent) {
            EXPECT_EQ(call->m_result.GetCode(), 20);
        }
    }
}

// Only an open call takes a report: of two with the same key the finished
// one is passed over, and a report of a finished call changes nothing.
TEST(ReceivedCodes, GatewayReportsPassFinishedCalls) {
    ReceivedCodesBench bench;
    CPageCall* done = bench.AddWaitingCall("%");
    done->m_serviceCallId = "0171\tA";
    done->m_state = kCallRejected;
    CPageCall* open = bench.AddWaitingCall("%");
    open->m_serviceCallId = "0171\tA";
    auto& handler = bench.engine->GetReceivedCodeHandler();
    handler.HandleDeliveryReport("Line1:0171", "0171", "A",
                                 ReceivedCodeHandler::DeliveryList::Read);
    EXPECT_EQ(done->m_state, kCallRejected);
    EXPECT_EQ(open->m_state, kCallSigned);
    handler.HandleDeliveryReport("Line1:0171", "0171", "A",
                                 ReceivedCodeHandler::DeliveryList::Unsent);
    EXPECT_EQ(open->m_state, kCallSigned);
    EXPECT_TRUE(handler.IsAnySignPending() == bench.engine->HasSignPendingCall());
}

// "<password>#<command>" switches an output of Pivdex's simulated plug-in,
// loaded by a private copy of the library; a wrong check number is refused
// with 129 in the engine's log, and after three wrong passwords the right
// one from that sender is refused.
TEST(ReceivedCodes, RemoteControlSwitchesPivdexOutputs) {
    pivdex_test::PivdexCopy copy;
    copy.AddSimulator("SIMULATOR");
    copy.WriteConfiguration("[Pivdex]\nService1=SIMULATOR\n");
    pivdex_test::SimulatorControl plugIn = copy.Simulator("SIMULATOR");
    const pivdex_test::PivdexExports& pivdex = copy.Load();
    ASSERT_EQ(pivdex.Open(), 0);
    PivdexEntryPoints entries;
    entries.state = pivdex.State;
    entries.open = pivdex.Open;
    entries.close = pivdex.Close;
    entries.getInput = pivdex.GetInput;
    entries.getOutput = pivdex.GetOutput;
    entries.setOutput = pivdex.SetOutput;
    entries.setOutputImpulse = pivdex.SetOutputImpulse;
    entries.isOutputAvailable = pivdex.IsOutputAvailable;
    entries.getFirstService = pivdex.GetFirstService;
    entries.getNextService = pivdex.GetNextService;
    entries.serviceGetNumberOutputs = pivdex.ServiceGetNumberOutputs;
    PivdexIoManager io(entries);

    ReceivedCodesBench bench;
    bench.engine->SetIoManager(&io);
    GetInstalledSetup()->m_remoteControlPassword = "pw";
    const auto logged = [&bench](std::int32_t code) {
        CPageCallArray& log = bench.engine->GetDoneCalls();
        for (int i = 0; i < log.GetCount(); ++i) {
            if (log.GetAt(i)->m_result.GetCode() == code) {
                return log.GetAt(i)->m_result.GetInfoText();
            }
        }
        return std::string();
    };

    bench.Text(kOwnNumber, "pw#10506");
    EXPECT_EQ(plugIn.Output(4), 1);
    bench.Text(kOwnNumber, "pw#00505");
    EXPECT_EQ(plugIn.Output(4), 0);
    bench.Text(kOwnNumber, "pw#10507");
    EXPECT_EQ(plugIn.Output(4), 0);
    EXPECT_EQ(logged(129), "CMD=10507");
    // The password never reaches the log.
    for (int i = 0; i < bench.engine->GetDoneCalls().GetCount(); ++i) {
        EXPECT_EQ(bench.engine->GetDoneCalls().GetAt(i)->m_result.GetInfoText().find("pw#"),
                  std::string::npos);
    }

    for (int i = 0; i < 3; ++i) {
        bench.Text(kOwnNumber, "px#10506");
    }
    bench.Text(kOwnNumber, "pw#10506");
    EXPECT_EQ(plugIn.Output(4), 0);
    // Another receiver's number is not cut off.
    CReceiver* other = bench.AddReceiver("Bert");
    other->m_phoneNumber = CPhoneNumber("49", "171", "2222", false);
    bench.Text(kOtherNumber, "pw#10506");
    EXPECT_EQ(plugIn.Output(4), 1);

    bench.engine->SetIoManager(nullptr);
    pivdex.Close();
}

} // namespace
