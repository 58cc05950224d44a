// Voice calls of `CServiceProviderVoice` on the provider rig's line, whose
// modem plays what it is sent in the "#" or the V.253 voice command set:
// each run is checked by the result, the commands the modem received and
// the voice data it played. Keys are pressed by the test when the provider
// has entered a given state; the simulated wire runs at 38400 bit/s on the
// test clock, so a playing takes time the keys can fall into.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "platform/com_in_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/voice/service_provider_voice.h"
#include "server/providers/voice/voice_call_media.h"
#include "server/providers/voice/voice_files.h"

namespace {

using provider_test::ProviderLineRig;
using simulator::ModemCommandSets;
using simulator::ModemReply;
using V = CServiceProviderVoice;

// Appends the low `size` bytes of `value`, least significant first: 8000 (0x1F40) in 4 bytes
// becomes 40 1F 00 00. `size` must not exceed 4, since a shift by 32 on the 32-bit value would be
// undefined.
void PutLittle(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Half a second of a 16-bit mono tone at 8000 Hz.
std::string ToneWave() {
    std::string data;
    for (std::uint32_t i = 0; i < 4000; ++i) {
        // Eight samples up and eight down make a period of 16 samples, 500 Hz at this rate. The
        // cast keeps the two's complement bits, so -6000 is stored as 0xE890.
        PutLittle(data, static_cast<std::uint16_t>((i % 16 < 8 ? 6000 : -6000)), 2);
    }
    std::string form = "RIFF";
    // The RIFF size counts what follows this field: 8 bytes of "WAVEfmt ", 4 for the size of the
    // format part, its 16 bytes and 8 for the data header make 36. With 4000 samples of 2 bytes
    // the field holds 8036.
    PutLittle(form, static_cast<std::uint32_t>(36 + data.size()), 4);
    form += "WAVEfmt ";
    PutLittle(form, 16, 4);
    // Format 1 is plain PCM; the next value is the single channel.
    PutLittle(form, 1, 2);
    PutLittle(form, 1, 2);
    PutLittle(form, 8000, 4);
    // Bytes per second and bytes per sample frame must agree with the rest of the header: 8000
    // samples of 2 bytes give 16000 and 2.
    PutLittle(form, 16000, 4);
    PutLittle(form, 2, 2);
    PutLittle(form, 16, 2);
    form += "data";
    PutLittle(form, static_cast<std::uint32_t>(data.size()), 4);
    return form + data;
}

// The stream is a temporary, so it is flushed and closed when the statement ends, and the provider
// can open the complete file right after the call. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, the same as an empty file; a caller that
// needs the difference has to test for existence itself.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder that can't be opened gives an empty list. The names come in directory order, which is
// not sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// A recording: `size` bytes that differ by prompt.
std::string Recording(int seed, std::size_t size = 800) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes stay between 0x20 and 0x79, so no DLE (0x10) occurs in a recording and doubling
        // plays no part where these are compared. The seed shifts the start by 7: seed 1 begins at
        // 0x27, seed 2 at 0x2E. Up to seed 12 the first bytes all differ.
        bytes += static_cast<char>(0x20 + (seed * 7 + static_cast<int>(i)) % 90);
    }
    return bytes;
}

// The engine as the voice call sees it: the recordings of a folder, the
// codes it takes, the remote-control commands it runs and one query.
class VoiceEngine : public provider_test::RigEngineServices {
public:
    // Number 0 has no recording. Negative numbers are named by their two's complement bits, so -1
    // is FFFFFFFF.spc and -5 is FFFFFFFB.spc.
    std::string GetSignFileName(std::int32_t number) override {
        return number == 0
                   ? std::string()
                   : FormatText("%s/%08X.spc", folder.c_str(), static_cast<std::uint32_t>(number));
    }
    bool SignByCodeFrom(const std::string& source, const std::string& code,
                        const std::string&) override {
        // Refused codes are recorded as well, so a test that compares `signs` with one entry also
        // proves that no further code was tried.
        signs.push_back(source + ":" + code);
        return code == acceptedCode;
    }
    bool IsAnyCallSignPending() override { return signPending; }
    bool ExecuteKeyedRemoteControl(const std::string& source, const std::string& code,
                                   const std::string& receiverId, CPageCall*,
                                   bool passwordKeyed) override {
        // The four parts are joined into one text so that a test can compare source, code,
        // receiver and the way of authorisation at once, as in "Voice[0]:10102:R1:keyed".
        remote.push_back(source + ":" + code + ":" + receiverId + ":" +
                         (passwordKeyed ? "keyed" : "not keyed"));
        return code == "10102";
    }
    bool AnswerRemoteQuery(const std::string& code, const RemoteSender&,
                           std::string& answer) override {
        if (code != "77") {
            return false;
        }
        // The line break is there on purpose: the spoken text must show a pause in its place.
        answer = "Pressure\r\nfive bar";
        return true;
    }

