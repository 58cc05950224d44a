// The Danish SMS gateway: its frames and CRC, and the provider on the rig,
// where the Hayes simulator carries the call to the gateway simulator
// behind the dialled number. The test clock moves only while the line is
// quiet, so the provider's deadlines pass without real waiting.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "base/trace.h"
#include "comm/serial_secret_mask.h"
#include "base/tests/support/test_trace_viewer.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/config/setup.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/sonofon/service_provider_sms_sonofon.h"
#include "server/providers/sonofon/sonofon_frame.h"
#include "server/providers/sonofon/tests/support/sonofon_gateway_simulator.h"

namespace {

using provider_test::ProviderLineRig;
using sonofon_test::AnswerFault;
using sonofon_test::SonofonGatewaySimulator;
using C = CServiceProviderSMSSonofon;

// Tests the frame functions alone first, then the provider over a simulated modem line. The frame
// tests compare the check with fixed values and with an independent implementation, and give
// AnswerStatus lines it must refuse. For the provider tests the fixture joins the modem simulator
// and the gateway simulator with a socket pair, Page drives connect, send and hang-up, and Bodies
// returns what the gateway received. Queued faults spoil chosen answers, so a test can compare the
// exact requests, the result code and the accepted messages.
TEST(SonofonFrame, CrcAndLogOffFrame) {
    EXPECT_EQ(sonofon::Crc("abc"), 0x1EE4);
    EXPECT_EQ(sonofon::BuildFrame('3', "0002"), std::string("\x01"
                                                            "30002"
                                                            "9F01\n"));
    EXPECT_EQ(sonofon::SequenceDigit(1), '1');
    EXPECT_EQ(sonofon::SequenceDigit(15), 'F');
    EXPECT_EQ(sonofon::SequenceDigit(16), '0');
}

// Over a message and two zero bytes our routine is the common
// CRC-16/XMODEM, as crcmod computes it.
TEST(SonofonFrame, CrcAugmentedFormMatchesCrcmodXmodem) {
    // The fixed seed gives the same 40 messages on every run, so a failure can be repeated.
    // Lengths run from 0 to 59 bytes, and the empty message is a valid case that gives an empty
    // line in the file.
    std::mt19937 random(84);
    std::vector<std::string> messages;
    for (int i = 0; i < 40; ++i) {
        std::string message(random() % 60, '\0');
        for (char& c : message) {
            c = static_cast<char>(random() % 256);
        }
        messages.push_back(message);
    }
    TempFolder folder;
    const std::string path = folder.Path("messages.hex");
    {
        std::ofstream out(path);
        for (const std::string& message : messages) {
            for (const char c : message) {
                char hex[3];
                // The cast keeps bytes from 0x80 up at two digits. A negative char would print as
                // eight, which the three-byte buffer would cut short.
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
                out << hex;
            }
            out << "\n";
        }
    }
    // The script prints one check per input line in the same order, which lets the loop below pair
    // output lines with messages by position.
    const std::string command = std::string(MOLTRANE_SYSTEM_PYTHON) +
                                " -c \"import sys, crcmod.predefined as p; f = "
                                "p.mkCrcFun('xmodem'); [print('%04X' % f(bytes.fromhex(l.strip())))"
                                " for l in open(sys.argv[1])]\" " +
                                path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // A failing script, for example one without the module, fails the test here and is not passed
    // over as a skipped comparison.
    ASSERT_EQ(::pclose(pipe), 0) << "python3-crcmod missing?";
    std::istringstream lines(output);
    for (const std::string& message : messages) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // The two zero bytes push the last message bytes through the table step, which the plain
        // routine leaves in the register.
        EXPECT_EQ(static_cast<unsigned>(std::stoul(line, nullptr, 16)),
                  sonofon::Crc(message + std::string(2, '\0')));
    }
}

