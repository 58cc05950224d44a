// The Bosch provider against the simulated message server on a pty (COM2):
// the telegrams of the four protocols byte for byte, the outcome letters,
// and the repetitions on NAK, silence, bad replies and floods, every
// deadline on the rig's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "comm/tambrel.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/paging/bosch_telegram.h"
#include "server/providers/paging/service_provider_bosch.h"
#include "server/providers/paging/tests/support/bosch_message_server_simulator.h"
#include "server/providers/paging/tests/support/paging_drive.h"
#include "server/providers/paging/tests/support/pty_serial_ports.h"

namespace {

using paging_test::BoschAnswer;
using paging_test::BoschMessageServerSimulator;
using provider_test::RigClock;
using simulator::StreamSimulator;

// Checks how Bosch telegrams are built, first on the plain functions in bosch, then on the wire
// against a simulated server. The server's answers are queued before a call is sent, one for each
// write expected; Page then sets the protocol, connects, sends and disconnects, and keeps the
// error text and the send's duration. Telegrams pile up in the server, and TakeTelegrams hands out
// those that are new since its last call, so a test must take or drop them before it counts again.
const std::string kSection = "Bosch Message Server";
const std::string kAck = "\x06";
const std::string kNak = "\x15";
// A string of its own lets a digit follow: in one literal, \x1C and the 5 of "5Gruss" would run
// together into a single hex escape.
const std::string kFs = "\x1C";

CCountedObjectPtr<CPageCall> MakeCall(const std::string& recipient, const std::string& text,
                                      const std::string& signSteps = "") {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = CServiceProviderBosch::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", recipient, true);
    receiver.m_signSteps = signSteps;
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    // Sign steps put the call into the waiting state, from which a good reply is expected to move
    // it to kCallSigned.
    if (!signSteps.empty()) {
        call->m_state = kCallWaitingForSign;
    }
    return CCountedObjectPtr<CPageCall>(call);
}

TEST(BoschTelegram, TextAndAddressParts) {
    EXPECT_EQ(bosch::CleanText("\xC4\xD6\xDC\xE4\xF6\xFC\xDF"), "AeOeUeaeoeuess");
    // The tab and the bytes 7F, 80 and E9 become one question mark each, while ~ and the blank
    // stay. The bytes 02, 03 and 1C are replaced too, since the telegram uses them for its own
    // frame and separators.
    EXPECT_EQ(bosch::CleanText("a\tb\x7F\x80\xE9~ \x02\x03\x1C"), "a?b??\?~ ???");
    EXPECT_EQ(bosch::CleanText(std::string(200, 'x')), std::string(160, 'x'));
    // The umlauts are spelt out before the cut.
    EXPECT_EQ(bosch::CleanText(std::string(159, 'x') + "\xFC"), std::string(159, 'x') + "u");

    struct Case {
        const char* recipient;
        const char* address;
        const char* four;
        const char* one;
    };
    // The part after the slash is used in two forms. The four digits are padded with zeros on the
    // left or cut to the last four (5 gives 0005, 123456 gives 3456); the one digit is the first
    // (123456 gives 1). Without a slash a numeric recipient has an empty one digit, but the two
    // recipients with letters give "0".
    for (const Case& c : std::initializer_list<Case>{
             {"1234/5", "1234", "0005", "5"},
             {"1234", "1234", "0000", ""},
             {"12345/7", "12345", "0007", "7"},
             {"1/123456", "1", "3456", "1"},
             {"77", "77", "0000", ""},
             {"abc", "abc", "0000", "0"},
             {"a\x02z", "a?z", "0000", "0"},
         }) {
        const bosch::AddressParts parts = bosch::SplitRecipient(c.recipient);
        EXPECT_EQ(parts.address, c.address) << c.recipient;
        EXPECT_EQ(parts.fourDigits, c.four) << c.recipient;
        EXPECT_EQ(parts.oneDigit, c.one) << c.recipient;
    }
    // The protocols run from 0 to 3; their neighbours on both sides must yield no body.
    EXPECT_FALSE(bosch::BuildBody(4, bosch::SplitRecipient("1"), "x"));
    EXPECT_FALSE(bosch::BuildBody(-1, bosch::SplitRecipient("1"), "x"));
}

class BoschMessageServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ports.IsReady());
        // The setting is the COM number itself here: 2 opens COM2.
        rig.SetSetting(kSection, "Port", "2");
        rig.SetSetting(kSection, "Baud", "9600");
    }

    bool Quiet() const {
        const int port = provider.GetLinePort().serialHandle;
        return server.AllSent() && (port == 0 || SerReceiveReady(port) == 0);
    }
    // Connect, send, disconnect with the protocol; the send's result.
    std::int32_t Page(CPageCall& call, int protocol = 1) {
        rig.SetSetting(kSection, "Protocol", std::to_string(protocol));
        provider.ConnectToService();
        const std::int32_t connected = paging_test::Drive(provider, [] { return true; });
        if (connected != 0) {
            error = provider.GetErrorText();
            return connected;
        }
        const std::uint32_t start = RigClock::Elapsed();
        // Counted before the send, so that the wait below sees an ACK to this call's reply and not
        // one from an earlier page. A send that ends without a good reply may bring no ACK; that
        // wait then runs out and its result is ignored.
        const int acks = server.AcksReceived();
        provider.SendCall(call);
        const std::int32_t result = paging_test::Drive(
            provider, [this] { return Quiet(); }, 1000, 400000);
        sendMs = RigClock::Elapsed() - start;
        // Copied before the disconnect, so that a test reads the text that belongs to the send.
        error = provider.GetErrorText();
        // The close purges the pty, which drops what the server has not read
        // yet (a real port's queue counts until the wire has it): the ACK to
        // a reply is read first.
        (void)StreamSimulator::WaitUntil([&] { return server.AcksReceived() > acks; },
                                         std::chrono::milliseconds(200));
        provider.DisconnectFromService();
        EXPECT_EQ(paging_test::Drive(provider, [] { return true; }), 0);
        EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
        return result;
    }
    std::vector<paging_test::BoschTelegram> TakeTelegrams() {
        const auto all = server.Telegrams();
        std::vector<paging_test::BoschTelegram> fresh(all.begin() + static_cast<long>(taken),
                                                      all.end());
        // Moves the mark past everything returned, so a second call without a new page gives an
        // empty list.
        taken = all.size();
        return fresh;
    }

    provider_test::ProviderLineRig rig;
    paging_test::PtySerialPorts ports{{2}, {5}};
    BoschMessageServerSimulator server{ports.MasterFd(2)};
    CServiceProviderBosch provider;
    std::size_t taken = 0;
    std::uint32_t sendMs = 0;
    std::string error;
};

