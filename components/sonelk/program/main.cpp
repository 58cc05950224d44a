// The program sonelk: the text-to-speech converter's local server.
#include <string>
#include <vector>

#include "base/crash_guard.h"
#include "components/sonelk/sonelk_app.h"

int main(int argc, char** argv) {
    const CrashGuard guard("Sonelk");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CSonelkApp app;
    return app.Run(arguments);
}
