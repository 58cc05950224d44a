// The forwarding provider's own rules: the recipient read as host, port and
// target name (a port does not stick to the next call), field 7 only 2
// minutes or more ahead, the call id for an empty client id, and a text
// that would close the command travelling escaped.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "base/remote_send_command.h"
#include "platform/unique_fd.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/network/service_provider_remote_moltrane.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;

// Checks how the provider reads a recipient, formats a send time, builds its command line and
// judges a server's reply. The plain tests call the provider's methods directly and compare
// strings. The connection tests go through a loopback listener: CheckCall reads host and port from
// the receiver set here, ConnectToService and SendCall start sequences, and the rig drives the
// provider until it has a result. CheckCall has to come before both connecting and building the
// command, because these take host, port and target name from it.
void SetReceiver(CPageCall& call, const std::string& number) {
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_id = "R1";
    receiver.m_providerType = CServiceProviderRemoteMoltrane::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
    call.SetReceiver(&receiver);
}

// GoogleTest builds a new fixture for each test, but inside one test the same provider and call
// serve every round, so state left by one round can show up in the next.
class RemoteMoltraneTest : public ::testing::Test {
protected:
    ProviderLineRig rig;
    CServiceProviderRemoteMoltrane provider;
    CPageCall call;
};

TEST_F(RemoteMoltraneTest, RecipientGivesHostPortAndTargetAndThePortDoesNotStick) {
    struct Case {
        const char* recipient;
        const char* host;
        std::int32_t port;
        const char* target;
    };
    // The order of the rows matters: "server2/Duty" follows a row with port 20001 and must give
    // 20000 again. Without a target name the receiver's name "Anna" is expected. 0x4E21 is 20001
    // in hexadecimal, and "20x" is read up to its first non-digit, giving 20.
    const Case cases[] = {
        {"server2", "server2", 20000, "Anna"},
        {"server2:20001/Duty", "server2", 20001, "Duty"},
        {"server2/Duty", "server2", 20000, "Duty"},
        {"server2:20002", "server2", 20002, "Anna"},
        {"10.0.0.7:0x4E21/Night shift", "10.0.0.7", 20001, "Night shift"},
        {"server2:20x/Duty", "server2", 20, "Duty"},
    };
    for (const Case& c : cases) {
        SetReceiver(call, c.recipient);
        EXPECT_TRUE(provider.CheckCall(call));
        EXPECT_EQ(provider.GetHost(), c.host) << c.recipient;
        EXPECT_EQ(provider.GetPort(), c.port) << c.recipient;
        EXPECT_EQ(provider.GetTargetName(), c.target) << c.recipient;
    }
}

TEST_F(RemoteMoltraneTest, SendTimeOnlyTwoMinutesOrMoreAhead) {
    // The current time is passed in as a fixed value, so the limit can be tested to the second:
    // 1:59 ahead still gives an empty field, 2:00 ahead gives the time.
    const COleDateTime now(2026, 12, 18, 10, 0, 0);
    EXPECT_EQ(CServiceProviderRemoteMoltrane::FormatSendTime(now, now), "");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 1, 0), now),
        "");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 1, 59), now),
        "");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 2, 0), now),
        "18.12.2026  10:02:00");
    EXPECT_EQ(
        CServiceProviderRemoteMoltrane::FormatSendTime(now + COleDateTimeSpan(0, 0, 10, 0), now),
        "18.12.2026  10:10:00");
}

TEST_F(RemoteMoltraneTest, CommandCarriesEveryFieldEscapedAndTheCallIdWithoutClientId) {
    const COleDateTime now(2026, 12, 18, 10, 0, 0);
    SetReceiver(call, "server2/Duty");
    ASSERT_TRUE(provider.CheckCall(call));
    // The quote, bracket and parenthesis here would end the send command and start an exit command
    // if they travelled unescaped.
    call.m_messageText = "say \")][exit()] now";
    call.m_numericMessage = "42";
    call.m_priority = 3;
    call.m_source = "Plant";
    call.m_sendTime = now;
    const std::string line = provider.BuildCommand(call, now);
    // The last argument is empty because the send time equals now, which is less than two minutes
    // ahead. The client id is still unset, so the call id takes its place.
    EXPECT_EQ(line, BuildRemoteSendCommand("Duty", call.GetMessageText(true, true), "42",
                                           call.GetPriority(), "Plant", call.GetCallId(), "") +
                        "\r\n");
    EXPECT_TRUE(line.ends_with(",)]\r\n")) << line;
    EXPECT_EQ(line.find("[exit"), std::string::npos) << line;
    EXPECT_NE(line.find(",\"" + call.GetCallId() + "\","), std::string::npos) << line;

    // With a client id set, that id replaces the call id, and ten minutes ahead is enough for the
    // time field to be filled.
    call.m_clientId = "client-7";
    call.m_sendTime = now + COleDateTimeSpan(0, 0, 10, 0);
    const std::string later = provider.BuildCommand(call, now);
    EXPECT_NE(later.find(",\"client-7\",18.12.2026  10:10:00)]\r\n"), std::string::npos) << later;
}

