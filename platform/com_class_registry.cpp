// The class files and the D-Bus service files of the COM layer.
#include "platform/com_class_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bus_names.h"
#include "platform/com_base.h"
#include "platform/shared_object.h"
#include "platform/unique_fd.h"

namespace platform {

// Keeps COM class registrations on disk: one text file per class and, for a local server, a D-Bus
// service file beside it. Registration checks the values, composes the text and hands it to
// ReplaceFile. A look-up by class id goes straight to one file name, while look-ups by ProgID read
// the whole folder through List; both end in ReadClassFile. Nothing is cached, so a change made by
// another process shows at the next call. Look-ups change only m_lastRefusal, which FindByClassId
// and List clear first, so read it before the next look-up.
bool SameComId(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        // Folds ASCII letters only, so the result does not depend on the locale; other bytes must
        // match exactly.
        x = (x >= 'a' && x <= 'z') ? static_cast<char>(x - 'a' + 'A') : x;
        y = (y >= 'a' && y <= 'z') ? static_cast<char>(y - 'a' + 'A') : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr const char* kClassExtension = ".class";

std::string UserDataFolder() {
    // A relative XDG_DATA_HOME is ignored: with "data" there and HOME=/home/u the result is
    // /home/u/.local/share.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return data;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/share";
}

Status MakeFolders(const std::string& folder) {
    // Works from the top down: "/a/b" gives the prefixes "/a" and "/a/b". The search starts at 1
    // to step over the root's slash, and at npos substr yields the whole path, which ends the
    // loop.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        // Only a folder made here gets its mode set; one that exists already keeps its own, and
        // EEXIST counts as success.
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) == 0) {
            // Every client reads the registry, whatever the umask.
            (void)::chmod(prefix.c_str(), 0755);
        } else if (!prefix.empty() && errno != EEXIST) {
            return Error{"mkdir " + prefix + ": " + std::strerror(errno)};
        }
        if (slash == std::string::npos) {
            return {};
        }
    }
}

// Written beside the file and renamed over it, so a reader never sees half.
Status ReplaceFile(const std::string& folder, const std::string& name, const std::string& content) {
    if (Status made = MakeFolders(folder); !made) {
        return made;
    }
    const std::string path = folder + "/" + name;
    // The temporary file lies in the target folder because rename cannot cross file systems. The
    // leading dot makes List skip one that was left behind. mkstemp fills in the X's in place, so
    // the string must be writable.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) {
        return Error{"creating a file in " + folder + ": " + std::strerror(errno)};
    }
    // mkstemp creates the file with mode 0600, so fchmod is what lets other users read it. fsync
    // comes before the rename, so that after a crash the final name does not stand for content
    // that never reached the disk.
    const bool written = WriteAll(fd.Get(), content.data(), content.size()) &&
                         ::fchmod(fd.Get(), 0644) == 0 && ::fsync(fd.Get()) == 0;
    fd.Reset();
    // If writing failed, rename is not tried and an existing file under the final name stays as it
    // was.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Kept before unlink, which may set errno itself.
        const int error = errno;
        (void)::unlink(temporary.c_str());
        return Error{"writing " + path + ": " + std::strerror(error)};
    }
    return {};
}

Status RemoveFile(const std::string& path) {
    // A file that is already gone counts as removed, so a removal can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Error{"removing " + path + ": " + std::strerror(errno)};
    }
    return {};
}

