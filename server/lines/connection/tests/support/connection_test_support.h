// What the connection tests share: an ISDN connection on controller 1 of
// the simulated CAPI controller, Tambrel's test clock, and running the
// connection until its sequence finishes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_test_support.h"
#include "server/lines/connection/connection_capi.h"

namespace conntest {

class ConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        capisim::Reset();
        m_conn.Capi().SetClock(&capitest::Ticks);
        m_conn.SetController(1);
    }

    void OpenLine() { ASSERT_TRUE(m_conn.Open()); }

    // Steps until the sequence finishes (at most `steps` steps).
    bool RunToEnd(int steps = 200) {
        for (int i = 0; i < steps; ++i) {
            if (m_conn.Run()) {
                return true;
            }
        }
        return false;
    }

    // Steps a few times without expecting an end.
    void Steps(int count) {
        for (int i = 0; i < count; ++i) {
            (void)m_conn.Run();
        }
    }

    // An outgoing call with its B channel up; the records dropped.
    void CallUp(std::int32_t mask = kServiceData, const std::string& number = "0301234") {
        OpenLine();
        ASSERT_TRUE(m_conn.Connect(number, mask, 30));
        ASSERT_TRUE(RunToEnd());
        ASSERT_EQ(m_conn.GetOutcome(), kConnOk) << m_conn.GetStatusText();
        ASSERT_EQ(m_conn.GetConnectionState(), kConnStateConnected);
        (void)capisim::TakeRecords();
    }

    // The lengths of the blocks the controller got.
    static std::vector<std::size_t> SentLengths() {
        std::vector<std::size_t> lengths;
        for (const auto& block : capisim::SentData()) {
            lengths.push_back(block.size());
        }
        return lengths;
    }

    capitest::ScopedTestClock m_clock;
    CConnectionCAPI m_conn;
};

} // namespace conntest
