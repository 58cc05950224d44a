// The checks come before dlopen, since opening runs the file's initialisers:
// a regular file (no link followed) of this user or of root that neither its
// group nor others may write. The file is opened once and loaded through its
// descriptor, so that the file checked is the file loaded.
#include "iomanager/dialog_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace pivdex {

namespace {

// Without Qt Widgets in the process there is no application object to show
// a dialog on, and loading the dialog library would bring Qt in.
bool HostRunsQtWidgets() {
    void* widgets = ::dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (widgets == nullptr) {
        return false;
    }
    ::dlclose(widgets); // drops the reference NOLOAD took
    return true;
}

} // namespace

ShowSettingsProc DialogLibrary::Entry(const std::string& folder, std::string& why) {
    if (m_entry != nullptr) {
        return m_entry;
    }
    if (!HostRunsQtWidgets()) {
        why = "the host runs no Qt application";
        return nullptr;
    }
    if (folder.empty()) {
        why = "the library's folder is unknown";
        return nullptr;
    }
    const std::string path = folder + "/" PIVDEX_DIALOG_LIBRARY_FILE;
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.Get(), &info) != 0) {
        why = path + " cannot be opened";
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        why = path + " is not a regular file";
        return nullptr;
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        why = path + " belongs to another user";
        return nullptr;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = path + " may be written by others";
        return nullptr;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(file.Get());
    void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        why = path + " not loaded: " + (error != nullptr ? error : "unknown error");
        return nullptr;
    }
    auto* entry = reinterpret_cast<ShowSettingsProc>(::dlsym(handle, PIVDEX_DIALOG_ENTRY));
    if (entry == nullptr) {
        ::dlclose(handle);
        why = path + " has no " PIVDEX_DIALOG_ENTRY;
        return nullptr;
    }
    m_handle = handle;
    m_entry = entry;
    return m_entry;
}

} // namespace pivdex