    std::string folder;
    // Keyed digits can't equal this word, so every code is refused until a test sets one.
    std::string acceptedCode = "none";
    bool signPending = false;
    std::vector<std::string> signs;
    std::vector<std::string> remote;
};

// The real conversion worker, each conversion awaited at its start so that
// the provider's polls find it done; speech writes a tone WAV at once.
class TestMedia final : public VoiceCallMedia {
public:
    bool IsSpeechAvailable() override { return speech; }
    std::uint64_t StartSpeech(SpeechConversionRequest request) override {
        spoken.push_back(request.text);
        if (speechFails) {
            // The failure is reported by the poll and not by the start: the caller gets a valid
            // ticket and learns of the failure as it would from a real conversion.
            m_results[++m_next] = false;
            return m_next;
        }
        // The file is complete before the ticket is returned, so the provider can go on to convert
        // it as soon as the poll says true.
        WriteFile(request.wavePath, ToneWave());
        m_results[++m_next] = true;
        return m_next;
    }
    std::optional<bool> PollSpeech(std::uint64_t ticket) override { return Take(ticket); }
    std::uint64_t StartConversion(VoiceConversionRequest request) override {
        if (!m_real) {
            // Made on first use: its thread reads the class folder then.
            m_real = std::make_unique<CWorkerVoiceMedia>();
        }
        const std::uint64_t ticket = m_real->StartConversion(request);
        std::optional<bool> outcome;
        // Waits in real time, at most 3000 rounds of 10 ms or about 30 seconds. The worker runs on
        // its own thread, while the call is driven on the test clock, which wouldn't wait for it.
        for (int i = 0; i < 3000 && !outcome; ++i) {
            outcome = m_real->PollConversion(ticket);
            if (!outcome) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Noted whatever the outcome, so the tests can find the target file by its path and count
        // the conversions.
        converted.push_back(request.target);
        // A conversion that timed out has no outcome and counts as failed. The failure is added
        // here because the provider's result alone would not name the files.
        if (!outcome.value_or(false)) {
            ADD_FAILURE() << "conversion failed: " << request.source << " ("
                          << ReadFile(request.source).size() << " bytes) -> " << request.target
                          << (outcome ? "" : " timed out");
        }
        // Speech and conversion results share one map, and both kinds of ticket may start low. The
        // offset keeps them apart: speech ticket 1 stays 1, while conversion ticket 1 becomes
        // 1000001.
        m_results[ticket + 1000000] = outcome.value_or(false);
        return ticket + 1000000;
    }
    std::optional<bool> PollConversion(std::uint64_t ticket) override { return Take(ticket); }
    void ForgetSpeech(std::uint64_t ticket) override { m_results.erase(ticket); }
    void ForgetConversion(std::uint64_t ticket) override { m_results.erase(ticket); }

    bool speech = false;
    bool speechFails = false;
    std::vector<std::string> spoken;
    std::vector<std::string> converted;

private:
    // Hands a result out once and removes it. A second poll of the same ticket, or one after it
    // was forgotten, gets no value, which reads like work still under way.
    std::optional<bool> Take(std::uint64_t ticket) {
        auto found = m_results.find(ticket);
        if (found == m_results.end()) {
            return std::nullopt;
        }
        const bool result = found->second;
        m_results.erase(found);
        return result;
    }
    std::unique_ptr<CWorkerVoiceMedia> m_real;
    std::map<std::uint64_t, bool> m_results;
    std::uint64_t m_next = 0;
};

// Keys pressed on the n-th entry (from 1) of a state, once the entry step ran.
struct Press {
    std::int32_t state;
    // Tells repeated visits apart: {kStatePlayMessageData, 2, "#"} leaves the first playing alone
    // and presses in the second.
    int entry;
    std::string keys; // keys, or "h" / "b" for a hang-up or a busy tone
};

// One simulated line with its engine, media and a provider made on demand. A test sets settings,
// files and prompts first, then calls `Send` and compares `commands`, the rig's played data and
// what the engine noted. To send again with a fresh provider, it resets `provider` in between.
class VoiceLine {
public:
    explicit VoiceLine(bool plusV) : plusV(plusV) {
        rig.Sets().SetVoiceSets(!plusV, true);
        rig.Modem().SetWireRate(38400);
        speech = rig.Folder().Path("speech");
        ::mkdir(speech.c_str(), 0700);
        // Temporary files of the provider go to a folder of this test, where leftovers can be
        // looked for. TMPDIR belongs to the whole process, so the destructor removes it again.
        tmp = rig.Folder().Path("tmp");
        ::mkdir(tmp.c_str(), 0700);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        engine.folder = speech;
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
        // This id comes back in the remote-control entries of the engine.
        call.GetReceiver().m_id = "R1";
        call.GetReceiver().m_signSteps = "%";
        // No sign code: it would follow the message text.
        call.m_state = kCallWaitingForSign;
    }
    ~VoiceLine() { ::unsetenv("TMPDIR"); }

