// The window program's part in a language switch: the language files are
// Qt translation files made from the text table, installed as the
// application's translator with their string resources as a module of
// ResourceTexts; the frame and the view take the new texts when the
// application re-creates the view and reloads the menu.
#pragma once

#include <QTranslator>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/languages.h"
#include "server/app/language_host.h"

class CWindowLanguage final : public LanguageLibraryHost, public LanguageSwitchWindow {
public:
    struct Hooks {
        std::function<void()> recreateView;
        // The number of menu texts that changed.
        std::function<int()> reloadMenu;
        std::function<void()> reloadTitle;
        std::function<void()> setPaneTips;
    };

    // Installs itself as the base's language-switch window.
    explicit CWindowLanguage(Hooks hooks);
    CWindowLanguage(const CWindowLanguage&) = delete;
    CWindowLanguage& operator=(const CWindowLanguage&) = delete;
    ~CWindowLanguage() override;

    // LanguageLibraryHost
    [[nodiscard]] std::optional<std::string> ReadVersion(const std::string& path) override;
    bool Load(const std::string& path) override;
    void Unload() override;
    void SetPaneTips() override;
    void SetWaitCursor(bool on) override;

    // LanguageSwitchWindow
    void RecreateActiveView() override;
    int ReloadMainMenu(int menuId) override;
    void ReloadFrameTitle() override;

private:
    Hooks m_hooks;
    std::unique_ptr<QTranslator> m_pTranslator;
};
