// The I/O manager. Two rules keep a global number from ever reaching a
// channel it does not name: the walk over the services stops at the first
// one whose count is not known yet (the numbers behind it cannot be placed),
// and a service that failed to start in PivdexOpen keeps its place in the
// walk. Impulses are recorded only for outputs that are mapped and only when
// an entry is free, so that every output set by an impulse is turned back.
#include "iomanager/io_manager.h"

#include <mutex>

#include <syslog.h>

#include "comm/tambrel.h"

#include "iomanager/pivdex.h"
#include "iomanager/plugin_files.h"

namespace pivdex {

namespace {

constexpr std::uint32_t kTimerPeriodMs = 100;
// TimerStart never gives less than this ahead, so TimerStart(0) is now + 110.
constexpr std::uint32_t kTimerStartMinimum = 110;
constexpr int kStateOpen = 0;
constexpr int kStateError = 3;
constexpr int kStateInactive = 2;

constexpr std::uint32_t ServiceHandle(int index) {
    return static_cast<std::uint32_t>(index) << 24;
}

// The tick count of Tambrel's clock, read through the one function that
// Pivdex links for it.
std::uint32_t Now() {
    return TimerStart(0) - kTimerStartMinimum;
}

void ReportLoadFailure(int index, const std::string& name, const std::string& why) {
    ::syslog(LOG_ERR, "CIoManager::LoadService: I/O service %d \"%s\" not loaded: %s", index + 1,
             name.c_str(), why.c_str());
}

} // namespace

CIoManager::CIoManager() : m_folder(LibraryFolder()) {
    ReadConfiguration();
}

CIoManager::~CIoManager() {
    Close();
}

std::string CIoManager::ConfigurationPath() const {
    return m_folder + "/QORV.CFG";
}

bool CIoManager::LoadService(int index) {
    const std::lock_guard lock(m_mutex);
    if (index < 0 || index >= kServiceCount) {
        return false;
    }
    IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
    if (service.loaded) {
        return false;
    }
    service.loadFailed = false;
    const std::string& name = service.configuredName;
    if (!IsPluginName(name) || name.size() > kMaxConfiguredName) {
        service.loadFailed = true;
        ReportLoadFailure(index, name, "not a plug-in file name");
        return false;
    }
    if (m_folder.empty()) {
        service.loadFailed = true;
        ReportLoadFailure(index, name, "the library's folder is unknown");
        return false;
    }
    auto module = PluginModule::Load(m_folder + "/" + PluginFileName(name));
    if (!module.ok()) {
        service.loadFailed = true;
        ReportLoadFailure(index, name, module.error());
        return false;
    }
    auto entry = IoServiceEntryPoints::Resolve(*module);
    if (!entry.ok()) {
        ReportLoadFailure(index, name, entry.error());
        return false; // the module unloads as it goes
    }
    service.module = std::move(*module);
    service.entry = *entry;
    service.inputCount = -1;
    service.outputCount = -1;
    service.loaded = true;
    return true;
}

void CIoManager::UnloadService(int index) {
    const std::lock_guard lock(m_mutex);
    if (index < 0 || index >= kServiceCount) {
        return;
    }
    IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
    service.loaded = false;
    service.entry = {};
    service.module.Unload();
}

std::int32_t CIoManager::Open() {
    const std::lock_guard lock(m_mutex);
    for (const IoServiceEntry& service : m_services) {
        if (service.loaded) {
            // Opened twice without a close in between.
            Close();
            m_state = kStateError;
            return PIVDEX_OPEN_LOAD_FAILED;
        }
    }
    if (m_services[0].configuredName.empty()) {
        m_state = kStateInactive;
        return PIVDEX_OPEN_NOTHING_CONFIGURED;
    }
    // A service that does not start leaves the others running; the first
    // failure is the result and the manager reports the error state.
    std::int32_t result = 0;
    for (int index = 0; index < kServiceCount; ++index) {
        IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
        if (service.configuredName.empty()) {
            break;
        }
        service.placeHeld = true;
        if (!LoadService(index)) {
            if (result == 0) {
                result = PIVDEX_OPEN_LOAD_FAILED;
            }
            continue;
        }
        const std::int32_t opened = service.entry.open(ServiceHandle(index));
        if (opened != 0) {
            ::syslog(LOG_ERR, "CIoManager::Open: I/O service %d \"%s\" did not open: error %d",
                     index + 1, service.configuredName.c_str(), static_cast<int>(opened));
            if (result == 0) {
                result = opened;
            }
        }
    }
    m_state = result == 0 ? kStateOpen : kStateError;
    return result;
}

void CIoManager::Close() {
    const std::lock_guard lock(m_mutex);
    m_timer.running = false;
    for (Impulse& impulse : m_impulses) {
        impulse.active = false;
    }
    for (int index = 0; index < kServiceCount; ++index) {
        IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
        if (service.loaded) {
            service.entry.close(ServiceHandle(index));
            UnloadService(index);
        }
        service.placeHeld = false;
    }
    m_state = kStateInactive;
}

std::int32_t CIoManager::State() {
    const std::lock_guard lock(m_mutex);
    if (m_state != kStateOpen) {
        return m_state;
    }
    std::int32_t highest = 0;
    for (int index = 0; index < kServiceCount; ++index) {
        IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
        if (service.loaded) {
            const std::int32_t state = service.entry.state(ServiceHandle(index));
            highest = state > highest ? state : highest;
        }
    }
    return highest;
}

std::optional<CIoManager::Mapping> CIoManager::Map(std::int32_t number, Direction direction) {
    if (number < 0) {
        return std::nullopt;
    }
    for (int index = 0; index < kServiceCount; ++index) {
        IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
        if (!service.loaded) {
            if (service.placeHeld) {
                return std::nullopt; // its numbers, and so all behind it, are unknown
            }
            continue;
        }
        std::int32_t& count =
            direction == Direction::Input ? service.inputCount : service.outputCount;
        const std::uint32_t handle = ServiceHandle(index);
        // Counts are asked only of a ready service and cached until it loads again.
        if (count < 0 && service.entry.state(handle) == 0) {
            const std::int32_t answer = direction == Direction::Input
                                            ? service.entry.getNumberInputs(handle)
                                            : service.entry.getNumberOutputs(handle);
            count = answer < 0 ? -1 : answer;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (number < count) {
            return Mapping{&service, number};
        }
        number -= count;
    }
    return std::nullopt;
}

std::int32_t CIoManager::GetInput(std::int32_t input) {
    const std::lock_guard lock(m_mutex);
    const auto mapping = Map(input, Direction::Input);
    return mapping ? mapping->service->entry.getInput(mapping->channel) : 0;
}

std::int32_t CIoManager::GetOutput(std::int32_t output) {
    const std::lock_guard lock(m_mutex);
    const auto mapping = Map(output, Direction::Output);
    return mapping ? mapping->service->entry.getOutput(mapping->channel) : 0;
}

void CIoManager::SetOutput(std::int32_t output, std::int32_t value) {
    const std::lock_guard lock(m_mutex);
    if (const auto mapping = Map(output, Direction::Output)) {
        mapping->service->entry.setOutput(mapping->channel, value);
    }
}

std::int32_t CIoManager::SetOutputImpulse(std::int32_t output, std::int32_t value,
                                          std::uint32_t durationMs) {
    const std::lock_guard lock(m_mutex);
    const auto mapping = Map(output, Direction::Output);
    if (!mapping) {
        return PIVDEX_IMPULSE_UNMAPPED;
    }
    // The entry of the same output and value (running or not) moves its end;
    // otherwise the first free one is taken.
    Impulse* slot = nullptr;
    for (Impulse& impulse : m_impulses) {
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
    mapping->service->entry.setOutput(mapping->channel, value);
    slot->deadline = TimerStart(durationMs);
    slot->output = output;
    slot->value = value;
    slot->active = true;
    StartImpulseTimer();
    return PIVDEX_IMPULSE_SET;
}

void CIoManager::StartImpulseTimer() {
    // Every new impulse starts the timer anew, as a restarted thread timer does.
    m_timer.running = true;
    m_timer.nextTick = Now() + kTimerPeriodMs;
}

void CIoManager::ImpulseTimerTick() {
    const std::lock_guard lock(m_mutex);
    if (!m_timer.running || TimerTimeout(m_timer.nextTick) == 0) {
        return;
    }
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
        if (const auto mapping = Map(impulse.output, Direction::Output)) {
            mapping->service->entry.setOutput(mapping->channel, impulse.value == 0 ? 1 : 0);
        }
        impulse.active = false;
    }
    if (!anyActive) {
        m_timer.running = false;
    }
}

IoServiceEntry* CIoManager::LoadedService(std::uint32_t service) {
    const std::uint32_t index = service >> 24;
    if (index >= static_cast<std::uint32_t>(kServiceCount) || !m_services[index].loaded) {
        return nullptr;
    }
    return &m_services[index];
}

bool CIoManager::IsAvailable(std::uint32_t service, Direction direction) {
    const std::lock_guard lock(m_mutex);
    IoServiceEntry* entry = LoadedService(service);
    if (entry == nullptr) {
        return false;
    }
    const std::int32_t count = direction == Direction::Input
                                   ? entry->entry.getNumberInputs(service)
                                   : entry->entry.getNumberOutputs(service);
    // Unsigned on purpose: a count of -1 (not known) admits every channel.
    return (service & 0xFFFFFFu) < static_cast<std::uint32_t>(count);
}

std::uint32_t CIoManager::GetFirstService() {
    const std::lock_guard lock(m_mutex);
    m_enumeration = 0;
    return ServiceHandle(0);
}

std::uint32_t CIoManager::GetNextService() {
    const std::lock_guard lock(m_mutex);
    ++m_enumeration;
    if (m_enumeration < kServiceCount &&
        m_services[static_cast<std::size_t>(m_enumeration)].loaded) {
        return ServiceHandle(m_enumeration);
    }
    m_enumeration = 0;
    return 0;
}

std::int32_t CIoManager::ServiceGetName(std::uint32_t service, char* buffer, std::int32_t size) {
    const std::lock_guard lock(m_mutex);
    IoServiceEntry* entry = LoadedService(service);
    return entry != nullptr ? entry->entry.getName(buffer, size) : 0;
}

std::int32_t CIoManager::ServiceGetCount(std::uint32_t service, Direction direction) {
    const std::lock_guard lock(m_mutex);
    IoServiceEntry* entry = LoadedService(service);
    if (entry == nullptr) {
        return 0;
    }
    return direction == Direction::Input ? entry->entry.getNumberInputs(service)
                                         : entry->entry.getNumberOutputs(service);
}

std::int32_t CIoManager::ServiceGetInfo(std::uint32_t service, std::uintptr_t argument) {
    const std::lock_guard lock(m_mutex);
    IoServiceEntry* entry = LoadedService(service);
    return entry != nullptr ? entry->entry.getInfo(service, argument) : 0;
}

std::int32_t CIoManager::ServiceConfig(std::uint32_t service, void* parentWindow) {
    const std::lock_guard lock(m_mutex);
    IoServiceEntry* entry = LoadedService(service);
    return entry != nullptr ? entry->entry.config(parentWindow) : 0;
}

std::int32_t CIoManager::ServiceOpen(std::uint32_t service) {
    const std::lock_guard lock(m_mutex);
    IoServiceEntry* entry = LoadedService(service);
    return entry != nullptr ? entry->entry.open(service) : PIVDEX_OPEN_LOAD_FAILED;
}

void CIoManager::ServiceClose(std::uint32_t service) {
    const std::lock_guard lock(m_mutex);
    if (IoServiceEntry* entry = LoadedService(service)) {
        entry->entry.close(service);
    }
}

std::int32_t CIoManager::ServiceState(std::uint32_t service) {
    const std::lock_guard lock(m_mutex);
    IoServiceEntry* entry = LoadedService(service);
    return entry != nullptr ? entry->entry.state(service) : kStateError;
}

void CIoManager::Config(void* /*parentWindow*/) {
    const std::lock_guard lock(m_mutex);
    const bool wasOpen = m_state == kStateOpen;
    if (wasOpen) {
        Close();
    }
    // The settings dialog belongs to the user interface; a dialog that does not
    // end with OK reads the file again, and that is what happens without one.
    ReadConfiguration();
    if (wasOpen) {
        (void)Open();
    }
}

std::int32_t CIoManager::Install(const char* path, bool replace) {
    if (path == nullptr) {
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
    static CIoManager manager;
    return manager;
}

} // namespace pivdex
