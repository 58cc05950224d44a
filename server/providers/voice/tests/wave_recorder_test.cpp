// The wave recorder on an ALSA configuration of the test's own: "default" is
// the file plugin over the null device, reading its samples from an input
// file and writing what it plays to an output file, so no sound card is
// needed.
#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"
#include "server/providers/voice/tests/sound_device_fixture.h"
#include "server/providers/voice/wave_recorder.h"

namespace {

// Reads a little-endian number by starting at its highest byte: C0 5D 00 00 becomes 0x5DC0, which
// is 24000. A file that is too short makes at() throw instead of reading past the end.
std::uint32_t U32At(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
    }
    return value;
}

// Waits (bounded) until the device has handed back a buffer.
bool WaitForBuffer(CWaveRecorder& recorder) {
    // Poll is deliberately absent from this loop: the event stays pending, so the tests that call
    // Stop next also check that Stop deals with a buffer nobody polled.
    for (int i = 0; i < 200 && recorder.GetPendingEvents() == 0; ++i) {
        recorder.WaitForEvent(10);
    }
    return recorder.GetPendingEvents() > 0;
}

// Polls until playback has ended by itself (bounded).
bool PlayToEnd(CWaveRecorder& recorder) {
    // The device state ends the loop and not the mode, because the mode stays kPlaying after the
    // last sample until Stop is called.
    for (int i = 0; i < 500 && recorder.IsDeviceOpen(); ++i) {
        recorder.WaitForEvent(10);
        recorder.Poll();
    }
    return !recorder.IsDeviceOpen();
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class WaveRecorderTest : public SoundDeviceFixture {};

TEST_F(WaveRecorderTest, RecordsPreparedStreamIntoWaveFile) {
    const std::string samples = Samples(24000, 7);
    WriteInput(samples);
    CWaveRecorder recorder;
    // The buffer is exactly as long as the input, so one returned buffer carries the whole
    // recording and the size checks below can be exact.
    ASSERT_TRUE(recorder.SetBufferSize(24000));
    const std::string target = folder.Path("speech.wav");
    ASSERT_TRUE(recorder.Record(target)) << recorder.GetErrorText();
    EXPECT_EQ(recorder.GetMode(), CWaveRecorder::kRecording);
    EXPECT_EQ(recorder.GetRecordingPhase(), CWaveRecorder::kPhaseRecording);
    EXPECT_TRUE(recorder.IsDeviceOpen());
    // While recording, the samples go to a RAW file with the target's stem; the WAV is complete
    // only after Stop, which then removes the RAW file.
    EXPECT_TRUE(std::filesystem::exists(folder.Path("speech.RAW")));
    ASSERT_TRUE(WaitForBuffer(recorder));
    recorder.Stop();
    EXPECT_FALSE(recorder.IsDeviceOpen());
    EXPECT_EQ(recorder.GetRecordingPhase(), CWaveRecorder::kPhaseNone);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("speech.RAW")));

    const std::string wave = ReadFile(target);
    // The 56 bytes are 12 for the RIFF header, 24 for the fmt chunk, 12 for the fact chunk and 8
    // for the data chunk's header. That puts the fact value at 44, the data size at 52 and the
    // first sample at 56.
    ASSERT_EQ(wave.size(), 56u + 24000u);
    EXPECT_EQ(wave.substr(0, 4), "RIFF");
    EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wave.substr(36, 4), "fact");
    // The fact chunk counts samples and the data chunk bytes; they are equal here because a sample
    // is one byte on one channel.
    EXPECT_EQ(U32At(wave, 44), 24000u);
    EXPECT_EQ(wave.substr(48, 4), "data");
    EXPECT_EQ(U32At(wave, 52), 24000u);
    EXPECT_EQ(wave.substr(56), samples);

    // Two independent readers must accept the header as well. Their error output is joined to the
    // normal output, so a complaint shows up in the comparison.
    const std::string python = ShellOutput(
        "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); print(w.getframerate(), "
        "w.getsampwidth(), w.getnchannels(), w.getnframes())\" " +
        target + " 2>&1");
    EXPECT_EQ(python, "8000 1 1 24000\n");
    std::string soxi;
    // Each option prints one line: rate, bits, channels and samples, in the order of the expected
    // text.
    for (const char* option : {"-r", "-b", "-c", "-s"}) {
        soxi += ShellOutput(std::string("soxi ") + option + " " + target + " 2>&1");
    }
    EXPECT_EQ(soxi, "8000\n8\n1\n24000\n");
}

