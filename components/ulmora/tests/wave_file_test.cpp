// The WAVE reader's rate conversion and sample scale, and the writer's
// files as sox, soxi and Python's wave module read them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/ulmora/tests/support/voice_test_files.h"
#include "components/ulmora/wave_file.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using ulmora::CWaveFile;
using voice_test::WaveBytes;
using voice_test::WaveLayout;

// Builds small WAVE files in a temporary folder and compares what CWaveFile reads back with values
// worked out from the sample times. Samples come out as 32-bit integers at 256 times the 16-bit
// scale, so the expected values carry that factor. ReadAll drains a file at a requested rate and
// also checks that reading stopped at the end of the data. The writer tests share a fixture that
// closes its file before anything reads it, and outside programs then judge the result.
std::vector<std::int32_t> ReadAll(const std::string& path, std::uint32_t rate) {
    CWaveFile wave;
    EXPECT_EQ(wave.OpenRead(path, rate), CWaveFile::OpenResult::Opened) << wave.GetErrorText();
    std::vector<std::int32_t> samples;
    std::int32_t sample = 0;
    while (wave.ReadSample(sample)) {
        samples.push_back(sample);
    }
    EXPECT_TRUE(wave.IsEnd());
    return samples;
}

// Sample i has the value i, so a value read back tells which source sample it came from. Counts
// must stay within 32768 for the cast to keep that true.
std::vector<std::int16_t> Ramp(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(i);
    }
    return samples;
}

TEST(VoiceFileWaveReader, At8000ToThe7200OfTheModemEachSampleIsTheLastOneBeforeItsTime) {
    TempFolder folder;
    voice_test::WriteFile(folder.Path("a.wav"), WaveBytes({8000, 1, 16}, Ramp(8000)));
    const std::vector<std::int32_t> samples = ReadAll(folder.Path("a.wav"), 7200);
    // One second of input gives about 8000 x 1250 / 1388 = 7204 outputs; the bound leaves room at
    // the end.
    ASSERT_GT(samples.size(), 7100U);
    for (std::size_t k = 1; k <= samples.size(); ++k) {
        // Periods of 100 ns: 1250 for the file, 1388 for the output.
        std::int64_t last = 0;
        // The comparison is strict: a source sample due exactly at the output's time does not
        // count yet. Output 9 falls at 12492, before source 10 at 12500, and takes 9; output 10 at
        // 13880 is already past source 11 at 13750, so source 10 is dropped.
        while ((last + 1) * 1250 < std::int64_t(k) * 1388) {
            ++last;
        }
        ASSERT_EQ(samples[k - 1], last * 256) << "output " << k;
    }
}

TEST(VoiceFileWaveReader, At44100TheSamplesAreAveragedBeforeDecimation) {
    TempFolder folder;
    // A constant level is kept; the highest tone of the file is damped.
    voice_test::WriteFile(folder.Path("level.wav"),
                          WaveBytes({44100, 1, 16}, std::vector<std::int16_t>(44100, 1000)));
    const std::vector<std::int32_t> level = ReadAll(folder.Path("level.wav"), 7200);
    ASSERT_GT(level.size(), 7000U);
    // The first output is still below the level because the average has not settled; the last has
    // to be within 6 units, far less than one 16-bit step of 256.
    EXPECT_LT(level.front(), 1000 * 256);
    EXPECT_NEAR(level.back(), 1000 * 256, 6);

    std::vector<std::int16_t> highest(44100);
    // The sign changes at each sample, which makes a tone of half the file's rate, 22050 Hz.
    // Picking samples without averaging would return it at its full 16000.
    for (std::size_t i = 0; i < highest.size(); ++i) {
        highest[i] = i % 2 == 0 ? 16000 : -16000;
    }
    voice_test::WriteFile(folder.Path("highest.wav"), WaveBytes({44100, 1, 16}, highest));
    const std::vector<std::int32_t> damped = ReadAll(folder.Path("highest.wav"), 7200);
    // The first 100 outputs are left out so that the average can settle; after them less than a
    // quarter of the amplitude may remain.
    for (std::size_t i = 100; i < damped.size(); ++i) {
        ASSERT_LT(std::abs(damped[i]), 16000 * 256 / 4) << i;
    }
}

TEST(VoiceFileWaveReader, StereoGivesItsFirstChannelAnd8BitsTheLevelOf16Bits) {
    TempFolder folder;
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 100; ++i) {
        // The second channel is the first one negated, so taking the wrong channel flips the sign
        // and mixing the two gives zero.
        stereo.push_back(static_cast<std::int16_t>(i * 100));
        stereo.push_back(static_cast<std::int16_t>(-i * 100));
    }
    voice_test::WriteFile(folder.Path("stereo.wav"), WaveBytes({8000, 2, 16}, stereo));
    const std::vector<std::int32_t> left = ReadAll(folder.Path("stereo.wav"), 8000);
    ASSERT_EQ(left.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(left[i], i * 100 * 256);
    }
    // These are all multiples of 256, so 8 bits hold them without loss and the two files can be
    // compared for equality. 32512 is 127 x 256, the highest such level.
    const std::vector<std::int16_t> loud = {16384, -16384, 0, 32512, -32768};
    voice_test::WriteFile(folder.Path("8.wav"), WaveBytes({8000, 1, 8}, loud));
    voice_test::WriteFile(folder.Path("16.wav"), WaveBytes({8000, 1, 16}, loud));
    EXPECT_EQ(ReadAll(folder.Path("8.wav"), 8000), ReadAll(folder.Path("16.wav"), 8000));
}

