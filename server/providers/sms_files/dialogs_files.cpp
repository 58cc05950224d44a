// The gateway's file formats and the folder operations on them. Every
// operation opens with O_NOFOLLOW and works on names inside the one folder
// it was given, so no name from the gateway reaches another folder.
#include "server/providers/sms_files/dialogs_files.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/charset.h"
#include "base/text.h"

namespace dialogs {

namespace {

// A plain C string, so at least one side of each + must be a std::string. That is why the fixed
// lines in BuildCommandData are wrapped in one.
constexpr const char* kLineEnd = "\r\n";

// UTF-8 continuation bytes have the form 10xxxxxx. In "ü", C3 BC, the second byte masked with C0
// gives 80 and counts as a continuation, the first gives C0 and starts a character.
bool IsContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    // The size test has to come first: with a tail longer than the text the unsigned subtraction
    // would wrap around.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The value after `key` up to the next CR LF or the end; npos: no key.
std::string_view ValueAfter(std::string_view text, std::string_view key, bool& found) {
    // Searches the whole text and takes the first hit, so "AMsg=Hi\r\nPR=1" gives "Hi". The result
    // is a view into `text` and lives no longer than the caller's bytes.
    const std::size_t at = text.find(key);
    found = at != std::string_view::npos;
    if (!found) {
        return {};
    }
    std::string_view rest = text.substr(at + key.size());
    const std::size_t end = rest.find(kLineEnd);
    return end == std::string_view::npos ? rest : rest.substr(0, end);
}

// Text a gateway may send: no NUL and no control bytes besides TAB, CR,
// LF and FF.
bool IsText(std::string_view bytes) {
    for (const char ch : bytes) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and fall
        // under 0x20, and every ANSI umlaut would make the file "not text".
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Reads an open file to its end, at most `limit` bytes (one more tells it
// is longer); false on a read error.
bool ReadAll(int fd, std::string& text, std::size_t limit) {
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // True is also returned for a file that is too long, so the caller must compare the size
        // with the limit itself. The text may overshoot by up to one buffer, 8192 bytes.
        if (text.size() > limit) {
            return true;
        }
    }
}

// A failed removal is recorded and not fatal. Within the braces errno is read before the path is
// copied, so the copy cannot change it.
void RemoveFile(const std::string& path, std::vector<RemoveFailure>& failures) {
    if (::unlink(path.c_str()) != 0) {
        failures.push_back({errno, path});
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take fewer bytes than offered; the next round goes on from this offset until
        // all are out.
        written += static_cast<std::size_t>(put);
    }
    return true;
}

// Moves a file of the folder into the folder beside it; the reason, or
// what went wrong, for the trace.
std::string MoveAside(const std::string& folder, const std::string& name, const std::string& why) {
    std::string aside = folder;
    // Without this, "/in/" plus the suffix would name a folder inside the received one instead of
    // beside it. A lone "/" is kept.
    while (aside.size() > 1 && aside.back() == '/') {
        aside.pop_back();
    }
    aside += kRejectedSuffix;
    // EEXIST is the normal case from the second rejected file on.
    if (::mkdir(aside.c_str(), 0750) != 0 && errno != EEXIST) {
        return why + FormatText(", not moved aside (%d)", errno);
    }
    // A file that is already gone is no failure, since the pair's other half may never have been
    // there. A file of the same name in the target folder is replaced.
    if (::rename(JoinPath(folder, name).c_str(), JoinPath(aside, name).c_str()) != 0 &&
        errno != ENOENT) {
        return why + FormatText(", not moved aside (%d)", errno);
    }
    return why + ", moved to " + aside;
}

} // namespace

// Empty input counts as "SD" and gives "S_" for semaphores and "D_" for data. With a single
// character both prefixes are the same and only ".sem" and ".dat" tell the files apart; characters
// after the second are ignored.
Prefixes MakePrefixes(std::string_view appChars) {
    const std::string chars = appChars.empty() ? std::string("SD") : std::string(appChars);
    Prefixes prefixes;
    prefixes.semaphore = chars.substr(0, 1) + "_";
    prefixes.data = chars.size() < 2 ? prefixes.semaphore : chars.substr(1, 1) + "_";
    return prefixes;
}

// With country code "49", "030 5551234" loses one leading zero, gets "0049" in front and ends as
// "0049305551234". A number that already starts with "00" only loses its spaces.
std::string ToInternational(std::string_view number, std::string_view countryCode) {
    std::string text(number);
    if (text.rfind("00", 0) != 0) {
        if (!text.empty() && text.front() == '0') {
            text.erase(0, 1);
        }
        text = "00" + std::string(countryCode) + text;
    }
    std::string result;
    for (const char c : text) {
        if (c != ' ') {
            result.push_back(c);
        }
    }
    return result;
}

// Bytes from 0x80 up are kept, so UTF-8 stays whole. CR and LF go too, which matters for values
// meant for BuildCommandData: it copies fields as they are, and a line end inside one would begin
// a new line of the file.
std::string RemoveControlCharacters(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            result.push_back(ch);
        }
    }
    return result;
}

