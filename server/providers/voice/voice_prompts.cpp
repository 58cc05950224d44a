/*
 * Builds the list of voice files that, played in order, say a number, an amount or a short text.
 * SpeakValue empties the list and picks the reading; the methods below it only append, so the
 * order of the calls is the order of the words. With speech language 0, SpeakPrompts splits a
 * number recursively until FindPrompt knows each part; otherwise the value becomes text and Speak
 * makes one file of it. SpeakText uses recorded prompts whatever the language. After a false
 * result the list may still hold files of parts that succeeded. The speech settings are held by
 * reference, so their owner must outlive the object.
 */
#include "server/providers/voice/voice_prompts.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "server/providers/voice/speech_converter_client.h"
#include "server/providers/voice/voice_files.h"

namespace {

// An empty folder gives the bare name, relative to the current directory, and not a path from the
// root.
std::string JoinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// Only the name is formed and added; whether the prompt file exists is not checked here.
void AppendPrompt(const std::string& folder, int group, int number, int type,
                  std::vector<std::string>& files) {
    files.push_back(VoicePrompts::GetPromptFileName(folder, group, number, type));
}

// The prompt that says a whole value by itself, or -1.
int FindPrompt(double x, unsigned flags) {
    // The compound forms are tested first, because 1 and 1000000 also have plain prompts further
    // down that would win otherwise.
    if ((flags & VoicePrompts::kCompoundForms) != 0) {
        if (x == 1) {
            return 27;
        }
        if (x == 1000000) {
            return 28;
        }
    }
    if (x >= 0 && x <= 12 && x == std::floor(x)) {
        return static_cast<int>(x);
    }
    // 16, 17 and 18 map to prompts 13, 14 and 15. The numbers 13, 14, 15 and 19 have no prompt and
    // are composed in SpeakPrompts.
    if (x == 16 || x == 17 || x == 18) {
        return static_cast<int>(x) - 3;
    }
    // The tens follow on from there: 20 is prompt 16, 30 is 17, and so on to 90, which is 23.
    if (x >= 20 && x <= 90 && std::fmod(x, 10) == 0) {
        return 16 + static_cast<int>(x) / 10 - 2;
    }
    if (x == 100) {
        return 24;
    }
    if (x == 1000) {
        return 25;
    }
    if (x == 1000000) {
        return 26;
    }
    return -1;
}

// The value's digits with 10 after the point, without leading zeros, and
// the position of the point among them (as a fixed-point conversion gives).
void FixedDigits(double value, std::string& digits, int& point) {
    // Large enough for any finite double: at most 309 digits before the point, the point and 10
    // decimals.
    char text[400];
    std::snprintf(text, sizeof text, "%.10f", std::fabs(value));
    const std::string all(text);
    const std::size_t dot = all.find('.');
    std::string whole = all.substr(0, dot);
    // For 0.05 the text is "0.0500000000". Without its whole part the digits are "0500000000" with
    // the point at 0; dropping the leading zero moves the point to -1. For 12.5 the point is 2.
    if (whole == "0") {
        whole.clear();
    }
    digits = whole + all.substr(dot + 1);
    point = static_cast<int>(whole.size());
    std::size_t leading = 0;
    while (leading < digits.size() && digits[leading] == '0') {
        ++leading;
    }
    // Zero, or a value that rounds to zero at ten decimals, is kept as one digit before the point,
    // so that the caller has something to say.
    if (leading == digits.size()) {
        digits = "0";
        point = 1;
        return;
    }
    digits.erase(0, leading);
    point -= static_cast<int>(leading);
}

} // namespace

// VoicePrompts objects that refer to this struct follow the change from their next call on;
// language 0 puts them in prompt mode.
void SetSpeechLanguage(SpeechLanguage& speech, int languageId, int gender) {
    speech.languageId = static_cast<std::uint16_t>(languageId);
    speech.gender = static_cast<std::uint16_t>(gender);
}

std::string VoicePrompts::GetPromptFileName(const std::string& folder, int group, int number,
                                            int type) {
    // Group 0, number 29 and the WAV type give "S0029.WAV".
    char name[64];
    std::snprintf(name, sizeof name, "%c%02d%02d.%s", 'S', group, number,
                  GetVoiceFileExtension(type).c_str());
    return JoinFolder(folder, name);
}

std::string VoicePrompts::GetSoundFileName(const std::string& folder, int kind) {
    static constexpr const char* kNames[] = {"DING.WAV", "DTMF.WAV", "RING.WAV", "REPLACE.WAV"};
    if (kind < 0 || kind > 3) {
        return {};
    }
    return AppendPath(folder, kNames[kind]);
}

