// The remote displays by modem on the rig: the Hayes simulator carries the
// call to the display simulator behind the dialled number. The test clock
// moves only while the line is quiet.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

#include "comm/tambrel.h"
#include "platform/unique_fd.h"
#include "server/lines/espa444.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/display/service_provider_remote_display.h"
#include "server/providers/display/tests/support/text_display_simulator.h"

namespace {

using display_test::TextDisplaySimulator;
using provider_test::ProviderLineRig;
using provider_test::RigClock;
using Protocol = TextDisplaySimulator::Protocol;

// Builds a call to a receiver in area 89 of country 49. The subscriber may carry the layout in
// brackets, as in "555[2#2@16]", and the attributes are those from which a provider picks its own.
std::unique_ptr<CPageCall>
RemoteCall(std::uint16_t type, const std::string& subscriber, const std::string& text,
           const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
    auto call = std::make_unique<CPageCall>();
    CReceiver receiver;
    receiver.m_name = "Hall";
    receiver.m_id = "D1";
    receiver.m_providerType = type;
    receiver.m_phoneNumber = CPhoneNumber("49", "89", subscriber, false);
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    for (const auto& [name, value] : attributes) {
        call->m_attributes.SetAt(name, value);
    }
    return call;
}

TEST(RemoteDisplayNumber, LayoutInBrackets) {
    using C = CServiceProviderRemoteDisplay;
    // The layout is what stands between the brackets, and the part before them is dialled. The
    // default "1" applies only when there is no opening bracket: "555]" gives "1", but the empty
    // pair in "555[]" gives an empty layout.
    EXPECT_EQ(C::LayoutOf("555[2#2@16]"), "2#2@16");
    EXPECT_EQ(C::DialPartOf("555[2#2@16]"), "555");
    EXPECT_EQ(C::LayoutOf("555"), "1");
    EXPECT_EQ(C::DialPartOf("555"), "555");
    EXPECT_EQ(C::LayoutOf("555[]"), "");
    EXPECT_EQ(C::LayoutOf("555]"), "1");
}

TEST(RemoteDisplayNumber, Constants) {
    const CServiceProviderRemoteDisplaySiebert siebert;
    const CServiceProviderRemoteDisplayVISUAL visual;
    const CServiceProviderRemoteDisplayWIBOND wibond;
    EXPECT_EQ(siebert.GetTypeId(), 89);
    EXPECT_EQ(visual.GetTypeId(), 52);
    EXPECT_EQ(wibond.GetTypeId(), 80);
    EXPECT_EQ(siebert.GetName(), "RemoteDisplay SIEBERT");
    EXPECT_EQ(visual.GetDisplayName(), "Remote Display VISUAL");
    EXPECT_EQ(wibond.GetName(), "RemoteDisplay WIBOND");
    // 10 is binary 1010, so two kinds of line are allowed.
    EXPECT_EQ(wibond.GetLineKindMask(), 10U);
    // There is no number to fall back on: what is dialled comes from the call's receiver.
    EXPECT_TRUE(siebert.GetDefaultAccessNumber().GetNumber().empty());
}

// Joins the modem simulator and the display simulator by a socket pair: the bytes the provider
// sends over the dialled line come out at the display. Show runs one whole call and leaves the
// opened baud rate and the two times in fields for the test to check.
class RemoteDisplayOverModem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.IsReady());
        int fds[2] = {-1, -1};
        // One end becomes the station behind the dialled number, the other is where the display
        // listens.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_station.Reset(fds[0]);
        m_far.Reset(fds[1]);
    }
    void TearDown() override {
        // The display goes first, while the descriptor it works on is still open. Then the modem
        // is told to forget its end: the rig is declared before the descriptors and outlives them,
        // so it would otherwise be left with a closed one. If Show never got as far as a dial
        // string, there is nothing to undo.
        display.reset();
        if (!m_dial.empty()) {
            rig.Modem().SetRemoteStation(m_dial, -1);
        }
    }

    // Check, connect, send, hang up; the send's result. The time from the
    // send's start to the first byte at the display is kept.
    std::int32_t Show(Protocol protocol, CServiceProviderRemoteDisplay& provider, CPageCall& call,
                      const std::function<void()>& afterSend = {}) {
        // Each call gets a new simulator, so the screen starts empty.
        display = std::make_unique<TextDisplaySimulator>(
            protocol, TextDisplaySimulator::OnStream{m_far.Get()});
        provider.SetLine(0);
        EXPECT_TRUE(provider.CheckCall(call));
        // The access number is known only after CheckCall, and the station must stand behind it
        // before ConnectToService dials.
        m_dial = provider.GetAccessNumber().GetDialString(CPhoneNumber::kModeModem, "");
        rig.Modem().SetRemoteStation(m_dial, m_station.Get());
        provider.ConnectToService();
        const std::int32_t connected = rig.Drive(provider);
        if (connected != 0) {
            // Show returns a value, so the fatal ASSERT macros cannot be used in it. The failure
            // is recorded here and the result handed back.
            ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
            return connected;
        }
        EXPECT_EQ(rig.Modem().LastDialString(), m_dial);
        SerParams params{};
        InitSerParams(params);
        // Read while the line is open, since the call hangs up further down.
        EXPECT_EQ(SerGetParams(provider.GetLinePort().serialHandle, &params), 1);
        openedBaud = params.baud;
        // Taken after the connect, so the times below leave out the dialling.
        const std::uint32_t start = RigClock::Elapsed();
        firstByteMs = 0;
        provider.SendCall(call);
        // Runs between the start of the send and the first drive, when the test clock has not yet
        // moved.
        if (afterSend) {
            afterSend();
        }
        // The condition never comes true and so never ends the drive; it is there to look at the
        // far side on each pass and note the time of the first byte. The result is the provider's
        // own.
        const std::int32_t result = rig.DriveUntil(provider, [&] {
            if (firstByteMs == 0 && !rig.Modem().RemoteDataReceived().empty()) {
                firstByteMs = RigClock::Elapsed() - start;
            }
            return false;
        });
        sendMs = RigClock::Elapsed() - start;
        provider.DisconnectFromService();
        // The hang-up is driven to its end too, so that the same provider can place another call.
        EXPECT_EQ(rig.Drive(provider), 0);
        return result;
    }

    ProviderLineRig rig;
    std::unique_ptr<TextDisplaySimulator> display;
    std::uint32_t openedBaud = 0;
    std::uint32_t firstByteMs = 0;
    std::uint32_t sendMs = 0;

