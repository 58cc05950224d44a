// The DDE instance table.
#include "script/dde/dde_instances.h"

#include <array>
#include <mutex>
#include <thread>

namespace {

struct Slot {
    // A null pointer marks the slot as free, so an instance handed to Claim must not be null.
    const void* instance = nullptr;
    DdeInstanceTable::Kind kind = DdeInstanceTable::Kind::Server;
    // Thread that made the claim; the per-thread searches match on it.
    std::thread::id thread;
};

struct Table {
    std::mutex lock;
    std::array<Slot, DdeInstanceTable::kSlots> slots;
};

// The static is built on the first call, and the language makes that safe between threads, so a
// claim made during static initialization finds a ready table.
Table& TheTable() {
    static Table table;
    return table;
}

} // namespace

// Search and entry happen under one lock, so two threads cannot take the same slot. With slots 0
// and 2 in use the result is 1.
int DdeInstanceTable::Claim(const void* instance, Kind kind) {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.lock);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = table.slots[static_cast<std::size_t>(i)];
        if (slot.instance == nullptr) {
            slot = Slot{instance, kind, std::this_thread::get_id()};
            return i;
        }
    }
    return -1;
}

void DdeInstanceTable::Release(int slot) {
    // A caller that never got a slot may pass its -1 here.
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.lock);
    table.slots[static_cast<std::size_t>(slot)] = Slot{};
}

CDDEClientInstance* DdeInstanceTable::FirstClientOfThread() {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.lock);
    const std::thread::id self = std::this_thread::get_id();
    for (const Slot& slot : table.slots) {
        if (slot.instance != nullptr && slot.kind == Kind::Client && slot.thread == self) {
            // Only client instances are entered as Kind::Client.
            return static_cast<CDDEClientInstance*>(const_cast<void*>(slot.instance));
        }
    }
    return nullptr;
}

std::vector<CDDEServer*> DdeInstanceTable::ServersOfThread() {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.lock);
    const std::thread::id self = std::this_thread::get_id();
    std::vector<CDDEServer*> servers;
    for (const Slot& slot : table.slots) {
        if (slot.instance != nullptr && slot.kind == Kind::Server && slot.thread == self) {
            // The cast back from void is valid because CDDEServer::Create passes its own this
            // pointer, already of type CDDEServer.
            servers.push_back(static_cast<CDDEServer*>(const_cast<void*>(slot.instance)));
        }
    }
    // The caller gets a copy and works on it without the lock, so a server may release its slot
    // meanwhile without a deadlock.
    return servers;
}

int DdeInstanceTable::CountInUse() {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.lock);
    int count = 0;
    for (const Slot& slot : table.slots) {
        count += slot.instance != nullptr ? 1 : 0;
    }
    return count;
}
