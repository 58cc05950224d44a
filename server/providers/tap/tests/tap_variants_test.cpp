// The TAP operator variants that change a step of the core, on the rig:
// the serial framing read back from the open port (a pty keeps neither
// parity nor data bits, so the modem simulator cannot see them), the dial
// string the Hayes simulator recorded, the block and the waits at the TAP
// paging terminal behind the dialled number, and over ISDN the connect
// request the simulated CAPI controller got.
#include <gtest/gtest.h>

#include <capi20.h>
#include <fcntl.h>
#include <termios.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/telegram/telegram.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/tap_variants.h"
#include "server/providers/tap/tests/support/tap_rig.h"
#include "server/providers/tap/tests/tap_test_providers.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::TapAnswer;
using simulator::TapBlockAnswer;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;
using tap_test::BlockOf;
using tap_test::CapiStructText;
using tap_test::MakeCall;
using tap_test::ParseCapiMessage;

// The O2 variant with its logon pause and its reply wait in view.
class O2Probe : public CServiceProviderSMSViagInterkom {
public:
    [[nodiscard]] bool StartPauseRunning() const { return m_startTimer.IsRunning(); }
    [[nodiscard]] bool ReplyWaitOver() const { return m_replyTimer.IsExpired(); }
};

// The O2 ISDN variant with its telegram and its reply wait in view.
class O2IsdnProbe : public CServiceProviderSMSViagInterkomIsdn {
public:
    [[nodiscard]] int Telegram() const { return m_nTelegram; }
    [[nodiscard]] bool ReplyWaitRunning() const { return m_replyTimer.IsRunning(); }
    [[nodiscard]] bool ReplyWaitOver() const { return m_replyTimer.IsExpired(); }
};

// A pty keeps neither parity nor data bits, and the C library then refuses
// to set 7E1 on it a second time (a real port keeps them and takes it):
// between two such opens the test sets 8N1 again.
void ResetPtyFraming(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fd) << path;
    termios t{};
    ASSERT_EQ(::tcgetattr(fd.Get(), &t), 0);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_iflag &= ~INPCK;
    ASSERT_EQ(::tcsetattr(fd.Get(), TCSANOW, &t), 0);
}

class TapVariantsOverModem : public tap_test::ModemTerminalTest {
protected:
    // The terminal behind the access number the provider dials.
    TapTerminalSimulator& Terminal(const CServiceProviderAutomat& provider,
                                   TapTerminalScript script = {}) {
        Station(provider.GetAccessNumber().GetDialString(CPhoneNumber::kModeModem, ""));
        return ModemTerminalTest::Terminal(std::move(script));
    }

    // Check, connect and send as the line does; the send's result.
    std::int32_t Page(CServiceProviderAutomat& provider, CPageCall& call,
                      std::uint32_t limitMs = 400000) {
        provider.SetLine(0);
        if (!provider.CheckCall(call)) {
            return provider.GetResult();
        }
        return Send(provider, call, limitMs);
    }
};

TEST_F(TapVariantsOverModem, TheFramingThePortOpensWith) {
    struct Case {
        const CRuntimeClass* cls;
        bool gsmLine;
        std::uint32_t baud;
        std::int8_t dataBits;
        char parity;
    };
    const Case cases[] = {
        {RUNTIME_CLASS(CServiceProviderSMSEPLUS), false, 57600, 8, 'N'},
        {RUNTIME_CLASS(CServiceProviderSMSA1), false, 57600, 7, 'E'},
        {RUNTIME_CLASS(CServiceProviderSMSMM), false, 57600, 7, 'E'},
        {RUNTIME_CLASS(CServiceProviderCallMePro2), false, 57600, 7, 'E'},
        {RUNTIME_CLASS(CServiceProviderCallMax), false, 57600, 7, 'E'},
        {RUNTIME_CLASS(CServiceProviderSMSCellcomIL), false, 57600, 7, 'E'},
        {RUNTIME_CLASS(CServiceProviderBeeperIL), false, 57600, 7, 'E'},
        {RUNTIME_CLASS(CServiceProviderCallMe), false, 57600, 7, 'E'},
        {RUNTIME_CLASS(CServiceProviderCallMe), true, 57600, 8, 'N'},
        {RUNTIME_CLASS(CServiceProviderCallMePro), false, 300, 7, 'E'},
    };
    rig.SetLine("MaxBaudrate", "57600");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls->m_lpszClassName) + (c.gsmLine ? " on a GSM line" : ""));
        rig.SetLine("GSM", c.gsmLine ? "1" : "0");
        std::unique_ptr<CObject> object(c.cls->CreateObject());
        auto& provider = dynamic_cast<CServiceProviderAutomat&>(*object);
        if (auto* pro = dynamic_cast<CServiceProviderCallMePro*>(&provider)) {
            const auto call = MakeCall("x", pro->GetTypeId());
            ASSERT_TRUE(pro->CheckCall(*call));
        }
        ASSERT_EQ(Connect(provider), 0) << provider.GetErrorText();
        SerParams params{};
        params.size = sizeof params;
        ASSERT_EQ(SerGetParams(provider.GetLinePort().serialHandle, &params), 1);
        EXPECT_EQ(params.baud, c.baud);
        EXPECT_EQ(params.dataBits, c.dataBits);
        EXPECT_EQ(params.parity, c.parity);
        EXPECT_EQ(params.stopBits, 1);
        EXPECT_EQ(params.handshake, SER_HANDSHAKE_RTS_CTS);
        HangUp(provider);
        provider.Stop();
        ResetPtyFraming(rig.Modem().DevicePath());
    }
}

