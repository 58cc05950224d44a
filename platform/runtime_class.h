// Run-time class information and the object base of the class library.
//
// Every class that the system creates from its class description (service
// providers, automata, counted objects, socket handlers) or tests with a
// kind-of check carries a CRuntimeClass. CObject also enters each live
// object into the LiveObjectRegistry, so that a pointer taken out of a list
// can be checked for liveness without ever reading freed memory.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_set>

class CObject;
class CArchive;

struct CRuntimeClass {
    const char* m_lpszClassName;
    std::size_t m_nObjectSize;
    const CRuntimeClass* m_pBaseClass;
    CObject* (*m_pfnCreateObject)(); // null for classes that cannot be created

    // A new object of the class, or null when the class is not creatable.
    [[nodiscard]] CObject* CreateObject() const;
    [[nodiscard]] bool IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(cls) (&cls::class##cls)

// In the class body: the class has run-time information.
#define DECLARE_RUNTIME_CLASS(cls)                                                                 \
public:                                                                                            \
    static const CRuntimeClass class##cls;                                                         \
    static const CRuntimeClass* ThisClass() {                                                      \
        return &class##cls;                                                                        \
    }                                                                                              \
    const CRuntimeClass* GetRuntimeClass() const override;

// In the class body: the class can also be created from its run-time class.
#define DECLARE_CREATABLE_CLASS(cls)                                                               \
    DECLARE_RUNTIME_CLASS(cls)                                                                     \
    static CObject* CreateObject();

#define IMPLEMENT_RUNTIME_CLASS(cls, base)                                                         \
    const CRuntimeClass cls::class##cls { #cls, sizeof(cls), RUNTIME_CLASS(base), nullptr };       \
    const CRuntimeClass* cls::GetRuntimeClass() const {                                            \
        return RUNTIME_CLASS(cls);                                                                 \
    }

#define IMPLEMENT_CREATABLE_CLASS(cls, base)                                                       \
    CObject* cls::CreateObject() {                                                                 \
        return new cls;                                                                            \
    }                                                                                              \
    const CRuntimeClass cls::class##cls {                                                          \
#cls, sizeof(cls), RUNTIME_CLASS(base), &cls::CreateObject                                 \
    };                                                                                             \
    const CRuntimeClass* cls::GetRuntimeClass() const {                                            \
        return RUNTIME_CLASS(cls);                                                                 \
    }

class CObject {
public:
    static const CRuntimeClass classCObject;
    // The run-time class of the nearest class in the hierarchy that declares one.
    static const CRuntimeClass* ThisClass() { return &classCObject; }

    CObject();
    CObject(const CObject& other);
    CObject& operator=(const CObject&) { return *this; }
    virtual ~CObject();

    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(CArchive& archive);

    [[nodiscard]] bool IsKindOf(const CRuntimeClass* runtimeClass) const;
};

namespace platform {

// The set of CObjects alive in this process. Objects enter on construction
// and leave on destruction (or earlier, through Forget, when their owner is
// about to delete them), so a pointer found here is a live object.
class LiveObjectRegistry {
public:
    static LiveObjectRegistry& Instance();

    void Enter(const CObject* object);
    void Forget(const CObject* object);

    // Runs `check` on `object` while holding the registry, so the object
    // cannot leave it meanwhile; false when the object is not alive.
    [[nodiscard]] bool WithLiveObject(const CObject* object,
                                      const std::function<bool(const CObject&)>& check);

private:
    LiveObjectRegistry() = default;

    std::mutex m_mutex;
    std::unordered_set<const CObject*> m_objects;
};

} // namespace platform