// Counts the bytes that start a character: "Grüße" has 7 bytes and gives 5.
std::size_t CountCharacters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += IsContinuationByte(static_cast<unsigned char>(c)) ? 0 : 1;
    }
    return count;
}

std::string FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The counter moves only on bytes that start a character, so the cut falls just before one
        // and never inside it. For "Grüße" and 3 it stops at the "ß" and returns "Grü"; a text
        // with no more than `count` characters comes back whole.
        if (!IsContinuationByte(static_cast<unsigned char>(text[i])) && seen++ == count) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

std::string ValidityText(const COleDateTime& now, const COleDateTime& deadline) {
    // The date values are days with a fraction. A deadline 90.5 minutes ahead is 5430 seconds and
    // gives "90", as part of a minute is cut off.
    const double days = deadline.GetValue() - now.GetValue();
    const double seconds = std::round(days * 86400.0);
    const auto minutes = static_cast<std::int64_t>(std::trunc(seconds / 86400.0 * 1440.0));
    // Outside 1 to 4999 minutes, including a deadline already past, the text is empty, and
    // BuildCommandData then writes no "VP=" line at all.
    if (minutes < 1 || minutes > 4999) {
        return {};
    }
    return std::to_string(minutes);
}

std::string BuildCommandData(const CommandFields& fields) {
    std::string text;
    // Protocol 2 knows just the recipient and the message, one line each. The sender, urgency,
    // flash and validity have no place there and are dropped.
    if (fields.protocol == 2) {
        text = fields.recipient + kLineEnd + fields.message + kLineEnd;
    } else {
        if (!fields.ownNumber.empty()) {
            text += "OAdC=" + fields.ownNumber + kLineEnd;
        }
        text += "AdC=" + fields.recipient + kLineEnd;
        text += std::string("NT=0") + kLineEnd;
        text += std::string("MT=3") + kLineEnd;
        // Counted while the text is still UTF-8, in characters and not bytes: "Grüße" is announced
        // as 5. The conversion to ANSI has to stay at the end for this.
        text += "NC=" + std::to_string(CountCharacters(fields.message)) + kLineEnd;
        text += "AMsg=" + fields.message + kLineEnd;
        if (fields.urgent) {
            text += std::string("PR=1") + kLineEnd;
        }
        if (fields.flash) {
            text += std::string("MCLs=0") + kLineEnd;
        }
        if (!fields.validity.empty()) {
            text += "VP=" + fields.validity + kLineEnd;
        }
    }
    return ConvertUtf8ToCharset(CHARSET_ANSI, text);
}

