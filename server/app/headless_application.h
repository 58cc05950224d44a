// The headless program's side of the engine's application hook: reload and
// ending through the application object, the language as the texts the
// server writes, the shift's and the language's settings writes on the
// settings writer's thread. No setup dialog can open without windows, so
// "setup" answers "0" and "setuptarget" the empty text. The window program
// fills the same hook with its dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <string>

#include "server/app/settings_writer.h"
#include "server/engine/engine_services.h"

class CMoltraneApp;

class CHeadlessApplication : public IEngineApplication {
public:
    explicit CHeadlessApplication(CMoltraneApp& app) : m_app(app) {}

    void ReloadSettings() override;
    void RequestEnding(int mode) override;
    void SetLanguage(int language) override;
    std::string SetupTarget(const std::string& reference) override;
    bool StartSetup(const std::string& code, std::function<void()> closed) override;
    void SaveCurrentShift(std::int32_t shift) override;
    // The window program's language switch in place of the headless one.
    void SetLanguageHandler(std::function<void(int language)> handler) {
        m_languageHandler = std::move(handler);
    }

    // Writes what waits and ends the writer: before the configuration goes.
    void Stop() { m_writer.Stop(); }
    [[nodiscard]] CSettingsWriter& GetSettingsWriter() { return m_writer; }
    // The window program's setup operations (CSetupFrame::StartByCode);
    // without them "setup" answers "0", and the log says why once.
    using SetupStarter = std::function<bool(const std::string&, std::function<void()>)>;
    void SetSetupStarter(SetupStarter starter) { m_setupStarter = std::move(starter); }
    // The window program's "setuptarget"; without it the empty text.
    using TargetSetup = std::function<std::string(const std::string&)>;
    void SetTargetSetup(TargetSetup setup) { m_targetSetup = std::move(setup); }

private:
    CMoltraneApp& m_app;
    CSettingsWriter m_writer;
    std::function<void(int language)> m_languageHandler;
    SetupStarter m_setupStarter;
    TargetSetup m_targetSetup;
    bool m_toldNoSetup = false;
};
