// The pooled network link on loopback: the recipient forms, the connect
// through the pool after one echo, the reuse of a connection, a fresh echo
// and connect after a failure, the echo's and the connect's results, the
// reset port, the paced telegram queue on the test clock, and displays
// that never read, close mid-telegram or talk back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/socket_client_cache.h"
#include "base/tests/support/test_trace_viewer.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "server/model/call_result_codes.h"
#include "server/providers/display/tests/support/display_fixture.h"
#include "server/providers/display/tests/support/loopback_display_peer.h"

namespace {

using display_test::Deliver;
using display_test::LoopbackDisplayPeer;
using display_test::MakeCall;
using provider_test::ProviderLineRig;
using provider_test::RigClock;

// The calls made here carry this id, and GetTypeId returns the same one, so a call and the
// provider under test agree on the type.
constexpr std::uint16_t kTestType = 53;

// A network display whose telegrams the test gives: each call sends them
// through the paced queue.
class CTestNetDisplay : public CServiceProviderNetDisplay {
public:
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTestType; }
    [[nodiscard]] std::string GetName() const override { return "TestNetDisplay"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Test Net Display"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override {
        return CPhoneNumber("", "", "-", false);
    }
    // The call itself is not read: what goes out is the content of the public fields. The list is
    // copied, so the same telegrams can be sent again by the next call, and assign replaces
    // whatever an earlier call left in the queue.
    void SendCall(CPageCall& /*call*/) override {
        m_telegrams.assign(telegrams.begin(), telegrams.end());
        StartSendDisplayData(pacing, delayMs, true);
    }
    // Besides the port this switches the text of a failed connect: with it a refusal reads
    // "CONNECT: 111", without it just "CONNECT". The ResetPort test relies on the longer form.
    void UseReset(std::int32_t port) {
        m_nResetPort = port;
        m_connectText = ConnectText::WithSocketError;
    }
    // Without this a "~" in the number stays part of the host. With it the tildes are taken out
    // and reported by HasTilde.
    void AllowTilde() { m_bTildeAllowed = true; }
    using CServiceProviderNetDisplay::Pacing;

    // These three are read when SendCall runs, so a test sets them before it sends. A change made
    // later touches the next call only.
    std::vector<std::string> telegrams{"one"};
    Pacing pacing = Pacing::FromFront;
    std::uint32_t delayMs = kFromFrontDelayMs;
};

class NetDisplayLinkTest : public ::testing::Test {
protected:
    NetDisplayLinkTest() {
        // The fixture keeps its own reference, so a test can read the echo count and can put this
        // pinger back after trying another one.
        pinger = std::make_shared<display_test::CountingPinger>();
        provider.SetPinger(pinger);
    }

    // The message text is a filler, as SendCall ignores it. The call lives only for this delivery,
    // while the provider and the rig live on, which lets a second Send find the connection of the
    // first.
    display_test::Outcome Send(const std::string& number) {
        auto call = MakeCall(kTestType, number, "text");
        return Deliver(rig, provider, *call);
    }

    // Declared ahead of the provider, so it is built before it and destroyed after it.
    ProviderLineRig rig;
    std::shared_ptr<display_test::CountingPinger> pinger;
    CTestNetDisplay provider;
};