StatusOutcome EvaluateStatus(std::int32_t protocol, const std::string& text,
                             const std::string& dataPath) {
    if (protocol == 2) {
        // This test comes before the specific ones, so any answer without "ERROR" is a success.
        // One that contains the word but none of the four known phrases ends as result 4 with the
        // whole answer in its text.
        if (text.find("ERROR") == std::string::npos) {
            return {0, {}};
        }
        if (text.find("GSM ERROR") != std::string::npos) {
            return {40, "GSM ERROR"};
        }
        if (text.find("SMSC ERROR") != std::string::npos) {
            return {18, "SMSC ERROR"};
        }
        if (text.find("UNKNOWN ERROR") != std::string::npos) {
            return {18, "Invalid file format"};
        }
        if (text.find("PROTOCOL ERROR") != std::string::npos) {
            return {18, "Invalid server configuration"};
        }
        return {4, "CServiceProviderDIALOGS::WaitState: Unexpected response: " + text};
    }
    if (protocol == 3) {
        const std::size_t at = text.find("Dst=");
        if (at == std::string::npos) {
            return {5, dataPath};
        }
        const std::int32_t value = TextToLong(std::string_view(text).substr(at + 4), 0);
        // The bits are tested in order of weight, so a failure bit wins over a success bit. A
        // value of 17 has 0x10 and 0x01 set and gives 18; 4 gives 50; 8 gives 0; 64 has none of
        // the known bits and gives 5 with the path and the value.
        if ((value & 0x10) != 0) {
            return {18, "Dst = " + std::to_string(value)};
        }
        if ((value & 0x04) != 0) {
            return {50, "Dst = " + std::to_string(value)};
        }
        if ((value & (0x01 | 0x02 | 0x08 | 0x20)) != 0) {
            return {0, {}};
        }
        return {5, dataPath + ", Dst = " + std::to_string(value)};
    }
    return {5, "CServiceProviderDIALOGS::WaitState: Invalid protocol type."};
}

ReceivedEntries ParseReceivedData(std::string_view bytes) {
    ReceivedEntries entries;
    // The two flags tell a missing key from an empty value. Only the sender is trimmed; the
    // message keeps its outer spaces and ends at the first CR LF.
    std::string_view sender = ValueAfter(bytes, "OAdC=", entries.hasSender);
    std::string trimmed(sender);
    TrimText(trimmed);
    entries.sender = ConvertCharsetToUtf8(CHARSET_ANSI, trimmed);
    entries.message =
        ConvertCharsetToUtf8(CHARSET_ANSI, ValueAfter(bytes, "AMsg=", entries.hasMessage));
    return entries;
}

// Exactly one slash ends up between the parts: "/in//" and "/a.dat" give "/in/a.dat". An empty
// folder gives a path directly under the root, so the folder must be checked beforehand.
std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::size_t skip = 0;
    while (skip < name.size() && name[skip] == '/') {
        ++skip;
    }
    return path + "/" + std::string(name.substr(skip));
}

// One backslash anywhere is enough. CheckFolderAccess turns such a path down with EINVAL before it
// touches the file system.
bool IsSharePath(std::string_view path) {
    return path.find('\\') != std::string_view::npos;
}

std::vector<std::string> SplitPathList(std::string_view text) {
    std::vector<std::string> fields;
    (void)SplitText(text, fields, ';', Quotes::On);
    std::vector<std::string> paths;
    for (std::string& field : fields) {
        // Trimming comes first so that a quote behind a space is found at the front. At most one
        // quote goes from each end, and a field that ends up empty stays in the list as an empty
        // path.
        TrimText(field);
        if (!field.empty() && field.front() == '"') {
            field.erase(0, 1);
        }
        if (!field.empty() && field.back() == '"') {
            field.pop_back();
        }
        paths.push_back(field);
    }
    return paths;
}