std::string VoicePrompts::MakeRecordingFileName(const std::string& folder, const std::string& name,
                                                int type, int recorderNumber) {
    const std::string base = JoinFolder(folder, name);
    const std::string extension = GetVoiceFileExtension(type);
    // The counter starts at 1 on each call, so the lowest free number is taken. Name "MSG" with
    // recorder 12 and the WAV type first tries "MSGR200001.WAV": only the recorder's last digit
    // goes into the name.
    for (int counter = 1; counter < 65000; ++counter) {
        char tail[64];
        if (recorderNumber != 0) {
            std::snprintf(tail, sizeof tail, "%c%d%05d.%s", 'R', recorderNumber % 10, counter,
                          extension.c_str());
        } else {
            std::snprintf(tail, sizeof tail, "%c%05d.%s", 'U', counter, extension.c_str());
        }
        const std::string candidate = base + tail;
        // O_EXCL makes the test for a free name and its creation one step. The empty file stays
        // behind as the reservation of the name.
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name is worth another try; an error such as a missing folder would come
        // back for each counter.
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

std::string VoicePrompts::NumberToText(double value, int decimals) {
    char text[400];
    // Negative decimals mean six places here, and the zeros are trimmed below. A text that does
    // not fit the buffer comes back as an error and yields an empty string.
    const int precision = decimals < 0 ? 6 : decimals > 100 ? 100 : decimals;
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    if (error != std::errc()) {
        return {};
    }
    std::string result(text, end);
    // Zeros are trimmed only behind a point: "2.500000" becomes "2.5" and "3.00" becomes "3",
    // while "100" stays whole.
    if (result.find('.') != std::string::npos) {
        while (!result.empty() && result.back() == '0') {
            result.pop_back();
        }
        if (!result.empty() && result.back() == '.') {
            result.pop_back();
        }
    }
    return result;
}

bool VoicePrompts::Speak(const std::string& folder, const std::string& text, int type,
                         std::vector<std::string>& files) {
    if (m_converter == nullptr) {
        return false;
    }
    const std::string file = MakeUniqueFileName(folder, "TTS", "WAV");
    if (file.empty()) {
        return false;
    }
    // The unique name belongs to a file that already exists, so it has to be deleted when the
    // converter fails.
    if (!m_converter->ConvertTextToWave(text, m_speech.languageId, m_speech.gender, file)) {
        (void)DeleteFileSafe(file);
        return false;
    }
    // The loader is needed only for types other than WAVE; without one, those types fail here.
    if (type != kVoiceFileWave &&
        (m_loader == nullptr || !ConvertVoiceFileTo(*m_loader, file, type, true, false))) {
        return false;
    }
    files.push_back(ChangeVoiceFileExtension(file, type));
    return true;
}

bool VoicePrompts::SpeakNumber(const std::string& folder, double value, int decimals, int type,
                               std::vector<std::string>& files, unsigned flags) {
    if (m_speech.languageId != 0) {
        return Speak(folder, NumberToText(value, decimals), type, files);
    }
    return SpeakPrompts(folder, value, decimals, type, files, flags);
}

bool VoicePrompts::SpeakPrompts(const std::string& folder, double x, int decimals, int type,
                                std::vector<std::string>& files, unsigned flags) {
    // Folder, decimals and type stay the same through the recursion, but the flags do not carry
    // over: each part is given its own.
    auto say = [&](double part, unsigned partFlags) {
        return SpeakPrompts(folder, part, decimals, type, files, partFlags);
    };
    if (x < 0) {
        AppendPrompt(folder, 0, 29, type, files);
        return say(-x, 0);
    }
    // Must come before FindPrompt, which has a prompt for 0: it keeps 200 from ending in a spoken
    // zero.
    if ((flags & kNothingForZero) != 0 && x == 0) {
        return true;
    }
    if (x != std::floor(x)) {
        if (!say(std::floor(x), 0)) {
            return false;
        }
        if (decimals != 0) {
            AppendPrompt(folder, 0, 31, type, files);
            const int wanted = decimals < 0 ? 10 : decimals;
            // The offset in r lifts digits that binary rounding left just too low, and e, twice
            // the offset, grows tenfold with it. For 2.25 the loop says 2 and 5; then r is about
            // 2.5e-9, below e at 5e-9, and it stops.
            double r = x + 2.5e-12;
            double e = 5e-12;
            for (int taken = 0;; ++taken) {
                r = (r - std::floor(r)) * 10;
                e *= 10;
                if (taken >= wanted || r <= e) {
                    break;
                }
                if (!say(std::floor(r), 0)) {
                    return false;
                }
            }
        }
        return true;
    }
    if (const int prompt = FindPrompt(x, flags); prompt >= 0) {
        AppendPrompt(folder, 0, prompt, type, files);
        return true;
    }
    // Only 13, 14, 15 and 19 get here, as FindPrompt has answered the other whole numbers below
    // 20. 13 is said as 3, then 10.
    if (x < 20) {
        return say(std::fmod(x, 10), 0) && say(10, 0);
    }
    if (x < 100) {
        // The units come before the tens: 21 becomes prompts 27, 30 and 16. The compound flag
        // selects 27 in place of the plain 1.
        const double units = std::fmod(x, 10);
        if (!say(units, kCompoundForms)) {
            return false;
        }
        AppendPrompt(folder, 0, 30, type, files);
        return say(x - units, 0);
    }
    // The first pass takes values below 1000, the second those below 1000000. 2345 is split into
    // 2, 1000 and 345, and 345 into 3, 100 and 45, which gives prompts 2, 25, 3, 24, 5, 30 and 18.
    for (const double unit : {100.0, 1000.0}) {
        if (x < unit * (unit == 100 ? 10 : 1000)) {
            const double rest = std::fmod(x, unit);
            return say((x - rest) / unit, kCompoundForms) && say(unit, kCompoundForms) &&
                   say(rest, kNothingForZero);
        }
    }
    // The count of millions may reach 999,999 and then recurses through the branches above.
    if (x < 1e12) {
        const double rest = std::fmod(x, 1000000);
        const double millions = (x - rest) / 1000000;
        // A single million is prompt 26 without a count before it, so 1000005 gives 26 and 5; two
        // million gives 2 and 28.
        const bool said = millions == 1
                              ? say(1000000, 0)
                              : say(millions, kCompoundForms) && say(1000000, kCompoundForms);
        // A final 1 says "Eins", as after hundreds and thousands.
        return said && say(rest, kNothingForZero);
    }
    return true;
}

bool VoicePrompts::SpeakDigits(const std::string& folder, double value, int decimals, int type,
                               std::vector<std::string>& files) {
    // The commas make the converter read each character by itself: 12.5 becomes "1, 2, Komma, 5"
    // for language 1031 and "1, 2, Point, 5" for another one.
    if (m_speech.languageId != 0) {
        std::string text;
        for (const char c : NumberToText(value, decimals)) {
            if (!text.empty()) {
                text += ", ";
            }
            if (c == '.') {
                text += m_speech.languageId == 1031 ? "Komma" : "Point";
            } else {
                text += c;
            }
        }
        return Speak(folder, text, type, files);
    }
    std::string digits;
    int point = 0;
    FixedDigits(value, digits, point);
    if (value < 0) {
        AppendPrompt(folder, 0, 29, type, files);
    }
    // Below 1 the digits hold neither the leading zero nor the zeros after the point, so they are
    // added here. 0.05 has point -1 and gives 0, 31, 0 and then the digit 5.
    if (point < 1) {
        AppendPrompt(folder, 0, 0, type, files);
        AppendPrompt(folder, 0, 31, type, files);
    }
    for (int position = point; position < 0; ++position) {
        AppendPrompt(folder, 0, 0, type, files);
    }
    // Only zeros behind the point may go: 100 has its point at 3 and keeps three digits.
    const std::size_t keep = point > 1 ? static_cast<std::size_t>(point) : 1U;
    while (digits.size() > keep && digits.back() == '0') {
        digits.pop_back();
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // With point below 1 the prompt for the point was already added above, so it must not be
        // said again.
        if (static_cast<int>(i) == point && point > 0) {
            AppendPrompt(folder, 0, 31, type, files);
        }
        AppendPrompt(folder, 0, digits[i] - '0', type, files);
    }
    return true;
}

bool VoicePrompts::SpeakText(const std::string& folder, const std::string& text, int type,
                             std::vector<std::string>& files) {
    for (const char raw : text) {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        if (c == '+') {
            AppendPrompt(folder, 0, 30, type, files);
        } else if (c == '-') {
            AppendPrompt(folder, 0, 29, type, files);
        } else if (c == ',' || c == '.') {
            AppendPrompt(folder, 0, 31, type, files);
        } else if (c >= '0' && c <= '9') {
            AppendPrompt(folder, 0, c - '0', type, files);
        } else if (c >= 'A' && c <= 'Z') {
            // Letters are in group 5 from A as number 0, so "C" in the WAV type is "S0502.WAV".
            // Spaces and other characters add nothing.
            AppendPrompt(folder, 5, c - 'A', type, files);
        }
    }
    return true;
}

bool VoicePrompts::SpeakValue(const std::string& folder, double value, int decimals, int mode,
                              int type, std::vector<std::string>& files) {
    files.clear();
    if (mode == 1) {
        return SpeakDigits(folder, value, decimals, type, files);
    }
    if (mode != 2) {
        return SpeakNumber(folder, value, decimals, type, files);
    }
    // The cents rounded (0.29 says 29), the whole part carrying what they round up.
    const long long cents = std::llround(std::fabs(value) * 100);
    // 2.999 is 300 cents, so the whole part becomes 3 and no cents are left to say.
    const double whole = static_cast<double>(cents / 100) * (value < 0 ? -1 : 1);
    if (!SpeakNumber(folder, whole, 0, type, files)) {
        return false;
    }
    // This recorded prompt stands between the two parts in speech mode too. 12.05 in prompt mode
    // gives 12, prompt 4 of group 4, and 5.
    AppendPrompt(folder, 4, 4, type, files);
    const long long hundredths = cents % 100;
    return hundredths <= 0 || SpeakNumber(folder, static_cast<double>(hundredths), 0, type, files);
}
