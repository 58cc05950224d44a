// The remote-server providers on the rig: the receiver dialled as its own
// number, long texts cut at "//" and arriving at the message centre
// simulator as consecutive operations 51 under one transaction reference,
// the parts of a failed call gone with it, the 5 s answer time on the test
// clock, and over ISDN the connect request at the simulated CAPI
// controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "server/model/receiver.h"
#include "server/providers/ucp/remote_server.h"
#include "server/providers/ucp/tests/support/ucp_test_line.h"

namespace {

using provider_test::RigClock;
using simulator::UcpCentreAnswer;
using simulator::UcpMessage;
using ucp_test::UcpIsdnLine;
using ucp_test::UcpModemLine;
using Answer = UcpCentreAnswer::Kind;

// A text of `length` letters with "//" at each index given.
std::string TextWithMarks(std::size_t length, const std::vector<std::size_t>& marks) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    for (const std::size_t at : marks) {
        text.replace(at, 2, "//");
    }
    return text;
}

std::vector<std::size_t> Lengths(const std::vector<std::u32string>& parts) {
    std::vector<std::size_t> lengths;
    for (const std::u32string& part : parts) {
        lengths.push_back(part.size());
    }
    return lengths;
}

std::u32string Points(const std::string& text) {
    std::u32string points;
    for (std::size_t pos = 0; pos < text.size();) {
        points += platform::DecodeUtf8(text, pos);
    }
    return points;
}

TEST(RemoteServerText, CutsAtTheFirstMarkFromIndex800OfTheRest) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> marks;
        std::vector<std::size_t> parts;
    };
    const Case cases[] = {
        {0, {}, {0}},
        {799, {10}, {799}},
        {2000, {900, 1800}, {900, 898, 198}},
        {2000, {900, 1500}, {900, 1098}},
        {2000, {100, 900, 1800}, {900, 898, 198}},
        {1000, {799}, {1000}},
        {1000, {800}, {800, 198}},
        // A mark that ends the text leaves no empty part behind.
        {802, {800}, {800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<std::u32string> parts =
            SplitRemoteServerText(Points(TextWithMarks(c.length, c.marks)));
        EXPECT_EQ(Lengths(parts), c.parts);
    }
    // The slashes of a mark go; those before index 800 stay in the part.
    const std::vector<std::u32string> parts =
        SplitRemoteServerText(Points(TextWithMarks(2000, {100, 900})));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].substr(100, 2), U"//");
    EXPECT_EQ(parts[1], Points(TextWithMarks(2000, {})).substr(902));
}

void PrepareCall(CPageCall& call, std::uint16_t type, const CPhoneNumber& number,
                 const std::string& text) {
    CReceiver receiver;
    receiver.m_name = "Zentrale Nord";
    receiver.m_id = receiver.m_name;
    receiver.m_providerType = type;
    receiver.m_phoneNumber = number;
    call.SetReceiver(&receiver);
    call.m_messageText = text;
}

// A provider of the family on its line, with its connection to the server.
template <typename Line, typename Provider, std::uint16_t kType>
class RemoteServerConnection : public ::testing::Test {
protected:
    void Connect() {
        provider.SetLine(0);
        CPageCall call;
        PrepareCall(call, kType, kServer, "");
        ASSERT_TRUE(provider.CheckCall(call));
        provider.ConnectToService();
        ASSERT_EQ(line.Drive(provider), 0) << provider.GetErrorText();
    }

    // One call on the open connection: its result and the messages that
    // arrived for it.
    std::int32_t Send(const std::string& text, std::vector<UcpMessage>& arrived) {
        const std::size_t before = line.centre->Messages().size();
        CPageCall call;
        PrepareCall(call, kType, kServer, text);
        EXPECT_TRUE(provider.CheckCall(call));
        const std::int32_t result = line.Send(provider, call);
        const std::vector<UcpMessage> messages = line.centre->Messages();
        arrived.assign(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end());
        return result;
    }

