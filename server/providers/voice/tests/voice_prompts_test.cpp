// Spoken numbers in prompt mode as the words the prompts say, the file
// names, and speech mode through the real converter.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/tests/support/temp_folder.h"
#include "server/providers/voice/voice_files.h"
#include "server/providers/voice/voice_prompts.h"

namespace {

// What the recorded prompts of group 0 say; group 4 prompt 4 is the unit.
std::string Word(const std::string& file) {
    // The position in the table is the prompt number, so the order matters: S0013 is "Sechzehn",
    // S0024 is "Hundert" and S0031 is "Komma". There is no entry for thirteen to fifteen; thirteen
    // is expected below as two prompts, "Drei Zehn".
    static const char* const kGroup0[] = {
        "Null",      "Eins",    "Zwei",    "Drei",    "Vier",    "Fünf",        "Sechs",
        "Sieben",    "Acht",    "Neun",    "Zehn",    "Elf",     "Zwölf",       "Sechzehn",
        "Siebzehn",  "Achzehn", "Zwanzig", "Dreißig", "Vierzig", "Fünfzig",     "Sechzig",
        "Siebzig",   "Achzig",  "Neunzig", "Hundert", "Tausend", "EineMillion", "Ein",
        "Millionen", "minus",   "und",     "Komma"};
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is kept whole. In
    // "S0503.ALW" the two digits after the S are the group, 5, and the next two the prompt, 3.
    const std::string name = file.substr(file.rfind('/') + 1);
    const int group = std::stoi(name.substr(1, 2));
    const int number = std::stoi(name.substr(3, 2));
    if (group == 0 && number < 32) {
        return kGroup0[number];
    }
    if (group == 4 && number == 4) {
        return "Euro";
    }
    if (group == 5) {
        return std::string(1, static_cast<char>('A' + number));
    }
    // A prompt without a known word comes back as its file name, so a failed comparison shows
    // which file was chosen.
    return name;
}

std::string Words(const std::vector<std::string>& files) {
    std::string words;
    for (const std::string& file : files) {
        // An empty list stays an empty text, which is what the 1e12 row compares with.
        words += (words.empty() ? "" : " ") + Word(file);
    }
    return words;
}

TEST(VoicePrompts, NumbersDigitsAmountsAndTextsSayTheirWords) {
    const SpeechLanguage prompts; // language 0: prompt mode
    VoicePrompts voice(prompts);
    struct Case {
        int mode; // SpeakValue's: 0 number, 1 digits, 2 amount
        double value;
        int decimals;
        const char* words;
    };
    // Rows worth keeping: 0.29 times 100 is slightly under 29 in a double, so cutting instead of
    // rounding would say 28; 3.999 at two decimals has to carry into the whole euros; 12.05 must
    // keep the zero behind the comma; 1e12 succeeds but says nothing.
    const Case cases[] = {
        {0, 0, -1, "Null"},
        {0, 13, -1, "Drei Zehn"},
        {0, 16, -1, "Sechzehn"},
        {0, 21, -1, "Ein und Zwanzig"},
        {0, 100, -1, "Hundert"},
        {0, 101, -1, "Ein Hundert Eins"},
        {0, 200, -1, "Zwei Hundert"},
        {0, 342, -1, "Drei Hundert Zwei und Vierzig"},
        {0, 1100, -1, "Ein Tausend Hundert"},
        {0, 1000000, -1, "EineMillion"},
        {0, 1000001, -1, "EineMillion Eins"},
        {0, 2000021, -1, "Zwei Millionen Ein und Zwanzig"},
        {0, 1e12, -1, ""},
        {0, -7.25, 2, "minus Sieben Komma Zwei Fünf"},
        {0, 7.25, 0, "Sieben"},
        {0, 0.5, -1, "Null Komma Fünf"},
        {1, 12.05, -1, "Eins Zwei Komma Null Fünf"},
        {1, 0.5, -1, "Null Komma Fünf"},
        {1, 0.05, -1, "Null Komma Null Fünf"},
        {1, -30, -1, "minus Drei Null"},
        {2, 0.29, 2, "Null Euro Neun und Zwanzig"},
        {2, 12, 2, "Zwölf Euro"},
        {2, 3.999, 2, "Vier Euro"},
    };
    for (const Case& c : cases) {
        // The list starts with an entry that is no prompt name, so SpeakValue must replace the
        // list and not append to it; Word would throw in stoi on what was left.
        std::vector<std::string> files{"left over"};
        EXPECT_TRUE(voice.SpeakValue("/voice", c.value, c.decimals, c.mode, kVoiceFileWave, files));
        EXPECT_EQ(Words(files), c.words) << c.mode << " " << c.value;
    }
    std::vector<std::string> files;
    EXPECT_TRUE(
        voice.SpeakNumber("/voice", 0, -1, kVoiceFileWave, files, VoicePrompts::kNothingForZero));
    EXPECT_TRUE(files.empty());
    // Letters ignore case, '-', '+' and ',' have words of their own, and '?' adds no file.
    EXPECT_TRUE(VoicePrompts::SpeakText("/voice", "a-1+z,?", kVoiceFileWave, files));
    EXPECT_EQ(Words(files), "A minus Eins und Z Komma");
}

TEST(VoicePrompts, FileNamesAndNumberTexts) {
    EXPECT_EQ(VoicePrompts::GetPromptFileName("/voice", 0, 24, kVoiceFileWave), "/voice/S0024.WAV");
    // A folder that already ends in a slash gets no second one.
    EXPECT_EQ(VoicePrompts::GetPromptFileName("/voice/", 0, 24, kVoiceFileWave),
              "/voice/S0024.WAV");
    EXPECT_EQ(VoicePrompts::GetPromptFileName("", 5, 3, kVoiceFileALaw), "S0503.ALW");
    EXPECT_EQ(VoicePrompts::GetSoundFileName("/voice", 2), "/voice/RING.WAV");
    // A sound number without a file gives an empty name.
    EXPECT_EQ(VoicePrompts::GetSoundFileName("/voice", 4), "");
    // Unused decimals are dropped, so 12.5 at three places is not "12.500", while the zeros of a
    // whole 100 below must stay.
    EXPECT_EQ(VoicePrompts::NumberToText(12.5, 3), "12.5");
    EXPECT_EQ(VoicePrompts::NumberToText(3, 2), "3");
    EXPECT_EQ(VoicePrompts::NumberToText(100, 0), "100");
    EXPECT_EQ(VoicePrompts::NumberToText(3.5, -1), "3.5");

    TempFolder folder;
    const std::string first = VoicePrompts::MakeRecordingFileName(folder.Root(), "Msg", 1, 13);
    EXPECT_EQ(first, folder.Path("MsgR300001.WAV"));
    // The same arguments count on to 2 because the first call already created its file; the stat
    // below relies on that file too.
    EXPECT_EQ(VoicePrompts::MakeRecordingFileName(folder.Root(), "Msg", 1, 13),
              folder.Path("MsgR300002.WAV"))
        << "the first name is taken once it was given";
    EXPECT_EQ(VoicePrompts::MakeRecordingFileName(folder.Root(), "", 3, 0),
              folder.Path("U00001.ALW"));
    struct stat info {};
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    // The mask cuts off the file type bits, leaving read and write for the owner and nothing for
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    SpeechLanguage speech;
    SetSpeechLanguage(speech, 1031, 1);
    EXPECT_EQ(speech.languageId, 1031);
    EXPECT_EQ(speech.gender, 1);
}

TEST(VoicePrompts, SpeechModeWithoutAConverterIsFalseWithNothingLeft) {
    TempFolder folder;
    SpeechLanguage speech;
    SetSpeechLanguage(speech, 1031, 2);
    VoicePrompts voice(speech);
    std::vector<std::string> files;
    // A language id other than 0 leaves prompt mode, so the failure must come back as false, with
    // neither a list entry nor a partly written file in the folder.
    EXPECT_FALSE(voice.SpeakNumber(folder.Root(), 12, -1, kVoiceFileWave, files));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.Root()));
}

} // namespace
