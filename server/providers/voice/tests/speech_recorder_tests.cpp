// `CSpeechRecorder` on the provider rig's line, whose modem takes the "#"
// voice commands: the answers that end the sequence, the device selected
// twice, the recorded stream stored and a file played with every DLE
// doubled, "!" to end a recording, and the way out after an abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/voice/speech_recorder.h"

namespace {

using provider_test::ProviderLineRig;
using simulator::ModemReply;

// Binary, so that no byte is changed. A file that does not open reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One recorder on one scripted line. The modem confirms the three selections with VCON; a test
// that needs another answer replaces it after construction and before Run.
class RecorderLine {
public:
    RecorderLine() {
        rig.Sets().SetVoiceSets(true, false);
        rig.Sets().SetReply("#VLS=3", ModemReply::Results({"VCON"}));
        rig.Sets().SetReply("#VLS=2", ModemReply::Results({"VCON"}));
        rig.Sets().SetReply("#VLS=1", ModemReply::Results({"VCON"}));
        file = rig.Folder().Path("message.spc");
    }

    // Runs the recorder to its end; `during` is called before every step.
    std::int32_t Run(const std::function<void()>& during = {}) {
        // One step is `during`, then one Run of the recorder, until CanRun is false. -1 means that
        // the rig gave up first, so it is no result of the recorder.
        const bool done = rig.StepUntil(
            [&] {
                // Tested because calling an empty std::function throws.
                if (during) {
                    during();
                }
                recorder.Run();
            },
            [&] { return !recorder.CanRun(); });
        // Kept for Count and the tests' own checks; a second Run on the same object replaces the
        // list.
        commands = rig.TakeCommands();
        return done ? recorder.GetResult() : -1;
    }

    // Counts whole commands only, so the "AT" belongs to the argument.
    [[nodiscard]] int Count(const std::string& command) const {
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }

    // The rig stands above the recorder, so the line exists before the recorder is constructed and
    // until after it is destroyed.
    ProviderLineRig rig;
    CSpeechRecorder recorder;
    std::string file;
    std::vector<std::string> commands;
};

TEST(SpeechRecorder, TheRecorderTakesTheFirstLineWithASerialPort) {
    RecorderLine line;
    EXPECT_EQ(line.recorder.GetLine(), 0);
    EXPECT_EQ(line.recorder.GetPort(), 1);
    // The target's folder "none" does not exist and the file to play is missing. Both starts are
    // refused at once, and nothing is left to run.
    EXPECT_FALSE(line.recorder.Record(line.rig.Folder().Path("none/x.spc"), false));
    EXPECT_FALSE(line.recorder.Play(line.rig.Folder().Path("missing.spc"), false));
    EXPECT_FALSE(line.recorder.CanRun());
}

TEST(SpeechRecorder, NoVoiceCommandsFinishWith66) {
    RecorderLine line;
    // Replaces the answer to the command that enters voice mode, so the sequence fails before any
    // device is selected.
    line.rig.Sets().SetReply("#CLS=8", ModemReply::Error());
    ASSERT_TRUE(line.recorder.Record(line.file, false));
    EXPECT_EQ(line.Run(), 66);
    EXPECT_EQ(line.recorder.GetErrorText(), "Modem does not support voice commands");
}

TEST(SpeechRecorder, RecordingStoresTheStreamAndTheDeviceIsSelectedTwice) {
    RecorderLine line;
    // DLE DLE is stored as received; DLE ETX ends the data.
    line.rig.Sets().SetRecording(std::string("\x10\x10\x41\x42", 4));
    ASSERT_TRUE(line.recorder.Record(line.file, true));
    EXPECT_EQ(line.Run(), 0);
    // The doubled DLE stays doubled in the file: four bytes arrive and the same four are stored.
    EXPECT_EQ(ReadFile(line.file), std::string("\x10\x10\x41\x42", 4));
    // Only the last six commands are compared, so the line's earlier setup does not matter. The
    // order does: selection 3, then 1, both before AT#VRX, and AT#CLS=0 at the very end.
    const std::vector<std::string> tail(line.commands.end() - 6, line.commands.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"AT#BDR=16", "AT#VLS=3", "AT#VLS=1",
                                              "AT#VTS=[1000,0,1]", "AT#VRX", "AT#CLS=0"}));
    EXPECT_EQ(line.recorder.GetRecordingPhase(), 0);
}

TEST(SpeechRecorder, StopSendsTheMarkAndTheRecordingEndsWithTheModem) {
    RecorderLine line;
    const std::string bytes = "recorded speech";
    // With false the modem does not end the data by itself, so the recording needs Stop to finish.
    line.rig.Sets().SetRecording(bytes, false);
    ASSERT_TRUE(line.recorder.Record(line.file, false));
    bool stopped = false;
    EXPECT_EQ(line.Run([&] {
        // Phase 2 alone is not enough: Stop has to come after the modem received AT#VRX. The flag
        // makes sure that it is called once, though the condition stays true in later steps.
        if (!stopped && line.recorder.GetRecordingPhase() == 2 &&
            line.rig.Modem().AllReceived().find("AT#VRX") != std::string::npos) {
            stopped = true;
            line.recorder.Stop();
        }
    }),
              0);
    EXPECT_TRUE(stopped);
    EXPECT_NE(line.rig.Modem().AllReceived().find('!'), std::string::npos);
    EXPECT_EQ(ReadFile(line.file), bytes);
}

