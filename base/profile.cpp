// The settings file. A file is parsed into its lines, each remembered as it
// was read (text and line end) and classified as a section header, a key
// line or anything else (comments, blank lines, stray text). A write edits
// only the lines it must and writes every other line back unchanged.
//
// Parsed files are kept in a small process-wide cache that stands in for
// the operating system's cached copy of profile files; each read checks the
// file's identity (device, inode, size, modification time) first, so edits
// by other programs are seen at the next read.
//
// A write (read, edit, replace) runs under the process's own lock and under
// an advisory lock on a file beside the settings file, so that the server,
// the setup programs and the editor can share one file without losing each
// other's keys. The writer holding that lock also removes the temporary
// files that writers killed mid-write left behind.
#include "base/profile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <mutex>
#include <set>
#include <unordered_map>
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com_error.h"
#include "platform/text_encoding.h"
#include "platform/unique_fd.h"

#include "base/file_replace.h"
#include "base/files.h"
#include "base/system.h"
#include "base/text.h"

IMPLEMENT_RUNTIME_CLASS(CProfile, CObject)
IMPLEMENT_RUNTIME_CLASS(CSection, CObject)

namespace {

constexpr std::size_t kMaximumValueCharacters = 59999;
// A settings file beyond this is not a settings file; refusing it keeps a
// stray path from filling the memory.
constexpr off_t kMaximumFileSize = 64 * 1024 * 1024;
constexpr std::size_t kCacheEntries = 32;

std::string_view TrimView(std::string_view text) {
    while (!text.empty() && IsWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One line of the file as read, with what the reader makes of it. A line
// as read is a view into the document's copy of the file, so a parse makes
// no text of its own per line; only a line a write makes or edits owns one.
class IniLine {
public:
    enum class Kind : std::uint8_t { Other, Section, Key };
    enum class Ending : std::uint8_t { None, Lf, CrLf };

    IniLine() = default;
    IniLine(std::string_view read, Ending ending) : m_read(read), m_ending(ending) { Classify(); }
    IniLine(std::string made, Ending ending)
        : m_made(std::move(made)), m_owned(true), m_ending(ending) {
        Classify();
    }

    [[nodiscard]] std::string_view Text() const {
        return m_owned ? std::string_view(m_made) : m_read;
    }
    [[nodiscard]] Kind GetKind() const { return m_kind; }
    // The section or key name, a view into the text.
    [[nodiscard]] std::string_view Name() const {
        return Text().substr(m_nameOffset, m_nameLength);
    }
    [[nodiscard]] Ending GetEnding() const { return m_ending; }
    void SetEnding(Ending ending) { m_ending = ending; }
    [[nodiscard]] static std::string_view EndingText(Ending ending) {
        return ending == Ending::CrLf ? "\r\n" : ending == Ending::Lf ? "\n" : "";
    }

    // The value as a reader sees it: blanks dropped, one pair of enclosing
    // double quotes removed.
    [[nodiscard]] std::string Value() const {
        const std::string_view text = Text();
        std::string_view value = TrimView(text.substr(text.find('=') + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }

    // Replaces the value, keeping the key and the spacing before the value;
    // the name keeps its place in the text.
    void SetValue(std::string_view value) {
        std::string text(Text());
        std::size_t start = text.find('=') + 1;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) {
            ++start;
        }
        text.replace(start, std::string::npos, value);
        m_made = std::move(text);
        m_owned = true;
    }

private:
    void Classify() {
        const std::string_view text = Text();
        const std::string_view trimmed = TrimView(text);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
            return;
        }
        const auto at = [&](std::string_view name) {
            m_nameOffset = static_cast<std::uint32_t>(name.data() - text.data());
            m_nameLength = static_cast<std::uint32_t>(name.size());
        };
        if (trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            if (close != std::string_view::npos) {
                m_kind = Kind::Section;
                at(TrimView(trimmed.substr(1, close - 1)));
            }
            return;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string_view::npos) {
            return;
        }
        const std::string_view key = TrimView(trimmed.substr(0, equals));
        if (!key.empty()) {
            m_kind = Kind::Key;
            at(key);
        }
    }

    std::string_view m_read;
    std::string m_made;
    bool m_owned = false;
    Kind m_kind = Kind::Other;
    Ending m_ending = Ending::None;
    std::uint32_t m_nameOffset = 0;
    std::uint32_t m_nameLength = 0;
};

std::string LowerName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return lower;
}

// The index's names compare without regard to ASCII case, as LowerName
// folds them, and are looked up as they are given, without a folded copy.
char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(FoldCase(c))) * 1099511628211ull;
        }
        return static_cast<std::size_t>(hash);
    }
};

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return FoldCase(x) == FoldCase(y); });
    }
};

