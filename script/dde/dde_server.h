// The DDE object library as far as the engine's DDE server needs it: one
// `CDDEServer` is one DDE service with its topics, a `CDDETopic` offers
// items, a `CDDEItem` is one value that clients request, poke and are
// advised of. The service reaches its clients through DDE on D-Bus
// (platform/dde_bus_server.h): requests, pokes, executes and advise loops
// of the bus arrive through the server's transaction processing and reach
// the topics and items here.
//
// Order of use: construct; Build (the System topic with its items, then
// OnCreate, where a derived server adds its topics and items); Create
// (which builds first when that was not done, and takes a slot of the
// process's instance table) to publish the service on a bus; ProcessTransactions from the owner's
// loop; Shutdown or destruction. The topics and items live as long as their builder keeps them:
// lists hold pointers and delete nothing; the structure is changed only on the thread that builds
// it, before the service is published.
//
// Texts are UTF-8 (the two text forms of the Windows layer are one here),
// items offer the formats CF_TEXT and CF_UNICODETEXT, and a poke arrives as
// text. Values may be set from any thread (each item guards its text); the
// bus is served only on the thread that created the service, and an advise
// posted on another thread is sent by that thread's next processing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dde_bus_server.h"

class CDDEServer;
class CDDETopic;

inline constexpr int kClipboardText = 1;
inline constexpr int kClipboardUnicodeText = 13;
// The standard clipboard formats 1 to 16 by their Windows names without
// "CF_"; the empty text for any other.
[[nodiscard]] std::string GetFormatName(int format);

// Who a transaction comes from: the client's bus connection, and whether it
// is the server's own (a conversation the program opened with itself).
struct CDDEClient {
    std::string connection;
    bool self = false;
};

// A conversation a client holds with the service: the client's bus
// connection and the topic (as the service names it). It begins with the
// client's first call on the topic and ends when the client leaves the bus.
struct CDDEServerConversation {
    std::string connection;
    std::string topic;
};

class CDDEItem {
public:
    CDDEItem() = default;
    CDDEItem(const CDDEItem&) = delete;
    CDDEItem& operator=(const CDDEItem&) = delete;
    virtual ~CDDEItem();

    virtual void Create(const std::string& name, bool readOnly);
    // Advises the item's clients through its topic and server.
    virtual void PostAdvise();
    // The value for a request; false declines (nothing here).
    [[nodiscard]] virtual bool Request(std::string& value);
    [[nodiscard]] virtual platform::DdeStatus Poke(const CDDEClient& client,
                                                   const std::string& value);
    [[nodiscard]] virtual bool IsFormatSupported(int format) const;
    // None in this class.
    [[nodiscard]] virtual std::vector<int> GetFormatList() const;
    // False when the item has no text format to advise in.
    virtual bool AddAdvise(const std::string& connection);
    // Removes the first entry of the connection.
    virtual bool RemoveAdvise(const std::string& connection);
    // Every entry of the connection (it left the bus).
    void RemoveAllAdvises(const std::string& connection);

    [[nodiscard]] const std::string& GetName() const { return m_name; }
    [[nodiscard]] bool IsReadOnly() const { return m_bReadOnly; }
    [[nodiscard]] CDDETopic* GetTopic() const { return m_pTopic; }
    [[nodiscard]] bool HasAdvise() const;
    // Each connection of its advise loops once.
    [[nodiscard]] std::vector<std::string> GetAdviseConnections() const;
    // How often an advise was posted: a poke that did not post one itself
    // (its value did not change) still advises once.
    [[nodiscard]] std::uint32_t GetPostCount() const { return m_nPosted.load(); }

private:
    friend class CDDETopic;
    friend class CDDEServer;

    mutable std::mutex m_adviseLock;
    std::vector<std::string> m_advise; // duplicates allowed, one per loop
    std::string m_name;
    CDDETopic* m_pTopic = nullptr;
    bool m_bReadOnly = false;
    std::atomic<std::uint32_t> m_nPosted{0};
};

// A text item.
class CDDEStringItem : public CDDEItem {
public:
    // OnRequest, then the text.
    [[nodiscard]] bool Request(std::string& value) override;
    // Read-only: refused. Then CheckPoke (refused: AccessDenied, and the
    // value stays as it was), then SetData (false: not processed). Posts no
    // advise: the transaction does.
    [[nodiscard]] platform::DdeStatus Poke(const CDDEClient& client,
                                           const std::string& value) override;
    [[nodiscard]] std::vector<int> GetFormatList() const override;