TEST_F(TapVariantsOverModem, CallMeProDialsEveryPagersOwnNumber) {
    CServiceProviderCallMePro provider;
    provider.SetLine(0);
    // The service's 43 666 with the receiver's 4711, from the own location
    // 49 30; the pager id is still the receiver's number as the core writes it.
    const auto call = MakeCall("Hallo", provider.GetTypeId(), "4711");
    ASSERT_TRUE(provider.CheckCall(*call));
    TapTerminalSimulator& centre = Terminal(provider);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(rig.Modem().LastDialString(), "00436664711");
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{BlockOf("4711", "Hallo")});
    HangUp(provider);
    ResetPtyFraming(rig.Modem().DevicePath());

    // A configured number lends its codes; every check builds the number anew.
    rig.SetSetting("CallMePro", "AccessCountryCode", "49");
    rig.SetSetting("CallMePro", "AccessAreaCode", "89");
    rig.SetSetting("CallMePro", "AccessNumber", "999");
    const auto next = MakeCall("Hallo", provider.GetTypeId(), "4712");
    ASSERT_TRUE(provider.CheckCall(*next));
    ASSERT_EQ(Connect(provider), 0) << provider.GetErrorText();
    EXPECT_EQ(rig.Modem().LastDialString(), "0894712");
    HangUp(provider);

    // Without a subscriber number nothing is dialled.
    const auto none = MakeCall("Hallo", provider.GetTypeId(), "");
    EXPECT_FALSE(provider.CheckCall(*none));
    EXPECT_EQ(provider.GetResult(), 5);
    EXPECT_EQ(provider.GetErrorText(), "No target number specified");
    EXPECT_EQ(rig.Modem().LastDialString(), "0894712");
}

TEST_F(TapVariantsOverModem, AirPageSendsTheNumericMessageConverted) {
    struct Case {
        std::string numeric;
        bool gatewayLine;
        std::string text;
    };
    const Case cases[] = {
        {std::string(300, '7'), false, std::string(240, '7')},
        {"", false, ""},
        // Converted by the table also where the core would leave it.
        {"Grüße 12", true, "Gr}~e 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rig.SetLine("DAVedez", c.gatewayLine ? "1" : "0");
        CServiceProviderAirPage provider;
        TapTerminalSimulator& centre = Terminal(provider);
        const auto call = MakeCall("the text message", provider.GetTypeId());
        call->m_numericMessage = c.numeric;
        EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
        EXPECT_EQ(centre.Blocks(), std::vector<std::string>{BlockOf("4711", c.text)});
        HangUp(provider);
    }
}

TEST_F(TapVariantsOverModem, D1SendsTheEscapeForm) {
    CServiceProviderSMSD1 provider;
    TapTerminalSimulator& centre = Terminal(provider);
    const auto call = MakeCall("Grüße!", provider.GetTypeId());
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(rig.Modem().LastDialString(), "01712521002");
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{BlockOf("4711", "!!0!Gr!CF!DEe!21")});
}

// O2's centre gets 60 s more for every answer: the logon is waited for 70 s
// (a new logon one second after the wait), the message 80 s. Nothing
// answers, so the clock moves in 250 ms steps with the provider stepped
// between them.
TEST_F(TapVariantsOverModem, O2WaitsSeventyAndEightySeconds) {
    {
        O2Probe provider;
        TapTerminalScript script;
        script.prompt.clear(); // the terminal never prompts
        Terminal(provider, script);
        ASSERT_EQ(Connect(provider), 0) << provider.GetErrorText();
        const auto call = MakeCall("Hallo", provider.GetTypeId());
        provider.SendCall(*call);
        std::vector<std::uint32_t> logons;
        bool pausing = false;
        for (std::uint32_t t = 0; t < 100000 && logons.size() < 2; t += 250) {
            ProviderLineRig::Step(provider, 2);
            const bool now = provider.StartPauseRunning();
            if (pausing && !now) {
                logons.push_back(RigClock::Elapsed());
            }
            pausing = now;
            RigClock::Advance(250);
        }
        ASSERT_EQ(logons.size(), 2U);
        EXPECT_GE(logons[1] - logons[0], 71000U);
        EXPECT_LE(logons[1] - logons[0], 71500U);
        provider.Abort();
        EXPECT_EQ(rig.Drive(provider), 2);
        HangUp(provider);
    }
    {
        O2Probe provider;
        TapTerminalScript script;
        script.blockAnswers.assign(6, TapBlockAnswer{TapAnswer::Silence, ""});
        TapTerminalSimulator& centre = Terminal(provider, script);
        ASSERT_EQ(Connect(provider), 0) << provider.GetErrorText();
        const auto call = MakeCall("Hallo", provider.GetTypeId());
        provider.SendCall(*call);
        ASSERT_TRUE(rig.StepUntil([&] { (void)provider.Run(); },
                                  [&] { return centre.Blocks().size() == 1; }));
        // The wait armed with the block.
        RigClock::Advance(79750);
        EXPECT_FALSE(provider.ReplyWaitOver());
        RigClock::Advance(500);
        EXPECT_TRUE(provider.ReplyWaitOver());
        provider.Abort();
        EXPECT_EQ(rig.Drive(provider), 2);
        HangUp(provider);
    }
}

