// The process-wide table of DDE instances: 20 slots under one lock, the
// lowest free slot taken first. A server of the object library and a client
// instance each hold a slot while created, so the 21st instance of the
// process is refused; a slot is free again once its instance shuts down.
// Instances belong to the thread that created them, and the by-name
// operations find the calling thread's client instance here.
#pragma once

#include <cstddef>
#include <vector>

class CDDEClientInstance;
class CDDEServer;

class DdeInstanceTable {
public:
    static constexpr int kSlots = 20;
    enum class Kind { Server, Client };

    // The slot taken for `instance` on the calling thread; -1 when all are
    // in use.
    [[nodiscard]] static int Claim(const void* instance, Kind kind);
    static void Release(int slot);
    // The first client instance of the calling thread, in slot order.
    [[nodiscard]] static CDDEClientInstance* FirstClientOfThread();
    // The servers of the calling thread, in slot order: a client call of
    // that thread keeps them answering while it waits, so that the thread
    // can talk to its own services.
    [[nodiscard]] static std::vector<CDDEServer*> ServersOfThread();
    [[nodiscard]] static int CountInUse();
};