// The index's maps are keyed by views of the names in the lines they
// point to, so indexing a line makes no copy of its name.
template <typename T> using NameMap = std::unordered_map<std::string_view, T, NameHash, NameEqual>;

// The lines of a file with an index of its sections and keys, so that a
// read or a write finds its line without scanning the section. The lines
// sit in a list, so an insert or an erase leaves every other line where the
// index points. A section that appears twice is read from its first
// occurrence; a key that appears twice in it, from its first line.
class IniDocument {
public:
    IniDocument() : m_data(std::make_unique<Data>()) {}

    static IniDocument Parse(std::string content) {
        IniDocument document;
        Data& data = *document.m_data;
        data.content = std::move(content); // the lines view this copy
        std::string_view rest = data.content;
        if (rest.starts_with("\xEF\xBB\xBF")) {
            data.byteOrderMark = "\xEF\xBB\xBF";
            rest.remove_prefix(3);
        }
        Block* block = nullptr;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view text = rest.substr(0, end);
            IniLine::Ending ending = IniLine::Ending::None;
            if (end != std::string_view::npos) {
                rest.remove_prefix(end + 1);
                ending = IniLine::Ending::Lf;
                if (text.ends_with('\r')) {
                    text.remove_suffix(1);
                    ending = IniLine::Ending::CrLf;
                }
            } else {
                rest = {};
            }
            const LineIt added = data.lines.emplace(data.lines.end(), text, ending);
            if (added->GetKind() == IniLine::Kind::Section) {
                block = &*document.AddBlock(added);
            } else if (added->GetKind() == IniLine::Kind::Key && block != nullptr) {
                AddKeyLine(*block, added);
            }
        }
        return document;
    }

    [[nodiscard]] std::string Serialize() const {
        std::string content = m_data->byteOrderMark;
        content.reserve(m_data->content.size() + content.size());
        for (const auto& line : m_data->lines) {
            content += line.Text();
            content += IniLine::EndingText(line.GetEnding());
        }
        return content;
    }

    [[nodiscard]] std::optional<std::string> Get(std::string_view section,
                                                 std::string_view key) const {
        const Block* block = FindSection(section);
        if (block == nullptr) {
            return std::nullopt;
        }
        const auto found = block->keys.find(key);
        if (found == block->keys.end()) {
            return std::nullopt;
        }
        return found->second.first->Value();
    }

    [[nodiscard]] std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        std::set<std::string> seen;
        for (const auto& block : m_data->blocks) {
            if (seen.insert(LowerName(block.header->Name())).second) {
                names.emplace_back(block.header->Name());
            }
        }
        return names;
    }

    [[nodiscard]] std::vector<std::string> KeyNames(std::string_view section) const {
        std::vector<std::string> names;
        const Block* block = FindSection(section);
        if (block == nullptr) {
            return names;
        }
        std::set<std::string> seen;
        for (auto line = std::next(block->header);
             line != m_data->lines.end() && line->GetKind() != IniLine::Kind::Section; ++line) {
            if (line->GetKind() == IniLine::Kind::Key &&
                seen.insert(LowerName(line->Name())).second) {
                names.emplace_back(line->Name());
            }
        }
        return names;
    }

    // Each returns whether the document changed.
    bool Set(std::string_view section, std::string_view key, std::string_view value) {
        Block* block = FindSection(section);
        if (block == nullptr) {
            if (!m_data->lines.empty() && !TrimView(m_data->lines.back().Text()).empty()) {
                Insert(m_data->lines.end(), "");
            }
            block = &*AddBlock(Insert(m_data->lines.end(), "[" + std::string(section) + "]"));
        }
        const auto found = block->keys.find(key);
        if (found != block->keys.end()) {
            const LineIt line = found->second.first;
            if (RawValue(*line) == value) {
                return false;
            }
            // The index's key views the text that the edit replaces.
            auto node = block->keys.extract(found);
            line->SetValue(value);
            node.key() = line->Name();
            block->keys.insert(std::move(node));
            return true;
        }
        const LineIt added =
            Insert(std::next(block->lastKey), std::string(key) + "=" + std::string(value));
        AddKeyLine(*block, added);
        return true;
    }

    bool RemoveKey(std::string_view section, std::string_view key) {
        const auto blocks = m_data->sections.find(section);
        if (blocks == m_data->sections.end()) {
            return false;
        }
        bool changed = false;
        for (const BlockIt block : blocks->second) {
            const auto found = block->keys.find(key);
            if (found == block->keys.end()) {
                continue;
            }
            // The index entry goes before the lines its key views.
            const KeyLines lines = std::move(found->second);
            block->keys.erase(found);
            // In file order: when the last key goes, the ones before it of
            // the same name are gone already.
            const auto erase = [&](LineIt line) {
                if (line == block->lastKey) {
                    auto previous = std::prev(line);
                    while (previous != block->header && previous->GetKind() != IniLine::Kind::Key) {
                        --previous;
                    }
                    block->lastKey = previous;
                }
                m_data->lines.erase(line);
            };
            erase(lines.first);
            for (const LineIt line : lines.more) {
                erase(line);
            }
            changed = true;
        }
        return changed;
    }

    // Removes every occurrence of the section: its header, its lines up to
    // the last key and the blank lines behind that. Comments further on
    // usually introduce the next section and stay.
    bool RemoveSection(std::string_view section) {
        const auto blocks = m_data->sections.find(section);
        if (blocks == m_data->sections.end()) {
            return false;
        }
        // The index entry goes before the header its key views.
        const std::vector<BlockIt> removed = std::move(blocks->second);
        m_data->sections.erase(blocks);
        for (const BlockIt block : removed) {
            auto end = std::next(block->lastKey);
            while (end != m_data->lines.end() && end->GetKind() != IniLine::Kind::Section &&
                   TrimView(end->Text()).empty()) {
                ++end;
            }
            const LineIt header = block->header;
            m_data->blocks.erase(block);
            m_data->lines.erase(header, end);
        }
        return true;
    }

