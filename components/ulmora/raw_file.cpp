// The converter's file access: plain descriptors, 64 KB buffers.
#include "components/ulmora/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ulmora {

namespace {

constexpr std::size_t kBufferSize = 65536;

} // namespace

RawFileReader::~RawFileReader() {
    Close();
}

bool RawFileReader::Open(const std::string& path, std::string& error) {
    Close();
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer. The type is then checked
    // on the open descriptor, so the check and the reads concern the same file.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
        // The error text is made before Close, whose own call may change errno.
        error = path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        Close();
        return false;
    }
    m_size = static_cast<std::uint64_t>(info.st_size);
    m_position = 0;
    m_buffer.clear();
    m_bufferStart = 0;
    return true;
}

void RawFileReader::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer.clear();
    m_bufferStart = 0;
    m_size = 0;
    m_position = 0;
}

bool RawFileReader::Seek(std::uint64_t position) {
    // The end itself is a valid position; the next Read there returns 0.
    if (m_fd < 0 || position > m_size) {
        return false;
    }
    m_position = position;
    m_buffer.clear();
    m_bufferStart = 0;
    return true;
}

// Called only once the buffer is used up: it replaces the contents with the bytes at m_position.
// An error and the end of the file both leave the buffer empty and return false.
bool RawFileReader::Fill() {
    m_buffer.resize(kBufferSize);
    m_bufferStart = 0;
    for (;;) {
        // pread takes the position from m_position and leaves the descriptor's own offset alone,
        // which is why Seek needs no system call.
        const ssize_t got =
            ::pread(m_fd, m_buffer.data(), kBufferSize, static_cast<off_t>(m_position));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        m_buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return got > 0;
    }
}

std::size_t RawFileReader::Read(void* data, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size && m_fd >= 0) {
        // The byte at m_bufferStart is the file's byte at m_position, so both advance together.
        // With 100 bytes buffered and 150 asked for, the first pass copies 100, Fill runs, and the
        // second copies 50.
        if (m_bufferStart >= m_buffer.size() && !Fill()) {
            break;
        }
        const std::size_t take = std::min(size - done, m_buffer.size() - m_bufferStart);
        std::memcpy(out + done, m_buffer.data() + m_bufferStart, take);
        m_bufferStart += take;
        m_position += take;
        done += take;
    }
    return done;
}

// A failure at this point is lost; an owner that needs the result calls Close itself.
RawFileWriter::~RawFileWriter() {
    (void)Close();
}

bool RawFileWriter::Create(const std::string& path, std::string& error) {
    (void)Close();
    m_failed = false;
    m_error.clear();
    m_path = path;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    m_buffer.reserve(kBufferSize);
    return true;
}

void RawFileWriter::Fail(const char* what) {
    // Only the first failure is kept, as later ones tend to be its consequences. errno is read
    // here, so no other call may come between the failing one and this.
    if (!m_failed) {
        m_failed = true;
        m_error = m_path + ": " + what + ": " + std::strerror(errno);
    }
}

void RawFileWriter::Flush() {
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from what was accepted. After a
    // failure the rest is dropped with the buffer.
    while (!m_failed && done < m_buffer.size()) {
        const ssize_t wrote = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            Fail("write");
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    m_buffer.clear();
}

// Nothing is returned: a failure shows in HasFailed or in the result of Close, and later writes
// are ignored.
void RawFileWriter::Write(const void* data, std::size_t size) {
    if (m_fd < 0 || m_failed) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    if (m_buffer.size() >= kBufferSize) {
        Flush();
    }
}

void RawFileWriter::Patch(std::uint64_t offset, const void* data, std::size_t size) {
    if (m_fd < 0 || m_failed) {
        return;
    }
    // Buffered bytes may belong to the patched range and would overwrite the patch if written
    // after it. pwrite does not move the file offset, so further writes still append.
    Flush();
    if (!m_failed &&
        ::pwrite(m_fd, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
        Fail("write");
    }
}

bool RawFileWriter::Close() {
    if (m_fd < 0) {
        return !m_failed;
    }
    Flush();
    if (::close(m_fd) != 0) {
        Fail("close");
    }
    // Given up even when close failed, so that the descriptor is never closed twice; a repeated
    // Close returns the same result.
    m_fd = -1;
    return !m_failed;
}

} // namespace ulmora
