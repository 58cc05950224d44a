// The ascom provider against the simulated host interface on a pty (COM3,
// the setting "Port" 2): the telegram byte for byte, the answers, and the
// 1000 ms wait on the rig's clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/tambrel.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/paging/service_provider_ascom.h"
#include "server/providers/paging/tests/support/ascom_host_simulator.h"
#include "server/providers/paging/tests/support/paging_drive.h"
#include "server/providers/paging/tests/support/pty_serial_ports.h"

namespace {

using paging_test::AscomHostSimulator;
using provider_test::RigClock;
using simulator::StreamSimulator;

// Sends single calls through the ascom provider to a simulated host and checks the bytes on the
// wire, the result and the time the send took. MakeCall builds a call; the fixture writes the
// serial settings and holds the port, the host and one provider; Page takes that provider through
// connect, send and disconnect. The cases of a test share these objects, so a loop has to leave
// the port closed and the settings restored before its next case.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& recipient, const std::string& text,
                                      std::uint16_t priority) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = CServiceProviderAscom::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", recipient, true);
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    call->m_priority = priority;
    return CCountedObjectPtr<CPageCall>(call);
}

class AscomHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ports.IsReady());
        // A pty keeps no parity: the port opens 8N1.
        for (const auto& [key, value] : {std::pair{"Port", "2"}, std::pair{"Baud", "9600"},
                                         std::pair{"DataBit", "8"}, std::pair{"Parity", "0"}}) {
            rig.SetSetting("ascom", key, value);
        }
    }

    // Line quiet: nothing waits on the port, the host has written all.
    bool Quiet() const {
        // Handle 0 means no open port, so the receive queue is asked only for a real handle. Both
        // sides count: bytes the host has written may still wait unread on the port.
        const int port = provider.GetLinePort().serialHandle;
        return host.AllSent() && (port == 0 || SerReceiveReady(port) == 0);
    }
    // Connect, send, disconnect; the send's result and its time.
    std::int32_t Page(CPageCall& call) {
        provider.ConnectToService();
        const std::int32_t connected = paging_test::Drive(provider, [] { return true; });
        // A failed connect returns without a disconnect, and sendMs keeps the value of the send
        // before.
        if (connected != 0) {
            return connected;
        }
        const std::uint32_t start = RigClock::Elapsed();
        provider.SendCall(call);
        const std::int32_t result = paging_test::Drive(
            provider, [this] { return Quiet(); }, 50, 5000);
        sendMs = RigClock::Elapsed() - start;
        provider.DisconnectFromService();
        EXPECT_EQ(paging_test::Drive(provider, [] { return true; }), 0);
        EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
        return result;
    }

    provider_test::ProviderLineRig rig;
    // The host sits on COM3; COM8 is the port that a later test expects not to open. host takes
    // its descriptor from ports, so ports has to be declared, and so built, before it.
    paging_test::PtySerialPorts ports{{3}, {8}};
    AscomHostSimulator host{ports.MasterFd(3)};
    CServiceProviderAscom provider;
    std::uint32_t sendMs = 0;
};

