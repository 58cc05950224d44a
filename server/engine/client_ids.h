// Client ids: bits 24 to 31 the client's kind, bits 0 to 23 a counter that
// advances for every new id. An id stays reserved while its client lives, so
// that a counter that wrapped never hands out an id still in use and no
// reply reaches another client.
//
// Thread contract: any thread (connection threads, the pipe thread, the
// engine's thread) asks for and releases ids; the one lock guards the
// counter and the reserved set and is a leaf of the engine's lock order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "platform/critical_section.h"
#include "server/engine/engine_lock_order.h"

enum class ClientKind : std::uint32_t {
    Unknown = 0,
    Com = 1,
    Dde = 2,
    Net = 3,
    Pipe = 4,
    Script = 5,
};

class CClientIds {
public:
    static constexpr std::uint32_t kCounterMask = 0xFFFFFF;

    CClientIds() { SetLockRank(m_lock, enginelocks::kClientIds); }
    CClientIds(const CClientIds&) = delete;
    CClientIds& operator=(const CClientIds&) = delete;

    // The next id of `kind` whose counter no live client holds; it stays
    // reserved until ReleaseClientId.
    [[nodiscard]] std::uint32_t NewClientId(std::uint32_t kind);
    void ReleaseClientId(std::uint32_t clientId);

    // "NET:10.0.0.5"; a kind above 5 gives "CNN:" and the own text.
    [[nodiscard]] static std::string GetClientName(std::uint32_t clientId,
                                                   const std::string& ownText);
    // The road of the client: its kind's name ("NET" for TCP), or
    // `unknown` for kind 0 and a kind above 5.
    [[nodiscard]] static std::string GetRoadName(std::uint32_t clientId, const char* unknown);

    // For tests of the wrap: the counter of the last id handed out.
    void SetCounter(std::uint32_t counter);

private:
    CCriticalSection m_lock;
    std::uint32_t m_counter = 0;
    std::unordered_set<std::uint32_t> m_inUse;
};