private:
    using LineIt = std::list<IniLine>::iterator;

    // The lines of one key in a section, in file order; a key written twice
    // is rare, so the first line needs no list of its own.
    struct KeyLines {
        LineIt first;
        std::vector<LineIt> more;
    };

    // One occurrence of a section: its header and the key lines up to the
    // next header.
    struct Block {
        LineIt header;
        LineIt lastKey; // the header while the section has no key
        NameMap<KeyLines> keys;
    };
    using BlockIt = std::list<Block>::iterator;

    struct Data {
        std::string content; // the file as read
        std::string byteOrderMark;
        std::list<IniLine> lines;
        std::list<Block> blocks; // file order
        NameMap<std::vector<BlockIt>> sections;
    };

    // The index: a new section only ever goes behind every other one.
    BlockIt AddBlock(LineIt header) {
        const BlockIt block =
            m_data->blocks.insert(m_data->blocks.end(), Block{header, header, {}});
        m_data->sections[header->Name()].push_back(block);
        return block;
    }

    static void AddKeyLine(Block& block, LineIt line) {
        const auto [entry, added] = block.keys.try_emplace(line->Name(), KeyLines{line, {}});
        if (!added) {
            entry->second.more.push_back(line);
        }
        block.lastKey = line;
    }

    // The value as it stands in the line, quotes included.
    static std::string_view RawValue(const IniLine& line) {
        const std::string_view text = line.Text();
        return TrimView(text.substr(text.find('=') + 1));
    }

    [[nodiscard]] Block* FindSection(std::string_view section) const {
        const auto found = m_data->sections.find(section);
        return found == m_data->sections.end() ? nullptr : &*found->second.front();
    }

    // New lines take the line end the file already uses.
    LineIt Insert(LineIt at, std::string text) {
        IniLine::Ending ending = IniLine::Ending::Lf;
        for (const auto& line : m_data->lines) {
            if (line.GetEnding() != IniLine::Ending::None) {
                ending = line.GetEnding();
                break;
            }
        }
        if (at != m_data->lines.begin() && std::prev(at)->GetEnding() == IniLine::Ending::None) {
            std::prev(at)->SetEnding(ending);
        }
        return m_data->lines.emplace(at, std::move(text), ending);
    }

    // Held apart, so that moving a document keeps every position valid.
    std::unique_ptr<Data> m_data;
};

