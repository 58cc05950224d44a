// Run-time class information and the object base of the class library.
//
// Every class that the system creates from its class description (service
// providers, automata, counted objects, socket handlers) or tests with a
// kind-of check carries a CRuntimeClass. CObject also enters each live
// object into the LiveObjectRegistry, so that a pointer taken out of a list
// can be checked for liveness without ever reading freed memory.
//
// An address alone does not name an object: once an object is gone, the
// allocator may put the next one at the same place. Every object therefore
// gets a serial number, never handed out twice in the process, and the
// registry answers for the pair (address, serial). Whoever must tell "the
// object I saw" from "some object at that address" keeps the serial with
// the pointer (CObjectRef, or the counted pointer, which does so itself).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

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

    // This object's serial number in the LiveObjectRegistry (never 0).
    [[nodiscard]] std::uint64_t GetObjectSerial() const { return m_objectSerial; }

private:
    std::uint64_t m_objectSerial;
};

// A pointer that remembers which object it was taken from: it stays false
// (IsAlive) once that object is gone, even when a newer object lives at the
// same address. It owns nothing.
class CObjectRef {
public:
    CObjectRef() = default;
    explicit CObjectRef(const CObject* object)
        : m_pObject(object), m_serial(object != nullptr ? object->GetObjectSerial() : 0) {}
    // A reference kept earlier as its two halves.
    CObjectRef(const CObject* object, std::uint64_t serial) : m_pObject(object), m_serial(serial) {}

    [[nodiscard]] const CObject* Get() const { return m_pObject; }
    [[nodiscard]] std::uint64_t Serial() const { return m_serial; }
    [[nodiscard]] bool IsAlive() const;

private:
    const CObject* m_pObject = nullptr;
    std::uint64_t m_serial = 0;
};

namespace platform {

// The set of CObjects alive in this process, each with its serial number.
// Objects enter on construction and leave on destruction (or earlier,
// through Forget, when their owner is about to delete them), so a pointer
// found here is a live object, and a pointer found with its serial is the
// very object it was taken from.
class LiveObjectRegistry {
public:
    static LiveObjectRegistry& Instance();

    // Enters `object` and returns its new serial number.
    [[nodiscard]] std::uint64_t Enter(const CObject* object);
    // Takes `object` out, but only while `serial` is still the one at its
    // address.
    void Forget(const CObject* object, std::uint64_t serial);

    // Runs `check` on `object` while holding the registry, so the object
    // cannot leave it meanwhile; false when no object lives at the address.
    [[nodiscard]] bool WithLiveObject(const CObject* object,
                                      const std::function<bool(const CObject&)>& check);
    // The same for the object with `serial` only: false when the object at
    // the address is another (newer) one.
    [[nodiscard]] bool WithLiveObject(const CObject* object, std::uint64_t serial,
                                      const std::function<bool(const CObject&)>& check);
    // The serial of the object living at `object`, 0 when none does.
    [[nodiscard]] std::uint64_t SerialAt(const CObject* object);

private:
    LiveObjectRegistry() = default;

    // Every counted pointer of every thread asks here: the objects are spread
    // over shards by address, so threads working on different objects do not
    // wait for one another. An object's every entry and check is in its shard.
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<const CObject*, std::uint64_t> objects;
    };
    static constexpr std::size_t kShardBits = 6;
    [[nodiscard]] Shard& ShardOf(const CObject* object);

    std::atomic<std::uint64_t> m_lastSerial{0};
    std::array<Shard, std::size_t{1} << kShardBits> m_shards;
};

} // namespace platform
