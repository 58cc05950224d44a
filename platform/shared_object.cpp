#include "platform/shared_object.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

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

// Empty when `info` belongs to this user or root and only its owner writes it.
std::string OwnershipProblem(const struct stat& info) {
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return (info.st_mode & S_IWOTH) != 0 ? "is writable by every user"
                                             : "is writable by its group";
    }
    return {};
}

} // namespace

Status CheckTrustedFile(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (real == nullptr) {
        return Error{path + ": " + std::strerror(errno)};
    }
    const std::string file(real.get());
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return Error{path + ": " + std::strerror(errno)};
    }
    if (const std::string problem = OwnershipProblem(info); !problem.empty()) {
        return Error{path + ": the file " + problem};
    }
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : file.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0) {
        return Error{folder + ": " + std::strerror(errno)};
    }
    if (const std::string problem = OwnershipProblem(info); !problem.empty()) {
        return Error{path + ": its folder " + folder + " " + problem};
    }
    return {};
}

Status CheckSharedObjectFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.Get(), &info) != 0) {
        return Error{path + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{path + ": not a regular file"};
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ElfW(Ehdr) header{};
    if (!ReadAt(file.Get(), &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return Error{path + ": not an ELF file"};
    }
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        header.e_phnum == 0) {
        return Error{path + ": not a shared object for this machine"};
    }
    if (!Inside(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), size) ||
        (header.e_shoff != 0 &&
         !Inside(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, size))) {
        return Error{path + ": damaged: its headers lie beyond the end of the file"};
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(file.Get(), segments.data(), segments.size() * sizeof(ElfW(Phdr)),
                header.e_phoff)) {
        return Error{path + ": damaged: its headers cannot be read"};
    }
    for (const ElfW(Phdr) & segment : segments) {
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !Inside(segment.p_offset, segment.p_filesz, size)) {
            return Error{path + ": damaged: a segment lies beyond the end of the file"};
        }
    }
    return {};
}

Status CheckLoadableLibrary(const std::string& path) {
    if (Status checked = CheckSharedObjectFile(path); !checked) {
        return checked;
    }
    return CheckTrustedFile(path);
}

} // namespace platform