TEST_F(BoschMessageServer, TheTelegramsOfTheFourProtocolsByteForByte) {
    struct Case {
        int protocol;
        const char* recipient;
        const char* text;
        std::string body;
    };
    // Protocol 1 keeps the first six characters of the address (12345678 gives 123456) and puts
    // the one digit before the text. Protocol 2 sends the last four digits of the address, padded
    // (12345 gives 2345, 7 gives 0007), and the four digits right behind them. Protocol 3 gives
    // the four digits a part of their own, and protocol 0 sends the address without the text.
    const Case cases[] = {
        {1, "1234/5", "Gruß", "R1234" + kFs + "5Gruss" + kFs},
        {1, "1234", "Text", "R1234" + kFs + "Text" + kFs},
        {1, "12345678/9", "T", "R123456" + kFs + "9T" + kFs},
        {2, "12345/7", "Text", "R23450007" + kFs + "Text" + kFs},
        {2, "7", "Text", "R00070000" + kFs + "Text" + kFs},
        {0, "77", "no text", "LA77"},
        {3, "1234567/89", "Text", "R123456" + kFs + "0089" + kFs + "Text" + kFs},
        {1, "1", "a\tb\x7F", "R1" + kFs + "a?b?" + kFs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient);
        // Protocols 1 and 2 read the outcome letter at the second character, protocol 3 at the
        // seventh. "rBxxxxB" has a B in both places, so one reply serves all three; protocol 0
        // expects a reply that begins with l.
        server.QueueAnswer(BoschMessageServerSimulator::Ack(c.protocol == 0 ? "lB" : "rBxxxxB"));
        const auto call = MakeCall(c.recipient, c.text);
        EXPECT_EQ(Page(*call, c.protocol), 0) << error;
        const auto telegrams = TakeTelegrams();
        ASSERT_EQ(telegrams.size(), 1U);
        EXPECT_EQ(telegrams[0].body, c.body);
        EXPECT_TRUE(telegrams[0].checksumRight);
    }
    // Two in full: STX, body, checksum, CR LF ETX.
    EXPECT_EQ(server.Telegrams()[0].raw, "\x02R1234\x1C"
                                         "5Gruss\x1C"
                                         "62\r\n\x03");
    // The two digits before CR are FF minus the low byte of the body's sum: L, A, 7 and 7 are 4C +
    // 41 + 37 + 37 = FB hex, which leaves 04.
    EXPECT_EQ(server.Telegrams()[5].raw, "\x02LA7704\r\n\x03");
    // Each reply was acknowledged.
    EXPECT_TRUE(StreamSimulator::WaitUntil([&] {
        return server.AcksReceived() == static_cast<int>(std::size(cases));
    })) << server.AcksReceived();
}

