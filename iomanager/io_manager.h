// CIoManager: the service table, the flat numbering of inputs and outputs,
// the overall state and the impulse table behind the Pivdex exports. One
// object per loaded library; every public member takes its lock, so the
// exports may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "iomanager/plugin_module.h"

namespace pivdex {

constexpr int kServiceCount = 20;
constexpr int kImpulseCount = 32;
// Longest configured name that the configuration file holds.
constexpr std::size_t kMaxConfiguredName = 79;

enum class Direction { Input, Output };

// One entry of the service table.
struct IoServiceEntry {
    bool loaded = false;
    // Set when the last attempt to load the file failed or its name was refused.
    bool loadFailed = false;
    // Set while the entry belongs to the services of the running PivdexOpen:
    // it then holds its place in the numbering even when it did not start.
    bool placeHeld = false;
    std::string configuredName;
    PluginModule module;
    std::int32_t inputCount = -1;
    std::int32_t outputCount = -1;
    IoServiceEntryPoints entry;
};

class CIoManager {
public:
    // Finds the library's folder and reads the configuration file there.
    CIoManager();
    CIoManager(const CIoManager&) = delete;
    CIoManager& operator=(const CIoManager&) = delete;
    // Library unload closes everything.
    ~CIoManager();

    [[nodiscard]] std::int32_t Open();
    void Close();
    [[nodiscard]] std::int32_t State();

    [[nodiscard]] std::int32_t GetInput(std::int32_t input);
    [[nodiscard]] std::int32_t GetOutput(std::int32_t output);
    void SetOutput(std::int32_t output, std::int32_t value);
    [[nodiscard]] std::int32_t SetOutputImpulse(std::int32_t output, std::int32_t value,
                                                std::uint32_t durationMs);
    void ImpulseTimerTick();

    [[nodiscard]] bool IsAvailable(std::uint32_t service, Direction direction);
    [[nodiscard]] std::uint32_t GetFirstService();
    [[nodiscard]] std::uint32_t GetNextService();

    [[nodiscard]] std::int32_t ServiceGetName(std::uint32_t service, char* buffer,
                                              std::int32_t size);
    [[nodiscard]] std::int32_t ServiceGetCount(std::uint32_t service, Direction direction);
    [[nodiscard]] std::int32_t ServiceGetInfo(std::uint32_t service, std::uintptr_t argument);
    [[nodiscard]] std::int32_t ServiceConfig(std::uint32_t service, void* parentWindow);
    [[nodiscard]] std::int32_t ServiceOpen(std::uint32_t service);
    void ServiceClose(std::uint32_t service);
    [[nodiscard]] std::int32_t ServiceState(std::uint32_t service);

    void Config(void* parentWindow);

    [[nodiscard]] std::int32_t Install(const char* path, bool replace);
    [[nodiscard]] bool IsInstalled(const char* name);
    void Uninstall(const char* name);

    // The configuration file: Service1 onward into the entries, up to the
    // first missing or empty key; and back, every entry's key written with its
    // name or deleted when the name is empty (for the settings dialog).
    void ReadConfiguration();
    [[nodiscard]] bool WriteConfiguration();

    // The service table, for the settings dialog that edits it.
    [[nodiscard]] IoServiceEntry& Service(int index) {
        return m_services.at(static_cast<std::size_t>(index));
    }

    // Loads or unloads one entry's plug-in file alone.
    [[nodiscard]] bool LoadService(int index);
    void UnloadService(int index);

    [[nodiscard]] const std::string& Folder() const { return m_folder; }

private:
    struct Mapping {
        IoServiceEntry* service;
        std::int32_t channel;
    };
    struct Impulse {
        bool active = false;
        std::uint32_t deadline = 0;
        std::int32_t output = 0;
        std::int32_t value = 0;
    };
    // The 100 ms impulse timer, ticking on the polls of ImpulseTimerProc.
    struct ImpulseTimer {
        bool running = false;
        std::uint32_t nextTick = 0;
    };

    [[nodiscard]] std::optional<Mapping> Map(std::int32_t number, Direction direction);
    [[nodiscard]] IoServiceEntry* LoadedService(std::uint32_t service);
    [[nodiscard]] std::string ConfigurationPath() const;
    void StartImpulseTimer();

    // Recursive: Open and Config call Close and LoadService under it. A plain
    // mutex, not a CCriticalSection: the live-object registry that a section
    // joins would outlive an unloaded library copy.
    std::recursive_mutex m_mutex;
    const std::string m_folder;
    std::array<IoServiceEntry, kServiceCount> m_services;
    std::array<Impulse, kImpulseCount> m_impulses;
    ImpulseTimer m_timer;
    std::int32_t m_state = 2;
    int m_enumeration = 0;
};

// The one manager of the loaded library.
[[nodiscard]] CIoManager& Manager();

} // namespace pivdex
