// The Skyper providers on the rig: the access number built per receiver
// (the modem simulator records what was dialled), TAP without logon over
// the modem to the greeting-first paging terminal, and over ISDN at the
// simulated CAPI controller the core without logon.
#include <gtest/gtest.h>

#include <capi20.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/service_provider_skyper.h"

namespace {

using provider_test::ProviderLineRig;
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

class SkyperOverModem : public ::testing::Test {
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
        for (const char* number : {"016924711", "0894711"}) {
            rig.Modem().SetRemoteStation(number, -1);
        }
    }

    TapTerminalSimulator& Terminal(TapTerminalScript script = {}) {
        script.greetingFirst = true;
        script.hangUp = [this] { rig.Modem().RemoteHangUp(); };
        terminal.reset();
        terminal = std::make_unique<TapTerminalSimulator>(m_far.Get(), std::move(script));
        return *terminal;
    }

    // Check, connect, send and hang up, as the line does.
    std::int32_t Page(CServiceProviderSkyper& provider, CPageCall& call) {
        provider.SetLine(0);
        if (!provider.CheckCall(call)) {
            return provider.GetResult();
        }
        provider.ConnectToService();
        const std::int32_t connected = rig.Drive(provider);
        if (connected != 0) {
            ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
            return connected;
        }
        provider.SendCall(call);
        const std::int32_t result = rig.Drive(provider);
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
        return result;
    }

    ProviderLineRig rig;
    platform::UniqueFd m_station;
    platform::UniqueFd m_far;
    std::unique_ptr<TapTerminalSimulator> terminal;
};

TEST_F(SkyperOverModem, DialsThePagersOwnNumberAndSendsEightyCharacters) {
    rig.Modem().SetRemoteStation("016924711", m_station.Get());
    TapTerminalSimulator& centre = Terminal();
    CServiceProviderSkyper provider;
    const std::string text(100, 'x');
    const auto call = MakeCall(text, CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    // 49 1692 4711 from the own location 49 30.
    EXPECT_EQ(rig.Modem().LastDialString(), "016924711");
    EXPECT_EQ(centre.Received().substr(0, 3), "\x01\x01\x01");
    EXPECT_EQ(centre.ReadyRequests(), 1);
    EXPECT_TRUE(centre.Logons().empty());
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{"4711\r" + text.substr(0, 80) + "\r"});
    EXPECT_EQ(centre.Logoffs(), 1);
}

TEST_F(SkyperOverModem, AConfiguredNumberGivesItsCodes) {
    rig.SetSetting("Skyper", "AccessCountryCode", "49");
    rig.SetSetting("Skyper", "AccessAreaCode", "89");
    rig.SetSetting("Skyper", "AccessNumber", "999");
    rig.Modem().SetRemoteStation("0894711", m_station.Get());
    Terminal();
    CServiceProviderSkyper provider;
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(rig.Modem().LastDialString(), "0894711");
}

TEST_F(SkyperOverModem, WithoutSubscriberNumberNothingIsDialled) {
    CServiceProviderSkyper provider;
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId, "");
    EXPECT_EQ(Page(provider, *call), 5);
    EXPECT_EQ(provider.GetErrorText(), "No target number specified");
    EXPECT_TRUE(rig.Modem().LastDialString().empty());
}

TEST_F(SkyperOverModem, FourFailedSendsThenAFreshCountForTheNextCall) {
    rig.Modem().SetRemoteStation("016924711", m_station.Get());
    TapTerminalScript script;
    script.blockAnswers.assign(28, TapBlockAnswer{TapAnswer::Nak, ""});
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderSkyper provider;
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 13);
    EXPECT_EQ(centre.Blocks().size(), 16U);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks().size(), 29U);
}

TEST_F(SkyperOverModem, NoLogoffAnswerAfterAnAcceptedBlockIsDone) {
    rig.Modem().SetRemoteStation("016924711", m_station.Get());
    TapTerminalScript script;
    script.confirmLogoff = false;
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderSkyper provider;
    const auto call = MakeCall("Hallo", CServiceProviderSkyper::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks().size(), 1U);
    EXPECT_GE(centre.Logoffs(), 1);
}

TEST(SkyperIsdn, T70NoCallingNumberWakeUpBytesAndTheReadySequence) {
    ProviderLineRig::ResetCapi();
    ProviderLineRig rig;
    rig.SetLinePort(-1);
    rig.SetLine("Controller", "1");
    rig.SetLine("MSN", "4711;12");
    rig.SetSetting("Modem", "LineAccessIsdn", "0");
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    platform::UniqueFd controllerSide(fds[0]);
    platform::UniqueFd farSide(fds[1]);
    capisim::SetB3Peer(controllerSide.Get());
    TapTerminalScript script;
    script.greetingFirst = true;
    script.hangUp = [] { capisim::FarEndHangsUp(); };
    TapTerminalSimulator centre(farSide.Get(), script);

    CServiceProviderSkyperIsdn provider;
    provider.SetLine(0);
    const auto call = MakeCall(std::string(90, 'y'), CServiceProviderSkyperIsdn::kTypeId, "4711");
    ASSERT_TRUE(provider.CheckCall(*call));
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    const _cmsg connect = Parse(capisim::LastPut("CONNECT_REQ"));
    // 49 1692 4711 from the own location 49 30, behind the line's prefix "0".
    EXPECT_EQ(Struct(connect.CalledPartyNumber), "\x80"
                                                 "0016924711");
    EXPECT_EQ(Struct(connect.CallingPartyNumber), "");
    EXPECT_EQ(connect.B1protocol, 0);
    EXPECT_EQ(connect.B2protocol, 0);
    EXPECT_EQ(connect.B3protocol, 1);

    provider.SendCall(*call);
    ASSERT_EQ(rig.DriveUntil(
                  provider,
                  [&] { return provider.IsInState(CServiceProviderTAPIsdn::kStateRxTapReady); }),
              ProviderLineRig::kStopped);
    // The wake-up bytes came first; the greeting was taken and answered,
    // the request went as a block.
    EXPECT_EQ(centre.Received().substr(0, 4), "\x01\x01\x01\x06");
    EXPECT_EQ(centre.Wakeups(), 1);
    ASSERT_TRUE(TapTerminalSimulator::WaitUntil([&] { return centre.ReadyRequests() == 1; }));
    centre.SendRaw("\x1b[p\r");
    EXPECT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    EXPECT_TRUE(centre.Logons().empty());
    EXPECT_EQ(centre.Blocks(),
              (std::vector<std::string>{"\x11\r", "4711\r" + std::string(80, 'y') + "\r"}));
    provider.DisconnectFromService();
    for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
        (void)provider.Run();
    }
    capisim::SetB3Peer(-1);
}

} // namespace