TEST(SonofonFrame, AnswerChecks) {
    // The text after the two status digits is covered by the check but does not change the status,
    // so "00OK" still reads as 0 and "1Ftext" as 31.
    const std::string good = sonofon::BuildFrame('4', "00OK");
    EXPECT_EQ(sonofon::AnswerStatus(good, '4'), 0);
    EXPECT_EQ(sonofon::AnswerStatus(sonofon::BuildFrame('4', "1Ftext"), '4'), 0x1F);
    std::string lower = sonofon::BuildFrame('4', "00");
    // Each line breaks one rule, with '4' as the expected digit. The body "0" gives a frame of 8
    // bytes, one below the shortest answer, and the 300 filler bytes give 309, above the limit of
    // 256.
    const std::string bad[] = {
        good.substr(0, good.size() - 1),                        // no LF
        "x" + good,                                             // bytes before SOH
        sonofon::BuildFrame('5', "00"),                         // another digit
        sonofon::BuildFrame('4', "00" + std::string(300, 'y')), // too long
        sonofon::BuildFrame('4', "0"),                          // no status
        sonofon::BuildFrame('4', "zz"),                         // no hex status
        std::string("\x01"
                    "400"
                    "0000\n"), // check not the CRC
    };
    for (const std::string& line : bad) {
        EXPECT_FALSE(sonofon::AnswerStatus(line, '4').has_value()) << line;
    }
    // The same frame with a check in lower case.
    for (int n = 0; n < 50; ++n) {
        std::string frame = sonofon::BuildFrame('4', "00" + std::to_string(n));
        std::string check = frame.substr(frame.size() - 5, 4);
        // A check made of decimal digits alone looks the same in lower case and would rightly be
        // accepted. The loop therefore varies the text until the check holds a letter, tests that
        // one frame and stops.
        if (check.find_first_of("ABCDEF") == std::string::npos) {
            continue;
        }
        for (std::size_t i = frame.size() - 5; i < frame.size() - 1; ++i) {
            frame[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(frame[i])));
        }
        EXPECT_FALSE(sonofon::AnswerStatus(frame, '4').has_value());
        break;
    }
    // DEL (0x7F) stays, since only bytes below 0x20 are removed. The literals are split because a
    // hexadecimal escape would otherwise swallow the letters b and e that follow.
    EXPECT_EQ(sonofon::WithoutControls(std::string("a\x01"
                                                   "b\r\nc\td\x1f"
                                                   "e\x7f")),
              "abcde\x7f");
}

// The serial line monitor records the whole log-on frame after its type
// as '*': user id, PIN and the check that would give the PIN away; the
// other frames go as they are.
TEST(SonofonFrame, LineMonitorMasksTheLogOn) {
    const std::string logOn = sonofon::BuildFrame('1', "0001004571392917"
                                                       "2917");
    const std::string submit = sonofon::BuildFrame('2', "00034540123456F"
                                                        "hello");
    // One mask sees both frames byte by byte, so the test also shows that masking ends with the
    // log-on's LF and does not run on into the submit.
    tambrel::SecretMask mask;
    std::string recorded;
    for (const char c : logOn + submit) {
        recorded += mask.Feed(c) ? '*' : c;
    }
    // The first 10 bytes stay readable: SOH, the digit and "00010045". The frame has 27 bytes, so
    // with the LF also kept 16 become '*': 8 of the user id, 4 of the PIN and 4 of the check.
    const std::string maskedLogOn =
        logOn.substr(0, 10) + std::string(logOn.size() - 11, '*') + "\n";
    EXPECT_EQ(recorded, maskedLogOn + submit);
}

CCountedObjectPtr<CPageCall> MakeCall(const std::string& text, const CPhoneNumber& number,
                                      std::uint16_t priority) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = C::kTypeId;
    receiver.m_phoneNumber = number;
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    call->m_priority = priority;
    return CCountedObjectPtr<CPageCall>(call);
}

const CPhoneNumber kReceiver("45", "40", "123456", false);

class SonofonOverModem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.IsReady());
        // The provider's deadlines are seconds apart.
        rig.SetTimeStep(1000);
        // One end plays the remote station of the modem simulator and the other is read by the
        // gateway simulator, so bytes sent after the connect travel between the two.
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_station.Reset(fds[0]);
        m_far.Reset(fds[1]);
        // The station is registered under the very string the provider will dial. A different dial
        // string would not lead to this gateway, and Page checks the string again after
        // connecting.
        m_dial = provider.GetAccessNumber().GetDialString(CPhoneNumber::kModeModem, "");
        rig.Modem().SetRemoteStation(m_dial, m_station.Get());
    }
    void TearDown() override {
        // The simulator works on m_far's descriptor without owning it. The descriptors are
        // declared after it and so destroyed before it, which is why it has to go here, while they
        // are still open.
        gateway.reset();
        rig.Modem().SetRemoteStation(m_dial, -1);
    }

    SonofonGatewaySimulator& Gateway(bool shortcut = false) {
        // The old simulator is destroyed before the new one is built, so two never read the same
        // socket. A reference from an earlier call is dead after this.
        gateway.reset();
        gateway = std::make_unique<SonofonGatewaySimulator>(m_far.Get(), shortcut);
        return *gateway;
    }

    // Connect, send, hang up; the send's result. `stop` may end the send's
    // drive early (the result is then kStopped, and the send goes on with
    // `after` before it is driven to its end).
    std::int32_t Page(CPageCall& call, const std::function<bool()>& stop = {},
                      const std::function<void()>& after = {}) {
        provider.SetLine(0);
        provider.ConnectToService();
        const std::int32_t connected = rig.Drive(provider);
        // A failed connect is reported here as well as returned, so it cannot pass for an expected
        // error code of the send.
        if (connected != 0) {
            ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
            return connected;
        }
        EXPECT_EQ(rig.Modem().LastDialString(), m_dial);
        // SendCall only starts the sequence and sends the first CR; the dialogue itself runs
        // inside the drive calls below.
        provider.SendCall(call);
        std::int32_t result = 0;
        if (stop) {
            result = rig.DriveUntil(provider, stop);
            EXPECT_EQ(result, ProviderLineRig::kStopped);
            if (after) {
                after();
            }
        }
        result = rig.Drive(provider);
        // The line is hung up whatever the send returned, so that the next Page in the same test
        // can connect again.
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
        return result;
    }

    [[nodiscard]] std::vector<std::string> Bodies() const {
        std::vector<std::string> bodies;
        // Needs a simulator made by Gateway first. The check of every request is tested on the
        // way, and the digit is put in front of the body, so the third request of a smooth call
        // reads "30002".
        for (const auto& request : gateway->Requests()) {
            EXPECT_TRUE(request.crcOk) << request.body;
            bodies.push_back(std::string(1, request.digit) + request.body);
        }
        return bodies;
    }

    // The rig is declared before the provider and so outlives it when the fixture is destroyed.
    ProviderLineRig rig;
    C provider;
    std::unique_ptr<SonofonGatewaySimulator> gateway;

