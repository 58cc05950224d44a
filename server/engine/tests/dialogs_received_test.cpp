// Received SMS of the file-exchange gateway through the real engine: the
// resident provider polls its FROM folder and the engine's checks decide
// what a text does. "LOGIN" from a known sender logs its receiver in, a
// code acknowledges the sender's call, and a sender no receiver has
// changes nothing.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <chrono>

#include <gtest/gtest.h>

#include "server/config/setup.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/page_call.h"
#include "server/providers/sms_files/service_provider_dialogs.h"

namespace {

using namespace engine_test;
namespace fs = std::filesystem;

// Receivers of this type log in and out (capability 8).
constexpr std::uint16_t kLoggingType = 10;

struct DialogsBench : SubmissionBench {
    DialogsBench() {
        for (const char* name : {"to", "state", "from"}) {
            fs::create_directories(folder.Path(name));
        }
        (void)settings.WriteString("DIALOGS SMS DC", "PathGsmTo", folder.Path("to").c_str());
        (void)settings.WriteString("DIALOGS SMS DC", "PathGsmState", folder.Path("state").c_str());
        (void)settings.WriteString("DIALOGS SMS DC", "PathGsmFrom", folder.Path("from").c_str());
        (void)settings.WriteString("DIALOGS SMS DC", "PollFromInterval", "1");
        (void)settings.WriteString("Settings", "LocationCountry", "49");
        (void)settings.WriteString("Settings", "LocationArea", "30");
        (void)settings.WriteString("Settings", "LocationNumber", "1234");
        setup.Read(settings, 0);
        ServiceProviderInfo info;
        info.capabilities = 8;
        info.create = [] { return std::make_unique<NamedProvider>(0); };
        (void)engine->GetProviders().Register(kLoggingType, std::move(info));
        receiver = AddReceiver("Anna", kLoggingType);
        receiver->m_phoneNumber = CPhoneNumber("49", "171", "1111", false);
        resident.Activate();
    }
    // A received pair in FROM, then polls until the provider took it.
    void Receive(const std::string& bytes) {
        const std::string name = std::to_string(++pairs);
        std::ofstream(folder.Path("from/D_" + name + ".dat"), std::ios::binary) << bytes;
        std::ofstream(folder.Path("from/S_" + name + ".sem")).close();
        for (int i = 0; i < 2000 && !fs::is_empty(folder.Path("from")); ++i) {
            resident.Poll();
            clock.Advance(resident.IsFolderWorkPending() ? 1 : 250);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The poll that read it hands it on when its outcome comes back.
        for (int i = 0; i < 2000 && resident.IsFolderWorkPending(); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        resident.Poll();
        EXPECT_TRUE(fs::is_empty(folder.Path("from")));
    }
    CPageCall* AddWaitingCall(const std::string& signSteps, const char* subscriber) {
        CPageCall* call =
            AddActiveCall(kCallWaitingForSign, 5, COleDateTime::GetCurrentTime(), kOfflineType);
        call->GetReceiver().m_signSteps = signSteps;
        call->GetReceiver().m_phoneNumber = CPhoneNumber("49", "171", subscriber, false);
        call->m_successSent = 1;
        return call;
    }
    CSetup setup;
    ScopedSetup scope{setup};
    CReceiver* receiver = nullptr;
    CServiceProviderDIALOGS resident;
    int pairs = 0;
};

TEST(DialogsReceived, KnownSendersLogInAndAcknowledgeForeignOnesChangeNothing) {
    DialogsBench bench;
    bench.receiver->m_active = false;
    bench.Receive("OAdC= 01711111 \r\nAMsg=LOGIN\r\n");
    EXPECT_TRUE(bench.receiver->m_active);

    CPageCall* own = bench.AddWaitingCall("123", "1111");
    CPageCall* other = bench.AddWaitingCall("123", "2222");
    // A sender no receiver has: nothing is handed on.
    bench.Receive("OAdC=01719999\r\nAMsg=123\r\n");
    EXPECT_NE(own->m_state, kCallSigned);
    EXPECT_NE(other->m_state, kCallSigned);
    // The code from the receiver's number acknowledges its call only.
    bench.Receive("OAdC=01711111\r\nAMsg=123 seen\r\n");
    EXPECT_EQ(own->m_state, kCallSigned);
    EXPECT_NE(other->m_state, kCallSigned);
}

} // namespace