    const CPhoneNumber kServer{"49", "89", "123", false};
    Line line;
    Provider provider;
};

class RemoteServerOverModem
    : public RemoteServerConnection<UcpModemLine, CServiceProviderRemoteServer, 100> {
protected:
    static constexpr const char* kDialled = "089123";

    void SetUp() override {
        ASSERT_TRUE(line.rig.IsReady());
        line.rig.Modem(1).SetRemoteStation(kDialled, line.stationSide.Get());
        Connect();
    }
    void TearDown() override { line.rig.Modem(1).SetRemoteStation(kDialled, -1); }
};

TEST_F(RemoteServerOverModem, TheReceiverIsTheNumberDialledAndItsSubscriberTheAdC) {
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), kDialled);
    std::vector<UcpMessage> arrived;
    ASSERT_EQ(Send("A", arrived), 0) << provider.GetErrorText();
    const auto operation = line.centre->Operations().back();
    EXPECT_EQ(operation.type, "51");
    EXPECT_EQ(operation.Field("AdC"), "123");
}

// ucpTel frames at most 1024 bytes: a part of 799 characters (1598
// hexadecimal digits) cannot go over a modem line and the call ends before
// anything is sent.
TEST_F(RemoteServerOverModem, APartLongerThanTheModemModuleTakesIsNotSent) {
    std::vector<UcpMessage> arrived;
    EXPECT_EQ(Send(TextWithMarks(799, {10}), arrived), 4);
    EXPECT_EQ(provider.GetErrorText(), "CServiceProviderUCP::SendMessage2: Failed to send data.");
    EXPECT_TRUE(arrived.empty());
    ASSERT_EQ(Send("A", arrived), 0) << provider.GetErrorText();
    EXPECT_EQ(arrived.size(), 1u);
}

// Every operation waits 5 s for its answer, the later inquiry as well.
TEST_F(RemoteServerOverModem, AnswersAreAwaitedFiveSeconds) {
    line.centre->Script(std::vector<UcpCentreAnswer>(6, UcpCentreAnswer{Answer::Silent}));
    std::vector<UcpMessage> arrived;
    std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(Send("A", arrived), 13);
    EXPECT_EQ(arrived.size(), 6u);
    std::uint32_t elapsed = RigClock::Elapsed() - start;
    EXPECT_GE(elapsed, 6u * 5000u);
    EXPECT_LT(elapsed, 6u * 5000u + 20000u) << "not the core's 40 s";
    EXPECT_EQ(provider.GetResponseTimeout(), 5);

    line.centre->Script(std::vector<UcpCentreAnswer>(6, UcpCentreAnswer{Answer::Silent}));
    CPageCall call;
    PrepareCall(call, 100, kServer, "A");
    start = RigClock::Elapsed();
    EXPECT_EQ(line.Query(provider, call), 13);
    elapsed = RigClock::Elapsed() - start;
    EXPECT_LT(elapsed, 3000u + 6u * 5000u + 20000u);
}

TEST(RemoteServerChecks, AReceiverWithoutNumberIsRefusedBeforeDialling) {
    UcpModemLine line;
    ASSERT_TRUE(line.rig.IsReady());
    CServiceProviderRemoteServer provider;
    provider.SetLine(0);
    CPageCall call;
    PrepareCall(call, 100, CPhoneNumber("49", "89", "", false), "A");
    EXPECT_FALSE(provider.CheckCall(call));
    EXPECT_EQ(provider.GetResult(), 5);
    EXPECT_EQ(provider.GetErrorText(), "No target number specified");
    EXPECT_TRUE(line.rig.TakeCommands().empty());
    EXPECT_EQ(provider.GetAccessNumber(), CPhoneNumber()) << "nothing to dial";
}

// --- over ISDN ---------------------------------------------------------------------------