private:
    platform::UniqueFd m_station;
    platform::UniqueFd m_far;
    std::string m_dial;
};

TEST_F(SonofonOverModem, Constants) {
    EXPECT_EQ(provider.GetTypeId(), 25);
    EXPECT_EQ(provider.GetName(), "SMS Sonofon");
    EXPECT_EQ(provider.GetDisplayName(), "Sonofon (DK)");
    EXPECT_EQ(provider.GetLineKindMask(), 10U);
    EXPECT_EQ(provider.GetDefaultAccessNumber().ApplyTemplate("EFG"), "4540593333");
    EXPECT_EQ(provider.FormatRecipientNumber(kReceiver), "4540123456");
}

struct GatewayCase {
    const char* name;
    bool shortcut;
    // One entry per answer in the order the gateway gives them, with None as a placeholder for a
    // good answer. Answers after the end of the list are good too.
    std::vector<AnswerFault> faults;
    bool silentLogOff;
    std::uint16_t priority;
    std::int32_t result;
    std::vector<std::string> requests; // digit and body, the log-on's fields left out
    int accepted;
};

TEST_F(SonofonOverModem, DialogueTable) {
    const std::string logOn = "0001004571392917"
                              "2917";
    const std::string submit = "00034540123456F"
                               "hello";
    // The leading digits show each repeat as a request of its own. In the case of three bad
    // answers the budget goes from 3 to 2 at the log-on, to 1 when the submit's answer lacks its
    // LF and runs into the deadline, and to 0 at the refusal, which gives 13. The unanswered
    // log-off appears once, because its deadline ends the call without a repeat.
    const GatewayCase cases[] = {
        {"password prompt", false, {}, false, 2, 0, {"1" + logOn, "2" + submit, "30002"}, 1},
        {"DTOMGC shortcut", true, {}, false, 2, 0, {"1" + logOn, "2" + submit, "30002"}, 1},
        {"priority 5 submits 0",
         false,
         {},
         false,
         5,
         0,
         {"1" + logOn,
          "200034540123456"
          "0hello",
          "30002"},
         1},
        {"lower-case check retried",
         false,
         {AnswerFault::LowerCaseCheck},
         false,
         2,
         0,
         {"1" + logOn, "2" + logOn, "3" + submit, "40002"},
         1},
        {"wrong digit, CRC, status retried",
         false,
         {AnswerFault::WrongDigit, AnswerFault::None, AnswerFault::WrongCrc},
         false,
         2,
         0,
         {"1" + logOn, "2" + logOn, "3" + submit, "4" + submit, "50002"},
         1},
        {"no LF, too long, bytes before SOH",
         false,
         {AnswerFault::TooLong, AnswerFault::BytesBeforeSoh},
         false,
         2,
         0,
         {"1" + logOn, "2" + logOn, "3" + logOn, "4" + submit, "50002"},
         1},
        {"three bad answers over the states",
         false,
         {AnswerFault::Refused, AnswerFault::None, AnswerFault::NoLineFeed, AnswerFault::Refused},
         false,
         2,
         13,
         {"1" + logOn, "2" + logOn, "3" + submit, "4" + submit},
         0},
        {"unanswered log-off", false, {}, true, 2, 0, {"1" + logOn, "2" + submit, "30002"}, 1},
    };
    for (const GatewayCase& c : cases) {
        SCOPED_TRACE(c.name);
        SonofonGatewaySimulator& simulator = Gateway(c.shortcut);
        simulator.QueueFaults(c.faults);
        simulator.SetSilentLogOff(c.silentLogOff);
        // The CR and LF inside the text must be gone from the submit, which is why the table
        // expects "hello".
        const auto call = MakeCall("hel\r\nlo", kReceiver, c.priority);
        EXPECT_EQ(Page(*call), c.result) << provider.GetErrorText();
        EXPECT_EQ(Bodies(), c.requests);
        EXPECT_EQ(simulator.AcceptedMessages(), c.accepted);
        EXPECT_EQ(provider.GetPriorityDigit(), c.priority <= 4 ? 'F' : '0');
    }
}