TEST_F(BoschMessageServer, EachOutcomeLetterEndsTheCallWithItsResult) {
    struct Case {
        int protocol;
        const char* reply;
        std::int32_t result;
    };
    // B gives 0, A 27 and X 5 in the protocols tried here. D gives 13 in protocol 1 but 5 in
    // protocol 3. A reply with the wrong first letter ends with 13 even if a B follows.
    const Case cases[] = {
        {1, "rB", 0},      {1, "rA", 27},      {1, "rX", 5},      {1, "rD", 13},
        {1, "rZ", 13},     {2, "rA", 27},      {0, "lB", 0},      {0, "lX", 5},
        {0, "rB", 13},     {1, "lB", 13},      {3, "r12345B", 0}, {3, "r12345D", 5},
        {3, "r12345X", 5}, {3, "r12345A", 27}, {3, "rB", 18}, // too short for its letter: a bad
                                                              // reply, every time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + " " + c.reply);
        // A reply that cannot be read is answered by a new write, up to four, and each write needs
        // its own queued answer. A readable refusal ends the call after one write.
        const std::size_t writes = c.result == 18 ? 4 : 1;
        for (std::size_t i = 0; i < writes; ++i) {
            server.QueueAnswer(BoschMessageServerSimulator::Ack(c.reply));
        }
        const auto call = MakeCall("1234/5", "x");
        EXPECT_EQ(Page(*call, c.protocol), c.result) << error;
        if (c.result == 13) {
            EXPECT_NE(error.find("CServiceProviderBosch::CheckReply: Unexpected response: "),
                      std::string::npos)
                << error;
        }
        EXPECT_EQ(TakeTelegrams().size(), writes);
    }
}

TEST_F(BoschMessageServer, BAcknowledgesTheCall) {
    server.QueueAnswer(BoschMessageServerSimulator::Ack("rB"));
    // The sign steps make MakeCall set kCallWaitingForSign; the test then requires the B to change
    // the state as well as to give 0.
    const auto call = MakeCall("1234/5", "x", "%");
    EXPECT_EQ(Page(*call), 0) << error;
    EXPECT_EQ(call->m_state, kCallSigned);
}

// Four writes of the same telegram at most; every bad answer costs one.
TEST_F(BoschMessageServer, BadAnswersRepeatTheTelegramUpToFourWrites) {
    const std::string good = BoschMessageServerSimulator::Reply("rB");
    struct Case {
        const char* what;
        std::vector<BoschAnswer> answers;
        std::int32_t result;
        std::size_t writes;
    };
    // The first row spends all four writes on four kinds of bad answer; the others recover on the
    // second write. The frame of 22 bytes is well formed and fails by its length alone: STX, 2 +
    // 14 characters of body, 2 of checksum, then CR, LF and ETX.
    const Case cases[] = {
        {"NAK, silence, two malformed replies",
         {{kNak, ""}, {"", ""}, {kAck, "\x02rB\x03"}, {kAck, "rB62\r\n\x03"}},
         18,
         4},
        {"a bad checksum, then a good reply",
         {{kAck, BoschMessageServerSimulator::ReplyWithBadChecksum("rB")}, {kAck, good}},
         0,
         2},
        {"a reply past 20 bytes", {{kAck, std::string(25, 'x') + "\r\n\x03"}, {kAck, good}}, 0, 2},
        {"a frame of 22 bytes",
         {{kAck, BoschMessageServerSimulator::Reply("rB" + std::string(14, 'y'))}, {kAck, good}},
         0,
         2},
        {"a flood instead of ACK", {{std::string(2000, 'x'), ""}, {kAck, good}}, 0, 2},
        {"a flood instead of a reply", {{kAck, std::string(2000, 'x')}, {kAck, good}}, 0, 2},
        {"silence after the ACK", {{kAck, ""}, {kAck, good}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const BoschAnswer& answer : c.answers) {
            server.QueueAnswer(answer);
        }
        const auto call = MakeCall("1234/5", "Gruß");
        EXPECT_EQ(Page(*call), c.result) << error;
        const auto telegrams = TakeTelegrams();
        ASSERT_EQ(telegrams.size(), c.writes);
        // A repetition carries no counter or mark: it equals the first write byte for byte.
        for (const auto& telegram : telegrams) {
            EXPECT_EQ(telegram.raw, telegrams[0].raw);
        }
        ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return server.AllSent(); }));
    }
}