TEST_F(NetDisplayLinkTest, RecipientForms) {
    // The layout begins at the first of "#", "!" or "@". Before it, the last colon splits off the
    // port if digits follow: "a:b:81@40" gives host "a:b", port 81 and layout "@40". Without a
    // port, or with one that is no number as in "name:port#3", the port is 8000, and the bad port
    // text is dropped from the host.
    struct Case {
        const char* number;
        const char* host;
        std::int32_t port;
        const char* specification;
    } const cases[] = {
        {"host:4001#2@20", "host", 4001, "#2@20"},
        {"display.plant", "display.plant", 8000, ""},
        {"10.0.0.7:9000", "10.0.0.7", 9000, ""},
        {"a:b:81@40", "a:b", 81, "@40"},
        {"fe80::1:23!1#1@20/1#2@20", "fe80::1", 23, "!1#1@20/1#2@20"},
        {"name:port#3", "name:port", 8000, "#3"},
    };
    for (const Case& c : cases) {
        auto call = MakeCall(kTestType, c.number, "");
        ASSERT_TRUE(provider.CheckCall(*call)) << c.number;
        EXPECT_EQ(provider.GetHost(), c.host) << c.number;
        EXPECT_EQ(provider.GetDisplayPort(), c.port) << c.number;
        EXPECT_EQ(provider.GetLayoutSpecification(), c.specification) << c.number;
    }
    // The tilde belongs to one maker only.
    auto tilde = MakeCall(kTestType, "h~ost:81~#1", "");
    ASSERT_TRUE(provider.CheckCall(*tilde));
    EXPECT_EQ(provider.GetHost(), "h~ost");
    provider.AllowTilde();
    // The same call is checked a second time, now with the tilde allowed. Both tildes go, the one
    // inside the host and the one after the port's digits, so "h~ost:81~#1" yields "host" and 81.
    ASSERT_TRUE(provider.CheckCall(*tilde));
    EXPECT_EQ(provider.GetHost(), "host");
    EXPECT_EQ(provider.GetDisplayPort(), 81);
    EXPECT_TRUE(provider.HasTilde());
    // No number: 5.
    auto none = MakeCall(kTestType, "", "");
    EXPECT_FALSE(provider.CheckCall(*none));
    EXPECT_EQ(provider.GetResult(), kResultBadConfiguration);
}

TEST_F(NetDisplayLinkTest, ConnectionIsKeptAndRenewedAfterAFailure) {
    LoopbackDisplayPeer peer;
    const std::string number = "127.0.0.1:" + std::to_string(peer.Port()) + "#2@20";
    provider.telegrams = {"first"};
    auto outcome = Send(number);
    EXPECT_EQ(outcome.connect, 0) << outcome.error;
    EXPECT_EQ(outcome.send, 0);
    EXPECT_EQ(provider.GetDisplayPort(), peer.Port());
    EXPECT_EQ(provider.GetLayoutSpecification(), "#2@20");
    provider.telegrams = {"second"};
    outcome = Send(number);
    EXPECT_EQ(outcome.send, 0);
    // The peer collects one unbroken stream: 5 bytes of "first" and 6 of "second" make 11.
    ASSERT_TRUE(peer.WaitForBytes(11));
    EXPECT_EQ(peer.Received(), "firstsecond");
    // One accept and one echo for two calls: a call that finds its connection in the pool neither
    // connects nor pings.
    EXPECT_EQ(peer.Accepts(), 1);
    EXPECT_EQ(pinger->echoes.load(), 1);
    EXPECT_EQ(GetEngineServices().GetClientSockets().GetCount(), 1U);

    // The display restarts: the pooled client is found closed, and the
    // next call echoes and connects anew.
    peer.DropConnections();
    provider.telegrams = {"third"};
    outcome = Send(number);
    EXPECT_EQ(outcome.send, 0) << outcome.error;
    // The peer's buffer runs on across connections, so the 5 bytes of "third" come on top of the
    // 11 already there.
    ASSERT_TRUE(peer.WaitForBytes(16));
    EXPECT_EQ(peer.Accepts(), 2);
    EXPECT_EQ(pinger->echoes.load(), 2);
}

TEST_F(NetDisplayLinkTest, EchoAndConnectResults) {
    const ScopedHostLookup lookup(display_test::NoInvalidNames());
    // This needs the lookup set above, which must still be in force: the result depends on the
    // name staying unknown.
    auto outcome = Send("display.invalid:4001#1");
    EXPECT_EQ(outcome.connect, kResultRecipientUnknown);
    EXPECT_EQ(outcome.error, "PING: Unknown host");

    provider.SetPinger(std::make_shared<display_test::SilentPinger>());
    // The silent echo decides before the port is tried, which is why the text names PING and not
    // CONNECT.
    outcome = Send("127.0.0.1:9#1");
    EXPECT_EQ(outcome.connect, kResultNoConnection);
    EXPECT_EQ(outcome.error, "PING: No response");

    // Nothing listens: the connect is refused.
    provider.SetPinger(pinger);
    // The counting pinger answers, so the failure has to come from the connect. The text carries
    // no error number because UseReset was not called.
    outcome = Send("127.0.0.1:1#1");
    EXPECT_EQ(outcome.connect, kResultNoConnection);
    EXPECT_EQ(outcome.error, "CONNECT");
}