// A listening socket on loopback; a connect completes in its backlog, so
// the test accepts only once the provider connected and needs no thread.
class LoopbackListener {
public:
    LoopbackListener() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
        // reads it back. If a step fails, m_port stays 0.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(m_socket.Get(), 4) == 0 &&
            ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    // This accept blocks, so call it only after the provider has connected.
    platform::UniqueFd Accept() {
        return platform::UniqueFd(::accept(m_socket.Get(), nullptr, nullptr));
    }
    // Closes the listener, so that a later connect is refused.
    void Close() { m_socket.Reset(); }

private:
    platform::UniqueFd m_socket;
    std::uint16_t m_port = 0;
};

void Write(const platform::UniqueFd& peer, const std::string& text) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
    // test program. A failed ASSERT leaves this function only, not the calling test.
    ASSERT_EQ(::send(peer.Get(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

// What the peer got so far, without waiting.
std::string ReadWaiting(const platform::UniqueFd& peer) {
    std::string text;
    char buffer[4096];
    // The loop ends on 0 (peer closed) as well as on -1 (nothing waiting), so an empty string can
    // mean either.
    for (ssize_t n; (n = ::recv(peer.Get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

class RemoteMoltraneConnectionTest : public RemoteMoltraneTest {
protected:
    // Connects the provider to the listener; the accepted end, or an empty one.
    platform::UniqueFd Connect() {
        SetReceiver(call, "127.0.0.1:" + std::to_string(listener.Port()) + "/Duty");
        call.m_messageText = "Boiler 3: pressure high";
        EXPECT_TRUE(provider.CheckCall(call));
        provider.ConnectToService();
        EXPECT_EQ(rig.Drive(provider, 5000), kResultOk);
        return listener.Accept();
    }

    LoopbackListener listener;
};

TEST_F(RemoteMoltraneConnectionTest, OnlyTheReplyAfterTheGreetingIsJudged) {
    struct Case {
        const char* name;
        std::string fromPeer;
        std::int32_t result;
    };
    // A short text such as "ERR" and an empty line both count as an unknown recipient, while the
    // greeting itself must not be taken for the reply. The last row shows that a server may leave
    // the greeting out.
    const Case cases[] = {
        {"a job id after the greeting", "[check()]\r\n20261218-0001-7\r\n", kResultOk},
        {"a short reply after the greeting", "[check()]\r\nERR\r\n", kResultRecipientUnknown},
        {"an empty reply after the greeting", "[check()]\r\n\r\n", kResultRecipientUnknown},
        {"a reply without greeting", "20261218-0001-7\r\n", kResultOk},
    };
    for (const Case& c : cases) {
        const platform::UniqueFd peer = Connect();
        ASSERT_TRUE(peer) << c.name;
        provider.SendCall(call);
        // ReadWaiting does not wait, so the provider first gets three steps to write its command.
        ProviderLineRig::Step(provider, 3);
        EXPECT_TRUE(ReadWaiting(peer).starts_with("[send2(\"Duty\",\"Boiler 3: pressure high\","))
            << c.name;
        Write(peer, c.fromPeer);
        EXPECT_EQ(rig.Drive(provider, 5000), c.result) << c.name;
        // The provider is reused, so each round ends its connection before the next one connects.
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), kResultOk);
    }
}

TEST_F(RemoteMoltraneConnectionTest, ASilentServerGivesTwentyAfterTenSeconds) {
    const platform::UniqueFd peer = Connect();
    ASSERT_TRUE(peer);
    // Only the greeting is sent. If it counted as a reply, the call would end long before the ten
    // seconds.
    Write(peer, "[check()]\r\n");
    const std::uint32_t start = RigClock::Elapsed();
    provider.SendCall(call);
    EXPECT_EQ(rig.Drive(provider, 30000), kResultNoConfirmation);
    const std::uint32_t waited = RigClock::Elapsed() - start;
    // The upper bound leaves 500 ms for the provider's steps after the time-out has run off.
    EXPECT_GE(waited, 10000U);
    EXPECT_LT(waited, 10500U);
}

TEST_F(RemoteMoltraneConnectionTest, AClosedPortGivesElevenAndABadSendEighteen) {
    // The port is noted before the listener closes, so the connect goes to a port that nobody
    // listens on any more.
    const std::uint16_t port = listener.Port();
    listener.Close();
    SetReceiver(call, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(provider.CheckCall(call));
    provider.ConnectToService();
    EXPECT_EQ(rig.Drive(provider, 5000), kResultNoConnection);
    // Never connected: the send fails at once.
    provider.SendCall(call);
    EXPECT_EQ(rig.Drive(provider, 5000), kResultTransmissionFailed);
}

} // namespace
