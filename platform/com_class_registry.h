// The COM layer's class registry: which class id and ProgID name which
// server. Every component that offers a class registers it here (the server's
// automation class, and later the OPC client's and the script editor's
// classes); every client finds a class here by its ProgID or class id.
//
// The registry is a folder of small INI files, one per class, named by the
// class id ("{92AA2166-...}.class"), section "Class":
//   ClassId, ProgId, VersionIndependentProgId, DisplayName,
//   Kind ("local" or "inproc"), Location (the program or the library)
// A class file is read only while it and its folder belong to this user or
// root and nobody else can write them; a class id is checked whole
// ("{8-4-4-4-12 hexadecimal digits}"), also the one inside a file. The
// server paths with the folder macros applied are base's (base/com_lookups.h).
// The folder is $XDG_DATA_HOME/moltrane/classes (~/.local/share/...) for a
// user, /usr/share/moltrane/classes for the system service. A local server
// is reached on the bus under org.moltrane.com. and its escaped ProgID; its
// registration also writes the D-Bus service file by which the bus starts
// the program at a client's first call ("RegServer"), and its removal
// takes both away ("UnregServer").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

enum class ComServerKind { LocalServer, InProcess };

struct ComClassInfo {
    std::string classId; // "{...}"
    std::string progId;  // "Vendor.Class.1"
    std::string versionIndependentProgId;
    std::string displayName;
    ComServerKind kind = ComServerKind::LocalServer;
    // The program of a local server, the shared library of an in-process one.
    std::string location;
    // The versioned ProgID that clients of the version-independent one get
    // ("CurVer"); empty: the class's own ProgID.
    std::string curVer;
};

class ComClassRegistry {
public:
    // The user's folder, or the system's one for a system service.
    [[nodiscard]] static std::string DefaultFolder(bool system);

    explicit ComClassRegistry(std::string folder) : m_folder(std::move(folder)) {}
    [[nodiscard]] const std::string& GetFolder() const { return m_folder; }

    // Writes (or replaces) the class's file; the folder is made when missing.
    [[nodiscard]] Status Register(const ComClassInfo& info) const;
    // Removes the class's file; a class that is not registered is no error.
    [[nodiscard]] Status Unregister(std::string_view classId) const;

    [[nodiscard]] std::optional<ComClassInfo> FindByClassId(std::string_view classId) const;
    // The ProgID or the version-independent ProgID, without regard to case.
    [[nodiscard]] std::optional<ComClassInfo> FindByProgId(std::string_view progId) const;
    [[nodiscard]] std::vector<ComClassInfo> List() const;

    // The versioned ProgID that a ProgID stands for: the "CurVer" of a class
    // registered under it as version-independent ProgID, else the ProgID of
    // the class it names; none when no class has it.
    [[nodiscard]] std::optional<std::string> GetCurrentProgID(std::string_view progId) const;
    // The version-independent ProgID of the class a ProgID names; none when
    // no class or no such ProgID is registered.
    [[nodiscard]] std::optional<std::string>
    GetVersionIndependentProgID(std::string_view progId) const;
    // Why the last look-up passed over a class file (one that others could
    // have changed, or with a broken class id); empty when none was.
    [[nodiscard]] const std::string& GetLastRefusal() const { return m_lastRefusal; }

private:
    std::string m_folder;
    mutable std::string m_lastRefusal;
};

// "org.moltrane.com." and the escaped ProgID.
[[nodiscard]] std::string ComLocalServerBusName(std::string_view progId);

// Where the bus looks for service files: $XDG_DATA_HOME/dbus-1/services for
// the session bus, /usr/share/dbus-1/system-services for the system bus.
[[nodiscard]] std::string DefaultComServiceFolder(bool system);

// What RegServer and UnregServer write and remove.
struct ComRegistrationPlace {
    std::string classFolder;
    std::string serviceFolder;
    // The system bus starts a service only under a named user.
    std::string serviceUser;
};
[[nodiscard]] ComRegistrationPlace DefaultComRegistrationPlace(bool system);

// The class file and the service file; the bus runs `execArguments` (the
// program's absolute path first) when a client first calls the bus name.
[[nodiscard]] Status RegisterComLocalServer(const ComClassInfo& info,
                                            const std::vector<std::string>& execArguments,
                                            const ComRegistrationPlace& place);
[[nodiscard]] Status UnregisterComLocalServer(const ComClassInfo& info,
                                              const ComRegistrationPlace& place);

} // namespace platform
