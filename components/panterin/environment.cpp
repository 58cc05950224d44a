// The library's defaults: the desktop's opener and lp, the user's class
// registry, base's version reader, the viewer beside the library.
#include "components/panterin/environment.h"

#include "base/version.h"

namespace panterin {

Environment Environment::ForLibrary(const std::string& libraryFolder) {
    Environment environment;
    environment.libraryFolder = libraryFolder;
    return environment;
}

std::string Environment::ViewerProgram() const {
    if (!viewerProgram.empty())
        return viewerProgram;
    return libraryFolder.empty() ? std::string("maltrow") : libraryFolder + "/maltrow";
}

} // namespace panterin
