// The one table of user-interface languages of the system: index 0 to 9
// (German, English UK, French, Italian, Spanish, Dutch, Turkish, Japanese,
// Russian, Chinese), the language ids, short names and codes, and the
// calling thread's language.
//
// Language ids are the Windows ones (primary language in the low 10 bits,
// sub-language above), as the settings and the code-text columns know them.
// A thread's language starts as the user's locale from the environment
// (LC_ALL, LC_MESSAGES, LANG); SetThreadLanguage changes it for the thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using LanguageId = std::uint32_t;

inline constexpr int kLanguageCount = 10;

// The row's id for 0 to 9; the thread's language for any other index.
[[nodiscard]] LanguageId GetLanguageId(int index);
// The id of the row with exactly this short name ("D", "GB", ...); the
// thread's language when no row has it.
[[nodiscard]] LanguageId GetLanguageIdByName(std::string_view shortName);
// Rows are found by the primary language alone: 0x807 gives 0, 0x409 gives 1.
[[nodiscard]] int GetLanguageIndex(LanguageId id);           // -1 when none
[[nodiscard]] std::string GetLanguageName(LanguageId id);    // "?" when none
[[nodiscard]] std::string GetLanguageCode(LanguageId id);    // "??" when none
[[nodiscard]] std::string GetLanguageIsoCode(LanguageId id); // "" when none

// The language of the user's locale as the environment names it ("de_DE.UTF-8"
// gives 0x407); English (United States) for the C locale.
[[nodiscard]] LanguageId GetSystemDefaultLanguageId();
// The calling thread's language (its locale and user-interface language).
[[nodiscard]] LanguageId GetThreadLanguageId();
// Sets the calling thread's language to GetLanguageId of the index; -1
// gives the system's default.
void SetThreadLanguage(int index);

// The main window's part in a language switch; the program that shows
// windows installs it. Without one there is no main window.
class LanguageSwitchWindow {
public:
    virtual ~LanguageSwitchWindow() = default;
    // Re-creates the active view with the current language's resources,
    // keeping the main window's position and size and the view's document.
    virtual void RecreateActiveView() = 0;
    // Reloads the main menu from the current language's resources; the
    // result of redrawing the menu bar.
    virtual int ReloadMainMenu(int menuId) = 0;
    // Sets the frame's title to the current language's application title.
    virtual void ReloadFrameTitle() = 0;
};

void SetLanguageSwitchWindow(LanguageSwitchWindow* window);
void RecreateActiveView();
// 0 without a main window.
int ReloadMainMenu(int menuId);
void ReloadFrameTitle();
// SetThreadLanguage, RecreateActiveView and ReloadMainMenu, in this order.
void SwitchLanguage(int index, int menuId);