// What a file was when it was read; a changed identity means a new read.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    static FileIdentity Of(const struct stat& info) {
        return {info.st_dev,  info.st_ino, info.st_size, info.st_mtim,
                info.st_mode, info.st_uid, info.st_gid};
    }
    [[nodiscard]] bool SameAs(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct LoadedFile {
    bool exists = false;
    FileIdentity identity;
    IniDocument document;
};

std::string SystemErrorText(const std::string& what, const std::string& path, int error) {
    return what + " \"" + path + "\": " + std::strerror(error);
}

// Reads and parses the file; a missing file is an empty document, a file
// that exists but cannot be read is an error.
bool LoadFile(const std::string& path, LoadedFile& loaded, std::string& error) {
    loaded = LoadedFile();
    // O_NONBLOCK: a path that names a FIFO must not hang the reader.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = SystemErrorText("cannot open", path, errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0) {
        error = SystemErrorText("cannot read", path, errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > kMaximumFileSize) {
        error = "\"" + path + "\" is not a settings file";
        return false;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char block[16384];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = SystemErrorText("cannot read", path, errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        content.append(block, static_cast<std::size_t>(got));
        if (content.size() > static_cast<std::size_t>(kMaximumFileSize)) {
            error = "\"" + path + "\" is not a settings file";
            return false;
        }
    }
    loaded.exists = true;
    loaded.identity = FileIdentity::Of(info);
    loaded.document = IniDocument::Parse(std::move(content));
    return true;
}

mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            return static_cast<mode_t>(TextToULong(line.substr(6), 8)) & 0777;
        }
    }
    return 022;
}

// How long a writer waits for another process's write of the same file.
constexpr int kCrossProcessWaitMs = 10000;

// The advisory lock beside a settings file, ".NAME.lock" in its folder,
// held from reading the file to replacing it. The system drops it when its
// holder dies, so a killed writer blocks nobody.
class CrossProcessLock {
public:
    explicit CrossProcessLock(const std::string& path) {
        const std::string lockPath =
            AppendPath(GetDirectoryPart(path), "." + GetFileNamePart(path) + ".lock");
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EACCES) {
            fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // enough for flock
        }
        if (fd < 0) {
            // No lock file in that folder (missing or read-only): no write can
            // succeed there either, and the write reports why.
            m_state = State::Unavailable;
            return;
        }
        m_fd = platform::UniqueFd(fd);
        for (int waited = 0;; waited += 5) {
            if (::flock(m_fd.Get(), LOCK_EX | LOCK_NB) == 0) {
                m_state = State::Held;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kCrossProcessWaitMs) {
                m_state = State::Busy;
                m_fd.Reset();
                return;
            }
            ::usleep(5000);
        }
    }
    CrossProcessLock(const CrossProcessLock&) = delete;
    CrossProcessLock& operator=(const CrossProcessLock&) = delete;

    // False only when another process holds the lock beyond the wait.
    [[nodiscard]] bool Acquired() const { return m_state != State::Busy; }
    [[nodiscard]] bool Held() const { return m_state == State::Held; }

private:
    enum class State { Held, Unavailable, Busy };
    platform::UniqueFd m_fd;
    State m_state = State::Unavailable;
};

std::string LockBusyText(const std::string& path) {
    return "\"" + path + "\" is being written by another process; try again";
}

// Removes ".NAME.PID.N.tmp" files beside `path` whose writer process is
// gone. Runs under the cross-process lock, so no live writer that takes it
// is writing one; those of live processes are left alone in any case.
void RemoveTemporariesOfDeadWriters(const std::string& path) {
    const std::string directory = GetDirectoryPart(path);
    const std::string prefix = "." + GetFileNamePart(path) + ".";
    DIR* folder = ::opendir(directory.empty() ? "." : directory.c_str());
    if (folder == nullptr) {
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) {
            continue;
        }
        const std::string_view rest =
            name.substr(prefix.size(), name.size() - prefix.size() - 4); // "PID.N"
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 0 ||
            rest.find_first_not_of("0123456789.") != std::string_view::npos) {
            continue;
        }
        const long pid = std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            dead.emplace_back(name);
        }
    }
    ::closedir(folder);
    for (const auto& name : dead) {
        ::unlink(AppendPath(directory, name).c_str());
    }
}

