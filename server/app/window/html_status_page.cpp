/*
 * Expands a template file into a page on a worker thread, from a copy of the caller's values.
 * Write puts the copy into a single slot, replacing one not yet taken, and the worker empties that
 * slot and leaves an outcome behind. The caller's thread collects the outcome at its next Write or
 * Flush, so logging never happens on the worker. The mutex guards the slot, the outcome and the
 * two flags; the paths don't change after construction.
 */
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
    // A settings file "x.ini" gives "x.htt" beside it and "x.htm" in the log folder.
    m_page =
        (std::filesystem::path(logFolder) / path.filename().replace_extension(".htm")).string();
    // Started last, since Run uses the paths and the synchronisation members at once.
    m_worker = std::thread([this] { Run(); });
}

CHtmlStatusPage::~CHtmlStatusPage() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void CHtmlStatusPage::Write(const CDataValueStorage& values) {
    TakeOutcome();
    std::unique_ptr<CDataValueStorage> copy = values.CopyForWorker();
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(copy);
    }
    m_changed.notify_all();
}

CHtmlStatusPage::Outcome CHtmlStatusPage::Flush() {
    {
        std::unique_lock lock(m_mutex);
        // Both conditions are needed: while a page is being written the slot is already empty and
        // only m_busy shows the work.
        m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
    }
    TakeOutcome();
    return m_last;
}

void CHtmlStatusPage::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_pending; });
        // Stop alone doesn't end the loop; values still waiting are written first, and the next
        // round returns.
        if (!m_pending) {
            return;
        }
        std::unique_ptr<CDataValueStorage> values = std::move(m_pending);
        m_busy = true;
        // Unlocked during the expansion, so Write can replace the waiting values without waiting
        // for the disk.
        lock.unlock();
        const Outcome outcome = Expand(*values);
        values.reset();
        lock.lock();
        m_finished = outcome;
        m_busy = false;
        m_changed.notify_all();
    }
}

CHtmlStatusPage::Outcome CHtmlStatusPage::Expand(CDataValueStorage& values) const {
    std::error_code error;
    // A failed lookup also returns false here and counts as no template.
    if (!std::filesystem::exists(m_template, error)) {
        return Outcome::kNoTemplate;
    }
    if (!std::filesystem::is_regular_file(m_template, error) ||
        !std::ifstream(m_template, std::ios::binary).is_open()) {
        return Outcome::kTemplateUnreadable;
    }
    return values.ExpandFile(m_template, m_page) ? Outcome::kWritten : Outcome::kPageUnwritable;
}

void CHtmlStatusPage::TakeOutcome() {
    std::optional<Outcome> finished;
    {
        std::lock_guard lock(m_mutex);
        finished = std::exchange(m_finished, std::nullopt);
    }
    if (!finished) {
        return;
    }
    m_last = *finished;
    if (m_last == Outcome::kWritten) {
        m_lastLogged = Outcome::kWritten;
        return;
    }
    if (m_last == Outcome::kNoTemplate) {
        return;
    }
    // Unreadable twice in a row logs once; a written page in between resets this, but a missing
    // template does not.
    if (m_last == m_lastLogged) {
        return;
    }
    m_lastLogged = m_last;
    if (m_log) {
        m_log(m_last == Outcome::kTemplateUnreadable
                  ? "CHtmlStatusPage::Write: the template \"" + m_template + "\" cannot be read"
                  : "CHtmlStatusPage::Write: the page \"" + m_page + "\" cannot be written");
    }
}
