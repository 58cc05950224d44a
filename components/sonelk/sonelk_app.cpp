#include "components/sonelk/sonelk_app.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "base/files.h"
#include "components/sonelk/sonelk_server.h"
#include "platform/bus_connection.h"
#include "platform/com_class_registry.h"
#include "platform/com_tts.h"

namespace {

bool EqualsIgnoringCase(std::string_view a, const char* b) {
    const std::string text(a);
    return ::strcasecmp(text.c_str(), b) == 0;
}

} // namespace

SonelkSwitch CSonelkApp::CheckSwitches(const std::vector<std::string>& arguments) {
    SonelkSwitch found = SonelkSwitch::None;
    for (const char* wanted : {"UnregServer", "RegServer"}) {
        for (const std::string& argument : arguments) {
            if (argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/') &&
                EqualsIgnoringCase(std::string_view(argument).substr(1), wanted)) {
                return std::string_view(wanted) == "UnregServer" ? SonelkSwitch::UnregServer
                                                                 : SonelkSwitch::RegServer;
            }
        }
    }
    for (const std::string& argument : arguments) {
        if (argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/') &&
            (EqualsIgnoringCase(std::string_view(argument).substr(1), "Embedding") ||
             EqualsIgnoringCase(std::string_view(argument).substr(1), "Automation"))) {
            found = SonelkSwitch::Embedding;
        }
    }
    return found;
}

int CSonelkApp::Run(const std::vector<std::string>& arguments) {
    const SonelkSwitch choice = CheckSwitches(arguments);
    const platform::ComRegistrationPlace place = platform::DefaultComRegistrationPlace(false);
    if (choice == SonelkSwitch::UnregServer) {
        const platform::Status done =
            platform::UnregisterComLocalServer(platform::TtsClassInfo(std::string()), place);
        if (!done) {
            std::fprintf(stderr, "CSonelkApp::Run: UnregServer: %s\n", done.error().c_str());
            return 1;
        }
        return 0;
    }
    if (choice == SonelkSwitch::RegServer) {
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
    const std::atomic<bool> stop{false};
    server.Serve(stop);
    return 0;
}
