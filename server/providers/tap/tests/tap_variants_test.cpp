// The TAP operator variants that change a step of the core, on the rig:
// the serial framing read back from the open port (a pty keeps neither
// parity nor data bits, so the modem simulator cannot see them), the dial
// string the Hayes simulator recorded, the block and the waits at the TAP
// paging terminal behind the dialled number, and over ISDN the connect
// request the simulated CAPI controller got.
#include <gtest/gtest.h>

#include <capi20.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/telegram/telegram.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/tap_variants.h"
#include "server/providers/tap/tests/tap_test_providers.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::TapAnswer;
using simulator::TapBlockAnswer;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;

CCountedObjectPtr<CPageCall> MakeCall(const std::string& text, std::uint16_t type,
                                      const std::string& number = "4711") {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = type;
    receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    return CCountedObjectPtr<CPageCall>(call);
}

std::string BlockOf(const std::string& recipient, const std::string& text) {
    return recipient + "\r" + text + "\r";
}

_cmsg Parse(std::vector<std::uint8_t> bytes) {
    static std::vector<std::uint8_t> keep;
    keep = std::move(bytes);
    keep.resize(keep.size() + 256, 0);
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    capi_message2cmsg(&m, keep.data());
    return m;
}

std::string Struct(const unsigned char* s) {
    return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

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

class TapVariantsOverModem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.IsReady());
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_station.Reset(fds[0]);
        m_far.Reset(fds[1]);
    }
    void TearDown() override {
        terminal.reset();
        for (const std::string& number : m_stations) {
            rig.Modem().SetRemoteStation(number, -1);
        }
    }

    // The terminal behind the access number the provider dials.
    TapTerminalSimulator& Terminal(const CServiceProviderAutomat& provider,
                                   TapTerminalScript script = {}) {
        const std::string number =
            provider.GetAccessNumber().GetDialString(CPhoneNumber::kModeModem, "");
        rig.Modem().SetRemoteStation(number, m_station.Get());
        m_stations.push_back(number);
        script.hangUp = [this] { rig.Modem().RemoteHangUp(); };
        terminal.reset();
        terminal = std::make_unique<TapTerminalSimulator>(m_far.Get(), std::move(script));
        return *terminal;
    }

    std::int32_t Connect(CServiceProviderAutomat& provider) {
        provider.SetLine(0);
        provider.ConnectToService();
        return rig.Drive(provider);
    }

    // Check, connect and send as the line does; the send's result.
    std::int32_t Page(CServiceProviderAutomat& provider, CPageCall& call,
                      std::uint32_t limitMs = 400000) {
        provider.SetLine(0);
        if (!provider.CheckCall(call)) {
            return provider.GetResult();
        }
        const std::int32_t connected = Connect(provider);
        if (connected != 0) {
            ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
            return connected;
        }
        provider.SendCall(call);
        return rig.Drive(provider, limitMs);
    }

    void HangUp(CServiceProviderAutomat& provider) {
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
    }

    ProviderLineRig rig;
    platform::UniqueFd m_station;
    platform::UniqueFd m_far;
    std::vector<std::string> m_stations;
    std::unique_ptr<TapTerminalSimulator> terminal;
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

class TapVariantsOverIsdn : public ::testing::Test {
protected:
    void SetUp() override {
        ProviderLineRig::ResetCapi();
        rig.SetLinePort(-1);
        rig.SetLine("Controller", "1");
        rig.SetLine("MSN", "4711;12");
        rig.SetSetting("Modem", "LineAccessIsdn", "0");
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_controllerSide.Reset(fds[0]);
        m_farSide.Reset(fds[1]);
        capisim::SetB3Peer(m_controllerSide.Get());
    }
    void TearDown() override {
        terminal.reset();
        capisim::SetB3Peer(-1);
    }

    TapTerminalSimulator& Terminal() {
        TapTerminalScript script;
        script.hangUp = [] { capisim::FarEndHangsUp(); };
        terminal.reset();
        terminal = std::make_unique<TapTerminalSimulator>(m_farSide.Get(), std::move(script));
        return *terminal;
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
        const _cmsg m = Parse(capisim::LastPut("CONNECT_REQ"));
        const Request request{Struct(m.CalledPartyNumber),
                              Struct(m.CallingPartyNumber),
                              m.CIPValue,
                              m.B1protocol,
                              m.B2protocol,
                              m.B3protocol};
        provider.DisconnectFromService();
        for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
            (void)provider.Run();
        }
        return request;
    }

    ProviderLineRig rig;
    platform::UniqueFd m_controllerSide;
    platform::UniqueFd m_farSide;
    std::unique_ptr<TapTerminalSimulator> terminal;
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
    provider.DisconnectFromService();
    for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
        (void)provider.Run();
    }
}

// The 60 s go into the module's answer times and the provider's waits.
TEST_F(TapVariantsOverIsdn, O2IsdnWaitsSeventySecondsForTheLogon) {
    TapTerminalScript script;
    script.prompt.clear(); // the terminal never prompts
    script.hangUp = [] { capisim::FarEndHangsUp(); };
    terminal = std::make_unique<TapTerminalSimulator>(m_farSide.Get(), std::move(script));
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
    provider.DisconnectFromService();
    for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
        (void)provider.Run();
    }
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
