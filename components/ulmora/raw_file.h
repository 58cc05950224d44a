// Buffered whole-file reading and writing for the converter's files. A
// reader never reads past the end of the file it opened; a writer
// remembers its first failure, which its owner turns into a result and a
// removed destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulmora {

class RawFileReader {
public:
    RawFileReader() = default;
    RawFileReader(const RawFileReader&) = delete;
    RawFileReader& operator=(const RawFileReader&) = delete;
    ~RawFileReader();

    // A regular file only (a FIFO would make a read wait for ever).
    [[nodiscard]] bool Open(const std::string& path, std::string& error);
    void Close();
    [[nodiscard]] std::uint64_t GetSize() const { return m_size; }
    [[nodiscard]] std::uint64_t GetPosition() const { return m_position; }
    [[nodiscard]] bool Seek(std::uint64_t position);
    // Up to `size` bytes; fewer only at the end of the file or on an error.
    std::size_t Read(void* data, std::size_t size);
    // Exactly `size` bytes (a sample frame), from the buffer when it holds them.
    bool ReadExact(std::uint8_t* data, std::size_t size) {
        if (m_bufferStart + size <= m_buffer.size()) {
            for (std::size_t i = 0; i < size; ++i) {
                data[i] = m_buffer[m_bufferStart + i];
            }
            m_bufferStart += size;
            m_position += size;
            return true;
        }
        return Read(data, size) == size;
    }

private:
    bool Fill();

    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0; // of the next byte handed out
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_bufferStart = 0; // next unread byte in m_buffer
};

class RawFileWriter {
public:
    RawFileWriter() = default;
    RawFileWriter(const RawFileWriter&) = delete;
    RawFileWriter& operator=(const RawFileWriter&) = delete;
    ~RawFileWriter();

    // Creates or truncates the file.
    [[nodiscard]] bool Create(const std::string& path, std::string& error);
    void Write(const void* data, std::size_t size);
    void WriteByte(std::uint8_t byte) { Write(&byte, 1); }
    // Writes at an offset already written (the chunk sizes of a WAVE file).
    void Patch(std::uint64_t offset, const void* data, std::size_t size);
    // Flushes and closes; false when any write failed.
    [[nodiscard]] bool Close();
    [[nodiscard]] bool HasFailed() const { return m_failed; }
    [[nodiscard]] const std::string& GetErrorText() const { return m_error; }
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

private:
    void Flush();
    void Fail(const char* what);

    int m_fd = -1;
    std::string m_path;
    std::vector<std::uint8_t> m_buffer;
    bool m_failed = false;
    std::string m_error;
};

} // namespace ulmora
