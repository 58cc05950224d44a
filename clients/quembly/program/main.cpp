// The program quembly: the command-line sender and its class's local server,
// with its windows when a display is there.
#include <memory>
#include <string>
#include <vector>

#include "clients/quembly/quembly_app.h"
#include "clients/quembly/windows/quembly_windows.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    CQuemblyApp app;
    std::unique_ptr<CQuemblyWindows> windows;
    if (QuemblyDisplayPresent()) {
        windows = std::make_unique<CQuemblyWindows>(argc, argv);
        app.SetWindows(windows.get());
    }
    return app.Run(arguments);
}