    // The voice converter registered in a class folder of the test's own.
    bool RegisterConverter() {
        // Held in a member because the setting must last beyond this method: the conversion worker
        // is made on first use and reads the class folder then. Call this before the first
        // conversion.
        m_data = std::make_unique<ScopedEnvironmentVariable>("XDG_DATA_HOME", rig.Folder().Root());
        auto library = platform::ComInProcessLibrary::Load(ULMORA_LIBRARY);
        return library.ok() && library.value()->RegisterServer() == S_OK;
    }

    // Stores the recording under the name the engine will give for `number`, so the provider finds
    // it by itself. `number` must not be 0, which has no file name.
    void Prompt(std::int32_t number, const std::string& bytes) {
        WriteFile(engine.GetSignFileName(number), bytes);
    }

    // Makes the provider on first use and again after a reset, each time with the line, media and
    // folder set before anybody can use it. It keeps a pointer to `media`, so the member is
    // declared after it and destroyed before it.
    CServiceProviderVoice& Provider() {
        if (!provider) {
            provider = std::make_unique<CServiceProviderVoice>();
            provider->SetLine(0);
            provider->SetMedia(&media);
            provider->SetSpeechFolder(speech);
        }
        return *provider;
    }

    [[nodiscard]] std::int32_t State() {
        // Relies on the state ids from kStatePlayMessage to kStateAcknowledgeSign being
        // consecutive. A state outside this range gives -1.
        for (std::int32_t id = V::kStatePlayMessage; id <= V::kStateAcknowledgeSign; ++id) {
            if (Provider().IsInState(id)) {
                return id;
            }
        }
        return -1;
    }

    // CheckCall (1000 + result), the dial (2000 + result), then the call.
    std::int32_t Send(const std::string& text, std::vector<Press> presses = {}) {
        CServiceProviderVoice& p = Provider();
        call.m_messageText = text;
        if (!p.CheckCall(call)) {
            // The offsets tell where a run ended: 1017 is a call refused by the check with result
            // 17, and a value below 1000 comes from the voice call itself.
            return 1000 + p.GetResult();
        }
        // The answer must be queued before the provider dials. The V.253 modem reports OK, the "#"
        // modem VCON.
        rig.Sets().QueueDialAnswer(plusV ? ModemReply::Ok() : ModemReply::Results({"VCON"}));
        p.ConnectToService();
        const std::int32_t connected = rig.Drive(p);
        if (connected != 0) {
            return 2000 + connected;
        }
        // Takes the dial's lines out of the rig, so that `commands` later starts with the first
        // line of the voice call.
        dialCommands = rig.TakeCommands();
        EXPECT_FALSE(p.GetModemCommand().CanRun());
        p.SendCall(call);
        std::map<std::int32_t, int> entries;
        std::int32_t last = -1;
        int steps = 0;
        int total = 0;
        const std::int32_t result = rig.DriveUntil(p, [&] {
            const std::int32_t state = State();
            // An entry is counted only when the state differs from the one last looked at. A state
            // left and entered again between two looks counts as the same entry.
            if (state != last) {
                ++entries[state];
                steps = 0;
                last = state;
                states.push_back(state);
            }
            // Returning true makes the drive stop, which is reported below as a failure. Without
            // this limit a provider that keeps stepping without waiting would hang the test.
            if (++total > 300000) {
                return true; // a run that never lets the clock move
            }
            // Equality makes each press go out once per entry, on the second look, when the entry
            // step has run. A state seen for one look only gets no keys.
            if (++steps == 2) {
                // Presses for the same entry are sent in list order, so a key followed by "h"
                // arrives as a key and then a hang-up.
                for (const Press& press : presses) {
                    if (press.state == state && press.entry == entries[state]) {
                        // "h" and "b" go out as shielded modem events, everything else as keys in
                        // the form of the command set in use. A test therefore can't press these
                        // two letters as keys.
                        const bool event = press.keys == "h" || press.keys == "b";
                        rig.Modem().SendUnsolicited(
                            event ? ModemCommandSets::Shielded(press.keys[0])
                                  : ModemCommandSets::Keys(press.keys, plusV));
                    }
                }
            }
            return false;
        });
        commands = rig.TakeCommands();
        if (result == ProviderLineRig::kStopped) {
            // The visited states and both command lists are put into the message, since a run that
            // stood still has no result that would show where it hung.
            std::string trail;
            for (const std::int32_t state : states) {
                trail += std::to_string(state) + " ";
            }
            for (const std::string& command : dialCommands) {
                trail += "|" + command;
            }
            trail += " after the dial:";
            for (const std::string& command : commands) {
                trail += "|" + command;
            }
            ADD_FAILURE() << "the clock stood still; states and commands: " << trail;
        }
        // Runs after a failed call too, but the result returned is the one the drive gave.
        p.AfterCall(call);
        return result;
    }

