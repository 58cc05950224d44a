// The TELEPAGEswiss providers end to end on the rig: the Swiss table as the
// message centre simulator decoded the message field, the numeric message
// of the numeric classes, the recipient filled to seven digits, the choice
// of the dial-in number read at the modem simulator, and over ISDN the
// calling number at the simulated CAPI controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "platform/text_encoding.h"
#include "server/activity/activity_automat.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/ucp/telepage_swiss.h"
#include "server/providers/ucp/tests/support/ucp_test_line.h"
#include "server/providers/ucp/ucp_text.h"

namespace {

using simulator::UcpOperation;
using ucp_test::UcpIsdnLine;
using ucp_test::UcpModemLine;

std::u32string Points(const std::string& text) {
    std::u32string points;
    for (std::size_t pos = 0; pos < text.size();) {
        points += platform::DecodeUtf8(text, pos);
    }
    return points;
}

std::string SwissField(const std::string& text) {
    std::u32string points = Points(text);
    MapSwissText(points);
    return UcpMessageField(points);
}

void PrepareCall(CPageCall& call, std::uint16_t type, const CPhoneNumber& number,
                 const std::string& text, const std::string& numeric = {}) {
    CReceiver receiver;
    receiver.m_name = "Pager 7";
    receiver.m_id = receiver.m_name;
    receiver.m_providerType = type;
    receiver.m_phoneNumber = number;
    call.SetReceiver(&receiver);
    call.m_messageText = text;
    call.m_numericMessage = numeric;
}

CPhoneNumber Local(const std::string& number) {
    return CPhoneNumber("", "", number, false);
}

TEST(SwissText, CharactersByTheTable) {
    struct Case {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        {"Grüezi à tous", "47727D657A69204020746F7573"},
        {"[Alarm]", "28416C61726D29"},
        // "#" by its first row; "{|}" and "\^_" replaced, "~" kept.
        {"#{|}\\^_~", "2B2821292F202D7E"},
        {"ÄÖÜ§é", "414F55245B"},
        // Control characters and what the table lacks above 0x7F are blanks,
        // so is every character above U+00FF (not looked up by its low byte:
        // U+0141 is no "A").
        {"a\tb\u00B0\u0141\u20AC", "612062202020"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SwissField(c.text), c.field);
    }
}

// The choice the check makes, for every bound of the seven ranges.
TEST(SwissNumbers, TheRangesOfTheSecondNumber) {
    provider_test::ProviderLineRig rig;
    rig.SetSetting("TELEPAGEswiss Alpha", "AccessNumber", "11115555");
    CServiceProviderTELEPAGEswissAlpha provider;
    provider.SetLine(0);
    struct Case {
        const char* recipient;
        bool second;
    };
    const Case cases[] = {
        {"119999", false},
        {"120000", true},
        {"129999", true},
        {"130000", false},
        {"219999", false},
        {"220000", true},
        {"299999", true},
        {"300000", false},
        {"319999", false},
        {"320000", true},
        {"399999", true},
        {"400000", false},
        {"519999", false},
        {"520000", true},
        {"599999", true},
        {"600000", false},
        {"779999", false},
        {"780000", true},
        {"799999", true},
        {"800000", false},
        {"889999", false},
        {"890000", true},
        {"899999", true},
        {"900000", false},
        {"909999", false},
        {"910000", true},
        {"999999", true},
        {"1000000", false},
        // Decimal: a national "0" is no octal marker, "0x" no hexadecimal one.
        {"0891234", true},
        {"0912345", true},
        {"0123456", true},
        {"0x12000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient);
        CPageCall call;
        PrepareCall(call, provider.GetTypeId(), Local(c.recipient), "A");
        ASSERT_TRUE(provider.CheckCall(call));
        const CPhoneNumber chosen = provider.GetAccessNumber();
        EXPECT_EQ(chosen.GetNumber(), c.second ? "11112222" : "11115555");
        EXPECT_EQ(chosen.GetCountryCode(), "41");
        EXPECT_EQ(chosen.GetAreaCode(), "74");
    }
    // Without the placeholder the configured number is dialled whatever the range.
    const CPhoneNumber plain("41", "74", "0900103", false);
    EXPECT_EQ(ChooseSwissAccessNumber(plain, "120000"), plain);
    EXPECT_EQ(FillSwissRecipient("12345"), "0012345");
    EXPECT_EQ(FillSwissRecipient("12345678"), "12345678");
    EXPECT_EQ(FillSwissRecipient(""), "0000000");
}

// --- over a modem line --------------------------------------------------------------

class SwissOverModem : public ::testing::Test {
public:
    static constexpr const char* kConfigured = "00417411115555";
    static constexpr const char* kSecond = "00417411112222";
    static constexpr const char* kDefault = "0041740900103";

protected:
    void SetUp() override {
        ASSERT_TRUE(line.rig.IsReady());
        for (const char* number : {kConfigured, kSecond, kDefault}) {
            line.rig.Modem(1).SetRemoteStation(number, line.stationSide.Get());
        }
    }
    void TearDown() override {
        for (const char* number : {kConfigured, kSecond, kDefault}) {
            line.rig.Modem(1).SetRemoteStation(number, -1);
        }
    }

    // Check, connect, send and hang up, as the line does; the operation
    // the centre took apart.
    UcpOperation Deliver(CServiceProviderTELEPAGEswissAlpha& provider, CPageCall& call) {
        provider.SetLine(0);
        EXPECT_TRUE(provider.CheckCall(call)) << provider.GetErrorText();
        EXPECT_EQ(line.Connect(provider), 0) << provider.GetErrorText();
        EXPECT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
        provider.DisconnectFromService();
        EXPECT_EQ(line.Drive(provider), 0) << provider.GetErrorText();
        const auto operations = line.centre->Operations();
        return operations.empty() ? UcpOperation{} : operations.back();
    }

    UcpModemLine line;
};

TEST_F(SwissOverModem, TextsAndRecipientsAsTheCentreGotThem) {
    struct Case {
        bool numeric;
        CPhoneNumber receiver;
        const char* text;
        const char* numericMessage;
        const char* adc;
        const char* held;
    };
    const Case cases[] = {
        {false, Local("12345"), "Grüezi à tous", "", "0012345", "Gr}ezi @ tous"},
        {false, Local("1234567"), "[Alarm]", "4711", "1234567", "(Alarm)"},
        // The numeric classes send the numeric message, not the text.
        {true, Local("12345"), "Kessel 3", "0815#", "0012345", "0815+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CServiceProviderTELEPAGEswissAlpha alpha;
        CServiceProviderTELEPAGEswissNumeric numeric;
        CServiceProviderTELEPAGEswissAlpha& provider =
            c.numeric ? static_cast<CServiceProviderTELEPAGEswissAlpha&>(numeric) : alpha;
        CPageCall call;
        PrepareCall(call, provider.GetTypeId(), c.receiver, c.text, c.numericMessage);
        const UcpOperation operation = Deliver(provider, call);
        EXPECT_EQ(line.rig.Modem(1).LastDialString(), kDefault);
        EXPECT_EQ(operation.type, "01");
        EXPECT_EQ(operation.Field("AdC"), c.adc);
        EXPECT_EQ(operation.Field("MT"), "3");
        EXPECT_EQ(line.centre->Held().back().text, c.held);
        // The reference is made from the text as the UCP table converts it.
        std::u32string ucp = Points(c.text);
        MapUcpText(ucp);
        EXPECT_EQ(call.m_servicePassword.substr(0, 6),
                  MakeUcpMessageReference(ucp, COleDateTime::GetCurrentTime()).substr(0, 6));
    }
    EXPECT_EQ(line.centre->Operations()[0].Field("AMsg"), "47727D657A69204020746F7573");
}

// With a placeholder as the configured number the recipient chooses the
// dial-in number, and its address goes out as it is.
TEST_F(SwissOverModem, ThePlaceholderChoosesTheNumberDialled) {
    line.rig.SetSetting("TELEPAGEswiss Alpha", "AccessNumber", "11115555");
    struct Case {
        CPhoneNumber receiver;
        const char* dialled;
        const char* adc;
    };
    const Case cases[] = {
        {Local("123456"), kSecond, "123456"},
        {Local("203456"), kConfigured, "203456"},
        {Local("910000"), kSecond, "910000"},
        {Local("909999"), kConfigured, "909999"},
        // A national number with digits 8 or 9 after its leading 0.
        {CPhoneNumber("49", "89", "1234", false), kSecond, "0891234"},
        {CPhoneNumber("49", "9", "12345", false), kSecond, "0912345"},
    };
    CServiceProviderTELEPAGEswissAlpha provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adc);
        CPageCall call;
        PrepareCall(call, provider.GetTypeId(), c.receiver, "A");
        const UcpOperation operation = Deliver(provider, call);
        EXPECT_EQ(line.rig.Modem(1).LastDialString(), c.dialled);
        EXPECT_EQ(provider.GetAccessNumber().GetDialString(CPhoneNumber::kModeModem, ""),
                  c.dialled);
        EXPECT_EQ(operation.Field("AdC"), c.adc);
    }
}

TEST_F(SwissOverModem, AReceiverWithoutNumberIsRefusedBeforeDialling) {
    CServiceProviderTELEPAGEswissNumeric provider;
    provider.SetLine(0);
    CPageCall call;
    PrepareCall(call, provider.GetTypeId(), CPhoneNumber("41", "74", "", false), "A", "1");
    EXPECT_FALSE(provider.CheckCall(call));
    EXPECT_EQ(provider.GetResult(), 5);
    EXPECT_EQ(provider.GetErrorText(), "No target number specified");
    EXPECT_TRUE(line.rig.TakeCommands().empty());
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), "");
}