// Replaces the file whole; a file that holds secrets keeps at most the
// private mode, and one that root edits stays its owner's.
// `written` gets the new file's status.
bool ReplaceFile(const std::string& path, const std::string& content, const LoadedFile& old,
                 bool holdsSecrets, struct stat& written, std::string& error) {
    const mode_t secretMode = PrivateFileMode();
    FileReplaceOptions options;
    options.mode = old.exists ? (old.identity.mode & 07777) : (0666 & ~ProcessUmask());
    if (holdsSecrets) {
        options.mode = old.exists ? (options.mode & secretMode) : secretMode;
    }
    if (old.exists && (old.identity.owner != ::geteuid() || old.identity.group != ::getegid())) {
        options.owner = std::make_pair(old.identity.owner, old.identity.group);
    }
    options.written = &written;
    return ReplaceFileContent(path, content, options, error);
}

// The process-wide copy of the parsed files, and the lock under which a
// write reads, edits and replaces one.
class ProfileFiles {
public:
    static ProfileFiles& Instance() {
        static ProfileFiles instance;
        return instance;
    }

    // Runs `reader` on the current document of the file (empty when the
    // file is missing or unreadable).
    template <typename Reader> auto Read(const std::string& path, Reader reader) {
        std::lock_guard lock(m_mutex);
        if (const auto batch = m_batches.find(path);
            batch != m_batches.end() && batch->second.readable) {
            return reader(batch->second.loaded.document);
        }
        const LoadedFile& loaded = Current(path);
        return reader(loaded.document);
    }

    void BeginBatch(const std::string& fileName) {
        std::lock_guard lock(m_mutex);
        Batch& batch = m_batches[fileName];
        if (batch.depth++ == 0) {
            batch.path = ResolvedPath(fileName);
            batch.lock = std::make_unique<CrossProcessLock>(batch.path);
            if (!batch.lock->Acquired()) {
                batch.readable = false;
                batch.error = LockBusyText(batch.path);
                return;
            }
            batch.readable = LoadForEdit(fileName, batch.path, batch.loaded, batch.error);
        }
    }

    // Writes the collected changes when the outermost batch ends.
    bool EndBatch(const std::string& fileName, std::string& error) {
        std::lock_guard lock(m_mutex);
        const auto found = m_batches.find(fileName);
        if (found == m_batches.end()) {
            return true;
        }
        Batch& batch = found->second;
        if (--batch.depth > 0) {
            return true;
        }
        bool written = batch.readable;
        error = batch.error;
        if (batch.readable && batch.changed) {
            if (batch.lock->Held()) {
                RemoveTemporariesOfDeadWriters(batch.path);
            }
            struct stat status;
            written = ReplaceFile(batch.path, batch.loaded.document.Serialize(), batch.loaded,
                                  batch.holdsSecrets, status, error);
            if (written) {
                Keep(fileName, batch.loaded, &status);
            } else {
                m_files.erase(fileName);
            }
        } else if (batch.readable) {
            if (batch.holdsSecrets && batch.loaded.exists) {
                TightenMode(batch.path, batch.loaded.identity.mode);
            }
            Keep(fileName, batch.loaded, nullptr);
        } else {
            m_files.erase(fileName);
        }
        m_batches.erase(found);
        return written;
    }

    // Runs `editor` on a fresh copy of the file and writes the result when
    // the editor reports a change.
    template <typename Editor>
    bool Edit(const std::string& fileName, bool holdsSecrets, Editor editor, std::string& error) {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_batches.find(fileName); found != m_batches.end()) {
            Batch& batch = found->second;
            if (!batch.readable) {
                error = batch.error;
                return false;
            }
            batch.changed = editor(batch.loaded.document) || batch.changed;
            batch.holdsSecrets = batch.holdsSecrets || holdsSecrets;
            return true;
        }
        const std::string path = ResolvedPath(fileName);
        const CrossProcessLock fileLock(path);
        if (!fileLock.Acquired()) {
            error = LockBusyText(path);
            return false;
        }
        LoadedFile loaded;
        if (!LoadForEdit(fileName, path, loaded, error)) {
            m_files.erase(fileName);
            return false; // never replace a file whose content could not be read
        }
        if (!editor(loaded.document)) {
            if (holdsSecrets && loaded.exists) {
                TightenMode(path, loaded.identity.mode);
            }
            Keep(fileName, loaded, nullptr);
            return true;
        }
        const std::string content = loaded.document.Serialize();
        if (fileLock.Held()) {
            RemoveTemporariesOfDeadWriters(path);
        }
        struct stat status;
        const bool written = ReplaceFile(path, content, loaded, holdsSecrets, status, error);
        if (written) {
            Keep(fileName, loaded, &status);
        } else {
            m_files.erase(fileName);
        }
        return written;
    }

    void Forget(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_files.erase(path);
    }

