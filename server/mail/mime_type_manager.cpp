// The registry of content agents: a list under one lock.
#include "server/mail/mime_type_manager.h"

CMIMETypeManager& CMIMETypeManager::Process() {
    // Built on first use, destroyed after main returns.
    static CMIMETypeManager registry;
    return registry;
}

CMIMETypeManager::~CMIMETypeManager() {
    const std::scoped_lock lock(m_mutex);
    m_agents.clear();
}

void CMIMETypeManager::RegisterAgent(std::unique_ptr<CMIMEContentAgent> agent) {
    if (agent == nullptr) {
        return;
    }
    const std::scoped_lock lock(m_mutex);
    m_agents.push_back(std::move(agent));
}

CMIMEContentAgent* CMIMETypeManager::FindAgent(int contentType) {
    const std::scoped_lock lock(m_mutex);
    return FindLocked(contentType);
}

CMIMEContentAgent* CMIMETypeManager::FindLocked(int contentType) const {
    for (const auto& agent : m_agents) {
        if (agent->QueryType(contentType)) {
            return agent.get();
        }
    }
    return nullptr;
}
