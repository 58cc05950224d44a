// A little-endian archive over a byte stream: the form of the status file's
// records. Numbers are written with the width the caller names; texts use
// the archive text form (a length prefix that grows with the length, then
// UTF-16LE, after a marker that tells readers the text is wide).
//
// A short read throws CArchiveException with EndOfFile; the caller that
// reads a whole file catches it once.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

class CArchiveException : public std::runtime_error {
public:
    enum class Cause { EndOfFile, WriteFault, BadFormat };

    CArchiveException(Cause cause, const std::string& what) : std::runtime_error(what), m_cause(cause) {}
    [[nodiscard]] Cause GetCause() const { return m_cause; }

private:
    Cause m_cause;
};

class CArchive {
public:
    enum class Mode { Store, Load };

    CArchive(std::iostream& stream, Mode mode) : m_stream(stream), m_mode(mode) {}
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    [[nodiscard]] bool IsStoring() const { return m_mode == Mode::Store; }
    [[nodiscard]] bool IsLoading() const { return m_mode == Mode::Load; }
    // The stream under the archive, for readers of text lines in it.
    [[nodiscard]] std::iostream& GetFile() { return m_stream; }

    void WriteUInt8(std::uint8_t value);
    void WriteUInt16(std::uint16_t value);
    void WriteUInt32(std::uint32_t value);
    void WriteUInt64(std::uint64_t value);
    void WriteInt32(std::int32_t value) { WriteUInt32(static_cast<std::uint32_t>(value)); }
    void WriteDouble(double value);
    void WriteBytes(const void* data, std::size_t size);
    // The archive text form: always wide, the shortest length form.
    void WriteString(std::string_view utf8);

    [[nodiscard]] std::uint8_t ReadUInt8();
    [[nodiscard]] std::uint16_t ReadUInt16();
    [[nodiscard]] std::uint32_t ReadUInt32();
    [[nodiscard]] std::uint64_t ReadUInt64();
    [[nodiscard]] std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
    [[nodiscard]] double ReadDouble();
    void ReadBytes(void* data, std::size_t size);
    // Reads the archive text form; texts without the wide marker are 8-bit
    // Windows-1252. Returns UTF-8.
    [[nodiscard]] std::string ReadString();

private:
    std::iostream& m_stream;
    Mode m_mode;
};