private:
    ProfileFiles() = default;

    // A link is followed, so that the file it names is replaced, not the link.
    static std::string ResolvedPath(const std::string& fileName) {
        char resolved[PATH_MAX];
        struct stat info;
        if (::lstat(fileName.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
            ::realpath(fileName.c_str(), resolved) != nullptr) {
            return resolved;
        }
        return fileName;
    }

    static void TightenMode(const std::string& path, mode_t mode) {
        const mode_t secretMode = PrivateFileMode();
        if ((mode & 07777 & ~secretMode) != 0) {
            ::chmod(path.c_str(), mode & secretMode);
        }
    }

    // The document an edit starts from, under the file's cross-process lock:
    // the cached one while the file is the one it was read from (its mode
    // and owner as they are now, which a chmod changes without a new
    // modification time), else a fresh read.
    bool LoadForEdit(const std::string& fileName, const std::string& path, LoadedFile& loaded,
                     std::string& error) {
        const auto found = m_files.find(fileName);
        struct stat info;
        if (found != m_files.end() && found->second.exists && ::stat(path.c_str(), &info) == 0 &&
            found->second.identity.SameAs(FileIdentity::Of(info))) {
            loaded = std::move(found->second);
            loaded.identity = FileIdentity::Of(info);
            m_files.erase(found);
            return true;
        }
        return LoadFile(path, loaded, error);
    }

    // After an edit the document stays cached, so the next read or edit
    // need not parse the file again: written, with the status of the file
    // as written (`written`, so a later writer's file is told apart); left
    // unchanged, as it was read.
    void Keep(const std::string& fileName, LoadedFile& loaded, const struct stat* written) {
        m_files.erase(fileName);
        if (written != nullptr) {
            loaded.exists = true;
            loaded.identity = FileIdentity::Of(*written);
        }
        if (m_files.size() >= kCacheEntries) {
            m_files.clear();
        }
        m_files[fileName] = std::move(loaded);
    }

    const LoadedFile& Current(const std::string& path) {
        struct stat info;
        const bool exists = ::stat(path.c_str(), &info) == 0;
        auto found = m_files.find(path);
        if (found != m_files.end()) {
            const LoadedFile& cached = found->second;
            if (exists == cached.exists &&
                (!exists || cached.identity.SameAs(FileIdentity::Of(info)))) {
                return cached;
            }
        }
        if (m_files.size() >= kCacheEntries) {
            m_files.clear();
        }
        LoadedFile loaded;
        std::string error;
        if (!LoadFile(path, loaded, error)) {
            loaded = LoadedFile(); // unreadable: every key gives its default
        }
        return m_files[path] = std::move(loaded);
    }

    // Writes collected for one file until its outermost batch ends.
    struct Batch {
        int depth = 0;
        std::string path;
        std::unique_ptr<CrossProcessLock> lock; // from the first read to the write
        bool readable = false;
        std::string error;
        LoadedFile loaded;
        bool changed = false;
        bool holdsSecrets = false;
    };

    std::mutex m_mutex;
    std::map<std::string, LoadedFile> m_files;
    std::map<std::string, Batch> m_batches;
};

std::string JoinNames(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& name : names) {
        list += name;
        list += '\0';
    }
    return list;
}

std::string CutValue(std::string value) {
    if (value.size() <= kMaximumValueCharacters) {
        return value;
    }
    std::size_t pos = 0;
    for (std::size_t n = 0; n < kMaximumValueCharacters && pos < value.size(); ++n) {
        (void)platform::DecodeUtf8(value, pos);
    }
    value.resize(pos);
    return value;
}

// One pass over the name: it is checked on every write.
bool HoldsNone(std::string_view name, char special) {
    return std::none_of(name.begin(), name.end(), [special](char c) {
        return c == special || c == '\r' || c == '\n' || c == '\0';
    });
}

bool IsValidSectionName(std::string_view name) {
    return !name.empty() && name == TrimView(name) && HoldsNone(name, ']');
}

bool IsValidKeyName(std::string_view name) {
    return !name.empty() && name == TrimView(name) && name.front() != '[' && name.front() != ';' &&
           name.front() != '#' && HoldsNone(name, '=');
}

