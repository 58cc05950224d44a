// Counted objects: the base of every object that several lists or threads
// hold at once (calls, jobs, tree nodes, targets, signals, client sockets).
//
// A new object has one reference, its creator's. CCountedObjectPtr holds one
// more while it points at the object, and only after checking that the
// object is still alive and of the expected class. The thread whose release
// brings the count to 0 deletes the object, and no other thread can revive
// it: adding a reference to an object whose count reached 0 fails.
#pragma once

#include <atomic>
#include <cstdint>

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
// of `runtimeClass` or derived from it. Never reads a destroyed object.
[[nodiscard]] bool IsValidObject(const CObject* object, const CRuntimeClass* runtimeClass);

namespace counted_detail {
// Adds a reference when `object` is a live counted object of `runtimeClass`.
[[nodiscard]] bool AddRefIfValid(CCountedObject* object, const CRuntimeClass* runtimeClass);
} // namespace counted_detail

// Counted pointer over a class derived from CCountedObject.
template <typename T> class CCountedObjectPtr {
public:
    CCountedObjectPtr() = default;
    CCountedObjectPtr(T* object) : m_pObject(object) { AddRefObject(); }
    CCountedObjectPtr(const CCountedObjectPtr& other) : m_pObject(other.m_pObject) {
        AddRefObject();
    }
    ~CCountedObjectPtr() { ReleaseObject(); }

    CCountedObjectPtr& operator=(T* object) {
        if (object == m_pObject) {
            return *this;
        }
        T* old = m_pObject;
        m_pObject = object;
        AddRefObject();
        if (old != nullptr) {
            old->Release();
        }
        return *this;
    }
    CCountedObjectPtr& operator=(const CCountedObjectPtr& other) { return *this = other.m_pObject; }
    CCountedObjectPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    void Reset() {
        T* old = m_pObject;
        m_pObject = nullptr;
        if (old != nullptr) {
            old->Release();
        }
    }

    [[nodiscard]] T* Get() const { return m_pObject; }
    operator T*() const { return m_pObject; }
    T* operator->() const {
        if (m_pObject == nullptr) {
            throw ComErrorException(E_POINTER);
        }
        return m_pObject;
    }
    T& operator*() const { return *operator->(); }

private:
    // A target that is no longer a live object of its class is not counted:
    // the pointer then holds null.
    void AddRefObject() {
        if (m_pObject != nullptr && !counted_detail::AddRefIfValid(m_pObject, T::ThisClass())) {
            m_pObject = nullptr;
        }
    }
    void ReleaseObject() {
        if (m_pObject != nullptr && IsValidObject(m_pObject, T::ThisClass())) {
            m_pObject->Release();
        }
        m_pObject = nullptr;
    }

    T* m_pObject = nullptr;
};