private:
    // The fixture owns both ends and hands out only their numbers, so they stay open over several
    // calls of Show.
    platform::UniqueFd m_station;
    platform::UniqueFd m_far;
    std::string m_dial;
};

TEST_F(RemoteDisplayOverModem, SiebertDialsTheNumberBeforeTheLayoutAt9600) {
    // The line would allow 19200, but Siebert still opens it at 9600, as checked below.
    rig.SetLine("MaxBaudrate", "19200");
    CServiceProviderRemoteDisplaySiebert provider;
    const auto call = RemoteCall(89, "555[2#2@16]", "hello", {{"ATTRIB", "1,2"}});
    EXPECT_EQ(Show(Protocol::Siebert, provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(provider.GetAccessNumber().GetNumber(), "555");
    EXPECT_EQ(provider.GetAccessNumber().GetAreaCode(), "89");
    EXPECT_EQ(rig.Modem().LastDialString(),
              CPhoneNumber("49", "89", "555", false).GetDialString(CPhoneNumber::kModeModem, ""));
    EXPECT_EQ(provider.GetLayout(), "2#2@16");
    // Siebert reads only its own attribute.
    EXPECT_EQ(provider.GetAttributeList(), "");
    EXPECT_EQ(openedBaud, 9600U);
    // Siebert's page goes out in one step, after the pause.
    EXPECT_GE(sendMs, CServiceProviderRemoteDisplay::kConnectPauseMs);
}

// The pause is a deadline on the test clock: while the clock stands, steps
// return at once and nothing goes out; no step waits or dispatches.
TEST_F(RemoteDisplayOverModem, SiebertScreenShowsThePageAfterThePause) {
    CServiceProviderRemoteDisplaySiebert provider;
    const auto call = RemoteCall(89, "555", "hello");
    EXPECT_EQ(Show(Protocol::Siebert, provider, *call,
                   [&] {
                       const std::uint32_t before = RigClock::Elapsed();
                       // Fifty steps with the clock standing still: the provider has to stay in
                       // its sending state, and none of the steps may move the clock by waiting.
                       ProviderLineRig::Step(provider, 50);
                       EXPECT_EQ(RigClock::Elapsed(), before);
                       EXPECT_TRUE(
                           provider.IsInState(CServiceProviderRemoteDisplay::kStateSending));
                       EXPECT_FALSE(provider.Run());
                       EXPECT_TRUE(rig.Modem().RemoteDataReceived().empty());
                   }),
              0)
        << provider.GetErrorText();
    // The number has no brackets, so the default layout applies; the page appears at address 1.
    EXPECT_EQ(provider.GetLayout(), "1");
    ASSERT_TRUE(display->WaitFor(1));
    EXPECT_EQ(display->Screen(1, 0), "hello");
}

TEST_F(RemoteDisplayOverModem, VisualTakesVisualOverAttrib) {
    CServiceProviderRemoteDisplayVISUAL provider;
    // Both attributes are present, and VISUAL's own one wins. The second call below has only
    // ATTRIB, which then takes effect.
    const auto call = RemoteCall(52, "555", "hello", {{"ATTRIB", "1,2"}, {"VISUAL", "3"}});
    EXPECT_EQ(Show(Protocol::Visual, provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(provider.GetAttributeList(), "3");
    EXPECT_EQ(display->Screen(1, 0), "hello");
    // The pause lies between the connect and the first byte, not somewhere within the page.
    EXPECT_GE(firstByteMs, CServiceProviderRemoteDisplay::kConnectPauseMs);

    const auto attribOnly = RemoteCall(52, "555", "again", {{"ATTRIB", "1,2"}});
    EXPECT_EQ(Show(Protocol::Visual, provider, *attribOnly), 0) << provider.GetErrorText();
    // The provider is the same as before, so this also shows that the "3" of the first call did
    // not stay behind.
    EXPECT_EQ(provider.GetAttributeList(), "1,2");
}

TEST_F(RemoteDisplayOverModem, WibondEmbeddedDisplayStepsThePage) {
    CServiceProviderRemoteDisplayWIBOND provider;
    const auto call = RemoteCall(80, "555", "hello", {{"WIBOND", "0"}});
    EXPECT_EQ(Show(Protocol::Wibond, provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(provider.GetAttributeList(), "0");
    EXPECT_EQ(display->Screen(1, 0), "hello");
    // The text alone would not show a telegram that came with a wrong check and was sent again;
    // this count does.
    EXPECT_EQ(display->BadChecks(), 0);
}

} // namespace
