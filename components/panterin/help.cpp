// The help lookup. The opener gets exactly one argument, the page's file
// URL with its anchor, and is only started (never waited for): the method
// runs on the caller's GUI thread.
#include <sys/stat.h>

#include <QUrl>

#include "base/files.h"
#include "base/registry_values.h"
#include "base/system.h"
#include "base/text.h"
#include "base/trace.h"
#include "components/panterin/panterin.h"

namespace panterin {
namespace {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// What follows "/doku/" (or "\doku\"), found without regard to case; the
// text itself when it has none. The case of the rest is kept.
std::string RelativeHelpPath(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* mark : {"/doku/", "\\doku\\"}) {
        const auto at = lowered.find(mark);
        if (at != std::string::npos)
            return text.substr(at + 6);
    }
    return text;
}

std::string Joined(const std::string& folder, std::string relative) {
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    return folder.empty() || folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

// The folder of the program in a registered command line ("prog" args or
// prog args).
std::string ProgramFolderOf(std::string command) {
    TrimText(command);
    std::string program;
    if (!command.empty() && command.front() == '"') {
        const auto end = command.find('"', 1);
        program = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        program = command.substr(0, command.find(' '));
    }
    if (program.find('/') == std::string::npos)
        return {};
    return GetDirectoryPart(program);
}

} // namespace

// S_OK when opened, E_NOTIMPL when no program opens the file's type, E_FAIL
// when its folder or the file is missing or the opener cannot start.
HRESULT TryOpenHelpFile(const Environment& environment, const std::string& text) {
    const auto hash = text.find('#');
    const std::string file = text.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? std::string() : text.substr(hash + 1);
    if (file.empty() || !IsFolder(GetDirectoryPart(file)))
        return E_FAIL;
    if (!IsRegularFile(file))
        return E_FAIL;
    const std::string extension = GetFileExtension(file);
    const std::string association = environment.association
                                        ? environment.association("." + extension)
                                        : GetShellVerbCommand("." + extension, "open");
    if (association.empty())
        return E_NOTIMPL;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(GetFullPath(file)));
    if (!anchor.empty())
        url.setFragment(QString::fromStdString(anchor));
    const DesktopShell shell(environment.opener, environment.printer);
    const int result =
        shell.StartExecuteFile(url.toString(QUrl::FullyEncoded).toStdString(), 0, nullptr);
    if (result != kShellSuccess) {
        TracePrintf("CPanterin::TryOpenHelpFile: the opener did not start (%d)\n", result);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT DialogMethods::OpenHelp(const std::string& helpUrl) {
    if (helpUrl.empty())
        return S_FALSE;
    HRESULT result = TryOpenHelpFile(m_environment, helpUrl);
    if (result == S_OK || result == E_NOTIMPL)
        return result;
    const std::string relative = RelativeHelpPath(helpUrl);
    std::vector<std::string> folders;
    const RegistryStore store = m_environment.registryFolder.empty()
                                    ? RegistryStore()
                                    : RegistryStore(m_environment.registryFolder);
    if (const auto command =
            store.GetValue(RegistryRoot::ClassesRoot, "Valdrin.Help\\shell\\open\\command", "");
        command && command->text.size() <= 256) {
        if (std::string folder = ProgramFolderOf(command->text); !folder.empty())
            folders.push_back(folder);
    }
    folders.push_back(m_environment.programFilesHelpFolder.empty()
                          ? GetProgramFilesFolder("Valdrin/Help")
                          : m_environment.programFilesHelpFolder);
    if (!m_environment.libraryFolder.empty())
        folders.push_back(GetFullPath(m_environment.libraryFolder + "/../Help"));
    for (const std::string& folder : folders) {
        result = TryOpenHelpFile(m_environment, Joined(folder, relative));
        if (result == S_OK || result == E_NOTIMPL)
            return result;
    }
    return E_INVALIDARG;
}

} // namespace panterin