// --- over ISDN at the simulated CAPI controller --------------------------------------

class TapVariantsOverIsdn : public tap_test::IsdnTerminalTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IsdnTerminalTest::SetUp());
        rig.SetLine("MSN", "4711;12");
    }

    // What the connect request of the provider's connect carried.
    struct Request {
        std::string called;
        std::string calling;
        unsigned cip = 0;
        unsigned b1 = 0;
        unsigned b2 = 0;
        unsigned b3 = 0;
    };
    Request ConnectRequest(CServiceProviderAutomatIsdn& provider) {
        provider.SetLine(0);
        provider.ConnectToService();
        EXPECT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
        const _cmsg m = ParseCapiMessage(capisim::LastPut("CONNECT_REQ"));
        const Request request{CapiStructText(m.CalledPartyNumber),
                              CapiStructText(m.CallingPartyNumber),
                              m.CIPValue,
                              m.B1protocol,
                              m.B2protocol,
                              m.B3protocol};
        DropCall(provider);
        return request;
    }
};

TEST_F(TapVariantsOverIsdn, D1IsdnSendsTheEscapeForm) {
    TapTerminalSimulator& centre = Terminal();
    CServiceProviderSMSD1Isdn provider;
    provider.SetLine(0);
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    const auto call = MakeCall("Grüße!", provider.GetTypeId());
    provider.SendCall(*call);
    EXPECT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{BlockOf("4711", "!!0!Gr!CF!DEe!21")});
    DropCall(provider);
}

// The 60 s go into the module's answer times and the provider's waits.
TEST_F(TapVariantsOverIsdn, O2IsdnWaitsSeventySecondsForTheLogon) {
    TapTerminalScript script;
    script.prompt.clear(); // the terminal never prompts
    Terminal(std::move(script));
    O2IsdnProbe provider;
    provider.SetLine(0);
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    const auto call = MakeCall("Hallo", provider.GetTypeId());
    provider.SendCall(*call);
    for (int i = 0; i < 1000 && !provider.ReplyWaitRunning(); ++i) {
        ProviderLineRig::Step(provider, 1);
    }
    ASSERT_TRUE(provider.IsInState(CServiceProviderTAPIsdn::kStateConnect));
    std::uint8_t setup[2] = {0, 0};
    ASSERT_EQ(TapProtTelGetSetup(provider.Telegram(), setup, sizeof setup), 2U);
    EXPECT_EQ(setup[0], 60);
    EXPECT_EQ(setup[1], 60);
    RigClock::Advance(69750);
    EXPECT_FALSE(provider.ReplyWaitOver());
    RigClock::Advance(500);
    EXPECT_TRUE(provider.ReplyWaitOver());
    provider.Abort();
    EXPECT_EQ(rig.Drive(provider), 2);
    DropCall(provider);
}

TEST_F(TapVariantsOverIsdn, TheConnectRequestOfEachVariant) {
    tap_test::CTestTapIsdnProvider base;
    const Request baseRequest = ConnectRequest(base);
    // The base's own number of the line and its service.
    const std::string calling = baseRequest.calling;
    ASSERT_GE(calling.size(), 4U);
    ASSERT_EQ(calling.substr(calling.size() - 4), "4711");

    CServiceProviderSMSViagInterkomIsdn o2;
    const Request o2Request = ConnectRequest(o2);
    EXPECT_EQ(o2Request.called, "\x80"
                                "00109001797673425");
    EXPECT_EQ(o2Request.calling, "");
    // "V.110": bit-rate adaption, transparent layers above.
    EXPECT_EQ(o2Request.b1, 2);
    EXPECT_EQ(o2Request.b2, 1);
    EXPECT_EQ(o2Request.b3, 0);

    CServiceProviderSMSD1Isdn d1;
    CServiceProviderSMSEPLUSIsdn eplus;
    for (CServiceProviderAutomatIsdn* provider :
         std::initializer_list<CServiceProviderAutomatIsdn*>{&d1, &eplus}) {
        SCOPED_TRACE(provider->GetName());
        const Request request = ConnectRequest(*provider);
        EXPECT_EQ(request.calling, baseRequest.calling);
        EXPECT_EQ(request.cip, baseRequest.cip);
        EXPECT_EQ(request.b1, baseRequest.b1);
        EXPECT_EQ(request.b2, baseRequest.b2);
        EXPECT_EQ(request.b3, baseRequest.b3);
    }
}

} // namespace
