// The fixture of the VEZO tests: the provider rig (settings, recorded
// engine services, Tambrel's clock under the test's hand), the stand-in
// on loopback and the one VEZO client, reset before and after each case.
// The clock moves only while the wire is quiet: the stand-in has read every
// byte the client sent, the client every byte the stand-in sent, and
// nothing waits to go; so no deadline passes while a message is on its way.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/vezo/tests/support/vezo_server_standin.h"
#include "server/providers/vezo/vezo_server.h"

namespace vezo_test {

constexpr const char* kSection = "VEZO-API";

class VezoFixture : public ::testing::Test {
protected:
    VezoFixture() {
        TheVezoServer().Reset();
        rig.SetSetting(kSection, "ApiServer", "127.0.0.1");
        rig.SetSetting(kSection, "ApiPort", std::to_string(standIn.Port()));
    }
    ~VezoFixture() override { TheVezoServer().Reset(); }

    CVezoServer& Server() { return TheVezoServer(); }

    // Whether the stand-in and the client have exchanged everything.
    bool IsQuiet() {
        const VezoServerStandIn::Stats stats = standIn.GetStats();
        CVezoServer& server = Server();
        if (stats.pending != 0 || server.HasQueuedOutput() || server.IsLookupPending()) {
            return false;
        }
        if (!server.IsSocketOpen() || !stats.connected) {
            return true;
        }
        return stats.rx == server.GetBytesSent() && stats.tx == server.GetBytesReceived();
    }

    // Calls `step` until `done`; false when `limitMs` of the test clock
    // passed first. The clock moves by `stepMs` each time the wire is quiet
    // (or has stayed busy for a while: bytes lost with a closed connection).
    bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done,
                   std::uint32_t limitMs = 400000, std::uint32_t stepMs = 50) {
        const std::uint32_t start = provider_test::RigClock::Elapsed();
        int busy = 0;
        for (;;) {
            step();
            if (done()) {
                return true;
            }
            if (provider_test::RigClock::Elapsed() - start >= limitMs) {
                return false;
            }
            if (IsQuiet() || ++busy > 400) {
                // One more step sees what the quiet wire delivered.
                step();
                if (done()) {
                    return true;
                }
                provider_test::RigClock::Advance(stepMs);
                busy = 0;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

    // Services the client until `done` (no operation runs meanwhile).
    bool ServiceUntil(const std::function<bool()>& done, std::uint32_t limitMs = 10000) {
        return StepUntil([this] { Server().Service(); }, done, limitMs);
    }

    // Connects the client to the stand-in and logs in.
    bool ConnectAndLogIn(const std::string& serial = "") {
        VezoStep step = VezoStep::Pending;
        if (!StepUntil(
                [&] {
                    Server().Service();
                    step = Server().ConnectServer("127.0.0.1", standIn.Port());
                },
                [&] { return step != VezoStep::Pending; }, 5000)) {
            return false;
        }
        if (step != VezoStep::Done ||
            !Server().Login("Valdrin", 7, "Sarnivel", "VEZO-API-12", serial)) {
            return false;
        }
        return ServiceUntil([&] { return Server().GetLoginState() != 1; }) &&
               Server().GetLoginState() == 2;
    }

    provider_test::ProviderLineRig rig;
    VezoServerStandIn standIn;
};

} // namespace vezo_test