TEST_F(AscomHost, TheTelegramByteForByte) {
    struct Case {
        std::string recipient;
        std::string text;
        std::uint16_t priority;
        std::string telegram;
        std::size_t fields;
    };
    // Two letters show where the cut falls: the 74 characters kept are the 50 a and the first 24
    // b.
    const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
    // Priorities 1, 2 and 4 add a third field "0", 5 and 8 add none, which puts the border between
    // 4 and 5. The slash in the recipient "12/3" has to go, or it would split off a field of its
    // own.
    const Case cases[] = {
        {"1234", "Fire hall 3", 2, "<1234/Fire hall 3/0>", 3},
        {"1234", "Fire hall 3", 5, "<1234/Fire hall 3>", 2},
        {"1234", "Fire hall 3", 4, "<1234/Fire hall 3/0>", 3},
        {"7", hundred, 8, "<7/" + hundred.substr(0, 74) + ">", 2},
        // Frame characters become blanks, control bytes go.
        {"12/3", "a<b/c\rd>e\x01", 1, "<12 3/a b cd e/0>", 3},
        {"1", "Kühlraum", 5, "<1/K\xFChlraum>", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telegram);
        // The host keeps the telegrams of earlier cases, so exactly one more proves a single
        // write. No answer is queued here: the result 0 rests on the host accepting by itself.
        const std::size_t before = host.Telegrams().size();
        const auto call = MakeCall(c.recipient, c.text, c.priority);
        EXPECT_EQ(Page(*call), 0) << provider.GetErrorText();
        const auto telegrams = host.Telegrams();
        ASSERT_EQ(telegrams.size(), before + 1);
        EXPECT_EQ(telegrams.back().raw, c.telegram);
        EXPECT_EQ(telegrams.back().fields.size(), c.fields);
    }
    EXPECT_EQ(host.Received(), "<1234/Fire hall 3/0><1234/Fire hall 3><1234/Fire hall 3/0><7/" +
                                   hundred.substr(0, 74) + "><12 3/a b cd e/0><1/K\xFChlraum>");
}

TEST_F(AscomHost, TheAnswerEndsTheCall) {
    struct Case {
        const char* what;
        std::string answer;
        std::int32_t result;
        bool timed; // ended by the 1000 ms wait
    };
    // The A has a literal of its own because \x15A would be read as one hex escape. Bytes other
    // than A and N neither end the wait nor prolong it: even the 3000 x must end in 20 after about
    // 1000 ms.
    const Case cases[] = {
        {"accepted", "A", 0, false},
        {"refused", "N", 18, false},
        {"other bytes first",
         "x?\x06\x15"
         "A",
         0, false},
        {"other bytes only", "xyz\x06", 20, true},
        {"silence", "", 20, true},
        {"a flood without an answer", std::string(3000, 'x'), 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.QueueAnswer(c.answer);
        const auto call = MakeCall("1234", "Fire hall 3", 2);
        EXPECT_EQ(Page(*call), c.result) << provider.GetErrorText();
        if (c.timed) {
            EXPECT_GE(sendMs, 1000U);
            EXPECT_LT(sendMs, 1200U);
        } else {
            EXPECT_LT(sendMs, 1000U);
        }
        // The host must have written its whole answer before the next case, or the rest of a flood
        // could mix with the next answer.
        ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return host.AllSent(); }));
    }
}

TEST_F(AscomHost, SettingsAndRecipientsThatSendNothing) {
    struct Case {
        const char* key;
        const char* value;
        const char* recipient;
        std::int32_t result;
        const char* named; // in the error text
    };
    // A recipient made of control bytes alone ends like an empty one, with 23. "Port" counts from
    // 0, so the value 7 appears as COM8 in the error text.
    const Case cases[] = {
        {"Protocol", "1", "1234", 5, "Protocol"},
        {"Protocol", "0", "", 23, "recipient"},
        {"Protocol", "0", "\x01\x02", 23, "recipient"},
        {"Parity", "5", "1234", 6, "Parity"},
        {"Port", "7", "1234", 6, "COM8"},
        {"Port", "-1", "1234", 6, "Port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        rig.SetSetting("ascom", c.key, c.value);
        const auto call = MakeCall(c.recipient, "text", 5);
        provider.ConnectToService();
        std::int32_t result = paging_test::Drive(provider, [] { return true; });
        // A case may fail in the connect or in the send; the send is tried only after a connect
        // that gave 0.
        if (result == 0) {
            provider.SendCall(*call);
            result = paging_test::Drive(provider, [] { return true; });
        }
        EXPECT_EQ(result, c.result);
        EXPECT_NE(provider.GetErrorText().find(c.named), std::string::npos)
            << provider.GetErrorText();
        provider.DisconnectFromService();
        (void)paging_test::Drive(provider, [] { return true; });
        // Puts back a value that works, so that the next row fails for its own setting alone.
        rig.SetSetting("ascom", c.key, std::string(c.key) == "Port" ? "2" : "0");
    }
    EXPECT_EQ(host.Received(), "");
}

} // namespace
