// Library files are looked for in the system's library folders only; the
// driver files come from the driver manager's own list.
#include "components/panterin/system_components.h"

#include <climits>
#include <cstdlib>

#include "base/files.h"
#include "base/version.h"
#include "components/panterin/texts.h"
#include "platform/odbc.h"

namespace panterin {
namespace {

// Builds text lines that name a library, its version and its file date. Callers supply a
// description and candidate paths; the first path that resolves provides the line, and if none
// does the result is empty, so absent libraries vanish from the joined text. The version is read
// from the resolved file name, not from the library's content.
const char* const kLibraryFolders[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                                       "/usr/lib64", "/usr/lib", "/lib/x86_64-linux-gnu"};

// Following the links matters, as a link such as "libodbc.so.2" usually leads to a file with the
// full version in its name. A missing file gives an empty string.
std::string RealPathOf(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

std::vector<std::string> InLibraryFolders(const std::string& fileName) {
    std::vector<std::string> paths;
    for (const char* folder : kLibraryFolders)
        paths.push_back(std::string(folder) + "/" + fileName);
    return paths;
}

} // namespace

// "libodbc.so.2.0.0" gives "2.0.0"; a name ending in plain ".so" gives an empty version.
std::string LibraryVersionOf(const std::string& fileName) {
    const auto so = fileName.rfind(".so.");
    if (so == std::string::npos)
        return {};
    return fileName.substr(so + 4);
}

std::string SystemLibraryLine(const std::string& description,
                              const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        const std::string real = RealPathOf(candidate);
        if (real.empty())
            continue;
        const std::string version = LibraryVersionOf(GetFileNamePart(real));
        return description + "\t" + VersionLine(version, GetFileDateText(real.c_str())) + "\r\n";
    }
    return {};
}

std::string SpeechEngineLine() {
    return SystemLibraryLine("espeak-ng", InLibraryFolders("libespeak-ng.so.1"));
}

std::string DatabaseLines() {
    std::string lines = SystemLibraryLine("unixODBC", InLibraryFolders("libodbc.so.2"));
    // If the driver list cannot be had, the driver manager's own line is still returned.
    const auto drivers = platform::ListOdbcDrivers();
    if (!drivers)
        return lines;
    for (const auto& driver : drivers.value()) {
        for (const auto& [key, value] : driver.attributes) {
            if (key != "Driver" || value.empty())
                continue;
            // A bare file name is the driver manager's to find in the library folders.
            const auto candidates =
                value.front() == '/' ? std::vector<std::string>{value} : InLibraryFolders(value);
            // A driver whose file is not found adds nothing.
            lines += SystemLibraryLine(driver.name, candidates);
        }
    }
    return lines;
}

std::string XmlLibraryLine() {
    return SystemLibraryLine("libxml2", InLibraryFolders("libxml2.so.2"));
}

} // namespace panterin
