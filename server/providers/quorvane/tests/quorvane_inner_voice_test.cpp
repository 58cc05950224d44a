// The Quorvane meta-provider with a voice type inside, on the rig's voice
// modem: the inner provider's check prepares the message, and what it
// prepared is what the modem plays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/quorvane/service_provider_quorvane.h"
#include "server/providers/voice/service_provider_voice.h"

namespace {

using provider_test::ProviderLineRig;
using simulator::ModemReply;

// Recordings of the speech folder; the signalling builder records the limit.
class VoiceSigns : public provider_test::RigEngineServices {
public:
    // The number becomes eight upper-case hexadecimal digits: 255 gives "000000FF.spc" in the
    // speech folder. 0 gives an empty name.
    std::string GetSignFileName(std::int32_t number) override {
        return number == 0
                   ? std::string()
                   : FormatText("%s/%08X.spc", folder.c_str(), static_cast<std::uint32_t>(number));
    }
    // Returning no XML makes SendCall keep the plain message text for its trace.
    std::optional<std::string> BuildSignallingXml(CPageCall&, int kind) override {
        limits.push_back(kind);
        return std::nullopt;
    }
    std::string folder;
    std::vector<int> limits;
};

// Runs a whole call in the order the provider needs: check, connect, send, after-call, disconnect.
// The check comes first because it makes the inner provider that the later steps are forwarded to.
TEST(QuorvaneInnerVoice, TheVoiceTypePlaysWhatItsCheckPrepared) {
    ProviderLineRig rig;
    rig.Sets().SetVoiceSets(true, true);
    rig.Modem().SetWireRate(38400);
    ASSERT_TRUE(rig.IsReady());
    rig.SetSetting("Voice", "RepeatCount", "1");
    const std::string speech = rig.Folder().Path("speech");
    const std::string tmp = rig.Folder().Path("tmp");
    ASSERT_EQ(::mkdir(speech.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    // Temporary files that follow TMPDIR land in the rig's folder while the test runs.
    ScopedEnvironmentVariable tmpdir("TMPDIR", tmp);
    std::string message;
    // 1200 bytes running from 0x21 to 0x70, fifteen rounds of 80. None is a control character, and
    // a lost or moved piece would show in the comparison at the end.
    for (int i = 0; i < 1200; ++i) {
        message += static_cast<char>(0x21 + i % 80);
    }
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // provider is checked.
    std::ofstream(speech + "/alarm.spc", std::ios::binary) << message;

    VoiceSigns services;
    services.folder = speech;
    ScopedEngineServices scope(services);
    // Type 4 must be registered before CheckCall, which makes the inner provider from this list.
    services.GetProviders().Add(4, RUNTIME_CLASS(CServiceProviderVoice));
    CServiceProviderQuorvane provider;
    provider.SetLine(0);

    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = 99;
    // Lies within 1 to 119, so it wins over the "Provider" setting.
    receiver.m_secondaryProviderType = 4;
    receiver.m_signSteps = "%";
    receiver.m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
    CPageCall call;
    call.SetReceiver(&receiver);
    call.m_messageText = "alarm.spc";
    call.m_state = kCallWaitingForSign;

    ASSERT_TRUE(provider.CheckCall(call)) << provider.GetResult();
    ASSERT_NE(provider.GetInner(), nullptr);
    EXPECT_EQ(provider.GetInner()->GetTypeId(), 4);
    // Type 4 is not one of the SMS-like types, so the long limit applies, both in the provider and
    // in the call.
    EXPECT_EQ(provider.GetTextLimit(), 1000);
    EXPECT_EQ(call.m_signallingKind, 1000);

    // Queued before connecting, so the answer is ready when the modem is dialled.
    rig.Sets().QueueDialAnswer(ModemReply::Results({"VCON"}));
    provider.ConnectToService();
    // Each sequence is driven to its end before the next operation starts. The rig drives the
    // outer provider, whose forwards run the inner one.
    ASSERT_EQ(rig.Drive(provider), 0);
    provider.SendCall(call);
    EXPECT_EQ(rig.Drive(provider), 0);
    provider.AfterCall(call);
    provider.DisconnectFromService();
    (void)rig.Drive(provider);

    const std::vector<std::string> played = rig.Sets().Played();
    // Exactly one recording is expected, equal byte for byte to the file's content, not to the
    // name "alarm.spc" in the message text.
    ASSERT_EQ(played.size(), 1U);
    EXPECT_EQ(played[0], message);
}

} // namespace
