// Voice calls and the acknowledgement listener of `CServiceProviderVoiceIsdn`
// on the provider rig's ISDN line, the simulated CAPI controller behind it:
// what the controller received on the B channel, the far end's keys and
// hang-ups, the calls offered to the listener, all on the rig's test clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "platform/com_in_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/voice/service_provider_voice_isdn.h"
#include "server/providers/voice/voice_call_media.h"
#include "server/providers/voice/voice_files.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using V = CServiceProviderVoiceIsdn;

// The stream is a temporary and closes at the end of the statement, so the provider finds the
// complete file afterwards.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns an empty string when the file cannot be opened, so a caller that compares contents has
// to check for emptiness first.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Writes the low `size` bytes, least significant first, for the WAVE header below: 4036 with size
// 4 becomes C4 0F 00 00.
void PutLittle(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A quarter of a second of a 16-bit mono tone at 8000 Hz.
std::string ToneWave() {
    // 2000 samples at 8000 Hz are the quarter second, 4000 bytes in all. The wave flips between
    // 6000 and -6000 every 8 samples.
    std::string data;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        PutLittle(data, static_cast<std::uint16_t>((i % 16 < 8 ? 6000 : -6000)), 2);
    }
    std::string form = "RIFF";
    // 36 header bytes follow the size field, so the value is 36 + 4000 = 4036.
    PutLittle(form, static_cast<std::uint32_t>(36 + data.size()), 4);
    form += "WAVEfmt ";
    PutLittle(form, 16, 4);
    PutLittle(form, 1, 2);
    PutLittle(form, 1, 2);
    PutLittle(form, 8000, 4);
    PutLittle(form, 16000, 4);
    PutLittle(form, 2, 2);
    PutLittle(form, 16, 2);
    form += "data";
    PutLittle(form, static_cast<std::uint32_t>(data.size()), 4);
    return form + data;
}

// A-law bytes that differ by seed.
std::string ALaw(int seed, std::size_t size = 1200) {
    // Byte i is (31 * seed + 7 * i) modulo 256: seed 1 starts 1F 26 2D. As 7 is odd, the pattern
    // repeats after 256 bytes and not earlier, so lost, doubled or shifted bytes show up in a
    // comparison.
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>((seed * 31 + static_cast<int>(i) * 7) & 0xFF);
    }
    return bytes;
}

// The engine as the provider sees it: the recordings of a folder, the codes
// it takes and the events it posts.
class IsdnEngine : public provider_test::RigEngineServices {
public:
    // Number 0 has no file. Negative numbers are printed as their unsigned 32-bit pattern: -5
    // gives FFFFFFFB.spc and -1 gives FFFFFFFF.spc.
    std::string GetSignFileName(std::int32_t number) override {
        return number == 0
                   ? std::string()
                   : FormatText("%s/%08X.spc", folder.c_str(), static_cast<std::uint32_t>(number));
    }
    bool SignByCodeFrom(const std::string& source, const std::string& code,
                        const std::string&) override {
        // Each attempt is recorded as "source:code" before it is judged, so refused codes can be
        // checked too.
        signs.push_back(source + ":" + code);
        return code == acceptedCode;
    }
    bool IsAnyCallSignPending() override { return true; }
    void PostEvent(const std::string& text, const std::string&) override { events.push_back(text); }

    std::string folder;
    // The default cannot be typed on a telephone keypad, so no DTMF code is accepted until a test
    // sets another value.
    std::string acceptedCode = "none";
    std::vector<std::string> signs;
    std::vector<std::string> events;
};

