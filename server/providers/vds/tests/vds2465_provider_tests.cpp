// `CServiceProviderVds2465` on the provider rig's ISDN line, with the
// receiving centre of tests/support behind the simulated CAPI controller's
// B channel: the number dialled, the records the centre decoded, the frame
// count across calls, the centre's answers and the results they give, and
// a call from the real line automaton to the call log.
#include <gtest/gtest.h>

#include <capi20.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "server/activity/activity_automat.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_message.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/vds/service_provider_vds2465.h"
#include "server/providers/vds/tests/support/vds_receiving_centre.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::CentreAnswer;
using simulator::VdsAlarm;
using simulator::VdsReceivingCentre;

// Drives the provider's check, connect, send and hang-up against a simulated CAPI controller that
// a socket pair joins to a receiving centre. The fixture calls the provider's Run again and again
// and moves the test clock itself, so waits of many seconds pass quickly. A test first sets
// settings, call attributes or the centre's scripted answers, then sends, then compares the
// provider's result with what the centre recorded. The last test leaves the stepping to the line
// automaton.
constexpr std::int32_t kTimedOut = ProviderLineRig::kDriveTimedOut;

// Both this total and the centre's ReceivedBytes run on over the whole test, calls in a row
// included, so they differ while bytes are still in the socket pair.
std::size_t ControllerSentBytes() {
    std::size_t total = 0;
    for (const auto& block : capisim::SentData()) {
        total += block.size();
    }
    return total;
}

