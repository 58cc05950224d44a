// Files and paths on POSIX. The directory of a pattern is taken literally;
// only its last part may hold "*" and "?", matched in the manner of the
// system's file searches (no character classes, so "[" is an ordinary
// character of a name).
#include "base/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/archive.h"
#include "platform/text_encoding.h"
#include "platform/unique_fd.h"
#include "platform/thread_id.h"

#include "base/system.h"
#include "base/text.h"

namespace {

// Owns an open directory and closes it on destruction; copying is deleted because two owners would
// close it twice. An empty path reads the current directory, which matches the empty result of
// PatternDirectory.
class DirectoryStream {
public:
    explicit DirectoryStream(const std::string& path)
        : m_dir(::opendir(path.empty() ? "." : path.c_str())) {}
    ~DirectoryStream() {
        if (m_dir != nullptr) {
            ::closedir(m_dir);
        }
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_dir != nullptr; }
    // Needs an open stream, so callers test IsOpen first. The name belongs to the stream and may
    // be overwritten by the next call, so callers copy what they keep. The end and a read error
    // both give null.
    [[nodiscard]] const char* Next() {
        const dirent* entry = ::readdir(m_dir);
        return entry == nullptr ? nullptr : entry->d_name;
    }

private:
    DIR* m_dir;
};

bool HasWildcards(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// "*" any run of characters, "?" one character; a leading "." must match
// literally.
bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // "*" therefore does not list ".profile", while ".*" does.
    if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) {
        return false;
    }
    // Only the latest "*" is remembered. On a mismatch it takes one character more and the match
    // resumes behind it: for "aab" and "*ab" the "*" first takes nothing, fails at the second "a",
    // then takes one "a" and fits.
    std::size_t n = 0, p = 0, starPattern = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n, ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up; what is left of the pattern may only be "*", which also stands for
    // nothing.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// One entry found: its last path part, the path to open it by, and its status. The status comes
// from stat, so a link shows the type and mode of its target.
struct Match {
    std::string name;
    std::string path;
    struct stat info;
};

// The directory part of a pattern as it is joined with names ("" for none).
std::string PatternDirectory(const std::string& pattern) {
    const auto slash = pattern.rfind('/');
    return slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
}

// Every entry that the pattern names, sorted by name.
std::vector<Match> FindMatches(const std::string& pattern) {
    std::vector<Match> matches;
    const std::string namePattern = GetFileNamePart(pattern);
    // Without wildcards one stat answers the question and the directory need not be readable.
    if (!HasWildcards(namePattern)) {
        Match match{namePattern, pattern, {}};
        if (!pattern.empty() && ::stat(pattern.c_str(), &match.info) == 0) {
            matches.push_back(std::move(match));
        }
        return matches;
    }
    const std::string directory = PatternDirectory(pattern);
    DirectoryStream stream(directory);
    if (!stream.IsOpen()) {
        return matches;
    }
    while (const char* entry = stream.Next()) {
        const std::string_view name = entry;
        if (name == "." || name == ".." || !MatchesPattern(name, namePattern)) {
            continue;
        }
        Match match{std::string(name), directory + std::string(name), {}};
        // An entry deleted since the directory was read, or a link without a target, fails here
        // and is left out.
        if (::stat(match.path.c_str(), &match.info) == 0) {
            matches.push_back(std::move(match));
        }
    }
    // The system returns entries in no fixed order; sorting makes results repeatable.
    std::sort(matches.begin(), matches.end(),
              [](const Match& a, const Match& b) { return a.name < b.name; });
    return matches;
}

// A directory gets the directory bit alone, even when hidden or write-protected. The normal bit
// appears only when no other bit is set, so a mask with it selects plain files. Read-only looks at
// the owner's write permission, not at the rights of this process.
unsigned AttributesOf(const Match& match) {
    if (S_ISDIR(match.info.st_mode)) {
        return kFileAttributeDirectory;
    }
    unsigned attributes = 0;
    if ((match.info.st_mode & S_IWUSR) == 0) {
        attributes |= kFileAttributeReadOnly;
    }
    if (match.name.starts_with('.')) {
        attributes |= kFileAttributeHidden;
    }
    return attributes == 0 ? kFileAttributeNormal : attributes;
}

// `directory` must be empty or end in "/", because names are appended to it as they are. Files of
// this folder come first, then those of its subfolders in name order, depth first; `added` counts
// across the whole recursion.
void FindFilesIn(const std::string& directory, const std::string& namePattern,
                 std::vector<std::string>& array, unsigned flags, unsigned mask, int& added) {
    for (const Match& match : FindMatches(directory + namePattern)) {
        if (S_ISDIR(match.info.st_mode)) {
            continue;
        }
        // A mask of 0 takes files of whatever attributes; otherwise one shared bit is enough.
        if (mask != 0 && (AttributesOf(match) & mask) == 0) {
            continue;
        }
        // With a path, a match in the current directory reads "./a.txt", as GetDirectoryPart gives
        // "." for a bare name.
        array.push_back((flags & kFindWithPath) != 0
                            ? AppendPath(GetDirectoryPart(match.path), match.name)
                            : match.name);
        ++added;
    }
    if ((flags & kFindRecursive) == 0) {
        return;
    }
    // The subfolders need a listing of their own, since the name pattern ("*.txt") usually does
    // not fit them.
    std::vector<std::string> subDirectories;
    DirectoryStream stream(directory);
    if (!stream.IsOpen()) {
        return;
    }
    while (const char* entry = stream.Next()) {
        // Skips hidden folders and, above all, "." and "..", which would send the recursion back
        // into the same tree.
        if (entry[0] == '.') {
            continue;
        }
        // lstat: a link to a directory is not followed, so a loop of links
        // cannot make the search endless.
        struct stat info;
        const std::string path = directory + entry;
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            subDirectories.emplace_back(entry);
        }
    }
    std::sort(subDirectories.begin(), subDirectories.end());
    for (const auto& sub : subDirectories) {
        FindFilesIn(directory + sub + "/", namePattern, array, flags, mask, added);
    }
}

