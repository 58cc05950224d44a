// The I/O manager. Two rules keep a global number from ever reaching a
// channel it does not name: the walk over the services stops at the first
// one whose count is not known yet (the numbers behind it cannot be placed),
// and a service that failed to start in PivdexOpen keeps its place in the
// walk. Impulses are recorded only for outputs that are mapped and only when
// an entry is free, so that every output set by an impulse is turned back.
#include "iomanager/io_manager.h"

#include <algorithm>
#include <utility>

#include "platform/system_log.h"

#include "comm/tambrel.h"

#include "iomanager/pivdex.h"
#include "iomanager/plugin_files.h"

namespace pivdex {

namespace {

// Places the inputs and outputs of several plug-ins in one row of global numbers and takes the
// plug-ins from loading to unloading. m_lifecycle puts loading, opening and closing in sequence,
// while m_mutex guards the table, the impulses and their timer and is released before a plug-in
// function is called. Such calls go through a PluginUse, which keeps the module in memory until
// the call has returned; unloading first takes the plug-in out of the table and then waits for the
// uses of other threads. Impulses end only while ImpulseTimerTick is being called.
constexpr std::uint32_t kTimerPeriodMs = 100;
// TimerStart never gives less than this ahead, so TimerStart(0) is now + 110.
constexpr std::uint32_t kTimerStartMinimum = 110;
// Also the state in which State() goes on to ask the plug-ins; with another value it returns that
// value at once.
constexpr int kStateOpen = 0;
constexpr int kStateError = 3;
constexpr int kStateInactive = 2;
constexpr const char* kSystemLogIdent = "Pivdex";

// The index sits in the top byte and leaves 24 bits for a channel: index 2 gives 0x02000000. Index
// 0 gives 0, so a handle of 0 is a real service and not a sign of failure.
constexpr std::uint32_t ServiceHandle(int index) {
    return static_cast<std::uint32_t>(index) << 24;
}

// The tick count of Tambrel's clock, read through the one function that
// Pivdex links for it.
std::uint32_t Now() {
    // Unsigned arithmetic keeps the result right where the count wraps around.
    return TimerStart(0) - kTimerStartMinimum;
}

// The number in the message counts from one, as the keys Service1 onwards do. A log entry that
// cannot be written does not change the outcome of the load.
void ReportLoadFailure(int index, const std::string& name, const std::string& why) {
    (void)platform::WriteSystemLog(platform::SystemLogPriority::Error, kSystemLogIdent,
                                   "CIoManager::LoadService: I/O service " +
                                       std::to_string(index + 1) + " \"" + name +
                                       "\" not loaded: " + why);
}

} // namespace

// ---- LoadedPlugin and PluginUse ----------------------------------------------

void LoadedPlugin::Enter() {
    // One entry is made for each use, so a thread that comes back into the manager from inside a
    // plug-in stands in the list more than once. No check for unloading is needed: a plug-in being
    // unloaded has already left the table, where new uses are found.
    const std::lock_guard lock(m_mutex);
    m_callers.push_back(std::this_thread::get_id());
}

void LoadedPlugin::Leave() {
    // Declared outside the locked block, so that the module is released at the end of the
    // function, when the lock is free and the waiting threads have been woken.
    PluginModule unloading;
    {
        const std::lock_guard lock(m_mutex);
        const auto caller =
            std::find(m_callers.begin(), m_callers.end(), std::this_thread::get_id());
        if (caller != m_callers.end()) {
            // Takes out a single entry, since the same thread may still be inside an outer call.
            m_callers.erase(caller);
        }
        // Only the unloading thread's own calls were left (Unload waited for
        // the others), so this is that thread.
        if (m_unloadWhenFree && m_callers.empty()) {
            unloading = std::move(m_module);
        }
    }
    m_left.notify_all();
}

// The plug-in must have left the table before this, or new calls could keep arriving. The wait
// covers other threads only: if a plug-in's own call leads here, its thread is still in the list
// and would wait for itself forever. In that case the module stays until the last Leave of this
// thread.
void LoadedPlugin::Unload() {
    const std::thread::id self = std::this_thread::get_id();
    PluginModule unloading;
    {
        std::unique_lock lock(m_mutex);
        m_left.wait(lock, [&] {
            return std::all_of(m_callers.begin(), m_callers.end(),
                               [&](std::thread::id caller) { return caller == self; });
        });
        if (m_callers.empty()) {
            unloading = std::move(m_module);
        } else {
            m_unloadWhenFree = true;
        }
    }
    // The plug-in's finalisers run outside the lock.
}

// An empty pointer gives an empty use, which callers test before calling. Enter notes the current
// thread and Leave looks for that same thread, so a use has to end on the thread that made it;
// otherwise its entry would remain and Unload would not stop waiting.
PluginUse::PluginUse(std::shared_ptr<LoadedPlugin> plugin) : m_plugin(std::move(plugin)) {
    if (m_plugin) {
        m_plugin->Enter();
    }
}

PluginUse& PluginUse::operator=(PluginUse&& other) noexcept {
    if (this != &other) {
        // The use held so far ends first. The other one passes over without a new Enter, and its
        // emptied pointer keeps its destructor from leaving a second time.
        Release();
        m_plugin = std::move(other.m_plugin);
    }
    return *this;
}

PluginUse::~PluginUse() {
    Release();
}

void PluginUse::Release() {
    if (m_plugin) {
        // The local pointer keeps the LoadedPlugin alive until Leave has returned, even if this
        // was the last reference. m_plugin is empty by then, so a second Release does nothing.
        std::shared_ptr<LoadedPlugin> plugin = std::move(m_plugin);
        plugin->Leave();
    }
}

// ---- CIoManager ----------------------------------------------------------------

CIoManager::CIoManager() : m_folder(LibraryFolder()) {
    // Reads only the names; no plug-in is loaded until Open or LoadService.
    ReadConfiguration();
}

CIoManager::~CIoManager() {
    Close();
}

std::string CIoManager::ConfigurationPath() const {
    return m_folder + "/QORV.CFG";
}

// The caller holds m_mutex. The move leaves the entry without a plug-in, so no new use can be made
// from it, while placeHeld stays as it is.
std::shared_ptr<LoadedPlugin> CIoManager::TakePlugin(int index) {
    IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
    return std::move(service.plugin);
}

// Open calls this and Close while it already holds m_lifecycle, so that mutex has to admit the
// same thread again.
bool CIoManager::LoadService(int index) {
    const std::lock_guard lifecycle(m_lifecycle);
    return LoadServiceHeld(index);
}

// Expects m_lifecycle to be held. The name is read under m_mutex, the module is loaded without it,
// and the result is entered under it again; m_lifecycle keeps other loads and unloads out in
// between. An index out of range or an entry that is already loaded gives false and changes
// nothing.
bool CIoManager::LoadServiceHeld(int index) {
    if (index < 0 || index >= kServiceCount) {
        return false;
    }
    std::string name;
    {
        const std::lock_guard lock(m_mutex);
        IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
        if (service.IsLoaded()) {
            return false;
        }
        service.loadFailed = false;
        name = service.configuredName;
    }
    // The loader runs the plug-in's initialisers: outside the lock.
    std::string failure;
    std::shared_ptr<LoadedPlugin> plugin;
    // The name becomes part of a path, so it is checked before the loader sees it.
    if (!IsPluginName(name) || name.size() > kMaxConfiguredName) {
        failure = "not a plug-in file name";
    } else if (m_folder.empty()) {
        failure = "the library's folder is unknown";
    } else if (auto module = PluginModule::Load(m_folder + "/" + PluginFileName(name));
               !module.ok()) {
        failure = module.error();
    } else if (auto entry = IoServiceEntryPoints::Resolve(*module); !entry.ok()) {
        ReportLoadFailure(index, name, entry.error());
        return false; // the module unloads as it goes
    } else {
        plugin = std::make_shared<LoadedPlugin>(std::move(*module), *entry);
    }
    const std::lock_guard lock(m_mutex);
    IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
    if (!plugin) {
        service.loadFailed = true;
        ReportLoadFailure(index, name, failure);
        return false;
    }
    service.plugin = std::move(plugin);
    // -1 stands for a count not known yet. Map asks for it later, so counts from an earlier load
    // do not survive into this one.
    service.inputCount = -1;
    service.outputCount = -1;
    return true;
}

void CIoManager::UnloadService(int index) {
    const std::lock_guard lifecycle(m_lifecycle);
    UnloadServiceHeld(index);
}

void CIoManager::UnloadServiceHeld(int index) {
    if (index < 0 || index >= kServiceCount) {
        return;
    }
    std::shared_ptr<LoadedPlugin> plugin;
    {
        const std::lock_guard lock(m_mutex);
        plugin = TakePlugin(index);
    }
    if (plugin) {
        // Must run without m_mutex: Unload waits for running calls, and a thread in Map takes
        // m_mutex while it still holds its use, so each would wait for the other. The plug-in's
        // close is not called here.
        plugin->Unload();
    }
}

std::int32_t CIoManager::Open() {
    const std::lock_guard lifecycle(m_lifecycle);
    bool anyLoaded = false;
    {
        const std::lock_guard lock(m_mutex);
        anyLoaded = std::any_of(m_services.begin(), m_services.end(),
                                [](const IoServiceEntry& service) { return service.IsLoaded(); });
        // The configuration is used up to its first empty name, so an empty first entry means that
        // there is nothing to open.
        if (!anyLoaded && m_services[0].configuredName.empty()) {
            m_state = kStateInactive;
            return PIVDEX_OPEN_NOTHING_CONFIGURED;
        }
    }
    if (anyLoaded) {
        // Opened twice without a close in between.
        Close();
        // Set after Close, which itself leaves the state inactive.
        const std::lock_guard lock(m_mutex);
        m_state = kStateError;
        return PIVDEX_OPEN_LOAD_FAILED;
    }
    // A service that does not start leaves the others running; the first
    // failure is the result and the manager reports the error state.
    std::int32_t result = 0;
    for (int index = 0; index < kServiceCount; ++index) {
        std::string name;
        {
            const std::lock_guard lock(m_mutex);
            IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
            if (service.configuredName.empty()) {
                break;
            }
            // Set before the load is tried, so that Map stops at this entry while it is loading
            // and also if the load fails.
            service.placeHeld = true;
            name = service.configuredName;
        }
        if (!LoadService(index)) {
            // Later failures do not replace the first: if service 1 opens with error 7 and service
            // 2 does not load, the result is 7.
            if (result == 0) {
                result = PIVDEX_OPEN_LOAD_FAILED;
            }
            continue;
        }
        const PluginUse plugin = UseService(ServiceHandle(index));
        // A service whose open fails is not unloaded; it stays in the table until Close.
        const std::int32_t opened = plugin ? plugin->open(ServiceHandle(index)) : 0;
        if (opened != 0) {
            (void)platform::WriteSystemLog(platform::SystemLogPriority::Error, kSystemLogIdent,
                                           "CIoManager::Open: I/O service " +
                                               std::to_string(index + 1) + " \"" + name +
                                               "\" did not open: error " + std::to_string(opened));
            if (result == 0) {
                result = opened;
            }
        }
    }
    const std::lock_guard lock(m_mutex);
    m_state = result == 0 ? kStateOpen : kStateError;
    return result;
}

void CIoManager::Close() {
    const std::lock_guard lifecycle(m_lifecycle);
    // All services leave the table at once, so that no number moves to
    // another service while they close one after the other.
    std::array<std::shared_ptr<LoadedPlugin>, kServiceCount> closing;
    {
        const std::lock_guard lock(m_mutex);
        // The timer and the impulses end together with the services whose outputs they would set.
        m_timer.running = false;
        for (Impulse& impulse : m_impulses) {
            impulse.active = false;
        }
        for (int index = 0; index < kServiceCount; ++index) {
            closing[static_cast<std::size_t>(index)] = TakePlugin(index);
            m_services[static_cast<std::size_t>(index)].placeHeld = false;
        }
        m_state = kStateInactive;
    }
    for (int index = 0; index < kServiceCount; ++index) {
        std::shared_ptr<LoadedPlugin>& plugin = closing[static_cast<std::size_t>(index)];
        if (plugin) {
            {
                // The use ends before Unload, so that the module goes right there and not at a
                // later Leave, unless this thread is itself inside a call of the plug-in.
                const PluginUse use(plugin);
                use->close(ServiceHandle(index));
            }
            plugin->Unload();
            plugin.reset();
        }
    }
}

std::int32_t CIoManager::State() {
    std::vector<std::pair<int, PluginUse>> loaded;
    {
        const std::lock_guard lock(m_mutex);
        if (m_state != kStateOpen) {
            return m_state;
        }
        for (int index = 0; index < kServiceCount; ++index) {
            if (const auto& plugin = m_services[static_cast<std::size_t>(index)].plugin) {
                // The uses are made under the lock, so that the services cannot be unloaded before
                // they are asked, and the asking is done after the lock is free.
                loaded.emplace_back(index, PluginUse(plugin));
            }
        }
    }
    std::int32_t highest = 0;
    for (const auto& [index, plugin] : loaded) {
        // The highest number wins: states 0, 1 and 0 give 1. The start at 0 keeps a negative
        // answer from lowering the result.
        highest = std::max(highest, plugin->state(ServiceHandle(index)));
    }
    return highest;
}

// Subtracts the counts of the services in front: with 8 and 4 outputs, number 10 becomes 10 - 8 =
// 2, which is channel 2 of the second service. The Mapping carries the use along, so the plug-in
// stays loaded until the caller has finished with the channel. A negative number, one behind the
// last channel, or one behind a service of unknown count gives nothing.
std::optional<CIoManager::Mapping> CIoManager::Map(std::int32_t number, Direction direction) {
    if (number < 0) {
        return std::nullopt;
    }
    struct View {
        int index;
        PluginUse plugin; // empty: a place held by a service that is not loaded
        std::int32_t count;
    };
    std::vector<View> views;
    {
        const std::lock_guard lock(m_mutex);
        // An entry that is neither loaded nor held takes up no numbers and is passed over.
        for (int index = 0; index < kServiceCount; ++index) {
            const IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
            if (service.IsLoaded()) {
                views.push_back(
                    View{index, PluginUse(service.plugin),
                         direction == Direction::Input ? service.inputCount : service.outputCount});
            } else if (service.placeHeld) {
                views.push_back(View{index, PluginUse(), -1});
                break; // its numbers, and so all behind it, are unknown
            }
        }
    }
    for (View& view : views) {
        if (!view.plugin) {
            return std::nullopt;
        }
        const std::uint32_t handle = ServiceHandle(view.index);
        // Counts are asked only of a ready service and cached until it loads again.
        if (view.count < 0 && view.plugin->state(handle) == 0) {
            const std::int32_t answer = direction == Direction::Input
                                            ? view.plugin->getNumberInputs(handle)
                                            : view.plugin->getNumberOutputs(handle);
            // A negative answer is kept as not known, so the next call asks again.
            view.count = answer < 0 ? -1 : answer;
            const std::lock_guard lock(m_mutex);
            IoServiceEntry& service = m_services[static_cast<std::size_t>(view.index)];
            // The entry may have been emptied or loaded anew while the plug-in was answering; the
            // comparison keeps the count of the old plug-in out of the new entry.
            if (service.plugin.get() == view.plugin.Get()) {
                (direction == Direction::Input ? service.inputCount : service.outputCount) =
                    view.count;
            }
        }
        if (view.count < 0) {
            return std::nullopt;
        }
        if (number < view.count) {
            return Mapping{std::move(view.plugin), number};
        }
        number -= view.count;
    }
    return std::nullopt;
}

std::int32_t CIoManager::GetInput(std::int32_t input) {
    const auto mapping = Map(input, Direction::Input);
    // A number that cannot be mapped reads as 0, the same as an input that is off; GetOutput does
    // likewise.
    return mapping ? mapping->plugin->getInput(mapping->channel) : 0;
}

std::int32_t CIoManager::GetOutput(std::int32_t output) {
    const auto mapping = Map(output, Direction::Output);
    return mapping ? mapping->plugin->getOutput(mapping->channel) : 0;
}

void CIoManager::SetOutput(std::int32_t output, std::int32_t value) {
    if (const auto mapping = Map(output, Direction::Output)) {
        mapping->plugin->setOutput(mapping->channel, value);
    }
}

std::int32_t CIoManager::SetOutputImpulse(std::int32_t output, std::int32_t value,
                                          std::uint32_t durationMs) {
    const auto mapping = Map(output, Direction::Output);
    if (!mapping) {
        return PIVDEX_IMPULSE_UNMAPPED;
    }
    {
        const std::lock_guard lock(m_mutex);
        // The entry of the same output and value (running or not) moves its
        // end; otherwise the first free one is taken.
        Impulse* slot = nullptr;
        for (Impulse& impulse : m_impulses) {
            // Output and value both have to match, so impulses to 1 and to 0 on the same output
            // take two entries.
            if (impulse.output == output && impulse.value == value) {
                slot = &impulse;
                break;
            }
        }
        if (slot == nullptr) {
            for (Impulse& impulse : m_impulses) {
                if (!impulse.active) {
                    slot = &impulse;
                    break;
                }
            }
        }
        if (slot == nullptr) {
            return PIVDEX_IMPULSE_NO_FREE_ENTRY;
        }
        // The end lies at least 110 ms ahead: the output is set long before.
        slot->deadline = TimerStart(durationMs);
        slot->output = output;
        slot->value = value;
        slot->active = true;
        StartImpulseTimer();
    }
    // Uses the mapping from above, whose plug-in cannot have been unloaded in the meantime.
    mapping->plugin->setOutput(mapping->channel, value);
    return PIVDEX_IMPULSE_SET;
}

void CIoManager::StartImpulseTimer() {
    // Every new impulse starts the timer anew, as a restarted thread timer does.
    m_timer.running = true;
    // The caller holds m_mutex. With impulses at 0 and 60 ms the next tick comes at 160 ms and not
    // at 100.
    m_timer.nextTick = Now() + kTimerPeriodMs;
}

// Has to be called repeatedly and does nothing until a tick is due. Ended impulses are collected
// under the lock and carried out after it, because Map takes m_mutex itself.
void CIoManager::ImpulseTimerTick() {
    std::vector<Impulse> ended;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_timer.running || TimerTimeout(m_timer.nextTick) == 0) {
            return;
        }
        // Counts on from the planned time, so small delays do not add up: a tick due at 1000 and
        // polled at 1030 is followed by 1100. If it is polled at 1250, 1100 has passed already and
        // the next one becomes 1350.
        m_timer.nextTick += kTimerPeriodMs;
        if (TimerTimeout(m_timer.nextTick) != 0) {
            m_timer.nextTick = Now() + kTimerPeriodMs; // polled late: missed ticks do not pile up
        }
        bool anyActive = false;
        for (Impulse& impulse : m_impulses) {
            if (!impulse.active) {
                continue;
            }
            if (TimerTimeout(impulse.deadline) == 0) {
                anyActive = true;
                continue;
            }
            ended.push_back(impulse);
            impulse.active = false;
        }
        if (!anyActive) {
            m_timer.running = false;
        }
    }
    for (const Impulse& impulse : ended) {
        // The number is mapped again, since the service may have been closed since the impulse
        // began; in that case nothing is set. The end is the opposite of the value: 0 goes to 1,
        // any other value to 0.
        if (const auto mapping = Map(impulse.output, Direction::Output)) {
            mapping->plugin->setOutput(mapping->channel, impulse.value == 0 ? 1 : 0);
        }
    }
}

