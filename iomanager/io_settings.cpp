// PivdexConfig: the settings dialog of the dialog library over the host's
// window, edited on the service table in memory. The dialog writes the file
// itself when it ends with "Schliessen"; any other end, and a host without a
// dialog, gives back the table the file holds.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "base/trace.h"

#include "iomanager/dialog_host.h"
#include "iomanager/io_manager.h"
#include "iomanager/pivdex.h"
#include "iomanager/plugin_files.h"

namespace pivdex {

namespace {

constexpr int kStateOpen = 0;

CIoManager& Of(void* context) {
    return *static_cast<CIoManager*>(context);
}

int32_t CopyOut(const std::string& text, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0 || text.size() >= static_cast<std::size_t>(size)) {
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

int32_t HostGetConfiguredName(void* context, int32_t index, char* buffer, int32_t size) {
    return CopyOut(Of(context).ConfiguredName(index), buffer, size);
}

void HostSetConfiguredName(void* context, int32_t index, const char* name) {
    Of(context).SetConfiguredName(index, name != nullptr ? name : "");
}

int32_t HostLoadService(void* context, int32_t index) {
    return Of(context).LoadServiceHeld(index) ? 1 : 0;
}

void HostUnloadService(void* context, int32_t index) {
    Of(context).UnloadServiceHeld(index);
}

int32_t HostPluginPath(void* context, const char* name, char* buffer, int32_t size) {
    const std::string& folder = Of(context).Folder();
    if (name == nullptr || folder.empty() || !IsPluginName(name)) {
        return 0;
    }
    return CopyOut(folder + "/" + PluginFileName(name), buffer, size);
}

int32_t HostWriteConfiguration(void* context) {
    return Of(context).WriteConfiguration() ? 1 : 0;
}

} // namespace

std::string CIoManager::ConfiguredName(int index) {
    if (index < 0 || index >= kServiceCount) {
        return {};
    }
    const std::lock_guard lock(m_mutex);
    return m_services[static_cast<std::size_t>(index)].configuredName;
}

void CIoManager::SetConfiguredName(int index, std::string name) {
    if (index < 0 || index >= kServiceCount) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    IoServiceEntry& service = m_services[static_cast<std::size_t>(index)];
    service.configuredName = std::move(name);
    service.loadFailed = false;
}

int CIoManager::RunSettingsDialog(void* parentWindow) {
    std::string why;
    const ShowSettingsProc show = m_dialogs.Entry(m_folder, why);
    if (show == nullptr) {
        TraceText("CIoManager::Config: no settings dialog: " + why + "\n");
        return PIVDEX_DIALOG_NOT_SHOWN;
    }
    const PivdexDialogHost host{
        PIVDEX_DIALOG_HOST_VERSION,
        this,
        &HostGetConfiguredName,
        &HostSetConfiguredName,
        &HostLoadService,
        &HostUnloadService,
        &HostPluginPath,
        &HostWriteConfiguration,
        &PivdexServiceGetName,
        &PivdexServiceGetNumberInputs,
        &PivdexServiceGetNumberOutputs,
        &PivdexServiceGetInfo,
        &PivdexServiceConfig,
        &PivdexServiceOpen,
        &PivdexServiceClose,
        &PivdexServiceState,
        &PivdexGetInput,
        &PivdexGetOutput,
        &PivdexSetOutput,
        &PivdexSetOutputImpulse,
        &ImpulseTimerProc,
        &PivdexInstall,
        &PivdexServiceInstalled,
        &PivdexUninstall,
    };
    const int result = show(&host, parentWindow);
    if (result == PIVDEX_DIALOG_NOT_SHOWN) {
        TraceText("CIoManager::Config: no settings dialog: the host has no QApplication\n");
    }
    return result;
}

void CIoManager::Config(void* parentWindow) {
    const std::lock_guard lifecycle(m_lifecycle);
    bool wasOpen = false;
    std::array<std::string, kServiceCount> before;
    {
        const std::lock_guard lock(m_mutex);
        // After a failed open the services that started still run (state
        // 3); they are closed too, or the dialog could load none of them.
        wasOpen = m_state == kStateOpen ||
                  std::any_of(m_services.begin(), m_services.end(),
                              [](const IoServiceEntry& service) { return service.IsLoaded(); });
        std::transform(m_services.begin(), m_services.end(), before.begin(),
                       [](const IoServiceEntry& service) { return service.configuredName; });
    }
    if (wasOpen) {
        Close();
    }
    if (RunSettingsDialog(parentWindow) != PIVDEX_DIALOG_CLOSED) {
        // The dialog's edits are dropped before the file is read again, so
        // that an entry it added does not outlive it behind the file's keys.
        {
            const std::lock_guard lock(m_mutex);
            for (int index = 0; index < kServiceCount; ++index) {
                m_services[static_cast<std::size_t>(index)].configuredName =
                    before[static_cast<std::size_t>(index)];
            }
        }
        ReadConfiguration();
    }
    if (wasOpen) {
        (void)Open();
    }
}

} // namespace pivdex