// An empty text becomes "/", the root, which is why MakeUniqueFileName puts the temporary
// directory in place of an empty one first.
std::string WithFinalSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

// Creates the file exclusively: 1 created, 0 taken, -1 cannot be created.
int CreateExclusive(const std::string& name) {
    // O_EXCL makes the test and the creation one step, so two processes cannot both get the same
    // name. The descriptor closes on return and an empty file stays behind as the claim.
    platform::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.IsValid()) {
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

// 1 when the name can be used (and, with Create, was created), 0 when taken,
// -1 when no name in that directory can be made.
int ClaimName(const std::string& name, UniqueFile mode) {
    // Without Create the name is merely looked up and not reserved, so someone else may take it
    // before the caller does.
    if (mode == UniqueFile::Create) {
        return CreateExclusive(name);
    }
    return FileExists(name) ? 0 : 1;
}

// Guards g_dataDirectory, which SetDataDirectory may change while another thread builds a path.
std::mutex g_dataDirectoryMutex;
std::string g_dataDirectory;

// The first source that yields a folder wins: the directory set by the program, MOLTRANE_HOME, the
// system folder, XDG_DATA_HOME, HOME, and last the temporary directory. Nothing is created here;
// GetDataDirectory does that.
std::string OwnFolder() {
    {
        // The inner block ends the lock before the environment is read; the returned copy is made
        // while the lock is still held.
        std::lock_guard lock(g_dataDirectoryMutex);
        if (!g_dataDirectory.empty()) {
            return g_dataDirectory;
        }
    }
    if (const char* home = std::getenv("MOLTRANE_HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (IsRunningAsSystem()) {
        return "/var/lib/moltrane";
    }
    // A relative XDG_DATA_HOME is passed over, since it would depend on the current directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return AppendPath(data, "moltrane");
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return AppendPath(home, ".local/share/moltrane");
    }
    return AppendPath(GetTempDirectory(), "moltrane");
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at each position and the loop
// would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// How a line reader keeps multi-unit characters whole at a piece boundary.
enum class Units { Bytes, Utf8, Utf16 };

// Counted in units, so 16-bit text is read 8192 bytes at a time. A longer line comes back in
// pieces: 5000 letters give 4096, then 904.
constexpr std::size_t kLineBufferUnits = 4096;

// The number of units at the end of a full piece that begin a character
// the piece does not hold whole.
std::size_t IncompleteTail(const std::u16string& units, std::size_t count, Units kind) {
    // A high surrogate at the end waits for its low half in the next piece.
    if (kind == Units::Utf16) {
        return (count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) ? 1 : 0;
    }
    if (kind != Units::Utf8) {
        return 0;
    }
    // Looks back for the lead byte of the last character. With E2 82 at the end, 82 is a
    // continuation and E2 announces three bytes where two are present, so 2 is returned; with E2
    // 82 AC the character is complete and the result is 0.
    for (std::size_t back = 1; back <= 3 && back <= count; ++back) {
        const auto unit = units[count - back];
        if ((unit & 0xC0) == 0x80) {
            continue; // continuation byte: look further back for the lead
        }
        const std::size_t length = unit >= 0xF0 ? 4 : unit >= 0xE0 ? 3 : unit >= 0xC0 ? 2 : 1;
        // `back < count` leaves at least one unit in the piece, so the reader moves forward on
        // each call.
        return length > back && back < count ? back : 0;
    }
    return 0;
}

// Reads one line of 8-bit or 16-bit units (little-endian) into `units`.
bool ReadLineUnits(std::istream& file, std::u16string& units, Units kind) {
    units.clear();
    if (!file.good()) {
        return false;
    }
    const std::size_t unitSize = kind == Units::Utf16 ? 2 : 1;
    // The stream must be seekable: the function reads a whole block ahead and then sets the
    // position behind the line it returns.
    const std::streampos start = file.tellg();
    if (start == std::streampos(-1)) {
        return false;
    }
    std::array<char, kLineBufferUnits * 2> bytes{};
    file.read(bytes.data(), static_cast<std::streamsize>(kLineBufferUnits * unitSize));
    const auto got = static_cast<std::size_t>(file.gcount());
    // A short read sets the end and fail bits, and seeking would fail with the latter set. Since
    // the bits are cleared, callers must stop on the FALSE result, not on eof().
    file.clear();
    // An odd last byte of 16-bit text makes no unit and is left out.
    const std::size_t count = got / unitSize;
    if (count == 0) {
        file.seekg(start);
        return false;
    }
    // Builds the unit from its bytes, low byte first, so the result does not depend on the
    // machine's byte order.
    const auto unitAt = [&](std::size_t i) -> char16_t {
        const auto low = static_cast<unsigned char>(bytes[i * unitSize]);
        if (unitSize == 1) {
            return low;
        }
        return static_cast<char16_t>(low | (static_cast<unsigned char>(bytes[i * 2 + 1]) << 8));
    };
    const auto seekUnits = [&](std::size_t n) {
        file.seekg(start + static_cast<std::streamoff>(n * unitSize));
    };
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = unitAt(i);
        // A form feed and a zero unit end a line just as CR and LF do; the terminator is consumed
        // but not returned.
        if (unit != u'\r' && unit != u'\n' && unit != u'\f' && unit != 0) {
            units += unit;
            continue;
        }
        std::size_t consumed = i + 1;
        if (unit == u'\r') {
            // A CR LF pair ends one line, even when the LF lies behind this read.
            if (i + 1 < count) {
                consumed += unitAt(i + 1) == u'\n' ? 1 : 0;
            } else {
                seekUnits(consumed);
                char next[2] = {};
                file.read(next, static_cast<std::streamsize>(unitSize));
                const bool lineFeed = static_cast<std::size_t>(file.gcount()) == unitSize &&
                                      next[0] == '\n' && (unitSize == 1 || next[1] == 0);
                // The look ahead may have hit the end of the file; without the clear the seek
                // below would fail.
                file.clear();
                consumed += lineFeed ? 1 : 0;
            }
        }
        seekUnits(consumed);
        return true;
    }
    // No terminator in the block. A full block is a piece of a longer line and gives its
    // incomplete last character back to the next call; a shorter one is the file's last line and
    // is returned whole.
    const std::size_t tail = count == kLineBufferUnits ? IncompleteTail(units, count, kind) : 0;
    units.resize(count - tail);
    seekUnits(count - tail);
    return true;
}

} // namespace

