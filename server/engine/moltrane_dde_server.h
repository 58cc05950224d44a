// CMoltraneDdeServer: the engine's DDE service "Moltrane". It publishes the
// engine's state in the topics System, Setup, Job, Log and CallInfo and
// takes commands and a few settings from DDE clients: an execute on the
// System topic, or a poke into its item Command, runs a command text whose
// reply goes into Result; pokes into Shift, the barring items and PortLock
// set what they name; pokes into the CallInfo items Id and Index choose the
// call the CallInfo topic shows. Every other item is a read-only view that
// the engine and the model keep current.
//
// A poke into Shift, BarringActive, BarringLevel, BarringDelay, PortLock,
// CallInfo Id or Index passes the user-rights object as a command does:
// while a command password is configured the poked value must carry it in
// front ("PASSWORD@value", as a command text does), and the rights object
// is asked for the item's right (Shift: set shift; the barring items:
// general settings; PortLock: lines; the CallInfo items: call
// information). A refused poke is answered AccessDenied and leaves the
// item's value as it was. Command checks nothing itself: the command it
// runs does, as every command does.
//
// The server is a member of the engine and built with it, so the items hold
// the engine's values from the start; CPageEngine::Start publishes it on the
// bus. Transactions run on the engine's thread between engine turns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/dde/dde_server.h"
#include "server/engine/engine_services.h"

class CPageEngine;
class CMoltraneDdeServer;

class CMoltraneSystemTopic : public CDDEServerSystemTopic {
public:
    explicit CMoltraneSystemTopic(CMoltraneDdeServer& server) : m_owner(server) {}
    // Runs the command text; acknowledged when its reply is not empty.
    [[nodiscard]] bool Execute(const CDDEClient& client, const std::string& command) override;
    // A new DDE client id for `clientText`, Result emptied, the command
    // executed, its reply into Result; true when the reply is not empty.
    // With a client connection the reply is also kept as that
    // connection's own Result.
    // A reply that answers for journal records holds the bus answer (the
    // execute's or the poke's) until they are on disk.
    enum class DdeAnswer { Execute, Poke };
    bool ExecuteCommandText(const std::string& clientText, const std::string& commandText,
                            const std::string& connection = std::string(),
                            DdeAnswer answer = DdeAnswer::Execute);
    // Result answers a connection with the reply of its own last command,
    // so that two clients at once never read each other's reply; one that
    // ran none reads the item (the last reply, which its advise loops send).
    using CDDETopic::Request;
    [[nodiscard]] platform::DdeStatus Request(const CDDEClient& client, const std::string& item,
                                              std::string& value) override;
    // The connection left the bus: its own Result goes with it.
    void ForgetClient(const std::string& connection);
    [[nodiscard]] std::size_t GetClientResultCount() const;

private:
    CMoltraneDdeServer& m_owner;
    mutable std::mutex m_resultLock;
    std::map<std::string, std::string> m_clientResults;
};

// The user right a poke into an engine item must pass.
class CMoltranePokeGuard {
public:
    CMoltranePokeGuard(CMoltraneDdeServer& server, const char* word, CommandRight right)
        : m_server(server), m_word(word), m_right(right) {}
    // A poke over the bus: the command password in front of the value (taken
    // off), then the rights object asked with the client's DDE identity.
    [[nodiscard]] bool Authorize(const std::string& clientText, std::string& value);
    // The assignment form of a command, whose caller passed the password.
    [[nodiscard]] bool Allows(const CommandCaller& caller);

protected:
    CMoltraneDdeServer& m_server;

private:
    const char* m_word;
    CommandRight m_right;
};

template <typename Item> class CMoltraneGuardedItem : public Item, public CMoltranePokeGuard {
public:
    CMoltraneGuardedItem(CMoltraneDdeServer& server, const char* word, CommandRight right)
        : CMoltranePokeGuard(server, word, right) {}
    [[nodiscard]] bool CheckPoke(const CDDEClient& client, std::string& value) override;
};

class CMoltraneSystemItemCommand : public CDDEStringItem {
public:
    explicit CMoltraneSystemItemCommand(CMoltraneDdeServer& server) : m_server(server) {}
    // Notes the poking client for SetData.
    [[nodiscard]] bool CheckPoke(const CDDEClient& client, std::string& value) override;
    // Keeps the poked text (without a password) and runs it; accepted
    // whatever the reply.
    bool SetData(const std::string& value) override;

private:
    CMoltraneDdeServer& m_server;
    std::string m_pokingConnection;
};

class CMoltraneCallSystemItemShift : public CMoltraneGuardedItem<CDDENumericItem> {
public:
    explicit CMoltraneCallSystemItemShift(CMoltraneDdeServer& server);
    // The shift changes first (CPageEngine::SetCurrentShift): one it
    // refuses is not processed and the item keeps the current shift.
    bool SetData(const std::string& value) override;
};