// Inquiry and submission ask for the same address.
TEST_F(SwissOverModem, TheInquiryAsksForTheFilledAddress) {
    CServiceProviderTELEPAGEswissAlpha provider;
    CPageCall call;
    PrepareCall(call, provider.GetTypeId(), Local("12345"), "A");
    provider.SetLine(0);
    ASSERT_TRUE(provider.CheckCall(call));
    ASSERT_EQ(line.Connect(provider), 0) << provider.GetErrorText();
    ASSERT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
    call.m_serviceCallId = provider.GetServiceCallId();
    EXPECT_EQ(line.Query(provider, call), 3) << "the centre holds it for 0012345";
    const auto operations = line.centre->Operations();
    ASSERT_EQ(operations.size(), 3u);
    EXPECT_EQ(operations[1].type, "55");
    EXPECT_EQ(operations[1].Field("AdC"), "0012345");
}

// The type's row through the registry and the real line automaton.
TEST(SwissOnTheLine, ACallThroughTheLineAutomaton) {
    UcpModemLine line;
    ASSERT_TRUE(line.rig.IsReady());
    line.rig.Modem(1).SetRemoteStation(SwissOverModem::kDefault, line.stationSide.Get());
    line.rig.Engine().GetProviders().Add(6, RUNTIME_CLASS(CServiceProviderTELEPAGEswissAlpha));
    provider_test::RigLineServices services(line.rig);
    CActivityAutomat automat(services);
    services.automat = &automat;
    automat.Start(0);
    const auto call = services.AddCall("Grüezi à tous", 6, Local("12345"));
    ASSERT_TRUE(line.rig.StepUntil([&] { (void)automat.Run(); },
                                   [&] { return call->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(call->m_result.GetCode(), 0) << call->m_result.GetInfoText();
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), SwissOverModem::kDefault);
    ASSERT_EQ(line.centre->Operations().size(), 1u);
    EXPECT_EQ(line.centre->Operations()[0].Field("AdC"), "0012345");
    EXPECT_EQ(line.centre->Operations()[0].Field("AMsg"), "47727D657A69204020746F7573");
    line.rig.Modem(1).SetRemoteStation(SwissOverModem::kDefault, -1);
}

// --- over ISDN ---------------------------------------------------------------------------

class SwissOverIsdn : public ::testing::Test {
protected:
    void SetUp() override { line.rig.SetLine("MSN", "4711; 12"); }

    // Check, connect, send and hang up; the connect request.
    ucp_test::CapiConnectRequest Deliver(CServiceProviderTELEPAGEswissAlphaIsdn& provider,
                                         CPageCall& call) {
        provider.SetLine(0);
        EXPECT_TRUE(provider.CheckCall(call)) << provider.GetErrorText();
        provider.ConnectToService();
        EXPECT_EQ(line.Drive(provider), 0) << provider.GetErrorText();
        const ucp_test::CapiConnectRequest request = ucp_test::LastConnectRequest();
        EXPECT_EQ(line.Send(provider, call), 0) << provider.GetErrorText();
        provider.DisconnectFromService();
        (void)line.Drive(provider, [&] { return provider.IsDisconnected(); });
        return request;
    }

    UcpIsdnLine line;
};

TEST_F(SwissOverIsdn, TheCallingNumberIsAnAllowedMsnOfTheCall) {
    ProcessTraceViewer viewer;
    struct Case {
        const char* msn; // null: the call has no attribute
        const char* presented;
    };
    // A foreign number is not presented, nor is an earlier call's.
    const Case cases[] = {{"12", "12"}, {"0301234567", "4711"}, {"12", "12"}, {nullptr, "4711"}};
    CServiceProviderTELEPAGEswissAlphaIsdn provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msn != nullptr ? c.msn : "none");
        CPageCall call;
        PrepareCall(call, provider.GetTypeId(), Local("12345"), "A");
        if (c.msn != nullptr) {
            call.m_attributes.SetAt("MSN", c.msn);
        }
        const ucp_test::CapiConnectRequest request = Deliver(provider, call);
        EXPECT_EQ(request.called, "0041740900108");
        EXPECT_EQ(request.calling, c.presented);
        EXPECT_EQ(line.centre->Operations().back().Field("AdC"), "0012345");
    }
    EXPECT_TRUE(simulator::StreamSimulator::WaitUntil([&] {
        for (const std::string& text : viewer.Texts()) {
            if (text.find("\"MSN\"") != std::string::npos &&
                text.find("not presented") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
}

// Over ISDN there is no choice of number, and the address is always filled.
TEST_F(SwissOverIsdn, NumericMessageAndFilledAddressWithAPlaceholderNumber) {
    line.rig.SetSetting("TELEPAGEswiss Numerik ISDN", "AccessNumber", "11115555");
    CServiceProviderTELEPAGEswissNumericIsdn provider;
    CPageCall call;
    PrepareCall(call, provider.GetTypeId(), Local("123456"), "Kessel 3", "0815");
    const ucp_test::CapiConnectRequest request = Deliver(provider, call);
    EXPECT_EQ(request.called, "00417411115555");
    const UcpOperation operation = line.centre->Operations().back();
    EXPECT_EQ(operation.type, "01");
    EXPECT_EQ(operation.Field("AdC"), "0123456");
    EXPECT_EQ(line.centre->Held().back().text, "0815");
}

} // namespace
