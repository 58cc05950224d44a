// What the window program does for a language switch of the application:
// the language files (Qt translation files of the text table) and the
// frame's parts that the base's LanguageSwitchWindow does not cover. The
// headless program has none, so its language changes only the texts the
// server writes.
#pragma once

#include <optional>
#include <string>

class LanguageLibraryHost {
public:
    virtual ~LanguageLibraryHost() = default;
    // The marker of the file (the program version it was built for); none
    // when the file is missing, damaged or no language file of ours.
    [[nodiscard]] virtual std::optional<std::string> ReadVersion(const std::string& path) = 0;
    // Makes the file's texts the current ones; false when it cannot be loaded.
    virtual bool Load(const std::string& path) = 0;
    // The built-in German texts again.
    virtual void Unload() = 0;
    // The status panes' tooltips from the current texts.
    virtual void SetPaneTips() = 0;
    virtual void SetWaitCursor(bool on) = 0;
};
