// The files of the file-exchange SMS gateway: the command data file the
// provider writes, the status and received data files the gateway writes,
// their names, and the folder operations on them. The formats are pure
// functions; the folder operations may stall on a hung mount and run on the
// provider's folder thread only (folder_worker.h).
//
// Paths are POSIX folders the administrator has mounted; a path with a
// backslash is a Windows share name and is refused. Names that arrive from
// the gateway stay inside their folder: a name with "/" or "..", a data file
// that is no plain text file or above 64 KB is moved aside into the folder
// "<FROM>.rejected" beside FROM and not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ole_date.h"

namespace dialogs {

inline constexpr std::uint32_t kTraceCategory = 0x200000;
inline constexpr std::size_t kMaxMessageCharacters = 160;
inline constexpr std::size_t kMaxReceivedFileBytes = 64 * 1024;
inline constexpr std::int32_t kHighestCommandNumber = 99999;
inline constexpr const char* kRejectedSuffix = ".rejected";

// The two name prefixes from "AppChars" (empty: "SD"): the first character
// and "_" for the semaphore files, the second and "_" for the data files
// (the semaphore prefix when there is only one character).
struct Prefixes {
    std::string semaphore;
    std::string data;
};
[[nodiscard]] Prefixes MakePrefixes(std::string_view appChars);

// "00" and the country code in front of a national number (its leading
// "0" removed); a number with "00" keeps its form; blanks removed.
[[nodiscard]] std::string ToInternational(std::string_view number, std::string_view countryCode);
// The text without control characters (below 0x20 and 0x7F), so that no
// text adds a line of its own to a command file.
[[nodiscard]] std::string RemoveControlCharacters(std::string_view text);
// Characters (code points) of a UTF-8 text, and its first `count` of them.
[[nodiscard]] std::size_t CountCharacters(std::string_view text);
[[nodiscard]] std::string FirstCharacters(std::string_view text, std::size_t count);
// The validity in minutes from `now` to `deadline` (the day fraction
// rounded to the second, times 1440, truncated); empty unless 1 to 4999.
[[nodiscard]] std::string ValidityText(const COleDateTime& now, const COleDateTime& deadline);

// What the command data file carries.
struct CommandFields {
    std::int32_t protocol = 3;
    std::string ownNumber;
    std::string recipient;
    std::string message; // UTF-8, at most 160 characters
    bool urgent = false;
    bool flash = false;
    std::string validity;
};
// The file's bytes: protocol 3 "key=value" lines, protocol 2 the number and
// the text; CR LF after every line; Windows-1252.
[[nodiscard]] std::string BuildCommandData(const CommandFields& fields);

// A status data file's meaning: the call's result and error text; with
// `general` the result comes with the provider's own error text.
struct StatusOutcome {
    std::int32_t result = 0;
    std::string errorText;
};
[[nodiscard]] StatusOutcome EvaluateStatus(std::int32_t protocol, const std::string& text,
                                           const std::string& dataPath);

// The entries of a received data file: "OAdC=" (trimmed) and "AMsg=" (as
// UTF-8), each up to its CR LF or the end.
struct ReceivedEntries {
    bool hasSender = false;
    std::string sender;
    bool hasMessage = false;
    std::string message;
};
[[nodiscard]] ReceivedEntries ParseReceivedData(std::string_view bytes);

// Folder and name joined with exactly one "/".
[[nodiscard]] std::string JoinPath(std::string_view folder, std::string_view name);
// A Windows share path ("\\server\share", any backslash).
[[nodiscard]] bool IsSharePath(std::string_view path);
// The ";"-separated list, double quotes protecting a ";", entries trimmed.
[[nodiscard]] std::vector<std::string> SplitPathList(std::string_view text);
// The number of a name "<prefix>ddddd.dat" or ".sem" of either prefix; -1
// for any other name.
[[nodiscard]] std::int32_t CommandNumberOf(std::string_view name, const Prefixes& prefixes);

// --- folder operations (the folder thread) ------------------------------------

// 0 when the folder exists and can be listed, written and searched, else
// the errno (EINVAL for a share path).
[[nodiscard]] int CheckFolderAccess(const std::string& path);
// The highest command number among the folder's files; -1 when none.
[[nodiscard]] std::int32_t HighestCommandNumber(const std::string& folder,
                                                const Prefixes& prefixes);

// The command data file created exclusively, written and synced, then the
// empty semaphore file.
struct WriteOutcome {
    enum class Stage { Written, Collision, DataFailed, SemaphoreFailed };
    Stage stage = Stage::Written;
    int error = 0;
};
[[nodiscard]] WriteOutcome WriteCommandFiles(const std::string& dataPath,
                                             const std::string& semaphorePath,
                                             const std::string& bytes);

// One look for the status: whether the status semaphore file is there;
// then the status data file read and, unless it was empty, both removed;
// and whether the command data file still waits in TO.
struct RemoveFailure {
    int error = 0;
    std::string path;
};
struct StatusProbe {
    bool semaphoreFound = false;
    bool commandPresent = true;
    bool opened = false;
    std::string text;
    std::vector<RemoveFailure> removeFailures;
};
[[nodiscard]] StatusProbe ProbeStatus(const std::string& commandDataPath,
                                      const std::string& statusDataPath,
                                      const std::string& statusSemaphorePath);

// One received pair of a FROM folder, as the poll found it.
struct ReceivedPair {
    std::string name;     // the semaphore file's name
    std::string dataPath; // the data file's path
    bool opened = false;
    std::string text; // the data file's bytes
    // Moved aside instead of read, and why.
    std::string rejected;
    std::vector<RemoveFailure> removeFailures;
};
struct FolderScan {
    int error = 0; // of listing the folder
    std::vector<ReceivedPair> pairs;
};
// Every complete pair of the folder read and removed, in the order listed.
[[nodiscard]] FolderScan ScanFromFolder(const std::string& folder, const Prefixes& prefixes);

} // namespace dialogs
