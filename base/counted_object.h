// Counted objects: the base of every object that several lists or threads
// hold at once (calls, jobs, tree nodes, targets, signals, client sockets).
//
// A new object has one reference, its creator's: MakeCounted makes it and
// hands that reference to the CCountedObjectPtr it returns, so no creator
// releases by hand. CCountedObjectPtr holds one more while it points at an
// object it was given, and only after checking that the object is still
// alive and of the expected class. The thread whose release
// brings the count to 0 deletes the object, and no other thread can revive
// it: adding a reference to an object whose count reached 0 fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/com_error.h"
#include "platform/runtime_class.h"

class CCountedObject : public CObject {
    DECLARE_CREATABLE_CLASS(CCountedObject)

public:
    CCountedObject() = default;
    // A copy is a new object with its own count of 1.
    CCountedObject(const CCountedObject& other) : CObject(other) {}
    CCountedObject& operator=(const CCountedObject&) { return *this; }
    ~CCountedObject() override;

    // Drops one reference; the last one deletes the object.
    void Release();
    // Adds a reference unless the object is being destroyed; false then.
    [[nodiscard]] bool AddRef();

    [[nodiscard]] std::int32_t GetRefCount() const { return m_refCount.load(); }
    [[nodiscard]] bool IsDestroyed() const { return m_destroyed.load(); }

private:
    std::atomic<std::int32_t> m_refCount{1};
    std::atomic<bool> m_destroyed{false};
};

// The validity check on pointers taken out of lists: not null, a live object,
// of `runtimeClass` or derived from it. Never reads a destroyed object. A
// plain pointer only tells that some object lives at the address; the form
// with a CObjectRef also tells that it is the very object the reference was
// taken from, not a newer one at the same address.
[[nodiscard]] bool IsValidObject(const CObject* object, const CRuntimeClass* runtimeClass);
[[nodiscard]] bool IsValidObject(const CObjectRef& object, const CRuntimeClass* runtimeClass);

namespace counted_detail {
// Adds a reference when a live counted object of `runtimeClass` is at
// `object` and returns it; null otherwise. With `serial` 0 any object at the
// address will do, and `serial` becomes its serial; otherwise only the
// object with that serial.
[[nodiscard]] CCountedObject* AddRefIfValid(const CObject* object, std::uint64_t& serial,
                                            const CRuntimeClass* runtimeClass);
// Drops a reference on the object with `serial` at `object`; a stale pair
// (the object gone, perhaps another at its address) releases nothing.
void ReleaseIfSame(CCountedObject* object, std::uint64_t serial);
} // namespace counted_detail

