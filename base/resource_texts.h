// The string resources of the program: each module (the program itself, a
// library, a language module) registers its table of ids and texts; a
// lookup asks the current module first, then the others in the order they
// were added. This stands in for the resource sections of program files.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ResourceTexts {
public:
    using Table = std::map<unsigned, std::string>;

    static ResourceTexts& Instance();

    // Adds or replaces the module's table.
    void AddModule(const std::string& module, Table texts);
    void RemoveModule(const std::string& module);
    // The module asked first; an empty name or an unknown module asks none first.
    void SetCurrentModule(const std::string& module);

    [[nodiscard]] std::optional<std::string> Find(unsigned id) const;

private:
    ResourceTexts() = default;

    struct Module {
        std::string name;
        Table texts;
    };

    mutable std::mutex m_mutex;
    std::vector<Module> m_modules;
    std::string m_current;
};
