/*
 * Reads script files into UTF-8 text and writes text back. ReadScriptFile collects the bytes of a
 * regular file and hands them to DecodeScriptBytes, which applies the size and line limits, cuts
 * at the first zero byte and picks the encoding. WriteScriptFile stores the given bytes unchanged
 * and replaces the target only once they are written.
 */
#include "tools/editor/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/text_encoding.h"
#include "platform/unique_fd.h"

namespace {

bool IsUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t before = pos;
        const char32_t codePoint =
            platform::DecodeUtf8(bytes, pos, platform::MalformedUtf8::kEachByte);
        // The decoder gives U+FFFD for a malformed byte, but the text may also contain that
        // character itself. Only the latter takes up the three bytes EF BF BD, so anything else
        // means the bytes are not UTF-8.
        if (codePoint == 0xFFFD &&
            !(pos - before == 3 && bytes.substr(before, 3) == "\xEF\xBF\xBD")) {
            return false;
        }
    }
    return true;
}

std::string SizeText(std::size_t bytes) {
    return std::to_string(bytes / 1024) + " KB";
}

} // namespace

platform::Result<ScriptFileText> DecodeScriptBytes(std::string_view bytes) {
    if (bytes.size() > kMaxScriptFileBytes) {
        return platform::Error{"Die Datei ist größer als " + SizeText(kMaxScriptFileBytes) +
                               " und wird nicht geöffnet."};
    }
    ScriptFileText file;
    const std::size_t zero = bytes.find('\0');
    if (zero != std::string_view::npos) {
        // The count includes the zero byte: of 10 bytes with the zero at index 6, 6 are kept and 4
        // are cut.
        file.cutBytes = bytes.size() - zero;
        bytes = bytes.substr(0, zero);
    }
    std::size_t lineStart = 0;
    while (lineStart < bytes.size()) {
        std::size_t end = bytes.find('\n', lineStart);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        // The length leaves out the newline but counts a carriage return before it, and is
        // measured before any conversion to UTF-8.
        if (end - lineStart > kMaxScriptLineBytes) {
            return platform::Error{"Die Datei hat eine Zeile länger als " +
                                   SizeText(kMaxScriptLineBytes) + " und wird nicht geöffnet."};
        }
        lineStart = end + 1;
    }
    if (IsUtf8(bytes)) {
        file.text.assign(bytes);
    } else {
        file.windows1252 = true;
        file.text = platform::Windows1252ToUtf8(bytes);
    }
    return file;
}

platform::Result<ScriptFileText> ReadScriptFile(const std::string& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        return platform::Error{"Die Datei " + path +
                               " kann nicht geöffnet werden: " + std::strerror(errno)};
    }
    struct stat info {};
    // The check uses the open descriptor, so it concerns the very file that is read, even if the
    // path is replaced meanwhile.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return platform::Error{"Die Datei " + path + " ist keine gewöhnliche Datei."};
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return platform::Error{"Die Datei " + path +
                                   " kann nicht gelesen werden: " + std::strerror(errno)};
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxScriptFileBytes) {
            break; // the bound is checked below; the rest is not read
        }
    }
    return DecodeScriptBytes(bytes);
}

platform::Status WriteScriptFile(const std::string& path, std::string_view text) {
    // The temporary file lies beside the target because rename works only within one file system.
    // The old content stays in place until the rename.
    const std::string temporary = path + ".tmp~";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        // A failed open, write or flush leaves the stream in a failed state, so one test after the
        // flush covers all three.
        if (!out) {
            std::remove(temporary.c_str());
            return platform::Error{"Fehler beim Speichern des Dokuments."};
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return platform::Error{"Fehler beim Speichern des Dokuments."};
    }
    return {};
}
