// A test provider per base, for the rig's tests and the registry's: each
// answers the constants of a registered type and sends a call by finishing
// with the result the test chose (0 by default) after one step.
//
//   CTestModemProvider    type 86 "DialUpPager", mask 26; the serial open
//                         can be given flag words of the test's choosing
//   CTestIsdnProvider     type 82 "RingOnly ISDN", mask 4
//   CTestOfflineProvider  type 53 "MessageFile", mask 32
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/providers/base/service_provider_isdn.h"
#include "server/providers/base/service_provider_offline.h"

namespace provider_test {

// What all three share: the send.
template <typename Base> class TestSend : public Base {
public:
    void SendCall(CPageCall& /*call*/) override {
        this->StartSequence("SendCall", kSendStates);
        ++sends;
    }
    std::int32_t sendResult = 0;
    int sends = 0;

private:
    static void SendStep(CAutomat& a) {
        auto& self = static_cast<TestSend&>(a);
        self.Finish(self.sendResult);
    }
    static constexpr AutomatStateRecord kSendStates[] = {
        {1, &TestSend::SendStep, "Send"}, kAutomatEndState};
};

class CTestModemProvider : public TestSend<CServiceProviderAutomat> {
    DECLARE_CREATABLE_CLASS(CTestModemProvider)

public:
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 86; }
    [[nodiscard]] std::string GetName() const override { return "DialUpPager"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "DialUp Pager"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 26; }

    // The next opens answer these flag words (and open nothing) before the
    // port is opened for real.
    std::deque<std::uint32_t> injectedOpenFlags;
    // Every open asked for, with its record.
    std::vector<SerParams> opens;

protected:
    int OpenSerialPort(SerParams& params, std::uint32_t& flags) override;
};

class CTestIsdnProvider : public TestSend<CServiceProviderAutomatIsdn> {
    DECLARE_CREATABLE_CLASS(CTestIsdnProvider)

public:
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 82; }
    [[nodiscard]] std::string GetName() const override { return "RingOnly ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Ring Only /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
};

class CTestOfflineProvider : public TestSend<CServiceProviderAutomatOffline> {
    DECLARE_CREATABLE_CLASS(CTestOfflineProvider)

public:
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 53; }
    [[nodiscard]] std::string GetName() const override { return "MessageFile"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Message File"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
};

} // namespace provider_test
