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

CObject::CObject() {
    platform::LiveObjectRegistry::Instance().Enter(this);
}

CObject::CObject(const CObject&) : CObject() {}

CObject::~CObject() {
    platform::LiveObjectRegistry::Instance().Forget(this);
}

const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

void CObject::Serialize(CArchive&) {}

bool CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
    return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

namespace platform {

LiveObjectRegistry& LiveObjectRegistry::Instance() {
    // Never destroyed: objects with static storage may leave it during exit.
    static auto* registry = new LiveObjectRegistry;
    return *registry;
}

void LiveObjectRegistry::Enter(const CObject* object) {
    std::lock_guard lock(m_mutex);
    m_objects.insert(object);
}

void LiveObjectRegistry::Forget(const CObject* object) {
    std::lock_guard lock(m_mutex);
    m_objects.erase(object);
}

bool LiveObjectRegistry::WithLiveObject(const CObject* object,
                                        const std::function<bool(const CObject&)>& check) {
    std::lock_guard lock(m_mutex);
    if (object == nullptr || m_objects.count(object) == 0) {
        return false;
    }
    return check(*object);
}

} // namespace platform