std::string OneLine(std::string_view value) {
    std::string line(value);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return line;
}

// "%d" as the platform's profile integer reader takes it back.
int ReadProfileInteger(std::string_view text) {
    std::size_t pos = 0;
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        pos = 1;
    }
    std::int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = std::min<std::int64_t>(value * 10 + (text[pos] - '0'), std::int64_t{1} << 32);
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

CProfile::CProfile() {
    SetDefaultFileName();
}

CProfile::CProfile(const std::string& fileName) : m_fileName(fileName) {}

void CProfile::SetDefaultFileName() {
    m_fileName = GetDataConfigPath();
}

std::string CProfile::GetString(const char* section, const char* key,
                                const char* defaultValue) const {
    if (section == nullptr) {
        return JoinNames(ProfileFiles::Instance().Read(
            m_fileName, [](const IniDocument& document) { return document.SectionNames(); }));
    }
    if (key == nullptr) {
        return JoinNames(ProfileFiles::Instance().Read(
            m_fileName, [&](const IniDocument& document) { return document.KeyNames(section); }));
    }
    auto value = ProfileFiles::Instance().Read(
        m_fileName, [&](const IniDocument& document) { return document.Get(section, key); });
    if (!value) {
        return defaultValue == nullptr ? std::string() : std::string(defaultValue);
    }
    return CutValue(std::move(*value));
}

int CProfile::GetInt(const char* section, const char* key, int defaultValue) const {
    if (section == nullptr || key == nullptr) {
        return defaultValue;
    }
    const auto value = ProfileFiles::Instance().Read(
        m_fileName, [&](const IniDocument& document) { return document.Get(section, key); });
    return value ? ReadProfileInteger(*value) : defaultValue;
}

bool CProfile::WriteString(const char* section, const char* key, const char* value,
                           const char* defaultValue) {
    if (section == nullptr) {
        m_lastError.clear();
        return Flush();
    }
    const auto optional = [](const char* text) {
        return text != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
    };
    return Write(section, optional(key), optional(value), optional(defaultValue));
}

bool CProfile::Write(std::string_view section, std::optional<std::string_view> key,
                     std::optional<std::string_view> value,
                     std::optional<std::string_view> defaultValue) {
    m_lastError.clear();
    if (m_fileName.empty()) {
        m_lastError = "CProfile::WriteString: no settings file";
        return false;
    }
    if (!IsValidSectionName(section) || (key && !IsValidKeyName(*key))) {
        m_lastError = "CProfile::WriteString: a section or key name the file cannot hold";
        return false;
    }
    const bool remove = !key || !value || (defaultValue && *value == *defaultValue);
    const std::string line = remove ? std::string() : OneLine(*value);
    std::string error;
    const bool written = ProfileFiles::Instance().Edit(
        m_fileName, m_holdsSecrets,
        [&](IniDocument& document) {
            if (!key) {
                return document.RemoveSection(section);
            }
            if (remove) {
                return document.RemoveKey(section, *key);
            }
            return document.Set(section, *key, line);
        },
        error);
    if (!written) {
        m_lastError = "CProfile::WriteString: " + error;
    }
    return written;
}

bool CProfile::WriteInt(const char* section, const char* key, int value) {
    return WriteString(section, key, std::to_string(value).c_str());
}

int CProfile::GetSectionNames(std::vector<std::string>& names) const {
    names = ProfileFiles::Instance().Read(
        m_fileName, [](const IniDocument& document) { return document.SectionNames(); });
    return static_cast<int>(names.size());
}

int CProfile::GetKeyNames(const char* section, std::vector<std::string>& names) const {
    names.clear();
    if (section == nullptr) {
        return 0;
    }
    names = ProfileFiles::Instance().Read(
        m_fileName, [&](const IniDocument& document) { return document.KeyNames(section); });
    return static_cast<int>(names.size());
}

void CProfile::BeginWriteBatch() {
    ProfileFiles::Instance().BeginBatch(m_fileName);
}

bool CProfile::EndWriteBatch() {
    std::string error;
    const bool written = ProfileFiles::Instance().EndBatch(m_fileName, error);
    m_lastError = written ? std::string() : "CProfile::EndWriteBatch: " + error;
    return written;
}

ProfileWriteBatch::ProfileWriteBatch(CProfile& profile) : m_profile(&profile) {
    profile.BeginWriteBatch();
}

