// The e-mail provider's dial-up before the server connection, with the
// class library's pppd stand-in (base/tests/support/fake_pppd.sh): no
// entry, a link that comes up, one that fails, one that never comes (the
// deadline on the test clock), an abort, and the hang-ups.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/tests/support/temp_folder.h"
#include "server/mail/tests/support/smtp_peers.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/gateway/service_provider_smtp.h"

namespace {

namespace fs = std::filesystem;
using provider_test::ProviderLineRig;
using provider_test::RigClock;

constexpr const char* kSection = "eMail SMTP";

// The provider starts a copied script instead of the real pppd. The script leaves its process id
// in the temporary folder, and the tests use that to tell whether it was started and whether it
// has ended.
class SmtpDialUp : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_root / "peers");
        fs::copy_file(fs::path(MOLTRANE_SOURCE_DIR) / "base/tests/support/fake_pppd.sh",
                      m_root / "pppd");
        // The owner's execute right is needed because the provider starts this copy as a program.
        fs::permissions(m_root / "pppd", fs::perms::owner_all);
        std::ofstream(m_root / "peers" / "isp") << "connect\n";
        std::ofstream(m_root / "peers" / "refused") << "refused\n";
        std::ofstream(m_root / "peers" / "stubborn") << "stubborn\n";
        setup.program = (m_root / "pppd").string();
        setup.peersFolder = (m_root / "peers").string();
        setup.stopWaitMs = 500;
        provider = std::make_unique<CServiceProviderSMTP>();
        // The setup belongs to this provider's dial-up object, so a test that creates another
        // provider has to pass it again before connecting.
        provider->GetDialUp().UsePppSetup(setup);
    }

    // Signal 0 sends nothing and only asks whether the process exists; ESRCH means it doesn't. A
    // missing or empty pid file leaves pid at 0 and gives false, since kill(0, 0) would ask about
    // the test's own process group. False can therefore also mean "never started", which Dialled
    // tells apart.
    bool StandInGone() {
        std::ifstream file(m_root / "pid");
        int pid = 0;
        file >> pid;
        return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
    }
    bool Dialled() { return fs::exists(m_root / "pid"); }

    ProviderLineRig rig;
    TempFolder m_temp;
    const fs::path m_root{m_temp.Root()};
    platform::PppSetup setup;
    // Declared last and so destroyed first, while the temporary folder with the script and its pid
    // file still exists.
    std::unique_ptr<CServiceProviderSMTP> provider;
};

TEST_F(SmtpDialUp, NoEntryGoesStraightToTheServer) {
    // RasName is not set here, so a single step must already lead to the server state.
    provider->ConnectToService();
    ProviderLineRig::Step(*provider, 1);
    EXPECT_EQ(provider->GetCurrentStateName(), "ConnectServer");
    provider->Stop();
    provider->DisconnectFromService();
    EXPECT_EQ(rig.Drive(*provider), 0);
    EXPECT_FALSE(Dialled());
}

TEST_F(SmtpDialUp, TheLinkComesUpThenTheMailGoesAndTheDisconnectHangsUp) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    rig.SetSetting(kSection, "Server", "127.0.0.1:" + std::to_string(sink.Port()));
    rig.SetSetting(kSection, "RasName", "isp");
    provider->ConnectToService();
    EXPECT_EQ(rig.Drive(*provider), 0) << provider->GetErrorText();
    EXPECT_TRUE(Dialled());
    // The link has to stay up after the connect; only the disconnect below may end it.
    EXPECT_FALSE(StandInGone());
    provider->DisconnectFromService();
    EXPECT_EQ(rig.Drive(*provider), 0);
    EXPECT_TRUE(StandInGone());
    EXPECT_FALSE(provider->IsConnected());
}

TEST_F(SmtpDialUp, AFailedOrSilentLinkFinishesWith11AndIsHungUpAtTheEnd) {
    rig.SetSetting(kSection, "Server", "127.0.0.1:1");
    rig.SetSetting(kSection, "RasName", "refused");
    provider->ConnectToService();
    EXPECT_EQ(rig.Drive(*provider), 11);
    provider.reset();
    EXPECT_TRUE(StandInGone());

    // Never connected: the deadline of 30 s on the test clock ends it.
    provider = std::make_unique<CServiceProviderSMTP>();
    provider->GetDialUp().UsePppSetup(setup);
    rig.SetSetting(kSection, "RasName", "stubborn");
    provider->ConnectToService();
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(rig.Drive(*provider), 11);
    // The unsigned difference stays right even if the counter wraps. The 500 ms of slack accept
    // 29.5 s or more on the test clock, which rules out an early failure that also gives 11.
    EXPECT_GE(RigClock::Elapsed() - start, CServiceProviderSMTP::kDialUpDeadlineMs - 500);
    // Result 11 alone doesn't hang up: the process still runs until the provider is destroyed.
    EXPECT_FALSE(StandInGone());
    // The line automaton deletes a provider whose connect failed.
    provider.reset();
    EXPECT_TRUE(StandInGone());
}

TEST_F(SmtpDialUp, AnAbortEndsTheDialUpWith2) {
    rig.SetSetting(kSection, "RasName", "stubborn");
    provider->ConnectToService();
    ProviderLineRig::Step(*provider, 2);
    // The stand-in runs (its process id is written) before the abort.
    for (int i = 0; i < 500 && !Dialled(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    provider->Abort();
    const std::uint32_t start = RigClock::Elapsed();
    // 2 sets the abort apart from the 11 that the deadline gives, and the elapsed time below
    // confirms that the deadline played no part.
    EXPECT_EQ(rig.Drive(*provider), 2);
    EXPECT_LT(RigClock::Elapsed() - start, CServiceProviderSMTP::kDialUpDeadlineMs);
    provider.reset();
    EXPECT_TRUE(StandInGone());
}

} // namespace