TEST(VoiceFileWaveReader, AnUpsampledRampStaysARampAndOtherChunksAreSkipped) {
    TempFolder folder;
    using voice_test::Chunk;
    // The three bytes of "odd" give the LIST chunk an odd length, after which RIFF places a pad
    // byte before the next chunk. The fact chunk puts another stranger between the format and the
    // data.
    const std::string form = voice_test::RiffForm(
        Chunk("LIST", "odd") + Chunk("fmt ", voice_test::FormatChunkBody({4000, 1, 16})) +
        Chunk("fact", "1234") + Chunk("data", voice_test::SampleBytes(Ramp(400), 16)));
    voice_test::WriteFile(folder.Path("ramp.wav"), form);
    const std::vector<std::int32_t> samples = ReadAll(folder.Path("ramp.wav"), 8000);
    ASSERT_GT(samples.size(), 780U);
    for (std::size_t k = 1; k < samples.size(); ++k) {
        // Output k at k x 1250 on a source of period 2500: half a step each.
        ASSERT_EQ(samples[k - 1], std::int32_t(k) * 128) << k;
    }
}

TEST(VoiceFileWaveReader, TheCompressionCurveDoublesQuietSamplesAndClipsAtTheTop) {
    struct Case {
        std::int32_t in;
        std::int32_t out;
    };
    // 5592405 is a third of the limit 16777215 and still doubles exactly. One step further the
    // gain is already lower: 5592406 doubled would be 11184812, but the curve gives 11184811.
    // Inputs beyond the limit are held at it, with either sign.
    for (const Case& c : {Case{0, 0}, Case{1000, 2000}, Case{-1000, -2000}, Case{5592405, 11184810},
                          Case{-5592406, -11184811}, Case{16777215, 16777215},
                          Case{30000000, 16777215}, Case{-30000000, -16777215}}) {
        EXPECT_EQ(ulmora::InterpolateTable(c.in), c.out) << c.in;
    }
}

class VoiceFileWaveWriter : public ::testing::Test {
protected:
    // 0.9 s of a ramp at 7200 per second, written as 8000 per second.
    void SetUp() override {
        CWaveFile wave;
        // The rate passed here is that of the samples handed in; the file itself comes out at
        // 8000.
        ASSERT_EQ(wave.OpenWrite(m_folder.Path("out.wav"), 7200), CWaveFile::OpenResult::Opened);
        for (int i = 0; i < 6480; ++i) {
            // The ramp climbs by 4 from -12960 to 12956, inside the 16-bit range, and is raised to
            // the 256-fold scale.
            wave.WriteSample((i * 4 - 12960) * 256);
        }
        ASSERT_TRUE(wave.Close());
    }
    TempFolder m_folder;
};

TEST_F(VoiceFileWaveWriter, WritesEightThousandSamplesASecondThatStillFormTheRamp) {
    const std::vector<std::int16_t> samples = voice_test::ReadWrittenWave(m_folder.Path("out.wav"));
    // 6480 periods of 138888 ns divided by 125000 ns give 7200 samples.
    ASSERT_NEAR(double(samples.size()), 7200.0, 2.0);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // Source times k x 125000 ns over a period of 138888 ns.
        const std::int64_t expected = -12960 + std::int64_t(k) * 125000 * 4 / 138888;
        ASSERT_NEAR(samples[k], expected, 1) << k;
    }
}

TEST_F(VoiceFileWaveWriter, SoxiAndPythonsWaveReadWhatWasWritten) {
    const std::string path = m_folder.Path("out.wav");
    const std::size_t count = voice_test::ReadWrittenWave(path).size();
    if (voice_test::HasSox()) {
        EXPECT_EQ(ShellOutput("soxi -r " + path), "8000\n");
        EXPECT_EQ(ShellOutput("soxi -c " + path), "1\n");
        EXPECT_EQ(ShellOutput("soxi -b " + path), "16\n");
        EXPECT_EQ(ShellOutput("soxi -s " + path), std::to_string(count) + "\n");
        // sox's samples are the ones written.
        ASSERT_EQ(std::system(("sox " + path + " -t raw " + m_folder.Path("data.raw")).c_str()), 0);
        // The samples begin after a 44-byte header, and sox must return them byte for byte.
        EXPECT_EQ(voice_test::ReadFile(m_folder.Path("data.raw")),
                  voice_test::ReadFile(path).substr(44));
    }
    const std::string script = voice_test::Python() +
                               " -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                               "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                               "w.getnframes(), w.getcomptype())' " +
                               path;
    // One channel, two bytes a sample, 8000 per second, and no compression.
    EXPECT_EQ(ShellOutput(script), "1 2 8000 " + std::to_string(count) + " NONE\n");
}

TEST(VoiceFileWave, AnOpenFileIsNotOpenedAgain) {
    TempFolder folder;
    CWaveFile wave;
    ASSERT_EQ(wave.OpenWrite(folder.Path("a.wav"), 8000), CWaveFile::OpenResult::Opened);
    EXPECT_EQ(wave.OpenRead(folder.Path("a.wav"), 8000), CWaveFile::OpenResult::AlreadyOpen);
    EXPECT_EQ(wave.OpenWrite(folder.Path("b.wav"), 8000), CWaveFile::OpenResult::AlreadyOpen);
    EXPECT_TRUE(wave.Close());
    // Nothing was written, so the file is a bare header. The refused opens must leave the first
    // one able to close properly.
    EXPECT_EQ(voice_test::ReadFile(folder.Path("a.wav")).size(), 44U);
}

} // namespace