// For the prefix "D_" the name "D_00042.dat" leaves nine characters, five digits and the
// extension, and gives 42. Any other shape gives -1, which cannot be mistaken for a number since
// those run from 0 to 99999.
std::int32_t CommandNumberOf(std::string_view name, const Prefixes& prefixes) {
    for (const std::string* prefix : {&prefixes.data, &prefixes.semaphore}) {
        if (name.rfind(*prefix, 0) != 0) {
            continue;
        }
        const std::string_view rest = name.substr(prefix->size());
        if (rest.size() != 9 || !(EndsWith(rest, ".dat") || EndsWith(rest, ".sem"))) {
            continue;
        }
        std::int32_t value = 0;
        bool digits = true;
        for (const char c : rest.substr(0, 5)) {
            digits = digits && c >= '0' && c <= '9';
            // Goes on after a non-digit too; five places cannot overflow, and the value is used
            // only if all were digits.
            value = value * 10 + (c - '0');
        }
        if (digits) {
            return value;
        }
    }
    return -1;
}

// Returns 0 for a usable folder, else an errno value. Because stat follows links, a link to a
// folder passes.
int CheckFolderAccess(const std::string& path) {
    if (path.empty() || IsSharePath(path)) {
        return EINVAL;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return errno;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ENOTDIR;
    }
    // Creating, renaming and removing files takes write and search permission on the folder;
    // listing it takes read permission.
    if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
        return errno;
    }
    return 0;
}

// Data and semaphore files both count, so a number is still seen as taken when only one of its two
// files is left. -1 means no such file or a folder that cannot be opened.
std::int32_t HighestCommandNumber(const std::string& folder, const Prefixes& prefixes) {
    std::int32_t highest = -1;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return highest;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::int32_t number = CommandNumberOf(entry->d_name, prefixes);
        highest = number > highest ? number : highest;
    }
    ::closedir(dir);
    return highest;
}

WriteOutcome WriteCommandFiles(const std::string& dataPath, const std::string& semaphorePath,
                               const std::string& bytes) {
    // O_EXCL makes an existing name fail and leaves that file untouched. The caller gets Collision
    // for this, apart from real write errors, and can try another number.
    const int fd =
        ::open(dataPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        const int error = errno;
        return {error == EEXIST ? WriteOutcome::Stage::Collision : WriteOutcome::Stage::DataFailed,
                error};
    }
    // The data is written, flushed and closed before the semaphore is created, so whoever waits
    // for the semaphore finds the data complete. Do not swap the two steps.
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    // close stands on the left so that it runs even after a failed write. It can overwrite errno,
    // hence the copy above: the write's error is reported if there was one, else that of close,
    // where a late write error may surface.
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : writeError;
        (void)::unlink(dataPath.c_str());
        return {WriteOutcome::Stage::DataFailed, error};
    }
    const int semaphore =
        ::open(semaphorePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (semaphore < 0) {
        // The data file stays in the folder in this case, and an already existing semaphore is
        // reported here too, not as Collision.
        return {WriteOutcome::Stage::SemaphoreFailed, errno};
    }
    (void)::close(semaphore);
    return {WriteOutcome::Stage::Written, 0};
}

StatusProbe ProbeStatus(const std::string& commandDataPath, const std::string& statusDataPath,
                        const std::string& statusSemaphorePath) {
    StatusProbe probe;
    struct stat status {};
    probe.commandPresent = ::lstat(commandDataPath.c_str(), &status) == 0;
    probe.semaphoreFound = ::lstat(statusSemaphorePath.c_str(), &status) == 0;
    // Until the semaphore exists nothing is opened or removed; the caller learns only whether its
    // command file is still there.
    if (!probe.semaphoreFound) {
        return probe;
    }
    // The gateway's own folder: a plain open, which a hung mount can stall.
    const int fd = ::open(statusDataPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    // The type is checked on the open descriptor, so it belongs to the very file that is read,
    // even if the name is replaced meanwhile.
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ReadAll(fd, probe.text, kMaxReceivedFileBytes)) {
        probe.opened = true;
    }
    if (fd >= 0) {
        (void)::close(fd);
    }
    // A read error can leave half an answer behind, which must not be evaluated as a status.
    if (!probe.opened) {
        probe.text.clear();
    }
    // Both files go once there is text, and also when the data could not be read. An opened but
    // empty file stays with its semaphore, so a later probe can read it again.
    if (!probe.opened || !probe.text.empty()) {
        RemoveFile(statusDataPath, probe.removeFailures);
        RemoveFile(statusSemaphorePath, probe.removeFailures);
    }
    return probe;
}

