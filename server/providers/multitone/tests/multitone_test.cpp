// The on-site paging system on the far end of a pty, with no modem between:
// the provider opens the Tambrel port its settings name, and the paging
// system simulator (or, with "Protocol" 1, the TAP paging terminal) reads
// and answers on the master end. Every deadline runs on the rig's clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/tambrel.h"
#include "server/lines/telegram/tests/support/pty_serial_port.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/multitone/multitone_frame.h"
#include "server/providers/multitone/service_provider_multitone.h"
#include "server/providers/multitone/tests/support/paging_system_simulator.h"

namespace {

using multitone_test::PagingSystemScript;
using multitone_test::PagingSystemSimulator;
using multitone_test::ReceivedFrame;
using provider_test::ProviderLineRig;
using provider_test::RigClock;

const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEnq = "\x05";

// A pager address is entered as an internal number: its dial string is the
// subscriber number itself.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& address, const std::string& text,
                                      std::uint16_t priority = 5) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = CServiceProviderMultitone::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", address, true);
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    call->m_priority = priority;
    return CCountedObjectPtr<CPageCall>(call);
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) {
        bytes += static_cast<char>(v);
    }
    return bytes;
}

TEST(MultitoneFrame, TheExampleByteForByteAndEveryPriorityLetter) {
    EXPECT_EQ(multitone::Frame('U', "1234", "AB", 5),
              Bytes({0x01, 0x50, 0x02, 0x55, 0x1F, 0x31, 0x32, 0x33, 0x34, 0x1E,
                     0x4D, 0x1F, 0x41, 0x42, 0x1E, 0x50, 0x1F, 0x4E, 0x03, 0x4F}));
    const std::string letters = "HEHHHNLLL";
    for (std::uint16_t priority = 0; priority <= 8; ++priority) {
        const std::string frame = multitone::Frame('T', "12", "", priority);
        EXPECT_EQ(frame[frame.size() - 3], letters[priority]) << priority;
        EXPECT_EQ(static_cast<std::uint8_t>(frame.back()),
                  multitone::CheckByte(frame.substr(1, frame.size() - 2)));
    }
    // Control characters never reach a field; a character Windows-1252
    // lacks is a blank, one it has its byte.
    EXPECT_EQ(multitone::FieldText("a\x01"
                                   "b\x02"
                                   "c\x03"
                                   "d\x1E"
                                   "e\x1F"
                                   "f\x7F"
                                   "\xCE\xA9é"),
              "a b c d e f  \xE9");
}

class MultitoneOnPty : public ::testing::Test {
protected:
    // A new pty as COM`port`, the paging system on its master end. (A pty
    // keeps neither parity nor data bits, and the C library refuses a
    // setting of which the pty took nothing: opening the same pty again
    // with 7E2 would fail.)
    PagingSystemSimulator& System(PagingSystemScript script, int port = 3) {
        system.reset();
        pty.reset();
        pty = std::make_unique<simulator::PtySerialPort>(port);
        EXPECT_TRUE(pty->IsReady());
        system = std::make_unique<PagingSystemSimulator>(pty->MasterFd(), std::move(script),
                                                         &RigClock::Elapsed);
        return *system;
    }

    std::int32_t Connect() {
        provider.ConnectToService();
        return rig.Drive(provider);
    }

    // Connect, send, disconnect; the send's result and its time.
    std::int32_t Page(CPageCall& call) {
        const std::int32_t connected = Connect();
        if (connected != 0) {
            ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
            return connected;
        }
        const std::uint32_t start = RigClock::Elapsed();
        provider.SendCall(call);
        const std::int32_t result = rig.Drive(provider);
        sendMs = RigClock::Elapsed() - start;
        sendError = provider.GetErrorText();
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
        EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
        return result;
    }

    // The settings' defaults written out.
    void SetDefaults() {
        for (const auto& [key, value] :
             {std::pair{"Port", "2"}, std::pair{"Baud", "1200"}, std::pair{"DataBit", "7"},
              std::pair{"Parity", "1"}, std::pair{"StopBit", "2"}}) {
            rig.SetSetting("multitone", key, value);
        }
    }

    SerParams StoredParams() const {
        SerParams params{};
        params.size = sizeof params;
        EXPECT_EQ(SerGetParams(provider.GetLinePort().serialHandle, &params), 1);
        return params;
    }

