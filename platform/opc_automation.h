// The OPC Data Access automation interfaces as C++ interfaces: the server
// object, its group collection, a group, the group's item collection, an
// item, the address-space browser and the group's event interface. Members
// return an HRESULT and fill their out parameters; a backend that lost its
// server answers RPC_E_SERVER_UNAVAILABLE. Objects are counted (com_base.h);
// a ComPtr holds one reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com_base.h"
#include "platform/opc_variant.h"

inline constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007);
inline constexpr HRESULT OPC_E_INVALIDITEMID = static_cast<HRESULT>(0xC0040008);
inline constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001);
inline constexpr HRESULT OPC_E_BADTYPE = static_cast<HRESULT>(0xC0040004);
// The RPC server is unavailable: the server is gone.
inline constexpr HRESULT RPC_E_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BA);
// No class is registered under the ProgID or class id.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

// Quality words.
inline constexpr std::int32_t OPC_QUALITY_BAD = 0x00;
inline constexpr std::int32_t OPC_QUALITY_UNCERTAIN = 0x40;
inline constexpr std::int32_t OPC_QUALITY_GOOD = 0xC0;
inline constexpr std::int32_t OPC_QUALITY_MASK = 0xC0;

inline constexpr std::int32_t OPC_NS_HIERARCHIAL = 1;
inline constexpr std::int32_t OPC_NS_FLAT = 2;
inline constexpr std::int16_t OPC_DS_CACHE = 1;
inline constexpr std::int16_t OPC_DS_DEVICE = 2;
inline constexpr std::int32_t OPC_STATUS_RUNNING = 1;

inline constexpr std::string_view IID_IOPCAutoServer = "{28E68F92-8D75-11D1-8DC3-3C302A000000}";
inline constexpr std::string_view IID_IOPCGroups = "{28E68F95-8D75-11D1-8DC3-3C302A000000}";
inline constexpr std::string_view IID_IOPCGroup = "{28E68F96-8D75-11D1-8DC3-3C302A000000}";
inline constexpr std::string_view IID_OPCItems = "{28E68F98-8D75-11D1-8DC3-3C302A000000}";
inline constexpr std::string_view IID_OPCItem = "{28E68F99-8D75-11D1-8DC3-3C302A000000}";
inline constexpr std::string_view IID_OPCBrowser = "{28E68F94-8D75-11D1-8DC3-3C302A000000}";
inline constexpr std::string_view DIID_DIOPCGroupEvent = "{28E68F97-8D75-11D1-8DC3-3C302A000000}";

class OPCItem;
class OPCItems;
class IOPCGroup;
class IOPCGroups;
class OPCBrowser;
class DIOPCGroupEvent;

class IOPCAutoServer : public IUnknown {
public:
    virtual HRESULT put_LocaleID(std::int32_t locale) = 0;
    // `node` empty for the local computer.
    virtual HRESULT Connect(const std::string& progId, const std::string& node) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT get_ServerState(std::int32_t* state) = 0;
    virtual HRESULT get_OPCGroups(IOPCGroups** groups) = 0;
    // An array of texts: the ProgIDs of the servers on `node`.
    virtual HRESULT GetOPCServers(const std::string& node, platform::OpcVariant* servers) = 0;
    virtual HRESULT CreateBrowser(OPCBrowser** browser) = 0;

protected:
    ~IOPCAutoServer() = default;
};

class IOPCGroups : public IUnknown {
public:
    virtual HRESULT put_DefaultGroupLocaleID(std::int32_t locale) = 0;
    // `name` null: the server chooses one.
    virtual HRESULT Add(const std::string* name, IOPCGroup** group) = 0;
    virtual HRESULT GetOPCGroup(const std::string& name, IOPCGroup** group) = 0;

protected:
    ~IOPCGroups() = default;
};

class IOPCGroup : public IUnknown {
public:
    virtual HRESULT get_IsActive(bool* active) = 0;
    virtual HRESULT put_IsActive(bool active) = 0;
    virtual HRESULT put_IsSubscribed(bool subscribed) = 0;
    virtual HRESULT put_UpdateRate(std::int32_t milliseconds) = 0;
    virtual HRESULT get_OPCItems(OPCItems** items) = 0;
    // The group's connection point for DIOPCGroupEvent.
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;

protected:
    ~IOPCGroup() = default;
};

