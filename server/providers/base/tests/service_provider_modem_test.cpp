// The modem base against a line on the pty Hayes modem simulator: the dial
// with the outside-line prefix, the port rules (none, a change, reuse, one
// open already, error 16 and its retry, corrected values), the modem's
// outcomes passed on, abort in each state, dial texts outside the dial
// alphabet, and what Stop and the destruction release.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/tambrel.h"
#include "server/lines/modem_results.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/test_providers.h"

namespace {

using provider_test::CTestModemProvider;
using provider_test::ProviderLineRig;
using provider_test::RecordedFailure;
using simulator::DialOutcome;

// A field of the packed SerParams record, by value.
template <typename T> T Packed(T value) {
    return value;
}

class ModemProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.IsReady());
        provider.SetLine(0);
    }

    std::int32_t Connect() {
        provider.ConnectToService();
        return rig.Drive(provider);
    }
    std::int32_t Disconnect() {
        provider.DisconnectFromService();
        return rig.Drive(provider);
    }
    // Drives until the provider is in `state`; false when it finished first.
    bool StepInto(std::int32_t state) {
        return rig.DriveUntil(provider, [&] { return provider.IsInState(state); }) ==
               ProviderLineRig::kStopped;
    }
    // True when the test can open the port itself: nobody holds it.
    static bool PortIsFree(int port) {
        SerParams params{};
        params.size = sizeof params;
        params.port = static_cast<std::uint16_t>(port);
        params.baud = 9600;
        params.dataBits = 8;
        params.parity = 'N';
        params.stopBits = 1;
        params.outQueueSize = 1024;
        params.inQueueSize = 1024;
        std::uint32_t flags = 0;
        const int handle = SerOpen(&params, &flags);
        if (handle == 0) {
            return false;
        }
        SerClose(handle);
        return true;
    }

    ProviderLineRig rig;
    CTestModemProvider provider;
};