// Ignores the low 24 bits, so a handle with a channel in it finds its service too. The use is made
// under m_mutex, which leaves no gap between finding the plug-in and entering it.
PluginUse CIoManager::UseService(std::uint32_t service) {
    const std::uint32_t index = service >> 24;
    if (index >= static_cast<std::uint32_t>(kServiceCount)) {
        return {};
    }
    const std::lock_guard lock(m_mutex);
    return PluginUse(m_services[index].plugin);
}

// The low 24 bits are the channel: 0x01000005 asks for channel 5 of the second service, which
// exists from a count of 6 upwards.
bool CIoManager::IsAvailable(std::uint32_t service, Direction direction) {
    const PluginUse plugin = UseService(service);
    if (!plugin) {
        return false;
    }
    const std::int32_t count = direction == Direction::Input ? plugin->getNumberInputs(service)
                                                             : plugin->getNumberOutputs(service);
    // Unsigned on purpose: a count of -1 (not known) admits every channel.
    return (service & 0xFFFFFFu) < static_cast<std::uint32_t>(count);
}

std::uint32_t CIoManager::GetFirstService() {
    const std::lock_guard lock(m_mutex);
    m_enumeration = 0;
    // Returned whether or not the first entry is loaded. The whole manager has one position for
    // this walk, so a new start affects a walk already under way.
    return ServiceHandle(0);
}