TEST(SpeechRecorder, ADlePairSplitAcrossStepsIsStoredWhole) {
    RecorderLine line;
    // The data stop in the middle of a pair, after its first DLE.
    line.rig.Sets().SetRecording(std::string("AB\x10", 3), false);
    ASSERT_TRUE(line.recorder.Record(line.file, false));
    int steps = 0;
    EXPECT_EQ(line.Run([&] {
        if (line.recorder.GetRecordingPhase() != 2) {
            return;
        }
        // Only steps in phase 2 count. The second half follows at the fifth and Stop at the tenth,
        // which leaves the recorder several steps to wait with half a pair and then to take the
        // rest.
        ++steps;
        if (steps == 5) {
            // The rest of the pair comes steps after its DLE.
            line.rig.Modem().SendUnsolicited(std::string("\x10"
                                                         "C",
                                                         2));
        } else if (steps == 10) {
            line.recorder.Stop();
        }
    }),
              0);
    // Five bytes: A, B, both DLEs and C. The literal is split because a hex escape takes in every
    // hex digit after it, so "\x10C" would be a single escape.
    EXPECT_EQ(ReadFile(line.file), std::string("AB\x10\x10"
                                               "C",
                                               5));
}

TEST(SpeechRecorder, VoiceDataWithoutTheirEndAreEndedByTheDeadline) {
    RecorderLine line;
    line.rig.Sets().SetRecording("half a message", false);
    ASSERT_TRUE(line.recorder.Record(line.file, false));
    // Nobody calls Stop here, so the result is 7 and not 0. What arrived is kept, the "!" is still
    // sent and voice mode is left once.
    EXPECT_EQ(line.Run(), 7);
    EXPECT_EQ(ReadFile(line.file), "half a message");
    EXPECT_NE(line.rig.Modem().AllReceived().find('!'), std::string::npos);
    EXPECT_EQ(line.Count("AT#CLS=0"), 1);
}

TEST(SpeechRecorder, PlayingDoublesEveryDleAndEndsWithTheEndSequence) {
    RecorderLine line;
    std::string file(1000, 'a');
    // The ten DLEs lie at 0, 97 and so on up to 873, the first of them at the very beginning of
    // the file.
    for (int i = 0; i < 10; ++i) {
        file[static_cast<std::size_t>(i * 97)] = '\x10';
    }
    std::ofstream(line.file, std::ios::binary) << file;
    ASSERT_TRUE(line.recorder.Play(line.file, false));
    EXPECT_EQ(line.Run(), 0);
    std::string shielded;
    for (const char c : file) {
        shielded += c;
        if (c == '\x10') {
            shielded += c;
        }
    }
    // 1000 bytes and ten added DLEs. The modem has to receive exactly these, followed by a blank,
    // DLE, ETX and a carriage return.
    ASSERT_EQ(shielded.size(), 1010U);
    EXPECT_NE(line.rig.Modem().AllReceived().find(shielded + " \x10\x03\r"), std::string::npos);
    const std::vector<std::string> played = line.rig.Sets().Played();
    ASSERT_EQ(played.size(), 1U);
    EXPECT_EQ(played[0], file + " "); // the blank of the end sequence
    EXPECT_EQ(line.Count("AT#VLS=2"), 1);
}

TEST(SpeechRecorder, ARecordingPlaysBackByteForByte) {
    RecorderLine line;
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        // The values run from 0 to 250 and repeat. 16 is DLE and is replaced by 0x41, because a
        // single DLE in the modem's stream would begin a pair and the bytes would no longer match.
        bytes += static_cast<char>(i % 251 == 16 ? 0x41 : i % 251);
    }
    line.rig.Sets().SetRecording(bytes);
    ASSERT_TRUE(line.recorder.Record(line.file, false));
    ASSERT_EQ(line.Run(), 0);
    ASSERT_EQ(ReadFile(line.file), bytes);
    // The same recorder object starts a second job once the first has ended.
    ASSERT_TRUE(line.recorder.Play(line.file, false));
    EXPECT_EQ(line.Run(), 0);
    ASSERT_EQ(line.rig.Sets().Played().size(), 1U);
    EXPECT_EQ(line.rig.Sets().Played()[0], bytes + " ");
}

TEST(SpeechRecorder, NoConfirmationGivesUpAfterFourSelections) {
    RecorderLine line;
    line.rig.Sets().SetReply("#VLS=3", ModemReply::Silent());
    ASSERT_TRUE(line.recorder.Record(line.file, false));
    EXPECT_EQ(line.Run(), 7);
    // One selection and three repeats, then the recorder ends with 7.
    EXPECT_EQ(line.Count("AT#VLS=3"), 4);
}

TEST(SpeechRecorder, AnAbortLeavesVoiceModeAndStaysAnAbort) {
    RecorderLine line;
    line.rig.Sets().SetReply("#VLS=3", ModemReply::Silent());
    ASSERT_TRUE(line.recorder.Record(line.file, false));
    bool aborted = false;
    EXPECT_EQ(line.Run([&] {
        // The modem never confirms this selection, so the abort meets a recorder that is still
        // waiting for the answer.
        if (!aborted && line.rig.Modem().AllReceived().find("AT#VLS=3") != std::string::npos) {
            aborted = true;
            line.recorder.Abort();
        }
    }),
              2);
    // The way out still sends AT#CLS=0 once, and its success does not replace the abort's result
    // 2.
    EXPECT_EQ(line.Count("AT#CLS=0"), 1);
}

} // namespace
