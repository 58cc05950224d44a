// The HTML status page: after every update of the main view the template
// named like the settings file with "htt" is expanded by the script engine
// (values encoded, the page replaced whole) into the same name with "htm"
// in the log folder. A missing template means no page; a template that
// cannot be read or a page that cannot be written is logged once for each
// cause, and the view goes on.
//
// The expansion runs on a worker thread of its own over a copy of the
// values, since the page's write waits for the disk (and an expression may
// wait for a database) while the caller is the engine's thread. Updates
// that come while a page is being written leave only the latest for the
// next page. Write, Flush and the log run on the caller's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CDataValueStorage;

class CHtmlStatusPage {
public:
    enum class Outcome { kWritten, kNoTemplate, kTemplateUnreadable, kPageUnwritable };
    using Logger = std::function<void(const std::string& text)>;

    // The template beside the settings file, the page in the log folder.
    CHtmlStatusPage(const std::string& settingsFile, const std::string& logFolder, Logger log);
    CHtmlStatusPage(const CHtmlStatusPage&) = delete;
    CHtmlStatusPage& operator=(const CHtmlStatusPage&) = delete;
    // Lets the page being written finish.
    ~CHtmlStatusPage();

    // Hands the values as they are now to the worker; logs what the pages
    // finished since the last call reported.
    void Write(const CDataValueStorage& values);
    // Waits until the worker has written what it was handed; the outcome of
    // the last page (kNoTemplate before the first).
    Outcome Flush();
    [[nodiscard]] const std::string& GetTemplatePath() const { return m_template; }
    [[nodiscard]] const std::string& GetPagePath() const { return m_page; }

private:
    void Run();
    [[nodiscard]] Outcome Expand(CDataValueStorage& values) const;
    // The outcome the worker left, logged once for each cause.
    void TakeOutcome();

    std::string m_template;
    std::string m_page;
    Logger m_log;
    Outcome m_lastLogged = Outcome::kWritten;
    Outcome m_last = Outcome::kNoTemplate;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<CDataValueStorage> m_pending;
    std::optional<Outcome> m_finished;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_worker;
};
