/*
 * Finds a speech voice for a Windows language id and a gender. The id is turned into library
 * language names, the full id's before the primary language's, and the voice list is searched name
 * by name until one name has a voice. The map in front keeps only engines whose search succeeded,
 * so a hit costs one lookup and a failed key a new search on each call. The locale variables
 * matter only for the ids 0x0400 and 0x0800.
 */
#include "components/sonelk/tts_engine.h"

#include <cctype>
#include <cstdlib>

namespace {

struct LanguageName {
    std::uint16_t id; // a primary language id, or a full one
    const char* name;
};

// Full ids first where a country has a voice of its own.
constexpr LanguageName kFullIds[] = {
    {0x0409, "en-us"},  {0x0809, "en-gb"}, {0x0416, "pt-br"}, {0x0816, "pt"},
    {0x080A, "es-419"}, {0x0C0C, "fr"},    {0x080C, "fr-be"}, {0x100C, "fr-ch"},
};
constexpr LanguageName kPrimaryIds[] = {
    {0x01, "ar"}, {0x02, "bg"}, {0x03, "ca"}, {0x04, "cmn"}, {0x05, "cs"}, {0x06, "da"},
    {0x07, "de"}, {0x08, "el"}, {0x09, "en"}, {0x0A, "es"},  {0x0B, "fi"}, {0x0C, "fr"},
    {0x0D, "he"}, {0x0E, "hu"}, {0x0F, "is"}, {0x10, "it"},  {0x11, "ja"}, {0x12, "ko"},
    {0x13, "nl"}, {0x14, "nb"}, {0x15, "pl"}, {0x16, "pt"},  {0x18, "ro"}, {0x19, "ru"},
    {0x1A, "hr"}, {0x1B, "sk"}, {0x1C, "sq"}, {0x1D, "sv"},  {0x1F, "tr"}, {0x22, "uk"},
    {0x24, "sl"}, {0x25, "et"}, {0x26, "lv"}, {0x27, "lt"},  {0x2A, "vi"}, {0x2F, "mk"},
};

std::string SystemLanguage() {
    // The order is the POSIX precedence of these variables; one that is set but empty counts as
    // unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return TtsLocaleLanguage(value);
        }
    }
    return "en";
}

} // namespace

std::string TtsLocaleLanguage(const std::string& locale) {
    std::string language;
    for (const char c : locale) {
        // The country is cut off here: "en_US" gives "en", not "en-us". The cast is needed because
        // isalpha is undefined for a negative char.
        if (std::isalpha(static_cast<unsigned char>(c)) == 0) {
            break;
        }
        language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (language.empty() || language == "c" || language == "posix") {
        return "en";
    }
    return language;
}

std::vector<std::string> TtsLanguageNames(std::uint16_t languageId) {
    // Asked before the tables, since the low ten bits of both ids are 0 and would match no row.
    if (languageId == 0x0800 || languageId == 0x0400) {
        return {SystemLanguage()};
    }
    std::vector<std::string> names;
    for (const LanguageName& entry : kFullIds) {
        if (entry.id == languageId) {
            names.emplace_back(entry.name);
        }
    }
    for (const LanguageName& entry : kPrimaryIds) {
        // The low ten bits are the primary language: 0x080A gives "es-419" from the full ids and
        // then 0x0A, "es", as the fallback.
        if (entry.id == (languageId & 0x3FFU)) {
            names.emplace_back(entry.name);
        }
    }
    return names;
}

bool CTtsConvertEngine::FindMode(const std::vector<TtsVoice>& voices, std::uint16_t languageId,
                                 std::uint16_t gender) {
    // A voice once found stays; the arguments of later calls are ignored, so one engine must serve
    // one key only.
    if (!m_voice.empty()) {
        return true;
    }
    // The class's gender (1 female, 2 male) in the library's terms (2 female, 1 male).
    const int wanted = gender == 1 ? 2 : gender == 2 ? 1 : 0;
    // The name outweighs the gender: a male voice for the first name is taken before a female one
    // for the second.
    for (const std::string& language : TtsLanguageNames(languageId)) {
        const TtsVoice* best = nullptr;
        int bestRank = 0;
        for (const TtsVoice& voice : voices) {
            for (const auto& [priority, name] : voice.languages) {
                if (name != language) {
                    continue;
                }
                // The language's priority first; a voice of the wanted gender wins a tie.
                const int rank = priority * 2 + (wanted != 0 && voice.gender != wanted ? 1 : 0);
                // The lower rank wins: priority 5 gives 10 with the wanted gender and 11 without,
                // priority 6 at least 12. The strict comparison keeps the earlier voice of the
                // list on a full tie.
                if (best == nullptr || rank < bestRank) {
                    best = &voice;
                    bestRank = rank;
                }
            }
        }
        if (best != nullptr) {
            m_voice = best->identifier;
            // Only a female request gets a variant; a male one keeps the voice found, whatever its
            // gender.
            if (wanted == 2 && best->gender != 2) {
                m_voice += "+f3";
            }
            return true;
        }
    }
    return false;
}

std::shared_ptr<CTtsConvertEngine> CTtsMap::GetEngine(const std::vector<TtsVoice>& voices,
                                                      std::uint16_t languageId,
                                                      std::uint16_t gender) {
    const std::uint32_t key = Key(languageId, gender);
    if (const auto found = m_engines.find(key); found != m_engines.end()) {
        return found->second;
    }
    auto engine = std::make_shared<CTtsConvertEngine>();
    // Counted before the outcome is known, so failed searches count too.
    ++m_searches;
    if (!engine->FindMode(voices, languageId, gender)) {
        return nullptr;
    }
    m_engines.emplace(key, engine);
    return engine;
}
