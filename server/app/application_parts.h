// What the application's start-up and shut-down ask of its other parts:
// the rights and the configuration load, the status document, and what
// the engine needs before it starts (provider classes, line automata, job
// handling). Each is a step of its own in start-up's order; a step left
// empty is skipped, so start-up runs with as much of the server as is
// built.
#pragma once

#include <functional>
#include <string>

class CMoltraneApp;
class CPageEngine;

struct ApplicationParts {
    // Before the configuration: the user rights.
    std::function<void(CMoltraneApp&)> loadRights;
    // The whole configuration into the engine; true when line 1 has no port.
    std::function<bool(CMoltraneApp&)> loadConfiguration;
    // The database connections of the scripts.
    std::function<void(CMoltraneApp&)> loadDbConnections;
    // The standard messages and the remote queries.
    std::function<void(CMoltraneApp&)> loadDefaultMessages;
    // Records the settings file's time stamp as the server's own.
    std::function<void(CMoltraneApp&)> updateConfigTimeStamp;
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
};