TEST_F(BoschMessageServer, TheWaitsLastFiveAndSixtySeconds) {
    // Silence four times: 18 after four 5 s waits.
    for (int i = 0; i < 4; ++i) {
        server.QueueAnswer({"", ""});
    }
    auto call = MakeCall("1", "x");
    EXPECT_EQ(Page(*call), 18);
    EXPECT_GE(sendMs, 4U * 5000U);
    // Each of the four waits may overrun by up to 1200 ms, which puts the upper bound at 24800 ms.
    EXPECT_LT(sendMs, 4U * 5000U + 4U * 1200U);
    (void)TakeTelegrams();
    // An ACK without a reply: the next write after 60 s.
    server.QueueAnswer({kAck, ""});
    // Only the first write has a queued answer; the second gets the server's own good reply, so
    // the call ends with 0 after one 60 s wait. The four telegrams of the silent call were dropped
    // above, which leaves 2 to count.
    call = MakeCall("1", "x");
    EXPECT_EQ(Page(*call), 0);
    EXPECT_GE(sendMs, 60000U);
    EXPECT_LT(sendMs, 62000U);
    EXPECT_EQ(TakeTelegrams().size(), 2U);
}

TEST_F(BoschMessageServer, TheCallsOwnEndStopsTheWaitForTheReply) {
    struct Case {
        std::uint16_t state;
        std::int32_t result;
    };
    for (const Case& c : {Case{kCallAbortedOld, 2}, Case{kCallFailed, 11}}) {
        server.QueueAnswer({kAck, ""});
        const auto call = MakeCall("1", "x");
        rig.SetSetting(kSection, "Protocol", "1");
        provider.ConnectToService();
        ASSERT_EQ(paging_test::Drive(provider, [] { return true; }), 0);
        provider.SendCall(*call);
        // Stepped by hand because Page would run on to the end of the send, while here the call
        // has to change as the provider waits for the reply.
        ASSERT_TRUE(StreamSimulator::WaitUntil([&] {
            (void)provider.Run();
            return provider.IsInState(CServiceProviderBosch::kStateReceiveReply);
        }));
        // State and result are set together from outside; the provider must end with the call's
        // own result instead of waiting out the 60 s.
        call->m_state = c.state;
        call->m_result = CCallResult(c.result, "gone");
        EXPECT_EQ(paging_test::Drive(provider, [] { return true; }), c.result);
        provider.DisconnectFromService();
        (void)paging_test::Drive(provider, [] { return true; });
    }
}

TEST_F(BoschMessageServer, NothingIsSentWithoutRecipientOrProtocol) {
    struct Case {
        const char* recipient;
        int protocol;
        std::int32_t result;
        const char* named;
    };
    for (const Case& c : std::initializer_list<Case>{{"", 1, 23, "recipient"},
                                                     {"1234", 4, 4, "\"Protocol\""},
                                                     {"1234", -1, 4, "\"Protocol\""}}) {
        const auto call = MakeCall(c.recipient, "x");
        EXPECT_EQ(Page(*call, c.protocol), c.result);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    rig.SetSetting(kSection, "Port", "5");
    // Page writes protocol 1 again, so the -1 of the last case cannot hide the failure to open
    // COM5.
    const auto call = MakeCall("1", "x");
    EXPECT_EQ(Page(*call), 6);
    EXPECT_NE(error.find("COM5"), std::string::npos) << error;
    EXPECT_EQ(server.Received(), "");
}

} // namespace
