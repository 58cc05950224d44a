// The component's own texts, German as built in: the version line, the
// about box's title, the maker's addresses, the system information's block
// headings and save filter, and the language names of the language dialog.
#pragma once

#include <array>
#include <string>

namespace panterin {

inline constexpr const char* kVersionLineFormat = "Version %s * %s";
inline constexpr const char* kAboutTitle = "Info über";
inline constexpr const char* kSupportMail = "mailto:support@valdrin.example";
inline constexpr const char* kMakerWeb = "https://www.valdrin.example";
inline constexpr const char* kHeadingMaker = "\r\n\r\n========= Valdrin Komponenten =========\r\n";
inline constexpr const char* kHeadingDatabase =
    "\r\n\r\n========= Datenbank Komponenten =========\r\n";
inline constexpr const char* kHeadingXml = "\r\n\r\n========= XML Komponenten =========\r\n";
inline constexpr const char* kSaveFilter = "Textdateien (*.txt);;Alle Dateien (*)";
inline constexpr const char* kHeadingSpeech = "\r\n\r\n========= TTS Komponenten =========\r\n";
inline constexpr const char* kLanguageNames =
    "Deutsch;Englisch;Französisch;Italienisch;Spanisch;Niederländisch;Türkisch;Japanisch;Russisch";
// The tenth language, which the list above leaves without a name.
inline constexpr const char* kTenthLanguageName = "Chinesisch";

inline constexpr const char* kSysInfoCaption = "Systeminformationen";
inline constexpr const char* kLanguageCaption = "Sprache einstellen";
inline constexpr const char* kSeveralLanguagesCheck = "&Schnellumschaltung aktivieren";
inline constexpr const char* kPrintButton = "&Drucken";
inline constexpr const char* kSaveButton = "&Speichern...";

// The name of language 0 to 9; empty for any other.
[[nodiscard]] std::string LanguageName(int language);

// "Version %s * %s" with the two values.
[[nodiscard]] std::string VersionLine(const std::string& fileVersion, const std::string& fileDate);

} // namespace panterin
