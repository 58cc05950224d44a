// The server with windows: the same start-up, engine and shut-down as the
// headless program, on the GUI thread's event loop, with the main frame.
//
// MOLTRANE_SYSTEM_LOG names the system log's socket where it is not
// /dev/log.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system_log.h"
#include "server/app/command_line.h"
#include "server/app/window/window_application.h"

int main(int argc, char** argv) {
    CPageCommandLineInfo switches;
    switches.ParseCommandLine(argc, argv);
    if (switches.m_bShowHelp || switches.m_bShowVersion) {
        const std::string text = switches.m_bShowHelp ? MoltraneHelpText() : MoltraneVersionText();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0
                   ? EXIT_SUCCESS
                   : EXIT_FAILURE;
    }
    if (const char* log = std::getenv("MOLTRANE_SYSTEM_LOG"); log != nullptr && *log != '\0') {
        platform::SetSystemLogPath(log);
    }
    QApplication qt(argc, argv);
    // The application ends the loop, not the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    int status = EXIT_FAILURE;
    {
        CWindowApplication window;
        (void)window.Start(argc, argv);
        window.Run();
        status = window.Finish();
    }
    return status;
}
