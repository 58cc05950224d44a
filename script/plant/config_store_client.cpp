/*
 * Connects to a configuration store made by a factory, waits until it reports ready and looks up
 * nodes in it. OpenApplication and FindNode both pass through ConnectConfigStore, so the store is
 * made on first use and its ready state is asked again on each call. FindNode also needs an
 * application that an earlier OpenApplication left open.
 */
#include "script/plant/config_store_client.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/tick_count.h"

CConfigStoreClient::CConfigStoreClient(StoreFactory factory, Sleeper sleep)
    : m_factory(std::move(factory)), m_sleep(std::move(sleep)) {
    if (!m_sleep) {
        m_sleep = [](std::uint32_t ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
    }
}

bool CConfigStoreClient::ConnectConfigStore() {
    if (!m_store) {
        // An empty factory counts as a null store. m_store is set only once the open state is
        // confirmed, so after a failure the next call makes a new store.
        std::unique_ptr<IConfigStore> store = m_factory ? m_factory() : nullptr;
        std::int32_t open = 0;
        if (!store || !store->GetOpenState(open) || open == 0) {
            return false;
        }
        m_store = std::move(store);
    }
    const std::uint32_t started = platform::GetTickCount();
    for (;;) {
        std::int32_t ready = 0;
        if (!m_store->GetReadyState(ready)) {
            return false;
        }
        if (ready == 1) {
            return true;
        }
        // With 32-bit ticks the unsigned difference stays right across a wrap: started at
        // 0xFFFFFF00 and now at 0x100 give 0x200, which is 512 ms.
        if (platform::GetTickCount() - started >= kReadyBoundMs) {
            return false;
        }
        m_sleep(kReadyPollMs);
    }
}

bool CConfigStoreClient::OpenApplication(const std::string& application,
                                         const std::string& access) {
    std::int32_t opened = 0;
    return ConnectConfigStore() && m_store->OpenApplication(application, access, opened) &&
           opened != 0;
}

std::unique_ptr<IConfigNode> CConfigStoreClient::FindNode(const std::string& path,
                                                          const std::string& name) {
    std::int32_t open = 0;
    if (!ConnectConfigStore() || !m_store->GetApplicationOpen(open) || open == 0) {
        return nullptr;
    }
    std::unique_ptr<IConfigNode> node;
    if (!m_store->GetNode(path, node) || !node) {
        return nullptr;
    }
    if (name.empty()) {
        return node;
    }
    std::unique_ptr<IConfigNodeList> children;
    if (!node->GetChildren(children) || !children) {
        return nullptr;
    }
    for (std::int32_t index = 0;; ++index) {
        // Reading the count anew for each index ends the walk in time when the list shrinks
        // meanwhile.
        std::int32_t count = 0;
        if (!children->GetCount(count)) {
            return nullptr;
        }
        if (index >= count) {
            return nullptr;
        }
        std::unique_ptr<IConfigNode> child;
        std::string value;
        if (!children->GetItem(index, child) || !child || !child->GetValue(value)) {
            continue; // a child that fails to answer is skipped
        }
        if (value == name) {
            return child;
        }
    }
}