// The fixture owns both descriptors and lends them out through Get(), so TearDown must detach the
// centre and the simulator before the UniqueFd members close them.
class VdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProviderLineRig::ResetCapi();
        rig.SetLinePort(-1);
        rig.SetLine("Controller", "1");
        rig.SetSetting("Modem", "LineAccessIsdn", "0");
        rig.SetSetting("VdS 2465", "AreaCode", "40");
        rig.SetSetting("VdS 2465", "Number", "112233");
        rig.SetSetting("VdS 2465", "ID", "12345");
        int fds[2] = {-1, -1};
        // A fatal failure here skips the test body but not TearDown, which then resets a centre
        // that was never made.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_controllerSide.Reset(fds[0]);
        m_farSide.Reset(fds[1]);
        capisim::SetB3Peer(m_controllerSide.Get());
        centre = std::make_unique<VdsReceivingCentre>(m_farSide.Get());
        provider.SetLine(0);
        // With no '@' in it, "35" is the alarm code itself, and the number to dial comes from the
        // settings above.
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "35", false);
        call.m_messageText = "Brand Halle 3";
    }
    void TearDown() override {
        centre.reset();
        capisim::SetB3Peer(-1);
    }

    // Steps until `done`; the test clock moves only while the centre has
    // read everything the controller sent and written all its answers, so
    // no deadline passes while a frame is on its way.
    bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done,
                   std::uint32_t limitMs = 60000) {
        const std::uint32_t start = RigClock::Elapsed();
        int quiet = 0;
        // The pass limit ends the loop when the byte counts never meet: the test clock then stands
        // still and limitMs would never be reached.
        for (int i = 0; i < 2000000; ++i) {
            step();
            if (done()) {
                return true;
            }
            if (RigClock::Elapsed() - start > limitMs) {
                return false;
            }
            if (centre->AllSent() && centre->ReceivedBytes() == ControllerSentBytes()) {
                // The clock moves on the 21st quiet pass in a row, which gives the provider time
                // to act on an answer first. 60000 ms in steps of 50 take about 25,000 quiet
                // passes, far below the limit of the loop.
                if (++quiet > 20) {
                    RigClock::Advance(50);
                    quiet = 0;
                }
            } else {
                quiet = 0;
                // A real sleep, since the far end needs real time to read and answer; the test
                // clock stays where it is.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        return false;
    }
    std::int32_t Drive(std::uint32_t limitMs = 60000) {
        bool finished = false;
        if (!StepUntil([&] { finished = provider.Run(); }, [&] { return finished; }, limitMs)) {
            return kTimedOut;
        }
        return provider.GetResult();
    }
    // Check, dial, send, hang up: the send's result (the check's or the
    // connect's failure as 1000 or 2000 + result).
    std::int32_t Send() {
        if (!provider.CheckCall(call)) {
            // The offsets show which stage failed: a bare 5 comes from the send, 1005 from the
            // check and 2005 from the connect.
            return 1000 + provider.GetResult();
        }
        provider.ConnectToService();
        const std::int32_t connected = Drive();
        if (connected != 0) {
            return 2000 + connected;
        }
        provider.SendCall(call);
        // Kept before the hang-up, which is a run of its own with its own result.
        const std::int32_t result = Drive();
        provider.DisconnectFromService();
        (void)Drive();
        return result;
    }
    std::string Called() {
        return capitest::CapiStructText(
            capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ")).CalledPartyNumber);
    }
    static std::vector<std::uint8_t> UserDataControls(const std::vector<std::uint8_t>& all) {
        std::vector<std::uint8_t> out;
        for (const std::uint8_t c : all) {
            // The low four bits are the function code: 0xF3 gives 3, user data, while 0xC0 and
            // 0xC9 give 0 and 9 and are left out.
            if ((c & 0x0F) == 3) {
                out.push_back(c);
            }
        }
        return out;
    }

    ProviderLineRig rig;
    platform::UniqueFd m_controllerSide;
    platform::UniqueFd m_farSide;
    std::unique_ptr<VdsReceivingCentre> centre;
    CServiceProviderVds2465 provider;
    CPageCall call;
};

TEST(Vds2465Codes, CodesAndDigits) {
    struct Case {
        const char* text;
        bool hexSuffix;
        int value;
    };
    // With the flag set, a trailing H makes the digits hexadecimal; without it, parsing stops at
    // the H and "23H" is 23. A leading 0 means octal, so "017" is 8 + 7 = 15, and a value over 255
    // keeps its low byte: 300 - 256 = 44.
    const Case cases[] = {{"23H", true, 0x23},  {"ffh", true, 0xFF}, {"35", true, 35},
                          {"0x1F", true, 0x1F}, {"017", true, 15},   {"300", false, 44},
                          {"23H", false, 23}};
    for (const Case& c : cases) {
        EXPECT_EQ(CServiceProviderVds2465::ParseByte(c.text, c.hexSuffix), c.value) << c.text;
    }
    // Each pair of digits is swapped into one byte, "12" into 0x21. An odd last digit gets F as
    // its upper half, so 5 becomes 0xF5; an even count needs no filler.
    EXPECT_EQ(CServiceProviderVds2465::PackDigits("12345"), "\x21\x43\xF5");
    EXPECT_EQ(CServiceProviderVds2465::PackDigits("1234"), "\x21\x43");
    EXPECT_EQ(std::string(CServiceProviderVds2465::kManufacturerId).size(), 8U);
}

TEST_F(VdsTest, ACodeAtACentreNumberIsDeliveredAndAcknowledged) {
    // The part before '@' is the alarm code, here hexadecimal by its H, and the part after it
    // replaces the number from the settings.
    call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "23H@445566", false);
    EXPECT_EQ(Send(), 0) << provider.GetErrorText();
    // The centre's number with the configured country and area codes.
    const std::string called = Called();
    // Eight digits are two of area code and six of number. A shorter string makes the start
    // position wrap round, and substr then throws, which also fails the test.
    EXPECT_EQ(called.substr(called.size() - 8), "40445566") << called;
    ASSERT_EQ(centre->Alarms().size(), 1U);
    const VdsAlarm alarm = centre->Alarms()[0];
    EXPECT_EQ(alarm.code, 0x23);
    EXPECT_EQ(alarm.area, 0);
    EXPECT_EQ(alarm.address, 1);
    EXPECT_EQ(alarm.manufacturer, CServiceProviderVds2465::kManufacturerId);
    EXPECT_EQ(alarm.text, "Brand Halle 3");
    EXPECT_EQ(alarm.identification, "12345");
    EXPECT_EQ(alarm.recordTypes, (std::vector<std::uint8_t>{0x02, 0x51, 0x54, 0x56}));
    // The identification record as it went on the wire.
    EXPECT_EQ(alarm.raw.substr(alarm.raw.size() - 5), std::string("\x03\x56\x21\x43\xF5", 5));
    // Link reset, status request, then user data. In 0xF3 the bit 0x20 is the frame count bit and
    // 0x10 marks it as valid; the first two frames carry neither.
    EXPECT_EQ(centre->Controls(), (std::vector<std::uint8_t>{0xC0, 0xC9, 0xF3}));
    EXPECT_EQ(provider.GetTelegramHandle(), 0); // closed at the finish
}

TEST_F(VdsTest, APlainCodeUsesTheSettingsNumberAndTheFlagsDropRecords) {
    rig.SetSetting("VdS 2465", "ManufacturerId", "0");
    rig.SetSetting("VdS 2465", "MessageText", "0");
    EXPECT_EQ(Send(), 0) << provider.GetErrorText();
    const std::string called = Called();
    EXPECT_EQ(called.substr(called.size() - 8), "40112233") << called;
    ASSERT_EQ(centre->Alarms().size(), 1U);
    EXPECT_EQ(centre->Alarms()[0].code, 35);
    EXPECT_EQ(centre->Alarms()[0].recordTypes, (std::vector<std::uint8_t>{0x02, 0x56}));
}

TEST_F(VdsTest, TwoCallsInARowAreBothTakenAndKeepNoAttributes) {
    call.m_attributes.SetAt("VDSAREA", "7");
    call.m_attributes.SetAt("VDSADDR", "0x10");
    call.m_attributes.SetAt("VDSCODE", "41H");
    call.m_attributes.SetAt("VDSID", "987");
    EXPECT_EQ(Send(), 0) << provider.GetErrorText();
    // With the attributes gone, the second call must fall back to area 0, address 1, the
    // recipient's code and the ID from the settings; values left over from the first call would
    // show below.
    call.m_attributes = CValDirectory();
    EXPECT_EQ(Send(), 0) << provider.GetErrorText();
    const std::vector<VdsAlarm> alarms = centre->Alarms();
    ASSERT_EQ(alarms.size(), 2U);
    // Both calls send the same control field, so without a link reset in between the centre would
    // take the second alarm for a repeat and drop it.
    EXPECT_EQ(centre->Repeats(), 0);
    // Each call's first user data after its link reset carries the bit.
    EXPECT_EQ(alarms[0].control, 0xF3);
    EXPECT_EQ(alarms[1].control, 0xF3);
    EXPECT_EQ(alarms[0].area, 7);
    EXPECT_EQ(alarms[0].address, 0x10);
    EXPECT_EQ(alarms[0].code, 0x41);
    EXPECT_EQ(alarms[0].identification, "987");
    EXPECT_EQ(alarms[1].area, 0);
    EXPECT_EQ(alarms[1].address, 1);
    EXPECT_EQ(alarms[1].code, 35);
    EXPECT_EQ(alarms[1].identification, "12345");
}

TEST_F(VdsTest, ANakEndsTheCallAtOnce) {
    centre->Script({CentreAnswer::Nak});
    // No offset, so check and connect went well and the send itself failed; the single user data
    // frame below shows that a NAK is not retried.
    EXPECT_EQ(Send(), 18);
    EXPECT_EQ(provider.GetErrorText(), "CONFIRM_NAK");
    EXPECT_EQ(UserDataControls(centre->Controls()).size(), 1U);
    EXPECT_TRUE(centre->Alarms().empty());
}

TEST_F(VdsTest, SilenceUsesUpTheRetriesAndGivesThirteen) {
    centre->SetSilent(true);
    EXPECT_EQ(Send(), 13);
    // The first send and three retries, all with the same frame count bit.
    EXPECT_EQ(UserDataControls(centre->Controls()),
              (std::vector<std::uint8_t>{0xF3, 0xF3, 0xF3, 0xF3}));
    EXPECT_EQ(provider.GetTelegramHandle(), 0);
}

TEST_F(VdsTest, MalformedAnswersAreRetriedNeverAccepted) {
    // Three user data frames in all: the first is taken and answered with a bad checksum, the
    // second gets the unknown record, and the third gets the default ACK that ends the send.
    centre->Script({CentreAnswer::BadChecksum, CentreAnswer::UnknownRecord});
    EXPECT_EQ(Send(), 0) << provider.GetErrorText();
    // Taken once; the retries were repeats answered with the stored ACK.
    EXPECT_EQ(centre->Alarms().size(), 1U);
    EXPECT_EQ(centre->Repeats(), 2);
}

TEST_F(VdsTest, ADroppedCallGivesThirtyFour) {
    centre->SetSilent(true);
    ASSERT_TRUE(provider.CheckCall(call));
    provider.ConnectToService();
    ASSERT_EQ(Drive(), 0);
    provider.SendCall(call);
    bool finished = false;
    // The hang-up has to hit a provider that is waiting for its answer, so this stops at the send
    // state; the silent centre keeps the send from finishing before that.
    ASSERT_TRUE(StepUntil([&] { finished = provider.Run(); },
                          [&] {
                              return finished ||
                                     provider.IsInState(CServiceProviderVds2465::kStateSendMessage);
                          }));
    ASSERT_FALSE(finished) << provider.GetResult();
    capisim::FarEndHangsUp();
    EXPECT_EQ(Drive(), 34);
    EXPECT_EQ(provider.GetTelegramHandle(), 0);
}

TEST_F(VdsTest, AnIdentificationThatDoesNotFitIsRefusedBeforeSending) {
    // 200 digits pack into 100 bytes, and with 160 bytes of text that makes 260, more than the
    // one-byte length of an FT 1.2 frame can count.
    call.m_attributes.SetAt("VDSID", std::string(200, '7'));
    call.m_messageText = std::string(160, 'x');
    // A 5 without offset means that the call was already connected when the identification was
    // refused.
    EXPECT_EQ(Send(), 5);
    EXPECT_NE(provider.GetErrorText().find("\"VDSID\""), std::string::npos)
        << provider.GetErrorText();
    call.m_attributes = CValDirectory();
    rig.SetSetting("VdS 2465", "ID", "12a4");
    EXPECT_EQ(Send(), 5);
    EXPECT_NE(provider.GetErrorText().find("\"ID\""), std::string::npos) << provider.GetErrorText();
    // Neither call sent even a link reset, so the records are checked before the first frame goes
    // out.
    EXPECT_TRUE(centre->Controls().empty());
}

TEST_F(VdsTest, TheLineAutomatonDeliversToTheCentreAndLogsTheCall) {
    ASSERT_TRUE(rig.OpenCallLog());
    // The automaton gets the provider by its class under number 109, the same number the call
    // below asks for; the fixture's own provider takes no part.
    rig.Engine().GetProviders().Add(109, RUNTIME_CLASS(CServiceProviderVds2465));
    provider_test::RigLineServices line(rig);
    CActivityAutomat automat(line);
    // The two need each other: the automaton takes the line services when it is built, so the
    // pointer back can be set only afterwards.
    line.automat = &automat;
    automat.Start(0);
    const auto alarm = line.AddCall("Einbruch Tor 2", 109, CPhoneNumber("49", "30", "12", false));
    // The call may be finished while the line is still hanging up, so the automaton's return to
    // status 0 is awaited too before the log is looked at.
    ASSERT_TRUE(StepUntil([&] { (void)automat.Run(); },
                          [&] { return alarm->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(alarm->m_result.GetCode(), 0) << alarm->m_result.GetInfoText();
    ASSERT_EQ(centre->Alarms().size(), 1U);
    EXPECT_EQ(centre->Alarms()[0].text, "Einbruch Tor 2");
    EXPECT_EQ(centre->Alarms()[0].code, 12);
    EXPECT_EQ(rig.Engine().costRows, 1);
}

} // namespace