std::uint32_t CIoManager::GetNextService() {
    const std::lock_guard lock(m_mutex);
    ++m_enumeration;
    // The walk ends at the first entry that is not loaded and does not reach services behind it.
    // The 0 returned then equals the first handle, so callers have to treat it as the end.
    if (m_enumeration < kServiceCount &&
        m_services[static_cast<std::size_t>(m_enumeration)].IsLoaded()) {
        return ServiceHandle(m_enumeration);
    }
    m_enumeration = 0;
    return 0;
}

std::int32_t CIoManager::ServiceGetName(std::uint32_t service, char* buffer, std::int32_t size) {
    const PluginUse plugin = UseService(service);
    return plugin ? plugin->getName(buffer, size) : 0;
}

std::int32_t CIoManager::ServiceGetCount(std::uint32_t service, Direction direction) {
    const PluginUse plugin = UseService(service);
    if (!plugin) {
        return 0;
    }
    // Asks the plug-in each time and passes a negative answer on, unlike Map, which keeps the
    // counts.
    return direction == Direction::Input ? plugin->getNumberInputs(service)
                                         : plugin->getNumberOutputs(service);
}

std::int32_t CIoManager::ServiceGetInfo(std::uint32_t service, std::uintptr_t argument) {
    const PluginUse plugin = UseService(service);
    return plugin ? plugin->getInfo(service, argument) : 0;
}

