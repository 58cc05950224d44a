// Replacing a file whole: the new content goes to a temporary file beside
// the old one (mode 0600 until it is complete, so a secret is never readable
// by others, not even for a moment), is flushed with fsync, gets its final
// mode (and owner, where asked), and is renamed over the old file; the
// folder is flushed so the rename survives a crash. A failed write leaves
// the old file as it was and no temporary behind. Settings, the status file
// and expanded pages are written this way, so a reader never sees half a file.
//
// Temporary files are named ".NAME.PID.N.tmp", so a later writer can tell a
// dead writer's leftovers by the process id in the name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

struct FileReplaceOptions {
    mode_t mode = 0600;
    // The owner and group to give the new file (when root edits a file that
    // belongs to someone else); failing that is not an error.
    std::optional<std::pair<uid_t, gid_t>> owner;
    // Where set, gets the new file's status as it was written, so that a
    // caller can tell it from a later writer's file.
    struct stat* written = nullptr;
};

// False, with the reason in `error` ("cannot write \"PATH\": ..."), when the
// file could not be replaced.
[[nodiscard]] bool ReplaceFileContent(const std::string& path, std::string_view content,
                                      const FileReplaceOptions& options, std::string& error);
// The same, with the errno of the step that failed in `errorNumber` (for
// callers that tell a denied access from other failures).
[[nodiscard]] bool ReplaceFileContent(const std::string& path, std::string_view content,
                                      const FileReplaceOptions& options, std::string& error,
                                      int& errorNumber);