TEST_F(NetDisplayLinkTest, RefusedEchoIsSkippedWithOneWarning) {
    LoopbackDisplayPeer peer;
    // An echo that cannot be made differs from one that gets no answer: here the connect goes
    // ahead, with SilentPinger the call ends.
    provider.SetPinger(std::make_shared<display_test::RefusedPinger>());
    const std::string number = "127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(Send(number).send, 0);
    auto call = MakeCall(kTestType, number, "");
    provider.ReleaseCall(*call); // a fresh connect, a second refused echo
    EXPECT_EQ(Send(number).send, 0);
    // ReleaseCall gave up the kept connection. Without it the second Send would reuse that one, no
    // second echo would be tried, and the count of warnings below would prove nothing.
    EXPECT_EQ(peer.Accepts(), 2);
    int warnings = 0;
    for (const auto& [result, text] : rig.Engine().TakeLog()) {
        warnings += text.find("ICMP echo is not available") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
    // Without the echo a refused connect still decides.
    EXPECT_EQ(Send("127.0.0.1:1").connect, kResultNoConnection);
}

TEST_F(NetDisplayLinkTest, ResetPort) {
    LoopbackDisplayPeer reset;
    // The display's port is refused; the reset connection is made, and the
    // second connect fails as the first did.
    provider.UseReset(reset.Port());
    auto outcome = Send("127.0.0.1:1");
    EXPECT_EQ(outcome.connect, kResultNoConnection);
    // 111 is ECONNREFUSED on Linux.
    EXPECT_EQ(outcome.error, "CONNECT: 111");
    // The outcome looks the same with and without a reset, so this count is the only sign that the
    // reset connection was made.
    EXPECT_EQ(reset.Accepts(), 1);
    // Reset port 0: no reset connection.
    provider.UseReset(0);
    EXPECT_EQ(Send("127.0.0.1:1").connect, kResultNoConnection);
    // The count runs through the whole test: still 1 means that port 0 added no connection.
    EXPECT_EQ(reset.Accepts(), 1);
    // A refused reset leaves the first failure standing.
    provider.UseReset(2);
    outcome = Send("127.0.0.1:1");
    EXPECT_EQ(outcome.error, "CONNECT: 111");
}

TEST_F(NetDisplayLinkTest, QueueIsPacedOnTheEngineClock) {
    LoopbackDisplayPeer peer;
    const std::string number = "127.0.0.1:" + std::to_string(peer.Port());
    auto call = MakeCall(kTestType, number, "");
    // Check, connect and send are made one by one instead of through Deliver, which would run the
    // call to its end. Here the test must hold the clock between the telegrams.
    ASSERT_TRUE(provider.CheckCall(*call));
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0);

    struct Pace {
        CTestNetDisplay::Pacing pacing;
        std::uint32_t delay;
        // The state in which the queue waits between telegrams; it differs with the pacing.
        std::int32_t state;
    } const paces[] = {{CTestNetDisplay::Pacing::ByPosition, 1000, 122},
                       {CTestNetDisplay::Pacing::FromFront, 200, 123}};
    // Never cleared, since the peer keeps what it got in the first round: at the end it is
    // "ABCABC".
    std::string expected;
    for (const Pace& pace : paces) {
        provider.telegrams = {"A", "B", "C"};
        provider.pacing = pace.pacing;
        provider.delayMs = pace.delay;
        provider.SendCall(*call);
        // Lets the provider take up the queue while the clock stands. The first telegram waits for
        // its delay like the others.
        ProviderLineRig::Step(provider, 3);
        EXPECT_TRUE(provider.IsInState(pace.state));
        // The engine's timers add their resolution of 55 ms.
        for (const char* telegram : {"A", "B", "C"}) {
            // One millisecond short of the delay plus 55. With a delay of 200 the steps at 254
            // must send nothing, and the step at 255 must send one telegram.
            RigClock::Advance(pace.delay + 54);
            ProviderLineRig::Step(provider, 3);
            // Waits for one byte more than has come so far, and must run out of time.
            EXPECT_FALSE(peer.WaitForBytes(expected.size() + 1, 20)) << telegram;
            RigClock::Advance(1);
            ProviderLineRig::Step(provider, 1);
            expected += telegram;
            ASSERT_TRUE(peer.WaitForBytes(expected.size())) << telegram;
            EXPECT_EQ(peer.Received(), expected);
        }
        // With the last telegram out, the next step reports the call as finished.
        EXPECT_TRUE(provider.Run());
        EXPECT_EQ(provider.GetResult(), 0);
    }
    EXPECT_TRUE(provider.GetTelegrams().empty());
}

