#include "platform/runtime_class.h"

#include "platform/archive.h"

const CRuntimeClass CObject::classCObject{"CObject", sizeof(CObject), nullptr, nullptr};

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass) {
        if (c == base) {
            return true;
        }
    }
    return false;
}

CObject::CObject() : m_objectSerial(platform::LiveObjectRegistry::Instance().Enter(this)) {}

CObject::CObject(const CObject&) : CObject() {}

CObject::~CObject() {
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

std::uint64_t LiveObjectRegistry::Enter(const CObject* object) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t serial = ++m_lastSerial;
    m_objects[object] = serial;
    return serial;
}

void LiveObjectRegistry::Forget(const CObject* object, std::uint64_t serial) {
    std::lock_guard lock(m_mutex);
    const auto found = m_objects.find(object);
    if (found != m_objects.end() && found->second == serial) {
        m_objects.erase(found);
    }
}

bool LiveObjectRegistry::WithLiveObject(const CObject* object,
                                        const std::function<bool(const CObject&)>& check) {
    std::lock_guard lock(m_mutex);
    if (object == nullptr || m_objects.count(object) == 0) {
        return false;
    }
    return check(*object);
}

bool LiveObjectRegistry::WithLiveObject(const CObject* object, std::uint64_t serial,
                                        const std::function<bool(const CObject&)>& check) {
    std::lock_guard lock(m_mutex);
    const auto found = object != nullptr ? m_objects.find(object) : m_objects.end();
    if (found == m_objects.end() || found->second != serial) {
        return false;
    }
    return check(*object);
}

std::uint64_t LiveObjectRegistry::SerialAt(const CObject* object) {
    std::lock_guard lock(m_mutex);
    const auto found = m_objects.find(object);
    return found != m_objects.end() ? found->second : 0;
}

} // namespace platform