// What the engine's received-code handling got; the caller 5555 is the
// configured receiver.
class Codes final : public ReceivedCodeHandler {
public:
    void HandleReceivedText(const std::string&, const std::string&, const std::string&) override {}
    void HandleDeliveryReport(const std::string&, const std::string&, const std::string&,
                              DeliveryList) override {}
    bool IsAnySignPending() override { return true; }
    void HandleRingCode(const std::string&, const std::string&) override {}
    void HandleUnansweredRings(const std::string&, const std::string&) override {}
    // The result tells the provider whether the caller's number alone was enough. The listener
    // tests depend on the difference: 5555 gets true, any other number false.
    bool HandleCallerCode(const std::string& source, const std::string& caller,
                          CPageCall*) override {
        callerCodes.push_back(source + ":" + caller);
        return caller == "5555";
    }
    void HandleReleasedCall(const std::string& source, const std::string& caller) override {
        released.push_back(source + ":" + caller);
    }
    std::vector<std::string> callerCodes;
    std::vector<std::string> released;
};

// The real conversion worker, each conversion awaited at its start so that
// the provider's polls find it done.
class TestMedia final : public VoiceCallMedia {
public:
    // Speech is reported as unavailable, and a poll answers with a finished failure instead of
    // "not yet", so nothing can wait for it. A message text therefore needs a recording.
    bool IsSpeechAvailable() override { return false; }
    std::uint64_t StartSpeech(SpeechConversionRequest) override { return 0; }
    std::optional<bool> PollSpeech(std::uint64_t) override { return false; }
    std::uint64_t StartConversion(VoiceConversionRequest request) override {
        // Created at the first conversion, so a test that converts nothing never sets up a real
        // worker.
        if (!m_real) {
            m_real = std::make_unique<CWorkerVoiceMedia>();
        }
        // The request is copied, not moved, because its target is still needed below.
        const std::uint64_t ticket = m_real->StartConversion(request);
        std::optional<bool> outcome;
        // Waits up to about 30 seconds of real time. The sleep does not advance the rig's test
        // clock, so the conversion costs the call no simulated time.
        for (int i = 0; i < 3000 && !outcome; ++i) {
            outcome = m_real->PollConversion(ticket);
            if (!outcome) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        converted.push_back(request.target);
        // A conversion that did not finish in time is stored as failed. The worker's own ticket
        // serves as the key, so the provider can poll with the number it was given.
        m_results[ticket] = outcome.value_or(false);
        return ticket;
    }
    std::optional<bool> PollConversion(std::uint64_t ticket) override {
        const auto found = m_results.find(ticket);
        if (found == m_results.end()) {
            return std::nullopt;
        }
        // The value is copied out before the erase, which invalidates the iterator. Erasing keeps
        // the rule that a result is handed out once: a second poll finds nothing.
        const bool result = found->second;
        m_results.erase(found);
        return result;
    }
    void ForgetSpeech(std::uint64_t) override {}
    void ForgetConversion(std::uint64_t ticket) override { m_results.erase(ticket); }

    // Targets in the order of their requests, failed conversions included.
    std::vector<std::string> converted;

private:
    std::unique_ptr<CWorkerVoiceMedia> m_real;
    std::map<std::uint64_t, bool> m_results;
};

// Something the far end does once the provider has entered a state the
// given time (from 1).
struct Act {
    // For example {V::kStateRequestSign, 1, "1#"} types 1 and # once the provider is in the
    // request state for the first time.
    std::int32_t state;
    int entry;
    std::string keys; // DTMF digits, or "h" for a hang-up
};

class IsdnLine {
public:
    IsdnLine() {
        // The simulator is reached through static functions and shared by the process, so it is
        // reset before this line is configured; otherwise records of an earlier line could be
        // counted here.
        ProviderLineRig::ResetCapi();
        rig.SetLinePort(-1);
        rig.SetLine("Controller", "1");
        rig.SetLine("MSN", "4711");
        rig.SetSetting("Voice ISDN", "RepeatCount", "1");
        speech = rig.Folder().Path("speech");
        ::mkdir(speech.c_str(), 0700);
        tmp = rig.Folder().Path("tmp");
        ::mkdir(tmp.c_str(), 0700);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        engine.folder = speech;
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
        call.GetReceiver().m_id = "R1";
        call.GetReceiver().m_signSteps = "%";
        call.m_state = kCallWaitingForSign;
    }
    ~IsdnLine() { ::unsetenv("TMPDIR"); }

