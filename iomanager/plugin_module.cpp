// Opening plug-in files: only what the loader checks (a complete shared
// object that nobody but its owner can change) reaches dlopen.
#include "iomanager/plugin_module.h"

#include <dlfcn.h>

#include <utility>

#include "platform/shared_object.h"

namespace pivdex {

PluginModule::PluginModule(PluginModule&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

PluginModule& PluginModule::operator=(PluginModule&& other) noexcept {
    // Without this test a self-assignment would close the very handle the object is meant to keep.
    if (this != &other) {
        Unload();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

PluginModule::~PluginModule() {
    Unload();
}

platform::Result<PluginModule> PluginModule::Load(const std::string& path) {
    if (platform::Status checked = platform::CheckLoadableLibrary(path); !checked) {
        return platform::Error{checked.error()};
    }
    // A name without a slash would send dlopen to its search path, to a
    // file other than the one just checked.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    // RTLD_LOCAL keeps a plug-in's symbols out of the lookups of objects loaded later, which
    // matters because the plug-ins export the same entry point names.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        // The text is copied at once because a later dl call may overwrite the loader's message.
        return platform::Error{text != nullptr ? std::string(text) : path + ": cannot be loaded"};
    }
    return PluginModule(handle);
}

void* PluginModule::Symbol(const char* name) const {
    // On Linux a null handle is RTLD_DEFAULT, so dlsym would search the whole process and could
    // return another object's function.
    if (m_handle == nullptr) {
        return nullptr;
    }
    return ::dlsym(m_handle, name);
}

// Pointers obtained from Symbol must not be used after this. Clearing the handle makes a second
// call, or the destructor after it, do nothing.
void PluginModule::Unload() {
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

namespace {

// Proc comes from the field passed in, so the cast always fits that field's signature. Only the
// first missing name is kept: without IoServiceOpen and IoServiceState the error names
// IoServiceOpen.
template <typename Proc>
void LookUp(const PluginModule& module, const char* name, Proc& proc, std::string& missing) {
    proc = reinterpret_cast<Proc>(module.Symbol(name));
    if (proc == nullptr && missing.empty()) {
        missing = name;
    }
}

} // namespace

// The result holds bare pointers into the module and does not keep it loaded, so the module must
// outlive it. One missing name rejects the whole table, so callers need no null checks on single
// entries.
platform::Result<IoServiceEntryPoints> IoServiceEntryPoints::Resolve(const PluginModule& module) {
    IoServiceEntryPoints entry;
    std::string missing;
    LookUp(module, "IoServiceGetName", entry.getName, missing);
    LookUp(module, "IoServiceGetNumberInputs", entry.getNumberInputs, missing);
    LookUp(module, "IoServiceGetNumberOutputs", entry.getNumberOutputs, missing);
    LookUp(module, "IoServiceGetInfo", entry.getInfo, missing);
    LookUp(module, "IoServiceConfig", entry.config, missing);
    LookUp(module, "IoServiceOpen", entry.open, missing);
    LookUp(module, "IoServiceClose", entry.close, missing);
    LookUp(module, "IoServiceState", entry.state, missing);
    LookUp(module, "IoServiceSetOutput", entry.setOutput, missing);
    LookUp(module, "IoServiceGetOutput", entry.getOutput, missing);
    LookUp(module, "IoServiceGetInput", entry.getInput, missing);
    if (!missing.empty()) {
        return platform::Error{"entry point " + missing + " is missing"};
    }
    return entry;
}

} // namespace pivdex
