// The keys the lines' setup dialogs write, as batches for the setup
// frame's settings writer: one line's port keys (always written), the two
// line-check switches, and one line's modem command set (the keys and
// defaults of CMoltraneConfiguration::SaveModemCommandSet, the PIN kept
// scrambled). A line's section is "Modem" for the first line, "Modem2"
// for the second and so on.
#pragma once

#include <string>

#include "server/app/setup_writer.h"

class CLineSetup;
class CSection;

[[nodiscard]] std::string LineSectionName(int lineIndex);

// "CommPort", "MaxBaudrate", "Controller" and "SignOnly" (the usage: the
// dialog gives 0 or 1 and keeps another usage it was not asked to change),
// each written whatever its value.
[[nodiscard]] SettingChanges MakeModemLineChanges(const CLineSetup& line);

// "CheckPorts" (default 1) and "CheckLines" (default 0) of "Settings".
[[nodiscard]] SettingChanges MakeLineCheckChanges(bool checkPorts, bool checkLines);

// The whole set; `settings` is the file's "Settings" section, whose key
// scrambles the PIN.
[[nodiscard]] SettingChanges MakeModemCommandSetChanges(const CLineSetup& line,
                                                        const CSection& settings);
