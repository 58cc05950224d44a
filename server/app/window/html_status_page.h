// The HTML status page: after every update of the main view the template
// named like the settings file with "htt" is expanded by the script engine
// (values encoded, the page replaced whole) into the same name with "htm"
// in the log folder. A missing template means no page; a template that
// cannot be read or a page that cannot be written is logged once for each
// cause, and the view goes on.
#pragma once

#include <functional>
#include <string>

class CDataValueStorage;

class CHtmlStatusPage {
public:
    enum class Outcome { kWritten, kNoTemplate, kTemplateUnreadable, kPageUnwritable };
    using Logger = std::function<void(const std::string& text)>;

    // The template beside the settings file, the page in the log folder.
    CHtmlStatusPage(const std::string& settingsFile, const std::string& logFolder, Logger log);

    Outcome Write(CDataValueStorage& values);
    [[nodiscard]] const std::string& GetTemplatePath() const { return m_template; }
    [[nodiscard]] const std::string& GetPagePath() const { return m_page; }

private:
    void LogOnce(Outcome cause, const std::string& text);

    std::string m_template;
    std::string m_page;
    Logger m_log;
    Outcome m_lastLogged = Outcome::kWritten;
};
