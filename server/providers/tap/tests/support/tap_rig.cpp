// The TAP tests' calls, CAPI parsing and terminal fixtures.
#include "server/providers/tap/tests/support/tap_rig.h"

#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/model/receiver.h"
#include "server/providers/base/service_provider_automat.h"

namespace tap_test {

using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;

// Builds a call with one receiver named R. An empty number is allowed and gives a call without a
// target, which the Skyper test uses to see it refused.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& text, std::uint16_t type,
                                      const std::string& number, const std::string& numeric) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = type;
    receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    call->m_numericMessage = numeric;
    // The counted pointer takes over the new call, so the caller does not delete it.
    return CCountedObjectPtr<CPageCall>(call);
}

// Holds just the two CR-ended fields, without control characters around them or a checksum,
// because it is compared with what the terminal's Blocks returns.
std::string BlockOf(const std::string& recipient, const std::string& text) {
    return recipient + "\r" + text + "\r";
}

// --- over the modem -------------------------------------------------------------

void ModemTerminalTest::SetUp() {
    ASSERT_TRUE(rig.IsReady());
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The fixture owns both ends from here on. Modem and terminal get the bare descriptors and
    // must let go of them before the members close.
    m_station.Reset(fds[0]);
    m_far.Reset(fds[1]);
}

void ModemTerminalTest::TearDown() {
    // The terminal goes first because it works on m_far's descriptor; then the modem is detached
    // from m_station by setting -1 for the registered numbers.
    terminal.reset();
    for (const std::string& number : m_stations) {
        rig.Modem().SetRemoteStation(number, -1);
    }
}

void ModemTerminalTest::Station(const std::string& number) {
    rig.Modem().SetRemoteStation(number, m_station.Get());
    // Remembered for the tear-down. Several numbers may lead to the same end, as in the gateway
    // test.
    m_stations.push_back(number);
}

TapTerminalSimulator& ModemTerminalTest::Terminal(TapTerminalScript script) {
    // Replaces a hang-up a test may have put into its script.
    script.hangUp = [this] { rig.Modem().RemoteHangUp(); };
    // Ends the old terminal before the new one is built; otherwise two would read from the same
    // descriptor for a moment. References from an earlier call are invalid after this.
    terminal.reset();
    terminal = std::make_unique<TapTerminalSimulator>(m_far.Get(), std::move(script));
    return *terminal;
}

std::int32_t ModemTerminalTest::Connect(CServiceProviderAutomat& provider) {
    provider.SetLine(0);
    provider.ConnectToService();
    return rig.Drive(provider);
}

std::int32_t ModemTerminalTest::Send(CServiceProviderAutomat& provider, CPageCall& call,
                                     std::uint32_t limitMs) {
    const std::int32_t connected = Connect(provider);
    if (connected != 0) {
        // Not an ASSERT, which needs a void function. The test fails, goes on and gets the
        // connect's code.
        ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
        return connected;
    }
    provider.SendCall(call);
    return rig.Drive(provider, limitMs);
}

// Expects 0 from the disconnect itself; the result of the send has to be read before.
void ModemTerminalTest::HangUp(CServiceProviderAutomat& provider) {
    provider.DisconnectFromService();
    EXPECT_EQ(rig.Drive(provider), 0);
}

// --- over ISDN --------------------------------------------------------------------

void IsdnTerminalTest::SetUp() {
    // Clears what an earlier test left in the simulated controller, before the peer is set.
    provider_test::ProviderLineRig::ResetCapi();
    rig.SetLinePort(-1);
    rig.SetLine("Controller", "1");
    rig.SetSetting("Modem", "LineAccessIsdn", "0");
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    m_controllerSide.Reset(fds[0]);
    m_farSide.Reset(fds[1]);
    // The simulator works on the bare descriptor while the fixture keeps owning it, so the
    // tear-down sets the peer back to -1.
    capisim::SetB3Peer(m_controllerSide.Get());
}

void IsdnTerminalTest::TearDown() {
    terminal.reset();
    capisim::SetB3Peer(-1);
}

TapTerminalSimulator& IsdnTerminalTest::Terminal(TapTerminalScript script) {
    script.hangUp = [] { capisim::FarEndHangsUp(); };
    // Same order as over the modem: the old terminal must be gone before another one reads this
    // end.
    terminal.reset();
    terminal = std::make_unique<TapTerminalSimulator>(m_farSide.Get(), std::move(script));
    return *terminal;
}

void IsdnTerminalTest::DropCall(CServiceProviderAutomat& provider) {
    provider.DisconnectFromService();
    // Bounded to 2000 runs, so a call that does not come down cannot hang the test. Running out of
    // them reports no failure.
    for (int i = 0; i < 2000 && !provider.IsDisconnected(); ++i) {
        (void)provider.Run();
    }
}

} // namespace tap_test