class OPCItems : public IUnknown {
public:
    virtual HRESULT AddItem(const std::string& itemId, std::int32_t clientHandle,
                            OPCItem** item) = 0;
    virtual HRESULT GetOPCItem(std::int32_t serverHandle, OPCItem** item) = 0;

protected:
    ~OPCItems() = default;
};

class OPCItem : public IUnknown {
public:
    virtual HRESULT get_ItemID(std::string* itemId) = 0;
    virtual HRESULT get_CanonicalDataType(VARTYPE* type) = 0;
    virtual HRESULT get_ServerHandle(std::int32_t* handle) = 0;
    virtual HRESULT get_ClientHandle(std::int32_t* handle) = 0;
    virtual HRESULT Read(std::int16_t source, platform::OpcVariant* value,
                         platform::OpcVariant* quality, platform::OpcVariant* timeStamp) = 0;
    virtual HRESULT Write(const platform::OpcVariant& value) = 0;

protected:
    ~OPCItem() = default;
};

class OPCBrowser : public IUnknown {
public:
    virtual HRESULT get_Organization(std::int32_t* organization) = 0;
    virtual HRESULT MoveToRoot() = 0;
    virtual HRESULT MoveDown(const std::string& branch) = 0;
    virtual HRESULT put_DataType(VARTYPE type) = 0;
    virtual HRESULT put_Filter(const std::string& filter) = 0;
    virtual HRESULT put_AccessRights(std::int32_t rights) = 0;
    virtual HRESULT ShowLeafs(bool flat) = 0;
    virtual HRESULT ShowBranches() = 0;
    virtual HRESULT get_Count(std::int32_t* count) = 0;
    // `index` counts from 1.
    virtual HRESULT Item(const platform::OpcVariant& index, std::string* name) = 0;
    virtual HRESULT GetItemID(const std::string& leaf, std::string* itemId) = 0;

protected:
    ~OPCBrowser() = default;
};

class DIOPCGroupEvent : public IUnknown {
public:
    // Each array variant holds `count` elements or more.
    virtual void DataChange(std::int32_t transactionId, std::int32_t count,
                            const platform::OpcVariant& clientHandles,
                            const platform::OpcVariant& values,
                            const platform::OpcVariant& qualities,
                            const platform::OpcVariant& timeStamps) = 0;
    virtual void AsyncReadComplete(std::int32_t transactionId, std::int32_t count,
                                   const platform::OpcVariant& clientHandles,
                                   const platform::OpcVariant& values,
                                   const platform::OpcVariant& qualities,
                                   const platform::OpcVariant& timeStamps,
                                   const platform::OpcVariant& errors) = 0;
    virtual void AsyncWriteComplete(std::int32_t transactionId, std::int32_t count,
                                    const platform::OpcVariant& clientHandles,
                                    const platform::OpcVariant& errors) = 0;
    virtual void AsyncCancelComplete(std::int32_t cancelId) = 0;

protected:
    ~DIOPCGroupEvent() = default;
};

namespace platform {

// One reference to a counted object.
template <typename T> class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller holds.
    static ComPtr Attach(T* object) {
        ComPtr p;
        p.m_p = object;
        return p;
    }
    ComPtr(const ComPtr& other) : m_p(other.m_p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }
    // Forgets the reference without releasing it.
    void Forget() { m_p = nullptr; }
    // For an out parameter: the old reference is released first.
    T** Out() {
        Reset();
        return &m_p;
    }
    [[nodiscard]] T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// The counting of an object that offers `Interface` under `iid`; the
// object is deleted with its last reference.
template <typename Interface> class ComObjectBase : public Interface {
public:
    ComObjectBase() = default;
    ComObjectBase(const ComObjectBase&) = delete;
    ComObjectBase& operator=(const ComObjectBase&) = delete;

    std::uint32_t AddRef() override { return ++m_count; }
    std::uint32_t Release() override {
        const std::uint32_t count = --m_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }

protected:
    virtual ~ComObjectBase() = default;
    HRESULT Answer(std::string_view asked, std::string_view iid, void** object) {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (SameComId(asked, iid) || SameComId(asked, IID_IUnknown)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<std::uint32_t> m_count{1};
};

} // namespace platform
