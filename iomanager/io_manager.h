// CIoManager: the service table, the flat numbering of inputs and outputs,
// the overall state and the impulse table behind the Pivdex exports. One
// object per loaded library; the exports may be called from any thread.
//
// The manager's lock guards its tables only: no plug-in entry point is ever
// called under it. A call takes a use of the loaded plug-in under the lock
// (PluginUse) and runs after the lock is released, so a plug-in's settings
// dialog left open blocks nobody's reads, and a plug-in that calls an export
// from a thread of its own while another thread is inside one of its entry
// points cannot deadlock with it. Unloading a plug-in first takes it out of
// the table and then waits until no other thread is inside a call of it;
// calls of the unloading thread itself (a plug-in that closes the manager
// from its own entry point) let the last of them unload it on the way out.
// Open, Close, Config and the loading of single services are serialised
// among themselves by a lock of their own, which the reads never take.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iomanager/dialog_library.h"
#include "iomanager/plugin_module.h"

namespace pivdex {

constexpr int kServiceCount = 20;
constexpr int kImpulseCount = 32;
// Longest configured name that the configuration file holds.
constexpr std::size_t kMaxConfiguredName = 79;

enum class Direction { Input, Output };

// A loaded plug-in file and the threads that are inside a call of it.
class LoadedPlugin {
public:
    LoadedPlugin(PluginModule module, IoServiceEntryPoints entry)
        : m_module(std::move(module)), m_entry(entry) {}
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    [[nodiscard]] const IoServiceEntryPoints& Entry() const { return m_entry; }

    // Unloads the module once no other thread is inside a call of it: at
    // once, or, while the calling thread itself is inside one, when its last
    // call has returned. The module is never unloaded on another thread,
    // whose stack may still run through the plug-in's code.
    void Unload();

private:
    friend class PluginUse;
    void Enter();
    void Leave();

    PluginModule m_module;
    IoServiceEntryPoints m_entry;
    std::mutex m_mutex;
    std::condition_variable m_left;
    std::vector<std::thread::id> m_callers;
    bool m_unloadWhenFree = false;
};

// One use of a loaded plug-in by this thread: taken under the manager's
// lock while the plug-in is in the table, held across the calls.
class PluginUse {
public:
    PluginUse() = default;
    explicit PluginUse(std::shared_ptr<LoadedPlugin> plugin);
    PluginUse(PluginUse&& other) noexcept = default;
    PluginUse& operator=(PluginUse&& other) noexcept;
    PluginUse(const PluginUse&) = delete;
    PluginUse& operator=(const PluginUse&) = delete;
    ~PluginUse();

    explicit operator bool() const { return m_plugin != nullptr; }
    const IoServiceEntryPoints* operator->() const { return &m_plugin->Entry(); }
    [[nodiscard]] const LoadedPlugin* Get() const { return m_plugin.get(); }

private:
    void Release();
    std::shared_ptr<LoadedPlugin> m_plugin;
};

// One entry of the service table.
struct IoServiceEntry {
    // Set when the last attempt to load the file failed or its name was refused.
    bool loadFailed = false;
    // Set while the entry belongs to the services of the running PivdexOpen:
    // it then holds its place in the numbering even when it did not start.
    bool placeHeld = false;
    std::string configuredName;
    // The plug-in while loaded.
    std::shared_ptr<LoadedPlugin> plugin;
    std::int32_t inputCount = -1;
    std::int32_t outputCount = -1;

    [[nodiscard]] bool IsLoaded() const { return plugin != nullptr; }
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

    // The settings dialog of the dialog library on the host's window; without
    // a Qt application (or a trusted dialog library) nothing is shown and the
    // configuration file is read again.
    void Config(void* parentWindow);

    [[nodiscard]] std::int32_t Install(const char* path, bool replace);
    [[nodiscard]] bool IsInstalled(const char* name);
    void Uninstall(const char* name);

    // The configuration file: Service1 onward into the entries, up to the
    // first missing or empty key; and back, every entry's key written with its
    // name or deleted when the name is empty (for the settings dialog).
    void ReadConfiguration();
    [[nodiscard]] bool WriteConfiguration();

    // Loads or unloads one entry's plug-in file alone.
    [[nodiscard]] bool LoadService(int index);
    void UnloadService(int index);
    // The same for a caller that holds the lifecycle lock, or whose call is
    // made for one that does (the settings dialog on the GUI thread while
    // Config waits for it on another).
    [[nodiscard]] bool LoadServiceHeld(int index);
    void UnloadServiceHeld(int index);

    // The configured names of the table, for the settings dialog.
    [[nodiscard]] std::string ConfiguredName(int index);
    void SetConfiguredName(int index, std::string name);

    [[nodiscard]] const std::string& Folder() const { return m_folder; }

private:
    struct Mapping {
        PluginUse plugin;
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

    // Takes the uses it needs under the lock and asks the plug-ins outside it.
    [[nodiscard]] std::optional<Mapping> Map(std::int32_t number, Direction direction);
    // A use of the service a handle names; empty when it is not loaded.
    [[nodiscard]] PluginUse UseService(std::uint32_t service);
    // Takes the plug-in out of the entry; under m_mutex.
    [[nodiscard]] std::shared_ptr<LoadedPlugin> TakePlugin(int index);
    [[nodiscard]] std::string ConfigurationPath() const;
    void StartImpulseTimer();
    // Shows the settings dialog; a PIVDEX_DIALOG_... result.
    [[nodiscard]] int RunSettingsDialog(void* parentWindow);

    // Plain mutexes, not CCriticalSections: the live-object registry that a
    // section joins would outlive an unloaded library copy. The lifecycle
    // lock is recursive: Open and Config call Close and LoadService under
    // it, and a plug-in may call them back from inside its open or close.
    std::recursive_mutex m_lifecycle;
    std::mutex m_mutex;
    const std::string m_folder;
    std::array<IoServiceEntry, kServiceCount> m_services;
    std::array<Impulse, kImpulseCount> m_impulses;
    ImpulseTimer m_timer;
    std::int32_t m_state = 2;
    int m_enumeration = 0;
    DialogLibrary m_dialogs;
};

// The one manager of the loaded library.
[[nodiscard]] CIoManager& Manager();

} // namespace pivdex