    // The command lines of this set for "#" forms.
    [[nodiscard]] std::vector<std::string> Set(std::vector<std::string> lines) const {
        for (std::string& line : lines) {
            if (plusV && line.rfind("AT#", 0) == 0) {
                // Only the third character differs between the sets here: "AT#VTX" becomes
                // "AT+VTX". Lines that don't start with "AT#" stay as they are.
                line[2] = '+';
            }
        }
        return lines;
    }

    bool plusV;
    ProviderLineRig rig;
    VoiceEngine engine;
    // Declared after `engine`, which it refers to, so it is destroyed first.
    ScopedEngineServices scope{engine};
    TestMedia media;
    std::string speech;
    std::string tmp;
    CPageCall call;
    TempFolder m_classes;
    std::unique_ptr<ScopedEnvironmentVariable> m_data;
    std::unique_ptr<CServiceProviderVoice> provider;
    std::vector<std::string> commands;
    std::vector<std::string> dialCommands;
    // Not cleared by `Send`: a second call on the same line adds its states to those of the first.
    std::vector<std::int32_t> states;
};

// The parameter is true for the V.253 "+V" set and false for the "#" set; each test runs once with
// either.
class VoiceCallSets : public ::testing::TestWithParam<bool> {};

// The tone after a playing that ran to its end. It is written in "#" form, like all expected lines
// of the table, and `VoiceLine::Set` turns it into the other form.
const char* kEnd = "AT#VTS=[1000,0,10]";

struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings; // "Voice" keys
    // May be empty. It runs after the settings and the message file are in place and before the
    // call is sent.
    std::function<void(VoiceLine&)> prepare;
    std::vector<Press> presses;
    // What `Send` returns, so a refused check or a failed dial would show as 1000 or 2000 more.
    std::int32_t result;
    std::vector<std::string> commands; // "#" forms; empty: not compared
};

std::vector<Row> Rows() {
    // Without a "RepeatCount" setting the message is played three times. A star in the first
    // playing doubles this to the six below.
    const std::vector<std::string> three = {"AT#VTX", kEnd, "AT#VTX", kEnd, "AT#VTX", kEnd};
    std::vector<std::string> six = three;
    six.insert(six.end(), three.begin(), three.end());
    // With "ListenPartitial" at "1" the first playing already counts as heard: a hang-up in it
    // gives 0 instead of 34, and "#" leads to the code request at once. The request is a playing
    // (AT#VTX) if recording -1 exists and the 2000 tone otherwise; recording -2 is the
    // confirmation.
    return {
        {"ThreePlayingsWithTheEndToneAndPauses", {}, {}, {}, 0, three},
        {"StarInTheFirstPlayingMakesSix", {}, {}, {{V::kStatePlayMessageData, 1, "*"}}, 0, six},
        {"HashInTheFirstPlayingDoesNothingInTheSecondAsksForTheCode",
         {},
         [](VoiceLine& l) { l.Prompt(-1, Recording(1)); },
         {{V::kStatePlayMessageData, 1, "#"}, {V::kStatePlayMessageData, 2, "#"}},
         0,
         {"AT#VTX", kEnd, "AT#VTX", "AT#VTX"}},
        {"HangUpInTheFirstPlaying", {}, {}, {{V::kStatePlayMessageData, 1, "h"}}, 34, {"AT#VTX"}},
        {"HangUpInTheFirstPlayingListenedPartly",
         {{"ListenPartitial", "1"}},
         {},
         {{V::kStatePlayMessageData, 1, "h"}},
         0,
         {"AT#VTX", kEnd}},
        {"BusyToneOnTheFirstPlaying",
         {},
         [](VoiceLine& l) {
             // The modem answers the play command itself with a busy event, so the call ends with
             // 10 after one command and no end tone.
             l.rig.Sets().SetReply(l.plusV ? "+VTX" : "#VTX",
                                   ModemReply::Results({ModemCommandSets::Shielded('b')}));
         },
         {},
         10,
         {"AT#VTX"}},
        {"NoVoiceChannelWithinThreeAttempts",
         {},
         [](VoiceLine& l) {
             // Each set gets an answer that doesn't open the voice channel. The play command is
             // then sent four times, the first and three repeats, before the call ends with 13.
             l.rig.Sets().SetReply(l.plusV ? "+VTX" : "#VTX",
                                   l.plusV ? ModemReply::Ok() : ModemReply::Results({"VCON"}));
         },
         {},
         13,
         {"AT#VTX", "AT#VTX", "AT#VTX", "AT#VTX"}},
        {"RingWhileTheCodeIsRequested",
         {{"ListenPartitial", "1"}},
         [](VoiceLine& l) {
             // A RING in answer to the tone that asks for the code ends the call with 19. No
             // recording -1 is stored here, so the request is this tone.
             l.rig.Sets().SetReply(l.plusV ? "+VTS=[2000,0,1]" : "#VTS=[2000,0,1]",
                                   ModemReply::Results({"RING"}));
         },
         {{V::kStatePlayMessageData, 1, "#"}},
         19,
         {"AT#VTX", "AT#VTS=[2000,0,1]"}},
        {"ACodeWithoutHashIsNotEvaluated",
         {{"ListenPartitial", "1"}},
         {},
         {{V::kStatePlayMessageData, 1, "#"}, {V::kStateInputSignCode, 1, "142"}},
         0,
         {"AT#VTX", "AT#VTS=[2000,0,1]"}},
        {"TheCodeAcknowledgesAndTheConfirmationPlays",
         {{"ListenPartitial", "1"}},
         [](VoiceLine& l) { l.Prompt(-2, Recording(2)); },
         {{V::kStatePlayMessageData, 1, "#"}, {V::kStateInputSignCode, 1, "1#"}},
         0,
         {"AT#VTX", "AT#VTS=[2000,0,1]", "AT#VTX"}},
        {"AWrongCodeGetsTheToneAndAnotherRequest",
         {{"ListenPartitial", "1"}},
         {},
         {{V::kStatePlayMessageData, 1, "#"}, {V::kStateInputSignCode, 1, "999#"}},
         0,
         {"AT#VTX", "AT#VTS=[2000,0,1]", "AT#VTS=[400,0,20]", "AT#VTS=[2000,0,1]"}},
    };
}

