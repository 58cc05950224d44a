#include "base/counted_object.h"

IMPLEMENT_CREATABLE_CLASS(CCountedObject, CObject)

CCountedObject::~CCountedObject() {
    m_destroyed.store(true);
}

void CCountedObject::Release() {
    if (m_destroyed.load()) {
        return;
    }
    if (m_refCount.fetch_sub(1) == 1) {
        // Leave the registry first: from here on no pointer can count it.
        platform::LiveObjectRegistry::Instance().Forget(this);
        delete this;
    }
}

bool CCountedObject::AddRef() {
    if (m_destroyed.load()) {
        return false;
    }
    std::int32_t count = m_refCount.load();
    while (count > 0) {
        if (m_refCount.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    return false;
}

bool IsValidObject(const CObject* object, const CRuntimeClass* runtimeClass) {
    return platform::LiveObjectRegistry::Instance().WithLiveObject(
        object, [runtimeClass](const CObject& live) { return live.IsKindOf(runtimeClass); });
}

namespace counted_detail {

bool AddRefIfValid(CCountedObject* object, const CRuntimeClass* runtimeClass) {
    // Checked and counted under the registry, so the object cannot be
    // deleted between the check and the increment.
    return platform::LiveObjectRegistry::Instance().WithLiveObject(
        object, [object, runtimeClass](const CObject& live) {
            return live.IsKindOf(runtimeClass) && object->AddRef();
        });
}

} // namespace counted_detail