TEST_F(NetDisplayLinkTest, DisplaysThatMisbehaveCostNoLaterCall) {
    // Never reads: the socket fills, the telegram's deadline ends the call.
    {
        LoopbackDisplayPeer peer(LoopbackDisplayPeer::Mode::NeverRead);
        const std::string number = "127.0.0.1:" + std::to_string(peer.Port());
        // 32 << 20 is 33554432 bytes, meant to be far more than the socket buffers take while the
        // peer does not read.
        provider.telegrams = {std::string(32 << 20, 'x')};
        EXPECT_EQ(Send(number).send, kResultTransmissionFailed);
        provider.telegrams = {"small"};
        // A few bytes fit into the socket buffer, so this call succeeds although the peer still
        // reads nothing.
        EXPECT_EQ(Send(number).send, 0);
        // The connection with the half-sent telegram was not used again. Otherwise "small" would
        // have followed the rest of the x's.
        EXPECT_EQ(peer.Accepts(), 2);
    }
    // Closes mid-telegram: the write fails, the next call connects anew.
    {
        LoopbackDisplayPeer peer(LoopbackDisplayPeer::Mode::CloseAfterBytes, 100);
        const std::string number = "127.0.0.1:" + std::to_string(peer.Port());
        provider.telegrams = {std::string(32 << 20, 'y')};
        // The pinger has counted since the fixture was built, so only the difference from here
        // tells about this peer.
        const int echoes = pinger->echoes.load();
        EXPECT_EQ(Send(number).send, kResultTransmissionFailed);
        provider.telegrams = {"after"};
        EXPECT_EQ(Send(number).send, 0);
        EXPECT_EQ(peer.Accepts(), 2);
        EXPECT_EQ(pinger->echoes.load(), echoes + 2);
        // The 100 bytes the peer took before closing, and the 5 of "after" on the new connection.
        ASSERT_TRUE(peer.WaitForBytes(105));
        EXPECT_EQ(peer.Received().substr(100), "after");
    }
    // Talks back unasked: nothing reads it, nothing breaks.
    {
        LoopbackDisplayPeer peer(LoopbackDisplayPeer::Mode::TalkBack);
        const std::string number = "127.0.0.1:" + std::to_string(peer.Port());
        provider.telegrams = {"p", "q"};
        EXPECT_EQ(Send(number).send, 0);
        EXPECT_EQ(Send(number).send, 0);
        // Two calls with "p" and "q" each make 4 bytes.
        ASSERT_TRUE(peer.WaitForBytes(4));
        // Unread input on the pooled connection must not be taken for a closed one: the second
        // call still uses it.
        EXPECT_EQ(peer.Accepts(), 1);
    }
}

TEST_F(NetDisplayLinkTest, SentTelegramsAreTraced) {
    // Created before the delivery, so that it is there when the telegram is traced.
    ProcessTraceViewer viewer;
    LoopbackDisplayPeer peer;
    const std::string number = "127.0.0.1:" + std::to_string(peer.Port());
    provider.telegrams = {"A\x1B"};
    auto call = MakeCall(kTestType, number, "");
    // Deliver is called directly because the call is needed afterwards for the receiver's name in
    // the heading.
    EXPECT_EQ(Deliver(rig, provider, *call).send, 0);
    ASSERT_TRUE(viewer.Settle());
    const std::vector<std::string> texts = viewer.Texts();
    const std::string head = "DISPLAY(" + call->GetReceiverFullName() +
                             "=127.0.0.1:" + std::to_string(peer.Port()) + "):";
    const auto at = std::find(texts.begin(), texts.end(), head);
    // These are fatal checks because the lines after them dereference the iterators, which is
    // undefined at the end of the list.
    ASSERT_NE(at, texts.end());
    ASSERT_NE(at + 1, texts.end());
    EXPECT_EQ(*(at + 1), "\n");
    const std::vector<std::string> records = viewer.Viewer().Records();
    // Each byte has a record of its own: the printable "A", and right after it the control byte
    // 0x1B with its value unchanged.
    const auto a = std::find(records.begin(), records.end(), TraceRecord::DataByte(1, 'A'));
    ASSERT_NE(a, records.end());
    ASSERT_NE(a + 1, records.end());
    EXPECT_EQ(*(a + 1), TraceRecord::DataByte(1, 0x1B));
}

} // namespace