bool FileExists(const std::string& nameOrPattern) {
    struct stat info;
    // The literal name goes first, so a file really called "a*b" is found as itself. A directory
    // of that name gives FALSE without trying the pattern.
    if (!nameOrPattern.empty() && ::stat(nameOrPattern.c_str(), &info) == 0) {
        return !S_ISDIR(info.st_mode);
    }
    const auto matches = FindMatches(nameOrPattern);
    return std::any_of(matches.begin(), matches.end(),
                       [](const Match& m) { return !S_ISDIR(m.info.st_mode); });
}

// The counterpart of FileExists with the same order: the literal name decides if it exists,
// otherwise the text is tried as a pattern.
bool DirectoryExists(const std::string& path) {
    struct stat info;
    if (!path.empty() && ::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    const auto matches = FindMatches(path);
    return std::any_of(matches.begin(), matches.end(),
                       [](const Match& m) { return S_ISDIR(m.info.st_mode); });
}

bool CreateDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    // Creates the levels from the top down; the search starts at 1 to step over a leading "/". For
    // "/a/b" the prefixes are "/a" and then, with no further slash, the whole path.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && !DirectoryExists(prefix)) {
            // Another thread may create it at the same time: EEXIST is fine
            // when it is a directory now.
            if (::mkdir(prefix.c_str(), mode) != 0 &&
                !(errno == EEXIST && DirectoryExists(prefix))) {
                return false;
            }
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    return DirectoryExists(path);
}

