// Where the settings files lie: the network command moves them.
#include <string>

#include "base/files.h"
#include "server/app/moltrane_app.h"

void CMoltraneApp::SetSettingsFolders(const std::string& folder, const std::string& second) {
    // Taken before m_strSettingsFile is overwritten below; both new paths keep this file title.
    const std::string title = GetFileTitle(m_strSettingsFile);
    m_strDataFolder = folder.empty() ? GetDataDirectory() : folder;
    m_strSettingsFile = CombinePath(m_strDataFolder, title, "cfg");
    m_settings.SetFileName(m_strSettingsFile);
    // An empty folder means no second file, and the configuration is told so too.
    m_strSecondSettingsFile = second.empty() ? std::string() : CombinePath(second, title, "cfg");
    if (m_pConfiguration) {
        m_pConfiguration->SetSecondConfigPath(m_strSecondSettingsFile);
    }
}

// The path in the default data directory, even after SetSettingsFolders has moved the settings
// elsewhere.
std::string CMoltraneApp::GetOwnSettingsFilePath() const {
    return CombinePath(GetDataDirectory(), GetFileTitle(m_strSettingsFile), "cfg");
}