// Counted pointer over a class derived from CCountedObject. It keeps the
// serial of its target with the address, so a pointer whose target was
// destroyed behind its back neither counts nor releases a newer object that
// the allocator put at the same place.
template <typename T> class CCountedObjectPtr {
public:
    CCountedObjectPtr() = default;
    CCountedObjectPtr(T* object) { Take(object, 0); }
    // The object `object` was taken from, when it is still alive and a T.
    explicit CCountedObjectPtr(const CObjectRef& object) {
        std::uint64_t serial = object.Serial();
        if (serial != 0) {
            AdoptChecked(object.Get(), serial);
        }
    }
    CCountedObjectPtr(const CCountedObjectPtr& other) { Take(other.m_pObject, other.m_serial); }
    // A move hands the reference over as it is: nothing is counted or
    // looked up, so a list shifting its entries costs no registry visit.
    CCountedObjectPtr(CCountedObjectPtr&& other) noexcept
        : m_pObject(other.m_pObject), m_serial(other.m_serial) {
        other.m_pObject = nullptr;
        other.m_serial = 0;
    }
    // A pointer to a derived class hands its reference over the same way.
    template <typename U>
    requires std::is_base_of_v<T, U> CCountedObjectPtr(CCountedObjectPtr<U>&& other)
    noexcept : m_pObject(other.m_pObject), m_serial(other.m_serial) {
        other.m_pObject = nullptr;
        other.m_serial = 0;
    }
    ~CCountedObjectPtr() { Reset(); }

    CCountedObjectPtr& operator=(T* object) {
        if (object == m_pObject) {
            return *this;
        }
        T* old = m_pObject;
        const std::uint64_t oldSerial = m_serial;
        Take(object, 0);
        if (old != nullptr) {
            counted_detail::ReleaseIfSame(old, oldSerial);
        }
        return *this;
    }
    CCountedObjectPtr& operator=(const CCountedObjectPtr& other) {
        if (&other == this || (other.m_pObject == m_pObject && other.m_serial == m_serial)) {
            return *this;
        }
        T* old = m_pObject;
        const std::uint64_t oldSerial = m_serial;
        Take(other.m_pObject, other.m_serial);
        if (old != nullptr) {
            counted_detail::ReleaseIfSame(old, oldSerial);
        }
        return *this;
    }
    CCountedObjectPtr& operator=(CCountedObjectPtr&& other) noexcept {
        if (&other != this) {
            T* old = m_pObject;
            const std::uint64_t oldSerial = m_serial;
            m_pObject = other.m_pObject;
            m_serial = other.m_serial;
            other.m_pObject = nullptr;
            other.m_serial = 0;
            if (old != nullptr) {
                counted_detail::ReleaseIfSame(old, oldSerial);
            }
        }
        return *this;
    }
    CCountedObjectPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    void Reset() {
        T* old = m_pObject;
        const std::uint64_t oldSerial = m_serial;
        m_pObject = nullptr;
        m_serial = 0;
        if (old != nullptr) {
            counted_detail::ReleaseIfSame(old, oldSerial);
        }
    }

    [[nodiscard]] T* Get() const { return m_pObject; }
    // Hands this pointer's reference to the caller and lets go of the
    // object, for an interface that takes a reference with a plain pointer
    // (a list that adopts its entries). The caller then owes one Release.
    [[nodiscard]] T* Detach() {
        T* object = m_pObject;
        m_pObject = nullptr;
        m_serial = 0;
        return object;
    }
    // The target with its serial, for lists that must not hold a reference.
    [[nodiscard]] CObjectRef Ref() const { return CObjectRef(m_pObject, m_serial); }
    // Whether the target is still the object this pointer counted.
    [[nodiscard]] bool IsAlive() const {
        return m_pObject != nullptr && IsValidObject(Ref(), T::ThisClass());
    }
    operator T*() const { return m_pObject; }
    T* operator->() const {
        if (m_pObject == nullptr) {
            throw ComErrorException(E_POINTER);
        }
        return m_pObject;
    }
    T& operator*() const { return *operator->(); }

private:
    template <typename U> friend class CCountedObjectPtr;
    template <typename U, typename... Args> friend CCountedObjectPtr<U> MakeCounted(Args&&...);

    // The creator's reference of an object just made: nobody else can know
    // it yet, so there is nothing to check and nothing to add.
    static CCountedObjectPtr Adopt(T* object) {
        CCountedObjectPtr pointer;
        pointer.m_pObject = object;
        pointer.m_serial = object->GetObjectSerial();
        return pointer;
    }

    // A target that is no longer a live object of its class (or, with a
    // serial, no longer the same object) is not counted: the pointer then
    // holds null.
    void Take(T* object, std::uint64_t serial) {
        m_pObject = nullptr;
        m_serial = 0;
        if (object != nullptr) {
            AdoptChecked(object, serial);
        }
    }
    void AdoptChecked(const CObject* object, std::uint64_t serial) {
        CCountedObject* counted = counted_detail::AddRefIfValid(object, serial, T::ThisClass());
        if (counted != nullptr) {
            // Alive and counted, and checked to be a T.
            m_pObject = static_cast<T*>(counted);
            m_serial = serial;
        }
    }

    T* m_pObject = nullptr;
    std::uint64_t m_serial = 0;
};

// Makes a counted object of class T; the pointer it returns holds the one
// reference the object starts with, so the object goes when the last
// pointer or list lets it go.
template <typename T, typename... Args>
[[nodiscard]] CCountedObjectPtr<T> MakeCounted(Args&&... args) {
    return CCountedObjectPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}