    // Whether the client may poke `value`; may take the value apart (a
    // password in front of it). Everyone may, here.
    [[nodiscard]] virtual bool CheckPoke(const CDDEClient& client, std::string& value);
    // Stores the poked text and calls OnPoke; true.
    virtual bool SetData(const std::string& value);
    virtual void OnPoke() {}
    virtual void OnRequest() {}
    // Empties the text (advising) unless it is empty already.
    virtual void Clear();
    // Replaces the text and advises when it differs (case-sensitive).
    virtual void SetText(const std::string& text);
    [[nodiscard]] virtual std::string GetText() const;

protected:
    // Replaces the text without advising; true when it changed.
    bool StoreText(const std::string& text);

private:
    mutable std::mutex m_textLock;
    std::string m_text;
};

// A number held as its decimal text ("0" at first).
class CDDENumericItem : public CDDEStringItem {
public:
    CDDENumericItem();
    // Advises only when the number or an empty text changes.
    virtual void SetValue(std::int32_t value);
    // The text with C rules ("0x" hexadecimal, a leading 0 octal, else
    // decimal; leading blanks and a sign; up to the first character that
    // does not fit; no digits give 0).
    [[nodiscard]] virtual std::int32_t GetValue() const;
};

// The generated items: the lists of the DDE system topic, text only, read
// through Request (their texts joined by one tab).
class CDDESystemItem : public CDDEItem {
public:
    [[nodiscard]] std::vector<int> GetFormatList() const override;
};
// "Topics": the topics of the item's server.
class CDDESystemItem_TopicList : public CDDESystemItem {
public:
    [[nodiscard]] bool Request(std::string& value) override;
};
// "SysItems" and "TopicItemList": the items of the item's topic.
class CDDESystemItem_ItemList : public CDDESystemItem {
public:
    [[nodiscard]] bool Request(std::string& value) override;
};
// "Formats": each format of the topic's items once, by name.
class CDDESystemItem_FormatList : public CDDESystemItem {
public:
    static constexpr std::size_t kMaxFormats = 100;
    [[nodiscard]] bool Request(std::string& value) override;
};

class CDDETopic {
public:
    CDDETopic() = default;
    CDDETopic(const CDDETopic&) = delete;
    CDDETopic& operator=(const CDDETopic&) = delete;
    // A topic that belongs to a server leaves it.
    virtual ~CDDETopic();

    // Names the topic and adds "TopicItemList" and "Formats".
    void Create(const std::string& name);
    bool AddItem(CDDEItem* item);
    bool RemoveItem(CDDEItem* item);
    // Names compare without regard to case.
    [[nodiscard]] virtual CDDEItem* FindItem(const std::string& name) const;

    [[nodiscard]] virtual platform::DdeStatus Request(const std::string& item, std::string& value);
    // A client's request; the item's value for every client in this class.
    [[nodiscard]] virtual platform::DdeStatus Request(const CDDEClient& client,
                                                      const std::string& item, std::string& value);
    [[nodiscard]] virtual platform::DdeStatus
    Poke(const CDDEClient& client, const std::string& item, const std::string& value);
    // False (not processed) in this class.
    [[nodiscard]] virtual bool Execute(const CDDEClient& client, const std::string& command);
    [[nodiscard]] virtual platform::DdeStatus AdviseStart(const CDDEClient& client,
                                                          const std::string& item);
    [[nodiscard]] virtual platform::DdeStatus AdviseStop(const CDDEClient& client,
                                                         const std::string& item);
    void PostAdvise(CDDEItem* item);

    [[nodiscard]] const std::string& GetName() const { return m_name; }
    [[nodiscard]] CDDEServer* GetServer() const { return m_pServer; }
    [[nodiscard]] const std::vector<CDDEItem*>& GetItems() const { return m_items; }

private:
    friend class CDDEServer;

    std::string m_name;
    CDDEServer* m_pServer = nullptr;
    std::vector<CDDEItem*> m_items;
    CDDESystemItem_ItemList m_itemList;
    CDDESystemItem_FormatList m_formatList;
};

// The System topic of a server; a derived server may supply its own.
class CDDEServerSystemTopic : public CDDETopic {};

class CDDEServer : private platform::IDdeBusHandler {
public:
    // What one call of ProcessTransactions handles at most.
    static constexpr int kMaxTransactionsPerCall = 64;

    CDDEServer();
    CDDEServer(const CDDEServer&) = delete;
    CDDEServer& operator=(const CDDEServer&) = delete;
    ~CDDEServer() override;

    // The System topic ("System", with "Topics" and "SysItems" after its
    // own two items), then OnCreate; once. Its result is OnCreate's.
    bool Build();
    // Builds when not yet done, then publishes the service on `bus` and
    // records the calling thread as the one that serves it. Without a
    // service name nothing is published. False when the bus cannot be
    // reached (LastError says why) or OnCreate failed; a bus name another
    // program owns is no failure (OwnsServiceName).
    bool Create(const std::string& serviceName, const platform::BusLocation& bus);
    // Leaves the bus and ends every advise loop; the topics and items stay.
    void Shutdown();
    [[nodiscard]] bool IsPublished() const { return m_bPublished.load(); }
    [[nodiscard]] bool OwnsServiceName() const { return m_bus.OwnsServiceName(); }
    [[nodiscard]] const std::string& GetServiceNameError() const { return m_bus.GetNameError(); }
    [[nodiscard]] const std::string& GetServiceName() const { return m_strServiceName; }
    [[nodiscard]] const std::string& GetLastError() const { return m_strLastError; }
    [[nodiscard]] const std::string& GetBusName() const { return m_bus.GetUniqueName(); }
    // The instance table's slot while created, else -1 (dde_instances.h).
    [[nodiscard]] int GetSlot() const { return m_nSlot; }

