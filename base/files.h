// Files and paths: existence tests, directory chains, copying, searching
// with patterns, names not yet in use, taking paths apart, folder macros,
// the program's own folder and reading text files line by line.
//
// Paths are POSIX paths: "/" is the separator and there are no drives. Most
// functions never fail loudly: they return false, an empty text or ".".
// Patterns know "*" and "?" in their last part only; a name that begins
// with "." is matched only by a pattern that begins with ".".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class CArchive;

// Tests. A pattern matches when one of its matches is (not) a directory.
[[nodiscard]] bool FileExists(const std::string& nameOrPattern);
[[nodiscard]] bool DirectoryExists(const std::string& path);

// Creates every missing directory along the path; true when the whole path
// is a directory afterwards (also for a path that ends with "/").
bool CreateDirectories(const std::string& path, mode_t mode = 0777);
bool DeleteDirectory(const std::string& path);
// Copies in blocks of 32768 bytes and gives the target the source's times
// and mode. False when a file cannot be opened, read or written, and when
// source and target are the same file.
bool CopyFileKeepTimes(const std::string& source, const std::string& target);
bool DeleteFileSafe(const std::string& name);

// The attribute word of FindFiles' mask.
inline constexpr unsigned kFileAttributeReadOnly = 0x01; // the owner may not write
inline constexpr unsigned kFileAttributeHidden = 0x02;   // the name begins with "."
inline constexpr unsigned kFileAttributeDirectory = 0x10;
inline constexpr unsigned kFileAttributeNormal = 0x80; // none of the others

// FindFiles flags.
inline constexpr unsigned kFindClearArray = 1;
inline constexpr unsigned kFindRecursive = 2; // also every sub-directory not beginning with "."
inline constexpr unsigned kFindWithPath = 4;  // directory part joined with the name
// Appends the files (never directories) that match the pattern and share a
// bit with the mask (0: every file), sorted by name within each directory,
// depth first. Returns the number of names added.
int FindFiles(const std::string& pattern, std::vector<std::string>& array, unsigned flags = 0,
              unsigned attributeMask = 0);

// Names not yet in use. With Create the file is created empty and
// exclusively (mode 0600), so two threads or processes never get the same
// name; with NameOnly the name is only tested.
enum class UniqueFile { Create, NameOnly };
// Directory (the temporary directory when empty), up to 4 characters of the
// prefix, the thread id as "%08X" and a counter "%04d" from 1 to 9999, then
// "." and the extension when one is given. Empty when all are taken.
[[nodiscard]] std::string MakeUniqueFileName(const std::string& directory,
                                             const std::string& prefix,
                                             const std::string& extension,
                                             UniqueFile mode = UniqueFile::Create);
// Directory, a 32-bit counter from 1 as "%08X", "." and the extension right
// aligned in 3 characters. Returns the counter, or 0 and an empty name.
std::uint32_t MakeUniqueHexFileName(const std::string& directory, const std::string& extension,
                                    std::string& name, UniqueFile mode = UniqueFile::Create);
// $TMPDIR or /tmp, with a final "/".
[[nodiscard]] std::string GetTempDirectory();

// Path parts.
[[nodiscard]] std::string GetFileNamePart(const std::string& path);
[[nodiscard]] std::string GetFileTitle(const std::string& path);
// The text after the last "." of the name part, unless that "." ends it.
[[nodiscard]] std::string GetFileExtension(const std::string& path);
[[nodiscard]] std::string RemoveFileExtension(const std::string& path);
// An empty extension leaves a trailing ".".
[[nodiscard]] std::string ChangeFileExtension(const std::string& path,
                                              const std::string& extension);
// The text before the last "/" ("/" for a name in the root); "." without one.
[[nodiscard]] std::string GetDirectoryPart(const std::string& path);
[[nodiscard]] std::string AppendPath(const std::string& directory, const std::string& name);
// The path `name` names inside `folder`: a bare name or a relative path
// ("\\" read as "/"), no part "..", resolved with realpath and still inside
// the folder; empty otherwise (also when it does not exist). For names that
// come with a message from outside.
[[nodiscard]] std::string ResolveInsideFolder(const std::string& folder, std::string_view name);
[[nodiscard]] std::string CombinePath(const std::string& directory, const std::string& title,
                                      const std::string& extension);
[[nodiscard]] std::string ToForwardSlashes(const std::string& path);
// The absolute form, "." and ".." resolved without asking the file system.
[[nodiscard]] std::string GetFullPath(const std::string& path);
[[nodiscard]] std::string GetCurrentDirectoryText();
int SetCurrentDirectoryText(const std::string& path);

// Folders of the program. The own folder holds the settings, status and log
// files: the folder named by SetDataDirectory (the -PATH: switch), else
// $MOLTRANE_HOME, else /var/lib/moltrane for a system service, else
// $XDG_DATA_HOME/moltrane.
void SetDataDirectory(const std::string& path);
// The own folder joined with the sub-directory, created when missing.
[[nodiscard]] std::string GetDataDirectory(const std::string& subDirectory = std::string());
// The own folder, the program's file title and "cfg".
[[nodiscard]] std::string GetDataConfigPath();
// The full path of the running program file.
[[nodiscard]] std::string GetProgramFilePath();
// Exact-case macros: "%AppPath%" the own folder, "%SystemRoot%" /usr,
// "%ProgramFiles%" /opt, "%CommonProgramFiles%" /usr/lib.
[[nodiscard]] std::string ExpandPathMacros(const std::string& path);

// Reading lines. CR, LF, CR LF, form feed and NUL end a line; the stream is
// left just behind the end. A line longer than 4096 bytes comes in pieces.
// False when nothing was left to read.
bool ReadAnsiLine(std::istream& file, std::string& line);
// The same; a piece never splits a UTF-8 sequence.
bool ReadTextLine(std::istream& file, std::string& line);
// UTF-16LE text in pieces of 4096 characters, returned as UTF-8.
bool ReadWideLine(std::istream& file, std::string& line);
// Reads a line of the archive's file while it is loading; false when storing.
bool ReadArchiveLine(CArchive& archive, std::string& line);