TEST_F(ModemProviderTest, DialsWithTheOutsideLinePrefixAndHangsUp) {
    rig.SetSetting("Modem", "LineAccess", "0W");
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    EXPECT_TRUE(provider.IsConnected());
    EXPECT_FALSE(provider.IsDisconnected());
    // Same country and area as the own location: the local number,
    // blanks and "-" removed, behind the line's prefix.
    EXPECT_EQ(rig.Modem().LastDialString(), "0W5551234");
    ASSERT_EQ(provider.opens.size(), 1U);
    EXPECT_EQ(Packed(provider.opens[0].port), 1);
    EXPECT_EQ(Packed(provider.opens[0].baud), 57600U);
    EXPECT_EQ(Packed(provider.opens[0].handshake), SER_HANDSHAKE_RTS_CTS);
    EXPECT_EQ(Packed(provider.opens[0].outQueueSize), 32000U);
    EXPECT_EQ(Packed(provider.opens[0].inQueueSize), 32000U);
    EXPECT_EQ(Packed(provider.opens[0].xoffLimit), 1024U);
    EXPECT_EQ(Packed(provider.opens[0].xonLimit), 1024U);
    const std::vector<RecordedFailure> cleared = {{0, 0, 0, ""}, {0, 1, 0, ""}};
    EXPECT_EQ(rig.Engine().failures, cleared);

    EXPECT_EQ(Disconnect(), 0);
    EXPECT_FALSE(provider.IsConnected());
    EXPECT_TRUE(provider.IsDisconnected());
    EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
    EXPECT_EQ(provider.GetLinePort().modemHandle, 0);
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(ModemProviderTest, ALineWithoutPortFinishesWithFive) {
    rig.SetLinePort(0);
    provider.ConnectToService();
    EXPECT_TRUE(provider.Run());
    EXPECT_EQ(provider.GetResult(), 5);
    EXPECT_TRUE(provider.opens.empty());
}

TEST_F(ModemProviderTest, APortChangeClosesTheOldPortFirst) {
    rig.Modem(1).SetDialOutcome(DialOutcome::Busy);
    EXPECT_EQ(Connect(), modem_result::kBusy);
    // A failed dial keeps the port for the next connect.
    EXPECT_NE(provider.GetLinePort().modemHandle, 0);
    EXPECT_FALSE(PortIsFree(1));
    rig.SetLinePort(2);
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    ASSERT_EQ(provider.opens.size(), 2U);
    EXPECT_EQ(Packed(provider.opens[1].port), 2);
    EXPECT_EQ(provider.GetPort(), 2);
    EXPECT_TRUE(PortIsFree(1));
    EXPECT_EQ(rig.Modem(2).LastDialString(), "5551234");
}

TEST_F(ModemProviderTest, TheSamePortIsReusedWithoutReopening) {
    rig.Modem(1).SetDialOutcome(DialOutcome::Busy);
    EXPECT_EQ(Connect(), modem_result::kBusy);
    rig.Modem(1).SetDialOutcome(DialOutcome::Connect);
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    EXPECT_EQ(provider.opens.size(), 1U);
    EXPECT_TRUE(provider.IsConnected());
}

TEST_F(ModemProviderTest, ErrorSixteenIsRetriedOnceWithSmallerQueues) {
    provider.injectedOpenFlags = {TAMBREL_FLAG_REFUSED};
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    ASSERT_EQ(provider.opens.size(), 2U);
    EXPECT_EQ(Packed(provider.opens[0].outQueueSize), 32000U);
    EXPECT_EQ(Packed(provider.opens[1].outQueueSize), 10240U);
    EXPECT_EQ(Packed(provider.opens[1].inQueueSize), 10240U);
    EXPECT_EQ(Packed(provider.opens[1].xoffLimit), 1024U);
}

TEST_F(ModemProviderTest, OtherOpenErrorsAndASecondRefusalFinishWithSix) {
    struct Case {
        std::deque<std::uint32_t> flags;
        std::size_t opens;
    };
    const Case cases[] = {
        {{TAMBREL_FLAG_NOT_OPENABLE}, 1},
        {{TAMBREL_FLAG_BAD_PORT}, 1},
        {{TAMBREL_FLAG_REFUSED, TAMBREL_FLAG_REFUSED}, 2},
        {{TAMBREL_FLAG_REFUSED | TAMBREL_FLAG_NOT_OPENABLE}, 1},
    };
    for (const Case& c : cases) {
        CTestModemProvider other;
        other.SetLine(0);
        other.injectedOpenFlags = c.flags;
        other.ConnectToService();
        EXPECT_EQ(rig.Drive(other), 6);
        EXPECT_EQ(other.opens.size(), c.opens);
        EXPECT_EQ(other.GetLinePort().serialHandle, 0);
        EXPECT_FALSE(other.GetErrorText().empty());
    }
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(ModemProviderTest, CorrectedValuesAreNoErrors) {
    provider.injectedOpenFlags = {TAMBREL_FLAG_BAUD | TAMBREL_FLAG_OUTPUT_QUEUE};
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    EXPECT_EQ(provider.opens.size(), 1U);
}

TEST_F(ModemProviderTest, APortOpenAlreadyIsLeftToItsOwner) {
    SerParams params{};
    params.size = sizeof params;
    params.port = 1;
    params.baud = 9600;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.outQueueSize = 1024;
    params.inQueueSize = 1024;
    std::uint32_t flags = 0;
    const int owner = SerOpen(&params, &flags);
    ASSERT_NE(owner, 0);
    EXPECT_EQ(Connect(), 6);
    EXPECT_NE(provider.GetErrorText().find("open already"), std::string::npos)
        << provider.GetErrorText();
    EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
    // Still the owner's: the provider closed nothing.
    EXPECT_FALSE(PortIsFree(1));
    EXPECT_EQ(SerSendChar(owner, 'A'), 1);
    SerClose(owner);
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(ModemProviderTest, TheModemsOutcomesArePassedOn) {
    struct Case {
        DialOutcome outcome;
        std::int32_t result;
    };
    const Case cases[] = {
        {DialOutcome::Busy, modem_result::kBusy},
        {DialOutcome::NoCarrier, modem_result::kNoConnection},
        {DialOutcome::NoDialtone, modem_result::kNoDialtone},
        {DialOutcome::Silent, modem_result::kNoConnection}, // no answer in the connect wait
    };
    for (const Case& c : cases) {
        rig.Modem(1).SetDialOutcome(c.outcome);
        EXPECT_EQ(Connect(), c.result) << static_cast<int>(c.outcome);
        EXPECT_FALSE(provider.IsConnected());
    }
}

TEST_F(ModemProviderTest, AbortInOpenCommFinishesWithTwoAfterTheInitialisation) {
    provider.ConnectToService();
    ASSERT_TRUE(provider.IsInState(CServiceProviderAutomat::kStateOpenComm));
    provider.Abort();
    EXPECT_EQ(rig.Drive(provider), 2);
    EXPECT_TRUE(rig.Modem().LastDialString().empty()); // never dialled
    // The line then disconnects the aborted provider: the port goes.
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
}

TEST_F(ModemProviderTest, AbortInInitModemAndInDialToConnect) {
    provider.ConnectToService();
    ASSERT_TRUE(StepInto(CServiceProviderAutomat::kStateInitModem));
    provider.Abort();
    EXPECT_EQ(rig.Drive(provider), 2);
    EXPECT_TRUE(rig.Modem().LastDialString().empty());
    EXPECT_EQ(Disconnect(), 0);

    rig.Modem(1).SetDialOutcome(DialOutcome::Connect, 20000);
    provider.ConnectToService();
    ASSERT_TRUE(StepInto(CServiceProviderAutomat::kStateDialToConnect));
    for (int i = 0; i < 200 && rig.Modem().Mode() != simulator::ModemMode::Dialling; ++i) {
        ProviderLineRig::Step(provider, 1);
        if (rig.Modem().Mode() != simulator::ModemMode::Dialling) {
            (void)rig.Modem().WaitForMode(simulator::ModemMode::Dialling,
                                          std::chrono::milliseconds(5));
        }
    }
    provider.Abort();
    EXPECT_TRUE(provider.Run());
    EXPECT_EQ(provider.GetResult(), 2);
    EXPECT_FALSE(provider.IsConnected());
    EXPECT_GE(Disconnect(), 0);
    EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
}

TEST_F(ModemProviderTest, AbortInHangUpStillHangsUpAndClosesThePort) {
    ASSERT_EQ(Connect(), 0);
    provider.DisconnectFromService();
    ASSERT_TRUE(StepInto(CServiceProviderAutomat::kStateHangUp));
    ProviderLineRig::Step(provider, 1);
    provider.Abort();
    const std::int32_t result = rig.Drive(provider);
    EXPECT_TRUE(result == 0 || result == 2) << result;
    EXPECT_FALSE(provider.IsConnected());
    EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
    EXPECT_TRUE(PortIsFree(1));
}

TEST_F(ModemProviderTest, DialTextsOutsideTheDialAlphabetAreRefused) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* named;
    };
    const Case cases[] = {
        {"DialUpPager", "AccessNumber", "555;ATH", "\"AccessNumber\""},
        {"DialUpPager", "AccessNumber", "555~12", "\"AccessNumber\""},
        {"Modem", "LineAccess", "0^M", "\"LineAccess\""},
    };
    for (const Case& c : cases) {
        ProviderLineRig fresh;
        ASSERT_TRUE(fresh.IsReady());
        fresh.SetSetting(c.section, c.key, c.value);
        CTestModemProvider other;
        other.SetLine(0);
        other.ConnectToService();
        EXPECT_EQ(fresh.Drive(other), 134) << c.value;
        EXPECT_NE(other.GetErrorText().find(c.named), std::string::npos) << other.GetErrorText();
        EXPECT_TRUE(fresh.Modem().LastDialString().empty());
    }
}

TEST_F(ModemProviderTest, StopAndDestructionReleaseModemAndPort) {
    ASSERT_EQ(Connect(), 0);
    provider.Stop();
    EXPECT_FALSE(provider.IsActive());
    EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
    EXPECT_TRUE(PortIsFree(1));

    auto other = std::make_unique<CTestModemProvider>();
    other->SetLine(0);
    other->ConnectToService();
    ASSERT_EQ(rig.Drive(*other), 0);
    EXPECT_FALSE(PortIsFree(1));
    EXPECT_TRUE(IsValidServiceProvider(other.get()));
    const CObject* gone = other.get();
    other.reset();
    EXPECT_FALSE(IsValidServiceProvider(gone));
    EXPECT_TRUE(PortIsFree(1));
}

} // namespace
