#include "server/app/window/html_status_page.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "script/value_storage.h"

CHtmlStatusPage::CHtmlStatusPage(const std::string& settingsFile, const std::string& logFolder,
                                 Logger log)
    : m_log(std::move(log)) {
    std::filesystem::path path(settingsFile);
    m_template = std::filesystem::path(path).replace_extension(".htt").string();
    m_page =
        (std::filesystem::path(logFolder) / path.filename().replace_extension(".htm")).string();
}

CHtmlStatusPage::Outcome CHtmlStatusPage::Write(CDataValueStorage& values) {
    std::error_code error;
    if (!std::filesystem::exists(m_template, error)) {
        return Outcome::kNoTemplate;
    }
    if (!std::ifstream(m_template, std::ios::binary).is_open()) {
        LogOnce(Outcome::kTemplateUnreadable,
                "CHtmlStatusPage::Write: the template \"" + m_template + "\" cannot be read");
        return Outcome::kTemplateUnreadable;
    }
    if (!values.ExpandFile(m_template, m_page)) {
        LogOnce(Outcome::kPageUnwritable,
                "CHtmlStatusPage::Write: the page \"" + m_page + "\" cannot be written");
        return Outcome::kPageUnwritable;
    }
    m_lastLogged = Outcome::kWritten;
    return Outcome::kWritten;
}

void CHtmlStatusPage::LogOnce(Outcome cause, const std::string& text) {
    if (cause == m_lastLogged) {
        return;
    }
    m_lastLogged = cause;
    if (m_log) {
        m_log(text);
    }
}
