// The speech modes of the converter: `CTtsConvertEngine` is the voice found
// for one Windows language id and one voice gender (0 neutral, 1 female,
// 2 male), `CTtsMap` the process's engines keyed by gender x 65536 +
// language id. The language id 0x0800 stands for the language of the
// system's locale (LC_ALL, LC_MESSAGES, LANG; English without one).
//
// Engines are shared-owned: a conversion holds its engine to its end, so
// clearing the map after a failure never frees an engine in use.
//
// Thread contract: the map and its engines are used on the bus thread only;
// the voice list they search is the synthesizer's, unchanged after its start.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/sonelk/speech_synthesizer.h"

// The library's language names a Windows language id may stand for, most
// particular first ("en-us", "en"); none for a language it does not know.
[[nodiscard]] std::vector<std::string> TtsLanguageNames(std::uint16_t languageId);
// The language of a locale name ("de_DE.UTF-8" gives "de"); "en" for "C",
// "POSIX" and an empty name.
[[nodiscard]] std::string TtsLocaleLanguage(const std::string& locale);

class CTtsConvertEngine {
public:
    // Finds the voice of the language, preferring one of the gender; a female
    // voice that the library lacks is its voice's female variant.
    [[nodiscard]] bool FindMode(const std::vector<TtsVoice>& voices, std::uint16_t languageId,
                                std::uint16_t gender);
    // The voice to speak with, "gmw/de" or "gmw/de+f3"; empty before a search
    // succeeded.
    [[nodiscard]] const std::string& GetVoice() const { return m_voice; }

private:
    std::string m_voice;
};

class CTtsMap {
public:
    [[nodiscard]] static std::uint32_t Key(std::uint16_t languageId, std::uint16_t gender) {
        return (static_cast<std::uint32_t>(gender) << 16) | languageId;
    }
    // The engine of the key, searched for and kept on first use; null when no
    // voice fits (tried again on the next call).
    [[nodiscard]] std::shared_ptr<CTtsConvertEngine>
    GetEngine(const std::vector<TtsVoice>& voices, std::uint16_t languageId, std::uint16_t gender);
    // Forgets every engine; conversions under way keep theirs.
    void Clear() { m_engines.clear(); }
    [[nodiscard]] std::size_t GetSize() const { return m_engines.size(); }
    // How many mode searches ran; readable from any thread.
    [[nodiscard]] int GetSearchCount() const { return m_searches.load(); }

private:
    std::map<std::uint32_t, std::shared_ptr<CTtsConvertEngine>> m_engines;
    std::atomic<int> m_searches{0};
};
