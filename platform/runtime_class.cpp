/*
 * Implements run-time class lookup along a chain of base classes, and a registry of the live
 * CObjects. Constructing an object enters its address with a fresh serial, and destroying it
 * removes that entry. CObjectRef asks the registry for the pair, so a stale pointer serves only as
 * a lookup key and is not dereferenced. The registry is split into shards with a mutex each, and a
 * lookup locks only the shard of its address.
 */
#include "platform/runtime_class.h"

#include "platform/archive.h"

// The root of the hierarchy: its null base ends the walk in IsDerivedFrom.
const CRuntimeClass CObject::classCObject{"CObject", sizeof(CObject), nullptr, nullptr};

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

// The walk starts at the class itself, so a class counts as derived from itself. Descriptions are
// compared by address, not by name.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass) {
        if (c == base) {
            return true;
        }
    }
    return false;
}

CObject::CObject() : m_objectSerial(platform::LiveObjectRegistry::Instance().Enter(this)) {}

// A copy is an object of its own and gets a new serial.
CObject::CObject(const CObject&) : CObject() {}

CObject::~CObject() {
    // Does nothing if the owner has already called Forget for this object.
    platform::LiveObjectRegistry::Instance().Forget(this, m_objectSerial);
}

const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

void CObject::Serialize(CArchive&) {}

bool CObjectRef::IsAlive() const {
    return m_pObject != nullptr && platform::LiveObjectRegistry::Instance().WithLiveObject(
                                       m_pObject, m_serial, [](const CObject&) { return true; });
}

bool CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
    return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

namespace platform {

LiveObjectRegistry& LiveObjectRegistry::Instance() {
    // Never destroyed: objects with static storage may leave it during exit.
    static auto* registry = new LiveObjectRegistry;
    return *registry;
}

LiveObjectRegistry::Shard& LiveObjectRegistry::ShardOf(const CObject* object) {
    // Fibonacci hashing: the top bits of the product mix every address bit.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
    // With kShardBits at 6 the shift is 58, which leaves an index from 0 to 63.
    return m_shards[static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ULL) >>
                                             (64 - kShardBits))];
}

std::uint64_t LiveObjectRegistry::Enter(const CObject* object) {
    // The first serial is 1, which keeps 0 free for "no object". Relaxed order is enough, because
    // only uniqueness matters here and the mutex guards the map.
    const std::uint64_t serial = m_lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    Shard& shard = ShardOf(object);
    std::lock_guard lock(shard.mutex);
    shard.objects[object] = serial;
    return serial;
}

void LiveObjectRegistry::Forget(const CObject* object, std::uint64_t serial) {
    Shard& shard = ShardOf(object);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.objects.find(object);
    // If the address now holds serial 9, a late Forget with serial 7 leaves that entry alone.
    if (found != shard.objects.end() && found->second == serial) {
        shard.objects.erase(found);
    }
}

bool LiveObjectRegistry::WithLiveObject(const CObject* object,
                                        const std::function<bool(const CObject&)>& check) {
    if (object == nullptr) {
        return false;
    }
    Shard& shard = ShardOf(object);
    std::lock_guard lock(shard.mutex);
    if (shard.objects.count(object) == 0) {
        return false;
    }
    // The check runs with the shard locked, so it must not create, destroy or look up a CObject:
    // one in the same shard would lock the mutex again.
    return check(*object);
}

bool LiveObjectRegistry::WithLiveObject(const CObject* object, std::uint64_t serial,
                                        const std::function<bool(const CObject&)>& check) {
    if (object == nullptr) {
        return false;
    }
    Shard& shard = ShardOf(object);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.objects.find(object);
    if (found == shard.objects.end() || found->second != serial) {
        return false;
    }
    return check(*object);
}

// The answer can be outdated once the lock is released; work on the object itself belongs in
// WithLiveObject.
std::uint64_t LiveObjectRegistry::SerialAt(const CObject* object) {
    Shard& shard = ShardOf(object);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.objects.find(object);
    return found != shard.objects.end() ? found->second : 0;
}

} // namespace platform
