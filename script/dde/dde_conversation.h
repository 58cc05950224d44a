// DDE client conversations on D-Bus (platform/dde_bus_client.h): a
// `CDDEConv` is one conversation of a client instance with a service's
// topic, the instance's `CDDEConvCache` keeps conversations open per service
// and topic for reuse, and `BusDdeClient` is the value store's DDE client:
// it reads, pokes and executes by name with that cache.
//
// The DDE notions, mapped once:
// - an instance is one bus connection of the thread that opened it; its
//   conversations are used on that thread only;
// - a conversation is the client's unique bus name with a service and a
//   topic; it is connected once the topic answers on the service's bus name
//   within the call time-out. DDE service names ignore case: a name without
//   owner is looked for once more among the owned DDE names;
// - text crosses as UTF-8, the one text format, so there is no second format
//   to fall back to;
// - every call has the 5000 ms time-out, which also bounds every wait for a
//   partner that does not answer;
// - bus errors become DDE's error numbers where the meaning matches, so that
//   the store's messages read as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/dde_bus_client.h"
#include "script/plant/plant_clients.h"

inline constexpr std::uint32_t kDdeErrorAdviseTimeout = 0x00004000;
inline constexpr std::uint32_t kDdeErrorRequestTimeout = 0x00004002;
// No instance: all slots of the instance table are in use.
inline constexpr std::uint32_t kDdeErrorNotInitialized = 0x00004003;
inline constexpr std::uint32_t kDdeErrorExecuteTimeout = 0x00004005;
inline constexpr std::uint32_t kDdeErrorNotProcessed = 0x00004009;
inline constexpr std::uint32_t kDdeErrorPokeTimeout = 0x0000400B;

enum class DdeTransaction { Connect, Request, Poke, Execute, Advise };
// 0 for an answered call; else the DDE error number of the failure.
[[nodiscard]] std::uint32_t DdeErrorOf(const platform::DdeBusReply& reply, DdeTransaction kind);

class CDDEConv;

// What a cache holds: conversations kept for reuse, found by service and
// topic as the caller wrote them (case-sensitive).
class CDDEConvCache {
public:
    CDDEConvCache() = default;
    CDDEConvCache(const CDDEConvCache&) = delete;
    CDDEConvCache& operator=(const CDDEConvCache&) = delete;
    ~CDDEConvCache() { RemoveAll(); }

    [[nodiscard]] std::shared_ptr<CDDEConv> Find(const std::string& service,
                                                 const std::string& topic) const;
    void Add(std::shared_ptr<CDDEConv> conversation);
    // Disconnects and forgets it; false when it was not cached.
    bool Remove(const std::shared_ptr<CDDEConv>& conversation);
    void RemoveByName(const std::string& service, const std::string& topic);
    void RemoveAll();
    [[nodiscard]] std::size_t GetCount() const { return m_conversations.size(); }

private:
    std::vector<std::shared_ptr<CDDEConv>> m_conversations;
};

// A client instance: one bus connection of the thread that opens it, its
// conversation list, its cache and the error of its last transaction.
class CDDEClientInstance {
public:
    CDDEClientInstance() = default;
    CDDEClientInstance(const CDDEClientInstance&) = delete;
    CDDEClientInstance& operator=(const CDDEClientInstance&) = delete;
    // Shuts down.
    ~CDDEClientInstance();

    // Takes a slot of the instance table for the calling thread and opens
    // the bus connection; false with the error 0x4003 when no slot is free,
    // 0x400A when the bus cannot be reached.
    bool Create(const platform::BusLocation& bus);
    // Empties the cache, disconnects every conversation and leaves the bus.
    void Shutdown();
    [[nodiscard]] bool IsCreated() const { return m_bus.IsOpen(); }
    [[nodiscard]] int GetSlot() const { return m_nSlot; }

    // Reads and resets the error of the last failed transaction.
    [[nodiscard]] std::uint32_t GetLastError();
    void SetLastError(std::uint32_t error) { m_lastError = error; }

    // Runs between the slices of every wait; without one set, the calling
    // thread's servers of the instance table process their transactions
    // there, so that the thread can talk to its own services.
    void SetWaitHook(std::function<void()> hook) {
        m_hasOwnHook = true;
        m_bus.SetWaitHook(std::move(hook));
    }

    // The conversation list: each connected conversation once.
    void AddConversation(const std::shared_ptr<CDDEConv>& conversation);
    bool RemoveConversation(const CDDEConv* conversation);
    void DisconnectAll();
    [[nodiscard]] std::size_t GetConversationCount() const { return m_conversations.size(); }