TEST_P(VoiceCallSets, EachEdgeCaseWithTheCommandsTheModemGot) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // A new line for each row keeps settings, replies and played data of one row out of the
        // next.
        VoiceLine line(GetParam());
        // A fatal check leaves the whole test, so the rows after this one would not run.
        ASSERT_TRUE(line.rig.IsReady());
        for (const auto& [key, value] : row.settings) {
            line.rig.SetSetting("Voice", key, value);
        }
        // 3000 bytes are 24000 bits, at least 0.6 seconds at the wire's rate, which leaves time
        // for a key to fall into the playing.
        const std::string message = Recording(9, 3000);
        WriteFile(line.speech + "/alarm.spc", message);
        if (row.prepare) {
            row.prepare(line);
        }
        EXPECT_EQ(line.Send("alarm.spc", row.presses), row.result);
        if (!row.commands.empty()) {
            EXPECT_EQ(line.commands, line.Set(row.commands));
        }
        const std::vector<std::string> played = line.rig.Sets().Played();
        // Exempt are calls that succeeded and whose first press is a key. Calls without presses,
        // with a hang-up first or with an error must still have played the message whole, if
        // anything was played.
        if (row.result == 0 && !played.empty() && !row.presses.empty() &&
            row.presses.front().keys != "h") {
            // A playing stopped by a key is cut short; the first is whole
            // when no key fell into it.
        } else if (!played.empty()) {
            EXPECT_EQ(played.front(), message);
        }
    }
}

TEST_P(VoiceCallSets, TheCodeReachesTheCallAndTheOtherWaitingCalls) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Voice", "ListenPartitial", "1");
    WriteFile(line.speech + "/alarm.spc", Recording(3));
    line.engine.acceptedCode = "1";
    // The "#" ends the code and is not part of it: the engine must get "1" for the keys "1#".
    EXPECT_EQ(line.Send("alarm.spc",
                        {{V::kStatePlayMessageData, 1, "#"}, {V::kStateInputSignCode, 1, "1#"}}),
              0);
    EXPECT_TRUE(line.provider->IsCodeAccepted());
    EXPECT_EQ(line.engine.signs, std::vector<std::string>{"Voice[0]:1"});
}

