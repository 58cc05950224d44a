// Spoken numbers: `VoicePrompts` turns numbers, digit strings, amounts and
// short texts into the voice files that say them in German word order. In
// prompt mode (speech language 0) it names recorded prompt files of a
// folder ("S" group number ".ext", the folder joined with "/"); in speech
// mode it has the text-to-speech converter speak the whole value into one
// new file "TTS..." of the folder, converted to the wanted voice file type.
//
// The speech language and voice gender (`SpeechLanguage`) belong to their
// owner (the engine), which sets them with SetSpeechLanguage; VoicePrompts
// reads them. New files (the "TTS" speech files and the names of
// recordings) are created exclusively, mode 0600, so two callers never get
// the same one.
//
// Speech mode waits for the converter: it runs on a worker thread, never the
// engine's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SpeechConverterClient;
namespace platform {
class ComInProcessLoader;
}

struct SpeechLanguage {
    std::uint16_t languageId = 0; // 0: prompt mode
    std::uint16_t gender = 2;
};

void SetSpeechLanguage(SpeechLanguage& speech, int languageId, int gender);

class VoicePrompts {
public:
    // SpeakNumber flags.
    static constexpr unsigned kCompoundForms = 1; // "Ein" for 1, "Millionen" for a million
    static constexpr unsigned kNothingForZero = 2;

    // The converter and the voice-file loader serve speech mode only.
    explicit VoicePrompts(const SpeechLanguage& speech, SpeechConverterClient* converter = nullptr,
                          platform::ComInProcessLoader* loader = nullptr)
        : m_speech(speech), m_converter(converter), m_loader(loader) {}

    // Decimals: digits after the point; -1 as many as the value needs.
    bool SpeakNumber(const std::string& folder, double value, int decimals, int type,
                     std::vector<std::string>& files, unsigned flags = 0);
    bool SpeakDigits(const std::string& folder, double value, int decimals, int type,
                     std::vector<std::string>& files);
    static bool SpeakText(const std::string& folder, const std::string& text, int type,
                          std::vector<std::string>& files);
    // Empties the list; mode 1 digits, 2 an amount, else a number.
    bool SpeakValue(const std::string& folder, double value, int decimals, int mode, int type,
                    std::vector<std::string>& files);

    [[nodiscard]] static std::string GetPromptFileName(const std::string& folder, int group,
                                                       int number, int type);
    // 0 "DING.WAV", 1 "DTMF.WAV", 2 "RING.WAV", 3 "REPLACE.WAV"; else empty.
    [[nodiscard]] static std::string GetSoundFileName(const std::string& folder, int kind);
    // A new empty file for a recording, "R" recorder digit and counter (or
    // "U" and counter without a recorder); empty when every name is taken.
    [[nodiscard]] static std::string MakeRecordingFileName(const std::string& folder,
                                                           const std::string& name, int type,
                                                           int recorderNumber);
    [[nodiscard]] static std::string NumberToText(double value, int decimals);

private:
    bool SpeakPrompts(const std::string& folder, double value, int decimals, int type,
                      std::vector<std::string>& files, unsigned flags);
    bool Speak(const std::string& folder, const std::string& text, int type,
               std::vector<std::string>& files);

    const SpeechLanguage& m_speech;
    SpeechConverterClient* m_converter;
    platform::ComInProcessLoader* m_loader;
};
