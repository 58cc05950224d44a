/*
 * Reads and writes typed values in per-root INI files and turns full registry paths into text. A
 * RegistryStore holds nothing but its folder: each access opens a CProfile on the root's file. A
 * read checks the section, then the entry name, and then lets ParseValue turn the stored text into
 * a type and value; the setters go the other way by putting the type prefix in front.
 * GetRegistryPathValue sits on top of the reads, splitting a path into root, key and value name.
 */
#include "base/registry_values.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

#include "base/files.h"
#include "base/profile.h"
#include "base/system.h"
#include "base/text.h"

namespace {

constexpr const char* kDefaultValueName = "@";
// The value buffer of the lookup: a string with its terminator, in 16-bit units.
constexpr std::size_t kValueBufferBytes = 255;

// The result may point into `name`, so it holds only while that string lives unchanged; GetValue
// copies it, the writers use it within one call.
const char* EntryName(const std::string& name) {
    return name.empty() ? kDefaultValueName : name.c_str();
}

// Prefixes are matched case-sensitively, and text without one is a plain string, so a malformed
// dword is the one form that yields nothing. "dword:0000001F" gives 31; "dword:" and
// "dword:123456789" give nullopt.
std::optional<RegistryValue> ParseValue(const std::string& stored) {
    RegistryValue value;
    if (stored.starts_with("dword:")) {
        const std::string digits = stored.substr(6);
        // strtoul would accept blanks, a sign or "0x" and stop quietly at a bad character, so the
        // digits are checked first. Eight at most keep the number within 32 bits.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        value.type = RegistryValueType::Dword;
        value.number = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    } else if (stored.starts_with("sz:")) {
        value.text = stored.substr(3);
    } else if (stored.starts_with("expand:")) {
        value.type = RegistryValueType::ExpandString;
        value.text = stored.substr(7);
    } else if (stored.starts_with("hex:")) {
        // The bytes are not decoded: the caller learns the type, while text and number keep their
        // defaults.
        value.type = RegistryValueType::Binary;
    } else {
        value.text = stored;
    }
    return value;
}

// The list must match the prefixes ParseValue tests, or a string could read back as another type.
// The string "dword:5" is stored as "sz:dword:5" and comes back whole, since one prefix is
// removed.
bool NeedsStringPrefix(const std::string& text) {
    for (const char* prefix : {"dword:", "sz:", "expand:", "hex:"})
        if (text.starts_with(prefix))
            return true;
    return false;
}

} // namespace

RegistryStore::RegistryStore(std::string folder) : m_folder(std::move(folder)) {}

std::string RegistryStore::DefaultFolder() {
    // A system service takes the fixed folder whatever its environment holds. For others
    // XDG_CONFIG_HOME counts only as an absolute path; an empty or relative one falls through to
    // HOME.
    if (IsRunningAsSystem())
        return "/etc/moltrane/registry";
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        return std::string(config) + "/moltrane/registry";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/moltrane/registry";
}

const char* RegistryStore::RootName(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser:
        return "HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::Users:
        return "HKEY_USERS";
    }
    // Reached only by a number cast to RegistryRoot that matches no enumerator.
    return "HKEY_LOCAL_MACHINE";
}

std::string RegistryStore::FileName(RegistryRoot root) const {
    return AppendPath(m_folder, std::string(RootName(root)) + ".ini");
}

bool RegistryStore::KeyExists(RegistryRoot root, const std::string& key) const {
    if (key.empty())
        return false;
    const CProfile profile(FileName(root));
    std::vector<std::string> sections;
    profile.GetSectionNames(sections);
    for (const auto& section : sections)
        if (EqualsIgnoringCase(section, key))
            return true;
    return false;
}

std::optional<RegistryValue> RegistryStore::GetValue(RegistryRoot root, const std::string& key,
                                                     const std::string& name) const {
    if (!KeyExists(root, key))
        return std::nullopt;
    const CProfile profile(FileName(root));
    std::vector<std::string> names;
    // The names are listed first so that a missing value can be told from one stored as empty
    // text. GetString is then asked for `wanted`, not for the spelling found, so this relies on
    // CProfile ignoring case as well.
    profile.GetKeyNames(key.c_str(), names);
    const std::string wanted = EntryName(name);
    for (const auto& entry : names)
        if (EqualsIgnoringCase(entry, wanted))
            return ParseValue(profile.GetString(key.c_str(), wanted.c_str()));
    return std::nullopt;
}

