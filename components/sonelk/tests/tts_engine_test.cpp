// The converter's parts without the bus: the text's pauses, the voice
// search against the installed library, the file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "components/sonelk/speech_synthesizer.h"
#include "components/sonelk/tests/tts_support.h"
#include "components/sonelk/tts_engine.h"
#include "platform/tests/support/temp_folder.h"

namespace {

// SplitText has to take out only a closed mark that holds a number; a malformed mark must come
// back letter by letter, or words would vanish from the speech.
TEST(TtsText, PausesAreTakenOutAndEverythingElseIsSpokenAsWritten) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, int>> pieces;
    };
    // Each piece carries the pause that follows it, so the last one has 0, and a mark at the very
    // start leaves an empty piece in front. Tab, 0x01 and 0x7F each turn into a space. The last
    // literal is written in two parts because \x01 followed directly by c would be read as one
    // longer hex escape.
    const Case cases[] = {
        {"Alarm", {{"Alarm", 0}}},
        {"Halle 3\\pau=300\\Brand", {{"Halle 3", 300}, {"Brand", 0}}},
        {"\\pau=0\\x", {{"", 0}, {"x", 0}}},
        {"a\\pau=\\b", {{"a\\pau=\\b", 0}}},                          // no number: words
        {"a\\pau=12", {{"a\\pau=12", 0}}},                            // not closed: words
        {"a\\pau=99999999999999999999\\b", {{"a", 10000}, {"b", 0}}}, // bounded
        {"a\tb\x01"
         "c\x7F",
         {{"a b c ", 0}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, int>> got;
        for (const TtsTextPiece& piece : CSpeechSynthesizer::SplitText(c.text)) {
            got.emplace_back(piece.text, piece.pauseMs);
        }
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST(TtsEngine, TheSearchFindsTheVoiceOfTheLanguageAndGender) {
    CSpeechSynthesizer synthesizer;
    ASSERT_TRUE(synthesizer.Start().ok());
    const std::vector<TtsVoice>& voices = synthesizer.GetVoices();
    struct Case {
        std::uint16_t language;
        std::uint16_t gender;
        const char* voice; // nullptr: none
    };
    // 0x0807 has no full-id row, so its low ten bits (0x07) lead to "de". 0x007F and 0x0000 match
    // no row at all. The "+f3" case needs an installed library without a female German voice.
    const Case cases[] = {
        {0x0407, 2, "gmw/de"}, {0x0407, 0, "gmw/de"},    {0x0407, 1, "gmw/de+f3"},
        {0x0807, 2, "gmw/de"}, {0x0409, 2, "gmw/en-US"}, {0x0809, 2, "gmw/en"},
        {0x040C, 2, "roa/fr"}, {0x007F, 2, nullptr},     {0x0000, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh engine per case: one that has its voice returns true at once and would hide the
        // next search.
        CTtsConvertEngine engine;
        const bool found = engine.FindMode(voices, c.language, c.gender);
        EXPECT_EQ(found, c.voice != nullptr) << std::hex << c.language;
        if (c.voice != nullptr) {
            EXPECT_EQ(engine.GetVoice(), c.voice) << std::hex << c.language;
        }
    }
    EXPECT_EQ(TtsLocaleLanguage("de_DE.UTF-8"), "de");
    EXPECT_EQ(TtsLocaleLanguage("C.UTF-8"), "en");
    EXPECT_EQ(TtsLocaleLanguage(""), "en");

    // One search per key; a failed key is searched again.
    CTtsMap map;
    const auto first = map.GetEngine(voices, 0x0407, 2);
    EXPECT_EQ(map.GetEngine(voices, 0x0407, 2), first);
    EXPECT_EQ(map.GetSearchCount(), 1);
    // Two failures add two searches to the one that succeeded, hence the count of 3 below.
    EXPECT_EQ(map.GetEngine(voices, 0x007F, 2), nullptr);
    EXPECT_EQ(map.GetEngine(voices, 0x007F, 2), nullptr);
    EXPECT_EQ(map.GetSearchCount(), 3);
    // A conversion's engine outlives the map's clearing.
    map.Clear();
    // The map has dropped its share by now, so the engine lives through this pointer alone.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetVoice(), "gmw/de");
}

TEST(TtsWaveFile, IsWrittenAnewWithMode0600AndReplacesALinkWithoutFollowingIt) {
    TempFolder folder;
    // The link below points here; writing through it would overwrite "keep".
    const std::string target = folder.Path("victim.txt");
    { std::ofstream(target) << "keep"; }
    const std::string path = folder.Path("TTS1.WAV");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(CSpeechSynthesizer::WriteWaveFile(path, 22050, {1, -2, 3}));
    EXPECT_EQ(ReadFile(target), "keep");
    struct stat info {};
    // lstat looks at the path itself, where stat would follow a link that was still there and
    // report on its target.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const WaveSamples wave = ReadWaveSamples(path);
    EXPECT_TRUE(wave.ok);
    EXPECT_EQ(wave.sampleRate, 22050);
    EXPECT_EQ(wave.samples, (std::vector<std::int16_t>{1, -2, 3}));
    // A folder that is not there: false, nothing left.
    EXPECT_FALSE(CSpeechSynthesizer::WriteWaveFile(folder.Path("none/x.wav"), 22050, {1}));
    EXPECT_FALSE(CSpeechSynthesizer::WriteWaveFile("relative.wav", 22050, {1}));
}

} // namespace