// A value may not carry a line break into the file.
bool FitsOneLine(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

// A class id is "{", 8-4-4-4-12 hexadecimal digits and "}": safe as a file
// name, and nothing else passes.
bool IsClassIdText(std::string_view id) {
    static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (id.size() != kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        // An 'x' in the shape stands for one hexadecimal digit; the braces and dashes must match
        // themselves. The equal sizes checked above keep the index valid for both texts.
        if (kShape[i] != 'x') {
            if (c != kShape[i]) {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Register, Unregister and FindByClassId all build the file name through this, so "{92aa...}" and
// "{92AA...}" reach the same file on a case-sensitive file system.
std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return result;
}

// A class file names a program or library that clients run: one that
// others could have changed is refused (`refusal` says why).
std::optional<ComClassInfo> ReadClassFile(const std::string& path, std::string& refusal) {
    struct stat status {};
    // A missing file leaves `refusal` untouched, which lets callers tell "not registered" from
    // "refused".
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    if (Status trusted = CheckTrustedFile(path); !trusted) {
        refusal = "class file refused: " + trusted.error();
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    ComClassInfo info;
    std::string line;
    bool inClass = false;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF line ending in place; without this "[Class]\r" would
        // not match.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // Any other section header switches reading off until the next exact "[Class]".
            inClass = line == "[Class]";
            continue;
        }
        // Splits at the first '=', so "Location=/a=b" gives the value "/a=b". Spaces are kept:
        // "Kind = inproc" has the key "Kind " and is ignored. If a key is repeated, the last one
        // wins.
        const std::size_t equals = line.find('=');
        if (!inClass || equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "ClassId") {
            info.classId = value;
        } else if (key == "ProgId") {
            info.progId = value;
        } else if (key == "VersionIndependentProgId") {
            info.versionIndependentProgId = value;
        } else if (key == "DisplayName") {
            info.displayName = value;
        } else if (key == "Kind") {
            // Only the exact text "inproc" selects an in-process class; any other value gives a
            // local server, as does a missing Kind through the default in ComClassInfo.
            info.kind = value == "inproc" ? ComServerKind::InProcess : ComServerKind::LocalServer;
        } else if (key == "Location") {
            info.location = value;
        } else if (key == "CurVer") {
            info.curVer = value;
        }
    }
    // Checked after the whole file is read, so a file without a ClassId line is refused here too,
    // with an empty id in the text.
    if (!IsClassIdText(info.classId)) {
        refusal = "class file refused: " + path + ": \"" + info.classId + "\" is no class id";
        return std::nullopt;
    }
    return info;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // SameComId calls two empty texts equal. The check keeps a class without a version-independent
    // ProgID from matching an empty request.
    return !a.empty() && SameComId(a, b);
}

// Quoted for the Exec line of a service file where needed.
std::string ExecWord(const std::string& word) {
    // An empty word must be quoted as "" or it would vanish from the command line.
    if (!word.empty() && word.find_first_of(" \t\"'\\") == std::string::npos) {
        return word;
    }
    std::string quoted = "\"";
    for (const char c : word) {
        // Inside the quotes these two need a backslash: the word a "b" becomes "a \"b\"".
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string ServiceFileName(std::string_view progId) {
    return ComLocalServerBusName(progId) + ".service";
}

} // namespace

std::string ComClassRegistry::DefaultFolder(bool system) {
    return system ? std::string("/usr/share/moltrane/classes")
                  : UserDataFolder() + "/moltrane/classes";
}

Status ComClassRegistry::Register(const ComClassInfo& info) const {
    // The id becomes the file name, so it is checked first. All checks come before the write, and
    // a refused registration leaves an earlier file unchanged.
    if (!IsClassIdText(info.classId)) {
        return Error{"ComClassRegistry: not a class id: " + info.classId};
    }
    for (const std::string* value : {&info.progId, &info.versionIndependentProgId,
                                     &info.displayName, &info.location, &info.curVer}) {
        // Each value fills one line of the file. A display name holding "A\nKind=local" would
        // otherwise be read back as two keys.
        if (!FitsOneLine(*value)) {
            return Error{"ComClassRegistry: a value with a line break for " + info.classId};
        }
    }
    if (info.progId.empty()) {
        return Error{"ComClassRegistry: no ProgID for " + info.classId};
    }
    std::ostringstream out;
    // The key names and the "[Class]" line must stay the same as those ReadClassFile compares
    // with.
    out << "[Class]\nClassId=" << UpperCase(info.classId) << "\nProgId=" << info.progId
        << "\nVersionIndependentProgId=" << info.versionIndependentProgId
        << "\nDisplayName=" << info.displayName
        << "\nKind=" << (info.kind == ComServerKind::InProcess ? "inproc" : "local")
        << "\nLocation=" << info.location;
    // Without the line the reader leaves curVer empty, and GetCurrentProgID falls back to the
    // class's own ProgID.
    if (!info.curVer.empty()) {
        out << "\nCurVer=" << info.curVer;
    }
    out << "\n";
    return ReplaceFile(m_folder, UpperCase(info.classId) + kClassExtension, out.str());
}

Status ComClassRegistry::Unregister(std::string_view classId) const {
    // The id is joined into a path below, so text such as "../x" must be stopped here.
    if (!IsClassIdText(classId)) {
        return Error{"ComClassRegistry: not a class id: " + std::string(classId)};
    }
    return RemoveFile(m_folder + "/" + UpperCase(classId) + kClassExtension);
}

std::optional<ComClassInfo> ComClassRegistry::FindByClassId(std::string_view classId) const {
    m_lastRefusal.clear();
    if (!IsClassIdText(classId)) {
        m_lastRefusal = "\"" + std::string(classId) + "\" is no class id";
        return std::nullopt;
    }
    return ReadClassFile(m_folder + "/" + UpperCase(classId) + kClassExtension, m_lastRefusal);
}

std::optional<ComClassInfo> ComClassRegistry::FindByProgId(std::string_view progId) const {
    // List reads the whole folder first, so GetLastRefusal may name another file even when a class
    // is found. The list belongs to this call, so the match can be moved out. With several matches
    // the first in readdir's order wins, and that order is not sorted.
    for (ComClassInfo& info : List()) {
        if (EqualsIgnoringCase(info.progId, progId) ||
            EqualsIgnoringCase(info.versionIndependentProgId, progId)) {
            return std::move(info);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ComClassRegistry::GetCurrentProgID(std::string_view progId) const {
    // One list serves both passes, so they see the same state of the folder.
    const std::vector<ComClassInfo> classes = List();
    // This pass covers all classes before the fallback. Say "Vendor.Class" is shared by
    // Vendor.Class.1 without CurVer and Vendor.Class.2 with CurVer=Vendor.Class.2: the answer is
    // Vendor.Class.2, whichever file is read first.
    for (const ComClassInfo& info : classes) {
        if (EqualsIgnoringCase(info.versionIndependentProgId, progId) && !info.curVer.empty()) {
            return info.curVer;
        }
    }
    for (const ComClassInfo& info : classes) {
        if (EqualsIgnoringCase(info.progId, progId) ||
            EqualsIgnoringCase(info.versionIndependentProgId, progId)) {
            return info.progId;
        }
    }
    return std::nullopt;
}

std::optional<std::string>
ComClassRegistry::GetVersionIndependentProgID(std::string_view progId) const {
    std::optional<ComClassInfo> info = FindByProgId(progId);
    if (!info || info->versionIndependentProgId.empty()) {
        return std::nullopt;
    }
    return info->versionIndependentProgId;
}

std::vector<ComClassInfo> ComClassRegistry::List() const {
    m_lastRefusal.clear();
    std::vector<ComClassInfo> classes;
    DIR* folder = ::opendir(m_folder.c_str());
    // A folder that is missing or cannot be opened gives an empty list and no refusal text.
    if (folder == nullptr) {
        return classes;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        const std::size_t length = std::strlen(kClassExtension);
        // The length test comes first: it keeps the subtraction below from wrapping and drops a
        // bare ".class".
        if (name.size() <= length || name[0] == '.' ||
            name.compare(name.size() - length, length, kClassExtension) != 0) {
            continue;
        }
        // A refused file does not stop the listing; with several, the text of the last one read
        // remains.
        std::string refusal;
        if (std::optional<ComClassInfo> info = ReadClassFile(m_folder + "/" + name, refusal)) {
            classes.push_back(std::move(*info));
        } else if (!refusal.empty()) {
            m_lastRefusal = std::move(refusal);
        }
    }
    ::closedir(folder);
    return classes;
}

std::string ComLocalServerBusName(std::string_view progId) {
    // A dot separates the elements of a bus name, and an element of a well-known name may not
    // begin with a digit, so "Vendor.Class.1" cannot be appended as it stands.
    return "org.moltrane.com." + EscapeBusNameElement(progId);
}

std::string DefaultComServiceFolder(bool system) {
    return system ? std::string("/usr/share/dbus-1/system-services")
                  : UserDataFolder() + "/dbus-1/services";
}

ComRegistrationPlace DefaultComRegistrationPlace(bool system) {
    ComRegistrationPlace place;
    place.classFolder = ComClassRegistry::DefaultFolder(system);
    place.serviceFolder = DefaultComServiceFolder(system);
    // For the session bus serviceUser stays empty, and RegisterComLocalServer then writes no User
    // line.
    if (system) {
        place.serviceUser = "moltrane";
    }
    return place;
}

Status RegisterComLocalServer(const ComClassInfo& info,
                              const std::vector<std::string>& execArguments,
                              const ComRegistrationPlace& place) {
    // The order of the tests matters: front() may be called only on a list and a word that are not
    // empty.
    if (execArguments.empty() || execArguments.front().empty() ||
        execArguments.front().front() != '/') {
        return Error{"RegisterComLocalServer: the program needs an absolute path"};
    }
    std::string exec;
    for (const std::string& word : execArguments) {
        if (!FitsOneLine(word)) {
            return Error{"RegisterComLocalServer: an argument with a line break"};
        }
        // {"/opt/s", "--name", "a b"} becomes /opt/s --name "a b". This does not set
        // info.location, which the caller must fill in.
        exec += (exec.empty() ? "" : " ") + ExecWord(word);
    }
    // The arguments are checked before anything is written. If the service file fails later, the
    // class file stays; calling again replaces both.
    if (Status written = ComClassRegistry(place.classFolder).Register(info); !written) {
        return written;
    }
    // Register has already refused a ProgID that is empty or holds a line break, so it fits the
    // Name line.
    std::string service =
        "[D-BUS Service]\nName=" + ComLocalServerBusName(info.progId) + "\nExec=" + exec + "\n";
    if (!place.serviceUser.empty()) {
        service += "User=" + place.serviceUser + "\n";
    }
    return ReplaceFile(place.serviceFolder, ServiceFileName(info.progId), service);
}

Status UnregisterComLocalServer(const ComClassInfo& info, const ComRegistrationPlace& place) {
    // Both removals are tried even if the first fails; the class file's error is reported first.
    // `info` needs the class id and the ProgID used at registration, since each names one of the
    // files.
    Status classFile = ComClassRegistry(place.classFolder).Unregister(info.classId);
    Status serviceFile = RemoveFile(place.serviceFolder + "/" + ServiceFileName(info.progId));
    return !classFile ? classFile : serviceFile;
}

} // namespace platform
