// File-level services beside the path functions: cutting a text file down
// to its last bytes at a line start (the size limit of the text logs) and
// the display form of a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Keeps the lines that begin within the last `maximumSize` bytes: the cut
// starts `maximumSize` bytes before the end and moves behind the next line
// feed (no line feed there: the file becomes empty). A file no longer than
// the maximum is left alone. A file that begins with `keptHead` (a header
// line with its line end) keeps it in front of the lines kept, all within
// the maximum. False when the file cannot be opened or a read or write
// fails on the way (errno tells why).
bool TrimFileToSize(const std::string& path, std::uint64_t maximumSize,
                    std::string_view keptHead = {});

// The path as a file manager shows it: its parts joined by "/", repeated
// separators dropped, each part as valid UTF-8 (bytes that are not become
// U+FFFD). At most bufferSize - 1 bytes are copied, never half a character,
// and a terminator follows; the result is the number of bytes copied.
int GetShellDisplayPath(const char* path, char* buffer, int bufferSize);
