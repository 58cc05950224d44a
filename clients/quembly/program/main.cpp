// The program quembly: the command-line sender and its class's local server.
#include <string>
#include <vector>

#include "clients/quembly/quembly_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    CQuemblyApp app;
    return app.Run(arguments);
}