ProfileWriteBatch::~ProfileWriteBatch() {
    (void)Commit();
}

bool ProfileWriteBatch::Commit() {
    CProfile* profile = std::exchange(m_profile, nullptr);
    return profile == nullptr || profile->EndWriteBatch();
}

bool CProfile::Flush() {
    ProfileFiles::Instance().Forget(m_fileName);
    return true;
}

CSection::CSection(CProfile& profile, const std::string& name, int index)
    : m_profile(&profile), m_name(index > 0 ? name + std::to_string(index) : name) {}

CSection::CSection(CProfile* profile, const std::string& name, int index)
    : m_profile(profile), m_name(index > 0 ? name + std::to_string(index) : name) {
    if (profile == nullptr) {
        throw ComErrorException(E_POINTER);
    }
}

int CSection::GetKeyNames(std::vector<std::string>& names) const {
    return m_profile->GetKeyNames(m_name.c_str(), names);
}

bool CSection::Delete() {
    return m_profile->WriteString(m_name.c_str(), nullptr, nullptr);
}

bool CSection::DeleteKey(std::string_view key) {
    return m_profile->WriteString(m_name.c_str(), std::string(key).c_str(), nullptr);
}

std::string CSection::GetString(std::string_view key, std::string& result,
                                std::string_view defaultValue) const {
    result = m_profile->GetString(m_name.c_str(), std::string(key).c_str(),
                                  std::string(defaultValue).c_str());
    return result;
}

int CSection::GetInt(std::string_view key, int& result, int defaultValue) const {
    result = m_profile->GetInt(m_name.c_str(), std::string(key).c_str(), defaultValue);
    return result;
}

std::int32_t CSection::GetLong(std::string_view key, std::int32_t& result,
                               std::int32_t defaultValue) const {
    std::string text;
    GetString(key, text, LongToText(defaultValue));
    result = TextToLong(text, 0);
    return result;
}

double CSection::GetDouble(std::string_view key, double& result, double defaultValue) const {
    std::string text;
    GetString(key, text, DoubleToText(defaultValue));
    result = TextToDouble(text);
    return result;
}

std::string CSection::GetString(std::string_view key, std::string_view defaultValue) const {
    std::string result;
    return GetString(key, result, defaultValue);
}

int CSection::GetInt(std::string_view key, int defaultValue) const {
    int result = 0;
    return GetInt(key, result, defaultValue);
}

std::int32_t CSection::GetLong(std::string_view key, std::int32_t defaultValue) const {
    std::int32_t result = 0;
    return GetLong(key, result, defaultValue);
}

double CSection::GetDouble(std::string_view key, double defaultValue) const {
    double result = 0;
    return GetDouble(key, result, defaultValue);
}

bool CSection::WriteString(std::string_view key, std::string_view value,
                           std::optional<std::string_view> defaultValue) {
    std::string written = OneLine(value);
    if (!written.empty() && (written.front() == ' ' || written.front() == '\t' ||
                             written.back() == ' ' || written.back() == '\t')) {
        written = "\"" + written + "\"";
    }
    return m_profile->Write(m_name, key, written, defaultValue);
}

bool CSection::WriteSecretString(std::string_view key, std::string_view value,
                                 std::optional<std::string_view> defaultValue) {
    m_profile->SetHoldsSecrets(true);
    return WriteString(key, value, defaultValue);
}

bool CSection::WriteInt(std::string_view key, int value) {
    return WriteString(key, std::to_string(value));
}

bool CSection::WriteLong(std::string_view key, std::int32_t value) {
    return WriteString(key, LongToText(value));
}

bool CSection::WriteDouble(std::string_view key, double value) {
    return WriteString(key, DoubleToText(value));
}

bool CSection::WriteIntDefault(std::string_view key, int value, int defaultValue) {
    return WriteString(key, std::to_string(value), std::to_string(defaultValue));
}

bool CSection::WriteLongDefault(std::string_view key, std::int32_t value,
                                std::int32_t defaultValue) {
    return WriteString(key, LongToText(value), LongToText(defaultValue));
}

bool CSection::WriteDoubleDefault(std::string_view key, double value, double defaultValue) {
    return WriteString(key, DoubleToText(value), DoubleToText(defaultValue));
}

bool WriteProfileInt(const char* section, const char* key, int value, const std::string& fileName) {
    CProfile profile(fileName);
    return profile.WriteInt(section, key, value);
}
