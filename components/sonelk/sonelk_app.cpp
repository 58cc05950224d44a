/*
 * Turns the command line into one of three runs and an exit code. A registration switch makes the
 * platform layer remove or write the registration, and the run ends without a server. Without one,
 * a CSonelkServer is opened on the chosen bus and serves until it stops by itself. A failed step
 * is reported on stderr and gives 1.
 */
#include "components/sonelk/sonelk_app.h"

#include <atomic>
#include <cstdio>

#include "base/files.h"
#include "components/sonelk/sonelk_server.h"
#include "platform/bus_connection.h"
#include "platform/com_class_registry.h"
#include "platform/com_local_server.h"
#include "platform/com_tts.h"

int CSonelkApp::Run(const std::vector<std::string>& arguments) {
    const platform::ComServerSwitch choice = platform::FindComServerSwitch(arguments);
    const platform::ComRegistrationPlace place = platform::DefaultComRegistrationPlace(false);
    if (choice == platform::ComServerSwitch::UnregServer) {
        const platform::Status done =
            platform::UnregisterComLocalServer(platform::TtsClassInfo(std::string()), place);
        if (!done) {
            std::fprintf(stderr, "CSonelkApp::Run: UnregServer: %s\n", done.error().c_str());
            return 1;
        }
        return 0;
    }
    if (choice == platform::ComServerSwitch::RegServer) {
        const std::string program = GetProgramFilePath();
        const platform::Status done = platform::RegisterComLocalServer(
            platform::TtsClassInfo(program), {program, "-Embedding"}, place);
        if (!done) {
            std::fprintf(stderr, "CSonelkApp::Run: RegServer: %s\n", done.error().c_str());
            return 1;
        }
        return 0;
    }
    CSonelkServer server;
    if (const platform::Status opened = server.Open(platform::ChooseBus("", false)); !opened) {
        std::fprintf(stderr, "CSonelkApp::Run: %s\n", opened.error().c_str());
        return 1;
    }
    // Nothing here sets this flag, so serving ends only when the server has been idle long enough
    // or its bus is no longer open.
    const std::atomic<bool> stop{false};
    server.Serve(stop);
    return 0;
}
