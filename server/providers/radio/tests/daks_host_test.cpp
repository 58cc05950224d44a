// The VEZO host provider against a host stand-in on a pty (COM3, the
// setting "Port" 3), on the rig's clock: the frames byte for byte, the
// settings that stop a connect before the port opens, the text field, the
// receive step's "X1" and foreign "T5", the ends of a send and of a
// log-out, and a call through the real line automaton.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/password.h"
#include "base/tests/support/test_trace_viewer.h"
#include "server/activity/activity_automat.h"
#include "server/lines/telegram/telegram.h"
#include "server/lines/telegram/tests/support/pty_serial_port.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/radio/service_provider_daks_host.h"
#include "server/providers/radio/tests/support/vezo_host_standin.h"

namespace {

using provider_test::RigClock;
using radio_test::VezoHostStandIn;
using Clock = std::chrono::steady_clock;

constexpr const char* kSection = "VEZO-Host";
constexpr const char* kKey = "K3y-0f-ten";
constexpr const char* kSerial = "0123456789AB";
// The two bytes differ, so a swapped byte order would show in the frames, which must carry 1A then
// 2B.
constexpr std::uint16_t kTan = 0x1A2B;
// Drive returns this when the provider never finished, a value apart from the results the tests
// expect (0, 2, 5, 6, 11, 12 and 18).
constexpr std::int32_t kNotFinished = -9999;

// The LI frame of a key's first ten bytes and the serial number above.
std::string LogInFrame(const std::string& keyBytes) {
    std::string frame = "LI" + keyBytes;
    // The resize both cuts and pads: a key of 12 characters makes 14 bytes and loses its last two,
    // a key of 5 makes 7 bytes and gains five zeros.
    frame.resize(12, '\0');
    // The twelve hexadecimal digits of kSerial go packed, two to a byte, which brings the frame to
    // 18 bytes.
    return frame + std::string("\x01\x23\x45\x67\x89\xAB", 6);
}

// Builds the 140-byte frame that asks for a subscriber. Each replace overwrites as many bytes as
// it writes, so the length and the later offsets stay fixed. The recipient stands in it twice, at
// 2 and at 116, and must fit the 16 bytes before the name at 18.
std::string TdFrame(const std::string& recipient) {
    std::string frame(140, '\0');
    frame.replace(0, 2, "TD");
    frame.replace(2, recipient.size(), recipient);
    frame.replace(18, 10, "Rove.Dudez");
    frame[43] = '\x01';
    frame.replace(44, 32, std::string(32, '\xFF'));
    frame.replace(76, 10, "Rove.Dudez");
    frame.replace(112, 3, "INT");
    frame.replace(116, recipient.size(), recipient);
    frame[136] = '\x01';
    return frame;
}

// The header is 40 bytes long: code 2, TAN 2, "O1\x03" 3 and 33 bytes of FF. The text field
// follows as given, so the caller does the cutting and padding to 160.
std::string TtFrame(std::uint16_t tan, const std::string& textField) {
    std::string frame = "TT" + VezoHostStandIn::Word(tan) + "O1\x03" + std::string(33, '\xFF');
    return frame + textField;
}

// Builds a call to an internal number without country or area code, so the recipient is the bare
// subscriber number that the TD frame must show. The counted pointer takes over the new call.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& recipient, const std::string& text) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = CServiceProviderDAKShost::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", recipient, true);
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    return CCountedObjectPtr<CPageCall>(call);
}

class DAKShost : public ::testing::Test {
protected:
    // Gives each test a complete, valid set of settings and a host that answers everything. A test
    // that needs a refusal or a silence overrides single entries before it connects.
    void SetUp() override {
        ASSERT_TRUE(port.IsReady());
        rig.SetSetting(kSection, "Key", kKey);
        rig.SetSetting(kSection, "SerialNumber", kSerial);
        rig.SetSetting(kSection, "Port", "3");
        host.AnswerAll(kTan);
    }