    ProviderLineRig rig;
    std::unique_ptr<simulator::PtySerialPort> pty;
    std::unique_ptr<PagingSystemSimulator> system;
    CServiceProviderMultitone provider;
    std::uint32_t sendMs = 0;
    std::string sendError;
};

TEST_F(MultitoneOnPty, TheFrameOnTheWireAndTheAddressForms) {
    struct Case {
        std::string address;
        std::string text;
        std::int32_t result;
        char mode;
        std::string frameAddress;
        std::string frameMessage;
    };
    const std::string eighty(80, 'x');
    const Case cases[] = {
        {"1234", "AB", 0, 'U', "1234", "AB"},
        {"T12", "Kessel 3", 0, 'T', "12", "Kessel 3"},
        {"1", eighty, 0, 'U', "1", eighty.substr(0, 60)},
        // SOH, STX, ETX, RS and US would shift the frame.
        {"1\x03",
         "a\x01"
         "b\x1E"
         "c\x1F\x02\x03",
         0, 'U', "1 ", "a b c   "},
        {"12345", "AB", 23, 0, "", ""},
        {"T123", "AB", 23, 0, "", ""},
        {"A12", "AB", 23, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        PagingSystemSimulator& paging = System({});
        const auto call = MakeCall(c.address, c.text);
        EXPECT_EQ(Page(*call), c.result) << sendError;
        if (c.result != 0) {
            EXPECT_EQ(paging.Received(), "");
            EXPECT_NE(sendError, "");
            continue;
        }
        const std::vector<ReceivedFrame> frames = paging.Frames();
        ASSERT_EQ(frames.size(), 1U);
        EXPECT_EQ(frames[0].mode, c.mode);
        EXPECT_EQ(frames[0].address, c.frameAddress);
        EXPECT_EQ(frames[0].message, c.frameMessage);
        EXPECT_EQ(frames[0].priority, 'N');
        EXPECT_EQ(paging.BadFrames(), 0);
        // ENQ, then the frame.
        EXPECT_EQ(paging.Received(), kEnq + frames[0].bytes);
        if (c.address == "1234") {
            EXPECT_EQ(frames[0].bytes, multitone::Frame('U', "1234", "AB", 5));
        }
    }
}

TEST_F(MultitoneOnPty, EveryAnswerOfThePagingSystemEndsWithItsResult) {
    struct Case {
        const char* name;
        PagingSystemScript script;
        std::int32_t result;
        std::size_t frames;
        std::size_t enqs;
        int callerNaks;
        // The send's time on the test clock, at least and below.
        std::uint32_t minMs;
        std::uint32_t maxMs;
    };
    const auto frameAnswers = [](std::deque<std::string> answers) {
        PagingSystemScript script;
        script.frameAnswers = std::move(answers);
        return script;
    };
    const auto enqAnswers = [](std::deque<std::string> answers, std::string then) {
        PagingSystemScript script;
        script.enqAnswers = std::move(answers);
        script.enqAnswer = std::move(then);
        return script;
    };
    PagingSystemScript busyThenSilence = frameAnswers({"2"});
    busyThenSilence.enqAnswers = {kAck};
    busyThenSilence.enqAnswer = "";
    const Case cases[] = {
        {"ACK", {}, 0, 1, 1, 0, 0, 1000},
        {"NAK to the frame, then ACK", frameAnswers({kNak}), 0, 2, 1, 0, 0, 1000},
        {"NAK to every frame", frameAnswers({kNak, kNak, kNak, kNak}), 18, 4, 1, 0, 0, 1000},
        {"B", frameAnswers({"B"}), 30, 1, 1, 0, 0, 1000},
        {"M", frameAnswers({"M"}), 30, 1, 1, 0, 0, 1000},
        {"T", frameAnswers({"T"}), 23, 1, 1, 0, 0, 1000},
        {"U", frameAnswers({"U"}), 23, 1, 1, 0, 0, 1000},
        {"f", frameAnswers({"f"}), 18, 1, 1, 0, 0, 1000},
        // The system wants to send: refused, asked again.
        {"ENQ from the system", enqAnswers({kEnq}, kAck), 0, 1, 2, 1, 0, 1000},
        {"ENQ from the system for ever", enqAnswers({}, kEnq), 10, 0, 4, 3, 0, 1000},
        // Busy: ENQ every second until ACK.
        {"2, then ACK to the third poll",
         [&] {
             PagingSystemScript script = frameAnswers({"2"});
             script.enqAnswers = {kAck, "", "", kAck};
             return script;
         }(),
         0, 1, 4, 0, 2000, 3000},
        {"2, then f",
         [&] {
             PagingSystemScript script = frameAnswers({"2"});
             script.enqAnswers = {kAck, "f"};
             return script;
         }(),
         18, 1, 2, 0, 0, 1000},
        {"2, then silence", busyThenSilence, 13, 1, 5, 0, 4000, 5500},
        // A NAK to the ENQ waits 5 s and uses a repetition.
        {"one NAK to every ENQ", enqAnswers({}, kNak), 13, 0, 2, 0, 10000, 11000},
        {"a stream of NAKs", enqAnswers({std::string(8, '\x15')}, kNak), 10, 0, 1, 0, 0, 1000},
        {"silence", enqAnswers({}, ""), 13, 0, 4, 0, 40000, 42000},
        // The repetitions are shared: a frame without answer is asked for
        // again from the ENQ, and three NAKs then spend the rest.
        {"shared repetitions", frameAnswers({"", kNak, kNak, kNak}), 18, 4, 2, 0, 10000, 11000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PagingSystemSimulator& paging = System(c.script);
        const auto call = MakeCall("1234", "AB");
        EXPECT_EQ(Page(*call), c.result) << sendError;
        EXPECT_EQ(paging.Frames().size(), c.frames);
        // The last refusal may still be on its way when the port closes.
        EXPECT_GE(paging.CallerNaks(), c.callerNaks);
        EXPECT_LE(paging.CallerNaks(), c.callerNaks + 1);
        const std::vector<std::uint32_t> enqs = paging.EnqTimes();
        EXPECT_EQ(enqs.size(), c.enqs);
        EXPECT_GE(sendMs, c.minMs);
        EXPECT_LT(sendMs, c.maxMs);
        if (c.name == std::string("2, then silence")) {
            // The polls of the busy system, a second apart.
            ASSERT_EQ(enqs.size(), 5U);
            for (std::size_t i = 2; i < enqs.size(); ++i) {
                EXPECT_GE(enqs[i] - enqs[i - 1], 1000U);
                EXPECT_LT(enqs[i] - enqs[i - 1], 1400U);
            }
        }
        if (c.result != 0) {
            EXPECT_NE(sendError, "");
        }
    }
}

TEST_F(MultitoneOnPty, AnAbortEndsTheCallWithTwo) {
    PagingSystemScript silent;
    silent.enqAnswer.clear();
    System(silent);
    ASSERT_EQ(Connect(), 0);
    const auto call = MakeCall("1234", "AB");
    provider.SendCall(*call);
    provider.Abort();
    EXPECT_EQ(rig.Drive(provider), 2);
    provider.DisconnectFromService();
    EXPECT_EQ(rig.Drive(provider), 0);
}

TEST_F(MultitoneOnPty, TheFramingOfTheSettingsReadAtEveryConnect) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        int port;
        std::uint32_t baud;
        int dataBits;
        char parity;
        int stopBits;
    };
    const Case cases[] = {
        {{}, 3, 1200, 7, 'E', 2},
        {{{"Port", "0"}}, 1, 1200, 7, 'E', 2},
        {{{"Parity", "2"}}, 3, 1200, 7, 'O', 2},
        {{{"Parity", "3"}}, 3, 1200, 7, 'M', 2},
        {{{"Parity", "4"}, {"StopBit", "1"}}, 3, 1200, 7, 'S', 1},
        {{{"Parity", "0"}, {"Baud", "9600"}, {"DataBit", "8"}, {"StopBit", "3"}},
         3,
         9600,
         8,
         'N',
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // The first case has no keys at all: the built-in defaults.
        if (!c.settings.empty()) {
            SetDefaults();
        }
        for (const auto& [key, value] : c.settings) {
            rig.SetSetting("multitone", key, value);
        }
        System({}, c.port);
        ASSERT_EQ(Connect(), 0) << provider.GetErrorText();
        EXPECT_TRUE(provider.IsConnected());
        EXPECT_EQ(provider.GetPort(), c.port);
        const SerParams params = StoredParams();
        EXPECT_EQ(params.port, c.port);
        EXPECT_EQ(params.baud, c.baud);
        EXPECT_EQ(params.dataBits, c.dataBits);
        EXPECT_EQ(params.parity, c.parity);
        EXPECT_EQ(params.stopBits, c.stopBits);
        EXPECT_EQ(params.handshake, SER_HANDSHAKE_NONE);
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
        EXPECT_FALSE(provider.IsConnected());
        EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
        EXPECT_EQ(provider.GetLinePort().modemHandle, 0);
    }
}

TEST_F(MultitoneOnPty, SettingsOutOfRangeAndPortsThatDoNotOpenGiveSix) {
    struct Case {
        const char* key;
        const char* value;
        const char* named;
    };
    const Case cases[] = {
        {"Parity", "5", "\"Parity\""},
        {"Parity", "-1", "\"Parity\""},
        {"Port", "32", "\"Port\""},
        {"Port", "-1", "\"Port\""},
        // COM10 has no device here.
        {"Port", "9", "COM10"},
    };
    System({});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        SetDefaults();
        rig.SetSetting("multitone", c.key, c.value);
        EXPECT_EQ(Connect(), 6);
        EXPECT_NE(provider.GetErrorText().find(c.named), std::string::npos)
            << provider.GetErrorText();
        EXPECT_FALSE(provider.IsConnected());
        EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
    }
    // A port someone else holds is left to them.
    SetDefaults();
    SerParams params = pty->Params();
    params.port = 3;
    std::uint32_t flags = 0;
    const int other = SerOpen(&params, &flags);
    ASSERT_NE(other, 0);
    EXPECT_EQ(Connect(), 6);
    EXPECT_NE(provider.GetErrorText().find("open already"), std::string::npos);
    EXPECT_EQ(SerSendChar(other, 'x'), 1);
    SerClose(other);
    // And once it is free, the next connect opens it.
    EXPECT_EQ(Connect(), 0) << provider.GetErrorText();
    provider.DisconnectFromService();
    EXPECT_EQ(rig.Drive(provider), 0);
}