// rmdir removes an empty directory only, so one with contents stays and gives FALSE.
bool DeleteDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool CopyFileKeepTimes(const std::string& source, const std::string& target) {
    platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.IsValid()) {
        return false;
    }
    struct stat sourceInfo;
    if (::fstat(in.Get(), &sourceInfo) != 0) {
        return false;
    }
    struct stat targetInfo;
    if (::stat(target.c_str(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
        targetInfo.st_ino == sourceInfo.st_ino) {
        return false; // emptying the target would destroy the source
    }
    // The mode given here is narrowed by the process's umask, so the exact mode is set again after
    // the content.
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                  sourceInfo.st_mode & 0777));
    if (!out.IsValid()) {
        return false;
    }
    std::array<char, 32768> block;
    for (;;) {
        const ssize_t got = ::read(in.Get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!platform::WriteAll(out.Get(), block.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
    // Times are set after the last write, because writing would renew the modification time; the
    // values were taken before the source was read.
    const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    const bool attributes =
        ::fchmod(out.Get(), sourceInfo.st_mode & 07777) == 0 && ::futimens(out.Get(), times) == 0;
    // Close stands first so that it runs even when the attributes failed; its own failure can
    // report a write that did not reach the file.
    return out.Close() && attributes;
}

// On a link this removes the link and leaves its target; a missing file gives FALSE.
bool DeleteFileSafe(const std::string& name) {
    return ::unlink(name.c_str()) == 0;
}

int FindFiles(const std::string& pattern, std::vector<std::string>& array, unsigned flags,
              unsigned attributeMask) {
    // Without this flag new names are appended to what the array holds; the result counts just the
    // added ones.
    if ((flags & kFindClearArray) != 0) {
        array.clear();
    }
    int added = 0;
    FindFilesIn(PatternDirectory(pattern), GetFileNamePart(pattern), array, flags, attributeMask,
                added);
    return added;
}

std::string MakeUniqueFileName(const std::string& directory, const std::string& prefix,
                               const std::string& extension, UniqueFile mode) {
    std::string base = WithFinalSlash(directory.empty() ? GetTempDirectory() : directory);
    // Takes up to four characters of the prefix; decoding moves `pos` past whole characters, so a
    // multi-byte one is not split.
    std::size_t pos = 0;
    for (int i = 0; i < 4 && pos < prefix.size(); ++i) {
        (void)platform::DecodeUtf8(prefix, pos);
    }
    base += prefix.substr(0, pos);
    // The thread id keeps threads of different ids apart and the counter separates names of one
    // thread: prefix "abcd", thread 42 and extension "tmp" give "abcd0000002A0001.tmp".
    base += FormatText("%08X", platform::CurrentThreadId());
    for (int counter = 1; counter <= 9999; ++counter) {
        const std::string name =
            extension.empty() ? FormatText("%s%04d", base.c_str(), counter)
                              : FormatText("%s%04d.%s", base.c_str(), counter, extension.c_str());
        const int claimed = ClaimName(name, mode);
        // A taken name goes on to the next number. A directory where nothing can be created ends
        // the search at once with an empty name, instead of failing 9999 times.
        if (claimed != 0) {
            return claimed > 0 ? name : std::string();
        }
    }
    return {};
}

std::uint32_t MakeUniqueHexFileName(const std::string& directory, const std::string& extension,
                                    std::string& name, UniqueFile mode) {
    const std::string base = WithFinalSlash(directory);
    // Starts at 1 and stops when the counter wraps to 0, because 0 is the result for failure.
    for (std::uint32_t counter = 1; counter != 0; ++counter) {
        name = FormatText("%s%08X.%3s", base.c_str(), counter, extension.c_str());
        const int claimed = ClaimName(name, mode);
        if (claimed > 0) {
            return counter;
        }
        if (claimed < 0) {
            break;
        }
    }
    // The last name tried is wiped, so a failed call does not leave a name that looks usable.
    name.clear();
    return 0;
}

// A relative or missing TMPDIR is ignored. Both results end in "/".
std::string GetTempDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp == '/' && DirectoryExists(tmp)) {
        return WithFinalSlash(tmp);
    }
    return "/tmp/";
}

