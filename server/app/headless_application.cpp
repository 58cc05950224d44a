/*
 * Answers the engine's hook calls by handing them to the application object, to a handler
 * installed from outside, or to a windowless fallback. Language, setup target and setup start each
 * try their handler first. The settings writes do not run here: they are posted to m_writer as
 * lambdas that hold the configuration as a raw pointer, so Stop must have run before the
 * configuration is destroyed.
 */
#include "server/app/headless_application.h"

#include "base/languages.h"
#include "base/trace.h"
#include "platform/system_log.h"
#include "server/app/moltrane_app.h"

void CHeadlessApplication::ReloadSettings() {
    m_app.ReloadConfiguration();
}

void CHeadlessApplication::RequestEnding(int mode) {
    m_app.SetEndingMode(mode);
}

void CHeadlessApplication::SetLanguage(int language) {
    // An installed handler takes the whole switch over: neither the setup object nor the settings
    // are touched here.
    if (m_languageHandler) {
        m_languageHandler(language);
        return;
    }
    CSetup& setup = m_app.GetSetup();
    if (language == setup.m_language) {
        return;
    }
    setup.m_language = language;
    setup.m_languageId = GetLanguageId(language);
    // Commands run on the loop's thread, which writes the logs and traces.
    SetThreadLanguage(language);
    CMoltraneConfiguration* configuration = m_app.GetConfiguration();
    if (configuration != nullptr) {
        m_writer.Post("Language",
                      [configuration, language] { configuration->SaveLanguage(language); });
    }
}

std::string CHeadlessApplication::SetupTarget(const std::string& reference) {
    if (m_targetSetup) {
        return m_targetSetup(reference);
    }
    TracePrintf("CHeadlessApplication::SetupTarget: no dialog without windows (%s)\n",
                reference.c_str());
    return std::string();
}

bool CHeadlessApplication::StartSetup(const std::string& code, std::function<void()> closed) {
    if (m_setupStarter) {
        return m_setupStarter(code, std::move(closed));
    }
    // The flag only limits the log entry to the first call; false is returned each time, and
    // closed is dropped without being called.
    if (!m_toldNoSetup) {
        m_toldNoSetup = true;
        const char* text = "CHeadlessApplication::StartSetup: the setup command opens no dialog "
                           "without windows; it answers \"0\"";
        TracePrintf("%s\n", text);
        (void)platform::WriteSystemLog(platform::SystemLogPriority::Information, "moltrane", text);
    }
    return false;
}

void CHeadlessApplication::SaveCurrentShift(std::int32_t shift) {
    CMoltraneConfiguration* configuration = m_app.GetConfiguration();
    if (configuration != nullptr) {
        m_writer.Post("CurrentShift",
                      [configuration, shift] { configuration->SaveCurrentShift(shift); });
    }
}
