// The voice-modem ADPCM against a reference model in Python written from
// the codec's equations: the same bytes from the same samples and the same
// samples from the same bytes, for 2, 3 and 4 bits, for tone sweeps, loud
// and quiet noise, input steered at the silence word (which the encoder
// must never complete) and streams with silence escapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "components/ulmora/rockwell_codec.h"
#include "components/ulmora/tests/support/voice_test_files.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using ulmora::CRockwellCodec;
using voice_test::ReadFile;
using voice_test::ReadSamples;
using voice_test::ReferenceModel;
using voice_test::WriteFile;
using voice_test::WriteSamples;

// Runs one whole stream through a codec of its own, so nothing the predictor learned from one
// signal reaches the next. Both callbacks work on locals of this function: the source walks the
// vector by index, the sink collects the packed bytes.
std::string EncodeWithCodec(int bits, const std::vector<std::int16_t>& samples) {
    CRockwellCodec codec(bits);
    std::size_t next = 0;
    std::string bytes;
    codec.Encode(
        [&](std::int16_t& x) {
            // The end is tested before the read, so an empty vector ends the stream on the first
            // call without touching samples[0].
            if (next == samples.size()) {
                return false;
            }
            x = samples[next++];
            return true;
        },
        [&](std::uint8_t byte) { bytes += static_cast<char>(byte); });
    return bytes;
}

// The way back from EncodeWithCodec, again with a fresh codec. The source may be asked for blocks
// of any size, because the position in the bytes is kept between the calls.
std::vector<std::int16_t> DecodeWithCodec(int bits, const std::string& bytes) {
    CRockwellCodec codec(bits);
    std::size_t next = 0;
    std::vector<std::int16_t> samples;
    const bool done = codec.Decode(
        [&](std::uint8_t* data, std::size_t size) {
            // Fills the block as far as bytes remain. The last block may be short, and the call
            // after it returns 0, which ends the stream.
            std::size_t got = 0;
            while (got < size && next < bytes.size()) {
                data[got++] = static_cast<std::uint8_t>(bytes[next++]);
            }
            return got;
        },
        [&](std::int16_t y) {
            samples.push_back(y);
            return true;
        });
    // The sink above never refuses a sample, so Decode has to report a complete stream. This is an
    // EXPECT because gtest's ASSERT macros only work in functions that return void.
    EXPECT_TRUE(done);
    return samples;
}

// A sine that rises from 100 Hz to just under 3500 Hz at 7200 samples a second, below the limit of
// 3600. The phase is summed up step by step, so the wave has no jumps while the frequency moves.
// Halfway the frequency is 1800 Hz and each sample advances the phase by a quarter turn.
std::vector<std::int16_t> Sweep(std::size_t count, double amplitude) {
    std::vector<std::int16_t> samples(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double frequency = 100 + 3400.0 * double(i) / double(count);
        phase += 2 * M_PI * frequency / 7200;
        samples[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)));
    }
    return samples;
}

// Even noise between -amplitude and +amplitude, both included, so the amplitude may be at most
// 32767. The seed is fixed; should another standard library draw other values, the codec and the
// model still get the same ones.
std::vector<std::int16_t> Noise(std::size_t count, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(-amplitude, amplitude);
    std::vector<std::int16_t> samples(count);
    for (std::int16_t& sample : samples) {
        sample = static_cast<std::int16_t>(level(random));
    }
    return samples;
}

// Looks for the word at even offsets only, because that is how the stream is read back. In the
// bytes 00 1C C1 the word 0xC11C is not found, since it begins at offset 1. An odd last byte is
// left out.
bool HasAlignedWord(const std::string& bytes, std::uint16_t word) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if ((static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8) ==
            word) {
            return true;
        }
    }
    return false;
}