std::int32_t CIoManager::ServiceConfig(std::uint32_t service, void* parentWindow) {
    const PluginUse plugin = UseService(service);
    // The plug-in may show a window here and return only when it closes; an Unload from another
    // thread waits that long.
    return plugin ? plugin->config(parentWindow) : 0;
}

std::int32_t CIoManager::ServiceOpen(std::uint32_t service) {
    const PluginUse plugin = UseService(service);
    // Opens this one service without touching the manager's own state or the place held in the
    // walk.
    return plugin ? plugin->open(service) : PIVDEX_OPEN_LOAD_FAILED;
}

void CIoManager::ServiceClose(std::uint32_t service) {
    if (const PluginUse plugin = UseService(service)) {
        plugin->close(service);
    }
}

std::int32_t CIoManager::ServiceState(std::uint32_t service) {
    const PluginUse plugin = UseService(service);
    return plugin ? plugin->state(service) : kStateError;
}

std::int32_t CIoManager::Install(const char* path, bool replace) {
    if (path == nullptr) {
        // Without a path there is no source to read, so the result is the one for an unreadable
        // file.
        return PIVDEX_INSTALL_SOURCE_UNREADABLE;
    }
    return InstallPlugin(m_folder, path, replace);
}

bool CIoManager::IsInstalled(const char* name) {
    return name != nullptr && IsPluginInstalled(m_folder, name);
}

void CIoManager::Uninstall(const char* name) {
    if (name != nullptr) {
        UninstallPlugin(m_folder, name);
    }
}

CIoManager& Manager() {
    // Built on the first call, in a way that C++ makes safe between threads, which is also when
    // the configuration is first read. Its destructor closes the services that are still loaded.
    static CIoManager manager;
    return manager;
}

} // namespace pivdex
