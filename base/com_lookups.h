// The COM class lookups with the answers of the rest of the class library:
// a boolean result and the text in an out parameter, the server path with
// the folder macros applied (platform/ cannot expand them). The registry is
// the COM layer's class folder (platform/com_class_registry.h), where a
// class file holds one kind, so "the local server, else the in-process
// server" is that kind's location.
#pragma once

#include <string>
#include <string_view>

namespace platform {
class ComClassRegistry;
}

// The file that serves a class named by its ProgID or by its class id in
// braces: every "/Automation" removed, the folder macros expanded, blanks
// at both ends trimmed and one pair of enclosing double quotes removed.
// False when no class has that name or its location is empty.
bool GetComServerPath(const platform::ComClassRegistry& registry, std::string_view progIdOrClassId,
                      std::string& path);
// The version-independent ProgID of the class that `progId` names.
bool GetVersionIndependentProgID(const platform::ComClassRegistry& registry,
                                 std::string_view progId, std::string& result);
// The current versioned ProgID: the "CurVer" of the version-independent
// ProgID, else the ProgID of the class it names.
bool GetCurrentProgID(const platform::ComClassRegistry& registry,
                      std::string_view versionIndependentProgId, std::string& result);
