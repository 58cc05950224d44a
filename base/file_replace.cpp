/*
 * Both overloads run through the longer one; the shorter merely drops the error number. Once the
 * temporary exists, a failed step saves errno first and then unlinks the temporary, because unlink
 * may change errno. The steps build on their order: content, owner, mode, flush, status, close,
 * rename, folder flush.
 */
#include "base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

#include "base/files.h"
#include "base/text.h"

namespace {

std::string ErrorText(const char* what, const std::string& path, int error) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(error);
}

} // namespace

bool ReplaceFileContent(const std::string& path, std::string_view content,
                        const FileReplaceOptions& options, std::string& error) {
    int errorNumber = 0;
    return ReplaceFileContent(path, content, options, error, errorNumber);
}

bool ReplaceFileContent(const std::string& path, std::string_view content,
                        const FileReplaceOptions& options, std::string& error, int& errorNumber) {
    errorNumber = 0;
    const std::string directory = GetDirectoryPart(path);
    const std::string name = GetFileNamePart(path);
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary =
            AppendPath(directory, FormatText(".%s.%d.%u.tmp", name.c_str(),
                                             static_cast<int>(::getpid()), counter.fetch_add(1)));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Only a taken name is worth another try, with the next counter value; another error would
        // meet the next name too. After 100 taken names errno still holds EEXIST for the report.
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        errorNumber = errno;
        error = ErrorText("cannot create a file beside", path, errorNumber);
        return false;
    }
    platform::UniqueFd file(fd);
    const auto fail = [&](const char* what) {
        errorNumber = errno;
        error = ErrorText(what, temporary, errorNumber);
        ::unlink(temporary.c_str());
        return false;
    };
    if (!platform::WriteAll(file.Get(), content.data(), content.size())) {
        return fail("cannot write");
    }
    // The owner comes before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (options.owner) {
        [[maybe_unused]] const int ignored =
            ::fchown(file.Get(), options.owner->first, options.owner->second);
    }
    if (::fchmod(file.Get(), options.mode) != 0) {
        return fail("cannot set the mode of");
    }
    if (::fsync(file.Get()) != 0) {
        return fail("cannot flush");
    }
    if (options.written != nullptr && ::fstat(file.Get(), options.written) != 0) {
        return fail("cannot read the status of");
    }
    if (!file.Close()) {
        return fail("cannot close");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        errorNumber = errno;
        ::unlink(temporary.c_str());
        error = ErrorText("cannot replace the file with", temporary, errorNumber);
        return false;
    }
    // The new content is already in place here, so a folder that cannot be opened or flushed does
    // not turn the result into a failure.
    platform::UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
        ::fsync(folder.Get());
    }
    return true;
}
