// The registry of the system, as a small store of INI files: one file per
// root key ("HKEY_LOCAL_MACHINE.ini"...), one section per key path (as
// written, with backslashes; names match without regard to case), one
// entry per value; "@" names a key's default value. Value forms:
//   text           a string value
//   sz:text        a string value whose text begins like a type prefix
//   expand:text    a string value with variables (read as stored, not expanded)
//   dword:1A2B3C4D a 32-bit number in hexadecimal
//   hex:...        binary data (no text form)
// The store lives in $XDG_CONFIG_HOME/moltrane/registry (~/.config when
// unset), for a system service in /etc/moltrane/registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users };
enum class RegistryValueType { String, ExpandString, Dword, Binary };

struct RegistryValue {
    RegistryValueType type = RegistryValueType::String;
    std::string text;         // String and ExpandString
    std::uint32_t number = 0; // Dword
};

class RegistryStore {
public:
    explicit RegistryStore(std::string folder = DefaultFolder());

    [[nodiscard]] static std::string DefaultFolder();
    [[nodiscard]] static const char* RootName(RegistryRoot root);
    [[nodiscard]] std::string FileName(RegistryRoot root) const;

    [[nodiscard]] bool KeyExists(RegistryRoot root, const std::string& key) const;
    // An empty name is the key's default value. Nothing for a missing key or
    // value, or a value of no known form.
    [[nodiscard]] std::optional<RegistryValue> GetValue(RegistryRoot root, const std::string& key,
                                                        const std::string& name) const;

    bool SetString(RegistryRoot root, const std::string& key, const std::string& name,
                   const std::string& text, RegistryValueType type = RegistryValueType::String);
    bool SetDword(RegistryRoot root, const std::string& key, const std::string& name,
                  std::uint32_t value);
    bool DeleteValue(RegistryRoot root, const std::string& key, const std::string& name);
    bool DeleteKey(RegistryRoot root, const std::string& key);

private:
    std::string m_folder;
};

// The value behind "HKEY_...\key" or "HKEY_...\key\value" as text: a string
// value as stored, a number in decimal; empty for another root (the root is
// case-sensitive), a missing key or value, binary data or a string that does
// not fit the 255-byte buffer (126 UTF-16 units and the terminator).
[[nodiscard]] std::string GetRegistryPathValue(const std::string& path);
[[nodiscard]] std::string GetRegistryPathValue(const RegistryStore& store, const std::string& path);