// The highest priority is urgent too; every call starts at digit 1.
TEST_F(SonofonOverModem, PriorityZeroAndFirstDigitOfEveryCall) {
    // The engine's default priority is set to 0 as well, and the assertion below makes sure the
    // call really reports 0. Otherwise the 'F' could come from another urgent priority.
    EngineSettings settings = rig.Engine().GetSettings();
    settings.priorityDefault = 0;
    rig.Engine().SetSettings(settings);
    // The same provider sends both pages. The first uses digits 1 to 3, so the second would start
    // at 4 if SendCall did not reset the counter.
    for (int n = 0; n < 2; ++n) {
        SonofonGatewaySimulator& simulator = Gateway();
        const auto call = MakeCall("x", kReceiver, 0);
        ASSERT_EQ(call->GetPriority(), 0);
        EXPECT_EQ(Page(*call), 0) << provider.GetErrorText();
        const auto requests = simulator.Requests();
        ASSERT_EQ(requests.size(), 3U);
        EXPECT_EQ(requests[0].digit, '1');
        EXPECT_EQ(requests[1].body, "00034540123456Fx");
    }
}

TEST_F(SonofonOverModem, AbortInEveryStateEndsWithTwo) {
    for (const std::int32_t state :
         {C::kStateSendLogin, C::kStateSendPassword, C::kStateEstablishSession,
          C::kStateSubmitShortMessage, C::kStateTerminateSession}) {
        SCOPED_TRACE(state);
        SonofonGatewaySimulator& simulator = Gateway();
        // The state is held by a gateway that answers nothing there.
        if (state >= C::kStateEstablishSession) {
            // The good answers lead up to the state under test: none for the log-on, one for the
            // submit, two for the log-off. The login states need no fault, because the drive stops
            // as soon as the state is entered.
            std::vector<AnswerFault> faults(
                static_cast<std::size_t>(state - C::kStateEstablishSession), AnswerFault::None);
            faults.push_back(AnswerFault::Silence);
            simulator.QueueFaults(faults);
        }
        const auto call = MakeCall("x", kReceiver, 2);
        // The abort comes while the state is running, and the second drive inside Page takes the
        // call to its end. In the log-off the result 2 comes only after the answer deadline has
        // passed.
        EXPECT_EQ(Page(
                      *call, [&] { return provider.IsInState(state); }, [&] { provider.Abort(); }),
                  2);
    }
}

// The PIN, in the password form, reaches the gateway but no trace text or
// error text.
TEST_F(SonofonOverModem, PinFromProtectedSettingInNoTrace) {
    ProcessTraceViewer viewer;
    const std::string pin = "8642";
    CProfile profile(rig.SettingsPath());
    const std::string stored = ProtectSetting(CSection(profile, "Settings"), pin);
    // If protecting left the PIN unchanged, the test would not show that the provider reveals it.
    ASSERT_NE(stored, pin);
    rig.SetSetting("SMS Sonofon", "BrugerID", "55501234");
    rig.SetSetting("SMS Sonofon", "PinCode", stored);
    SonofonGatewaySimulator& simulator = Gateway();
    // Three refusals use up the whole budget at the log-on, so both the repeated log-on traces and
    // the final error text are there to be searched.
    simulator.QueueFaults({AnswerFault::Refused, AnswerFault::Refused, AnswerFault::Refused});
    const auto call = MakeCall("x", kReceiver, 2);
    EXPECT_EQ(Page(*call), 13);
    const auto requests = simulator.Requests();
    ASSERT_FALSE(requests.empty());
    // The revealed PIN must have reached the gateway, or its absence from the traces would prove
    // nothing.
    EXPECT_EQ(requests[0].body, "00010045"
                                "55501234" +
                                    pin);
    EXPECT_EQ(provider.GetErrorText().find(pin), std::string::npos);
    ASSERT_TRUE(viewer.Settle());
    // At least one log-on trace has to be found, so the search cannot pass merely because no
    // records arrived.
    bool traced = false;
    for (const std::string& record : viewer.Viewer().Records()) {
        traced = traced || record.find("0001 (log-on)") != std::string::npos;
        EXPECT_EQ(record.find(pin), std::string::npos) << record;
    }
    EXPECT_TRUE(traced);
}

} // namespace
