// Keldry, the data-store server: other programs keep variables and evaluate
// expressions of the script language through its two classes, GlobalKeldry
// (every object on the one store of the process, which lives as long as the
// process) and LocalKeldry (a store per object, gone with it), on the bus
// that MOLTRANE_BUS names (the user's session bus by default; no system-bus
// policy is installed, so only programs of Keldry's own user reach it, and
// the COM layer checks each caller's uid). The stores are the data-store
// build of the script engine: no MESSAGEBOX, no digital I/O, WAKEONLAN's
// stored identities from the credential store beside keldry.cfg in the own
// folder.
//
// Thread contract: one thread; the owner's loop calls Serve, and every call
// of a client runs there, one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/profile.h"
#include "platform/bus_connection.h"
#include "platform/com_local_server.h"
#include "platform/result.h"

class CDataValueStorage;

// A store of the data-store build, reading its settings from `settings`.
[[nodiscard]] std::unique_ptr<CDataValueStorage> MakeKeldryStore(const CProfile* settings);

class CKeldryServer {
public:
    // How long a start by the bus waits for its first object.
    static constexpr std::chrono::seconds kFirstObjectWait{30};

    explicit CKeldryServer(std::string settingsPath);
    CKeldryServer(const CKeldryServer&) = delete;
    CKeldryServer& operator=(const CKeldryServer&) = delete;
    ~CKeldryServer();

    // Owns both classes' bus names; an error when neither can be served.
    [[nodiscard]] platform::Status Open(const platform::BusLocation& bus);
    // Serves until `stop` is set, the bus goes, or, when `untilLastRelease`
    // (a start by the bus), the last object is released (or none came
    // within kFirstObjectWait).
    void Serve(const std::atomic<bool>& stop, bool untilLastRelease, int stopSignalFd = -1);

    [[nodiscard]] std::size_t GetObjectCount() const;

private:
    class Factory;
    CProfile m_settings;
    std::unique_ptr<CDataValueStorage> m_globalStore;
    std::vector<std::unique_ptr<Factory>> m_factories;
    std::vector<std::unique_ptr<platform::ComLocalServer>> m_servers;
};

// The program keldry: "-RegServer" / "-UnregServer" write or remove both
// classes' class files and the bus's service files and end; otherwise it
// serves, until the last release after "-Embedding" or "-Automation", until
// SIGTERM or SIGINT when started by hand. The exit code.
int RunKeldry(const std::vector<std::string>& arguments);
