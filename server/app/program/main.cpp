// The headless server: the application's start-up, the loop that drives
// the engine every 100 ms until a signal or a command ends it, and the
// shut-down. The wiring around the application is the library's, shared
// with the window program.
//
// MOLTRANE_SYSTEM_LOG names the system log's socket where it is not
// /dev/log (journald's is /run/systemd/journal/dev-log).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/system_log.h"
#include "server/app/application_wiring.h"
#include "server/app/command_line.h"
#include "server/app/moltrane_app.h"

int main(int argc, char** argv) {
    // "--help" and "--version" start nothing: not even the own folder is made.
    CPageCommandLineInfo switches;
    switches.ParseCommandLine(argc, argv);
    if (switches.m_bShowHelp || switches.m_bShowVersion) {
        const std::string text = switches.m_bShowHelp ? MoltraneHelpText() : MoltraneVersionText();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0
                   ? EXIT_SUCCESS
                   : EXIT_FAILURE;
    }
    // Where the system log's socket is not /dev/log (a container, a test).
    if (const char* log = std::getenv("MOLTRANE_SYSTEM_LOG"); log != nullptr && *log != '\0') {
        platform::SetSystemLogPath(log);
    }
    StatusDocument document;
    auto app = std::make_unique<CMoltraneApp>(document.MakeParts());
    app->InstallSignalHandlers();
    LoopTickTimer tick;
    if (app->InitInstance(argc, argv)) {
        ConnectIdleWork(*app, document);
        tick.Start(*app);
        app->RunServerLoop();
        tick.Stop();
    }
    const int status = app->ExitInstance();
    app.reset();
    return status;
}