TEST_F(WaveRecorderTest, StopRightAfterRecordLeavesNoRawFileBehind) {
    // A device that gives no samples: its input is a folder.
    std::filesystem::create_directory(InputPath());
    CWaveRecorder recorder;
    const std::string target = folder.Path("none.wav");
    ASSERT_TRUE(recorder.Record(target)) << recorder.GetErrorText();
    recorder.Stop();
    EXPECT_EQ(recorder.GetMode(), CWaveRecorder::kIdle);
    EXPECT_FALSE(recorder.IsDeviceOpen());
    // The null device behind the failing input may still hand back silence
    // before the stop reaches the capture thread: then the WAV holds just that.
    if (recorder.GetTotalBytes() == 0) {
        // With no bytes recorded there must be no WAV at all, not even a bare header.
        EXPECT_FALSE(std::filesystem::exists(target));
    } else {
        EXPECT_EQ(ReadFile(target).size(), 56u + recorder.GetTotalBytes());
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("none.RAW")));
}

TEST_F(WaveRecorderTest, FailedWaveWriteKeepsTheRawFile) {
    const std::string samples = Samples(8000, 3);
    WriteInput(samples);
    // The target cannot be created: a folder has its name.
    const std::string target = folder.Path("busy.wav");
    std::filesystem::create_directory(target);
    CWaveRecorder recorder;
    ASSERT_TRUE(recorder.SetBufferSize(8000));
    ASSERT_TRUE(recorder.Record(target)) << recorder.GetErrorText();
    ASSERT_TRUE(WaitForBuffer(recorder));
    recorder.Stop();
    // The failure comes up only in Stop, where the WAV is written, so it is read from the
    // recorder's state afterwards. The error text must name the RAW file, since that is where the
    // recording still is.
    EXPECT_TRUE(recorder.HasFailed());
    EXPECT_NE(recorder.GetErrorText().find("busy.RAW"), std::string::npos)
        << recorder.GetErrorText();
    // The kept file holds the bare samples without a header, so nothing recorded is lost.
    EXPECT_EQ(ReadFile(folder.Path("busy.RAW")), samples);
}

TEST_F(WaveRecorderTest, RecordsToACallbackWithoutFiles) {
    const std::string samples = Samples(4000, 2);
    WriteInput(samples);
    CWaveRecorder recorder;
    ASSERT_TRUE(recorder.SetBufferSize(4000));
    std::string received;
    ASSERT_TRUE(recorder.RecordToCallback([&](const std::uint8_t* data, std::size_t length) {
        received.append(reinterpret_cast<const char*>(data), length);
    })) << recorder.GetErrorText();
    // The buffer size changes only while the recorder is idle.
    EXPECT_FALSE(recorder.SetBufferSize(100));
    ASSERT_TRUE(WaitForBuffer(recorder));
    recorder.Stop();
    // Compared only after Stop, when the buffer must have arrived once, whole and in order; a
    // second delivery would make the text longer than 4000 bytes.
    EXPECT_EQ(received, samples);
    EXPECT_FALSE(recorder.IsDeviceOpen());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Root()),
                            std::filesystem::directory_iterator()),
              3); // the configuration and the device's two files
}

TEST_F(WaveRecorderTest, PlaysTheSamplesToTheDeviceAndEndsByItself) {
    // An odd length is no multiple of any even buffer size, so the short last piece has to reach
    // the device too.
    const std::string samples = Samples(70001, 11);
    const std::string wave = folder.Path("play.wav");
    WriteWave(wave, samples);
    CWaveRecorder recorder;
    ASSERT_TRUE(recorder.Play(wave)) << recorder.GetErrorText();
    EXPECT_EQ(recorder.GetMode(), CWaveRecorder::kPlaying);
    EXPECT_EQ(recorder.GetRecordingPhase(), CWaveRecorder::kPhaseNone);
    EXPECT_TRUE(recorder.IsDeviceOpen());
    // A second Play while the device is open does not start.
    EXPECT_FALSE(recorder.Play(wave));
    ASSERT_TRUE(PlayToEnd(recorder));
    // The end of playback closes the device but leaves the mode, so an owner can tell a finished
    // playback from an idle recorder until it calls Stop.
    EXPECT_EQ(recorder.GetMode(), CWaveRecorder::kPlaying);
    EXPECT_FALSE(recorder.HasFailed()) << recorder.GetErrorText();
    EXPECT_EQ(ReadFile(OutputPath()), samples);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("play.RAW")));
    recorder.Stop();
    EXPECT_EQ(recorder.GetMode(), CWaveRecorder::kIdle);
}