TEST_P(VoiceCallSets, SignFastAndEasyTakesTheKeysOfTheMessageOnHangUp) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Settings", "SignFastAndEasy", "1");
    line.rig.SetSetting("Voice", "ListenPartitial", "1");
    line.rig.SetSetting("Voice", "RepeatCount", "1");
    // Long enough that the message still plays when the key and the hang-up arrive.
    WriteFile(line.speech + "/alarm.spc", Recording(3, 6000));
    line.engine.acceptedCode = "1";
    // No "#" is pressed, so the code request is never entered. The hang-up is what makes the
    // provider evaluate the key pressed during the message.
    EXPECT_EQ(line.Send("alarm.spc",
                        {{V::kStatePlayMessageData, 1, "1"}, {V::kStatePlayMessageData, 1, "h"}}),
              0);
    EXPECT_EQ(line.engine.signs, std::vector<std::string>{"Voice[0]:1"});
}

TEST_P(VoiceCallSets, AWaveFileIsConvertedPlayedWholeAndItsCopyDeleted) {
    VoiceLine line(GetParam());
    // The real converter is used here, and it is found through the class folder registered by this
    // call.
    ASSERT_TRUE(line.RegisterConverter());
    WriteFile(line.speech + "/tone.wav", ToneWave());
    line.rig.SetSetting("Voice", "RepeatCount", "1");
    CServiceProviderVoice& p = line.Provider();
    line.call.m_messageText = "tone.wav";
    ASSERT_TRUE(p.CheckCall(line.call));
    // The conversion belongs to the check: the copy exists before any number is dialled.
    ASSERT_EQ(line.media.converted.size(), 1U);
    // Read now, because the abort below deletes the file. The bytes serve again as the expected
    // playing at the end.
    const std::string converted = ReadFile(line.media.converted[0]);
    ASSERT_FALSE(converted.empty());
    // `rfind` from position 0 matches only at the start, so this demands a name that begins with
    // "VMSG".
    EXPECT_NE(GetFileNamePart(line.media.converted[0]).rfind("VMSG", 0), std::string::npos);
    // An abort takes the converted copy away too.
    p.Abort();
    EXPECT_TRUE(ReadFile(line.media.converted[0]).empty());
    // An empty read could also come from an emptied file; this check proves that the file itself
    // is gone.
    EXPECT_NE(::access(line.media.converted[0].c_str(), F_OK), 0);
    // The next `Send` starts with a new provider and converts the file a second time. The same
    // source must give the same bytes for the comparison with the first copy to hold.
    line.provider.reset();
    EXPECT_EQ(line.Send("tone.wav"), 0);
    const std::vector<std::string> played = line.rig.Sets().Played();
    ASSERT_EQ(played.size(), 1U);
    EXPECT_EQ(played[0], converted);
    // Subfolders of the temporary folder may stay behind, but no file in them.
    for (const std::string& folder : FilesIn(line.tmp)) {
        EXPECT_TRUE(FilesIn(line.tmp + "/" + folder).empty()) << folder;
    }
}

TEST_P(VoiceCallSets, EveryDleIsDoubledAndEveryByteGoesOut) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Voice", "RepeatCount", "1");
    // The worst case for doubling: 5000 bytes become 10000 on the wire. The simulator takes the
    // shielding off again, so the played data must equal the file.
    const std::string dles(5000, '\x10');
    WriteFile(line.speech + "/dle.spc", dles);
    EXPECT_EQ(line.Send("dle.spc"), 0);
    const std::vector<std::string> played = line.rig.Sets().Played();
    ASSERT_EQ(played.size(), 1U);
    EXPECT_EQ(played[0], dles);
    EXPECT_TRUE(line.rig.Sets().BadShields().empty());
}

TEST_P(VoiceCallSets, TheDefaultRecordingOrNothingWhenNoneMatches) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Voice", "RepeatCount", "1");
    // The text names no file, speech is off and there is no default recording yet, so the check
    // refuses the call and nothing is dialled.
    EXPECT_EQ(line.Send("Boiler pressure high"), 1017);
    // Number -5 is the recording played for a text that can't be played in another way.
    line.Prompt(-5, Recording(5));
    line.provider.reset();
    EXPECT_EQ(line.Send("Boiler pressure high"), 0);
    ASSERT_FALSE(line.rig.Sets().Played().empty());
    EXPECT_EQ(line.rig.Sets().Played()[0], Recording(5));
}

TEST_P(VoiceCallSets, ANamedFileOutsideTheSpeechFolderIsNotOpened) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Voice", "RepeatCount", "1");
    // Lies one level above the speech folder, where "../secret.spc" would lead.
    WriteFile(line.rig.Folder().Path("secret.spc"), "secret");
    line.Prompt(-5, Recording(5));
    for (const char* text : {"../secret.spc", "/etc/passwd.wav", "x/../../secret.spc"}) {
        SCOPED_TRACE(text);
        line.provider.reset();
        EXPECT_EQ(line.Send(text), 0);
        // Played data adds up over the calls of one line, so the last entry belongs to this text.
        // The default recording shows that the path was treated as a plain text without a playable
        // file.
        EXPECT_EQ(line.rig.Sets().Played().back(), Recording(5));
    }
    // Covers the ".wav" name, which would have been handed to the converter if it had been
    // accepted.
    EXPECT_TRUE(line.media.converted.empty());
}

