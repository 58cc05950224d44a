#include "platform/archive.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <vector>

#include "platform/text_encoding.h"

namespace {

constexpr std::uint8_t kLengthEscape = 0xFF;
constexpr std::uint16_t kWideMarker = 0xFFFE;
constexpr std::uint16_t kLongLengthEscape = 0xFFFF;
// Texts are read in pieces, so a damaged length cannot make us allocate
// gigabytes before the end of the data is noticed.
constexpr std::size_t kReadPiece = 64 * 1024;

} // namespace

void CArchive::WriteBytes(const void* data, std::size_t size) {
    m_stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!m_stream) {
        throw CArchiveException(CArchiveException::Cause::WriteFault, "CArchive: write failed");
    }
}

void CArchive::WriteUInt8(std::uint8_t value) {
    WriteBytes(&value, 1);
}

namespace {

// Little-endian bytes of `value`, `size` of them, appended to `bytes`.
void AppendLittleEndian(std::string& bytes, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

} // namespace

// Each number and each text goes to the stream in one write: a stream's
// write costs far more than the few bytes it carries.
void CArchive::WriteUInt16(std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8)};
    WriteBytes(bytes, sizeof bytes);
}

void CArchive::WriteUInt32(std::uint32_t value) {
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    WriteBytes(bytes, sizeof bytes);
}

void CArchive::WriteUInt64(std::uint64_t value) {
    std::uint8_t bytes[8];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    WriteBytes(bytes, sizeof bytes);
}

void CArchive::WriteDouble(double value) {
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    WriteUInt64(bits);
}

void CArchive::WriteString(std::string_view utf8) {
    // Most texts of a record are plain ASCII (or empty): their code units
    // are the bytes themselves, with no conversion on the way.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::u16string wide;
    if (!ascii) {
        wide = platform::Utf8ToUtf16(utf8);
    }
    const std::size_t length = ascii ? utf8.size() : wide.size();
    if (length > 0xFFFFFFFFu) {
        throw CArchiveException(CArchiveException::Cause::WriteFault, "CArchive: text too long");
    }
    thread_local std::string bytes;
    bytes.clear();
    AppendLittleEndian(bytes, kLengthEscape, 1);
    AppendLittleEndian(bytes, kWideMarker, 2);
    if (length < kLengthEscape) {
        AppendLittleEndian(bytes, length, 1);
    } else if (length < kWideMarker) {
        AppendLittleEndian(bytes, kLengthEscape, 1);
        AppendLittleEndian(bytes, length, 2);
    } else {
        AppendLittleEndian(bytes, kLengthEscape, 1);
        AppendLittleEndian(bytes, kLongLengthEscape, 2);
        AppendLittleEndian(bytes, length, 4);
    }
    const std::size_t prefix = bytes.size();
    bytes.resize(prefix + 2 * length);
    char* out = bytes.data() + prefix;
    if (ascii) {
        for (const char c : utf8) {
            *out++ = c;
            *out++ = '\0';
        }
    } else {
        for (const char16_t unit : wide) {
            *out++ = static_cast<char>(unit & 0xFF);
            *out++ = static_cast<char>(unit >> 8);
        }
    }
    WriteBytes(bytes.data(), bytes.size());
}

void CArchive::ReadBytes(void* data, std::size_t size) {
    m_stream.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(m_stream.gcount()) != size) {
        throw CArchiveException(CArchiveException::Cause::EndOfFile,
                                "CArchive: unexpected end of file");
    }
}

std::uint8_t CArchive::ReadUInt8() {
    std::uint8_t value = 0;
    ReadBytes(&value, 1);
    return value;
}

std::uint16_t CArchive::ReadUInt16() {
    std::uint8_t bytes[2];
    ReadBytes(bytes, sizeof bytes);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t CArchive::ReadUInt32() {
    const std::uint32_t low = ReadUInt16();
    return low | (static_cast<std::uint32_t>(ReadUInt16()) << 16);
}

std::uint64_t CArchive::ReadUInt64() {
    const std::uint64_t low = ReadUInt32();
    return low | (static_cast<std::uint64_t>(ReadUInt32()) << 32);
}

double CArchive::ReadDouble() {
    const std::uint64_t bits = ReadUInt64();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string CArchive::ReadString() {
    bool wide = false;
    std::uint32_t length = ReadUInt8();
    if (length == kLengthEscape) {
        std::uint16_t word = ReadUInt16();
        if (word == kWideMarker) {
            wide = true;
            length = ReadUInt8();
            if (length == kLengthEscape) {
                word = ReadUInt16();
                length = word == kLongLengthEscape ? ReadUInt32() : word;
            }
        } else {
            length = word == kLongLengthEscape ? ReadUInt32() : word;
        }
    }

    if (!wide) {
        std::string bytes;
        for (std::size_t done = 0; done < length;) {
            const std::size_t piece = std::min<std::size_t>(kReadPiece, length - done);
            bytes.resize(done + piece);
            ReadBytes(bytes.data() + done, piece);
            done += piece;
        }
        return platform::Windows1252ToUtf8(bytes);
    }

    std::u16string units;
    std::vector<std::uint8_t> buffer;
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min<std::size_t>(kReadPiece, length - done);
        buffer.resize(piece * 2);
        ReadBytes(buffer.data(), buffer.size());
        for (std::size_t i = 0; i < piece; ++i) {
            units += static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
        }
        done += piece;
    }
    return platform::Utf16ToUtf8(units);
}
