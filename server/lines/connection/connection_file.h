// `CConnectionFile`: the play and record files of a connection, a plain
// descriptor that closes itself. Files to play are opened for reading (other
// readers and writers are not shut out); files to record are created, an
// existing one truncated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CConnectionFile {
public:
    CConnectionFile() = default;
    CConnectionFile(const CConnectionFile&) = delete;
    CConnectionFile& operator=(const CConnectionFile&) = delete;
    ~CConnectionFile() { Close(); }

    [[nodiscard]] bool OpenForReading(const std::string& path);
    [[nodiscard]] bool CreateForWriting(const std::string& path);
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    // The bytes read (0 at the end), -1 on an error.
    [[nodiscard]] long Read(std::uint8_t* buffer, std::size_t size);
    // True when every byte was written.
    [[nodiscard]] bool Write(const std::uint8_t* bytes, std::size_t size);
    void Close();

private:
    int m_fd = -1;
};
