// The system information's lines for the system's own components that
// stand in for the designed ones: the speech engine (espeak-ng), the
// database driver manager (unixODBC) with its registered drivers, and the
// XML library (libxml2). A library's version is read from its file name
// (libname.so.1.2.3); one that is not installed gives no line.
#pragma once

#include <string>
#include <vector>

namespace panterin {

// "description", a tab, "Version x * date", CR LF; empty when no file of
// the candidates exists.
[[nodiscard]] std::string SystemLibraryLine(const std::string& description,
                                            const std::vector<std::string>& candidates);
[[nodiscard]] std::string SpeechEngineLine();
[[nodiscard]] std::string DatabaseLines();
[[nodiscard]] std::string XmlLibraryLine();

// The version part of a shared library's file name ("1.2.3" of
// "libx.so.1.2.3"); empty when it has none.
[[nodiscard]] std::string LibraryVersionOf(const std::string& fileName);

} // namespace panterin