// BarringActive and BarringLevel (numbers), BarringDelay (text): every
// accepted poke posts the BarringChanged event, also with the same value.
template <typename Item> class CMoltraneBarringItem : public CMoltraneGuardedItem<Item> {
public:
    explicit CMoltraneBarringItem(CMoltraneDdeServer& server);
    void OnPoke() override;
};
using CMoltraneCallSystemItemBarringActive = CMoltraneBarringItem<CDDENumericItem>;
using CMoltraneCallSystemItemBarringLevel = CMoltraneBarringItem<CDDENumericItem>;
using CMoltraneCallSystemItemBarringDelay = CMoltraneBarringItem<CDDEStringItem>;

// PortLock: the value is stored; the line automata read it.
class CMoltraneCallSystemItemPortLock : public CMoltraneGuardedItem<CDDENumericItem> {
public:
    explicit CMoltraneCallSystemItemPortLock(CMoltraneDdeServer& server);
};

// CallInfo Id (text) and Index (number): a poke refreshes the topic.
template <typename Item> class CMoltraneCallInfoItem : public CMoltraneGuardedItem<Item> {
public:
    explicit CMoltraneCallInfoItem(CMoltraneDdeServer& server);
    void OnPoke() override;
};
using CMoltraneCallInfoItemId = CMoltraneCallInfoItem<CDDEStringItem>;
using CMoltraneCallInfoItemIndex = CMoltraneCallInfoItem<CDDENumericItem>;

class CMoltraneDdeServer : public CDDEServer {
public:
    static constexpr const char* kServiceName = "Moltrane";

    // `engine` outlives the server; nothing of it is used before Build.
    explicit CMoltraneDdeServer(CPageEngine& engine);
    ~CMoltraneDdeServer() override;

    // Names the items, adds the System items, then the topics Setup, Job,
    // Log and CallInfo with their items, in the order of the item table.
    bool OnCreate() override;
    [[nodiscard]] CDDETopic* GetSystemTopic() override { return &m_systemTopic; }
    void OnConnectionGone(const std::string& connection) override;
    [[nodiscard]] CMoltraneSystemTopic& GetMoltraneSystemTopic() { return m_systemTopic; }
    [[nodiscard]] CPageEngine& GetEngine() { return m_engine; }

    // The engine's side: an item's text by topic and item name (numbers as
    // decimal text); false, or none, for an item that does not exist.
    bool SetItemText(const std::string& topic, const std::string& item, const std::string& text);
    [[nodiscard]] std::optional<std::string> GetItemText(const std::string& topic,
                                                         const std::string& item) const;

    // The assignment form "ITEM=value" of a command: "1" when a writable
    // System item took the value (its poke reaction included), else empty.
    [[nodiscard]] std::string AssignSystemItem(const CommandCaller& caller, const std::string& item,
                                               const std::string& value);
    // The same for an item of any topic (setvalue): both names in any
    // letter case, the item's right and its poke reaction.
    [[nodiscard]] std::string AssignValue(const CommandCaller& caller, const std::string& topic,
                                          const std::string& item, const std::string& value);

    // The XML event "BarringChanged" with the current barring texts.
    void PostBarringChangedEvent();
    // What a poke into CallInfo Id or Index runs: the engine's call-info
    // refresh, installed by the part that builds it; none: the topic keeps
    // what it shows.
    void SetCallInfoRefresh(std::function<void()> refresh) {
        m_callInfoRefresh = std::move(refresh);
    }
    void RefreshCallInfo();

    // The client text of a poke: "Moltrane|System!Shift".
    [[nodiscard]] std::string PokeClientText(const CDDEItem& item) const;

    // The System items that the engine reads and writes directly.
    [[nodiscard]] CDDEStringItem& ResultItem() { return m_result; }
    [[nodiscard]] CDDENumericItem& ShiftItem() { return m_shift; }

private:
    std::string AssignItem(const CommandCaller& caller, CDDETopic& topic, const std::string& item,
                           const std::string& value);

    CPageEngine& m_engine;
    std::function<void()> m_callInfoRefresh;

    // In the order of the item table.
    CMoltraneSystemTopic m_systemTopic;
    CDDENumericItem m_deviceState;
    CMoltraneCallSystemItemShift m_shift;
    CMoltraneSystemItemCommand m_command;
    CMoltraneCallSystemItemBarringActive m_barringActive;
    CMoltraneCallSystemItemBarringLevel m_barringLevel;
    CMoltraneCallSystemItemBarringDelay m_barringDelay;
    CMoltraneCallSystemItemPortLock m_portLock;
    CDDEStringItem m_result;
    CDDEStringItem m_lineState;
    CDDENumericItem m_extAppInstalled;
    CDDENumericItem m_extAppState;
    CDDETopic m_setupTopic;
    std::vector<std::unique_ptr<CDDEStringItem>> m_setupItems;
    CDDETopic m_jobTopic;
    std::vector<std::unique_ptr<CDDEStringItem>> m_jobItems;
    CDDETopic m_logTopic;
    std::vector<std::unique_ptr<CDDEStringItem>> m_logItems;
    CDDETopic m_callInfoTopic;
    std::vector<std::unique_ptr<CDDEStringItem>> m_callInfoItems;
};
