// The data-store server's two classes as their clients see them: GlobalKeldry
// (every object on the one store of the server's process) and LocalKeldry (a
// store per object), both with the interface IKeldry. GetVariable,
// CheckSyntax and Evaluate report their status (com_bus_protocol.h): S_FALSE
// comes with the store's error text as the description and the class's
// ProgID as the source.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/com_bus_protocol.h"
#include "platform/com_class_registry.h"

inline constexpr std::string_view CLSID_GlobalKeldry = "{A321EDD5-369C-4B99-87CD-12B02047E01A}";
inline constexpr std::string_view CLSID_LocalKeldry = "{916396F1-7D7D-4864-8900-2FE3C4DA39A8}";
inline constexpr std::string_view IID_IKeldry = "{80D436EC-7D50-4BA2-80B5-E884FFBE6779}";
inline constexpr const char* kGlobalKeldryProgId = "Valdrin.GlobalKeldry.1";
inline constexpr const char* kLocalKeldryProgId = "Valdrin.LocalKeldry.1";

namespace platform {

inline const ComBusInterface& KeldryBusInterface() {
    static const ComBusInterface kInterface = [] {
        ComBusInterface described{"IKeldry", {}, {}};
        auto add = [&described](const char* name, const char* in, const char* out, bool status) {
            ComBusMethod method{name, in, out, std::chrono::milliseconds(0)};
            method.reportsStatus = status;
            described.methods.push_back(method);
        };
        add("NoOperation", "", "", false);
        add("GetVariable", "s", "s", true);
        add("SetVariable", "ss", "", false);
        add("ExpandText", "s", "s", false);
        add("CheckSyntax", "s", "i", true);
        add("ExpandFile", "ss", "", false);
        add("Evaluate", "s", "s", true);
        return described;
    }();
    return kInterface;
}

// The class's registry entry for the program at `programPath`; `global`
// chooses GlobalKeldry.
inline ComClassInfo KeldryClassInfo(bool global, const std::string& programPath) {
    ComClassInfo info;
    info.classId = std::string(global ? CLSID_GlobalKeldry : CLSID_LocalKeldry);
    info.progId = global ? kGlobalKeldryProgId : kLocalKeldryProgId;
    info.versionIndependentProgId = global ? "Valdrin.GlobalKeldry" : "Valdrin.LocalKeldry";
    info.displayName = global ? "GlobalKeldry Class" : "LocalKeldry Class";
    info.kind = ComServerKind::LocalServer;
    info.location = programPath;
    info.curVer = info.progId;
    return info;
}

} // namespace platform
