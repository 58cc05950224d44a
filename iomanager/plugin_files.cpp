// Plug-in file names and the install step. The copy goes to a temporary file
// in the destination folder and is renamed into place: a half-written copy
// never carries the plug-in's name, a failed copy keeps the old plug-in, and
// a plug-in that is loaded keeps its mapped (old) file until it is unloaded.
#include "iomanager/plugin_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "platform/unique_fd.h"

#include "iomanager/pivdex.h"
#include "iomanager/plugin_module.h"

namespace pivdex {

namespace {

constexpr std::size_t kCopyPiece = 32768;

// Removes the temporary copy unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies what is left of `source` to `destination`: 0 or an install result.
int CopyContents(int source, int destination) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyPiece]);
    if (!buffer) {
        return PIVDEX_INSTALL_NO_MEMORY;
    }
    for (;;) {
        const ssize_t got = ::read(source, buffer.get(), kCopyPiece);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return PIVDEX_INSTALL_READ_ERROR;
        }
        if (got == 0) {
            return 0;
        }
        if (!WriteAll(destination, buffer.get(), static_cast<std::size_t>(got))) {
            return PIVDEX_INSTALL_WRITE_ERROR;
        }
    }
}

// Moves the finished copy into place; without `replace` an existing file of
// that name is never overwritten, even one that appeared during the copy.
int MoveIntoPlace(TemporaryFile& copy, const std::string& destination, bool replace) {
    if (replace) {
        if (::rename(copy.Path().c_str(), destination.c_str()) != 0) {
            return PIVDEX_INSTALL_CANNOT_REPLACE;
        }
        copy.Keep();
        return 0;
    }
    if (::renameat2(AT_FDCWD, copy.Path().c_str(), AT_FDCWD, destination.c_str(),
                    RENAME_NOREPLACE) == 0) {
        copy.Keep();
        return 0;
    }
    if (errno == EEXIST) {
        return PIVDEX_INSTALL_EXISTS;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return PIVDEX_INSTALL_CANNOT_CREATE;
    }
    // The file system cannot rename without replacing: a hard link can.
    if (::link(copy.Path().c_str(), destination.c_str()) != 0) {
        return errno == EEXIST ? PIVDEX_INSTALL_EXISTS : PIVDEX_INSTALL_CANNOT_CREATE;
    }
    return 0; // the temporary name goes with `copy`
}

} // namespace

bool IsPluginName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::string PluginFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        name = name.substr(0, dot);
    }
    std::string file(name);
    file += ".IOS";
    return file;
}

std::string_view FileNamePart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return {};
    }
    std::error_code error;
    const std::filesystem::path library = std::filesystem::absolute(info.dli_fname, error);
    if (error) {
        return {};
    }
    return library.lexically_normal().parent_path().string();
}

int InstallPlugin(const std::string& folder, const std::string& source, bool replace) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    platform::UniqueFd input(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat sourceInfo {};
    if (!input || ::fstat(input.Get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) {
        return PIVDEX_INSTALL_SOURCE_UNREADABLE;
    }
    {
        auto module = PluginModule::Load(source);
        if (!module.ok() || module->Symbol("IoServiceGetName") == nullptr) {
            return PIVDEX_INSTALL_NOT_A_SERVICE;
        }
    }

    const std::string_view fileName = FileNamePart(source);
    if (folder.empty() || !IsPluginName(fileName)) {
        return PIVDEX_INSTALL_CANNOT_CREATE;
    }
    const std::string destination = folder + "/" + PluginFileName(fileName);
    if (destination == source || SameFile(destination, source)) {
        return 0; // already in place; copying a file onto itself would destroy it
    }
    const bool exists = PathExists(destination);
    if (replace && !exists) {
        return PIVDEX_INSTALL_CANNOT_REPLACE;
    }
    if (!replace && exists) {
        return PIVDEX_INSTALL_EXISTS;
    }

    // A leading "." keeps the temporary copy from ever being a plug-in name.
    std::string pattern = folder + "/." + PluginFileName(fileName) + ".XXXXXX";
    platform::UniqueFd output(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!output) {
        return PIVDEX_INSTALL_CANNOT_CREATE;
    }
    TemporaryFile copy(pattern);
    if (const int result = CopyContents(input.Get(), output.Get()); result != 0) {
        return result;
    }
    if (::fchmod(output.Get(), 0644) != 0 || ::fsync(output.Get()) != 0 ||
        ::close(output.Release()) != 0) {
        return PIVDEX_INSTALL_WRITE_ERROR;
    }
    return MoveIntoPlace(copy, destination, replace);
}

bool IsPluginInstalled(const std::string& folder, std::string_view name) {
    const std::string_view fileName = FileNamePart(name);
    if (folder.empty() || !IsPluginName(fileName)) {
        return false;
    }
    return PathExists(folder + "/" + PluginFileName(fileName));
}

void UninstallPlugin(const std::string& folder, std::string_view name) {
    if (folder.empty() || !IsPluginName(name)) {
        return;
    }
    const std::string path = folder + "/" + PluginFileName(name);
    ::unlink(path.c_str());
}

} // namespace pivdex