bool RegistryStore::SetString(RegistryRoot root, const std::string& key, const std::string& name,
                              const std::string& text, RegistryValueType type) {
    std::string stored;
    // An expand text needs no "sz:" even if it begins like a prefix, because ParseValue strips
    // "expand:" once and keeps the rest. Other types are refused before the disk is touched.
    if (type == RegistryValueType::ExpandString)
        stored = "expand:" + text;
    else if (type == RegistryValueType::String)
        stored = NeedsStringPrefix(text) ? "sz:" + text : text;
    else
        return false;
    // An empty key is refused because KeyExists would never find it again.
    if (key.empty() || !CreateDirectories(m_folder))
        return false;
    CProfile profile(FileName(root));
    // The section quotes a text that begins or ends with a blank.
    return CSection(profile, key).WriteString(EntryName(name), stored);
}

bool RegistryStore::SetDword(RegistryRoot root, const std::string& key, const std::string& name,
                             std::uint32_t value) {
    if (key.empty() || !CreateDirectories(m_folder))
        return false;
    // "dword:", eight digits and the terminator take 15 bytes. The number 31 is stored as
    // "dword:0000001f".
    char stored[16];
    std::snprintf(stored, sizeof(stored), "dword:%08x", static_cast<unsigned>(value));
    CProfile profile(FileName(root));
    return profile.WriteString(key.c_str(), EntryName(name), stored);
}

bool RegistryStore::DeleteValue(RegistryRoot root, const std::string& key,
                                const std::string& name) {
    CProfile profile(FileName(root));
    // Removal goes through the same call as a write, with null in place of the text; DeleteKey
    // passes null for the name too.
    return profile.WriteString(key.c_str(), EntryName(name), nullptr);
}

bool RegistryStore::DeleteKey(RegistryRoot root, const std::string& key) {
    CProfile profile(FileName(root));
    return profile.WriteString(key.c_str(), nullptr, nullptr);
}

std::string GetRegistryPathValue(const std::string& path) {
    return GetRegistryPathValue(RegistryStore(), path);
}

std::string GetRegistryPathValue(const RegistryStore& store, const std::string& path) {
    static constexpr RegistryRoot kRoots[] = {RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser,
                                              RegistryRoot::LocalMachine, RegistryRoot::Users};
    std::optional<RegistryRoot> root;
    std::string rest;
    for (RegistryRoot candidate : kRoots) {
        // The backslash belongs to the prefix, so a root name alone matches nothing and gives an
        // empty result.
        const std::string prefix = std::string(RegistryStore::RootName(candidate)) + "\\";
        if (path.starts_with(prefix)) {
            root = candidate;
            rest = path.substr(prefix.size());
            break;
        }
    }
    if (!root)
        return {};

    std::optional<RegistryValue> value;
    // The whole rest is tried as a key first, so a key wins over a value with the same path. For
    // "HKEY_CURRENT_USER\A\B" an existing section A\B answers with its default value, even if that
    // is missing; otherwise value B of key A is read.
    if (store.KeyExists(*root, rest)) {
        value = store.GetValue(*root, rest, "");
    } else {
        // The split is at the last slash of either kind, so a value whose name contains one cannot
        // be reached by path. If "A\" is no key itself, it leaves an empty name and reads the
        // default value of A.
        const std::size_t split = rest.find_last_of("\\/");
        if (split == std::string::npos)
            return {};
        value = store.GetValue(*root, rest.substr(0, split), rest.substr(split + 1));
    }
    if (!value)
        return {};
    switch (value->type) {
    case RegistryValueType::String:
    case RegistryValueType::ExpandString:
        // The size is counted in bytes with the terminator: 126 units need 254 and fit, 127 need
        // 256 and do not. A character outside the basic plane counts as two units.
        if ((platform::Utf8ToUtf16(value->text).size() + 1) * 2 > kValueBufferBytes)
            return {};
        return value->text;
    case RegistryValueType::Dword:
        // The number is shown as signed, so dword:ffffffff becomes -1.
        return LongToText(static_cast<std::int32_t>(value->number));
    case RegistryValueType::Binary:
        return {};
    }
    return {};
}