// A path that ends in "/" has an empty name part.
std::string GetFileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar", and ".profile" gives an empty title.
std::string GetFileTitle(const std::string& path) {
    std::string name = GetFileNamePart(path);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.resize(dot);
    }
    return name;
}

std::string GetFileExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder, so "v1.2/readme" has no extension; neither
    // has "name." with nothing behind the dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == path.size()) {
        return {};
    }
    return path.substr(dot + 1);
}

// Uses the same folder test as GetFileExtension: "v1.2/readme" stays whole. A final dot is
// removed, so "name." gives "name".
std::string RemoveFileExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path;
    }
    return path.substr(0, dot);
}

// `extension` comes without its dot. A path that has none gains one: "a/b" with "cfg" gives
// "a/b.cfg".
std::string ChangeFileExtension(const std::string& path, const std::string& extension) {
    return RemoveFileExtension(path) + "." + extension;
}

// The result can be opened as a directory in each case: "name" gives ".", "/name" gives "/", "a/b"
// gives "a".
std::string GetDirectoryPart(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// An empty directory adds no slash, as that would turn a relative name into one at the root.
std::string AppendPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

std::string CombinePath(const std::string& directory, const std::string& title,
                        const std::string& extension) {
    return AppendPath(directory, title + "." + extension);
}

std::string ToForwardSlashes(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string GetFullPath(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    std::error_code error;
    // Works on the text apart from the current directory: the path need not exist and links are
    // not resolved, so "/a/b/../c" gives "/a/c" even when b is a link.
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        return {};
    }
    return absolute.lexically_normal().string();
}

std::string GetCurrentDirectoryText() {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    return error ? std::string(".") : current.string();
}

// The current directory belongs to the whole process, so this changes how relative paths resolve
// in its other threads too.
int SetCurrentDirectoryText(const std::string& path) {
    return ::chdir(path.c_str()) == 0 ? 0 : -1;
}

// An empty path takes the setting back, and OwnFolder chooses from the environment again.
void SetDataDirectory(const std::string& path) {
    std::lock_guard lock(g_dataDirectoryMutex);
    g_dataDirectory = path;
}

std::string GetDataDirectory(const std::string& subDirectory) {
    std::string directory = OwnFolder();
    if (!subDirectory.empty()) {
        directory = AppendPath(directory, subDirectory);
    }
    // Creates the folder on first use. The path is returned even if that fails, so the caller
    // notices when it opens something there.
    if (!DirectoryExists(directory)) {
        CreateDirectories(directory);
    }
    return directory;
}

// Named after the running program: a program file "/opt/x/app" gives "app.cfg" in the data
// directory.
std::string GetDataConfigPath() {
    return CombinePath(GetDataDirectory(), GetFileTitle(GetProgramFilePath()), "cfg");
}

// Linux keeps a link to the running program under /proc; the result is empty when it cannot be
// read.
std::string GetProgramFilePath() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.string();
}

