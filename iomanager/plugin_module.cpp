// Opening plug-in files. dlopen on a path that is not a regular file could
// block (a FIFO), and on a truncated shared object the loader touches pages
// beyond the end of the file and dies of SIGBUS; so only regular files whose
// ELF headers and loadable segments lie wholly inside the file are passed to
// it. Everything else fails with a text that says why.
#include "iomanager/plugin_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace pivdex {

namespace {

bool ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
    return offset <= fileSize && length <= fileSize - offset;
}

// Empty when the file is a complete shared object of this machine's word size.
std::string CheckSharedObject(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.Get(), &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ElfW(Ehdr) header{};
    if (!ReadAt(file.Get(), &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "not an ELF file";
    }
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        header.e_phnum == 0) {
        return "not a shared object for this machine";
    }
    if (!Inside(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), size) ||
        (header.e_shoff != 0 &&
         !Inside(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, size))) {
        return "damaged: its headers lie beyond the end of the file";
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(file.Get(), segments.data(), segments.size() * sizeof(ElfW(Phdr)),
                header.e_phoff)) {
        return "damaged: its headers cannot be read";
    }
    for (const ElfW(Phdr) & segment : segments) {
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !Inside(segment.p_offset, segment.p_filesz, size)) {
            return "damaged: a segment lies beyond the end of the file";
        }
    }
    return {};
}

} // namespace

PluginModule::PluginModule(PluginModule&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

PluginModule& PluginModule::operator=(PluginModule&& other) noexcept {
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
    if (const std::string problem = CheckSharedObject(path); !problem.empty()) {
        return platform::Error{path + ": " + problem};
    }
    // A name without a slash would send dlopen to its search path, to a
    // file other than the one just checked.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        return platform::Error{text != nullptr ? std::string(text) : path + ": cannot be loaded"};
    }
    return PluginModule(handle);
}

void* PluginModule::Symbol(const char* name) const {
    if (m_handle == nullptr) {
        return nullptr;
    }
    return ::dlsym(m_handle, name);
}

void PluginModule::Unload() {
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

namespace {

template <typename Proc>
void LookUp(const PluginModule& module, const char* name, Proc& proc, std::string& missing) {
    proc = reinterpret_cast<Proc>(module.Symbol(name));
    if (proc == nullptr && missing.empty()) {
        missing = name;
    }
}

} // namespace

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