    virtual bool OnCreate() { return true; }
    [[nodiscard]] virtual CDDETopic* GetSystemTopic() { return &m_systemTopic; }

    // Names compare without regard to case.
    [[nodiscard]] CDDETopic* FindTopic(const std::string& name) const;
    bool AddTopic(CDDETopic* topic);
    bool RemoveTopic(CDDETopic* topic);
    [[nodiscard]] const std::vector<CDDETopic*>& GetTopics() const { return m_topics; }

    // The conversation list: each client's conversation once per topic.
    [[nodiscard]] std::vector<CDDEServerConversation> GetConversations() const;
    [[nodiscard]] bool FindConversation(const std::string& connection,
                                        const std::string& topic) const;
    // Ends the conversation's advise loops and forgets it; false when it is
    // not listed.
    bool DisconnectConversation(const std::string& connection, const std::string& topic);
    void DisconnectAll();

    // Sends the item's value to each of its advised clients: at once on
    // the serving thread, else at that thread's next processing.
    void PostAdvise(CDDETopic* topic, CDDEItem* item);

    // The owner's loop, on the serving thread: the advises posted on other
    // threads, then at most kMaxTransactionsPerCall transactions; never
    // waits. True when it did something.
    bool ProcessTransactions();
    // For the owner's poll: the descriptor (-1 when not published), the
    // events to wait for and the milliseconds until processing is due
    // anyway (-1: none).
    [[nodiscard]] int GetDescriptor() const { return m_bus.GetDescriptor(); }
    [[nodiscard]] short GetPollEvents() const { return m_bus.GetPollEvents(); }
    [[nodiscard]] int GetTimeoutMs() const;

protected:
    // The connection left the bus: its advise loops and conversations end.
    // A derived server that keeps something per client drops it here too.
    void OnConnectionGone(const std::string& connection) override;
    // A poke of an item as a transaction makes it, the advise included.
    [[nodiscard]] platform::DdeStatus PokeItem(const CDDEClient& client, CDDETopic* topic,
                                               const std::string& item, const std::string& value);

private:
    // platform::IDdeBusHandler.
    [[nodiscard]] bool HasTopic(const std::string& topic) override;
    [[nodiscard]] std::vector<std::string> ListTopics() override;
    [[nodiscard]] platform::DdeStatus ListItems(const platform::DdeBusCaller& caller,
                                                const std::string& topic,
                                                std::vector<std::string>& items) override;
    [[nodiscard]] platform::DdeStatus Request(const platform::DdeBusCaller& caller,
                                              const std::string& topic, const std::string& item,
                                              std::string& value) override;
    [[nodiscard]] platform::DdeStatus Poke(const platform::DdeBusCaller& caller,
                                           const std::string& topic, const std::string& item,
                                           const std::string& value) override;
    [[nodiscard]] platform::DdeStatus Execute(const platform::DdeBusCaller& caller,
                                              const std::string& topic,
                                              const std::string& command) override;
    [[nodiscard]] platform::DdeStatus Advise(const platform::DdeBusCaller& caller,
                                             const std::string& topic, const std::string& item,
                                             bool on) override;

    void SendAdvise(CDDETopic* topic, CDDEItem* item);
    [[nodiscard]] bool OnServingThread() const;
    // The client's first call on a topic opens its conversation.
    void OnConnectConfirm(const platform::DdeBusCaller& caller, const CDDETopic* topic);

    std::vector<CDDETopic*> m_topics;
    std::string m_strServiceName;
    std::string m_strLastError;
    std::atomic<std::uint32_t> m_nServingThread{0};
    std::atomic<bool> m_bPublished{false};
    int m_nSlot = -1;
    bool m_bBuilt = false;
    bool m_bBuildResult = false;
    mutable std::mutex m_pendingLock;
    std::vector<std::pair<CDDETopic*, CDDEItem*>> m_pendingAdvises;
    mutable std::mutex m_conversationLock;
    std::vector<CDDEServerConversation> m_conversations;
    CDDEServerSystemTopic m_systemTopic;
    CDDESystemItem_TopicList m_topicsItem;
    CDDESystemItem_ItemList m_sysItemsItem;
    platform::DdeBusServer m_bus{*this};
};
