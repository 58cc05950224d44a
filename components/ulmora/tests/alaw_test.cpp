// A-law against sox (raw A-law with reversed bits), for every 16-bit sample
// and every code. sox rounds its input to 13 bits before encoding, while
// the common reference conversion truncates; so sox is given each sample
// as a 32-bit value half a 13-bit step lower, which its rounding brings to
// the truncated value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/ulmora/alaw.h"
#include "components/ulmora/tests/support/voice_test_files.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using namespace ulmora;

class ALawCodecSox : public ::testing::Test {
protected:
    void SetUp() override {
        if (!voice_test::HasSox()) {
            GTEST_SKIP() << "sox is not installed";
        }
    }
    TempFolder m_folder;
};

TEST_F(ALawCodecSox, EveryOneOfThe65536SamplesEncodesAsSoxEncodesIt) {
    std::string input;
    for (int sample = -32768; sample <= 32767; ++sample) {
        const std::int64_t lowered = std::int64_t{sample} * 65536 - 4 * 65536;
        voice_test::PutLittle(
            input, static_cast<std::uint32_t>(lowered < INT32_MIN ? INT32_MIN : lowered), 4);
    }
    voice_test::WriteFile(m_folder.Path("in.raw"), input);
    const std::string command = "sox -D -t raw -r 8000 -e signed -b 32 -c 1 " +
                                m_folder.Path("in.raw") + " -t raw -e a-law -X " +
                                m_folder.Path("out.alw") + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string sox = voice_test::ReadFile(m_folder.Path("out.alw"));
    ASSERT_EQ(sox.size(), 65536U);
    int differences = 0;
    for (int sample = -32768; sample <= 32767; ++sample) {
        const std::uint8_t ours = ReverseBits(LinearToALaw(static_cast<std::int16_t>(sample)));
        const auto theirs =
            static_cast<std::uint8_t>(sox[static_cast<std::size_t>(sample + 32768)]);
        if (ours != theirs && ++differences <= 5) {
            ADD_FAILURE() << "sample " << sample << ": ours " << int(ours) << ", sox "
                          << int(theirs);
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST_F(ALawCodecSox, EveryCodeDecodesAsSoxDecodesIt) {
    std::string codes;
    for (int code = 0; code < 256; ++code) {
        codes += static_cast<char>(code);
    }
    voice_test::WriteFile(m_folder.Path("codes.alw"), codes);
    const std::string command = "sox -D -t raw -r 8000 -e a-law -X -c 1 " +
                                m_folder.Path("codes.alw") + " -t raw -e signed -b 16 " +
                                m_folder.Path("out.raw");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::int16_t> sox = voice_test::ReadSamples(m_folder.Path("out.raw"));
    ASSERT_EQ(sox.size(), 256U);
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(ALawToLinear(ReverseBits(static_cast<std::uint8_t>(code))), sox[code])
            << "file byte " << code;
    }
}

TEST(ALawCodec, TheFileByte0xABIsTheCode0xD5AndDecodesTo8) {
    EXPECT_EQ(ReverseBits(0xAB), 0xD5);
    EXPECT_EQ(ALawToLinear(ReverseBits(0xAB)), 8);
    // The smallest negative samples share the smallest step with 0 to 15.
    for (const int sample : {-1, -7, -16}) {
        EXPECT_EQ(ALawToLinear(LinearToALaw(static_cast<std::int16_t>(sample))), -8) << sample;
    }
    EXPECT_EQ(ALawToLinear(LinearToALaw(32767)), 32256);
    EXPECT_EQ(ALawToLinear(LinearToALaw(-32768)), -32256);
}

} // namespace