FolderScan ScanFromFolder(const std::string& folder, const Prefixes& prefixes) {
    FolderScan scan;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        scan.error = errno;
        return scan;
    }
    // The names are collected first because the loop below removes and renames files, and readdir
    // makes no promise about entries that change during the listing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The length test leaves room for the prefix and ".sem", so the suffix length computed
        // below cannot wrap: "S_.sem" gives 0.
        if (name.rfind(prefixes.semaphore, 0) == 0 && name.size() > prefixes.semaphore.size() + 3 &&
            EndsWith(name, ".sem")) {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        ReceivedPair pair;
        pair.name = name;
        // "S_00007.sem" has 11 characters; less 2 for the prefix and 4 for the extension leaves
        // "00007", and so the data file "D_00007.dat".
        const std::string suffix =
            name.substr(prefixes.semaphore.size(), name.size() - prefixes.semaphore.size() - 4);
        const std::string dataName = prefixes.data + suffix + ".dat";
        pair.dataPath = JoinPath(folder, dataName);
        if (name.find("..") != std::string::npos || name.find('/') != std::string::npos) {
            // The data file goes first and its outcome becomes the trace text; the semaphore
            // follows so that the next scan does not find the pair again.
            pair.rejected = MoveAside(folder, dataName, "a name with \"..\"");
            (void)MoveAside(folder, name, pair.rejected);
            scan.pairs.push_back(std::move(pair));
            continue;
        }
        // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check
        // below then sorts it out. O_NOFOLLOW makes a link fail with ELOOP.
        const int fd =
            ::open(pair.dataPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Only a link is moved aside. After any other error, such as a data file that is not
            // there yet, both names stay for the next scan and the pair is reported with neither
            // `opened` nor a reason.
            if (errno == ELOOP) {
                pair.rejected = MoveAside(folder, dataName, "a link, not a file");
                (void)MoveAside(folder, name, pair.rejected);
            }
            scan.pairs.push_back(std::move(pair));
            continue;
        }
        struct stat status {};
        std::string why;
        // The order matters: type and size are checked before a byte is read. The size is compared
        // again after reading, as the file may have grown since fstat.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            why = "not a plain file";
        } else if (static_cast<std::size_t>(status.st_size) > kMaxReceivedFileBytes) {
            why = FormatText("%lld bytes, above %zu", static_cast<long long>(status.st_size),
                             kMaxReceivedFileBytes);
        } else if (!ReadAll(fd, pair.text, kMaxReceivedFileBytes)) {
            why = FormatText("not readable (%d)", errno);
        } else if (pair.text.size() > kMaxReceivedFileBytes) {
            why = FormatText("above %zu bytes", kMaxReceivedFileBytes);
        } else if (!IsText(pair.text)) {
            why = "not text";
        }
        (void)::close(fd);
        // The content of a rejected file is dropped, so the caller gets the reason but no text.
        if (!why.empty()) {
            pair.text.clear();
            pair.rejected = MoveAside(folder, dataName, why);
            (void)MoveAside(folder, name, pair.rejected);
            scan.pairs.push_back(std::move(pair));
            continue;
        }
        // From here on the message exists only in the returned pair, as both files are removed
        // before the caller sees it. A file that cannot be removed stays in the folder and is
        // listed in `removeFailures`.
        pair.opened = true;
        RemoveFile(pair.dataPath, pair.removeFailures);
        RemoveFile(JoinPath(folder, name), pair.removeFailures);
        scan.pairs.push_back(std::move(pair));
    }
    return scan;
}

} // namespace dialogs
