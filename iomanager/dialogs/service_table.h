// The service table as the settings dialog edits it, without Qt: the list,
// removals whose files go only once the dialog ends with "Schliessen", the
// rules of adding a plug-in file, and what the list and buttons show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iomanager/dialog_host.h"

namespace pivdex_dialogs {

inline constexpr int kMaxServices = 20;

constexpr std::uint32_t ServiceHandle(int index) {
    return static_cast<std::uint32_t>(index) << 24;
}

// What to do with a chosen plug-in file.
enum class AddStep {
    AlreadyConfigured, // its name is configured: nothing changes
    Full,              // all entries in use
    AskReplace,        // a plug-in file of that name lies beside the library
    Install,
};

struct ListLine {
    std::string name;
    std::string displayName; // empty with failed set
    std::string version;
    bool failed = false;
};

class CIoServiceTable {
public:
    // Reads the configured entries up to the first empty one.
    explicit CIoServiceTable(const PivdexDialogHost& host);

    [[nodiscard]] const PivdexDialogHost& Host() const { return m_host; }
    [[nodiscard]] int Count() const { return static_cast<int>(m_names.size()); }
    [[nodiscard]] const std::string& Name(int index) const;

    // Loads the plug-in just for the question; marks the entry failed when
    // it does not load or gives no name.
    [[nodiscard]] ListLine Line(int index);
    [[nodiscard]] bool HasProperties(int index);
    // The HTML page beside the plug-in ("NAME.html"); empty when there is none.
    [[nodiscard]] std::string HelpPage(int index) const;

    // Takes the entry out; its file is deleted on Commit when asked to.
    void Remove(int index, bool deleteFile);
    // The bare file name of a chosen path.
    [[nodiscard]] static std::string FileName(const std::string& path);
    [[nodiscard]] AddStep CheckAdd(const std::string& fileName) const;
    // Installs (PIVDEX_INSTALL_...) and on success configures the file name.
    [[nodiscard]] int Install(const std::string& path, bool replace);
    // Configures the name without installing; false when full.
    bool Append(const std::string& fileName);
    [[nodiscard]] static const char* InstallResultText(int result, bool replacing);

    // Writes the configuration file, then deletes the removed files that no
    // entry names any more; false (nothing deleted) when the write failed.
    bool Commit();

private:
    void Publish();

    const PivdexDialogHost& m_host;
    std::vector<std::string> m_names;
    std::vector<bool> m_failed;
    std::vector<std::string> m_removedFiles;
};

} // namespace pivdex_dialogs
