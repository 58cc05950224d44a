// Trimming moves the kept tail to the start of the same file in blocks, so
// that other programs that hold the file open keep seeing it (a rename
// would leave them on the old one).
#include "base/file_trim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text_encoding.h"
#include "platform/unique_fd.h"

namespace {

constexpr std::size_t kMoveBlockSize = 32000;

// Reads up to `size` bytes at `offset`; -1 on an error.
ssize_t ReadAt(int fd, char* data, std::size_t size, off_t offset) {
    // The loop joins short reads, so a result below `size` means that the file ended there; the
    // copy loop of TrimFileToSize relies on this.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Goes on after a partial write until the block is out. A return of 0 counts as a failure, since
// repeating it could go on without end.
bool WriteAt(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size, offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}

// The display form of one part of a path.
std::string DisplayName(std::string_view part) {
    std::string name;
    for (std::size_t pos = 0; pos < part.size();)
        platform::AppendUtf8(name, platform::DecodeUtf8(part, pos));
    return name;
}

} // namespace

bool TrimFileToSize(const std::string& path, std::uint64_t maximumSize, std::string_view keptHead) {
    const platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file)
        return false;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        return false;
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (length <= maximumSize)
        return true;

    // The block must also hold the whole header for the comparison below, hence the larger of the
    // two sizes.
    std::vector<char> block(std::max(kMoveBlockSize, keptHead.size()));
    std::uint64_t head = 0;
    // A header that would fill the maximum is not kept; the strict comparison also keeps
    // `maximumSize - head` from wrapping below zero.
    if (!keptHead.empty() && keptHead.size() < maximumSize) {
        const ssize_t got = ReadAt(file.Get(), block.data(), keptHead.size(), 0);
        if (got < 0)
            return false;
        if (std::string_view(block.data(), static_cast<std::size_t>(got)) == keptHead)
            head = keptHead.size();
    }
    // The kept part starts behind the first line feed at or after the cut.
    auto readPosition = static_cast<off_t>(std::max(length - (maximumSize - head), head));
    // With 100 bytes, a maximum of 40 and a header of 10, the search starts at 100 - (40 - 10) =
    // 70. A line feed at 74 moves the start to 75, so 25 bytes land behind the header and the file
    // ends at 35.
    for (;;) {
        const ssize_t got = ReadAt(file.Get(), block.data(), block.size(), readPosition);
        if (got < 0)
            return false;
        // No line feed up to the end: the read position now stands there, so the copy below moves
        // nothing and just the header, if kept, remains.
        if (got == 0)
            break;
        const void* lineFeed = std::memchr(block.data(), '\n', static_cast<std::size_t>(got));
        if (lineFeed != nullptr) {
            readPosition += static_cast<const char*>(lineFeed) - block.data() + 1;
            break;
        }
        readPosition += got;
    }

    auto writePosition = static_cast<off_t>(head);
    // Copying forward works in place because the write position stays behind the read position:
    // what is overwritten was read before or lies ahead of the kept part.
    for (;;) {
        const ssize_t got = ReadAt(file.Get(), block.data(), block.size(), readPosition);
        if (got < 0)
            return false;
        if (got > 0 &&
            !WriteAt(file.Get(), block.data(), static_cast<std::size_t>(got), writePosition))
            return false;
        readPosition += got;
        writePosition += got;
        // A block that is not full is the last one.
        if (static_cast<std::size_t>(got) < block.size())
            break;
    }
    return ::ftruncate(file.Get(), writePosition) == 0;
}

int GetShellDisplayPath(const char* path, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0)
        return 0;
    std::string result;
    if (path != nullptr) {
        std::string_view rest(path);
        // The leading "/" is set here because the loop skips empty parts: "//a///b/" becomes
        // "/a/b".
        if (rest.starts_with('/'))
            result = "/";
        while (!rest.empty()) {
            const std::size_t end = rest.find('/');
            const std::string_view part = rest.substr(0, end);
            if (!part.empty()) {
                if (!result.empty() && result.back() != '/')
                    result += '/';
                result += DisplayName(part);
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }

    // Never cut into a UTF-8 sequence.
    std::size_t count = std::min(result.size(), static_cast<std::size_t>(bufferSize - 1));
    // For "aé" (three bytes) and a buffer of 3, the count starts at 2, where the second byte of
    // "é" would be cut off; it steps back to 1 and "a" is copied.
    while (count > 0 && count < result.size() &&
           (static_cast<unsigned char>(result[count]) & 0xC0) == 0x80)
        --count;
    std::memcpy(buffer, result.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}