    // Both ends have nothing on its way.
    bool Quiet(CServiceProviderDAKShost& p) {
        // Handle 0 means that no port is open. There is then no module to ask, and the host's side
        // alone decides.
        const int module = p.GetModuleHandle();
        return host.IsIdle() &&
               (module == 0 || (VezoTelSendDone(module) != 0 && VezoTelReceiveReady(module) == 0));
    }
    // Steps `p` until it finishes; the clock moves only once both ends
    // have been quiet for a while, so a deadline passes only unanswered.
    std::int32_t Drive(CServiceProviderDAKShost& p, std::uint32_t limitMs = 200000) {
        // kNotFinished comes back both when the simulated limit runs out and when the line never
        // falls quiet in real time.
        return StepUntil([&] { return p.Run(); }, p, limitMs) ? p.GetResult() : kNotFinished;
    }
    // Runs `step` until it returns true, using two clocks. The pty needs real time to carry bytes,
    // while the provider's deadlines run on the rig's clock, which moves only here. Keeping them
    // apart makes the retry counts independent of how fast the machine is.
    bool StepUntil(const std::function<bool()>& step, CServiceProviderDAKShost& p,
                   std::uint32_t limitMs) {
        const std::uint32_t start = RigClock::Elapsed();
        const auto realStart = Clock::now();
        auto lastEvent = realStart;
        for (;;) {
            host.Service();
            // Taken before the step, so that a change of state made by the step counts as an event
            // below.
            const int state = p.GetStateIndex();
            if (step()) {
                // The last block's acknowledgement reaches the host before
                // anyone closes the port.
                while (!Quiet(p) && Clock::now() - realStart < std::chrono::seconds(30)) {
                    host.Service();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                return true;
            }
            const auto now = Clock::now();
            // This limit is in real time, because the rig's clock stands still while the line is
            // busy and could never end such a loop.
            if (now - realStart > std::chrono::seconds(30)) {
                ADD_FAILURE() << "no quiet line in state " << p.GetCurrentStateName();
                return false;
            }
            // Any movement restarts the quiet period. The provider then gets its next step with
            // the simulated time unchanged.
            if (p.GetStateIndex() != state || !Quiet(p)) {
                lastEvent = now;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            // One quiet look is not enough, since bytes may still be between the two ends. Only 15
            // ms without an event count as silence.
            if (now - lastEvent < std::chrono::milliseconds(15)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Checked before the clock moves: with a limit of 5000 the loop makes ten advances of
            // 500 and gives up at the next silence.
            if (RigClock::Elapsed() - start >= limitMs) {
                return false;
            }
            // Small steps let the provider act close to its deadline: a wait of 10 s takes twenty
            // of them, each after a quiet period of its own.
            RigClock::Advance(500);
            lastEvent = now;
        }
    }
    // As the line automaton connects: its check of the call first.
    std::int32_t Connect(CServiceProviderDAKShost& p, const std::string& recipient = "4711") {
        auto call = MakeCall(recipient, "");
        // A refused call has its result already set, so nothing is connected or driven.
        if (!p.CheckCall(*call)) {
            return p.GetResult();
        }
        p.ConnectToService();
        return Drive(p);
    }
    std::int32_t Connect() { return Connect(provider); }
    std::int32_t Send(const std::string& recipient, const std::string& text) {
        auto call = MakeCall(recipient, text);
        EXPECT_TRUE(provider.CheckCall(*call));
        provider.SendCall(*call);
        return Drive(provider);
    }
    std::int32_t Disconnect() {
        provider.DisconnectFromService();
        return Drive(provider);
    }
    // Counts from the start of the test, over all connections. Tests with several connections take
    // the count before and compare the difference.
    std::size_t Count(const std::string& code) const {
        const auto codes = host.Codes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
    }

    // The order of these members matters. The host is built from the port's descriptor, so the
    // port comes first, and the provider, declared last, is destroyed before the rig and the line
    // it uses.
    provider_test::ProviderLineRig rig;
    simulator::PtySerialPort port{3};
    VezoHostStandIn host{port.MasterFd()};
    CServiceProviderDAKShost provider;
};

TEST_F(DAKShost, TheConstantsAndTheFramesWithoutASequence) {
    EXPECT_EQ(provider.GetTypeId(), 71);
    EXPECT_EQ(provider.GetName(), "VEZO-Host");
    EXPECT_EQ(provider.GetDisplayName(), "VEZO-Host");
    EXPECT_EQ(provider.GetLineKindMask(), 32U);
    EXPECT_EQ(provider.GetDefaultAccessNumber().GetNumber(), "-");
    EXPECT_TRUE(provider.IsOffline());
    EXPECT_EQ(provider.GetCapabilities(), 0U);
    // The short text has the same 40-byte header as TtFrame and a text field of 24 bytes, which
    // makes 64. "Fire" is therefore filled up with 20 zeros, and the 30 characters below are cut
    // to 24.
    std::string tk = "TK" + VezoHostStandIn::Word(kTan) + "O1\x03" + std::string(33, '\xFF');
    tk += "Fire";
    tk.resize(64, '\0');
    EXPECT_EQ(CServiceProviderDAKShost::BuildShortText(kTan, "Fire"), tk);
    EXPECT_EQ(CServiceProviderDAKShost::BuildShortText(kTan, std::string(30, 'x')).size(), 64U);
    // The length is passed explicitly because the TAN's high byte is zero and would end a plain C
    // string after "TX".
    EXPECT_EQ(CServiceProviderDAKShost::BuildTanCommand(0x00FF, "NC"),
              std::string("TX\x00\xFFNC", 6));
    // A character beyond one byte goes as the low byte of its code unit.
    EXPECT_EQ(CServiceProviderDAKShost::BuildShortText(1, "\xC3\xBC\xE2\x82\xAC").substr(40, 3),
              std::string("\xFC\xAC\0", 3));
}

TEST_F(DAKShost, AWholeCallFromLogInToLogOutByteForByte) {
    // The host keeps the line after the text: the provider clears it.
    host.Answer("TT", {VezoHostStandIn::Telegram("TU", 0)});
    ProcessTraceViewer viewer;
    ASSERT_EQ(Connect(), 0) << provider.GetErrorText();
    EXPECT_TRUE(provider.IsConnected());
    EXPECT_EQ(provider.GetTan(), kTan);
    ASSERT_EQ(Send("4711", "Fire hall 3"), 0) << provider.GetErrorText();
    ASSERT_EQ(Disconnect(), 0) << provider.GetErrorText();
    EXPECT_FALSE(provider.IsConnected());
    // The 11 characters and 13 spaces make 24, the rest of the 160 bytes is zero. A short text is
    // thus padded in two ways.
    std::string text = "Fire hall 3" + std::string(13, ' ');
    text.resize(160, '\0');
    const std::vector<std::string> expected = {LogInFrame(kKey), TdFrame("4711"),
                                               TtFrame(kTan, text), "TX\x1A\x2BNC", "LO"};
    EXPECT_EQ(host.Frames(), expected);
    for (const auto& block : host.Blocks()) {
        EXPECT_TRUE(block.checkRight);
    }
    // The log-out leaves the port to Stop: only after it must both the serial handle and the
    // module handle be 0.
    provider.Stop();
    EXPECT_EQ(provider.GetLinePort().serialHandle, 0);
    EXPECT_EQ(provider.GetModuleHandle(), 0);

    // The trace has to settle before it is read, or late lines could be missed by the searches
    // below.
    ASSERT_TRUE(viewer.Settle());
    std::vector<std::string> traced = viewer.Texts();
    // The key must not appear in any trace line. The log-in is traced with ten asterisks in its
    // place.
    for (const std::string& line : traced) {
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
    for (const char* line : {"VEZO : COM3, 9600\n", "VEZO <TX>: LI ********** 0123456789AB\n",
                             "VEZO: login erfolgt.\n", "VEZO <TX>: TD 4711\n", "VEZO: TAN = 1A2B\n",
                             "VEZO: verbunden.\n", "VEZO <TX>: TT Text=Fire hall 3\n",
                             "VEZO: Meldung gesendet.\n", "VEZO <TX>: TX 1A2B NC\n",
                             "VEZO <TX>: LO\n", "VEZO: ausgeloggt.\n", "VEZO: COM closed.\n"}) {
        // Checks that each line is present, not the order or how often it appears.
        EXPECT_NE(std::find(traced.begin(), traced.end(), line), traced.end()) << line;
    }
}

TEST_F(DAKShost, KeysAndSerialNumbersInTheLogIn) {
    struct Case {
        const char* what;
        std::string key;        // the setting
        std::string serial;     // the setting
        std::int32_t result;    // of the connect
        std::string keyInFrame; // the LI frame's key field, when sent
    };
    // A key is cut or zero-filled to ten bytes, but an empty one is refused, also when its encoded
    // form is not empty. The serial number must be exactly 12 hexadecimal digits. Each refusal is
    // result 5.
    const Case cases[] = {
        {"a key of 12 characters", "ABCDEFGHIJKL", kSerial, 0, "ABCDEFGHIJ"},
        {"a key of 5 characters", "ABCDE", kSerial, 0, std::string("ABCDE\0\0\0\0\0", 10)},
        {"an empty key in its stored form", CPassword(std::string()).Encode(), kSerial, 5, ""},
        {"no key", "", kSerial, 5, ""},
        {"a serial number of 11 characters", kKey, "0123456789A", 5, ""},
        {"a serial number of 13 characters", kKey, "0123456789ABC", 5, ""},
        {"a serial number that is not hexadecimal", kKey, "0123456789AZ", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.SetSetting(kSection, "Key", c.key);
        rig.SetSetting(kSection, "SerialNumber", c.serial);
        // A port that cannot be: a 5 shows the settings were refused before it.
        rig.SetSetting(kSection, "Port", c.result == 0 ? "3" : "40");
        // The host keeps the frames of the earlier cases, so this count is also the index of the
        // first frame this case sends, its LI.
        const std::size_t before = host.Frames().size();
        CServiceProviderDAKShost p;
        EXPECT_EQ(Connect(p), c.result) << p.GetErrorText();
        if (c.result != 0) {
            EXPECT_EQ(p.GetLinePort().serialHandle, 0);
            EXPECT_EQ(host.Frames().size(), before);
            continue;
        }
        ASSERT_GT(host.Frames().size(), before);
        EXPECT_EQ(host.Frames()[before], LogInFrame(c.keyInFrame));
        // Log-out and Stop give the port back, so that the next case's provider can open it and
        // starts with a log-in of its own.
        p.DisconnectFromService();
        EXPECT_EQ(Drive(p), 0);
        p.Stop();
    }
    // A key kept in its scrambled form reads back as the key.
    CPassword stored;
    // Ten characters fill the key field exactly, so the frame shows the whole decoded key with
    // neither a cut nor padding.
    ASSERT_TRUE(stored.SetPassword("Scrambled!"));
    rig.SetSetting(kSection, "Key", stored.Encode(7));
    rig.SetSetting(kSection, "SerialNumber", kSerial);
    rig.SetSetting(kSection, "Port", "3");
    ASSERT_EQ(Connect(), 0) << provider.GetErrorText();
    EXPECT_EQ(host.Frames().back().substr(0, 2), "TD");
    // The connect sends LI and then TD, so the log-in is the last frame but one.
    EXPECT_EQ(host.Frames()[host.Frames().size() - 2], LogInFrame("Scrambled!"));
    // A port that does not open: 6.
    rig.SetSetting(kSection, "Port", "40");
    CServiceProviderDAKShost absent;
    EXPECT_EQ(Connect(absent), 6);
}

TEST_F(DAKShost, TheTextFieldCutAndPadded) {
    ASSERT_EQ(Connect(), 0) << provider.GetErrorText();
    // One character over the limit: the field must keep the 100 "a" and 60 of the 61 "b".
    const std::string long161 = std::string(100, 'a') + std::string(61, 'b');
    struct Case {
        std::string text;
        std::string field;
    };
    // Five characters and 19 spaces reach the 24 that are padded with spaces; zeros fill the field
    // up to 160.
    std::string five = "Alarm" + std::string(19, ' ');
    five.resize(160, '\0');
    const Case cases[] = {{long161, long161.substr(0, 160)}, {"Alarm", five}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        // Each text hangs up its connection: the next is reached anew.
        if (provider.GetTan() == 0) {
            ASSERT_EQ(Connect(), 0) << provider.GetErrorText();
        }
        ASSERT_EQ(Send("4711", c.text), 0) << provider.GetErrorText();
        // The kept text is cut but not padded: 161 characters become 160, while "Alarm" stays at
        // 5.
        EXPECT_EQ(provider.GetMessageText().size(), std::min<std::size_t>(c.text.size(), 160));
        const auto frames = host.Frames();
        // Searched from the back, because the frames of the earlier text are still in the list.
        auto tt = std::find_if(frames.rbegin(), frames.rend(),
                               [](const std::string& f) { return f.substr(0, 2) == "TT"; });
        ASSERT_NE(tt, frames.rend());
        EXPECT_EQ(*tt, TtFrame(kTan, c.field));
    }
}

TEST_F(DAKShost, TheReceiveStepTracesX1AndKeepsTheTanOnAForeignHangUp) {
    // LI answered by a syntax error at position 3 of the repeated frame,
    // then nothing: the state neither moves nor counts a retry.
    const std::string echo("LI\x00\x41\x42\x43", 6);
    host.AnswerNext("LI", {VezoHostStandIn::Telegram("X1", 3, echo)});
    ProcessTraceViewer viewer;
    provider.ConnectToService();
    // Waits until the provider has answered the host's one block at block level and has nothing
    // left to read, so "X1" has really been taken in.
    ASSERT_TRUE(StepUntil(
        [&] {
            (void)provider.Run();
            return host.OwnBlockAnswers().size() == 1 &&
                   VezoTelReceiveReady(provider.GetModuleHandle()) == 0;
        },
        provider, 5000));
    // Further steps at an unchanged clock must not move the state, which would happen if "X1"
    // counted as an answer to the log-in.
    for (int i = 0; i < 20; ++i) {
        (void)provider.Run();
    }
    EXPECT_TRUE(provider.IsInState(CServiceProviderDAKShost::kStateLogIn));
    // The retry after the deadline is the first one: three more follow.
    host.Answer("LI", {});
    EXPECT_EQ(Drive(provider), 11);
    // Four in all: the first LI, answered by "X1", and three repeats into silence before result
    // 11. Had "X1" used up a retry, there would be fewer.
    EXPECT_EQ(Count("LI"), 4U);
    ASSERT_TRUE(viewer.Settle());
    const std::vector<std::string> traced = viewer.Texts();
    EXPECT_NE(std::find(traced.begin(), traced.end(), "VEZO: (Syntaxfehler an Position: 3)\n"),
              traced.end());
    EXPECT_NE(std::find(traced.begin(), traced.end(), "LI 00VEZO:  --> 41 42 43\n"), traced.end());

    // "T5" of another TAN while the text waits leaves this TAN alone.
    host.AnswerAll(kTan);
    host.Answer("TT", {VezoHostStandIn::Telegram("T5", kTan + 1)});
    ASSERT_EQ(Connect(), 0) << provider.GetErrorText();
    // The earlier connections already left answered blocks, so the wait below looks for exactly
    // one more.
    const std::size_t answered = host.OwnBlockAnswers().size();
    auto call = MakeCall("4711", "Fire");
    provider.SendCall(*call);
    ASSERT_TRUE(StepUntil(
        [&] {
            (void)provider.Run();
            return host.OwnBlockAnswers().size() == answered + 1 &&
                   VezoTelReceiveReady(provider.GetModuleHandle()) == 0;
        },
        provider, 5000));
    // The foreign "T5" carried 1A2C. Had it been taken for this connection, the TAN would now be 0
    // and the state left.
    EXPECT_EQ(provider.GetTan(), kTan);
    EXPECT_TRUE(provider.IsInState(CServiceProviderDAKShost::kStateSendMessage));
    // The confirmation goes first and the hang-up second, because a hang-up before the
    // confirmation ends the send with 18.
    host.Push(VezoHostStandIn::Telegram("TU", 0));
    host.Push(VezoHostStandIn::Telegram("T5", kTan));
    EXPECT_EQ(Drive(provider), 0) << provider.GetErrorText();
    EXPECT_EQ(provider.GetTan(), 0);
}

TEST_F(DAKShost, TheEndsOfATextAndOfALogOut) {
    using T = VezoHostStandIn;
    struct Case {
        const char* what;
        std::vector<std::string> answers; // to each TT
        std::int32_t result;
        std::size_t textFrames;
    };
    // Only "TU" or "TL" with value 0 counts as delivered; the value 5 refuses the text. A missing
    // hang-up does not spoil a delivery. Silence costs four TT frames, the first and three
    // repeats, before 18.
    const Case cases[] = {
        {"delivered, then hung up", {T::Telegram("TU", 0), T::Telegram("T5", kTan)}, 0, 1},
        {"delivered (TL), then hung up", {T::Telegram("TL", 0), T::Telegram("T5", kTan)}, 0, 1},
        {"delivered, the line kept", {T::Telegram("TU", 0)}, 0, 1},
        {"hung up before the confirmation", {T::Telegram("T5", kTan)}, 18, 1},
        {"refused, then hung up", {T::Telegram("TU", 5), T::Telegram("T5", kTan)}, 18, 1},
        {"never confirmed", {}, 18, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Answer("TT", c.answers);
        CServiceProviderDAKShost p;
        ASSERT_EQ(Connect(p), 0) << p.GetErrorText();
        const std::size_t before = Count("TT");
        auto call = MakeCall("4711", "Fire");
        ASSERT_TRUE(p.CheckCall(*call));
        p.SendCall(*call);
        EXPECT_EQ(Drive(p), c.result) << p.GetErrorText();
        EXPECT_EQ(Count("TT") - before, c.textFrames);
        // The log-out must succeed after a failed send too, so an 18 leaves the provider able to
        // end its session.
        p.DisconnectFromService();
        EXPECT_EQ(Drive(p), 0) << p.GetErrorText();
    }

    // A log-out that is never confirmed: three LO, 10 s apart, then 12.
    host.Answer("TT", {T::Telegram("TU", 0), T::Telegram("T5", kTan)});
    host.Answer("LO", {});
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(Send("4711", "Fire"), 0);
    const std::size_t before = Count("LO");
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(Disconnect(), 12) << provider.GetErrorText();
    EXPECT_EQ(Count("LO") - before, 3U);
    // Three waits of 10 s give the lower bound. The upper one leaves four clock steps of 500 ms
    // for the steps in between.
    EXPECT_GE(RigClock::Elapsed() - start, 30000U);
    EXPECT_LT(RigClock::Elapsed() - start, 32000U);
}

TEST_F(DAKShost, EachConnectAsksForItsOwnCallsRecipient) {
    // The automaton works from the call's type number, so the provider class has to be registered
    // under it first.
    rig.Engine().GetProviders().Add(CServiceProviderDAKShost::kTypeId,
                                    RUNTIME_CLASS(CServiceProviderDAKShost));
    provider_test::RigLineServices line(rig);
    CActivityAutomat automat(line);
    // The two refer to each other: the automaton is built on the line services, which then get its
    // address before Start.
    line.automat = &automat;
    automat.Start(0);
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    for (const char* number : {"4711", "0815"}) {
        calls.push_back(line.AddCall("Fire", CServiceProviderDAKShost::kTypeId,
                                     CPhoneNumber("", "", number, true)));
    }
    const std::uint32_t start = RigClock::Elapsed();
    auto lastEvent = Clock::now();
    // The same two-clock scheme as StepUntil, but the automaton owns the provider, so only its Run
    // and the host tell whether something moved. The limit of 400 s ends the loop if a call is
    // never logged.
    while (line.GetLogList().size() < calls.size() && RigClock::Elapsed() - start < 400000) {
        host.Service();
        if (automat.Run() || !host.IsIdle()) {
            lastEvent = Clock::now();
        } else if (Clock::now() - lastEvent > std::chrono::milliseconds(15)) {
            RigClock::Advance(500);
            lastEvent = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (const auto& call : calls) {
        EXPECT_EQ(call->m_result.GetCode(), 0);
    }
    std::vector<std::string> reached;
    for (const std::string& frame : host.Frames()) {
        if (frame.substr(0, 2) == "TD") {
            reached.push_back(frame);
        }
    }
    // One TD for each call, in the order they were added. A recipient left over from the first
    // call would show as "4711" twice.
    EXPECT_EQ(reached, (std::vector<std::string>{TdFrame("4711"), TdFrame("0815")}));
}

} // namespace

namespace {

TEST_F(DAKShost, ThePollFollowsTheTanThenTenSecondsOfSilence) {
    // The TAN comes, the connection never does: "LA" 1 s after "TE", then
    // every 10 s, until the connect's 30 s end it with 11.
    host.Answer("TD", {VezoHostStandIn::Telegram("TE", 0, VezoHostStandIn::Word(kTan))});
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(Connect(), 11);
    EXPECT_GE(RigClock::Elapsed() - start, 30000U);
    // Polls at about 1, 11 and 21 s after the TAN; a fourth at 31 s would come after the end of
    // the connect.
    EXPECT_EQ(host.Codes(), (std::vector<std::string>{"LI", "TD", "LA", "LA", "LA"}));
    EXPECT_EQ(Count("TD"), 1U);
}

TEST_F(DAKShost, AnAbortEndsEachWaitWith2) {
    for (const std::string silent : {"LI", "TD", "LO"}) {
        SCOPED_TRACE(silent);
        // Restores the answers that the pass before had silenced, so just one code is silent at a
        // time.
        host.AnswerAll(kTan);
        host.Answer(silent, {});
        CServiceProviderDAKShost p;
        auto call = MakeCall("4711", "");
        ASSERT_TRUE(p.CheckCall(*call));
        const std::size_t before = Count(silent);
        p.ConnectToService();
        if (silent == "LO") {
            // The wait for the log-out exists only after a connect that worked, so this case runs
            // the connect to its end first.
            ASSERT_EQ(Drive(p), 0);
            p.DisconnectFromService();
        }
        // The abort comes only once the frame has reached the host, so it hits the wait for the
        // answer and not the time before the send.
        ASSERT_TRUE(StepUntil(
            [&] {
                (void)p.Run();
                return Count(silent) > before;
            },
            p, 20000));
        p.Abort();
        EXPECT_EQ(Drive(p), 2);
    }
}

} // namespace
