// What the TAP tests share: page calls, the block a terminal gets, the
// connect request the simulated CAPI controller took, and the TAP paging
// terminal of telegram_simulators behind a number the Hayes simulator dials
// or behind the B channel of the simulated CAPI controller.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "server/lines/capi/tests/support/capi_message.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"

namespace tap_test {

// A call of provider type `type` to the receiver's `number`, with
// `numeric` for the numeric pagers.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& text, std::uint16_t type,
                                      const std::string& number = "4711",
                                      const std::string& numeric = "");

// The block the terminal gets for a recipient and a Windows-1252 text.
std::string BlockOf(const std::string& recipient, const std::string& text);

using capitest::CapiStructText;
using capitest::ParseCapiMessage;

// The terminal behind the modem: the numbers given to `Station` reach one
// end of a socketpair, the terminal sits on the other.
class ModemTerminalTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The modem reaches the terminal at `number` until the tear-down.
    void Station(const std::string& number);
    // A fresh terminal on `script`; its hang-up drops the modem's line.
    simulator::TapTerminalSimulator& Terminal(simulator::TapTerminalScript script = {});

    // Line 0's connect; its result.
    std::int32_t Connect(CServiceProviderAutomat& provider);
    // Connect, then send the call, as the line does; the send's result. A
    // failed connect fails the test.
    std::int32_t Send(CServiceProviderAutomat& provider, CPageCall& call,
                      std::uint32_t limitMs = 400000);
    void HangUp(CServiceProviderAutomat& provider);

    provider_test::ProviderLineRig rig;
    platform::UniqueFd m_station;
    platform::UniqueFd m_far;
    std::vector<std::string> m_stations;
    std::unique_ptr<simulator::TapTerminalSimulator> terminal;
};

// The terminal behind the B channel of the simulated CAPI controller 1.
class IsdnTerminalTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh terminal on `script`; its hang-up is the far end's.
    simulator::TapTerminalSimulator& Terminal(simulator::TapTerminalScript script = {});
    // Disconnects and runs the provider until the call is down.
    static void DropCall(CServiceProviderAutomat& provider);

    provider_test::ProviderLineRig rig;
    platform::UniqueFd m_controllerSide;
    platform::UniqueFd m_farSide;
    std::unique_ptr<simulator::TapTerminalSimulator> terminal;
};

} // namespace tap_test