// The tests that compare with the Python model. Data passes to the model and back through files in
// the test's folder, and each call overwrites the files of the one before.
class RockwellCodecReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system((voice_test::Python() + " --version >/dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << "python3 is not installed";
        }
    }

    // The shell splits the arguments, so the paths in them must hold no blanks. A failed run is
    // recorded but does not stop the test; the caller then reads whatever file is there, and a
    // missing one reads as empty.
    std::string Run(const std::string& arguments) {
        const std::string command = ReferenceModel() + " " + arguments;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return command;
    }

    std::string ReferenceEncode(int bits, const std::vector<std::int16_t>& samples,
                                int* substitutions = nullptr) {
        WriteSamples(m_folder.Path("in.raw"), samples);
        Run("encode " + std::to_string(bits) + " " + m_folder.Path("in.raw") + " " +
            m_folder.Path("out.bin") + " " + m_folder.Path("count.txt"));
        // The count of codes the model replaced is read only on request, as std::stoi throws when
        // the file holds no number.
        if (substitutions != nullptr) {
            *substitutions = std::stoi(ReadFile(m_folder.Path("count.txt")));
        }
        return ReadFile(m_folder.Path("out.bin"));
    }

    std::vector<std::int16_t> ReferenceDecode(int bits, const std::string& bytes) {
        WriteFile(m_folder.Path("in.bin"), bytes);
        Run("decode " + std::to_string(bits) + " " + m_folder.Path("in.bin") + " " +
            m_folder.Path("out.raw"));
        return ReadSamples(m_folder.Path("out.raw"));
    }

    // Samples the model itself makes up to lead an encoder towards the silence word. The test that
    // uses them checks that they did.
    std::vector<std::int16_t> Steered(int bits, std::size_t count, unsigned seed) {
        Run("steer " + std::to_string(bits) + " " + std::to_string(count) + " " +
            std::to_string(seed) + " " + m_folder.Path("steer.raw"));
        return ReadSamples(m_folder.Path("steer.raw"));
    }

    TempFolder m_folder;
};

struct Signal {
    const char* name;
    std::vector<std::int16_t> samples;
};

TEST_F(RockwellCodecReference, EncodesAndDecodesLikeTheModelForEveryBitCount) {
    const std::vector<Signal> signals = {
        {"sweep", Sweep(6000, 12000)},
        {"loud sweep", Sweep(3000, 32767)},
        {"quiet noise", Noise(4000, 300, 7)},
        {"full-scale noise", Noise(4000, 32767, 11)},
    };
    for (const int bits : {2, 3, 4}) {
        for (const Signal& signal : signals) {
            SCOPED_TRACE(std::string(signal.name) + ", " + std::to_string(bits) + " bits");
            // The encoder is checked first and with ASSERT, so the decoders below are compared on
            // bytes that both encoders agree on.
            const std::string ours = EncodeWithCodec(bits, signal.samples);
            ASSERT_EQ(ours, ReferenceEncode(bits, signal.samples));
            // Whole bytes, rounded up. For these lengths the division is exact: 3000 samples of 3
            // bits are 9000 bits, or 1125 bytes.
            EXPECT_EQ(ours.size(), (signal.samples.size() * bits + 7) / 8);
            EXPECT_EQ(DecodeWithCodec(bits, ours), ReferenceDecode(bits, ours));
        }
    }
}

TEST_F(RockwellCodecReference, TheEncoderNeverCompletesTheSilenceWord) {
    for (const int bits : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::vector<std::int16_t> steered = Steered(bits, 8000, 5);
        int substitutions = 0;
        const std::string reference = ReferenceEncode(bits, steered, &substitutions);
        // The input must have driven the model to the word, or this shows nothing.
        ASSERT_GT(substitutions, 0);
        const std::string ours = EncodeWithCodec(bits, steered);
        ASSERT_EQ(ours, reference);
        EXPECT_FALSE(HasAlignedWord(ours, CRockwellCodec(bits).GetSilenceWord()));
        // 8000 samples fill 1000 bytes for each bit of a code, so there is no padding and the
        // count must match exactly. An escape in the stream would swallow a count word and change
        // the number of samples.
        EXPECT_EQ(DecodeWithCodec(bits, ours).size(), steered.size());
    }
}

