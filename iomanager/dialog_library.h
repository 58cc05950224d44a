// Finding and opening the dialog library beside Pivdex. Qt comes into the
// process only with it, so it is opened only when the host already runs Qt
// Widgets, and only from Pivdex's own folder when the file can be trusted.
#pragma once

#include <string>

#include "iomanager/dialog_host.h"

namespace pivdex {

using ShowSettingsProc = int32_t (*)(const PivdexDialogHost* host, void* parentWindow);

// The dialog library stays loaded once opened: Qt's libraries are not made
// to be unloaded while the application object lives.
class DialogLibrary {
public:
    DialogLibrary() = default;
    DialogLibrary(const DialogLibrary&) = delete;
    DialogLibrary& operator=(const DialogLibrary&) = delete;

    // The library's entry, opened on first use; null with the reason in `why`.
    [[nodiscard]] ShowSettingsProc Entry(const std::string& folder, std::string& why);

private:
    void* m_handle = nullptr;
    ShowSettingsProc m_entry = nullptr;
};

} // namespace pivdex
