// Plug-in files in the library's folder: how a configured name becomes a
// file name, and installing, finding and removing plug-in files. Every file
// touched lies directly in the folder: names are bare file stems.
#pragma once

#include <string>
#include <string_view>

namespace pivdex {

// A plug-in name is a bare file stem (an extension is allowed and replaced):
// not empty, no "/", no "..", not starting with ".", so that it can name no
// file outside the folder and no hidden or temporary file in it.
[[nodiscard]] bool IsPluginName(std::string_view name);

// The name with its own extension (from the last ".") replaced by ".IOS".
[[nodiscard]] std::string PluginFileName(std::string_view name);

// The part of a path after its last "/".
[[nodiscard]] std::string_view FileNamePart(std::string_view path);

// The folder of the shared object that holds this code, absolute, without a
// trailing "/"; empty when it cannot be found.
[[nodiscard]] std::string LibraryFolder();

// Copies a plug-in file into `folder` (the PIVDEX_INSTALL_... results). The
// copy is written beside its destination and renamed over it, so that a
// failed copy leaves the old plug-in in place and a loaded one is never
// overwritten under its mapping.
[[nodiscard]] int InstallPlugin(const std::string& folder, const std::string& source, bool replace);

// True when `folder` holds the plug-in file for the file-name part of `name`.
[[nodiscard]] bool IsPluginInstalled(const std::string& folder, std::string_view name);

// Deletes the plug-in file of `name` from `folder`; failures are ignored.
void UninstallPlugin(const std::string& folder, std::string_view name);

} // namespace pivdex
