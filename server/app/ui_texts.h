// The user-interface text table (data/ui_texts.csv): the built-in German
// texts of menus, panes, lists and string ids, and the names of the
// language files the build makes from its other columns with lrelease.
// A row with an id is a string resource found through ResourceTexts; a row
// with a context is a widget text that Qt's translator finds by its German
// text in that context.
#pragma once

#include <string>
#include <vector>

struct UiTextRow {
    unsigned id;         // 0 for a context row
    const char* context; // empty for a string resource
    const char* german;
    bool translated; // the English column is filled
};

// The table in its order (generated from the CSV).
[[nodiscard]] const std::vector<UiTextRow>& GetUiTextRows();

// The program's own module of ResourceTexts and the loaded language's.
inline constexpr const char* kBuiltInTextModule = "moltrane";
inline constexpr const char* kLanguageTextModule = "moltrane-language";
// The Qt context of the string resources in a language file, and the
// marker that carries the program's version.
inline constexpr const char* kStringTextContext = "MoltraneStrings";
inline constexpr const char* kVersionMarkerContext = "MoltraneVersion";
inline constexpr const char* kVersionMarkerSource = "FileVersion";

// Adds the German string resources as the program's module; once is enough,
// again does no harm.
void RegisterBuiltInTexts();

// The string resource in the current language, else the built-in German
// one; empty for an id the table lacks.
[[nodiscard]] std::string LoadUiText(unsigned id);

// The language file of a language index ("vaskUK.qm" for 1 and 9), empty
// for 0 (built in) and outside 0 to 9.
[[nodiscard]] std::string GetLanguageFileName(int index);
