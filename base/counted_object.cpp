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
        platform::LiveObjectRegistry::Instance().Forget(this, GetObjectSerial());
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

bool IsValidObject(const CObjectRef& object, const CRuntimeClass* runtimeClass) {
    return platform::LiveObjectRegistry::Instance().WithLiveObject(
        object.Get(), object.Serial(),
        [runtimeClass](const CObject& live) { return live.IsKindOf(runtimeClass); });
}

namespace counted_detail {

CCountedObject* AddRefIfValid(const CObject* object, std::uint64_t& serial,
                              const CRuntimeClass* runtimeClass) {
    // Checked and counted under the registry, so the object cannot be
    // deleted between the check and the increment.
    CCountedObject* counted = nullptr;
    std::uint64_t seen = 0;
    auto addRef = [&](const CObject& live) {
        if (!live.IsKindOf(runtimeClass) || !live.IsKindOf(RUNTIME_CLASS(CCountedObject))) {
            return false;
        }
        auto& target = static_cast<CCountedObject&>(const_cast<CObject&>(live));
        if (!target.AddRef()) {
            return false;
        }
        counted = &target;
        seen = live.GetObjectSerial();
        return true;
    };
    auto& registry = platform::LiveObjectRegistry::Instance();
    const bool ok = serial == 0 ? registry.WithLiveObject(object, addRef)
                                : registry.WithLiveObject(object, serial, addRef);
    if (ok) {
        serial = seen;
    }
    return ok ? counted : nullptr;
}

void ReleaseIfSame(CCountedObject* object, std::uint64_t serial) {
    // The check runs under the registry, the release after it: it may
    // delete the object, which takes the registry again. The reference we
    // hold keeps the object alive in between.
    if (platform::LiveObjectRegistry::Instance().WithLiveObject(
            object, serial, [](const CObject&) { return true; })) {
        object->Release();
    }
}

} // namespace counted_detail
