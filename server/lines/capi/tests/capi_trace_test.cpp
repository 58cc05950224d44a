/*
 * Pins down the trace text of CCapiAutomat. The first test logs prepared messages through
 * LogMessage and compares the lines exactly; the second sets the viewer's mask and checks which of
 * three kinds of line get through. Both collect the output with a ProcessTraceViewer created
 * before the automaton, and clear its records so that earlier lines do not count.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "server/lines/capi/capi_automat.h"
#include "server/lines/capi/tests/support/capi_test_support.h"

namespace {

// Zeroes the message first, so the fields a case leaves alone print nothing.
_cmsg Message(std::uint8_t command, std::uint8_t subcommand, std::uint32_t address) {
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    m.Command = command;
    m.Subcommand = subcommand;
    m.adr.adrController = address;
    return m;
}

TEST(CapiTrace, MessageLinesByteForByte) {
    ProcessTraceViewer trace;
    CCapiAutomat automat;
    automat.m_nLogNumber = 1;
    (void)capitest::TraceLines(trace); // the machines' start
    trace.Viewer().ClearRecords();
    // Static, because the stored cases copy the pointer and not the bytes. Length 3, then function
    // 2 as a little-endian word.
    static unsigned char hold[] = {3, 2, 0, 0};
    static unsigned char noFunction[] = {0};

    struct Case {
        _cmsg message;
        std::string speechList;
        std::string line;
    };
    std::vector<Case> cases;
    // Takes the message by value, so m can be changed for the next case without touching those
    // already stored.
    auto add = [&](_cmsg m, std::string list, std::string line) {
        cases.push_back({m, std::move(list), std::move(line)});
    };
    _cmsg m = Message(CAPI_DISCONNECT, CAPI_IND, 0x101);
    m.Reason = 0x3490;
    add(m, "", "CAPI[1] DISCONNECT_IND (101) Reason=3490\n");
    m = Message(CAPI_LISTEN, CAPI_REQ, 1);
    m.CIPmask = 0x1FFF03FF;
    add(m, "12*;34?", "CAPI[1] LISTEN_REQ (1) ON(12*;34?)\n");
    add(m, "", "CAPI[1] LISTEN_REQ (1) ON\n");
    m.CIPmask = 0;
    add(m, "12*", "CAPI[1] LISTEN_REQ (1) OFF\n");
    m = Message(CAPI_CONNECT, CAPI_CONF, 1);
    m.Info = 0x2003;
    add(m, "", "CAPI[1] CONNECT_CONF (1) Info=2003\n");
    m = Message(CAPI_CONNECT, CAPI_RESP, 0x201);
    m.Reject = 2;
    add(m, "", "CAPI[1] CONNECT_RESP (201) Reject=0002\n");
    m = Message(CAPI_FACILITY, CAPI_REQ, 0x101);
    m.FacilitySelector = 3;
    m.FacilityRequestParameter = hold;
    add(m, "", "CAPI[1] FACILITY_REQ (101) Facility=0003 Function=0002\n");
    // The parameter still holds a function, yet the line leaves it out: among these cases the
    // function is printed for selector 3.
    m.FacilitySelector = 1;
    add(m, "", "CAPI[1] FACILITY_REQ (101) Facility=0001\n");
    m = Message(CAPI_FACILITY, CAPI_REQ, 0x101);
    m.FacilitySelector = 5;
    m.FacilityRequestParameter = noFunction;
    add(m, "", "CAPI[1] FACILITY_REQ (101) Facility=0005\n");
    m = Message(CAPI_FACILITY, CAPI_IND, 0x10101);
    m.FacilitySelector = 1;
    add(m, "", "CAPI[1] FACILITY_IND (10101) Facility=0001\n");
    add(Message(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_IND, 0x10101), "",
        "CAPI[1] CONNECT_B3_T90_ACTIVE_IND (10101)\n");
    // Unknown codes appear as hexadecimal numbers between question marks.
    add(Message(0x99, 0x84, 0), "", "CAPI[1] ?99?_?84? (0)\n");

    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // The list shows up in the LISTEN_REQ line when the mask is on, so it is set anew for each
        // message.
        automat.SetOwnNumbers(c.speechList, "", "");
        automat.LogMessage(c.message);
        expected.push_back(c.line);
    }
    // A negative number removes the brackets from the prefix.
    automat.m_nLogNumber = -1;
    automat.LogMessage(Message(CAPI_ALERT, CAPI_REQ, 0x101));
    expected.push_back("CAPI ALERT_REQ (101)\n");
    EXPECT_EQ(capitest::TraceLines(trace), expected);
}

TEST(CapiTrace, EachKindOfLineNeedsAllOfItsMaskBits) {
    ProcessTraceViewer trace;
    CCapiAutomat automat;
    automat.m_nLogNumber = 2;
    struct Case {
        std::uint32_t mask;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {0x20, {"CAPI[2] plain\n"}},
        {0x60, {"CAPI[2] plain\n", "CAPI[2] extended\n"}},
        {0x24, {"CAPI[2] plain\n", "CAPI[2] state\n"}},
        {0x44, {}},
    };
    for (const auto& c : cases) {
        trace.Viewer().SetMask(c.mask);
        // Comes after SetMask and before the first log call, so that the lines are filtered by the
        // new mask.
        capitest::RequeryMask();
        trace.Viewer().ClearRecords();
        automat.Log("plain");
        automat.LogExtended("extended");
        automat.LogState("state");
        EXPECT_EQ(capitest::TraceLines(trace), c.lines) << std::hex << c.mask;
    }
}

} // namespace
