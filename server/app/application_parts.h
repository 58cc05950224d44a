// What the application's start-up and shut-down ask of the parts the
// program puts around it: the status document, and what the engine needs
// before it starts (line automata and the like). Each is a step of its own
// in start-up's order; a step left empty is skipped, so start-up runs with
// as much of the server as is built.
#pragma once

#include <functional>
#include <string>

class CMoltraneApp;
class CPageEngine;

struct ApplicationParts {
    // The neighbours the engine is given before it starts.
    std::function<void(CMoltraneApp&, CPageEngine&)> prepareEngine;
    // Opens the status document on the status file (a new one without it);
    // false when it cannot be opened.
    std::function<bool(CMoltraneApp&, const std::string& statusFile)> openStatusDocument;
    // Closes it: the status file written and the close entry logged.
    std::function<void(CMoltraneApp&)> closeStatusDocument;
    // The version of the communication library as major.minor (0 when it
    // is missing); empty: the library's own.
    std::function<double()> tambrelVersion;
    // The window program: the start window, and the main window placed and
    // shown, once the automation class is served and before the engine's
    // command queue opens.
    std::function<void(CMoltraneApp&)> showMainWindow;
};