    bool RegisterConverter() {
        // The variable must be set before the library registers, so that the registration goes
        // into the rig's folder. It is a member because the provider's conversions need it long
        // after this function has returned.
        m_data = std::make_unique<ScopedEnvironmentVariable>("XDG_DATA_HOME", rig.Folder().Root());
        auto library = platform::ComInProcessLibrary::Load(ULMORA_LIBRARY);
        return library.ok() && library.value()->RegisterServer() == S_OK;
    }

    // Builds the provider at the first call and keeps it, so that settings made before that are in
    // place and later calls of a test meet the same object with whatever it remembers.
    V& Provider() {
        if (!provider) {
            provider = std::make_unique<V>(codes);
            provider->SetLine(0);
            provider->SetMedia(&media);
            provider->SetSpeechFolder(speech);
        }
        return *provider;
    }

    // Asks for each state in turn, and gives -1 when the provider is in none of the seven, such as
    // while it connects.
    std::int32_t State() {
        for (const std::int32_t id :
             {V::kStatePlayMessage, V::kStatePauseBetweenMessages, V::kStateRequestSign,
              V::kStateInputSignCode, V::kStateAcknowledgeSign, V::kStateWaitForCall,
              V::kStateAnswerCall}) {
            if (Provider().IsInState(id)) {
                return id;
            }
        }
        return -1;
    }

    // Steps until the provider finishes, the far end acting as `acts` say.
    std::int32_t Run(const std::vector<Act>& acts, const std::function<void()>& each = {}) {
        std::map<std::int32_t, int> entries;
        std::int32_t last = -1;
        int steps = 0;
        return rig.DriveUntil(Provider(), [&] {
            const std::int32_t state = State();
            // Counts an entry when the state differs from that of the previous step. A return to a
            // state counts as its second entry once another value, -1 included, was seen in
            // between.
            if (state != last) {
                ++entries[state];
                steps = 0;
                last = state;
                states.push_back(state);
            }
            // The far end acts at the second look at a state: on entry `steps` goes from 0 to 1,
            // on the next step to 2, and afterwards it is past 2. The provider thus gets a step in
            // the new state first, and each act happens once per matching entry.
            if (++steps == 2) {
                for (const Act& act : acts) {
                    if (act.state == state && act.entry == entries[state]) {
                        if (act.keys == "h") {
                            capisim::FarEndHangsUp();
                        } else {
                            capisim::FarEndDtmf(act.keys);
                        }
                    }
                }
            }
            if (each) {
                each();
            }
            // The condition never holds, so the drive ends through the provider finishing and its
            // result is what Run returns.
            return false;
        });
    }

    // CheckCall (1000 + result), the connect (2000 + result), then the call.
    std::int32_t Send(const std::string& text, const std::vector<Act>& acts = {}) {
        V& p = Provider();
        call.m_messageText = text;
        if (!p.CheckCall(call)) {
            // The offsets keep the stages apart in one number: 1017 is a refusal by CheckCall with
            // result 17, while a plain 34 comes from the call itself.
            return 1000 + p.GetResult();
        }
        p.ConnectToService();
        const std::int32_t connected = rig.Drive(p);
        if (connected != 0) {
            return 2000 + connected;
        }
        p.SendCall(call);
        const std::int32_t result = Run(acts);
        // Runs whatever the call's result was, and before the disconnect. The last drive lets the
        // disconnect finish, so that the next Send can connect again; its result does not matter.
        p.AfterCall(call);
        p.DisconnectFromService();
        (void)rig.Drive(p);
        return result;
    }

    // Everything the controller got on the B channel.
    static std::string Played() {
        // Joins the sent blocks in order, since their borders have no meaning for the audio. Tests
        // that compare the bytes switch on KeepSentData before the call.
        std::string bytes;
        for (const std::vector<std::uint8_t>& block : capisim::SentData()) {
            bytes.append(block.begin(), block.end());
        }
        return bytes;
    }

