/*
 * Keeps one table of texts per module in a single shared object and finds a text by its id. The
 * order of the module list decides which table wins when several hold an id, unless the current
 * module has it. One mutex guards the tables and the current name, so threads may register and
 * look up at the same time.
 */
#include "base/resource_texts.h"

#include <algorithm>

ResourceTexts& ResourceTexts::Instance() {
    static ResourceTexts instance;
    return instance;
}

void ResourceTexts::AddModule(const std::string& module, Table texts) {
    std::lock_guard lock(m_mutex);
    // Replacing in place keeps the module's position, and with it its rank in Find.
    for (auto& entry : m_modules) {
        if (entry.name == module) {
            entry.texts = std::move(texts);
            return;
        }
    }
    m_modules.push_back({module, std::move(texts)});
}

void ResourceTexts::RemoveModule(const std::string& module) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_modules, [&](const Module& entry) { return entry.name == module; });
}

void ResourceTexts::SetCurrentModule(const std::string& module) {
    std::lock_guard lock(m_mutex);
    // Only the name is kept, so it may be set before the module is added and survives its removal.
    m_current = module;
}

// The text is returned as a copy made under the lock, so it stays valid when the table is later
// replaced or removed.
std::optional<std::string> ResourceTexts::Find(unsigned id) const {
    std::lock_guard lock(m_mutex);
    const auto findIn = [id](const Module& module) -> std::optional<std::string> {
        const auto found = module.texts.find(id);
        if (found == module.texts.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    if (!m_current.empty()) {
        for (const auto& module : m_modules) {
            if (module.name == m_current) {
                if (auto text = findIn(module)) {
                    return text;
                }
            }
        }
    }
    // The current module is asked again here, which only repeats its miss.
    for (const auto& module : m_modules) {
        if (auto text = findIn(module)) {
            return text;
        }
    }
    return std::nullopt;
}
