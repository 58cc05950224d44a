// Tambrel's own settings: the file "SYSTEM.INI" of its system folder
// (/etc/moltrane), or the file that the environment variable
// TAMBREL_SYSTEM_INI names. Section "Ports" maps port numbers to devices
// ("COM<n>", "LPT<n>", "PARPORT<n>"); section "386Enh" holds the parallel
// ports' base addresses ("LPT<n>Base"). Read at each use, so that a change
// takes effect at the next open.
#pragma once

#include <string>

namespace tambrel {

[[nodiscard]] std::string TambrelSettingsPath();

// The value of the key, or `fallback` when the file, the section or the key
// is missing. Sections and keys compare without case.
[[nodiscard]] std::string ReadTambrelSetting(const std::string& section, const std::string& key,
                                             const std::string& fallback);

// Device of serial port n (default /dev/ttyS<n-1>).
[[nodiscard]] std::string SerialDevicePath(int port);
// Printer device of parallel port n (default /dev/lp<n-1>).
[[nodiscard]] std::string PrinterDevicePath(int port);
// Register-access (ppdev) device of parallel port n (default /dev/parport<n-1>).
[[nodiscard]] std::string ParallelRegisterDevicePath(int port);

} // namespace tambrel
