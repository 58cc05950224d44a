// The OPC Data Access client of the value store. One connection per
// calling thread, server and node; each holds one active, subscribed group
// and the table of the items used or browsed so far. The group's data
// changes fill the table; a read answers from it, a write goes to the
// server at once. The servers are reached through the OPC layer
// (platform/opc_layer.h), which serves only servers registered in this
// process.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com_class_registry.h"
#include "platform/critical_section.h"
#include "platform/ole_date.h"
#include "platform/opc_automation.h"
#include "script/plant/plant_clients.h"

class COpcServerConnection;

struct COpcItemInfo {
    std::int32_t serverHandle = 0;
    std::int32_t clientHandle = 0;
    platform::ComPtr<OPCItem> item;
    std::string name;
    std::string itemId;
    VARTYPE canonicalDataType = 0;
    std::string valueText;
    std::uint32_t quality = 0;
    COleDateTime timeStamp;
};

// Item key to record, with an index of client handles for the events.
class COpcItemInfos {
public:
    [[nodiscard]] COpcItemInfo* Find(const std::string& key);
    void Set(const std::string& key, COpcItemInfo info);
    void Remove(const std::string& key);
    void RemoveAll();
    [[nodiscard]] COpcItemInfo* FindByClientHandle(std::int32_t clientHandle);
    [[nodiscard]] std::size_t GetCount() const { return m_items.size(); }

private:
    std::unordered_map<std::string, COpcItemInfo> m_items;
    // Records of a node-based map keep their place until erased.
    std::unordered_map<std::int32_t, COpcItemInfo*> m_byClientHandle;
};

// What the event sink and its connection share: the connection lock and
// the connection itself, none once it disconnected, so that an event that
// arrives late finds nothing to change.
struct COpcConnectionCore {
    CCriticalSection lock;
    COpcServerConnection* connection = nullptr;
};

class COpcGroupEventHandler final : public platform::ComObjectBase<DIOPCGroupEvent> {
public:
    explicit COpcGroupEventHandler(std::shared_ptr<COpcConnectionCore> core)
        : m_core(std::move(core)) {}
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, DIID_DIOPCGroupEvent, object);
    }
    void DataChange(std::int32_t transactionId, std::int32_t count,
                    const platform::OpcVariant& clientHandles, const platform::OpcVariant& values,
                    const platform::OpcVariant& qualities,
                    const platform::OpcVariant& timeStamps) override;
    void AsyncReadComplete(std::int32_t, std::int32_t, const platform::OpcVariant&,
                           const platform::OpcVariant&, const platform::OpcVariant&,
                           const platform::OpcVariant&, const platform::OpcVariant&) override {}
    void AsyncWriteComplete(std::int32_t, std::int32_t, const platform::OpcVariant&,
                            const platform::OpcVariant&) override {}
    void AsyncCancelComplete(std::int32_t) override {}

private:
    ~COpcGroupEventHandler() override = default;
    std::shared_ptr<COpcConnectionCore> m_core;
};

class COpcServerConnection {
public:
    // A connection that could not connect again tries at most this often.
    static constexpr std::uint32_t kReconnectPeriodMs = 10000;

    COpcServerConnection(platform::ComClassRegistry registry, std::string server, std::string node);
    COpcServerConnection(const COpcServerConnection&) = delete;
    COpcServerConnection& operator=(const COpcServerConnection&) = delete;
    virtual ~COpcServerConnection();

    void SetUpdateRate(std::int32_t milliseconds) { m_updateRate = milliseconds; }
    bool Connect();
    bool Disconnect();
    [[nodiscard]] bool IsConnected() const;
    // Whether a reconnect may be tried now (once per period).
    [[nodiscard]] bool MayRetryConnect() const;
    bool EnableGroup(bool active);
    platform::ComPtr<OPCItem> GetItem(const std::string& key);
    bool WriteValue(const std::string& key, const std::string& text);
    bool GetCachedValue(const std::string& key, std::string& text, std::uint32_t& quality,
                        COleDateTime& timeStamp);
    bool ReadDeviceValue(const std::string& key, std::string& text, std::uint32_t& quality,
                         COleDateTime& timeStamp);
    VARTYPE GetItemDataType(const std::string& key);
    std::string ResolveItemId(const std::string& key);
    int BrowseLeaves(const std::string& path, const std::string& filter,
                     std::vector<std::string>& names, std::vector<std::string>& itemIds);
    int BrowseBranches(const std::string& path, const std::string& filter,
                       std::vector<std::string>& names);

    [[nodiscard]] HRESULT GetLastErrorCode() const { return m_lastError; }
    [[nodiscard]] const std::string& GetLastErrorText() const { return m_lastErrorText; }
    [[nodiscard]] std::uint32_t GetOwnerThread() const { return m_ownerThread; }
    [[nodiscard]] COpcItemInfos& GetItemInfos() { return m_items; }

