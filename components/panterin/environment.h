// What the component finds around itself: its own folder, the programs that
// open and print, the help program's registration, the class registry and
// the version reader. The library builds the defaults; tests build their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace panterin {

struct Environment {
    // The folder of libpanterin.so: pictures, "company.inf", "maltrow", "../Help".
    std::string libraryFolder;
    std::string opener = "/usr/bin/xdg-open";
    std::string printer = "/usr/bin/lp";
    // The command of the program that opens files of an extension (".htm");
    // empty when none does.
    std::function<std::string(const std::string& extension)> association;
    // base's registry store folder; empty: its default.
    std::string registryFolder;
    // The program-files help folder; empty: GetProgramFilesFolder's.
    std::string programFilesHelpFolder;
    // The COM class registry folder; empty: the user's.
    std::string classFolder;
    // base's GetVersionStrings, or a stand-in.
    std::function<int(const char* file, std::vector<std::string>& names)> versionReader;
    // The trace viewer's program; empty: "maltrow" in the library's folder.
    std::string viewerProgram;
    // The session bus's address; empty: the session bus of the environment.
    std::string busAddress;
    // How long a newly started viewer may take to own its bus name.
    int viewerStartBoundMs = 10000;

    // The defaults for the library at `libraryFolder`.
    [[nodiscard]] static Environment ForLibrary(const std::string& libraryFolder);
    [[nodiscard]] std::string ViewerProgram() const;
};

} // namespace panterin