TEST_P(VoiceCallSets, TextIsSpokenWithPausesForLineBreaks) {
    VoiceLine line(GetParam());
    // Spoken text arrives as a WAV file and has to pass the converter before the modem can play
    // it.
    ASSERT_TRUE(line.RegisterConverter());
    line.rig.SetSetting("Voice", "RepeatCount", "1");
    line.media.speech = true;
    EXPECT_EQ(line.Send("Boiler\r\npressure"), 0) << line.provider->GetErrorText();
    // CR and LF together make one pause, not two.
    EXPECT_EQ(line.media.spoken, std::vector<std::string>{"Boiler\\pau=300\\pressure"});
    EXPECT_EQ(line.rig.Sets().Played().size(), 1U);
    line.media.speechFails = true;
    line.provider.reset();
    // The plain 4 carries no 1000 or 2000, so the check and the dial had passed and the failed
    // speech ended the call itself.
    EXPECT_EQ(line.Send("Boiler"), 4);
}

TEST_P(VoiceCallSets, RemoteControlAfterThePasswordQueriesAndCommands) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Settings", "RemoteControlPassword", "4711");
    line.rig.SetSetting("Voice", "ListenPartitial", "1");
    ASSERT_TRUE(line.RegisterConverter());
    line.media.speech = true;
    WriteFile(line.speech + "/alarm.spc", Recording(3));
    // Recording -6 asks for a remote-control code, and -7 confirms a command that was run.
    line.Prompt(-6, Recording(6));
    line.Prompt(-7, Recording(7));
    // Each "#" closes one input, and the provider then enters the input state anew. That is why
    // the password, the query and the command are tied to entries 1, 2 and 3.
    EXPECT_EQ(line.Send("alarm.spc", {{V::kStatePlayMessageData, 1, "#"},
                                      {V::kStateInputSignCode, 1, "4711#"},
                                      {V::kStateInputSignCode, 2, "77#"},
                                      {V::kStateInputSignCode, 3, "10102#"}}),
              0)
        << line.provider->GetErrorText();
    EXPECT_EQ(line.media.spoken, std::vector<std::string>{"Pressure\\pau=300\\five bar"});
    // The query and the password must not appear here: only the command is run, and it is marked
    // as authorised by a keyed password.
    EXPECT_EQ(line.engine.remote, std::vector<std::string>{"Voice[0]:10102:R1:keyed"});
    const std::vector<std::string> played = line.rig.Sets().Played();
    // The message, the request, the spoken answer, the request again and
    // the command's confirmation.
    ASSERT_EQ(played.size(), 5U);
    EXPECT_EQ(played[1], Recording(6));
    EXPECT_EQ(played[3], Recording(6));
    EXPECT_EQ(played[4], Recording(7));
}

TEST_P(VoiceCallSets, ThreeWrongCodesEndTheDialogue) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Settings", "RemoteControlPassword", "4711");
    line.rig.SetSetting("Voice", "ListenPartitial", "1");
    WriteFile(line.speech + "/alarm.spc", Recording(3));
    // The correct password waits for a fourth entry. After three wrong codes that entry must not
    // come, so remote control stays off.
    EXPECT_EQ(line.Send("alarm.spc", {{V::kStatePlayMessageData, 1, "#"},
                                      {V::kStateInputSignCode, 1, "7#"},
                                      {V::kStateInputSignCode, 2, "8#"},
                                      {V::kStateInputSignCode, 3, "9#"},
                                      {V::kStateInputSignCode, 4, "4711#"}}),
              0);
    EXPECT_FALSE(line.provider->IsRemoteControlMode());
    // One refusal tone for each of the three wrong codes.
    EXPECT_EQ(std::count(line.commands.begin(), line.commands.end(),
                         line.plusV ? "AT+VTS=[400,0,20]" : "AT#VTS=[400,0,20]"),
              3);
}

TEST_P(VoiceCallSets, BadEventsFromTheModemAreSkipped) {
    VoiceLine line(GetParam());
    line.rig.SetSetting("Voice", "RepeatCount", "1");
    // The data must still be on its way when the odd bytes arrive.
    WriteFile(line.speech + "/alarm.spc", Recording(3, 3000));
    // DLE and unknown bytes in the middle of the data.
    EXPECT_EQ(line.Send("alarm.spc", {{V::kStatePlayMessageData, 1, "\x01x"}}), 0);
    // One playing in the list shows that the unknown events neither ended the message nor started
    // another.
    EXPECT_EQ(line.rig.Sets().Played().size(), 1U);
}

