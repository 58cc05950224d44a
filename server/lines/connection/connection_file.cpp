/*
 * Moves bytes between memory and one file through a POSIX descriptor in m_fd, where -1 means
 * closed. Both opening calls drop the earlier descriptor first, so an object holds at most one
 * file. Reading and writing fail at once on a closed file.
 */
#include "server/lines/connection/connection_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/system.h"

bool CConnectionFile::OpenForReading(const std::string& path) {
    Close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return m_fd >= 0;
}

bool CConnectionFile::CreateForWriting(const std::string& path) {
    Close();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PrivateFileMode());
    return m_fd >= 0;
}

long CConnectionFile::Read(std::uint8_t* buffer, std::size_t size) {
    if (m_fd < 0) {
        return -1;
    }
    // A single read may deliver less than asked; the loop makes a count below size mean the end of
    // the file or an error.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(m_fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

bool CConnectionFile::Write(const std::uint8_t* bytes, std::size_t size) {
    if (m_fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void CConnectionFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Without this a second Close, or the destructor, could close a descriptor number reused
        // elsewhere.
        m_fd = -1;
    }
}
