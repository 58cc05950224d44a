// CMIMETypeManager: the process-wide registry of content agents, one for
// each content type code, alive from the first use to the program's end. It
// owns the agents; messages borrow them. Registering and finding take the
// registry's lock, so messages on several threads share it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "server/mail/mime_content_agent.h"

class CMIMETypeManager {
public:
    CMIMETypeManager() = default;
    CMIMETypeManager(const CMIMETypeManager&) = delete;
    CMIMETypeManager& operator=(const CMIMETypeManager&) = delete;
    ~CMIMETypeManager();

    // The one registry of the process.
    static CMIMETypeManager& Process();

    void RegisterAgent(std::unique_ptr<CMIMEContentAgent> agent);
    // The first agent registered for `contentType`, or null.
    [[nodiscard]] CMIMEContentAgent* FindAgent(int contentType);
    // Registers `make()` only when no agent has `contentType` yet, both
    // under one hold of the lock.
    template <typename Make> void RegisterIfMissing(int contentType, Make make) {
        const std::scoped_lock lock(m_mutex);
        if (FindLocked(contentType) == nullptr) {
            m_agents.push_back(make());
        }
    }

private:
    [[nodiscard]] CMIMEContentAgent* FindLocked(int contentType) const;

    std::mutex m_mutex;
    std::vector<std::unique_ptr<CMIMEContentAgent>> m_agents;
};