TEST_F(MultitoneOnPty, ProtocolOneRunsTapOnThePort) {
    rig.SetSetting("multitone", "Protocol", "1");
    pty = std::make_unique<simulator::PtySerialPort>(3);
    ASSERT_TRUE(pty->IsReady());
    simulator::TapTerminalSimulator terminal(pty->MasterFd());
    const auto call = MakeCall("1234", "Kessel 3 Störung");
    EXPECT_EQ(Page(*call), 0) << provider.GetErrorText();
    EXPECT_EQ(provider.GetProtocol(), 1);
    EXPECT_EQ(terminal.Logons(), std::vector<std::string>{""});
    EXPECT_EQ(terminal.Blocks(), std::vector<std::string>{"1234\rKessel 3 St|rung\r"});
    EXPECT_EQ(terminal.Logoffs(), 1);
    // Back to the framed protocol at the next connect (at another rate:
    // the pty would refuse the same 7E2 again).
    rig.SetSetting("multitone", "Protocol", "0");
    rig.SetSetting("multitone", "Baud", "2400");
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(provider.GetProtocol(), 0);
    provider.DisconnectFromService();
    EXPECT_EQ(rig.Drive(provider), 0);
}

TEST(MultitoneConstants, TypeNamesAndAccessNumber) {
    CServiceProviderMultitone provider;
    EXPECT_EQ(provider.GetTypeId(), 63);
    EXPECT_EQ(provider.GetName(), "multitone");
    EXPECT_EQ(provider.GetDisplayName(), "multitone");
    EXPECT_EQ(provider.GetLineKindMask(), 32U);
    EXPECT_EQ(provider.GetDefaultAccessNumber().GetNumber(), "-");
    EXPECT_TRUE(provider.GetDefaultAccessNumber().GetCountryCode().empty());
    EXPECT_EQ(provider.GetNetworkPrefixCount(), 0);
    EXPECT_EQ(provider.GetMaxCallsPerConnection(), 1);
    EXPECT_EQ(provider.GetCapabilities(), 0U);
    EXPECT_FALSE(provider.SupportsValidityPeriod());
}

} // namespace