// The handler a listening provider needs. It ignores texts, reports and unanswered rings, says
// that a sign is pending and notes callers reported by ring code, of which the test expects none.
class NoReceivedCodes final : public ReceivedCodeHandler {
public:
    void HandleReceivedText(const std::string&, const std::string&, const std::string&) override {}
    void HandleDeliveryReport(const std::string&, const std::string&, const std::string&,
                              DeliveryList) override {}
    [[nodiscard]] bool IsAnySignPending() override { return true; }
    void HandleRingCode(const std::string&, const std::string& caller) override {
        ringCodes.push_back(caller);
    }
    void HandleUnansweredRings(const std::string&, const std::string&) override {}
    std::vector<std::string> ringCodes;
};

TEST_P(VoiceCallSets, ACallerOnAnIdleAnalogLineAcknowledgesAfterTwoRings) {
    VoiceLine line(GetParam());
    line.engine.acceptedCode = "1";
    line.engine.signPending = true;
    line.Prompt(-1, Recording(1));
    line.Prompt(-2, Recording(2));
    // The "#" set answers the call with ATA and needs VCON to be in voice mode.
    line.rig.Sets().SetReply("A", ModemReply::Results({"VCON"}));
    NoReceivedCodes handler;
    // A provider of its own, made with the handler, and not the one `VoiceLine` keeps for sending.
    // It is declared after the handler and the line, so it is destroyed before both.
    CServiceProviderVoice listener(handler);
    listener.SetLine(0);
    listener.SetMedia(&line.media);
    // Comes after the line and media are set, since waiting uses them.
    listener.WaitForSignCall();
    int rings = 0;
    int steps = 0;
    bool keyed = false;
    const std::int32_t result = line.rig.DriveUntil(listener, [&] {
        // `steps` grows only while the provider waits for a call. The first two looks pass in
        // silence, and the rings come on the third and fourth.
        if (listener.IsInState(V::kStateWaitForCall) && ++steps > 2 && rings < 2) {
            ++rings;
            line.rig.Modem().Ring();
        }
        // The flag keeps the code from being keyed again on every further look at this state.
        if (listener.IsInState(V::kStateInputSignCode) && !keyed) {
            keyed = true;
            line.rig.Modem().SendUnsolicited(ModemCommandSets::Keys("1#", line.plusV));
        }
        return false;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rings, 2);
    EXPECT_EQ(line.engine.signs, std::vector<std::string>{"Voice[0]:1"});
    EXPECT_TRUE(listener.IsCodeAccepted());
    const std::vector<std::string> commands = line.rig.TakeCommands();
    // The V.253 set picks up by switching to the voice line, the "#" set by the ordinary answer
    // command.
    EXPECT_NE(std::find(commands.begin(), commands.end(), line.plusV ? "AT+VLS=1" : "ATA"),
              commands.end());
    const std::vector<std::string> played = line.rig.Sets().Played();
    // The request for the code, then the confirmation after it was accepted; the caller hears no
    // alarm message.
    EXPECT_EQ(played, (std::vector<std::string>{Recording(1), Recording(2)}));
    EXPECT_TRUE(handler.ringCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(VoiceCall, VoiceCallSets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The names end up in the test names, so a failure shows which
                             // command set it belongs to.
                             return info.param ? std::string("PlusV") : std::string("Hash");
                         });

TEST(VoiceModemShielding, DleIsDoubledIntoTwiceTheBytesAtMost) {
    const std::uint8_t all[] = {0x10, 0x10, 0x10};
    // The upper bound: when all bytes are DLE, 3 become 6.
    EXPECT_EQ(CServiceProviderVoice::ShieldDle(all, 3), std::string(6, '\x10'));
    const std::uint8_t mixed[] = {0x41, 0x10, 0x03};
    // Only 0x10 is doubled; 0x03 passes unchanged although it follows a DLE in the data. The
    // length 4 is given so that the expected string doesn't depend on a terminator.
    EXPECT_EQ(CServiceProviderVoice::ShieldDle(mixed, 3), std::string("\x41\x10\x10\x03", 4));
    EXPECT_EQ(CServiceProviderVoice::ShieldDle(mixed, 0), "");
}

TEST(VoiceCallProvider, TheTypeAndItsLineLabel) {
    CServiceProviderVoice provider;
    EXPECT_EQ(provider.GetTypeId(), 4);
    EXPECT_EQ(provider.GetLineKindMask(), 10U);
    EXPECT_EQ(provider.GetName(), "Voice");
    provider.SetLine(2);
    EXPECT_EQ(provider.GetLineLabel(), "Voice[2]");
}

} // namespace
