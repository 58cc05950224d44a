/*
 * Keeps the settings dialog's working list of configured services and does its work through the
 * host's table of calls. The constructor copies the names, and Remove and Append change the copy
 * and publish it at once to the host's table in memory. The configuration file is written, and
 * removed plug-ins are uninstalled, only in Commit. m_names and m_failed run in parallel, and a
 * position in them is also the host's entry index.
 */
#include "iomanager/dialogs/service_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/version.h"

#include "iomanager/dialogs/dialog_texts.h"

namespace pivdex_dialogs {

namespace {

constexpr int kNameBuffer = 80;
constexpr int kPathBuffer = 4096;

// stat follows links, so a link to a regular file counts as one.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A service loaded for one question and unloaded again after it.
class LoadedForQuestion {
public:
    LoadedForQuestion(const PivdexDialogHost& host, int index)
        : m_host(host), m_index(index), m_loaded(host.loadService(host.context, index) != 0) {}
    // A copy would unload the same entry a second time.
    LoadedForQuestion(const LoadedForQuestion&) = delete;
    LoadedForQuestion& operator=(const LoadedForQuestion&) = delete;
    ~LoadedForQuestion() {
        if (m_loaded) {
            m_host.unloadService(m_host.context, m_index);
        }
    }
    explicit operator bool() const { return m_loaded; }

private:
    const PivdexDialogHost& m_host;
    int m_index;
    bool m_loaded;
};

} // namespace

CIoServiceTable::CIoServiceTable(const PivdexDialogHost& host) : m_host(host) {
    std::array<char, kPathBuffer> buffer{};
    for (int index = 0; index < kMaxServices; ++index) {
        // Stops at the first empty or unavailable entry, so the list has no gaps and its positions
        // match the host's.
        if (m_host.getConfiguredName(m_host.context, index, buffer.data(),
                                     static_cast<int32_t>(buffer.size())) == 0 ||
            buffer[0] == '\0') {
            break;
        }
        m_names.emplace_back(buffer.data());
    }
    // Nothing counts as failed until Line has tried to load the entry.
    m_failed.assign(m_names.size(), false);
}

const std::string& CIoServiceTable::Name(int index) const {
    return m_names.at(static_cast<std::size_t>(index));
}

ListLine CIoServiceTable::Line(int index) {
    ListLine line;
    line.name = Name(index);
    {
        // The inner block ends the load before the plug-in's file is looked up for its version.
        // The version needs only the file, so it is also read for a service that failed to load.
        const LoadedForQuestion loaded(m_host, index);
        std::array<char, kNameBuffer> name{};
        if (loaded && m_host.serviceGetName(ServiceHandle(index), name.data(), kNameBuffer) >= 0) {
            // Ends the text even if the name fills the whole buffer.
            name.back() = '\0';
            line.displayName = name.data();
        } else {
            line.failed = true;
        }
    }
    m_failed.at(static_cast<std::size_t>(index)) = line.failed;
    std::array<char, kPathBuffer> path{};
    if (m_host.pluginPath(m_host.context, line.name.c_str(), path.data(), kPathBuffer) != 0) {
        line.version = GetVersionString(path.data(), "FileVersion");
    }
    return line;
}

// Uses the failure noted by Line to avoid loading a broken service again. The answer is bit 0 of
// the info value, taken while the service is still loaded.
bool CIoServiceTable::HasProperties(int index) {
    if (m_failed.at(static_cast<std::size_t>(index))) {
        return false;
    }
    const LoadedForQuestion loaded(m_host, index);
    return loaded && (m_host.serviceGetInfo(ServiceHandle(index), 0) & 1) != 0;
}

std::string CIoServiceTable::HelpPage(int index) const {
    std::array<char, kPathBuffer> path{};
    if (m_host.pluginPath(m_host.context, Name(index).c_str(), path.data(), kPathBuffer) == 0) {
        return {};
    }
    std::string page(path.data());
    // Swaps the last four characters, so "Foo.IOS" becomes "Foo.html"; this relies on the path
    // ending in a four-character suffix.
    page.replace(page.size() - 4, 4, ".html"); // the plug-in's ".IOS"
    return IsRegularFile(page) ? page : std::string();
}

void CIoServiceTable::Remove(int index, bool deleteFile) {
    const auto at = static_cast<std::size_t>(index);
    // Only noted here, so that cancelling the dialog leaves the file in place. The name must be
    // saved before the erase below.
    if (deleteFile) {
        m_removedFiles.push_back(m_names.at(at));
    }
    m_names.erase(m_names.begin() + index);
    m_failed.erase(m_failed.begin() + index);
    Publish();
}

std::string CIoServiceTable::FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The order decides the answer: a name already listed is reported as such even when the table is
// full. The comparison is exact, including upper and lower case.
AddStep CIoServiceTable::CheckAdd(const std::string& fileName) const {
    if (std::find(m_names.begin(), m_names.end(), fileName) != m_names.end()) {
        return AddStep::AlreadyConfigured;
    }
    // Checked before anything is copied, so a refused entry leaves no file.
    if (Count() >= kMaxServices) {
        return AddStep::Full;
    }
    return m_host.serviceInstalled(fileName.c_str()) != 0 ? AddStep::AskReplace : AddStep::Install;
}

int CIoServiceTable::Install(const std::string& path, bool replace) {
    const int result = m_host.install(path.c_str(), replace ? 1 : 0);
    if (result == PIVDEX_INSTALL_DONE) {
        // The list holds bare file names, from which the host works out the plug-in's path.
        Append(FileName(path));
    }
    return result;
}

bool CIoServiceTable::Append(const std::string& fileName) {
    if (Count() >= kMaxServices) {
        return false;
    }
    m_names.push_back(fileName);
    m_failed.push_back(false);
    Publish();
    return true;
}

const char* CIoServiceTable::InstallResultText(int result, bool replacing) {
    switch (result) {
    case PIVDEX_INSTALL_DONE:
        return texts::kInstallDone;
    case PIVDEX_INSTALL_SOURCE_UNREADABLE:
        return texts::kInstallUnreadable;
    case PIVDEX_INSTALL_NOT_A_SERVICE:
        return texts::kInstallNotAService;
    // With replacing set the user has already agreed to overwrite, so "already installed" would
    // not explain the failure.
    case PIVDEX_INSTALL_EXISTS:
        return replacing ? texts::kInstallCannotReplace : texts::kInstallExists;
    case PIVDEX_INSTALL_CANNOT_REPLACE:
        return texts::kInstallCannotReplace;
    case PIVDEX_INSTALL_CANNOT_CREATE:
        return texts::kInstallCannotCreate;
    case PIVDEX_INSTALL_READ_ERROR:
        return texts::kInstallReadError;
    case PIVDEX_INSTALL_WRITE_ERROR:
        return texts::kInstallWriteError;
    default:
        return texts::kInstallNoMemory;
    }
}

bool CIoServiceTable::Commit() {
    // Written first: if this fails, no file is deleted and the list of removals stays for another
    // Commit.
    if (m_host.writeConfiguration(m_host.context) == 0) {
        return false;
    }
    // A name configured again (added back, or a second entry of it) keeps its file.
    for (const std::string& removed : m_removedFiles) {
        if (std::find(m_names.begin(), m_names.end(), removed) == m_names.end()) {
            m_host.uninstall(removed.c_str());
        }
    }
    m_removedFiles.clear();
    return true;
}

// Writes all the entries, not just the used ones. After going from three names to two, entry 2 is
// set to "", otherwise its old name would remain.
void CIoServiceTable::Publish() {
    for (int index = 0; index < kMaxServices; ++index) {
        const std::string empty;
        const std::string& name = index < Count() ? Name(index) : empty;
        m_host.setConfiguredName(m_host.context, index, name.c_str());
    }
}

} // namespace pivdex_dialogs