    // The name IsdnEngine gives a number, with .alw in place of .spc: -1 becomes FFFFFFFF.alw.
    std::string Alaw(std::int32_t number) const {
        return FormatText("%s/%08X.alw", speech.c_str(), static_cast<std::uint32_t>(number));
    }

    // The order of these members matters. `scope` needs `engine` to exist, and `provider` holds on
    // to `codes` and `media`, so it stands after them and is destroyed before them. `rig` comes
    // first and outlives everything that uses its folder.
    ProviderLineRig rig;
    IsdnEngine engine;
    ScopedEngineServices scope{engine};
    Codes codes;
    TestMedia media;
    std::string speech;
    std::string tmp;
    CPageCall call;
    std::unique_ptr<ScopedEnvironmentVariable> m_data;
    std::unique_ptr<V> provider;
    std::vector<std::int32_t> states;
};

TEST(VoiceIsdnProvider, TheTypeAnswers) {
    const V voice;
    EXPECT_EQ(voice.GetTypeId(), 66);
    EXPECT_EQ(voice.GetName(), "Voice ISDN");
    EXPECT_EQ(voice.GetDisplayName(), "Voice /ISDN/");
    EXPECT_EQ(voice.GetLineKindMask(), 4U);
    EXPECT_TRUE(voice.GetDefaultAccessNumber().GetNumber().empty());
}

TEST(VoiceIsdnProvider, OwnNumbersAreEscapedPatterns) {
    struct Case {
        const char* own;
        const char* called;
        bool taken;
    };
    // The list is split at semicolons and blanks around a number are dropped. An empty list, or
    // one of semicolons alone, takes every number. Dot and star stand for themselves: "1.0" does
    // not take 100 and "12*" does not take 1222.
    for (const Case& c :
         {Case{"100;101", "101", true}, Case{"100;101", "102", false},
          Case{" 100 ; 101 ", "100", true}, Case{"", "999", true}, Case{"1.0", "100", false},
          Case{"1.0", "1.0", true}, Case{"12*", "1222", false}, Case{";;", "5", true}}) {
        EXPECT_EQ(V::IsOwnNumber(c.own, c.called), c.taken) << c.own << " / " << c.called;
    }
}

TEST(VoiceIsdnCall, TheMessageReachesTheControllerByteForByte) {
    IsdnLine line;
    const std::string message = ALaw(1, 4000);
    // The extension in any letter case.
    WriteFile(line.speech + "/Msg.ALW", message);
    capisim::KeepSentData(true);
    EXPECT_EQ(line.Send("Msg.ALW"), 0) << line.Provider().GetErrorText();
    // More than the message may go out, because the request follows it, so the length is a lower
    // bound and the comparison covers the first 4000 bytes.
    ASSERT_GE(line.Played().size(), message.size());
    EXPECT_EQ(line.Played().substr(0, message.size()), message);
    // sox decodes what went out as A-law.
    const std::string out = line.tmp + "/played.al";
    WriteFile(out, line.Played());
    // The bytes have no header, so type, rate and channel count are given by hand. The output is
    // discarded; the exit status alone tells whether sox could decode them.
    const std::string command = "sox -q -t al -r 8000 -c 1 '" + out + "' -n 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// DTMF from the far end acknowledges the call: the digits and "#" typed
// while the request still plays are evaluated at once.
TEST(VoiceIsdnCall, DigitsAndHashDuringTheRequestAreEvaluatedAtOnce) {
    IsdnLine line;
    WriteFile(line.speech + "/msg.alw", ALaw(2));
    // A long request prompt: the code comes while it plays.
    WriteFile(line.Alaw(-1), ALaw(3, 64000));
    line.engine.acceptedCode = "1";
    line.rig.SetSetting("Voice ISDN", "ListenPartitial", "1");
    std::optional<std::size_t> evaluatedAt;
    capisim::KeepSentData(true);
    line.Provider();
    // The steps of Send are written out here because Send has no parameter for the observer that
    // Run calls at each step. AfterCall is left out, so the provider is examined as the call left
    // it.
    const std::int32_t result = [&] {
        V& p = line.Provider();
        line.call.m_messageText = "msg.alw";
        EXPECT_TRUE(p.CheckCall(line.call));
        p.ConnectToService();
        EXPECT_EQ(line.rig.Drive(p), 0);
        p.SendCall(line.call);
        // The first # falls into the message and the 1# into the request. The # closes the entry,
        // which leaves "1" as the code to compare with `acceptedCode`.
        return line.Run({{V::kStatePlayMessage, 1, "#"}, {V::kStateRequestSign, 1, "1#"}}, [&] {
            // Notes how many bytes had been sent when the acknowledgement state was first seen;
            // later steps keep that first value. The limit below is the 1200 bytes of the message
            // plus the whole prompt.
            if (!evaluatedAt && line.State() == V::kStateAcknowledgeSign) {
                evaluatedAt = IsdnLine::Played().size();
            }
        });
    }();
    EXPECT_EQ(result, 0) << line.Provider().GetErrorText();
    EXPECT_TRUE(line.Provider().IsCodeAccepted()) << testing::PrintToString(line.states);
    ASSERT_TRUE(evaluatedAt.has_value());
    EXPECT_EQ(line.call.m_signSource.substr(0, 7), "ISDN[1]");
    // The code did not wait for the rest of the prompt.
    EXPECT_LT(*evaluatedAt, 1200U + 64000U);
}

TEST(VoiceIsdnCall, WaitHoldsForItsOwnCallOnly) {
    IsdnLine line;
    WriteFile(line.speech + "/msg.alw", ALaw(4));
    // The far end rings but does not answer, so each connect ends by running out of time, and that
    // time is what the test measures.
    capisim::SetFarEnd(capisim::FarEnd::AlertOnly);
    V& p = line.Provider();
    const auto rings = [&](bool wait) {
        // Each round has a new call object but the same provider. A WAIT that leaked from the
        // first round into the second could only have been kept by the provider.
        CPageCall call;
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
        call.m_messageText = "msg.alw";
        if (wait) {
            call.m_attributes.SetAt("WAIT", "30");
        }
        EXPECT_TRUE(p.CheckCall(call));
        p.ConnectToService();
        // Taken from the test clock, in milliseconds, so the two minutes of ringing need not pass
        // in real time.
        const std::uint32_t start = RigClock::Elapsed();
        EXPECT_NE(line.rig.Drive(p), 0);
        const std::uint32_t rang = RigClock::Elapsed() - start;
        p.AfterCall(call);
        p.DisconnectFromService();
        (void)line.rig.Drive(p);
        return rang;
    };
    // WAIT is given in seconds: 30 must ring for at least 30000 ms, with 10 seconds allowed for
    // the rest. The second round, without it, has to go back to 120 seconds.
    const std::uint32_t first = rings(true);
    EXPECT_GE(first, 30000U);
    EXPECT_LT(first, 40000U);
    const std::uint32_t later = rings(false);
    EXPECT_GE(later, 120000U);
    EXPECT_LT(later, 130000U);
}

TEST(VoiceIsdnCall, AModemRecordingIsConvertedForTheCallAndDeletedAfterIt) {
    IsdnLine line;
    ASSERT_TRUE(line.RegisterConverter());
    // The voice modems' default recording, made from a WAV file.
    const std::string wave = line.speech + "/default.wav";
    WriteFile(wave, ToneWave());
    const std::string spc = line.engine.GetSignFileName(-5);
    {
        // A separate media object, so that this preparation does not appear in
        // `line.media.converted`, which must end up holding the provider's own conversion alone.
        CWorkerVoiceMedia media;
        const std::uint64_t ticket =
            media.StartConversion({wave, spc, kVoiceFileRockwell, true, false});
        // Polls for up to about 15 seconds; an empty result after that counts as a failure.
        std::optional<bool> done;
        for (int i = 0; i < 3000 && !done; ++i) {
            done = media.PollConversion(ticket);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done.value_or(false));
    }
    ::unlink(wave.c_str());
    capisim::KeepSentData(true);
    const std::string alaw = line.Alaw(-5);
    // The A-law file must not exist yet, or the call could play it without converting anything.
    ASSERT_FALSE(Exists(alaw));
    std::string played;
    const std::int32_t result = [&] {
        V& p = line.Provider();
        // The text names no recording, so CheckCall falls back to the default recording -5. It
        // reports the path of the A-law version although only the .spc file was prepared.
        line.call.m_messageText = "nothing recorded for this";
        if (!p.CheckCall(line.call)) {
            return 1000 + p.GetResult();
        }
        EXPECT_EQ(p.GetMessageFileName(), alaw);
        p.ConnectToService();
        EXPECT_EQ(line.rig.Drive(p), 0);
        p.SendCall(line.call);
        const std::int32_t sent = line.Run({});
        // Read between the end of the call and AfterCall, because AfterCall deletes the converted
        // file.
        played = ReadFile(alaw);
        p.AfterCall(line.call);
        return sent;
    }();
    EXPECT_EQ(result, 0) << line.Provider().GetErrorText();
    // Without this check a missing file would read as empty, and the comparison of two empty
    // strings below would pass.
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(line.Played().substr(0, played.size()), played);
    EXPECT_FALSE(Exists(alaw)) << "deleted after the call";
    // Only the message was converted: the missing prompts gave tones.
    ASSERT_EQ(line.media.converted.size(), 1U);
    EXPECT_EQ(line.media.converted[0], alaw);
    EXPECT_FALSE(Exists(line.Alaw(-1)));
}

TEST(VoiceIsdnCall, NoPlayableFileFinishesWithSeventeen) {
    IsdnLine line;
    // 1017 is 1000 + 17: CheckCall refuses the call, so nothing is dialled.
    EXPECT_EQ(line.Send("missing.alw"), 1017);
    EXPECT_EQ(line.Send("a text with no recording"), 1017);
    // A file outside the speech folder is no file.
    WriteFile(line.tmp + "/outside.alw", ALaw(6));
    // Seen from the speech folder this path leads to the file just written, so the refusal is due
    // to where the file lies and not to its absence.
    EXPECT_EQ(line.Send("../tmp/outside.alw"), 1017);
}

TEST(VoiceIsdnCall, AHangUpDuringTheFirstPlayingIsThirtyFour) {
    IsdnLine line;
    // 32000 bytes play for 4 seconds, so the message is still running when the far end hangs up at
    // the second step of the state.
    WriteFile(line.speech + "/msg.alw", ALaw(5, 32000));
    // 34 carries no offset: the check and the connect both succeeded, and the result comes from
    // the call.
    EXPECT_EQ(line.Send("msg.alw", {{V::kStatePlayMessage, 1, "h"}}), 34);
}

class VoiceIsdnListener : public ::testing::Test {
protected:
    void SetUp() override {
        // These settings are made before Listen, which builds the provider. A test may still
        // change them in its body, as long as it does so ahead of Listen.
        line.rig.SetLine("MSN", "100;101");
        line.rig.SetSetting("Events", "IncommingCall", "1");
        line.rig.SetSetting("Settings", "WaitRings", "1");
    }
    // Starts the listener; false when it does not wait.
    bool Listen() {
        // A few steps are enough for the provider to reach the waiting state. Tests assert the
        // result, since a call offered earlier would meet no listener.
        line.Provider().WaitForSignCall();
        ProviderLineRig::Step(line.Provider(), 5);
        return line.Provider().IsInState(V::kStateWaitForCall);
    }
    IsdnLine line;
};

TEST_F(VoiceIsdnListener, ACallForAnotherNumberIsRejectedAndTheListenerStops) {
    ASSERT_TRUE(Listen());
    // The caller is 5555 and the called number 102, which is not in "100;101". The known caller
    // does not help: the called number decides whether the call is taken.
    ASSERT_NE(capisim::IncomingCall(1, 1, "5555", "102"), 0U);
    EXPECT_EQ(line.rig.Drive(line.Provider(), 5000), 2);
    ASSERT_EQ(line.engine.events.size(), 1U);
    // The event names the called number before the caller.
    EXPECT_EQ(line.engine.events[0], "[IncommingCall(1,102,5555)]");
    bool rejected = false;
    // The answer may stand anywhere among the controller's records, so all are searched, and one
    // match is enough.
    for (const std::string& record : capisim::Records()) {
        rejected = rejected || (record.rfind(">CONNECT_RESP", 0) == 0 &&
                                record.find("Reject=") != std::string::npos);
    }
    EXPECT_TRUE(rejected);
}

TEST_F(VoiceIsdnListener, ACallForAnOwnNumberIsAnsweredAndTheCallerHangsUpAtTheRequest) {
    struct Case {
        const char* caller;
        std::vector<std::string> signs; // what the engine got after the caller's number
    };
    // The engine accepts 5555 by its number, so the later hang-up adds no code. It does not know
    // 0301234, and the hang-up at the request is then handed to the engine as the code "*".
    for (const Case& c : {Case{"5555", {}}, Case{"0301234", {"ISDN[1]/0301234:*"}}}) {
        // A fresh line for each caller, because the recorded codes, signs and states would
        // otherwise add up. SetUp has configured `line` alone, so the settings are repeated here.
        IsdnLine each;
        each.rig.SetLine("MSN", "100;101");
        each.rig.SetSetting("Settings", "WaitRings", "1");
        each.Provider().WaitForSignCall();
        ProviderLineRig::Step(each.Provider(), 5);
        ASSERT_TRUE(each.Provider().IsInState(V::kStateWaitForCall));
        ASSERT_NE(capisim::IncomingCall(1, 1, c.caller, "101"), 0U);
        EXPECT_EQ(each.Run({{V::kStateRequestSign, 1, "h"}}), 0) << c.caller;
        // The state was visited on the way, which shows that the call was answered and not just
        // ended with result 0.
        EXPECT_NE(std::find(each.states.begin(), each.states.end(), V::kStateAnswerCall),
                  each.states.end());
        ASSERT_EQ(each.codes.callerCodes.size(), 1U) << c.caller;
        EXPECT_EQ(each.codes.callerCodes[0], std::string("ISDN[1]/") + c.caller + ":" + c.caller);
        EXPECT_EQ(each.engine.signs, c.signs) << c.caller;
    }
}

TEST_F(VoiceIsdnListener, ACallReleasedBeforeTheAnswerRunsTheStarCommand) {
    // Replaces the single ring from SetUp before the provider is built. Three rings leave time for
    // the caller to give up before the answer.
    line.rig.SetSetting("Settings", "WaitRings", "3");
    ASSERT_TRUE(Listen());
    const std::uint32_t plci = capisim::IncomingCall(1, 1, "5555", "100");
    ASSERT_NE(plci, 0U);
    ProviderLineRig::Step(line.Provider(), 10);
    // After 10 steps the call is offered but not yet answered, so this release ends it while it is
    // still ringing.
    capisim::CallerReleases(plci);
    ProviderLineRig::Step(line.Provider(), 10);
    ASSERT_EQ(line.codes.released.size(), 1U);
    EXPECT_EQ(line.codes.released[0].substr(0, 7), "ISDN[1]");
    // Unlike a rejected call, a released one leaves the listener waiting. The test therefore has
    // to abort it, and the drive then ends with the same result 2.
    EXPECT_TRUE(line.Provider().IsInState(V::kStateWaitForCall));
    line.Provider().Abort();
    EXPECT_EQ(line.rig.Drive(line.Provider(), 5000), 2);
}

} // namespace