// The parts over ISDN, whose module frames up to 32000 bytes.
class RemoteServerOverIsdn
    : public RemoteServerConnection<UcpIsdnLine, CServiceProviderRemoteServerIsdn, 101> {
protected:
    void SetUp() override {
        line.rig.SetLine("MSN", "4711;12");
        Connect();
    }
};

TEST_F(RemoteServerOverIsdn, PartsFollowAsOperations51UnderOneReference) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> marks;
        std::vector<std::size_t> parts;
    };
    const Case cases[] = {
        {799, {10}, {799}},
        {2000, {100, 900, 1800}, {900, 898, 198}},
        {2000, {900, 1500}, {900, 1098}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts.size());
        const std::string text = TextWithMarks(c.length, c.marks);
        std::vector<UcpMessage> arrived;
        ASSERT_EQ(Send(text, arrived), 0) << provider.GetErrorText();
        ASSERT_EQ(arrived.size(), c.parts.size());
        const auto held = line.centre->Held();
        ASSERT_GE(held.size(), c.parts.size());
        std::string joined;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const UcpMessage& message = arrived[i];
            EXPECT_EQ(message.body.substr(0, 5), "O/51/");
            EXPECT_EQ(message.number, arrived[0].number);
            const std::string& part = held[held.size() - c.parts.size() + i].text;
            EXPECT_EQ(part.size(), c.parts[i]);
            joined += (i == 0 ? "" : "//") + part;
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(arrived[0].number, provider.GetTransactionCounter() % 100);
    }
}

TEST_F(RemoteServerOverIsdn, AFailedCallLeavesTheNextOnlyItsOwnParts) {
    line.centre->Script({{Answer::Accept}, {Answer::Refuse, 8, "Authentication failure"}});
    std::vector<UcpMessage> arrived;
    EXPECT_EQ(Send(TextWithMarks(2000, {900, 1800}), arrived), 136);
    EXPECT_EQ(line.centre->Operations().size(), 2u);
    ASSERT_EQ(Send("B", arrived), 0) << provider.GetErrorText();
    ASSERT_EQ(line.centre->Operations().size(), 3u);
    EXPECT_EQ(line.centre->Held().back().text, "B");
}

TEST_F(RemoteServerOverIsdn, V110WithoutCallingNumberAndTheReceiverDialled) {
    const ucp_test::CapiConnectRequest request = ucp_test::LastConnectRequest();
    EXPECT_EQ(request.called, "089123");
    EXPECT_EQ(request.calling, "");
    // "V.110".
    EXPECT_EQ(request.b1, 2u);
    EXPECT_EQ(request.b2, 1u);
    EXPECT_EQ(request.b3, 0u);

    const CPhoneNumber& server = kServer;
    CPageCall call;
    PrepareCall(call, 101, server, TextWithMarks(1000, {850}));
    call.m_attributes.SetAt("MSN", "12");
    ASSERT_TRUE(provider.CheckCall(call));
    EXPECT_EQ(provider.GetCallingNumber(), "12") << "kept, but not presented";
    ASSERT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
    const auto messages = line.centre->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].number, messages[1].number);
    const auto operation = line.centre->Operations()[0];
    EXPECT_EQ(operation.type, "51");
    EXPECT_EQ(operation.Field("AdC"), "089123") << "the base's form from the own location";
    EXPECT_EQ(line.centre->Held()[1].text.size(), 148u);

    // A foreign "MSN" is not even kept; none after a call that had one.
    CPageCall foreign;
    PrepareCall(foreign, 101, server, "A");
    foreign.m_attributes.SetAt("MSN", "0301234567");
    ASSERT_TRUE(provider.CheckCall(foreign));
    EXPECT_EQ(provider.GetCallingNumber(), "");
    ASSERT_TRUE(provider.CheckCall(call));
    EXPECT_EQ(provider.GetCallingNumber(), "12");
    CPageCall plain;
    PrepareCall(plain, 101, server, "A");
    ASSERT_TRUE(provider.CheckCall(plain));
    EXPECT_EQ(provider.GetCallingNumber(), "");
}

} // namespace