std::string ExpandPathMacros(const std::string& path) {
    std::string result = path;
    if (result.find('%') == std::string::npos) {
        return result;
    }
    ReplaceAll(result, "%SystemRoot%", "/usr");
    ReplaceAll(result, "%ProgramFiles%", "/opt");
    ReplaceAll(result, "%CommonProgramFiles%", "/usr/lib");
    // The folder is looked up only when the macro occurs, as this takes the lock and may read the
    // environment. OwnFolder is used directly, so expanding a path does not create the folder.
    if (result.find("%AppPath%") != std::string::npos) {
        ReplaceAll(result, "%AppPath%", OwnFolder());
    }
    return result;
}

bool ReadAnsiLine(std::istream& file, std::string& line) {
    std::u16string units;
    const bool read = ReadLineUnits(file, units, Units::Bytes);
    // Units hold single bytes here, so narrowing them back to char returns the file's bytes
    // unchanged, without a conversion.
    line.assign(units.begin(), units.end());
    return read;
}

bool ReadTextLine(std::istream& file, std::string& line) {
    std::u16string units;
    const bool read = ReadLineUnits(file, units, Units::Utf8);
    line.assign(units.begin(), units.end());
    return read;
}

bool ReadWideLine(std::istream& file, std::string& line) {
    std::u16string units;
    const bool read = ReadLineUnits(file, units, Units::Utf16);
    // A surrogate pair is not split between pieces, so each piece converts by itself. After a
    // failed read the line is empty.
    line = platform::Utf16ToUtf8(units);
    return read;
}

bool ReadArchiveLine(CArchive& archive, std::string& line) {
    if (!archive.IsLoading()) {
        return false;
    }
    return ReadTextLine(archive.GetFile(), line);
}

std::string ResolveInsideFolder(const std::string& folder, std::string_view name) {
    // Absolute names are refused in both slash styles. A zero byte is refused because C functions
    // stop at it and would open a shorter name than the one checked.
    if (name.empty() || name.front() == '/' || name.front() == '\\' ||
        name.find('\0') != std::string_view::npos) {
        return {};
    }
    std::string relative(name);
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    for (std::size_t start = 0; start <= relative.size();) {
        // For the last part find gives npos, which min turns into the text's end; `start` then
        // passes the size and the loop ends.
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        // Compares whole parts: "a..b" passes, while "a/../b" is refused even though it would stay
        // inside.
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) {
            return {};
        }
        start = end + 1;
    }
    // realpath follows links and allocates with malloc, hence the free. It needs an existing file,
    // so a missing one ends in an empty result.
    const std::unique_ptr<char, decltype(&std::free)> root(::realpath(folder.c_str(), nullptr),
                                                           &std::free);
    const std::string joined = folder + "/" + relative;
    const std::unique_ptr<char, decltype(&std::free)> full(::realpath(joined.c_str(), nullptr),
                                                           &std::free);
    if (!root || !full) {
        return {};
    }
    // The added slash makes the comparison end at a folder boundary: "/data" must not accept
    // "/database/x". The folder itself, as from the name ".", is refused too.
    const std::string base = std::string(root.get()) + "/";
    const std::string path(full.get());
    if (path.compare(0, base.size(), base) != 0) {
        return {};
    }
    return path;
}