    [[nodiscard]] CDDEConvCache& GetCache() { return m_cache; }
    [[nodiscard]] platform::DdeBusClient& GetBus() { return m_bus; }

private:
    void OnChange(const platform::DdeChange& change);

    platform::DdeBusClient m_bus;
    std::vector<std::shared_ptr<CDDEConv>> m_conversations;
    CDDEConvCache m_cache;
    std::uint32_t m_lastError = 0;
    int m_nSlot = -1;
    bool m_hasOwnHook = false;
};

class CDDEConv : public std::enable_shared_from_this<CDDEConv> {
public:
    // `instance` outlives the conversation's connection.
    explicit CDDEConv(CDDEClientInstance* instance) : m_pInstance(instance) {}
    CDDEConv(const CDDEConv&) = delete;
    CDDEConv& operator=(const CDDEConv&) = delete;
    virtual ~CDDEConv() = default;

    // The conversation must be held by a shared_ptr: the instance's list
    // takes a reference.
    virtual bool Connect(const std::string& service, const std::string& topic);
    // False when not connected.
    virtual bool Disconnect();
    // Hot-link data of an advise loop; false (not taken) in this class.
    virtual bool OnAdviseData(const std::string& /*topic*/, const std::string& /*item*/,
                              const std::string& /*value*/) {
        return false;
    }
    virtual bool RequestText(const std::string& item, std::string& text);
    virtual bool AdviseStart(const std::string& item);
    virtual bool AdviseStop(const std::string& item);
    virtual bool Execute(const std::string& command);
    virtual bool PokeText(const std::string& item, const std::string& text);

    [[nodiscard]] bool IsConnected() const { return m_bConnected; }
    [[nodiscard]] const std::string& GetServiceName() const { return m_strService; }
    [[nodiscard]] const std::string& GetTopicName() const { return m_strTopic; }
    // The service's name as its owner spells it.
    [[nodiscard]] const std::string& GetBusServiceName() const { return m_strBusService; }

    // The DDE services on the instance's bus, each once; their number.
    static std::size_t GetServerList(CDDEClientInstance& instance,
                                     std::vector<std::string>& services);
    // The topics of the service; their number (0 when it does not answer).
    static std::size_t GetTopicList(CDDEClientInstance& instance, const std::string& service,
                                    std::vector<std::string>& topics);

private:
    bool Finish(const platform::DdeBusReply& reply, DdeTransaction kind);

    CDDEClientInstance* m_pInstance = nullptr;
    bool m_bConnected = false;
    std::string m_strService;
    std::string m_strBusService;
    std::string m_strTopic;
};

// The value store's DDE client. A call uses the calling thread's client
// instance (dde_instances.h); a thread without one gets one from the first
// client used on it, which keeps it and its cached conversations for the
// later calls of every store on that thread. A call on any other thread
// uses a private instance that lives for that one call.
class BusDdeClient final : public DdeClient {
public:
    explicit BusDdeClient(platform::BusLocation bus);
    ~BusDdeClient() override;

    // For the instance of the thread that uses the client first.
    void SetWaitHook(std::function<void()> hook);

    bool RequestText(const std::string& service, const std::string& topic, const std::string& item,
                     std::string& value, std::uint32_t& error) override;
    bool PokeText(const std::string& service, const std::string& topic, const std::string& item,
                  const std::string& value, std::uint32_t& error) override;
    bool ExecuteCommand(const std::string& service, const std::string& topic,
                        const std::string& command, std::uint32_t& error) override;
    std::unique_ptr<DdeClient> Fresh() const override;

    // The conversations the owning thread's cache holds (0 without one).
    [[nodiscard]] std::size_t GetCachedCount() const;

private:
    using Work = std::function<bool(CDDEConv&)>;
    bool ByName(const std::string& service, const std::string& topic, const Work& work,
                std::uint32_t& error);
    // The calling thread's instance, or none.
    CDDEClientInstance* ThreadInstance();

    platform::BusLocation m_bus;
    mutable std::mutex m_lock;
    std::thread::id m_owner;
    std::unique_ptr<CDDEClientInstance> m_instance;
    std::function<void()> m_waitHook;
};

// The store's DDE client on the bus the server uses (platform::ChooseBus).
[[nodiscard]] std::unique_ptr<DdeClient> MakeDefaultDdeClient();
