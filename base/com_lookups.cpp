/*
 * Answers COM class lookups from the registry the caller passes in, leaving the out parameter
 * untouched on failure. The server path takes the longest way: the class is found by id or ProgID,
 * and its location is then cleaned up in a fixed order before it is handed out. The two ProgID
 * lookups only turn the registry's optional into a boolean and a text.
 */
#include "base/com_lookups.h"

#include <optional>

#include "base/files.h"
#include "platform/com_class_registry.h"

namespace {

bool Assign(const std::optional<std::string>& value, std::string& result) {
    if (!value) {
        return false;
    }
    result = *value;
    return true;
}

void TrimBlanks(std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(" \t") + 1);
    text.erase(0, first);
}

} // namespace

bool GetComServerPath(const platform::ComClassRegistry& registry, std::string_view progIdOrClassId,
                      std::string& path) {
    const bool byId =
        !progIdOrClassId.empty() && progIdOrClassId.front() == '{' && progIdOrClassId.back() == '}';
    const std::optional<platform::ComClassInfo> info =
        byId ? registry.FindByClassId(progIdOrClassId) : registry.FindByProgId(progIdOrClassId);
    if (!info) {
        return false;
    }
    std::string text = info->location;
    static constexpr std::string_view kSwitch = "/Automation";
    // The search resumes at the cut, so a second switch that moved up to it goes too.
    for (std::size_t at = text.find(kSwitch); at != std::string::npos;
         at = text.find(kSwitch, at)) {
        text.erase(at, kSwitch.size());
    }
    text = ExpandPathMacros(text);
    TrimBlanks(text);
    // Quotes come off after trimming: "/opt/srv" /Automation keeps a trailing blank once the
    // switch is gone, which would hide the closing quote. The size check stops a lone quote from
    // counting as both ends.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty()) {
        return false;
    }
    path = std::move(text);
    return true;
}

bool GetVersionIndependentProgID(const platform::ComClassRegistry& registry,
                                 std::string_view progId, std::string& result) {
    return Assign(registry.GetVersionIndependentProgID(progId), result);
}

bool GetCurrentProgID(const platform::ComClassRegistry& registry,
                      std::string_view versionIndependentProgId, std::string& result) {
    return Assign(registry.GetCurrentProgID(versionIndependentProgId), result);
}