TEST_F(WaveRecorderTest, StopCutsPlaybackAtOnce) {
    const std::string wave = folder.Path("long.wav");
    WriteWave(wave, Samples(200000, 5));
    CWaveRecorder recorder;
    ASSERT_TRUE(recorder.Play(wave)) << recorder.GetErrorText();
    // Nothing is polled between Play and Stop, so Stop alone must have closed the device and reset
    // the mode by the time it returns.
    recorder.Stop();
    EXPECT_FALSE(recorder.IsDeviceOpen());
    EXPECT_EQ(recorder.GetMode(), CWaveRecorder::kIdle);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("long.RAW")));
}

TEST_F(WaveRecorderTest, HostileWaveFilesPlayNothing) {
    const std::string good = MakeWave(Samples(100, 1));
    // Overwrites four bytes in a copy of the good file, lowest byte first. The offsets fit a
    // header without a fact chunk: format tag at 20, rate at 24, bits at 34 and data size at 40.
    auto withU32 = [&](std::size_t offset, std::uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = static_cast<char>(value >> (8 * i));
        }
        return bytes;
    };
    auto withU16 = [&](std::size_t offset, std::uint16_t value) {
        std::string bytes = good;
        bytes[offset] = static_cast<char>(value);
        bytes[offset + 1] = static_cast<char>(value >> 8);
        return bytes;
    };
    // A fmt chunk of 0x28 = 40 bytes that is otherwise well formed: the 16 real format bytes plus
    // 24 zeros, then the data chunk. Only the limit on its size can refuse it. The length 4 is
    // given because the literal contains zero bytes.
    std::string bigFormat = good.substr(0, 12) + "fmt " + std::string("\x28\0\0\0", 4) +
                            good.substr(20, 16) + std::string(24, '\0') + good.substr(36);
    // Each row spoils one thing, and `why` is a part of the error text, so a file refused for the
    // wrong reason fails too. Cut at 30 bytes, for example, the file ends inside the fmt data,
    // which runs from 20 to 36.
    const struct {
        const char* name;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"empty", "", "RIFF"},
        {"not riff", "RIFX" + good.substr(4), "RIFF"},
        {"header cut", good.substr(0, 30), "past the end"},
        {"data past end", withU32(40, 100000), "past the end"},
        {"fmt over 32 bytes", bigFormat, "16 to 32"},
        {"empty data", withU32(40, 0), "empty"},
        {"rate 0", withU32(24, 0), "is not played"},
        {"12 bits", withU16(34, 12), "is not played"},
        {"not PCM", withU16(20, 3), "is not played"},
        {"huge rate", withU32(24, 0x7FFFFFFF), "is not played"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Path("hostile.wav");
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before Play opens it; each round truncates the previous case.
        std::ofstream(path, std::ios::binary) << c.bytes;
        CWaveRecorder recorder;
        EXPECT_FALSE(recorder.Play(path));
        EXPECT_NE(recorder.GetErrorText().find(c.why), std::string::npos)
            << recorder.GetErrorText();
        EXPECT_FALSE(recorder.IsDeviceOpen());
        EXPECT_EQ(recorder.GetMode(), CWaveRecorder::kIdle);
        EXPECT_FALSE(std::filesystem::exists(folder.Path("hostile.RAW")));
    }
    // Checked once for all rows: had one of them played, the device's output file would be there.
    EXPECT_FALSE(std::filesystem::exists(OutputPath()));
}

TEST_F(WaveRecorderTest, DeviceThatDoesNotOpenGivesAlsasText) {
    // Replaces the fixture's "default" by a hardware card number that is not expected to exist, so
    // opening the device fails.
    WriteConfig("pcm.!default { type hw card 97 }\n");
    const std::string wave = folder.Path("play.wav");
    // The file itself is valid, so the error can come only from the device.
    WriteWave(wave, Samples(100, 1));
    CWaveRecorder recorder;
    EXPECT_FALSE(recorder.Play(wave));
    EXPECT_NE(recorder.GetErrorText().find("does not open"), std::string::npos)
        << recorder.GetErrorText();
    // A recording that cannot open the device must not leave an empty RAW file either.
    EXPECT_FALSE(recorder.Record(folder.Path("rec.wav")));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("rec.RAW")));
}

} // namespace