    // The data change of the group's event, under the connection lock.
    void ApplyDataChange(std::int32_t count, const platform::OpcVariant& clientHandles,
                         const platform::OpcVariant& values, const platform::OpcVariant& qualities,
                         const platform::OpcVariant& timeStamps);

private:
    bool DoConnect();
    void HandleFailure(HRESULT hr);
    void ClearError();
    bool StoreRead(const std::string& key, platform::ComPtr<OPCItem>& item, std::string& text,
                   std::uint32_t& quality, COleDateTime& timeStamp);
    int BrowseLeavesLocked(const std::string& path, const std::string& filter,
                           std::vector<std::string>& names, std::vector<std::string>& itemIds);
    platform::ComPtr<OPCBrowser> OpenBrowser(std::int32_t& organization);
    // The browse key: the path, "." and the name (the name alone for no path).
    bool HasRecord(const std::string& path, const std::string& name);
    void Record(const std::string& path, const std::string& name, const std::string& itemId);

    platform::ComClassRegistry m_registry;
    std::shared_ptr<COpcConnectionCore> m_core;
    std::string m_serverName;
    std::string m_nodeName;
    std::int32_t m_updateRate = 1000;
    platform::ComPtr<IOPCAutoServer> m_server;
    platform::ComPtr<IOPCGroups> m_groups;
    platform::ComPtr<IOPCGroup> m_group;
    platform::ComPtr<OPCItems> m_itemCollection;
    platform::ComPtr<COpcGroupEventHandler> m_sink;
    std::uint32_t m_cookie = 0;
    COpcItemInfos m_items;
    HRESULT m_lastError = 0;
    std::string m_lastErrorText;
    std::uint32_t m_ownerThread;
    std::uint32_t m_lastConnectTick;
};

class COpcClient final : public OpcClient {
public:
    // Finds "OPC.Automation" and the servers in the user's class registry.
    COpcClient();
    explicit COpcClient(platform::ComClassRegistry registry);
    COpcClient(const COpcClient&) = delete;
    COpcClient& operator=(const COpcClient&) = delete;
    ~COpcClient() override;

    bool ReadItem(const std::string& server, const std::string& node, const std::string& key,
                  std::string& text, std::uint32_t& quality, COleDateTime& timeStamp);
    bool WriteItem(const std::string& server, const std::string& node, const std::string& key,
                   const std::string& text);
    // The value store's side: FALSE with the last error text.
    bool ReadItem(const std::string& server, const std::string& node, const std::string& item,
                  std::string& value, std::string& error) override;
    bool WriteItem(const std::string& server, const std::string& node, const std::string& item,
                   const std::string& value, std::string& error) override;
    [[nodiscard]] std::unique_ptr<OpcClient> Fresh() const override;

    COpcServerConnection* GetConnection(const std::string& server, const std::string& node);
    void DisconnectAll();
    void RemoveConnection(const std::string& server, const std::string& node);
    [[nodiscard]] static std::string MakeConnectionKey(const std::string& server,
                                                       const std::string& node);

    // The server list, loaded once; FALSE (error recorded) when the
    // enumeration failed, which is tried again on the next call.
    bool LoadServerList();
    bool IsAvailable();
    int GetServerList(std::list<std::string>& names);
    int GetServerList(std::vector<std::string>& names);

    [[nodiscard]] HRESULT GetLastErrorCode() const { return m_lastError; }
    [[nodiscard]] const std::string& GetLastErrorText() const { return m_lastErrorText; }
    [[nodiscard]] std::size_t GetConnectionCount() const { return m_connections.size(); }

    [[nodiscard]] static std::string GetTypeName(VARTYPE type);

private:
    template <typename Work>
    bool RunOnConnection(const std::string& server, const std::string& node, Work work);
    void RemoveConnectionsOfEndedThreads();

    platform::ComClassRegistry m_registry;
    platform::ComPtr<IOPCAutoServer> m_serverListObject;
    bool m_initialised = false;
    bool m_available = false;
    std::vector<std::string> m_serverList;
    std::int32_t m_updateRate = 1000;
    std::unordered_map<std::string, std::unique_ptr<COpcServerConnection>> m_connections;
    HRESULT m_lastError = 0;
    std::string m_lastErrorText;
};

// "GOOD", "BAD", ... for an OPC quality word.
[[nodiscard]] std::string OpcQualityToText(std::uint32_t quality);
// The message text of a failure code.
[[nodiscard]] std::string OpcErrorText(HRESULT code);
// The file and version of the component that serves "OPC.Automation".
[[nodiscard]] std::string GetOpcAutomationInfo(const platform::ComClassRegistry& registry);
[[nodiscard]] std::string GetFileVersionText(const std::string& path);