TEST_F(RockwellCodecReference, SilenceEscapesDecodeLikeTheModel) {
    for (const int bits : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::uint16_t silence = CRockwellCodec(bits).GetSilenceWord();
        // Low byte first, as the decoder reads its words: 0xC11C becomes the bytes 1C C1.
        const std::string word{static_cast<char>(silence & 0xFF), static_cast<char>(silence >> 8)};
        // 800 samples give 200, 300 or 400 bytes. The length is even for every bit count, so a
        // word appended to it lies on a word boundary and is seen as an escape.
        const std::string speech = EncodeWithCodec(bits, Sweep(800, 9000));
        // Counts with a zero byte are built with an explicit length, or the string would end
        // before that byte.
        const std::vector<std::string> streams = {
            // speech, 2 x 3 silent samples, speech again
            speech + word + std::string("\x03\x00", 2) + speech,
            // an odd speech length puts the escape off its word: then it is speech
            speech.substr(1) + word + std::string("\x05\x00", 2) + speech,
            // the count as a last single byte
            speech + word + "\x04",
            // an escape without a count ends the stream
            speech + word,
            // an odd last byte counts as 8 bits
            speech + "\x5A",
        };
        for (std::size_t i = 0; i < streams.size(); ++i) {
            SCOPED_TRACE("stream " + std::to_string(i));
            EXPECT_EQ(DecodeWithCodec(bits, streams[i]), ReferenceDecode(bits, streams[i]));
        }
        // The escape itself: 2 x 3 samples of 0 right after the speech.
        const std::vector<std::int16_t> decoded = DecodeWithCodec(bits, streams[0]);
        // This comes to 800 again, so the six silent samples are numbers 800 to 805. The size
        // check after it keeps the loop inside the vector.
        const std::size_t speechSamples = speech.size() * 8 / bits;
        ASSERT_GE(decoded.size(), speechSamples + 6);
        for (std::size_t j = speechSamples; j < speechSamples + 6; ++j) {
            EXPECT_EQ(decoded[j], 0) << j;
        }
    }
}

// Bytes written by hand, with no need for Python, so this runs where the comparison with the model
// is skipped.
TEST(RockwellCodec, AWordThatHappensToEqualTheSilenceWordIsReadAsAnEscape) {
    // 0xC11C followed by the count 2: four samples of silence, nothing else.
    EXPECT_EQ(DecodeWithCodec(4, std::string("\x1C\xC1\x02\x00", 4)),
              std::vector<std::int16_t>(4, 0));
    // The same bytes swapped are speech: four codes per word.
    EXPECT_EQ(DecodeWithCodec(4, std::string("\xC1\x1C\x02\x00", 4)).size(), 8U);
}

// Seven codes of 4 bits are 28 bits, so the fourth byte is half full. A code depends only on the
// samples up to its own, which is why six samples must give the same first three bytes.
TEST(RockwellCodec, AnOddSampleCountEndsWithTheLastCodeInTheLowNibble) {
    const std::vector<std::int16_t> samples = Sweep(7, 5000);
    const std::string bytes = EncodeWithCodec(4, samples);
    ASSERT_EQ(bytes.size(), 4U);
    const std::string six =
        EncodeWithCodec(4, std::vector<std::int16_t>(samples.begin(), samples.end() - 1));
    EXPECT_EQ(bytes.substr(0, 3), six);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[3]) & 0xF0, 0);
}

// Worked through: 1 x 16384 doubled is 32768, the rounding adds 32768, and the upper half of 65536
// is 1. With -1 the same sum is 0. Two factors of -32768 are the one pair whose doubled product
// leaves 32 bits, and the result is -32768, not a saturated 32767.
TEST(RockwellCodec, QMulRoundsAndWrapsLikeTheFixedPointUnit) {
    EXPECT_EQ(ulmora::QMul(16384, 16384), 8192);     // 0.5 x 0.5
    EXPECT_EQ(ulmora::QMul(1, 16384), 1);            // 0.5 rounded up
    EXPECT_EQ(ulmora::QMul(-1, 16384), 0);           // -0.5 rounded up
    EXPECT_EQ(ulmora::QMul(-32768, -32768), -32768); // doubled 2^31 wraps
}

} // namespace
