// One loaded I/O service plug-in file: the dlopen handle, owned, and the
// eleven entry points looked up in it.
#pragma once

#include <string>

#include "platform/result.h"

#include "iomanager/io_service.h"

namespace pivdex {

// A shared object opened with dlopen; closed when the object goes.
class PluginModule {
public:
    PluginModule() = default;
    PluginModule(PluginModule&& other) noexcept;
    PluginModule& operator=(PluginModule&& other) noexcept;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule();

    // Opens a regular file as a shared object with every symbol bound now, so
    // that a plug-in missing a library fails here, not on its first call.
    [[nodiscard]] static platform::Result<PluginModule> Load(const std::string& path);

    [[nodiscard]] bool IsLoaded() const { return m_handle != nullptr; }
    [[nodiscard]] void* Symbol(const char* name) const;
    void Unload();

private:
    explicit PluginModule(void* handle) : m_handle(handle) {}
    void* m_handle = nullptr;
};

struct IoServiceEntryPoints {
    IoServiceGetNameProc getName = nullptr;
    IoServiceGetNumberInputsProc getNumberInputs = nullptr;
    IoServiceGetNumberOutputsProc getNumberOutputs = nullptr;
    IoServiceGetInfoProc getInfo = nullptr;
    IoServiceConfigProc config = nullptr;
    IoServiceOpenProc open = nullptr;
    IoServiceCloseProc close = nullptr;
    IoServiceStateProc state = nullptr;
    IoServiceSetOutputProc setOutput = nullptr;
    IoServiceGetOutputProc getOutput = nullptr;
    IoServiceGetInputProc getInput = nullptr;

    // All eleven, or an error naming the first one that is missing.
    [[nodiscard]] static platform::Result<IoServiceEntryPoints> Resolve(const PluginModule& module);
};

} // namespace pivdex
